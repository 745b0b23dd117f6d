// The dock keyboard: a HID over I2C boot keyboard on I2C bus 2 at 0x16.
//
// Registers, by the 16-bit register address the master writes first (low
// byte first), all relative to the HID descriptor register R the board gives:
//   R      HID descriptor (30 bytes; wHIDDescLength may be set to another value
//          to show a device that announces a longer one; the bytes past the
//          30 read as 0)
//   R + 1  report descriptor (wReportDescLength bytes)
//   R + 2  input register (the pending input report, as a plain read gives it)
//   R + 3  output register (writes are ignored: the keyboard has no LEDs wired)
//   R + 4  command register: SET_POWER (opcode 8, power state in the low byte)
//          and RESET (opcode 1); other opcodes are traced and ignored
//   R + 5  data register (reads 0)
// A read names its register by a 2-byte write before it (a repeated START, or
// a STOP and a new START); a read with no register before it is a plain read,
// which returns the oldest pending input report: length (2 bytes, itself
// included), the report ID when the keyboard has one, the 8-byte boot keyboard
// report (modifier bitmap, reserved byte, six usages). Past its end, and when
// nothing is pending, a read gives 0 (the length 0 is "no report").
//
// Reports: from the first RESET of a power-on, each change of the held keys
// queues one report (at most kMaxPending; the oldest goes first), and the
// attention line is low while any report (or the reset's answer, a bare
// length of 0) is pending. More than six keys held at once report the error
// roll-over usage in all six slots, the modifier bitmap as it is. While the
// keyboard sleeps (SET_POWER sleep) or before its first RESET, keys change its
// held set but queue nothing.
//
// The key script: presses and releases at virtual times after power-on, in
// one boot or in every boot; the keys held when a boot ends are let go at the
// next power-on.
//
// Faults: "dock.no-ack" (the address is not acknowledged) and
// "dock.truncated-descriptor" (a read of the report descriptor stops being
// driven after `bytes` bytes: the rest reads 0xFF, the idle level of the bus).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Trace.h"
#include "Devices/I2cTarget.h"

#include <Platform/I2cKeyboard.h>

namespace vboard {

class Platform;

inline constexpr std::uint8_t kDockKeyboardAddress = I2C_KEYBOARD_ADDRESS;
inline constexpr unsigned kDockKeyboardBus = I2C_KEYBOARD_BUS;
inline constexpr unsigned kDockKeyboardAttentionPin = I2C_KEYBOARD_ATTENTION_PIN;

// One step of the key script: these usages go down or up together (one
// report) at `atNs` of virtual time after power-on, in boot `boot` (0: every
// boot).
struct DockKeyEvent {
  unsigned boot = 0;
  std::uint64_t atNs = 0;
  std::vector<std::uint8_t> usages;
  bool down = true;
};

struct DockKeyboardConfig {
  std::uint16_t hidDescriptorRegister = 0x0001;
  // 0: the reports carry no report ID.
  std::uint8_t reportId = 0;
  // Empty: the boot keyboard descriptor (with a Report ID item when reportId
  // is not 0).
  std::vector<std::uint8_t> reportDescriptor;
  // What wHIDDescLength says (the descriptor itself has 30 bytes).
  std::uint16_t hidDescriptorLength = HID_I2C_DESCRIPTOR_LENGTH;
  // 0: the length of a report (2 + report ID + 8).
  std::uint16_t maxInputLength = 0;
  std::vector<DockKeyEvent> script;
};

class DockKeyboard final : public I2cTarget {
 public:
  static constexpr std::size_t kMaxPending = 32;
  static constexpr std::size_t kMaxWrite = 64;  // bytes of one write; later ones are not acknowledged

  explicit DockKeyboard(DockKeyboardConfig config = {});

  // Power-on: the keyboard is on, not reset, holds no key and nothing pending;
  // the script's steps of this boot are scheduled on the platform's clock.
  void Attach(Platform& platform);
  void Detach();

  // ---- bus face ----
  bool Start(std::uint8_t address, bool read) override;
  bool Write(std::uint8_t byte) override;
  std::uint8_t Read() override;
  void Stop() override;

  // ---- control face ----
  // The attention line: called with the new level (true: high) when it changes.
  using LineDriver = std::function<void(bool high)>;
  void SetAttentionLine(LineDriver driver);
  bool AttentionLow() const { return !pending_.empty(); }

