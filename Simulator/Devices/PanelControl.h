// The SoC page at PANEL_CONTROL_BASE, after the last I2C controller: two
// registers the DSI panel's power-up writes, one before the panel rail
// comes on (both panel classes) and one after it (class 2).
//   PANEL_CONTROL_REG_A  0x18  the power-up writes PANEL_CONTROL_REG_A_VALUE
//   PANEL_CONTROL_REG_B  0x20  the class-2 power-up writes PANEL_CONTROL_REG_B_VALUE
// Both read as written and reset to 0 at power-on. The model records the
// writes; nothing else on the board depends on them.
#pragma once

#include <cstdint>

#include "Devices/RegisterDevice.h"

#include <Platform/PlatformMemoryMap.h>

namespace vboard {

class PanelControl : public RegisterDevice {
 public:
  PanelControl();
  void Attach(Platform& platform) { RegisterDevice::Attach(platform, PANEL_CONTROL_BASE, PANEL_CONTROL_SIZE); }

  // ---- control face ----
  std::uint32_t A() const { return static_cast<std::uint32_t>(Peek(PANEL_CONTROL_REG_A)); }
  std::uint32_t B() const { return static_cast<std::uint32_t>(Peek(PANEL_CONTROL_REG_B)); }

 protected:
  void OnWrite(const RegisterDecl& reg, std::uint64_t value, std::uint64_t previous) override;
};

}  // namespace vboard
