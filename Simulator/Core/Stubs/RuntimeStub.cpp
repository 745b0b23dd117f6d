// Placeholder: replaced by the real component.
#include <cstring>

#include "../ConfigTables.h"
#include "../Console.h"
#include "../Events.h"
#include "../Pcd.h"
#include "../PeiServices.h"
#include "../Platform.h"
#include "../RuntimeServices.h"
#include "../Variables.h"

namespace vboard {
struct RuntimeServices::Impl {
  std::vector<SubmittedCapsule> capsules;
  std::vector<Conversion> conversions;
};
RuntimeServices::RuntimeServices(Platform& platform) : impl_(std::make_unique<Impl>()), platform_(platform) {}
RuntimeServices::~RuntimeServices() = default;
void RuntimeServices::InstallServices(EFI_RUNTIME_SERVICES&) {}
EFI_STATUS RuntimeServices::EnterVirtualMode() { return EFI_UNSUPPORTED; }
const std::vector<SubmittedCapsule>& RuntimeServices::Capsules() const { return impl_->capsules; }
const std::vector<RuntimeServices::Conversion>& RuntimeServices::Conversions() const { return impl_->conversions; }


}  // namespace vboard
