// The system controller's host-control page (HOST_CONTROL_BASE), beside the IPC
// mailbox page. It holds one register:
//
//   HOST_READY_OFFSET host-ready   bit 0: the host firmware's platform driver is up and
//                      takes requests from the controller (the controller
//                      holds its own notifications to the host until the bit
//                      is set); bits 31-1 reserved, zero. Cleared at power-on.
//
// The firmware sets bit 0 once per boot, early in the platform driver's
// start-up, only when it finds it clear. Setting it is traced; a write with
// reserved bits set is reported and they stay zero.
#pragma once

#include <cstdint>
#include <vector>

#include "Devices/RegisterDevice.h"

#include <Platform/PlatformMemoryMap.h>

namespace vboard {

inline constexpr PhysAddr kHostControlBase = HOST_CONTROL_BASE;
inline constexpr std::uint64_t kHostControlSize = HOST_CONTROL_SIZE;

class HostControl : public RegisterDevice {
 public:
  static constexpr std::uint64_t kHostReady = HOST_READY_OFFSET;
  static constexpr std::uint32_t kReady = HOST_READY_BIT;

  HostControl();

  void Attach(Platform& platform);

  // ---- control face ----
  bool HostReady() const { return (Peek(kHostReady) & kReady) != 0; }
  // Boots (counting from 1) in which the firmware set the bit.
  const std::vector<unsigned>& ReadyBoots() const { return readyBoots_; }

 protected:
  void OnWrite(const RegisterDecl& reg, std::uint64_t value, std::uint64_t previous) override;

 private:
  std::vector<unsigned> readyBoots_;
};

}  // namespace vboard
