// A device on one of the SoC's I2C buses, as the bus controller drives it.
//
// The controller model (the bus master) turns what the firmware queues into
// bus conditions and calls the target addressed by IC_TAR:
//   Start(read)  a START or repeated START with the target's 7-bit address
//                and the direction bit; false is an address NACK (the
//                controller then aborts the transfer with the 7-bit address
//                NACK source);
//   Write(byte)  one data byte from the master; false is a data NACK;
//   Read()       one data byte to the master;
//   Stop()       the STOP condition, which ends the transaction.
// A target keeps its own register pointer and protocol state between these
// calls; a START always arrives before the first Write or Read, and a Stop
// ends every transaction the controller began (also an aborted one).
//
// One target may answer at several addresses (a controller with a separate
// bootloader address attaches once per address and NACKs the address it does
// not serve in its present mode).
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace vboard {

class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  virtual bool Start(std::uint8_t address, bool read) = 0;
  virtual bool Write(std::uint8_t byte) = 0;
  virtual std::uint8_t Read() = 0;
  virtual void Stop() = 0;
};

// The targets on one bus by 7-bit address. Devices attach their targets when
// the board is made; a bus holds plain pointers and never owns a target.
class I2cBus {
 public:
  void Attach(std::uint8_t address, I2cTarget* target) {
    if (address > 0x7F) throw std::invalid_argument("an I2C address has 7 bits");
    if (!targets_.emplace(address, target).second) {
      throw std::invalid_argument("two I2C targets at address " + std::to_string(address));
    }
  }
  void Detach(std::uint8_t address) { targets_.erase(address); }
  // The target at `address`, or nullptr (nothing acknowledges that address).
  I2cTarget* At(std::uint8_t address) const {
    auto it = targets_.find(address);
    return it == targets_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::uint8_t, I2cTarget*> targets_;
};

}  // namespace vboard
