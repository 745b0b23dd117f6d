// The pool allocator: buffers of any size carved from chunks of pages of one
// memory type, each buffer between redzones. Large buffers get pages of their
// own. Under AddressSanitizer the redzones and freed buffers are poisoned in
// the firmware view, so an image that overruns a pool buffer is caught.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "Core/AddressSpace.h"

namespace vboard {

class PoolAllocator {
 public:
  struct PageSource {
    // Pages of a memory type for a chunk (nullopt: no memory).
    std::function<std::optional<PhysAddr>(std::uint64_t pages, std::uint32_t memoryType)> allocate;
    std::function<void(PhysAddr base, std::uint64_t pages)> release;
    // Firmware-view pointer of a physical address.
    std::function<std::uint8_t*(PhysAddr)> pointer;
  };

  static constexpr std::uint64_t kRedzone = 16;
  static constexpr std::uint64_t kChunkPages = 16;
  // Buffers whose block exceeds this get pages of their own.
  static constexpr std::uint64_t kLargeBlock = 16 * 1024;

  explicit PoolAllocator(PageSource source);
  ~PoolAllocator();
  PoolAllocator(const PoolAllocator&) = delete;
  PoolAllocator& operator=(const PoolAllocator&) = delete;

  // The physical address of a new buffer of `size` bytes (16-byte aligned).
  std::optional<PhysAddr> Allocate(std::uint32_t memoryType, std::uint64_t size, bool internal);
  enum class FreeResult { Freed, NotAllocated, AlreadyFreed };
  FreeResult Free(PhysAddr buffer);

  std::size_t Live(bool countInternal) const;

 private:
  struct Chunk {
    std::uint32_t memoryType;
    std::uint64_t size;
    std::map<std::uint64_t, std::uint64_t> free;  // offset -> length, coalesced
  };
  struct Buffer {
    PhysAddr block;
    std::uint64_t blockSize;
    std::uint64_t size;
    PhysAddr chunk;
    bool inChunk;  // false: the buffer has pages of its own
    bool internal;
  };

  std::optional<PhysAddr> CarveFrom(PhysAddr chunkBase, Chunk& chunk, std::uint64_t blockSize);
  void ReturnTo(PhysAddr chunkBase, Chunk& chunk, std::uint64_t offset, std::uint64_t blockSize);
  void Poison(PhysAddr base, std::uint64_t size);
  void Unpoison(PhysAddr base, std::uint64_t size);

  PageSource source_;
  std::map<PhysAddr, Chunk> chunks_;
  std::map<PhysAddr, Buffer> live_;  // by buffer address
  std::set<PhysAddr> freed_;         // buffers freed and not handed out again
};

}  // namespace vboard
