// The global coherency domain memory space map of the board: every page of
// the processor's 4 GiB physical space with its GCD type, capabilities and
// attributes, and who holds it (a GCD allocation, the page allocator, a pool
// chunk, or a fixed firmware area). The UEFI memory map is derived from it.
//
// The map is page granular: every range handed to it must start and end on a
// 4 KiB boundary.
#pragma once

#include <Uefi/Uefi.h>
#include <Pi/PiDxeCis.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Core/AddressSpace.h"

namespace vboard {

inline constexpr std::uint64_t kPageSize = EFI_PAGE_SIZE;

// Who holds a range of the map.
enum class Holder : std::uint8_t {
  None,   // free: available to AllocateMemorySpace (and to the page allocator when system memory)
  Gcd,    // AllocateMemorySpace
  Pages,  // AllocatePages
  Pool,   // a chunk of the pool allocator
  Fixed,  // a fixed firmware area claimed by the board
};

struct MemorySpace {
  std::uint32_t gcdType = EfiGcdMemoryTypeNonExistent;
  std::uint64_t capabilities = 0;
  std::uint64_t attributes = 0;
  Holder holder = Holder::None;
  EFI_HANDLE image = nullptr;
  EFI_HANDLE device = nullptr;
  std::uint32_t memoryType = EfiConventionalMemory;  // UEFI type of pages held by the allocator

  bool operator==(const MemorySpace&) const = default;
};

class GcdMap {
 public:
  // `limit`: the end of the processor's physical space. `backed`: whether a
  // range has RAM behind it (system memory can be added only there).
  GcdMap(std::uint64_t limit, std::function<bool(PhysAddr, std::uint64_t)> backed);

  // ---- DXE services (raw enumeration values, validated here) ----
  EFI_STATUS Add(std::uint32_t gcdType, PhysAddr base, std::uint64_t length, std::uint64_t capabilities);
  EFI_STATUS Allocate(std::uint32_t allocateType, std::uint32_t gcdType, UINTN alignment, std::uint64_t length,
                      EFI_PHYSICAL_ADDRESS* base, EFI_HANDLE image, EFI_HANDLE device);
  EFI_STATUS Free(PhysAddr base, std::uint64_t length);
  EFI_STATUS Remove(PhysAddr base, std::uint64_t length);
  EFI_STATUS Describe(PhysAddr base, EFI_GCD_MEMORY_SPACE_DESCRIPTOR* descriptor) const;
  EFI_STATUS SetAttributes(PhysAddr base, std::uint64_t length, std::uint64_t attributes);
  EFI_STATUS SetCapabilities(PhysAddr base, std::uint64_t length, std::uint64_t capabilities);
  // The GCD view: adjacent ranges that look alike are one descriptor.
  std::vector<EFI_GCD_MEMORY_SPACE_DESCRIPTOR> Descriptors() const;

  // ---- page allocator side ----
  // A free, page-aligned range of system memory of `length` bytes ending at
  // or below `maxEnd`, the highest (topDown) or the lowest one.
  std::optional<PhysAddr> FindFreeSystemMemory(std::uint64_t length, std::uint64_t maxEnd, bool topDown) const;
  bool IsFreeSystemMemory(PhysAddr base, std::uint64_t length) const;
  bool IsHeldBy(PhysAddr base, std::uint64_t length, Holder holder) const;
  // Hand a range to a holder (or back to None) with its UEFI memory type.
  void Hold(PhysAddr base, std::uint64_t length, Holder holder, std::uint32_t memoryType);

  // The UEFI memory map.
  std::vector<EFI_MEMORY_DESCRIPTOR> MemoryMap() const;

  // Bumped at every change of the map.
  std::uint64_t Version() const { return version_; }
  std::uint64_t Limit() const { return limit_; }
  // A range is a page-aligned, non-empty range inside the space.
  bool Aligned(PhysAddr base, std::uint64_t length) const;
  bool InSpace(PhysAddr base, std::uint64_t length) const;

 private:
  struct Node {
    PhysAddr end;
    MemorySpace space;
  };
  using Nodes = std::map<PhysAddr, Node>;

  void Split(PhysAddr at);
  void Merge(PhysAddr base, PhysAddr end);
  bool All(PhysAddr base, std::uint64_t length, const std::function<bool(const MemorySpace&)>& pred) const;
  bool Any(PhysAddr base, std::uint64_t length, const std::function<bool(const MemorySpace&)>& pred) const;
  void Apply(PhysAddr base, std::uint64_t length, const std::function<void(MemorySpace&)>& change);
  // Maximal runs of consecutive nodes that all satisfy `pred`.
  std::vector<std::pair<PhysAddr, PhysAddr>> Runs(const std::function<bool(const MemorySpace&)>& pred) const;

  std::uint64_t limit_;
  std::function<bool(PhysAddr, std::uint64_t)> backed_;
  Nodes nodes_;
  std::uint64_t version_ = 1;
};

// System memory (and more-reliable memory) is what the page allocator uses.
bool IsAllocatableGcdType(std::uint32_t gcdType);
// A memory type that AllocatePages and AllocatePool accept.
bool IsAllocatableMemoryType(std::uint32_t memoryType);
bool IsRuntimeMemoryType(std::uint32_t memoryType);
// Copy an enumeration argument as its raw 32-bit value, so that values outside
// the enumerators (as a faulty caller may pass) are never loaded as the enum.
template <typename E>
std::uint32_t RawValue(const E& value) {
  static_assert(sizeof(E) == sizeof(std::uint32_t));
  std::uint32_t raw;
  __builtin_memcpy(&raw, &value, sizeof raw);
  return raw;
}

}  // namespace vboard
