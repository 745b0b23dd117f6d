// One of the SoC's I2C controllers (bus n at I2C_CONTROLLER_BASE(n)), a
// DesignWare-style master. Register map (offsets and bits by their names in
// Platform/I2cControllerRegisters.h; every register 32 bits wide, 16-bit
// accesses to the low half allowed):
//
//   CON        0x00 RW  master mode, speed (bits 2-1), restart enable (bit 5);
//                       written only while disabled (a write while enabled is
//                       reported and ignored, as the hardware ignores it)
//   TAR        0x04 RW  7-bit target address in bits 6-0; GC_OR_START (0x400)
//                       is accepted and, without SPECIAL, has no effect;
//                       10-bit addressing and SPECIAL are not modelled (reported)
//   SAR        0x08 RW  own target address (target mode is never on)
//   DATA_CMD   0x10 RW  write: bits 7-0 a data byte, bit 8 a read command,
//                       bit 9 STOP after this byte, bit 10 a repeated START
//                       before it; read: the oldest received byte (empty:
//                       RX_UNDER and 0)
//   *_SCL_*CNT 0x14-0x28 clock high and low counts of the three speeds, in
//                       cycles of the 25 MHz input clock
//   INTR_STAT  0x2C RO  RAW_INTR_STAT & INTR_MASK
//   INTR_MASK  0x30 RW
//   RAW_INTR   0x34 RO  TX_EMPTY (TX level <= TX_TL), RX_FULL (RX level > RX_TL),
//                       TX_ABRT, STOP_DET, START_DET, ACTIVITY, RX_UNDER,
//                       RX_OVER, TX_OVER, latched until cleared
//   RX_TL/TX_TL 0x38/0x3C RW
//   CLR_*      0x40-0x68 RO  reading clears: CLR_INTR every latched bit and the
//                       abort source, CLR_TX_ABRT TX_ABRT and the abort source,
//                       CLR_STOP_DET STOP_DET, and so on
//   ENABLE     0x6C RW  bit 0; disabling ends a transaction in progress with
//                       STOP and flushes both FIFOs
//   STATUS     0x70 RO  ACTIVITY, TFNF, TFE, RFNE, RFF, MST_ACTIVITY
//   TXFLR/RXFLR 0x74/0x78 RO  FIFO levels (I2C_FIFO_DEPTH entries each)
//   SDA_HOLD   0x7C RW
//   TX_ABRT_SOURCE 0x80 RO  7B_ADDR_NOACK, TXDATA_NOACK
//   ENABLE_STATUS 0x9C RO  bit 0 follows ENABLE
//   QUEUE_GATE 0xC0 RW  reset 1 (open). While 0 the queued commands wait in the
//                       TX FIFO (a transaction in progress holds the clock
//                       low); set to 1 they go out
//   D0         0xD0 RW  controller-specific; every write is recorded (D0Writes)
//   COMP_*     0xF4-0xFC RO  parameters, version, type
//
// The master. With the controller enabled and the gate open it takes the TX
// FIFO's commands one at a time, each in virtual time at the programmed speed:
// a byte costs 9 SCL periods, a START or repeated START with the address byte
// 10 more; one SCL period is (HCNT + LCNT) input-clock cycles of the speed
// that CON selects. The first command of a transaction sends START with TAR
// and the command's direction. A repeated START is sent before a command with
// bit 10, or whose direction differs from the transaction's (with CON's
// restart enable; without it, STOP and a new START). STOP is sent after a
// command with bit 9 and whenever the TX FIFO runs empty after a command: a
// transaction ends as soon as the firmware has nothing more queued (the
// controller does not hold the bus for more commands). A received byte goes
// to the RX FIFO (full: RX_OVER, the byte is lost).
//
// Aborts: a START whose address no target acknowledges (nothing attached
// there, or the target refuses it) or a data byte the target does not
// acknowledge sets TX_ABRT with 7B_ADDR_NOACK or TXDATA_NOACK, sends STOP,
// flushes the TX FIFO and discards further commands until TX_ABRT is cleared.
//
// Every transaction, from its START to its STOP or repeated START, is traced
// as {"src":"i2c","ev":"xfer","bus","addr","dir":"w"|"r","data","stop"} (an
// aborted one with "nack":"address"|"data").
//
// Fault points (the platform's FaultPlan; "bus" and "address" filter a rule,
// its nth counts the events the filter matches):
//   "i2c.nack"     {"mode":"address"}: the target does not acknowledge the nth
//                  START addressed to it; {"mode":"data"}: the nth byte written
//                  to it is not acknowledged
//   "i2c.stretch"  {"delay_us": D}: the target holds the clock low for D us
//                  before the nth byte to or from it
//   "i2c.hang"     the bus hangs at the nth START: the transaction never
//                  completes, nothing more goes out, and disabling does not
//                  complete either, until the next power-on
//   "i2c.stale-rx" {"bytes": N}: at the nth enable the receive FIFO is left
//                  holding N stale bytes (0xEE)
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Devices/I2cTarget.h"
#include "Devices/RegisterDevice.h"

