#include "Core/HobList.h"

#include <cstring>
#include <stdexcept>

namespace vboard {

namespace {
constexpr std::size_t kHeader = sizeof(EFI_HOB_GENERIC_HEADER);

constexpr std::size_t RoundUp8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }
}  // namespace

HobList::HobList(void* area, PhysAddr base, std::size_t size)
    : area_(static_cast<std::uint8_t*>(area)), base_(base), size_(size) {
  if (reinterpret_cast<std::uintptr_t>(area) % 8 || base % 8) throw std::invalid_argument("HOB area must be 8-byte aligned");
  if (size < sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + kHeader) throw std::invalid_argument("HOB area too small");
  std::memset(area_, 0, size_);
  auto* handoff = Handoff();
  handoff->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  handoff->Header.HobLength = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  handoff->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  // The HOB area is the memory this PEI phase owns.
  handoff->EfiMemoryBottom = base_;
  handoff->EfiMemoryTop = base_ + size_;
  handoff->EfiFreeMemoryTop = base_ + size_;
  end_ = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  WriteEnd();
}

EFI_HOB_HANDOFF_INFO_TABLE* HobList::Handoff() const { return reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(area_); }

EFI_BOOT_MODE HobList::BootMode() const { return Handoff()->BootMode; }

void HobList::SetBootMode(EFI_BOOT_MODE mode) { Handoff()->BootMode = mode; }

void HobList::WriteEnd() {
  auto* end = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(area_ + end_);
  end->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  end->HobLength = kHeader;
  end->Reserved = 0;
  auto* handoff = Handoff();
  handoff->EfiEndOfHobList = base_ + end_;
  handoff->EfiFreeMemoryBottom = base_ + end_ + kHeader;
}

bool HobList::HasRoom(std::size_t length) const {
  if (length < kHeader || length > kMaxHobLength) return false;
  return RoundUp8(length) <= size_ - Used();
}

EFI_HOB_GENERIC_HEADER* HobList::Create(std::uint16_t type, std::size_t length) {
  if (!HasRoom(length)) return nullptr;
  std::size_t rounded = RoundUp8(length);
  auto* hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(area_ + end_);
  std::memset(hob, 0, rounded);
  hob->HobType = type;
  hob->HobLength = static_cast<std::uint16_t>(rounded);
  end_ += rounded;
  WriteEnd();
  return hob;
}

EFI_HOB_GUID_TYPE* HobList::AddGuid(const EFI_GUID& name, const void* data, std::size_t dataLength) {
  if (dataLength > kMaxHobLength - sizeof(EFI_HOB_GUID_TYPE)) return nullptr;
  auto* hob = reinterpret_cast<EFI_HOB_GUID_TYPE*>(Create(EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + dataLength));
  if (!hob) return nullptr;
  hob->Name = name;
  if (dataLength) std::memcpy(hob + 1, data, dataLength);
  return hob;
}

const EFI_HOB_GUID_TYPE* HobList::FindGuid(const EFI_GUID& name) const {
  // HOBs are written only by Create, so every length is a whole HOB inside
  // the area and the walk ends at the end HOB.
  for (std::size_t at = 0; at < end_;) {
    const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(area_ + at);
    if (header->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) break;
    if (header->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        std::memcmp(&reinterpret_cast<const EFI_HOB_GUID_TYPE*>(header)->Name, &name, sizeof name) == 0) {
      return reinterpret_cast<const EFI_HOB_GUID_TYPE*>(header);
    }
    at += header->HobLength;
  }
  return nullptr;
}

EFI_HOB_RESOURCE_DESCRIPTOR* HobList::AddResource(EFI_RESOURCE_TYPE type, EFI_RESOURCE_ATTRIBUTE_TYPE attributes,
                                                  PhysAddr base, std::uint64_t length) {
  auto* hob = reinterpret_cast<EFI_HOB_RESOURCE_DESCRIPTOR*>(
      Create(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)));
  if (!hob) return nullptr;
  hob->ResourceType = type;
  hob->ResourceAttribute = attributes;
  hob->PhysicalStart = base;
  hob->ResourceLength = length;
  return hob;
}

EFI_HOB_MEMORY_ALLOCATION* HobList::AddMemoryAllocation(PhysAddr base, std::uint64_t length, EFI_MEMORY_TYPE type) {
  auto* hob = reinterpret_cast<EFI_HOB_MEMORY_ALLOCATION*>(
      Create(EFI_HOB_TYPE_MEMORY_ALLOCATION, sizeof(EFI_HOB_MEMORY_ALLOCATION)));
  if (!hob) return nullptr;
  hob->AllocDescriptor.MemoryBaseAddress = base;
  hob->AllocDescriptor.MemoryLength = length;
  hob->AllocDescriptor.MemoryType = type;
  return hob;
}

}  // namespace vboard
