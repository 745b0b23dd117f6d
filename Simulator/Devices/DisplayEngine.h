// The display engine of the SoC's graphics function (PCI 0:2.0): the
// registers behind BAR 0 (GFX_REGISTER_BASE) and the legacy VGA ports.
//
// Registers the controller initialisation uses (offsets from BAR 0):
//   GFX_REG_GTT_BASE          0x2020   graphics translation table base
//   GFX_REG_2110              0x2110   written 0, then OR-ed with 5
//   GFX_REG_PLL_CONTROL_A/B   0xF014 / 0xF018   PLL control of pipe A / B
//   GFX_REG_HOTPLUG_ENABLE    0x61110  hot-plug enable (bits 30 and 9 set at reset)
//   GFX_REG_PANEL_POWER_CONTROL 0x61204  panel power control; bits 31-16 are
//                              the write-unlock field: a write of 0xABCD there
//                              unlocks the panel power registers, 0 locks them.
//                              The field reads as written.
//   GFX_REG_VGA_CONTROL       0x71400  bit 31 disables the VGA plane
// VGA ports (through the function's I/O decode):
//   0x3C2 miscellaneous output (write; reads return the last value)
//   0x3C4 sequencer index, 0x3C5 sequencer data (registers 0-4; register 1
//         bit 5 turns the screen off)
// The scan-out (GFX_REG_PIPE_A_CONFIG, GFX_REG_PLANE_A and its registers,
// the HDMI and MIPI port controls, pipe B one GFX_PIPE_STRIDE above pipe A)
// is plain storage: the board composes the displays' pictures from it
// (Board/Services/Screenshot.h). The timing, PLL and DSI registers of mode
// setting are not modelled yet: an access to them is reported as an
// undeclared register.
#pragma once

#include <array>
#include <cstdint>

#include "Devices/RegisterDevice.h"

#include <Platform/GfxDevice.h>

namespace vboard {

inline constexpr PhysAddr kGfxRegisterBase = GFX_REGISTER_BASE;
inline constexpr std::uint64_t kGfxRegisterSize = GFX_REGISTER_SIZE;

class DisplayEngine : public RegisterDevice, public PortDevice {
 public:
  static constexpr std::uint16_t kVgaFirstPort = VGA_MISC_OUTPUT_PORT;
  static constexpr std::uint16_t kVgaPortCount = VGA_SEQUENCER_DATA_PORT - VGA_MISC_OUTPUT_PORT + 1;

  DisplayEngine();

  // Power-on: map the registers and the VGA ports, reset them.
  void Attach(Platform& platform);

  std::uint32_t PortRead(std::uint16_t port, unsigned width) override;
  void PortWrite(std::uint16_t port, unsigned width, std::uint32_t value) override;

  // ---- control face ----
  bool PanelPowerUnlocked() const { return unlocked_; }
  // Times the panel power registers were unlocked this boot.
  unsigned PanelPowerUnlocks() const { return unlocks_; }
  std::uint8_t MiscOutput() const { return misc_; }
  std::uint8_t Sequencer(unsigned index) const { return sequencer_.at(index); }
  bool VgaScreenOff() const { return (sequencer_[VGA_SEQUENCER_CLOCKING_MODE] & VGA_CLOCKING_SCREEN_OFF) != 0; }
  bool VgaPlaneDisabled() const { return (Peek(GFX_REG_VGA_CONTROL) & GFX_VGA_DISABLE) != 0; }

 protected:
  void OnWrite(const RegisterDecl& reg, std::uint64_t value, std::uint64_t previous) override;
  void OnReset() override;

 private:
  bool unlocked_ = false;
  unsigned unlocks_ = 0;
  std::uint8_t misc_ = 0;
  std::uint8_t sequencerIndex_ = 0;
  std::array<std::uint8_t, 5> sequencer_{};
};

}  // namespace vboard
