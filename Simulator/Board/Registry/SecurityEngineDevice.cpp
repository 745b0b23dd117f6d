// The security engine, reached through the system controller's mailbox
// (command 0xE8) and its status page in RAM.
#include "Board/Files/DeviceSchemas.h"
#include "Core/Platform.h"
#include "Devices/SecurityEngine.h"

#include <Platform/IpcCommands.h>

namespace vboard {

namespace {
// Reads the engine's statuses, results and delays from the board file into config.securityEngine,
// then builds the model from a copy of them. The status page is not among the schema's keys; the
// make hook adds it from the board configuration. The model is built on the system controller,
// which must be made first, and power-on attaches it to the platform.
const BoardSchema<SecurityEngineConfig> kSecurityEngineSchema(
    "the security engine settings",
    {
        {"firmware_shadow_status",
         [](const BoardValue& v, SecurityEngineConfig& c) {
           // The bound is checked before the cast, so a value too large is refused rather than cut
           // to its low 32 bits.
           c.firmwareShadowStatus = static_cast<std::uint32_t>(v.Unsigned(0, kBoardU32Max, true));
         }},
        {"rpmb_clear_result",
         [](const BoardValue& v, SecurityEngineConfig& c) {
           c.rpmbClearResult = static_cast<std::uint32_t>(v.Unsigned(0, kBoardU32Max, true));
         }},
        {"message_ns", [](const BoardValue& v, SecurityEngineConfig& c) { c.messageNs = v.Unsigned(0, 10'000'000'000ull); }},
        {"hash_per_byte_ns", [](const BoardValue& v, SecurityEngineConfig& c) { c.hashPerByteNs = v.Unsigned(0, 1'000'000); }},
    });
}  // namespace

DeviceRegistration SecurityEngineDevice() {
  return {
      .name = "security_engine",
      .settings = SettingsIn(&BoardConfig::securityEngine, kSecurityEngineSchema),
      .needs = {"system_controller"},
      .make =
          [](const BoardConfig& config, BoardDevices& made) {
            // The page is where the board's configuration database says.
            SecurityEngineConfig engine = config.securityEngine;
            // The configuration is const here, so the page goes into the local copy, and it must
            // be set before the constructor below receives that copy.
            engine.statusPage = SecurityEngineStatusPage(config);
            return MakeDevice(std::make_unique<SecurityEngine>(made.Get<SystemController>("system_controller"), engine),
                {.powerOn = [](SecurityEngine& e, Platform& p) { e.Attach(p); }});
          },
      .wiring = {.mailboxCommands = {IPC_CMD_SECURITY_ENGINE}},
      .faults = {{"security-engine.hash",
                  {"a security engine hash that fails", {FaultParamNumber("result", kBoardU32Max)}}}},
  };
}

}  // namespace vboard
