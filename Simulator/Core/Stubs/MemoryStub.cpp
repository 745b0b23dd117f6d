// Placeholder memory services: a bump allocator in high RAM so that the other
// components can allocate. Replaced by the real GCD and allocator.
#include <cstring>

#include "../AddressSpace.h"
#include "../Memory.h"
#include "../Platform.h"

namespace vboard {

struct MemoryServices::Impl {
  PhysAddr next = 0x30000000;
};

MemoryServices::MemoryServices(Platform& platform) : impl_(std::make_unique<Impl>()), platform_(platform) {}
MemoryServices::~MemoryServices() = default;

namespace {
EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  return Platform::Current().Mem().AllocatePool(type, size, buffer);
}
EFI_STATUS EFIAPI FreePoolThunk(void* buffer) { return Platform::Current().Mem().FreePool(buffer); }
}  // namespace

void MemoryServices::InstallServices(EFI_BOOT_SERVICES& bs, EFI_DXE_SERVICES&) {
  bs.AllocatePool = AllocatePoolThunk;
  bs.FreePool = FreePoolThunk;
}
void MemoryServices::AddSpace(EFI_GCD_MEMORY_TYPE, PhysAddr, std::uint64_t, std::uint64_t, std::uint64_t) {}
void MemoryServices::ClaimFixed(PhysAddr, std::uint64_t, EFI_MEMORY_TYPE) {}
EFI_STATUS MemoryServices::AllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, EFI_PHYSICAL_ADDRESS*) { return EFI_UNSUPPORTED; }
EFI_STATUS MemoryServices::FreePages(EFI_PHYSICAL_ADDRESS, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS MemoryServices::GetMemoryMap(UINTN*, EFI_MEMORY_DESCRIPTOR*, UINTN*, UINTN*, UINT32*) { return EFI_UNSUPPORTED; }
EFI_STATUS MemoryServices::AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
  if (!buffer) return EFI_INVALID_PARAMETER;
  *buffer = AllocateInternal(size ? size : 1, type);
  return *buffer ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
EFI_STATUS MemoryServices::FreePool(void*) { return EFI_SUCCESS; }
EFI_STATUS MemoryServices::AddMemorySpace(EFI_GCD_MEMORY_TYPE, EFI_PHYSICAL_ADDRESS, UINT64, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS MemoryServices::AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE, EFI_GCD_MEMORY_TYPE, UINTN, UINT64, EFI_PHYSICAL_ADDRESS*, EFI_HANDLE, EFI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS MemoryServices::FreeMemorySpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS MemoryServices::RemoveMemorySpace(EFI_PHYSICAL_ADDRESS, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS MemoryServices::GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS, EFI_GCD_MEMORY_SPACE_DESCRIPTOR*) { return EFI_UNSUPPORTED; }
EFI_STATUS MemoryServices::SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS, UINT64, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS MemoryServices::SetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS, UINT64, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS MemoryServices::GetMemorySpaceMap(UINTN*, EFI_GCD_MEMORY_SPACE_DESCRIPTOR**) { return EFI_UNSUPPORTED; }
std::vector<EFI_MEMORY_DESCRIPTOR> MemoryServices::MemoryMap() const { return {}; }
std::vector<std::pair<PhysAddr, std::uint64_t>> MemoryServices::RuntimeRanges() const { return {}; }
void* MemoryServices::AllocateInternal(std::size_t size, EFI_MEMORY_TYPE) {
  std::size_t rounded = (size + 15) & ~std::size_t{15};
  void* p = platform_.Memory().FirmwarePointer(impl_->next);
  impl_->next += rounded;
  return p;
}
std::size_t MemoryServices::LivePoolAllocations() const { return 0; }
UINTN MemoryServices::MapKey() const { return 0; }

}  // namespace vboard
