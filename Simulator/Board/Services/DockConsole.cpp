#include "Board/Services/DockConsole.h"

#include <Guid/StandardGuids.h>
#include <Uefi/DevicePath.h>
#include <Uefi/Protocol/SimpleTextIn.h>

#include <cstring>
#include <string>

#include "Board/Registry/DeviceRegistry.h"
#include "Core/Clock.h"
#include "Core/Events.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"

namespace vboard {

namespace {

const EFI_GUID kStartProtocolGuid = I2C_KEYBOARD_START_PROTOCOL_GUID;
const EFI_GUID kKeyboardPathGuid = I2C_KEYBOARD_DEVICE_PATH_GUID;
const EFI_GUID kDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
const EFI_GUID kTextInputExGuid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;

// A 4-byte block in simulated RAM, or null.
void* Block(Platform& platform, const std::optional<std::array<std::uint8_t, I2C_KEYBOARD_START_BLOCK_SIZE>>& bytes) {
  if (!bytes) return nullptr;
  void* block = platform.AllocateStatic(bytes->size());
  std::memcpy(block, bytes->data(), bytes->size());
  return block;
}

// The extended text input protocol on the handle whose device path is the
// keyboard's vendor node, or null.
EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* KeyboardInput(Platform& platform) {
  auto* bs = platform.BootServices();
  UINTN count = 0;
  EFI_HANDLE* handles = nullptr;
  if (bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID*>(&kDevicePathGuid), nullptr, &count, &handles) !=
      EFI_SUCCESS) {
    return nullptr;
  }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* found = nullptr;
  for (UINTN i = 0; i < count && !found; ++i) {
    void* path = nullptr;
    if (bs->HandleProtocol(handles[i], const_cast<EFI_GUID*>(&kDevicePathGuid), &path) != EFI_SUCCESS || !path) continue;
    VENDOR_DEVICE_PATH node;
    std::memcpy(&node, path, sizeof node);
    if (node.Header.Type != HARDWARE_DEVICE_PATH || node.Header.SubType != HW_VENDOR_DP ||
        std::memcmp(&node.Guid, &kKeyboardPathGuid, sizeof node.Guid) != 0) {
      continue;
    }
    void* input = nullptr;
    if (bs->HandleProtocol(handles[i], const_cast<EFI_GUID*>(&kTextInputExGuid), &input) == EFI_SUCCESS) {
      found = static_cast<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*>(input);
    }
  }
  bs->FreePool(handles);
  return found;
}

void Echo(Platform& platform, const EFI_INPUT_KEY& key) {
  std::u16string text;
  if (key.UnicodeChar == u'\r') {
    text = u"\r\n";
  } else if (key.UnicodeChar == u'\b' || (key.UnicodeChar >= 0x20 && key.UnicodeChar != 0x7F)) {
    text = std::u16string(1, key.UnicodeChar);
  } else {
    return;
  }
  auto* out = platform.SystemTable()->ConOut;
  if (out) out->OutputString(out, const_cast<CHAR16*>(text.c_str()));
}

}  // namespace

std::optional<EFI_STATUS> DockConsole::StartKeyboard(Platform& platform, const DockStartArguments& arguments) {
  void* found = nullptr;
  auto* bs = platform.BootServices();
  if (bs->LocateProtocol(const_cast<EFI_GUID*>(&kStartProtocolGuid), nullptr, &found) != EFI_SUCCESS || !found) {
    platform.Tracer().Emit("dock-console", "start", {{"reason", "the keyboard's start protocol is not installed"}});
    return std::nullopt;
  }
  auto* start = static_cast<I2C_KEYBOARD_START_PROTOCOL*>(found);
  EFI_STATUS status = start->Start(arguments.byte1, arguments.byte2, arguments.hidDescriptorRegister,
                                   Block(platform, arguments.block1), arguments.byte5, Block(platform, arguments.block2),
                                   arguments.byte7);
  platform.Tracer().Emit("dock-console", "start", {{"status", status}});
  return status;
}

std::size_t DockConsole::ReadKeys(Platform& platform, std::uint64_t untilNs) {
  auto* input = KeyboardInput(platform);
  if (!input) return 0;
  auto* bs = platform.BootServices();
  std::size_t read = 0;
  for (;;) {
    // Someone is at the keyboard: waiting for a key is no livelock.
    platform.Bus().NoteProgress();
    if (bs->CheckEvent(input->WaitForKeyEx) == EFI_SUCCESS) {
      EFI_KEY_DATA key{};
      EFI_STATUS status = input->ReadKeyStrokeEx(input, &key);
      if (status == EFI_SUCCESS) {
        ++read;
        platform.Tracer().Emit("dock-console", "key",
                               {{"scan", key.Key.ScanCode},
                                {"char", key.Key.UnicodeChar},
                                {"shift", key.KeyState.KeyShiftState},
                                {"toggle", key.KeyState.KeyToggleState}});
        Echo(platform, key.Key);
        continue;
      }
      if (status != EFI_NOT_READY) {
        platform.Tracer().Emit("dock-console", "refused", {{"status", status}});
        continue;
      }
    }
    auto now = platform.Time().NowNs();
    if (now >= untilNs) break;
    auto next = platform.Time().NextDeadline();
    platform.Time().Advance((next && *next > now && *next < untilNs ? *next : untilNs) - now);
  }
  return read;
}

void RunDock(Platform& platform, const BoardConfig& config, BoardDevices& devices) {
  auto settings = config.devices.Value<DockSettings>(kDockDevice);
  if (!settings.attached) return;
  auto status = DockConsole::StartKeyboard(platform, settings.start);
  if (!status || EFI_ERROR(*status)) return;
  auto& keyboard = devices.Get<DockKeyboard>(kDockDevice);
  auto end = keyboard.ScriptEndNs(platform.Tracer().Boot());
  if (!end) return;
  DockConsole::ReadKeys(platform, *end + DockConsole::kReadSettleNs);
}

}  // namespace vboard
