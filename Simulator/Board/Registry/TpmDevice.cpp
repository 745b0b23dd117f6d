// The TPM: whether the board has one. The TrEE protocol that serves it is
// made afresh at every power-on by the boot flow (Board/Services/TreeProtocol.h).
#include "Board/Files/DeviceSchemas.h"

namespace vboard {

namespace {
const BoardSchema<TpmConfig> kTpmSchema(
    "the TPM settings", {
                            {"present", [](const BoardValue& v, TpmConfig& t) { t.present = v.Bool(); }},
                        });
}  // namespace

DeviceRegistration TpmDevice() {
  return {.name = "tpm", .settings = SettingsIn(&BoardConfig::tpm, kTpmSchema)};
}

}  // namespace vboard
