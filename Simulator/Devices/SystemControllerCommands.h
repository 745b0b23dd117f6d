// The system controller's host services beyond SPI and reset: the commands
// that the platform driver's mailbox dispatcher sends (the PMIC's command
// 0xFF is the PMIC model's, Pmic.h). Each runs through the
// controller like any command (latched, logged with its word and registers,
// busy for its latency, subject to the mailbox fault points) and answers with
// a status and a read buffer.
//
//   0x06  device disable. Write-buffer words 0-1: a 64-bit mask (low word
//         first), size field 8. Every set bit switches a SoC device off until
//         the next power-on. Answers the mask of all devices now off in
//         read-buffer words 0-1. A size field other than 8 fails with code 1
//         and switches nothing off.
//   0x05, 0xC2, 0xC3, 0xC7, 0xCA, 0xDA, 0xE1, 0xE6, 0xE9, 0xEF, 0xF4, 0xF6,
//   0xFA, 0xFB, 0xFC, 0xFD, 0xFE
//         accepted and completed without an effect of their own: status 0,
//         the read buffer left as it is.
//
// Any of these commands can be given an answer of its own in the board
// file (SystemControllerConfig::answers, by command and sub-command): a read
// buffer and a status code replace the controller's; an error answer fails
// the command without doing its work.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Devices/SystemController.h"

namespace vboard {

class Platform;

class SystemControllerCommands {
 public:
  // Status codes (bits 23-16) of a refused request.
  static constexpr std::uint8_t kBadLength = 1;
  static constexpr std::uint8_t kNotARequest = 3;

  // The commands this component serves, in ascending order.
  static const std::vector<std::uint8_t>& Served();
  // The SoC device behind a bit of the disable mask ("" when the bit names none).
  static std::string DeviceName(unsigned bit);

  explicit SystemControllerCommands(SystemController& controller);

  // Power-on: every device is on again.
  void Attach(Platform& platform);

  // ---- control face ----
  struct DisableRequest {
    unsigned boot = 0;
    std::uint64_t mask = 0;
    std::string requester;
    bool applied = false;  // false: refused (bad length, error answer)
  };
  // Devices switched off since this power-on (mask bits).
  std::uint64_t DisabledDevices() const { return disabled_; }
  std::vector<std::string> DisabledDeviceNames() const;
  // Every device-disable command since the board was made.
  const std::vector<DisableRequest>& DisableRequests() const { return disableLog_; }

 private:
  MailboxReply Serve(const MailboxRequest& request);
  MailboxReply DeviceDisable(const MailboxRequest& request);
  const CommandAnswer* AnswerFor(const MailboxRequest& request) const;

  SystemController& controller_;
  Platform* platform_ = nullptr;
  std::uint64_t disabled_ = 0;
  std::vector<DisableRequest> disableLog_;
};

}  // namespace vboard
