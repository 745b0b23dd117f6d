/*
 * Builds a device path of one hardware vendor node and its end node in static board memory, and
 * installs it on a new handle that the caller receives.
 */
#include "Board/Services/SecurityEngineHandle.h"

#include <stdexcept>

#include "Core/Platform.h"
#include "Core/Protocols.h"

#include <Platform/SecurityEngineHash.h>
#include <Uefi/DevicePath.h>

namespace vboard {

namespace {
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

#pragma pack(push, 1)
// Packed so that the end node follows the vendor node without a gap: a reader finds the next node
// by adding Length to the current one.
struct EngineDevicePath {
  VENDOR_DEVICE_PATH vendor;
  EFI_DEVICE_PATH_PROTOCOL end;
};
#pragma pack(pop)

void SetLength(EFI_DEVICE_PATH_PROTOCOL& node, std::size_t length) {
  // Low byte first: the 20 bytes of a vendor node give 0x14, 0x00.
  node.Length[0] = static_cast<UINT8>(length & 0xFF);
  node.Length[1] = static_cast<UINT8>(length >> 8);
}
}  // namespace

EFI_HANDLE InstallSecurityEngineHandle(Platform& platform) {
  auto* path = static_cast<EngineDevicePath*>(platform.AllocateStatic(sizeof(EngineDevicePath)));
  path->vendor.Header.Type = HARDWARE_DEVICE_PATH;
  path->vendor.Header.SubType = HW_VENDOR_DP;
  SetLength(path->vendor.Header, sizeof(VENDOR_DEVICE_PATH));
  path->vendor.Guid = SECURITY_ENGINE_DEVICE_PATH_GUID;
  path->end.Type = END_DEVICE_PATH_TYPE;
  path->end.SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetLength(path->end, sizeof(EFI_DEVICE_PATH_PROTOCOL));
  // A null handle asks the installation to create a new one.
  EFI_HANDLE handle = nullptr;
  if (platform.Protocols().InstallProtocolInterface(&handle, &kDevicePathGuid, path) != EFI_SUCCESS) {
    throw std::logic_error("the security engine's controller handle could not be installed");
  }
  return handle;
}

}  // namespace vboard
