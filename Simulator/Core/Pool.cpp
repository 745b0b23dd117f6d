/*
 * Hands out buffers by carving blocks first-fit from 64 KiB chunks, or by taking whole pages for a
 * block over 16 KiB. Allocate records each buffer in a live map keyed by the address the caller
 * gets, and Free needs that record to find the block and its chunk again. Free ranges inside a
 * chunk are kept merged, which is how Free notices that a chunk is empty and gives its pages back.
 * A set of freed addresses tells a second free from a free of an address never handed out.
 */
#include "Core/Pool.h"

#include <iterator>

#if defined(__SANITIZE_ADDRESS__)
#define VBOARD_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VBOARD_POOL_ASAN 1
#endif
#endif

#if defined(VBOARD_POOL_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace vboard {

namespace {
constexpr std::uint64_t kPage = 4096;
constexpr std::uint64_t kMaxBuffer = std::uint64_t{1} << 32;

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t to) { return (value + to - 1) / to * to; }
}  // namespace

PoolAllocator::PoolAllocator(PageSource source) : source_(std::move(source)) {}

PoolAllocator::~PoolAllocator() {
  // The RAM file outlives this allocator in no view, but the addresses of the
  // firmware view will be reused by later mappings: leave no poison behind.
  for (const auto& [base, chunk] : chunks_) Unpoison(base, chunk.size);
  // Buffers with pages of their own belong to no chunk, so the loop above has not covered them.
  for (const auto& [buffer, b] : live_) {
    if (!b.inChunk) Unpoison(b.block, b.blockSize);
  }
}

void PoolAllocator::Poison(PhysAddr base, std::uint64_t size) {
#if defined(VBOARD_POOL_ASAN)
  ASAN_POISON_MEMORY_REGION(source_.pointer(base), size);
#else
  (void)base;
  (void)size;
#endif
}

void PoolAllocator::Unpoison(PhysAddr base, std::uint64_t size) {
#if defined(VBOARD_POOL_ASAN)
  ASAN_UNPOISON_MEMORY_REGION(source_.pointer(base), size);
#else
  (void)base;
  (void)size;
#endif
}

// Takes the lowest free range that fits and leaves its tail free: a 144-byte block from range
// 0..65536 returns offset 0 and keeps 144..65536.
std::optional<PhysAddr> PoolAllocator::CarveFrom(PhysAddr chunkBase, Chunk& chunk, std::uint64_t blockSize) {
  for (auto it = chunk.free.begin(); it != chunk.free.end(); ++it) {
    auto [offset, length] = *it;
    if (length < blockSize) continue;
    chunk.free.erase(it);
    if (length > blockSize) chunk.free.emplace(offset + blockSize, length - blockSize);
    return chunkBase + offset;
  }
  return std::nullopt;
}

void PoolAllocator::ReturnTo(PhysAddr, Chunk& chunk, std::uint64_t offset, std::uint64_t blockSize) {
  // Merges with both neighbours: with 0..32 and 96..200 free, returning 32..96 first grows to
  // 32..200 and then joins the range before it as 0..200.
  auto it = chunk.free.emplace(offset, blockSize).first;
  auto next = std::next(it);
  if (next != chunk.free.end() && it->first + it->second == next->first) {
    it->second += next->second;
    chunk.free.erase(next);
  }
  if (it != chunk.free.begin()) {
    auto prev = std::prev(it);
    if (prev->first + prev->second == it->first) {
      prev->second += it->second;
      chunk.free.erase(it);
    }
  }
}

std::optional<PhysAddr> PoolAllocator::Allocate(std::uint32_t memoryType, std::uint64_t size, bool internal) {
  // The limit also keeps the rounding below from overflowing.
  if (size > kMaxBuffer) return std::nullopt;
  // A request of 100 bytes becomes 16 + 112 + 16 = 144. A request of 0 still gets a 32-byte block,
  // hence an address of its own.
  const std::uint64_t blockSize = kRedzone + RoundUp(size, 16) + kRedzone;
  Buffer b{0, blockSize, size, 0, false, internal};

  if (blockSize > kLargeBlock) {
    std::uint64_t pages = RoundUp(blockSize, kPage) / kPage;
    auto base = source_.allocate(pages, memoryType);
    if (!base) return std::nullopt;
    b.block = *base;
    b.blockSize = pages * kPage;
    Poison(b.block, b.blockSize);
  } else {
    for (auto& [base, chunk] : chunks_) {
      if (chunk.memoryType != memoryType) continue;
      if (auto block = CarveFrom(base, chunk, blockSize)) {
        b.block = *block;
        b.chunk = base;
        b.inChunk = true;
        break;
      }
    }
    if (!b.inChunk) {
      auto base = source_.allocate(kChunkPages, memoryType);
      if (!base) return std::nullopt;
      auto& chunk = chunks_[*base];
      chunk = Chunk{memoryType, kChunkPages * kPage, {{0, kChunkPages * kPage}}};
      Poison(*base, chunk.size);
      // Cannot fail: a block of at most 16 KiB always fits a fresh 64 KiB chunk.
      b.block = *CarveFrom(*base, chunk, blockSize);
      b.chunk = *base;
      b.inChunk = true;
    }
  }
  PhysAddr buffer = b.block + kRedzone;
  // Only the requested size is opened, so the padding added by rounding stays poisoned like the
  // redzones.
  Unpoison(buffer, size);
  live_[buffer] = b;
  // The address is live again, so its next free is no double free.
  freed_.erase(buffer);
  return buffer;
}

PoolAllocator::FreeResult PoolAllocator::Free(PhysAddr buffer) {
  auto it = live_.find(buffer);
  if (it == live_.end()) return freed_.count(buffer) ? FreeResult::AlreadyFreed : FreeResult::NotAllocated;
  Buffer b = it->second;
  live_.erase(it);
  freed_.insert(buffer);
  if (!b.inChunk) {
    Unpoison(b.block, b.blockSize);
    source_.release(b.block, b.blockSize / kPage);
    return FreeResult::Freed;
  }
  auto& chunk = chunks_.at(b.chunk);
  Poison(b.block, b.blockSize);
  ReturnTo(b.chunk, chunk, b.block - b.chunk, b.blockSize);
  // Because ranges are merged, an empty chunk shows as exactly one range of full length.
  if (chunk.free.size() == 1 && chunk.free.begin()->second == chunk.size) {
    // Nothing left in the chunk: its pages go back to free memory.
    Unpoison(b.chunk, chunk.size);
    source_.release(b.chunk, chunk.size / kPage);
    chunks_.erase(b.chunk);
  }
  return FreeResult::Freed;
}

std::size_t PoolAllocator::Live(bool countInternal) const {
  std::size_t n = 0;
  for (const auto& [buffer, b] : live_) n += (countInternal || !b.internal) ? 1 : 0;
  return n;
}

}  // namespace vboard
