// Memory services: the GCD memory space map of the DXE services, page and
// pool allocation from simulated RAM by memory type, and the UEFI memory map
// (with the runtime ranges the OS maps at the virtual-address change).
//
// Pages are taken top-down from free system memory below 4 GiB. Pool buffers
// are 16-byte aligned, sit between redzones (poisoned in sanitizer builds),
// and are not zeroed: a new buffer reads back as a fill pattern. The GCD
// services work on whole 4 KiB pages.
#pragma once

#include <Uefi/Uefi.h>
#include <Pi/PiDxeCis.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/AddressSpace.h"

namespace vboard {

class Platform;

class MemoryServices {
 public:
  explicit MemoryServices(Platform& platform);
  ~MemoryServices();

  // Fill the memory slots of the boot-services table and the GCD slots of
  // the DXE services table.
  void InstallServices(EFI_BOOT_SERVICES& bs, EFI_DXE_SERVICES& ds);

  // ---- board set-up (before images run); a conflict throws invalid_argument ----
  // Add a range of the GCD map (system memory is free for allocation).
  void AddSpace(EFI_GCD_MEMORY_TYPE type, PhysAddr base, std::uint64_t length, std::uint64_t capabilities,
                std::uint64_t attributes = 0);
  // Claim a fixed range of free system memory with a memory type (for
  // example the NVRAM memory copy as runtime data); the length is rounded up
  // to whole pages. The range is never handed out or freed.
  void ClaimFixed(PhysAddr base, std::uint64_t length, EFI_MEMORY_TYPE type);

  // ---- boot services ----
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memoryType, UINTN pages, EFI_PHYSICAL_ADDRESS* memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  EFI_STATUS GetMemoryMap(UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* mapKey, UINTN* descriptorSize,
                          UINT32* descriptorVersion);
  // Pool buffers are firmware-view pointers into simulated RAM.
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, void** buffer);
  EFI_STATUS FreePool(void* buffer);
  // FreePool on behalf of `who` (the image named in a fault report).
  EFI_STATUS FreePool(void* buffer, const std::string& who);

  // ---- DXE services (GCD) ----
  EFI_STATUS AddMemorySpace(EFI_GCD_MEMORY_TYPE type, EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 capabilities);
  EFI_STATUS AllocateMemorySpace(EFI_GCD_ALLOCATE_TYPE allocateType, EFI_GCD_MEMORY_TYPE type, UINTN alignment,
                                 UINT64 length, EFI_PHYSICAL_ADDRESS* base, EFI_HANDLE image, EFI_HANDLE device);
  EFI_STATUS FreeMemorySpace(EFI_PHYSICAL_ADDRESS base, UINT64 length);
  EFI_STATUS RemoveMemorySpace(EFI_PHYSICAL_ADDRESS base, UINT64 length);
  EFI_STATUS GetMemorySpaceDescriptor(EFI_PHYSICAL_ADDRESS base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor);
  EFI_STATUS SetMemorySpaceAttributes(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attributes);
  EFI_STATUS SetMemorySpaceCapabilities(EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 capabilities);
  EFI_STATUS GetMemorySpaceMap(UINTN* count, EFI_GCD_MEMORY_SPACE_DESCRIPTOR** map);

  // ---- platform side ----
  // The UEFI memory map as descriptors (what GetMemoryMap returns).
  std::vector<EFI_MEMORY_DESCRIPTOR> MemoryMap() const;
  // Ranges that carry EFI_MEMORY_RUNTIME: what the OS maps virtually.
  std::vector<std::pair<PhysAddr, std::uint64_t>> RuntimeRanges() const;
  // A buffer for the platform's own structures (never freed by images).
  void* AllocateInternal(std::size_t size, EFI_MEMORY_TYPE type);
  std::size_t LivePoolAllocations() const;
  // The key of the current memory map (what GetMemoryMap returns now; it
  // changes whenever the map does). ExitBootServices checks it.
  UINTN MapKey() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Platform& platform_;
};

}  // namespace vboard
