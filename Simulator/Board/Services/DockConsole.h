// The dock: the platform component that brings the dock keyboard up when the
// dock is attached, and a console reader that reads what is typed on it.
//
// In BDS, after the controllers are connected, the component calls Start of
// the keyboard's start protocol (I2C_KEYBOARD_START_PROTOCOL_GUID) with the
// seven arguments the board gives (the two 4-byte blocks in simulated RAM).
// When Start succeeded and the dock's key script has steps in this boot, the
// reader reads key strokes through the extended text input protocol on the
// keyboard's handle until the script is done (its last step plus
// kReadSettleNs): it checks the wait-for-key event, reads a key when it is
// signalled, traces each key stroke (dock-console/key) and echoes what it
// types on the console (Enter ends a line, Backspace takes a character back).
// Between keys it lets virtual time run to the next deadline, so the
// keyboard's poll and repeat timers fire as they would; a warm reset the
// keyboard asks for (Ctrl+Alt+Del) ends the boot from inside that wait.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "Board/BoardConfig.h"
#include "Devices/DockKeyboard.h"

namespace vboard {

class Platform;
class BoardDevices;

// Start's seven arguments: two 8-bit values, the keyboard's HID descriptor
// register, a 4-byte block, an 8-bit value, a 4-byte block, an 8-bit value.
// A block that is not given is passed as a null pointer.
struct DockStartArguments {
  std::uint8_t byte1 = 0;
  std::uint8_t byte2 = 0;
  std::uint16_t hidDescriptorRegister = 0x0001;
  std::optional<std::array<std::uint8_t, I2C_KEYBOARD_START_BLOCK_SIZE>> block1 =
      std::array<std::uint8_t, I2C_KEYBOARD_START_BLOCK_SIZE>{};
  std::uint8_t byte5 = 0;
  std::optional<std::array<std::uint8_t, I2C_KEYBOARD_START_BLOCK_SIZE>> block2 =
      std::array<std::uint8_t, I2C_KEYBOARD_START_BLOCK_SIZE>{};
  std::uint8_t byte7 = 0;
};

// The board's "dock" device: whether the dock (and so its keyboard) is
// attached, Start's arguments, and the keyboard itself (its HID descriptor
// register is the one Start is given).
struct DockSettings {
  bool attached = false;
  DockStartArguments start;
  DockKeyboardConfig keyboard;
};

inline constexpr const char* kDockDevice = "dock";

class DockConsole {
 public:
  static constexpr std::uint64_t kReadSettleNs = 1'000'000'000;

  // Call Start; nullopt when the start protocol is not installed.
  static std::optional<EFI_STATUS> StartKeyboard(Platform& platform, const DockStartArguments& arguments);
  // Read key strokes until the clock reaches `untilNs`; the number read.
  static std::size_t ReadKeys(Platform& platform, std::uint64_t untilNs);
};

// The boot flow's hook (BDS, after connecting): start the keyboard when the
// dock is attached, then read what its script types in this boot.
void RunDock(Platform& platform, const BoardConfig& config, BoardDevices& devices);

}  // namespace vboard
