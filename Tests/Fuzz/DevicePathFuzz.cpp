// libFuzzer harness of the device-path code: the firmware library's checks
// and builders (KpDevicePathLib over the pool of a host-heap boot-services
// table) and the platform's bounded walk (DevicePathWalk.cpp). The first
// byte splits the rest of the input into two paths, each at the end of an
// allocation of exactly its size.
//
// What must hold: a path is valid within its buffer exactly when a model walk
// finds its end node there; for a valid path the size, a duplicate, the
// appended paths and the platform's node list agree with that walk; no pool
// buffer is left behind or freed twice.
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "Core/DevicePathWalk.h"
#include "FakeUefi.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

// The size of the path (end node included) when it ends within `size`.
std::optional<std::size_t> ModelSize(const std::uint8_t* p, std::size_t size) {
  std::size_t at = 0;
  while (size - at >= 4) {
    std::size_t length = p[at + 2] | std::size_t{p[at + 3]} << 8;
    if (length < 4 || length > size - at) return std::nullopt;
    if (p[at] == END_DEVICE_PATH_TYPE && p[at + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return length == 4 ? std::optional<std::size_t>(at + 4) : std::nullopt;
    }
    at += length;
  }
  return std::nullopt;
}

struct Path {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size;
  std::optional<std::size_t> valid;
  const EFI_DEVICE_PATH_PROTOCOL* get() const { return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.get()); }
};

Path MakePath(const std::uint8_t* data, std::size_t size) {
  Path p{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[size ? size : 1]), size, std::nullopt};
  if (size) std::memcpy(p.bytes.get(), data, size);
  p.valid = ModelSize(p.bytes.get(), size);
  return p;
}

void CheckOne(const Path& p) {
  // A maximum size of 0 means no limit: an empty buffer cannot be asked about.
  if (p.size == 0) return;
  Check((IsDevicePathValid(p.get(), p.size) != FALSE) == p.valid.has_value());
  if (!p.valid) return;
  Check(GetDevicePathSize(p.get()) == *p.valid);
  auto* copy = DuplicateDevicePath(p.get());
  Check(copy && std::memcmp(copy, p.get(), *p.valid) == 0);
  FreePool(copy);
  // The platform's walk: the nodes of the first instance, inside the path.
  auto nodes = vboard::DevicePathNodes(p.get());
  Check(nodes.has_value());
  std::size_t at = 0;
  for (const auto& node : *nodes) {
    Check(node.data == p.bytes.get() + at && node.length >= vboard::kDevicePathHeaderBytes);
    Check(node.data[0] != END_DEVICE_PATH_TYPE);
    at += node.length;
  }
  Check(at + 4 <= *p.valid && vboard::DevicePathBytes(*nodes) == at);
  Check(p.bytes[at] == END_DEVICE_PATH_TYPE);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 0x4000) return 0;
  kp::test::FakeUefi uefi;
  std::size_t split = (size - 1) * data[0] / 255;
  Path first = MakePath(data + 1, split);
  Path second = MakePath(data + 1 + split, size - 1 - split);
  CheckOne(first);
  CheckOne(second);

  // The builders take whole paths (a pointer without a size): only paths
  // that end inside their buffers are handed to them.
  if (first.valid && second.valid) {
    auto* joined = AppendDevicePath(first.get(), second.get());
    std::size_t expected = *first.valid - 4 + *second.valid;
    Check(joined && GetDevicePathSize(joined) == expected);
    Check(std::memcmp(joined, first.get(), *first.valid - 4) == 0);
    Check(std::memcmp(reinterpret_cast<std::uint8_t*>(joined) + *first.valid - 4, second.get(), *second.valid) == 0);
    FreePool(joined);
  }
  // The second buffer's first node appended to the first path as a node,
  // when its header's length lies in the buffer. An end node of the whole
  // path ends the result where the first path ended.
  if (first.valid && second.size >= 4) {
    std::size_t length = second.bytes[2] | std::size_t{second.bytes[3]} << 8;
    bool end = second.bytes[0] == END_DEVICE_PATH_TYPE && second.bytes[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE;
    if (length <= second.size) {
      auto* grown = AppendDevicePathNode(first.get(), second.get());
      if (length < 4 || (end && length != 4)) {
        Check(grown == nullptr);
      } else if (end) {
        Check(grown && GetDevicePathSize(grown) == *first.valid && std::memcmp(grown, first.get(), *first.valid) == 0);
      } else {
        Check(grown && GetDevicePathSize(grown) == *first.valid + length);
        Check(std::memcmp(grown, first.get(), *first.valid - 4) == 0);
        Check(std::memcmp(reinterpret_cast<std::uint8_t*>(grown) + *first.valid - 4, second.get(), length) == 0);
      }
      if (grown) FreePool(grown);
    }
  }
  Check(uefi.LivePool().empty() && uefi.BadFrees() == 0);
  return 0;
}