#include <Platform/I2cControllerRegisters.h>

namespace vboard {

struct FaultRule;

inline constexpr unsigned kI2cControllerCount = I2C_CONTROLLER_COUNT;
inline constexpr std::uint64_t kI2cControllerSize = I2C_CONTROLLER_SIZE;
inline constexpr PhysAddr I2cControllerBase(unsigned bus) { return I2C_CONTROLLER_BASE(PhysAddr{bus}); }

class I2cController : public RegisterDevice {
 public:
  static constexpr std::uint64_t kInputClockHz = 25'000'000;
  static constexpr std::size_t kFifoDepth = I2C_FIFO_DEPTH;
  static constexpr std::uint8_t kStaleByte = 0xEE;

  // The controller of bus `bus`, the master of the targets on `targets`
  // (owned by the caller; it outlives the controller).
  I2cController(unsigned bus, I2cBus& targets);

  void Attach(Platform& platform);
  void Detach();

  // ---- control face ----
  unsigned BusNumber() const { return bus_; }
  I2cBus& Targets() { return targets_; }
  struct D0Write {
    unsigned boot = 0;
    std::uint64_t timeNs = 0;
    std::uint32_t value = 0;
  };
  const std::vector<D0Write>& D0Writes() const { return d0Writes_; }
  // The duration of one SCL period at the speed CON selects now.
  std::uint64_t SclPeriodNs() const;
  bool Hung() const { return hung_; }
  std::size_t TxLevel() const { return tx_.size(); }
  std::size_t RxLevel() const { return rx_.size(); }

 protected:
  std::uint64_t OnRead(const RegisterDecl& reg, std::uint64_t value) override;
  void OnWrite(const RegisterDecl& reg, std::uint64_t value, std::uint64_t previous) override;
  void OnReset() override;

 private:
  bool Enabled() const { return enabled_; }
  bool GateOpen() const;
  std::uint32_t RawInterrupts() const;
  std::uint32_t Status() const;
  void Enable(bool on);
  void QueueCommand(std::uint16_t command);
  // Start the next command when the master may.
  void Pump();
  void Step(std::uint64_t generation);
  void BeginTransaction(bool read);
  void EndTransaction(bool stop, const char* nack = nullptr);
  void Abort(std::uint32_t source, const char* nack);
  // A rule of `point` for this bus and `address`, counting only the events
  // some rule of the point is about.
  const FaultRule* FaultFor(const std::string& point, std::uint8_t address, const char* mode = nullptr);

  unsigned bus_;
  I2cBus& targets_;
  std::vector<D0Write> d0Writes_;

  // Per power-on.
  bool enabled_ = false;
  bool hung_ = false;
  std::deque<std::uint16_t> tx_;
  std::deque<std::uint8_t> rx_;
  std::uint32_t latched_ = 0;      // latched raw interrupt bits
  std::uint32_t abortSource_ = 0;
  bool scheduled_ = false;         // a command is on the wire
  std::uint64_t generation_ = 0;   // stale clock callbacks see another value
  struct Transaction {
    bool open = false;
    bool read = false;
    std::uint8_t address = 0;
    I2cTarget* target = nullptr;
    std::vector<std::uint8_t> data;
  } txn_;
  I2cTarget* active_ = nullptr;    // the target between its Start and its Stop
};

// Every I2C controller of the SoC with the bus of targets it masters: what
// the board's "i2c" device holds. Other devices attach their targets from
// their registration's make hook:
//   made.Get<I2cControllers>("i2c").Bus(0).Attach(0x4B, &touch);
class I2cControllers {
 public:
  I2cControllers();
  I2cBus& Bus(unsigned n);
  I2cController& Controller(unsigned n);
  void Attach(Platform& platform);
  void Detach();

 private:
  std::vector<std::unique_ptr<I2cBus>> buses_;
  std::vector<std::unique_ptr<I2cController>> controllers_;
};

}  // namespace vboard