  // Keys now (tests stepping the clock themselves).
  void Press(std::vector<std::uint8_t> usages);
  void Release(std::vector<std::uint8_t> usages);
  // Add to the script (scheduled at once when the keyboard is attached).
  void Schedule(DockKeyEvent event);
  // Press at `atNs`, release `holdNs` later.
  void Hold(std::vector<std::uint8_t> usages, std::uint64_t atNs, std::uint64_t holdNs, unsigned boot = 0);
  // Type `text` on a US keyboard from `atNs`: one key every `intervalNs`,
  // each held `holdNs` (with Shift for capitals and shifted symbols). Returns
  // the time after the last release; std::invalid_argument for a character no
  // key of a US keyboard gives.
  static constexpr std::uint64_t kTypeIntervalNs = 80'000'000;
  static constexpr std::uint64_t kTypeHoldNs = 40'000'000;
  std::uint64_t Type(std::string_view text, std::uint64_t atNs, std::uint64_t intervalNs = kTypeIntervalNs,
                     std::uint64_t holdNs = kTypeHoldNs, unsigned boot = 0);
  // The script steps that type `text` (what Type schedules).
  static std::vector<DockKeyEvent> TypingSteps(std::string_view text, std::uint64_t atNs, std::uint64_t intervalNs,
                                               std::uint64_t holdNs, unsigned boot = 0);
  // The latest time of a script step in boot `boot`, or nullopt.
  std::optional<std::uint64_t> ScriptEndNs(unsigned boot) const;
  const std::vector<DockKeyEvent>& Script() const { return config_.script; }

  // The usage and Shift for a character on a US keyboard; nullopt for none.
  struct TypedKey {
    std::uint8_t usage = 0;
    bool shift = false;
  };
  static std::optional<TypedKey> KeyFor(char c);
  // A key by name ("A", "ENTER", "LEFT_SHIFT", "KP_8", "F5", ...) or nullopt.
  static std::optional<std::uint8_t> UsageNamed(std::string_view name);

  const DockKeyboardConfig& Config() const { return config_; }
  std::vector<std::uint8_t> HidDescriptor() const;
  std::vector<std::uint8_t> ReportDescriptor() const;
  static std::vector<std::uint8_t> BootKeyboardDescriptor(std::uint8_t reportId);
  // The 8-byte report of the keys held now.
  std::vector<std::uint8_t> CurrentReport() const;
  std::size_t PendingReports() const { return pending_.size(); }
  bool Sleeping() const { return sleeping_; }
  unsigned Resets() const { return resets_; }
  std::uint16_t MaxInputLength() const;

  std::uint16_t ReportDescriptorRegister() const { return Reg(1); }
  std::uint16_t InputRegister() const { return Reg(2); }
  std::uint16_t OutputRegister() const { return Reg(3); }
  std::uint16_t CommandRegister() const { return Reg(4); }
  std::uint16_t DataRegister() const { return Reg(5); }

 private:
  enum class Phase { Idle, Writing, Reading };
  std::uint16_t Reg(unsigned n) const { return static_cast<std::uint16_t>(config_.hidDescriptorRegister + n); }
  void Apply(const std::vector<std::uint8_t>& usages, bool down);
  void QueueReport();
  void Queue(std::vector<std::uint8_t> bytes);
  void Command(const std::vector<std::uint8_t>& bytes);
  void BeginRead(std::optional<std::uint16_t> reg);
  void UpdateLine();
  void Emit(std::string_view ev, Json fields) const;

  DockKeyboardConfig config_;
  Platform* platform_ = nullptr;
  LineDriver line_;
  bool lineHigh_ = true;

  // Protocol state of the present transaction.
  Phase phase_ = Phase::Idle;
  std::vector<std::uint8_t> written_;
  std::optional<std::uint16_t> pointer_;  // set by a 2-byte write, used by the next read
  std::vector<std::uint8_t> source_;      // what the present read returns
  std::size_t readAt_ = 0;
  std::size_t driven_ = ~std::size_t{0};   // bytes of source_ driven; later bytes read 0xFF
  std::string readWhat_;
  std::optional<std::uint16_t> readRegister_;

  // Keys and reports.
  std::uint8_t modifiers_ = 0;            // bit i: usage 0xE0 + i held
  std::vector<std::uint8_t> keys_;        // other usages held, in the order pressed
  std::deque<std::vector<std::uint8_t>> pending_;
  bool ready_ = false;    // a RESET has been taken this power-on
  bool sleeping_ = false;
  unsigned resets_ = 0;
};

}  // namespace vboard
