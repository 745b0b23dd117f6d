// The PEI services table (PPI database, boot mode, HOB creation, memory and
// reset services) and the HOB list it builds for the DXE phase.
//
// Notifications: a callback registered with NotifyPpi runs when a PPI with
// its GUID is installed (or reinstalled), after every PPI of that install
// list is in the database, in the order the notifications were registered.
// Registering a notification for a GUID that already has PPIs runs it at
// once for each of them, in install order. Dispatch-type notifications run
// at the same points: this board has no PEIM dispatch loop to defer them to.
#pragma once

#include <Pi/PiPeiCis.h>
#include <Pi/PiHob.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/AddressSpace.h"

namespace vboard {

class Platform;

class PeiServices {
 public:
  // Size of the HOB area in simulated RAM.
  static constexpr std::size_t kHobAreaSize = 64 * 1024;
  // Capacity of the PPI database and of the notification list.
  static constexpr std::size_t kMaxPpis = 128;
  static constexpr std::size_t kMaxNotifies = 128;

  explicit PeiServices(Platform& platform);
  ~PeiServices();

  // The table images receive (EFI_PEI_SERVICES** form): a cell in simulated
  // RAM that holds the table pointer.
  const EFI_PEI_SERVICES** Pointer();

  // PPI database, usable from the board's own PEI steps too. `who` names
  // the caller in the trace.
  EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list, const std::string& who = "platform");
  EFI_STATUS ReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR* oldPpi, const EFI_PEI_PPI_DESCRIPTOR* newPpi,
                          const std::string& who = "platform");
  EFI_STATUS LocatePpi(const EFI_GUID* guid, UINTN instance, EFI_PEI_PPI_DESCRIPTOR** descriptor, void** ppi,
                       const std::string& who = "platform");
  EFI_STATUS NotifyPpi(const EFI_PEI_NOTIFY_DESCRIPTOR* list, const std::string& who = "platform");

  EFI_BOOT_MODE BootMode() const;
  void SetBootMode(EFI_BOOT_MODE mode);

  // ---- memory ----
  // Pages from the memory services, described by a memory-allocation HOB.
  EFI_STATUS AllocatePages(EFI_MEMORY_TYPE type, UINTN pages, EFI_PHYSICAL_ADDRESS* memory);
  // Frees pages of an earlier AllocatePages; its HOB shrinks or is marked unused.
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  // A buffer inside a memory-pool HOB.
  EFI_STATUS AllocatePool(UINTN size, void** buffer);

  // ---- HOB list ----
  // The list lives in simulated RAM; it starts with the hand-off table.
  void* HobList();
  EFI_STATUS CreateHob(UINT16 type, UINT16 length, void** hob, const std::string& who = "platform");
  // Append a GUID-extension HOB with this data; returns the HOB (nullptr when
  // the HOB area is full).
  EFI_HOB_GUID_TYPE* AddGuidHob(const EFI_GUID& name, const void* data, std::uint16_t dataLength);
  void AddResourceHob(EFI_RESOURCE_TYPE type, EFI_RESOURCE_ATTRIBUTE_TYPE attributes, PhysAddr base, std::uint64_t length);
  void AddMemoryAllocationHob(PhysAddr base, std::uint64_t length, EFI_MEMORY_TYPE type);
  // The first GUID-extension HOB named `name` (PEI modules and the board
  // make them), or nullptr.
  const EFI_HOB_GUID_TYPE* FindGuidHob(const EFI_GUID& name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Platform& platform_;
};

}  // namespace vboard
