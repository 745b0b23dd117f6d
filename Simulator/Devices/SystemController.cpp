/*
 * Models the mailbox as a state machine driven by register accesses and the board's clock. A write
 * to the command register snapshots the registers, consults the fault rules, gets a reply from the
 * command's handler and schedules the completion. The completion runs the reply's deferred work,
 * publishes the read buffer and status, and updates the command log. Busy rests on three fields:
 * running_ between start and completion, then stuckBusy_ or extraBusyReads_ when a fault prolongs
 * it; while one of them holds, a new command is refused.
 */
#include "Devices/SystemController.h"
#include "Core/Hex.h"

#include <algorithm>
#include <cstdio>

#include "Core/BootEnd.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Devices/FaultParams.h"

#include <Platform/IpcCommands.h>

namespace vboard {

namespace {
// Complement of the command (7-0), sub-command (15-12) and size (23-16) fields, so it must change
// if Latch decodes more bits.
constexpr std::uint32_t kReservedBits = 0xFF000F00;

// A filter key the rule leaves out matches every command, so a rule without filters applies to all
// of them.
bool Matches(const FaultRule& rule, const MailboxRequest& request) {
  auto filter = [&](const char* key, std::uint32_t value) {
    auto wanted = FaultNumber(rule, key);
    return !wanted || *wanted == value;
  };
  return filter("command", request.command) && filter("sub", request.sub);
}
}  // namespace

SystemController::SystemController(SpiNorFlash& flash, SystemControllerConfig config)
    : RegisterDevice("mailbox"), flash_(flash), config_(config) {
  Declare({"command", kCommand, 4, RegAccess::ReadWrite});
  Declare({"status", kStatus, 4, RegAccess::ReadOnly});
  Declare({"source", kSource, 4, RegAccess::ReadWrite});
  Declare({"destination", kDestination, 4, RegAccess::ReadWrite});
  DeclareArray("wbuf", kWriteBuffer, 4, 4, RegAccess::ReadWrite, /*narrow=*/true);
  DeclareArray("rbuf", kReadBuffer, 4, 4, RegAccess::ReadOnly, /*narrow=*/true);

  RegisterCommand(IPC_CMD_SPI, [this](const MailboxRequest& r) { return Spi(r); });
  // The loop includes its last command; its eight-bit counter relies on that command being below
  // 0xFF to terminate.
  for (std::uint8_t command = IPC_CMD_WARM_RESET; command <= IPC_CMD_GLOBAL_RESET; ++command) {
    RegisterCommand(command, [this](const MailboxRequest& r) { return Reset(r); });
  }
}

void SystemController::Attach(Platform& platform) {
  RegisterDevice::Attach(platform, kMailboxBase, kMailboxSize);
  flash_.Attach(platform);
}

void SystemController::Detach() {
  RegisterDevice::Detach();
  flash_.Detach();
}

void SystemController::RegisterCommand(std::uint8_t command, Handler handler) { handlers_[command] = std::move(handler); }

// Clears only the per-power-on state. The command log, the handlers and the last settings record
// carry over to the next boot.
void SystemController::OnReset() {
  running_ = false;
  stuckBusy_ = false;
  extraBusyReads_ = 0;
  lastSpi_ = {};
}

// Only the low four bits of the stepping count: 0x21 selects the stepping 1 address, 0x20 the
// other one.
PhysAddr SystemController::SpiFlagsAddress() const {
  return (Host().Processor().Config().stepping & 0xF) == 1 ? kSpiFlagsStepping1 : kSpiFlagsOther;
}

std::uint64_t SystemController::OnRead(const RegisterDecl& reg, std::uint64_t value) {
  if (reg.offset != kStatus) return value;
  if (stuckBusy_) return value | kBusy;
  // Reads made while the command still runs don't use up the count. With "reads": 2, the first two
  // status reads after completion show busy and the third shows the real status.
  if (!running_ && extraBusyReads_ > 0) {
    --extraBusyReads_;
    return value | kBusy;
  }
  return value;
}

void SystemController::OnWrite(const RegisterDecl& reg, std::uint64_t value, std::uint64_t previous) {
  if (reg.offset == kCommand) Start(static_cast<std::uint32_t>(value), previous);
}

// Copies the registers, so later host writes to them can't alter a command in progress. For
// example, word 0x001020E2 gives command 0xE2, sub-command 2 and size 16.
MailboxRequest SystemController::Latch(std::uint32_t word) const {
  MailboxRequest r;
  r.word = word;
  r.command = static_cast<std::uint8_t>(word & 0xFF);
  r.sub = static_cast<std::uint8_t>((word >> 12) & 0xF);
  r.size = static_cast<std::uint8_t>((word >> 16) & 0xFF);
  r.source = static_cast<std::uint32_t>(Peek(kSource));
  r.destination = static_cast<std::uint32_t>(Peek(kDestination));
  for (unsigned i = 0; i < 4; ++i) {
    r.writeBuffer[i] = static_cast<std::uint32_t>(Peek(kWriteBuffer + 4 * i));
    r.readBuffer[i] = static_cast<std::uint32_t>(Peek(kReadBuffer + 4 * i));
  }
  r.requester = Host().Bus().CurrentAccessor();
  r.host = &Host();
  return r;
}

const FaultRule* SystemController::FaultFor(const std::string& point, const MailboxRequest& request) {
  // Count only the commands some rule of this point is about, so that "the
  // second SPI write fails" means what it says.
  auto& plan = Host().Faults();
  bool relevant = false;
  for (const auto& rule : plan.Rules()) relevant = relevant || (rule.point == point && Matches(rule, request));
  if (!relevant) return nullptr;
  const auto* rule = plan.Hit(point);
  // With several rules on one point, the rule that made the command relevant need not be the one
  // that Hit returns, so the filter is checked again.
  return rule && Matches(*rule, request) ? rule : nullptr;
}

void SystemController::Start(std::uint32_t word, std::uint64_t previousCommand) {
  auto request = Latch(word);
  CommandRecord record{Host().Tracer().Boot(), Host().Time().NowNs(), request, true, false, 0};
  // The log outlives the platform, so a record must not keep a pointer to it. The handler's copy
  // in request keeps its host.
  record.request.host = nullptr;
  // Has to come before the fault checks and the status update: a refused command then uses up no
  // fault count and leaves the running one untouched.
  if (Busy()) {
    // The register already holds the refused word, so the earlier one is put back.
    Poke(kCommand, previousCommand);
    record.accepted = false;
    log_.push_back(std::move(record));
    Emit("protocol-violation", {{"word", word}, {"who", request.requester}, {"reason", "written while busy"}});
    Report("command word " + Hex(word) + " written while the mailbox is busy; ignored");
    return;
  }
  if (word & kReservedBits) {
    Emit("protocol-violation", {{"word", word}, {"who", request.requester}, {"reason", "reserved bits set"}});
    Report("command word " + Hex(word) + " sets reserved bits " + Hex(word & kReservedBits));
  }
  // Remembered because refused commands may be appended to the log before this one completes.
  auto index = log_.size();
  log_.push_back(std::move(record));
  Poke(kStatus, kBusy);
  running_ = true;

  Pending pending;
  pending.index = index;
  pending.request = request;
  auto& reply = pending.reply;
  // An injected error bypasses the handler, so the command's work is never started; an SPI
  // transfer still gets its completion flag.
  if (FaultFor("mailbox.error", request)) {
    pending.injectedError = true;
    reply.error = true;
    if (request.command == IPC_CMD_SPI) EndTransferWithError(request.sub, reply);
  } else if (auto it = handlers_.find(request.command); it != handlers_.end()) {
    reply = it->second(request);
  } else {
    Emit("unknown-command", {{"word", word}, {"cmd", request.command}, {"who", request.requester}});
    reply.error = true;
  }
  if (reply.latencyNs == 0) reply.latencyNs = config_.commandNs;
  // Decided now but applied in Complete, since these effects begin only once the command has
  // finished.
  if (const auto* rule = FaultFor("mailbox.busy", request)) {
    pending.busyForever = FaultFlag(*rule, "forever");
    pending.busyReads = FaultNumber(*rule, "reads").value_or(0);
  }
  auto latency = reply.latencyNs;
  if (const auto* rule = FaultFor("mailbox.late", request)) {
    // The command completes (and does its work) that much later: after a
    // caller with a bounded wait has given up on it.
    auto delay = FaultNumber(*rule, "delay_ns").value_or(0);
    // The delay is added to a local copy; reply.latencyNs keeps the command's own latency, and
    // Complete adds lateNs when it traces the total.
    latency += delay;
    pending.lateNs = delay;
  }
  Host().Time().After(latency, [this, pending = std::move(pending)]() mutable { Complete(pending); });
}

void SystemController::Complete(Pending& pending) {
  auto& reply = pending.reply;
  // Runs first because it may still change the error, the code and the read buffer used below.
  if (reply.complete) reply.complete(reply);
  if (reply.readBuffer) {
    for (unsigned i = 0; i < 4; ++i) Poke(kReadBuffer + 4 * i, (*reply.readBuffer)[i]);
  }
  // Overwriting the whole register also clears busy, so the read buffer has to be in place by now.
  // A failure with code 1 gives 0x00010002.
  std::uint32_t status = (reply.error ? kError : 0u) | (std::uint32_t{reply.code} << 16);
  Poke(kStatus, status);
  running_ = false;
  // Stays set until OnReset, so the mailbox accepts no further command during this boot.
  if (pending.busyForever) stuckBusy_ = true;
  if (pending.busyReads) extraBusyReads_ = *pending.busyReads;

  if (pending.index < log_.size()) {  // a test may have cleared the log meanwhile
    log_[pending.index].completed = true;
    log_[pending.index].status = status;
  }
  if (!Host().Tracer().Wants()) return;
  const auto& r = pending.request;
  Json fields = {{"word", r.word},
                 {"cmd", r.command},
                 {"sub", r.sub},
                 {"src_reg", r.source},
                 {"dst_reg", r.destination},
                 {"wbuf", Json::array({r.writeBuffer[0], r.writeBuffer[1], r.writeBuffer[2], r.writeBuffer[3]})},
                 {"status", status}};
  if (pending.injectedError) fields["fault"] = "mailbox.error";
  fields["busy_us"] = (reply.latencyNs + pending.lateNs) / 1000;
  if (!r.requester.empty()) fields["who"] = r.requester;
  if (pending.lateNs) fields["late_ns"] = pending.lateNs;
  Emit("command", std::move(fields));
}

// Answers the request now and ends the boot in a second step, timed from the completion. A
// "mailbox.late" delay therefore postpones the reset too.
MailboxReply SystemController::Reset(const MailboxRequest& request) {
  // By command, from IPC_CMD_WARM_RESET on.
  static const char* const kTypes[] = {"warm", "cold", "shutdown", "global"};
  std::string type = kTypes[request.command - IPC_CMD_WARM_RESET];
  std::string text = "reset requested through the mailbox (" + Hex(request.command) + ")";
  Emit("reset", {{"cmd", request.command}, {"type", type}, {"who", request.requester}});
  // The controller acknowledges the request, then takes the board down.
  MailboxReply reply;
  // The acknowledgement never takes longer than the reset delay, which keeps the subtraction below
  // from wrapping. With the defaults, busy clears after 10,000 ns and the reset follows 10,000 ns
  // later.
  reply.latencyNs = std::min(config_.commandNs, config_.resetDelayNs);
  auto rest = config_.resetDelayNs - reply.latencyNs;
  // Only schedules the reset, because Complete has yet to publish the status when this runs. The
  // strings are captured by value, as the request is gone by the time the timer fires.
  reply.complete = [this, rest, type, text, who = request.requester](MailboxReply&) {
    Host().Time().After(rest, [this, type, text, who] {
      Emit("reset-now", {{"type", type}, {"who", who}});
      EndBoot(EndKind::Reset, text, who, type);
    });
  };
  return reply;
}

}  // namespace vboard
