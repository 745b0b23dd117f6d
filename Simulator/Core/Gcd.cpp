#include "Core/Gcd.h"

#include <algorithm>

namespace vboard {

namespace {
// Image handle shown in the GCD map for memory the platform's page and pool
// allocator holds (as the DXE core holds the memory it manages).
char gPlatformHolderToken;
EFI_HANDLE PlatformHolder() { return &gPlatformHolderToken; }

bool Valid(std::uint32_t gcdType) { return gcdType < EfiGcdMemoryTypeMaximum; }
}  // namespace

bool IsAllocatableGcdType(std::uint32_t gcdType) {
  return gcdType == EfiGcdMemoryTypeSystemMemory || gcdType == EfiGcdMemoryTypeMoreReliable;
}

bool IsAllocatableMemoryType(std::uint32_t memoryType) {
  if (memoryType >= 0x70000000u) return true;  // OEM and OS types
  if (memoryType >= EfiMaxMemoryType) return false;
  // Conventional memory is what is free; persistent and unaccepted memory are
  // not handed out by the allocator.
  return memoryType != EfiConventionalMemory && memoryType != EfiPersistentMemory &&
         memoryType != EfiUnacceptedMemoryType;
}

bool IsRuntimeMemoryType(std::uint32_t memoryType) {
  return memoryType == EfiRuntimeServicesCode || memoryType == EfiRuntimeServicesData;
}

GcdMap::GcdMap(std::uint64_t limit, std::function<bool(PhysAddr, std::uint64_t)> backed)
    : limit_(limit), backed_(std::move(backed)) {
  nodes_[0] = Node{limit_, MemorySpace{}};
}

bool GcdMap::Aligned(PhysAddr base, std::uint64_t length) const {
  return length != 0 && (base % kPageSize) == 0 && (length % kPageSize) == 0;
}

bool GcdMap::InSpace(PhysAddr base, std::uint64_t length) const {
  return base < limit_ && length <= limit_ - base;
}

void GcdMap::Split(PhysAddr at) {
  if (at == 0 || at >= limit_) return;
  auto it = std::prev(nodes_.upper_bound(at));
  if (it->first == at) return;
  Node tail{it->second.end, it->second.space};
  it->second.end = at;
  nodes_.emplace(at, tail);
}

void GcdMap::Merge(PhysAddr base, PhysAddr end) {
  auto it = std::prev(nodes_.upper_bound(base));
  if (it != nodes_.begin()) --it;
  while (it != nodes_.end() && it->first <= end) {
    auto next = std::next(it);
    if (next == nodes_.end()) break;
    if (next->second.space == it->second.space) {
      it->second.end = next->second.end;
      nodes_.erase(next);
    } else {
      it = next;
    }
  }
}

bool GcdMap::All(PhysAddr base, std::uint64_t length, const std::function<bool(const MemorySpace&)>& pred) const {
  PhysAddr end = base + length;
  for (auto it = std::prev(nodes_.upper_bound(base)); it != nodes_.end() && it->first < end; ++it) {
    if (!pred(it->second.space)) return false;
  }
  return true;
}

bool GcdMap::Any(PhysAddr base, std::uint64_t length, const std::function<bool(const MemorySpace&)>& pred) const {
  return !All(base, length, [&](const MemorySpace& s) { return !pred(s); });
}

void GcdMap::Apply(PhysAddr base, std::uint64_t length, const std::function<void(MemorySpace&)>& change) {
  PhysAddr end = base + length;
  Split(base);
  Split(end);
  for (auto it = nodes_.find(base); it != nodes_.end() && it->first < end; ++it) change(it->second.space);
  Merge(base, end);
  ++version_;
}

std::vector<std::pair<PhysAddr, PhysAddr>> GcdMap::Runs(const std::function<bool(const MemorySpace&)>& pred) const {
  std::vector<std::pair<PhysAddr, PhysAddr>> runs;
  for (const auto& [base, node] : nodes_) {
    if (!pred(node.space)) continue;
    if (!runs.empty() && runs.back().second == base) {
      runs.back().second = node.end;
    } else {
      runs.emplace_back(base, node.end);
    }
  }
  return runs;
}

EFI_STATUS GcdMap::Add(std::uint32_t gcdType, PhysAddr base, std::uint64_t length, std::uint64_t capabilities) {
  if (gcdType == EfiGcdMemoryTypeNonExistent || !Valid(gcdType)) return EFI_INVALID_PARAMETER;
  if (!Aligned(base, length)) return EFI_INVALID_PARAMETER;
  if (!InSpace(base, length)) return EFI_UNSUPPORTED;
  // Space already added, or non-existent space someone allocated, conflicts.
  if (!All(base, length, [](const MemorySpace& s) {
        return s.gcdType == EfiGcdMemoryTypeNonExistent && s.holder == Holder::None;
      })) {
    return EFI_ACCESS_DENIED;
  }
  // Memory the allocator may hand out needs RAM behind it.
  if (IsAllocatableGcdType(gcdType) && !backed_(base, length)) return EFI_UNSUPPORTED;
  Apply(base, length, [&](MemorySpace& s) {
    s = MemorySpace{};
    s.gcdType = gcdType;
    s.capabilities = capabilities;
  });
  return EFI_SUCCESS;
}

EFI_STATUS GcdMap::Allocate(std::uint32_t allocateType, std::uint32_t gcdType, UINTN alignment, std::uint64_t length,
                            EFI_PHYSICAL_ADDRESS* base, EFI_HANDLE image, EFI_HANDLE device) {
  if (allocateType >= EfiGcdMaxAllocateType || !Valid(gcdType)) return EFI_INVALID_PARAMETER;
  if (length == 0 || !base || !image || alignment >= 64) return EFI_INVALID_PARAMETER;
  if (length % kPageSize) return EFI_INVALID_PARAMETER;
  const std::uint64_t align = std::max<std::uint64_t>(std::uint64_t{1} << alignment, kPageSize);
  auto free = [&](const MemorySpace& s) { return s.gcdType == gcdType && s.holder == Holder::None; };

  std::optional<PhysAddr> found;
  if (allocateType == EfiGcdAllocateAddress) {
    if (*base % kPageSize) return EFI_INVALID_PARAMETER;
    if (*base % align || !InSpace(*base, length) || !All(*base, length, free)) return EFI_NOT_FOUND;
    found = *base;
  } else {
    const bool topDown =
        allocateType == EfiGcdAllocateAnySearchTopDown || allocateType == EfiGcdAllocateMaxAddressSearchTopDown;
    std::uint64_t maxEnd = limit_;
    if (allocateType == EfiGcdAllocateMaxAddressSearchBottomUp ||
        allocateType == EfiGcdAllocateMaxAddressSearchTopDown) {
      // *base is the highest address the range may use.
      if (*base < limit_) maxEnd = *base + 1;
    }
    for (auto [runBase, runEnd] : Runs(free)) {
      runEnd = std::min(runEnd, maxEnd);
      if (runEnd <= runBase || runEnd - runBase < length) continue;
      if (topDown) {
        PhysAddr candidate = (runEnd - length) / align * align;
        if (candidate >= runBase && (!found || candidate > *found)) found = candidate;
      } else {
        PhysAddr candidate = (runBase + align - 1) / align * align;
        if (candidate >= runBase && candidate + length <= runEnd && !found) found = candidate;
      }
    }
    if (!found) return EFI_NOT_FOUND;
  }
  Apply(*found, length, [&](MemorySpace& s) {
    s.holder = Holder::Gcd;
    s.image = image;
    s.device = device;
  });
  *base = *found;
  return EFI_SUCCESS;
}

EFI_STATUS GcdMap::Free(PhysAddr base, std::uint64_t length) {
  if (!Aligned(base, length)) return EFI_INVALID_PARAMETER;
  if (!InSpace(base, length)) return EFI_UNSUPPORTED;
  if (!All(base, length, [](const MemorySpace& s) { return s.holder == Holder::Gcd; })) return EFI_NOT_FOUND;
  Apply(base, length, [](MemorySpace& s) {
    s.holder = Holder::None;
    s.image = nullptr;
    s.device = nullptr;
  });
  return EFI_SUCCESS;
}

EFI_STATUS GcdMap::Remove(PhysAddr base, std::uint64_t length) {
  if (!Aligned(base, length)) return EFI_INVALID_PARAMETER;
  if (!InSpace(base, length)) return EFI_UNSUPPORTED;
  if (Any(base, length, [](const MemorySpace& s) { return s.gcdType == EfiGcdMemoryTypeNonExistent; })) {
    return EFI_NOT_FOUND;
  }
  if (Any(base, length, [](const MemorySpace& s) { return s.holder != Holder::None; })) return EFI_ACCESS_DENIED;
  Apply(base, length, [](MemorySpace& s) { s = MemorySpace{}; });
  return EFI_SUCCESS;
}

EFI_STATUS GcdMap::SetAttributes(PhysAddr base, std::uint64_t length, std::uint64_t attributes) {
  if (!Aligned(base, length)) return EFI_INVALID_PARAMETER;
  if (!InSpace(base, length)) return EFI_UNSUPPORTED;
  if (!All(base, length, [&](const MemorySpace& s) {
        return s.gcdType != EfiGcdMemoryTypeNonExistent && (s.capabilities & attributes) == attributes;
      })) {
    return EFI_UNSUPPORTED;
  }
  Apply(base, length, [&](MemorySpace& s) { s.attributes = attributes; });
  return EFI_SUCCESS;
}

EFI_STATUS GcdMap::SetCapabilities(PhysAddr base, std::uint64_t length, std::uint64_t capabilities) {
  if (!Aligned(base, length)) return EFI_INVALID_PARAMETER;
  if (!InSpace(base, length)) return EFI_UNSUPPORTED;
  // The new capabilities must still cover the attributes in use.
  if (!All(base, length, [&](const MemorySpace& s) {
        return s.gcdType != EfiGcdMemoryTypeNonExistent && (capabilities & s.attributes) == s.attributes;
      })) {
    return EFI_UNSUPPORTED;
  }
  Apply(base, length, [&](MemorySpace& s) { s.capabilities = capabilities; });
  return EFI_SUCCESS;
}

std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> GcdMap::Descriptors() const {
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> out;
  for (const auto& [base, node] : nodes_) {
    const auto& s = node.space;
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR d{};
    d.BaseAddress = base;
    d.Length = node.end - base;
    d.Capabilities = s.capabilities;
    d.Attributes = s.attributes;
    d.GcdMemoryType = static_cast<EFI_GCD_MEMORY_TYPE>(s.gcdType);
    d.ImageHandle = s.holder == Holder::Gcd ? s.image : s.holder == Holder::None ? nullptr : PlatformHolder();
    d.DeviceHandle = s.holder == Holder::Gcd ? s.device : nullptr;
    if (!out.empty()) {
      auto& last = out.back();
      if (last.BaseAddress + last.Length == d.BaseAddress && last.Capabilities == d.Capabilities &&
          last.Attributes == d.Attributes && last.GcdMemoryType == d.GcdMemoryType &&
          last.ImageHandle == d.ImageHandle && last.DeviceHandle == d.DeviceHandle) {
        last.Length += d.Length;
        continue;
      }
    }
    out.push_back(d);
  }
  return out;
}

EFI_STATUS GcdMap::Describe(PhysAddr base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) const {
  if (!descriptor) return EFI_INVALID_PARAMETER;
  if (base >= limit_) return EFI_NOT_FOUND;
  for (const auto& d : Descriptors()) {
    if (base >= d.BaseAddress && base - d.BaseAddress < d.Length) {
      *descriptor = d;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

std::optional<PhysAddr> GcdMap::FindFreeSystemMemory(std::uint64_t length, std::uint64_t maxEnd, bool topDown) const {
  if (length == 0) return std::nullopt;
  maxEnd = std::min(maxEnd, limit_) / kPageSize * kPageSize;
  auto runs = Runs([](const MemorySpace& s) { return IsAllocatableGcdType(s.gcdType) && s.holder == Holder::None; });
  if (topDown) std::reverse(runs.begin(), runs.end());
  for (auto [runBase, runEnd] : runs) {
    runEnd = std::min(runEnd, maxEnd);
    if (runEnd <= runBase || runEnd - runBase < length) continue;
    return topDown ? runEnd - length : runBase;
  }
  return std::nullopt;
}

bool GcdMap::IsFreeSystemMemory(PhysAddr base, std::uint64_t length) const {
  return Aligned(base, length) && InSpace(base, length) && All(base, length, [](const MemorySpace& s) {
           return IsAllocatableGcdType(s.gcdType) && s.holder == Holder::None;
         });
}

bool GcdMap::IsHeldBy(PhysAddr base, std::uint64_t length, Holder holder) const {
  return Aligned(base, length) && InSpace(base, length) &&
         All(base, length, [&](const MemorySpace& s) { return s.holder == holder; });
}

void GcdMap::Hold(PhysAddr base, std::uint64_t length, Holder holder, std::uint32_t memoryType) {
  Apply(base, length, [&](MemorySpace& s) {
    s.holder = holder;
    s.memoryType = holder == Holder::None ? EfiConventionalMemory : memoryType;
    s.image = nullptr;
    s.device = nullptr;
  });
}

std::vector<EFI_MEMORY_DESCRIPTOR> GcdMap::MemoryMap() const {
  std::vector<EFI_MEMORY_DESCRIPTOR> out;
  for (const auto& [base, node] : nodes_) {
    const auto& s = node.space;
    std::uint32_t type;
    bool runtime = (s.attributes & EFI_MEMORY_RUNTIME) != 0;
    switch (s.gcdType) {
      case EfiGcdMemoryTypeSystemMemory:
      case EfiGcdMemoryTypeMoreReliable:
        if (s.holder == Holder::None) {
          type = EfiConventionalMemory;
        } else if (s.holder == Holder::Gcd) {
          type = EfiReservedMemoryType;  // taken out of the allocator's reach by a driver
        } else {
          type = s.memoryType;
          runtime = runtime || IsRuntimeMemoryType(s.memoryType);
        }
        break;
      case EfiGcdMemoryTypeReserved: type = EfiReservedMemoryType; break;
      case EfiGcdMemoryTypePersistent: type = EfiPersistentMemory; break;
      case EfiGcdMemoryTypeUnaccepted: type = EfiUnacceptedMemoryType; break;
      case EfiGcdMemoryTypeMemoryMappedIo:
        // Only the MMIO the OS must map for runtime firmware is reported.
        if (!runtime) continue;
        type = EfiMemoryMappedIO;
        break;
      default: continue;  // non-existent
    }
    // The descriptor carries the range's capabilities, plus the runtime bit
    // when the OS must keep it mapped.
    std::uint64_t attribute = (s.capabilities & ~EFI_MEMORY_RUNTIME) | (runtime ? EFI_MEMORY_RUNTIME : 0);
    if (s.gcdType == EfiGcdMemoryTypeMoreReliable) attribute |= EFI_MEMORY_MORE_RELIABLE;
    std::uint64_t pages = (node.end - base) / kPageSize;
    if (!out.empty()) {
      auto& last = out.back();
      if (last.Type == type && last.Attribute == attribute &&
          last.PhysicalStart + last.NumberOfPages * kPageSize == base) {
        last.NumberOfPages += pages;
        continue;
      }
    }
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = type;
    d.PhysicalStart = base;
    d.NumberOfPages = pages;
    d.Attribute = attribute;
    out.push_back(d);
  }
  return out;
}

}  // namespace vboard
