#include "Core/DevicePathWalk.h"

#include <cstring>

namespace vboard {

bool DevicePathNode::SameAs(const DevicePathNode& other) const {
  return length == other.length && std::memcmp(data, other.data, length) == 0;
}

bool IsEndNode(const EFI_DEVICE_PATH_PROTOCOL* node) { return node && node->Type == END_DEVICE_PATH_TYPE; }

std::optional<std::vector<DevicePathNode>> DevicePathNodes(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (!path) return std::nullopt;
  auto* bytes = reinterpret_cast<const std::uint8_t*>(path);
  std::vector<DevicePathNode> nodes;
  std::size_t offset = 0;
  while (offset + kDevicePathHeaderBytes <= kMaxDevicePathBytes) {
    auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes + offset);
    std::size_t length = node->Length[0] | (std::size_t{node->Length[1]} << 8);
    if (length < kDevicePathHeaderBytes) return std::nullopt;
    if (IsEndNode(node)) return nodes;
    if (offset + length > kMaxDevicePathBytes) return std::nullopt;
    nodes.push_back({bytes + offset, length});
    offset += length;
  }
  return std::nullopt;
}

std::size_t DevicePathBytes(const std::vector<DevicePathNode>& nodes) {
  std::size_t total = 0;
  for (const auto& node : nodes) total += node.length;
  return total;
}

}  // namespace vboard
