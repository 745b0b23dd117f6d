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
struct PeiServices::Impl {
  EFI_PEI_SERVICES* table = nullptr;
  const EFI_PEI_SERVICES** pointer = nullptr;
};
PeiServices::PeiServices(Platform& platform) : impl_(std::make_unique<Impl>()), platform_(platform) {}
PeiServices::~PeiServices() = default;
const EFI_PEI_SERVICES** PeiServices::Pointer() { return impl_->pointer; }
EFI_STATUS PeiServices::InstallPpi(const EFI_PEI_PPI_DESCRIPTOR*) { return EFI_UNSUPPORTED; }
EFI_STATUS PeiServices::LocatePpi(const EFI_GUID*, UINTN, EFI_PEI_PPI_DESCRIPTOR**, void**) { return EFI_NOT_FOUND; }
void* PeiServices::HobList() { return nullptr; }
EFI_HOB_GUID_TYPE* PeiServices::AddGuidHob(const EFI_GUID&, const void*, std::uint16_t) { return nullptr; }
void PeiServices::AddResourceHob(EFI_RESOURCE_TYPE, EFI_RESOURCE_ATTRIBUTE_TYPE, PhysAddr, std::uint64_t) {}
void PeiServices::AddMemoryAllocationHob(PhysAddr, std::uint64_t, EFI_MEMORY_TYPE) {}


}  // namespace vboard
