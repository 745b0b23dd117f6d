// The PEI services table (PPI database, boot mode, HOB creation, memory and
// reset services) and the HOB list it builds for the DXE phase.
#pragma once

#include <Pi/PiPeiCis.h>
#include <Pi/PiHob.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AddressSpace.h"

namespace vboard {

class Platform;

class PeiServices {
 public:
  explicit PeiServices(Platform& platform);
  ~PeiServices();

  // The table images receive (EFI_PEI_SERVICES** form).
  const EFI_PEI_SERVICES** Pointer();

  // PPI database, usable from the board's own PEI steps too.
  EFI_STATUS InstallPpi(const EFI_PEI_PPI_DESCRIPTOR* list);
  EFI_STATUS LocatePpi(const EFI_GUID* guid, UINTN instance, EFI_PEI_PPI_DESCRIPTOR** descriptor, void** ppi);

  // ---- HOB list ----
  // The list lives in simulated RAM; it starts with the hand-off table.
  void* HobList();
  // Append a GUID-extension HOB with this data; returns the HOB.
  EFI_HOB_GUID_TYPE* AddGuidHob(const EFI_GUID& name, const void* data, std::uint16_t dataLength);
  void AddResourceHob(EFI_RESOURCE_TYPE type, EFI_RESOURCE_ATTRIBUTE_TYPE attributes, PhysAddr base, std::uint64_t length);
  void AddMemoryAllocationHob(PhysAddr base, std::uint64_t length, EFI_MEMORY_TYPE type);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Platform& platform_;
};

}  // namespace vboard
