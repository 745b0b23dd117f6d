// The operating system's side of the mailbox lock: the byte array that the
// runtime firmware shares with the OS's users of the mailbox (offset 2
// FwBusy, 3 LockMode, 4 FwPending), published under the lock protocol before
// ready-to-boot, and an agent that plays the other user: it hands the
// mailbox back by clearing FwPending some time after the firmware raised it,
// or never.
#pragma once

#include <cstdint>
#include <string>

#include "Core/AddressSpace.h"

namespace vboard {

class Platform;

struct IpcLockConfig {
  bool install = false;            // publish the lock protocol
  std::uint8_t lockMode = 0;       // LockMode byte
  std::uint8_t fwPending = 0;      // FwPending at installation
  bool clearsPending = true;       // the OS side hands the mailbox back
  std::uint64_t clearAfterUs = 50; // that long after the firmware raised FwPending
};

class IpcLockAgent {
 public:
  IpcLockAgent(Platform& platform, IpcLockConfig config);
  // Allocate the bytes in runtime memory, publish the protocol, and start
  // watching the firmware's accesses to them.
  void Install();
  bool Installed() const { return address_ != 0; }
  PhysAddr Address() const { return address_; }
  std::uint8_t Byte(unsigned index) const;

 private:
  void OnAccess(const std::string& who, std::uint64_t phys, std::uint64_t value, bool write);

  Platform& platform_;
  IpcLockConfig config_;
  PhysAddr address_ = 0;
  std::uint64_t lastWritten_[8] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
};

}  // namespace vboard
