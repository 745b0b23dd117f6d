#include "Devices/I2cController.h"

#include <algorithm>
#include <stdexcept>

#include "Core/FaultPlan.h"
#include "Core/Hex.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Devices/FaultParams.h"

namespace vboard {

namespace {
// Reset values: master at fast speed with restarts, target mode off; clock
// counts for 100 kHz, 400 kHz and about 1.8 MHz from the 25 MHz input clock.
constexpr std::uint32_t kConReset = I2C_CON_VALUE(I2C_CON_SPEED_FAST, 1);
constexpr std::uint32_t kDefaultAddress = 0x55;
constexpr std::uint32_t kSsHcnt = 115, kSsLcnt = 135;
constexpr std::uint32_t kFsHcnt = 27, kFsLcnt = 35;
constexpr std::uint32_t kHsHcnt = 6, kHsLcnt = 8;
// The shortest SCL period the counts can give, in input-clock cycles.
constexpr std::uint64_t kMinPeriodCycles = 14;
constexpr std::uint32_t kAllInterrupts = 0x0FFF;
// Component parameters: FIFO depths - 1 in bits 23-16 (TX) and 15-8 (RX),
// high speed (3) in bits 3-2, 32-bit APB (2) in bits 1-0.
constexpr std::uint32_t kCompParam1 =
    ((I2C_FIFO_DEPTH - 1) << 16) | ((I2C_FIFO_DEPTH - 1) << 8) | (3u << 2) | 2u;
constexpr std::uint32_t kCompVersion = 0x3131312A;
constexpr std::uint32_t kCompType = 0x44570140;
// Bus conditions in SCL periods.
constexpr std::uint64_t kBytePeriods = 9;    // 8 bits and the acknowledge
constexpr std::uint64_t kStartPeriods = 10;  // START (or repeated START) and the address byte
constexpr std::uint64_t kStopPeriods = 1;

bool RuleMatches(const FaultRule& rule, unsigned bus, std::uint8_t address, const char* mode) {
  if (auto b = FaultNumber(rule, "bus"); b && *b != bus) return false;
  if (auto a = FaultNumber(rule, "address"); a && *a != address) return false;
  // A NACK rule without a mode is about the address.
  if (mode && (rule.params.contains("mode") ? FaultMode(rule) : std::string("address")) != mode) return false;
  return true;
}
}  // namespace

I2cController::I2cController(unsigned bus, I2cBus& targets)
    : RegisterDevice("i2c" + std::to_string(bus)), bus_(bus), targets_(targets) {
  auto reg = [this](const char* name, std::uint64_t offset, RegAccess access, std::uint64_t reset = 0) {
    Declare({name, offset, 4, access, reset, true});
  };
  using A = RegAccess;
  reg("con", I2C_REG_CON, A::ReadWrite, kConReset);
  reg("tar", I2C_REG_TAR, A::ReadWrite, kDefaultAddress);
  reg("sar", I2C_REG_SAR, A::ReadWrite, kDefaultAddress);
  reg("data-cmd", I2C_REG_DATA_CMD, A::ReadWrite);
  reg("ss-scl-hcnt", I2C_REG_SS_SCL_HCNT, A::ReadWrite, kSsHcnt);
  reg("ss-scl-lcnt", I2C_REG_SS_SCL_LCNT, A::ReadWrite, kSsLcnt);
  reg("fs-scl-hcnt", I2C_REG_FS_SCL_HCNT, A::ReadWrite, kFsHcnt);
  reg("fs-scl-lcnt", I2C_REG_FS_SCL_LCNT, A::ReadWrite, kFsLcnt);
  reg("hs-scl-hcnt", I2C_REG_HS_SCL_HCNT, A::ReadWrite, kHsHcnt);
  reg("hs-scl-lcnt", I2C_REG_HS_SCL_LCNT, A::ReadWrite, kHsLcnt);
  reg("intr-stat", I2C_REG_INTR_STAT, A::ReadOnly);
  reg("intr-mask", I2C_REG_INTR_MASK, A::ReadWrite, 0x08FF);
  reg("raw-intr-stat", I2C_REG_RAW_INTR_STAT, A::ReadOnly);
  reg("rx-tl", I2C_REG_RX_TL, A::ReadWrite);
  reg("tx-tl", I2C_REG_TX_TL, A::ReadWrite);
  reg("clr-intr", I2C_REG_CLR_INTR, A::ReadOnly);
  reg("clr-rx-under", I2C_REG_CLR_RX_UNDER, A::ReadOnly);
  reg("clr-rx-over", I2C_REG_CLR_RX_OVER, A::ReadOnly);
  reg("clr-tx-over", I2C_REG_CLR_TX_OVER, A::ReadOnly);
  reg("clr-rd-req", I2C_REG_CLR_RD_REQ, A::ReadOnly);
  reg("clr-tx-abrt", I2C_REG_CLR_TX_ABRT, A::ReadOnly);
  reg("clr-rx-done", I2C_REG_CLR_RX_DONE, A::ReadOnly);
  reg("clr-activity", I2C_REG_CLR_ACTIVITY, A::ReadOnly);
  reg("clr-stop-det", I2C_REG_CLR_STOP_DET, A::ReadOnly);
  reg("clr-start-det", I2C_REG_CLR_START_DET, A::ReadOnly);
  reg("clr-gen-call", I2C_REG_CLR_GEN_CALL, A::ReadOnly);
  reg("enable", I2C_REG_ENABLE, A::ReadWrite);
  reg("status", I2C_REG_STATUS, A::ReadOnly);
  reg("txflr", I2C_REG_TXFLR, A::ReadOnly);
  reg("rxflr", I2C_REG_RXFLR, A::ReadOnly);
  reg("sda-hold", I2C_REG_SDA_HOLD, A::ReadWrite, 1);
  reg("tx-abrt-source", I2C_REG_TX_ABRT_SOURCE, A::ReadOnly);
  reg("enable-status", I2C_REG_ENABLE_STATUS, A::ReadOnly);
  reg("queue-gate", I2C_REG_QUEUE_GATE, A::ReadWrite, I2C_QUEUE_GATE_OPEN);
  reg("d0", I2C_REG_D0, A::ReadWrite);
  reg("comp-param-1", I2C_REG_COMP_PARAM_1, A::ReadOnly, kCompParam1);
  reg("comp-version", I2C_REG_COMP_VERSION, A::ReadOnly, kCompVersion);
  reg("comp-type", I2C_REG_COMP_TYPE, A::ReadOnly, kCompType);
}

void I2cController::Attach(Platform& platform) {
  RegisterDevice::Attach(platform, I2cControllerBase(bus_), kI2cControllerSize);
}

void I2cController::Detach() {
  ++generation_;
  RegisterDevice::Detach();
}

void I2cController::OnReset() {
  ++generation_;
  enabled_ = false;
  hung_ = false;
  tx_.clear();
  rx_.clear();
  latched_ = 0;
  abortSource_ = 0;
  scheduled_ = false;
  txn_ = {};
  active_ = nullptr;
}

bool I2cController::GateOpen() const { return (Peek(I2C_REG_QUEUE_GATE) & I2C_QUEUE_GATE_OPEN) != 0; }

std::uint64_t I2cController::SclPeriodNs() const {
  std::uint64_t high = 0, low = 0;
  switch ((Peek(I2C_REG_CON) & I2C_CON_SPEED_MASK) >> I2C_CON_SPEED_SHIFT) {
    case I2C_CON_SPEED_FAST:
      high = Peek(I2C_REG_FS_SCL_HCNT), low = Peek(I2C_REG_FS_SCL_LCNT);
      break;
    case I2C_CON_SPEED_HIGH:
      high = Peek(I2C_REG_HS_SCL_HCNT), low = Peek(I2C_REG_HS_SCL_LCNT);
      break;
    default:  // standard, and the reserved code 0
      high = Peek(I2C_REG_SS_SCL_HCNT), low = Peek(I2C_REG_SS_SCL_LCNT);
      break;
  }
  auto cycles = std::max<std::uint64_t>((high & 0xFFFF) + (low & 0xFFFF), kMinPeriodCycles);
  return cycles * 1'000'000'000ull / kInputClockHz;
}

std::uint32_t I2cController::RawInterrupts() const {
  std::uint32_t raw = latched_;
  if (enabled_ && tx_.size() <= (Peek(I2C_REG_TX_TL) & 0xFF)) raw |= I2C_INTR_TX_EMPTY;
  if (rx_.size() > (Peek(I2C_REG_RX_TL) & 0xFF)) raw |= I2C_INTR_RX_FULL;
  return raw;
}

std::uint32_t I2cController::Status() const {
  std::uint32_t status = 0;
  bool active = txn_.open || hung_ || (enabled_ && GateOpen() && !tx_.empty());
  if (active) status |= I2C_STATUS_ACTIVITY | I2C_STATUS_MST_ACTIVITY;
  if (tx_.size() < kFifoDepth) status |= I2C_STATUS_TFNF;
  if (tx_.empty()) status |= I2C_STATUS_TFE;
  if (!rx_.empty()) status |= I2C_STATUS_RFNE;
  if (rx_.size() >= kFifoDepth) status |= I2C_STATUS_RFF;
  return status;
}

std::uint64_t I2cController::OnRead(const RegisterDecl& reg, std::uint64_t value) {
  switch (reg.offset) {
    case I2C_REG_DATA_CMD: {
      if (rx_.empty()) {
        latched_ |= I2C_INTR_RX_UNDER;
        return 0;
      }
      std::uint8_t byte = rx_.front();
      rx_.pop_front();
      return byte;
    }
    case I2C_REG_INTR_STAT:
      return RawInterrupts() & Peek(I2C_REG_INTR_MASK);
    case I2C_REG_RAW_INTR_STAT:
      return RawInterrupts();
    case I2C_REG_CLR_INTR: {
      bool any = (latched_ & kAllInterrupts) != 0;
      latched_ = 0;
      abortSource_ = 0;
      return any ? 1 : 0;
    }
    case I2C_REG_STATUS:
      return Status();
    case I2C_REG_TXFLR:
      return tx_.size();
    case I2C_REG_RXFLR:
      return rx_.size();
    case I2C_REG_TX_ABRT_SOURCE:
      return abortSource_;
    case I2C_REG_ENABLE_STATUS:
      return enabled_ ? I2C_ENABLE_STATUS_EN : 0;
    default:
      break;
  }
  // The single-interrupt clear registers.
  struct Clear {
    std::uint64_t offset;
    std::uint32_t bit;
  };
  static constexpr Clear kClears[] = {
      {I2C_REG_CLR_RX_UNDER, I2C_INTR_RX_UNDER}, {I2C_REG_CLR_RX_OVER, I2C_INTR_RX_OVER},
      {I2C_REG_CLR_TX_OVER, I2C_INTR_TX_OVER},   {I2C_REG_CLR_RD_REQ, I2C_INTR_RD_REQ},
      {I2C_REG_CLR_TX_ABRT, I2C_INTR_TX_ABRT},   {I2C_REG_CLR_RX_DONE, I2C_INTR_RX_DONE},
      {I2C_REG_CLR_ACTIVITY, I2C_INTR_ACTIVITY}, {I2C_REG_CLR_STOP_DET, I2C_INTR_STOP_DET},
      {I2C_REG_CLR_START_DET, I2C_INTR_START_DET}, {I2C_REG_CLR_GEN_CALL, I2C_INTR_GEN_CALL},
  };
  for (const auto& clear : kClears) {
    if (reg.offset != clear.offset) continue;
    bool was = (latched_ & clear.bit) != 0;
    latched_ &= ~clear.bit;
    if (clear.bit == I2C_INTR_TX_ABRT) abortSource_ = 0;
    return was ? 1 : 0;
  }
  return value;
}

void I2cController::OnWrite(const RegisterDecl& reg, std::uint64_t value, std::uint64_t previous) {
  switch (reg.offset) {
    case I2C_REG_CON:
    case I2C_REG_TAR:
      if (enabled_) {
        Poke(reg.offset, previous);
        // On a hung bus the firmware cannot disable the controller first.
        if (!hung_) Report(reg.name + " written while the controller is enabled; ignored");
        return;
      }
      if (reg.offset == I2C_REG_TAR) {
        if (value & (I2C_TAR_SPECIAL | I2C_TAR_10BIT_ADDR_MASTER)) {
          Report("tar " + Hex(value) + ": special commands and 10-bit addressing are not modelled");
        } else if (value & I2C_TAR_ADDRESS_MASK & ~std::uint64_t{0x7F}) {
          Report("tar " + Hex(value) + ": a 7-bit address has bits above bit 6");
        }
      }
      return;
    case I2C_REG_DATA_CMD:
      Poke(reg.offset, 0);
      QueueCommand(static_cast<std::uint16_t>(value & (I2C_DATA_CMD_DATA_MASK | I2C_DATA_CMD_READ |
                                                       I2C_DATA_CMD_STOP | I2C_DATA_CMD_RESTART)));
      return;
    case I2C_REG_ENABLE:
      if ((value & I2C_ENABLE) != (previous & I2C_ENABLE) || ((value & I2C_ENABLE) != 0) != enabled_) {
        Enable((value & I2C_ENABLE) != 0);
      }
      return;
    case I2C_REG_QUEUE_GATE:
      if ((value & I2C_QUEUE_GATE_OPEN) && !(previous & I2C_QUEUE_GATE_OPEN)) Pump();
      return;
    case I2C_REG_D0:
      d0Writes_.push_back({Host().Tracer().Boot(), Host().Time().NowNs(), static_cast<std::uint32_t>(value)});
      return;
    default:
      return;
  }
}

void I2cController::Enable(bool on) {
  if (on) {
    enabled_ = true;
    if (const auto* rule = FaultFor("i2c.stale-rx", static_cast<std::uint8_t>(Peek(I2C_REG_TAR) & 0x7F))) {
      auto bytes = std::min<std::uint64_t>(FaultNumber(*rule, "bytes").value_or(1), kFifoDepth);
      for (std::uint64_t i = 0; i < bytes && rx_.size() < kFifoDepth; ++i) rx_.push_back(kStaleByte);
    }
    Pump();
    return;
  }
  // A hung bus never lets the controller finish: it stays enabled.
  if (hung_) return;
  if (txn_.open) EndTransaction(true);
  ++generation_;
  scheduled_ = false;
  tx_.clear();
  rx_.clear();
  enabled_ = false;
}

void I2cController::QueueCommand(std::uint16_t command) {
  if (!enabled_) {
    Report("data-cmd " + Hex(command) + " written while the controller is disabled; dropped");
    return;
  }
  // After an abort the TX FIFO stays flushed until TX_ABRT is cleared.
  if (latched_ & I2C_INTR_TX_ABRT) return;
  if (tx_.size() >= kFifoDepth) {
    latched_ |= I2C_INTR_TX_OVER;
    return;
  }
  tx_.push_back(command);
  Pump();
}

const FaultRule* I2cController::FaultFor(const std::string& point, std::uint8_t address, const char* mode) {
  auto& plan = Host().Faults();
  bool relevant = false;
  for (const auto& rule : plan.Rules()) relevant = relevant || (rule.point == point && RuleMatches(rule, bus_, address, mode));
  if (!relevant) return nullptr;
  const auto* rule = plan.Hit(point);
  return rule && RuleMatches(*rule, bus_, address, mode) ? rule : nullptr;
}

void I2cController::Pump() {
  if (!Attached() || scheduled_ || hung_ || !enabled_ || !GateOpen() || tx_.empty()) return;
  const std::uint16_t command = tx_.front();
  const bool read = (command & I2C_DATA_CMD_READ) != 0;
  const auto address = static_cast<std::uint8_t>(Peek(I2C_REG_TAR) & 0x7F);
  const bool restartEnabled = (Peek(I2C_REG_CON) & I2C_CON_RESTART_EN) != 0;
  std::uint64_t periods = kBytePeriods;
  bool start = !txn_.open || (command & I2C_DATA_CMD_RESTART) || txn_.read != read;
  if (start) {
    periods += kStartPeriods;
    if (txn_.open && !restartEnabled) periods += kStopPeriods;
    if (!txn_.open && FaultFor("i2c.hang", address)) {
      // SDA held low: the START never completes.
      hung_ = true;
      txn_ = {true, read, address, targets_.At(address), {}};
      latched_ |= I2C_INTR_START_DET | I2C_INTR_ACTIVITY;
      Host().Tracer().Emit("i2c", "hang", {{"bus", bus_}, {"addr", address}});
      return;
    }
  }
  std::uint64_t delayNs = periods * SclPeriodNs();
  if (const auto* rule = FaultFor("i2c.stretch", address)) delayNs += FaultNumber(*rule, "delay_us").value_or(0) * 1000;
  scheduled_ = true;
  auto generation = generation_;
  Host().Time().After(delayNs, [this, generation] { Step(generation); });
}

void I2cController::Step(std::uint64_t generation) {
  if (generation != generation_ || !Attached()) return;
  scheduled_ = false;
  if (tx_.empty() || hung_) return;
  const std::uint16_t command = tx_.front();
  tx_.pop_front();
  const bool read = (command & I2C_DATA_CMD_READ) != 0;
  const bool restartEnabled = (Peek(I2C_REG_CON) & I2C_CON_RESTART_EN) != 0;
  if (txn_.open && ((command & I2C_DATA_CMD_RESTART) || txn_.read != read)) {
    EndTransaction(!restartEnabled);
  }
  if (!txn_.open) {
    BeginTransaction(read);
    if (!txn_.open) return;  // the address was not acknowledged
  }
  if (read) {
    std::uint8_t byte = txn_.target->Read();
    txn_.data.push_back(byte);
    if (rx_.size() < kFifoDepth) {
      rx_.push_back(byte);
    } else {
      latched_ |= I2C_INTR_RX_OVER;
    }
  } else {
    auto byte = static_cast<std::uint8_t>(command & I2C_DATA_CMD_DATA_MASK);
    txn_.data.push_back(byte);
    bool refused = FaultFor("i2c.nack", txn_.address, "data") != nullptr;
    if (refused || !txn_.target->Write(byte)) {
      Abort(I2C_ABRT_TXDATA_NOACK, "data");
      return;
    }
  }
  if ((command & I2C_DATA_CMD_STOP) || tx_.empty()) EndTransaction(true);
  Pump();
}

void I2cController::BeginTransaction(bool read) {
  const auto address = static_cast<std::uint8_t>(Peek(I2C_REG_TAR) & 0x7F);
  txn_ = {true, read, address, targets_.At(address), {}};
  latched_ |= I2C_INTR_START_DET | I2C_INTR_ACTIVITY;
  bool acknowledged = false;
  if (txn_.target && !FaultFor("i2c.nack", address, "address")) {
    if (active_ != txn_.target && active_) active_->Stop();
    active_ = txn_.target;
    acknowledged = txn_.target->Start(address, read);
  }
  if (!acknowledged) Abort(I2C_ABRT_7B_ADDR_NOACK, "address");
}

void I2cController::EndTransaction(bool stop, const char* nack) {
  if (Host().Tracer().Wants()) {
    Json fields = {{"bus", bus_},
                   {"addr", txn_.address},
                   {"dir", txn_.read ? "r" : "w"},
                   {"data", HexBytes(txn_.data)},
                   {"stop", stop}};
    if (nack) fields["nack"] = nack;
    Host().Tracer().Emit("i2c", "xfer", std::move(fields));
  }
  txn_ = {};
  if (stop) {
    if (active_) active_->Stop();
    active_ = nullptr;
    latched_ |= I2C_INTR_STOP_DET;
  }
}

void I2cController::Abort(std::uint32_t source, const char* nack) {
  abortSource_ |= source;
  latched_ |= I2C_INTR_TX_ABRT;
  EndTransaction(true, nack);
  tx_.clear();
}

I2cControllers::I2cControllers() {
  for (unsigned n = 0; n < kI2cControllerCount; ++n) {
    buses_.push_back(std::make_unique<I2cBus>());
    controllers_.push_back(std::make_unique<I2cController>(n, *buses_.back()));
  }
}

I2cBus& I2cControllers::Bus(unsigned n) {
  if (n >= buses_.size()) throw std::out_of_range("the SoC has I2C buses 0 to " + std::to_string(buses_.size() - 1));
  return *buses_[n];
}

I2cController& I2cControllers::Controller(unsigned n) {
  if (n >= controllers_.size()) {
    throw std::out_of_range("the SoC has I2C controllers 0 to " + std::to_string(controllers_.size() - 1));
  }
  return *controllers_[n];
}

void I2cControllers::Attach(Platform& platform) {
  for (auto& c : controllers_) c->Attach(platform);
}

void I2cControllers::Detach() {
  for (auto& c : controllers_) c->Detach();
}

}  // namespace vboard
