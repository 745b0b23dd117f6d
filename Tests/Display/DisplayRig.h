// A board with the graphics driver, dispatched and (unless told otherwise)
// connected as BDS connects it, and what a test asks of the driver: its
// protocols, the graphics controller, the children with their device
// paths, names and EDIDs.
#pragma once

#include <Uefi/DevicePath.h>
#include <Uefi/Protocol/ComponentName.h>
#include <Uefi/Protocol/DriverBinding.h>
#include <Uefi/Protocol/Edid.h>
#include <Uefi/Protocol/GraphicsOutput.h>
#include <Uefi/Protocol/PciIo.h>
#include <Platform/GfxOutput.h>

#include <cstring>
#include <string>
#include <vector>

#include "Board/Files/Presets.h"
#include "Board/Services/GraphicsController.h"
#include "Devices/DisplayEngine.h"
#include "Devices/EdidEeprom.h"
#include "Devices/I2cController.h"
#include "Support/BoardRig.h"

namespace vboard::test {

using Bytes = std::vector<std::uint8_t>;

inline const EFI_GUID kDriverBindingGuid = EFI_DRIVER_BINDING_PROTOCOL_GUID;
inline const EFI_GUID kComponentName2Guid = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
inline const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
inline const EFI_GUID kPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;
inline const EFI_GUID kGopGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
inline const EFI_GUID kEdidDiscoveredGuid = EFI_EDID_DISCOVERED_PROTOCOL_GUID;
inline const EFI_GUID kEdidActiveGuid = EFI_EDID_ACTIVE_PROTOCOL_GUID;
inline const EFI_GUID kChildGuid = GFX_CHILD_PRIVATE_GUID;
inline const EFI_GUID kPanelPowerGuid = PANEL_POWER_PROTOCOL_GUID;
inline const EFI_GUID kBrightnessGuid = BRIGHTNESS_PROTOCOL_GUID;

// A preset's board with only the graphics driver among the DXE images.
inline BoardConfig DisplayBoard(const char* preset = "stock") {
  // The lookup result is dereferenced directly, so preset must name a preset that exists, such as
  // "stock", "dual-display" or "hdmi-monitor".
  BoardConfig config = PresetBoard(*FindPreset(preset));
  config.dxeImages = {"GfxOutputDxe"};
  config.peiImages.clear();
  config.platform.strict = false;
  return config;
}

// The queries look the protocols and handles up afresh on each call, so they follow a disconnect,
// reconnect or unload in the middle of a test. Interface pointers and handles a test has kept do
// not.
class DisplayRig : public BoardRig {
 public:
  // With connect false the binding protocol is already installed but nothing has started the
  // controller, so a test can call Supported and Start itself, or run BDS later and measure around
  // it.
  explicit DisplayRig(BoardConfig config = DisplayBoard(), bool connect = true) : BoardRig(std::move(config)) {
    if (connect) board().RunBds();
  }

  EFI_BOOT_SERVICES* bs() { return platform().BootServices(); }
  EFI_DRIVER_BINDING_PROTOCOL* Binding() { return Protocol<EFI_DRIVER_BINDING_PROTOCOL>(kDriverBindingGuid); }
  EFI_COMPONENT_NAME2_PROTOCOL* Names() { return Protocol<EFI_COMPONENT_NAME2_PROTOCOL>(kComponentName2Guid); }
  EFI_HANDLE Controller() { return board().Graphics()->Handle(); }

  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& guid) {
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    // A failed search, which includes finding no handle at all, gives an empty vector. The
    // const_cast is there because the UEFI prototypes take non-const GUID pointers.
    if (bs()->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&guid), nullptr, &count, &handles) != EFI_SUCCESS) {
      return {};
    }
    // LocateHandleBuffer allocates the array from pool and leaves it to the caller, so the handles
    // are copied out before it is freed.
    std::vector<EFI_HANDLE> out(handles, handles + count);
    bs()->FreePool(handles);
    return out;
  }
  std::vector<EFI_HANDLE> Children() { return HandlesWith(kChildGuid); }
  template <typename T>
  T* On(EFI_HANDLE handle, const EFI_GUID& guid) {
    void* interface = nullptr;
    if (bs()->HandleProtocol(handle, const_cast<EFI_GUID*>(&guid), &interface) != EFI_SUCCESS) return nullptr;
    return static_cast<T*>(interface);
  }
  bool Has(EFI_HANDLE handle, const EFI_GUID& guid) { return On<void>(handle, guid) != nullptr; }

  // The ACPI _ADR node of a child's device path (the node before the end
  // node), as its bytes.
  Bytes AdrNode(EFI_HANDLE child) {
    auto* node = On<EFI_DEVICE_PATH_PROTOCOL>(child, kDevicePathGuid);
    const EFI_DEVICE_PATH_PROTOCOL* last = nullptr;
    while (node && node->Type != END_DEVICE_PATH_TYPE) {
      last = node;
      // Length is two bytes, low byte first, and covers the node's header too, so adding it
      // reaches the next node: {12, 0} steps 12 bytes.
      node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(node) + (node->Length[0] | node->Length[1] << 8));
    }
    if (!last) return {};
    const auto* bytes = reinterpret_cast<const UINT8*>(last);
    return Bytes(bytes, bytes + (last->Length[0] | last->Length[1] << 8));
  }
  std::vector<std::uint32_t> Adrs(EFI_HANDLE child) {
    Bytes node = AdrNode(child);
    std::vector<std::uint32_t> out;
    // The values start after the 4-byte header (type, subtype, length). An 8-byte node gives one
    // value, a 12-byte node two, and an empty node none.
    for (std::size_t at = 4; at + 4 <= node.size(); at += 4) {
      std::uint32_t v;
      std::memcpy(&v, node.data() + at, 4);
      out.push_back(v);
    }
    return out;
  }

  std::u16string ControllerName(EFI_HANDLE child, const char* language = "en-US") {
    CHAR16* name = nullptr;
    if (Names()->GetControllerName(Names(), Controller(), child, const_cast<CHAR8*>(language), &name) != EFI_SUCCESS) {
      return u"<none>";
    }
    return name;
  }

  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop() { return Protocol<EFI_GRAPHICS_OUTPUT_PROTOCOL>(kGopGuid); }
  EFI_HANDLE GopHandle() {
    auto handles = HandlesWith(kGopGuid);
    // Null means no handle or several, so a non-null result also shows that exactly one handle
    // carries the graphics output.
    return handles.size() == 1 ? handles[0] : nullptr;
  }
  Bytes EdidOf(EFI_HANDLE child, const EFI_GUID& guid = kEdidDiscoveredGuid) {
    // The discovered and active EDID protocols share one layout, a size and a pointer, so this
    // type reads either guid.
    auto* edid = On<EFI_EDID_DISCOVERED_PROTOCOL>(child, guid);
    if (!edid) return {};
    return Bytes(edid->Edid, edid->Edid + edid->SizeOfEdid);
  }
};

}  // namespace vboard::test
