// The HOB list that PEI hands to DXE: a fixed area of simulated RAM that
// starts with the hand-off information table and always ends with the
// end-of-list HOB. A new HOB is written where the end HOB was and a new end
// HOB follows it; HOBs never move, so pointers to them stay valid.
#pragma once

#include <Pi/PiHob.h>

#include <cstddef>
#include <cstdint>

#include "Core/AddressSpace.h"

namespace vboard {

class HobList {
 public:
  // The longest HOB the 16-bit length field can describe (a multiple of 8).
  static constexpr std::size_t kMaxHobLength = 0xFFF8;

  // `area` is the firmware-view pointer of `size` bytes at physical `base`;
  // both must be 8-byte aligned.
  HobList(void* area, PhysAddr base, std::size_t size);

  void* Start() const { return area_; }
  EFI_HOB_HANDOFF_INFO_TABLE* Handoff() const;
  EFI_BOOT_MODE BootMode() const;
  void SetBootMode(EFI_BOOT_MODE mode);

  // A HOB of `length` bytes (header included, rounded up to a multiple of
  // 8) before the end HOB: header filled in, body zeroed. nullptr when the
  // length is not that of a HOB (below the header, above kMaxHobLength) or
  // the area has no room left.
  EFI_HOB_GENERIC_HEADER* Create(std::uint16_t type, std::size_t length);
  bool HasRoom(std::size_t length) const;

  EFI_HOB_GUID_TYPE* AddGuid(const EFI_GUID& name, const void* data, std::size_t dataLength);
  EFI_HOB_RESOURCE_DESCRIPTOR* AddResource(EFI_RESOURCE_TYPE type, EFI_RESOURCE_ATTRIBUTE_TYPE attributes,
                                           PhysAddr base, std::uint64_t length);
  EFI_HOB_MEMORY_ALLOCATION* AddMemoryAllocation(PhysAddr base, std::uint64_t length, EFI_MEMORY_TYPE type);

  // The first GUID-extension HOB named `name`, or nullptr.
  const EFI_HOB_GUID_TYPE* FindGuid(const EFI_GUID& name) const;

  // Bytes in use from the start through the end HOB.
  std::size_t Used() const { return end_ + sizeof(EFI_HOB_GENERIC_HEADER); }
  std::size_t Capacity() const { return size_; }

 private:
  void WriteEnd();

  std::uint8_t* area_;
  PhysAddr base_;
  std::size_t size_;
  std::size_t end_ = 0;  // offset of the end-of-list HOB
};

}  // namespace vboard
