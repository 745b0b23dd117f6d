// Bounded walks over the device paths that images hand to the platform. A
// device path is a chain of nodes, each with a 4-byte header carrying its own
// length, ended by an end node. Nothing bounds such a chain but its end node,
// so every walk here stops at a node shorter than its header or at a total
// length beyond kMaxDevicePathBytes, and reports the path as malformed rather
// than reading on.
#pragma once

#include <Uefi/DevicePath.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vboard {

inline constexpr std::size_t kMaxDevicePathBytes = 64 * 1024;
inline constexpr std::size_t kDevicePathHeaderBytes = 4;

struct DevicePathNode {
  const std::uint8_t* data = nullptr;  // the node, header included
  std::size_t length = 0;

  bool SameAs(const DevicePathNode& other) const;
};

// The nodes of the first instance of `path`, without the end node that closes
// it (an end-of-instance or end-of-path node). nullopt when the path is null or
// malformed.
std::optional<std::vector<DevicePathNode>> DevicePathNodes(const EFI_DEVICE_PATH_PROTOCOL* path);

// Bytes the nodes take, without the end node.
std::size_t DevicePathBytes(const std::vector<DevicePathNode>& nodes);

// Whether `node` is an end node (of an instance or of the whole path).
bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL* node);

}  // namespace vboard
