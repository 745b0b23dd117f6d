/*
 * Models a bank of 8-bit registers that the host reads and changes through one mailbox command.
 * The constructor seeds the registers from the controller's configuration and installs Serve as
 * the command's handler. Serve checks a request at once but leaves the register access to the
 * reply's completion callback, which also counts writes, emits the trace event and calls the
 * listeners. The getters decode the same register map, so they see an access only after its
 * completion has run.
 */
#include "Devices/Pmic.h"

#include <iterator>

#include "Core/Platform.h"

#include <Platform/IpcCommands.h>
#include <Platform/PmicRegisters.h>

namespace vboard {
namespace {

// The size field each sub-command carries, by sub-command.
constexpr std::uint8_t kSizes[] = {IPC_PMIC_WRITE_SIZE, IPC_PMIC_READ_SIZE, IPC_PMIC_UPDATE_SIZE};
// The sub-command indexes kSizes and, in Serve, kOps, so both tables depend on these numbers.
static_assert(IPC_SUB_PMIC_WRITE == 0 && IPC_SUB_PMIC_READ == 1 && IPC_SUB_PMIC_UPDATE == 2);
static_assert(PMIC_READ_VALUE_BYTE == 2, "the answer carries the value in byte 2");

// An entry for the exact sub-command wins over one for the whole command, whose key has no
// sub-command.
const CommandAnswer* AnswerFor(const SystemControllerConfig& config, const MailboxRequest& request) {
  if (auto it = config.answers.find({request.command, request.sub}); it != config.answers.end()) return &it->second;
  if (auto it = config.answers.find({request.command, std::nullopt}); it != config.answers.end()) return &it->second;
  return nullptr;
}

}  // namespace

Pmic::Pmic(SystemController& controller) : controller_(controller), registers_(controller.Config().pmicRegisters) {
  controller_.RegisterCommand(IPC_CMD_PMIC, [this](const MailboxRequest& r) { return Serve(r); });
}

std::uint8_t Pmic::Register(std::uint16_t reg) const {
  auto it = registers_.find(reg);
  return it == registers_.end() ? 0 : it->second;
}

bool Pmic::BacklightOn() const { return (Register(PMIC_REG_BACKLIGHT_ENABLE) & PMIC_ENABLE_BIT) != 0; }
bool Pmic::PanelPowerOn() const { return (Register(PMIC_REG_PANEL_POWER) & PMIC_ENABLE_BIT) != 0; }
// High byte 0x01 and low byte 0x2C give 0x012C, a divisor of 300.
std::uint32_t Pmic::PwmDivisor() const {
  return std::uint32_t{Register(PMIC_REG_PWM_DIVISOR_HIGH)} << 8 | Register(PMIC_REG_PWM_DIVISOR_LOW);
}
std::uint8_t Pmic::PwmDuty() const { return Register(PMIC_REG_PWM_DUTY); }
// Counts accesses even when the value stayed the same; SetRegister and Restore are not counted.
unsigned Pmic::Writes(std::uint16_t reg) const {
  auto it = writes_.find(reg);
  return it == writes_.end() ? 0 : it->second;
}

MailboxReply Pmic::Serve(const MailboxRequest& request) {
  MailboxReply reply;
  const CommandAnswer* answer = AnswerFor(controller_.Config(), request);
  if (answer && answer->error) {
    // The controller refuses the request: nothing of it is done.
    reply.error = true;
  } else if (request.sub >= std::size(kSizes)) {
    reply.error = true;
    reply.code = kNotARequest;
  } else if (request.size != kSizes[request.sub]) {
    reply.error = true;
    reply.code = kBadLength;
  } else {
    // The word 0x0F5A0067 splits into register 0x0067, value 0x5A and mask 0x0F.
    std::uint32_t word = request.writeBuffer[0];
    auto reg = static_cast<std::uint16_t>(word & 0xFFFF);
    auto value = static_cast<std::uint8_t>(word >> 16);
    auto mask = static_cast<std::uint8_t>(word >> 24);
    std::uint8_t sub = request.sub;
    auto* host = request.host;
    reply.complete = [this, host, sub, reg, value, mask](MailboxReply& r) {
      static const char* const kOps[] = {"write", "read", "update"};
      // Read at completion and not on arrival, so an update builds on accesses completed in
      // between.
      std::uint8_t before = Register(reg);
      std::uint8_t after = before;
      if (sub == IPC_SUB_PMIC_WRITE) after = value;
      // With before 0xA3, value 0x5A and mask 0x0F: 0xA0 | 0x0A = 0xAA.
      if (sub == IPC_SUB_PMIC_UPDATE) after = static_cast<std::uint8_t>((before & ~mask) | (value & mask));
      if (sub != IPC_SUB_PMIC_READ) {
        registers_[reg] = after;
        ++writes_[reg];
      }
      host->Tracer().Emit("mailbox", "pmic", {{"op", kOps[sub]}, {"register", reg}, {"before", before}, {"after", after}});
      r.readBuffer = std::array<std::uint32_t, 4>{std::uint32_t{reg} | std::uint32_t{after} << 16, 0, 0, 0};
      if (before != after) {
        for (const auto& listener : listeners_) listener(reg, before, after);
      }
    };
  }
  if (answer) ApplyAnswer(reply, *answer);
  return reply;
}

}  // namespace vboard
