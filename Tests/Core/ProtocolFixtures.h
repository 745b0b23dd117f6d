// Small helpers for the handle-database tests: test protocol GUIDs, handles
// made through the boot services, and device paths built node by node.
#pragma once

#include <Uefi/Uefi.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace vboard::test {

inline EFI_GUID kGuidP = {0x6A0C1E01, 0x2B3D, 0x4E5F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0x01}};
inline EFI_GUID kGuidQ = {0x6A0C1E02, 0x2B3D, 0x4E5F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0x02}};
inline EFI_GUID kGuidR = {0x6A0C1E03, 0x2B3D, 0x4E5F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0x03}};
inline EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

// A new handle carrying one protocol.
inline EFI_HANDLE NewHandle(EFI_BOOT_SERVICES* bs, EFI_GUID& guid, void* interface) {
  EFI_HANDLE handle = nullptr;
  if (bs->InstallProtocolInterface(&handle, &guid, EFI_NATIVE_INTERFACE, interface) != EFI_SUCCESS) return nullptr;
  return handle;
}

// A device path of controller nodes (8 bytes each) and an end node.
class TestPath {
 public:
  TestPath(std::initializer_list<UINT32> controllers) {
    for (UINT32 number : controllers) {
      CONTROLLER_DEVICE_PATH node{{HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, {sizeof node, 0}}, number};
      Append(&node, sizeof node);
    }
    EFI_DEVICE_PATH_PROTOCOL end{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}};
    Append(&end, sizeof end);
  }
  EFI_DEVICE_PATH_PROTOCOL* Path() { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes_.data()); }
  // The node at `index` (0-based), for checking where a walk stopped.
  EFI_DEVICE_PATH_PROTOCOL* Node(std::size_t index) {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes_.data() + index * sizeof(CONTROLLER_DEVICE_PATH));
  }

 private:
  void Append(const void* data, std::size_t size) {
    auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  std::vector<std::uint8_t> bytes_;
};

}  // namespace vboard::test
