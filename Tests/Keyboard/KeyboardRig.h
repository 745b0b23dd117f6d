// A stock board with the dock attached and the keyboard driver dispatched:
// the test starts the keyboard as the platform does, presses keys on the
// keyboard model, lets virtual time run so that the driver's poll and
// repeat timers fire, and reads keys through the text input protocols.
#pragma once

#include <Guid/StandardGuids.h>
#include <Platform/I2cKeyboard.h>
#include <Uefi/Protocol/SimpleTextIn.h>

#include <string>
#include <vector>

#include "Board/Services/DockConsole.h"
#include "Core/BootEnd.h"
#include "Core/Clock.h"
#include "Devices/DockKeyboard.h"
#include "Support/BoardRig.h"

namespace vboard::test {

inline constexpr std::uint64_t kMs = 1'000'000;

inline BoardConfig DockBoard(void (*adjust)(DockSettings&) = nullptr) {
  BoardConfig config = StockWith({"I2cKeyboardDxe"});
  auto& dock = config.devices.Get<DockSettings>(kDockDevice);
  dock.attached = true;
  if (adjust) adjust(dock);
  return config;
}

class KeyboardRig : public BoardRig {
 public:
  explicit KeyboardRig(BoardConfig config = DockBoard()) : BoardRig(std::move(config)) {}

  DockKeyboard& kb() { return board().Devices().Get<DockKeyboard>(kDockDevice); }
  EFI_BOOT_SERVICES* bs() { return platform().BootServices(); }

  // Start as the platform calls it, with the board's arguments; a started
  // keyboard has read the reset's answer once the first polls ran.
  EFI_STATUS Start() {
    auto status = DockConsole::StartKeyboard(platform(), board().Config().devices.Value<DockSettings>(kDockDevice).start);
    return status.value_or(EFI_NOT_FOUND);
  }
  void StartAndSettle() {
    ASSERT_EQ(Start(), EFI_SUCCESS);
    Run(100);
  }

  void Run(std::uint64_t ms) { platform().Time().Advance(ms * kMs); }
  // Press, let two polls pass, release, let two more pass.
  void Tap(std::vector<std::uint8_t> usages) {
    kb().Press(usages);
    Run(40);
    kb().Release(usages);
    Run(40);
  }
  void Down(std::vector<std::uint8_t> usages) {
    kb().Press(std::move(usages));
    Run(40);
  }
  void Up(std::vector<std::uint8_t> usages) {
    kb().Release(std::move(usages));
    Run(40);
  }

  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL* Ex() {
    const EFI_GUID guid = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
    return Protocol<EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL>(guid);
  }
  // The simple protocol on the keyboard's handle (the console's own ConIn
  // has no extended protocol beside it).
  EFI_HANDLE KeyboardHandle() {
    auto handles = HandlesWith(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID);
    return handles.size() == 1 ? handles[0] : nullptr;
  }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* In() {
    EFI_GUID guid = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
    void* in = nullptr;
    if (!KeyboardHandle() || bs()->HandleProtocol(KeyboardHandle(), &guid, &in) != EFI_SUCCESS) return nullptr;
    return static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL*>(in);
  }
  std::vector<EFI_HANDLE> HandlesWith(EFI_GUID guid) {
    UINTN count = 0;
    EFI_HANDLE* handles = nullptr;
    if (bs()->LocateHandleBuffer(ByProtocol, &guid, nullptr, &count, &handles) != EFI_SUCCESS) return {};
    std::vector<EFI_HANDLE> out(handles, handles + count);
    bs()->FreePool(handles);
    return out;
  }

  // Every key waiting, through the extended protocol, read as a console
  // does: while the wait event is signalled (a key that translates to
  // nothing answers EFI_NOT_READY and is used up; keys behind it still wait).
  std::vector<EFI_KEY_DATA> ReadAll() {
    std::vector<EFI_KEY_DATA> keys;
    for (int guard = 0; guard < 1000 && bs()->CheckEvent(Ex()->WaitForKeyEx) == EFI_SUCCESS; ++guard) {
      EFI_KEY_DATA key{};
      if (Ex()->ReadKeyStrokeEx(Ex(), &key) == EFI_SUCCESS) keys.push_back(key);
    }
    return keys;
  }
  std::u16string Text() {
    std::u16string text;
    for (const auto& key : ReadAll()) {
      if (key.Key.UnicodeChar) text += key.Key.UnicodeChar;
    }
    return text;
  }
};

inline std::uint8_t Letter(char c) { return static_cast<std::uint8_t>(HID_USAGE_KEY_A + (c - 'a')); }

}  // namespace vboard::test
