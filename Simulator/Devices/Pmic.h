// The power-management IC behind the system controller: its 8-bit
// registers, which the host reaches through mailbox command 0xFF
// (IPC_CMD_PMIC). Write-buffer bytes 0-1: the register number
// (little-endian), byte 2: a value, byte 3: a mask.
//   sub 0 write   (size field 3)  register = value
//   sub 1 read    (size field 2)
//   sub 2 update  (size field 4)  register = register & ~mask | value & mask
// Answers read-buffer word 0 = register number | value after the access << 16
// (PMIC_READ_VALUE_BYTE), so the caller's buffer reads back as it went out
// with the value in byte 2. A size field that does not fit the sub-command
// fails with code 1, any other sub-command with code 3. An answer the board
// file configures for command 0xFF (SystemControllerConfig::answers) replaces
// the PMIC's, and the mailbox fault points (SystemController.h, filter
// {"command": 255}) apply to it like to any command.
//
// Every 16-bit register number exists and holds 0 unless the board sets it
// (SystemControllerConfig::pmicRegisters). The registers the display uses
// (Include/Platform/PmicRegisters.h):
//   0x61, 0x62  PWM divisor, high and low byte
//   0x67        PWM duty cycle in percent
//   0x7E        bit 0: the panel's backlight on
//   0x7F        bit 0: the panel's power rail on
// The PMIC stays powered: its registers keep their values across boots, and
// the board keeps them in its state file.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "Devices/SystemController.h"

namespace vboard {

class Pmic {
 public:
  static constexpr std::uint8_t kBadLength = 1;
  static constexpr std::uint8_t kNotARequest = 3;

  // Registers command 0xFF with the controller.
  explicit Pmic(SystemController& controller);

  // Called after every access that changed a register: number, before, after.
  using Listener = std::function<void(std::uint16_t reg, std::uint8_t before, std::uint8_t after)>;
  void Listen(Listener listener) { listeners_.push_back(std::move(listener)); }

  // ---- control face ----
  std::uint8_t Register(std::uint16_t reg) const;
  void SetRegister(std::uint16_t reg, std::uint8_t value) { registers_[reg] = value; }
  const std::map<std::uint16_t, std::uint8_t>& Registers() const { return registers_; }
  void Restore(std::map<std::uint16_t, std::uint8_t> registers) { registers_ = std::move(registers); }
  bool BacklightOn() const;
  bool PanelPowerOn() const;
  std::uint32_t PwmDivisor() const;
  std::uint8_t PwmDuty() const;
  // Writes (sub 0 and 2) since the board was made, per register.
  unsigned Writes(std::uint16_t reg) const;

 private:
  MailboxReply Serve(const MailboxRequest& request);

  SystemController& controller_;
  std::map<std::uint16_t, std::uint8_t> registers_;
  std::map<std::uint16_t, unsigned> writes_;
  std::vector<Listener> listeners_;
};

}  // namespace vboard
