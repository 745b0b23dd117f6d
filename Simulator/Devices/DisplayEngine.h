// The display engine of the SoC's graphics function (PCI 0:2.0): the
// registers behind BAR 0 (GFX_REGISTER_BASE) and the legacy VGA ports.
//
// Controller registers (offsets from BAR 0):
//   GFX_REG_GTT_BASE          0x2020   physical address of the graphics translation
//                                      table: 32-bit entries, bit 0 valid, bits 31-12
//                                      the page that graphics page i maps
//   GFX_REG_2110              0x2110   written 0, then OR-ed with 5
//   GFX_REG_PLL_CONTROL_A/B   0xF014 / 0xF018   PLL control: bit 31 enable, one
//                                      post-divider bit p + 15; pipe A's PLL locks
//                                      kPllLockNs after it is enabled with a divider
//   GFX_REG_PLL_DIVIDER(p)    0xF040 / 0xF048   PLL divider (M code)
//   GFX_REG_HOTPLUG_ENABLE    0x61110  hot-plug enable (bits 30 and 9 set at reset)
//   GFX_REG_HDMI_SETTINGS     0x61134  HDMI port settings
//   GFX_REG_HDMI_CONTROL      0x61140  HDMI port control, bit 31 enable
//   GFX_REG_MIPI_PORT_CONTROL 0x61190  MIPI port control, bit 31 enable
//   GFX_REG_PANEL_POWER_CONTROL 0x61204  panel power control; bits 31-16 are
//                              the write-unlock field: a write of 0xABCD there
//                              unlocks the panel power registers, 0 locks them.
//                              The field reads as written.
//   GFX_REG_PANEL_FITTER      0x61230  panel fitter: bit 31 enable, bits 30-29 pipe
//   GFX_REG_VGA_CONTROL       0x71400  bit 31 disables the VGA plane
// Per pipe p (A = 0, B = 1; pipe B's registers are 0x1000 above pipe A's):
//   GFX_REG_PIPE_TIMING(p)    0x60000  +0x00 .. +0x14 horizontal total, blank, sync,
//                                      vertical total, blank, sync (start | end << 16)
//   GFX_REG_PIPE_SOURCE(p)    0x6001C  source size (width - 1) << 16 | (height - 1)
//   GFX_REG_PIPE_CONFIG(p)    0x70008  bit 31 enable; bit 30 (read only) the pipe
//                                      runs, which follows bit 31; bit 29 (read only,
//                                      pipe A) the DSI PLL has locked
//   GFX_REG_PIPE_B_STATUS     0x71024  pipe B status (written by the HDMI sequence)
//   The primary plane, the registers scan-out reads (the board composes the
//   displays' pictures from them and the ports: Board/Services/DisplayScreens.h):
//   GFX_REG_PLANE_CONTROL(p)  0x70180  bit 31 enable, bits 29-26 pixel format
//                                      (0110: 32-bit BGRX)
//   GFX_REG_PLANE_OFFSET(p)   0x70184  linear offset in bytes
//   GFX_REG_PLANE_STRIDE(p)   0x70188  bytes from one row to the next
//   GFX_REG_PLANE_POSITION(p) 0x7018C  position
//   GFX_REG_PLANE_SIZE(p)     0x70190  (height - 1) << 16 | (width - 1)
//   GFX_REG_PLANE_SURFACE(p)  0x7019C  graphics address of the surface; a write
//                                      latches the plane's registers
//   GFX_REG_70500, GFX_REG_70504        written only by the HDMI sequence
// The MIPI DSI controller of pipe A (Include/Platform/GfxDsiRegisters.h),
// 0xB000-0xB114: the set-up and timing registers hold what is written; the
// generic data and control FIFOs (kDsiDataFifoWords, kDsiControlFifoWords
// deep) each drain one entry per kDsiEntryNs on the link and show full in
// the FIFO status (0xB074, read only) while they hold their depth. A control
// word sends a packet to the attached DSI panel, with the data words queued
// before it as its payload; the DPI control (0xB048) turns video on (2) and
// shuts it down (1). Command mode: a write of the length (0xB114) while the
// address register (0xB110) has bit 0 set reads that many bytes of physical
// memory at the address (bits 31-2, a board address; bits 1-0 are flags) and
// hands them to the panel as a DCS long write; bit 0 clears after
// kCommandModeNs and FIFO status bit 27 shows the command FIFO empty. A block
// that does not lie wholly in RAM is reported and nothing is sent. While pipe A's PLL has not
// locked the link has no clock: packets, video on/off and command-mode
// blocks are taken by the FIFOs but never reach the panel.
// VGA ports (through the function's I/O decode):
//   0x3C2 miscellaneous output (write; reads return the last value)
//   0x3C4 sequencer index, 0x3C5 sequencer data (registers 0-4; register 1
//         bit 5 turns the screen off)
//
// Fault points (the platform's FaultPlan):
//   "display.pll-no-lock"   the PLL enabled now never locks (each enable counts)
//   "display.dsi-fifo-full" from this DSI device-ready write (each counts) until
//                           the next power-on the FIFOs show full and the command
//                           FIFO never empties: a panel that stops answering
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "Devices/RegisterDevice.h"

#include <Platform/GfxDevice.h>
#include <Platform/GfxDsiRegisters.h>

namespace vboard {

class DsiPanel;
class HdmiSink;

inline constexpr PhysAddr kGfxRegisterBase = GFX_REGISTER_BASE;
inline constexpr std::uint64_t kGfxRegisterSize = GFX_REGISTER_SIZE;

class DisplayEngine : public RegisterDevice, public PortDevice {
 public:
  static constexpr std::uint16_t kVgaFirstPort = VGA_MISC_OUTPUT_PORT;
  static constexpr std::uint16_t kVgaPortCount = VGA_SEQUENCER_DATA_PORT - VGA_MISC_OUTPUT_PORT + 1;
  static constexpr std::uint64_t kPllLockNs = 150'000;
  static constexpr unsigned kDsiDataFifoWords = 16;
  static constexpr unsigned kDsiControlFifoWords = 8;
  static constexpr std::uint64_t kDsiEntryNs = 10'000;
  static constexpr std::uint64_t kCommandModeNs = 50'000;

  DisplayEngine();

  // Power-on: map the registers and the VGA ports, reset them.
  void Attach(Platform& platform);

  // The DSI panel on pipe A's port and the HDMI sink on the HDMI port (null: none).
  void ConnectPanel(DsiPanel* panel) { panel_ = panel; }
  void ConnectHdmi(HdmiSink* sink) { hdmi_ = sink; }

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

  bool PipeEnabled(unsigned pipe) const { return (Peek(GFX_REG_PIPE_CONFIG(pipe)) & GFX_PIPE_ENABLE) != 0; }
  bool PllLocked(unsigned pipe) const;
  // The plane as scan-out sees it.
  struct Plane {
    bool enabled = false;
    std::uint32_t format = 0;      // bits 29-26 of the control
    std::uint32_t surface = 0;     // graphics address
    std::uint32_t offset = 0;
    std::uint32_t stride = 0;      // bytes
    std::uint32_t width = 0, height = 0;
  };
  Plane PlaneOf(unsigned pipe) const;
  // Every PLL enable since power-on: which pipe, the divider and the control.
  struct PllEnable {
    unsigned pipe = 0;
    std::uint32_t divider = 0;
    std::uint32_t control = 0;
  };
  const std::vector<PllEnable>& PllEnables() const { return pllEnables_; }
  // Times the MIPI port was switched on this boot (a full panel bring-up each).
  unsigned MipiPortEnables() const { return mipiEnables_; }

 protected:
  std::uint64_t OnRead(const RegisterDecl& reg, std::uint64_t value) override;
  void OnWrite(const RegisterDecl& reg, std::uint64_t value, std::uint64_t previous) override;
  void OnReset() override;

 private:
  struct Fifo {
    std::deque<std::uint64_t> drainAt;   // when each held entry leaves, in order
    std::uint64_t lastNs = 0;
  };
  void Drain(Fifo& fifo) const;
  bool Full(Fifo& fifo, unsigned depth) const;
  // False: the FIFO was full and the word is lost.
  bool Push(Fifo& fifo, unsigned depth, const char* what);
  std::uint32_t FifoStatus();
  void DsiWrite(std::uint64_t offset, std::uint32_t value);
  void CommandMode(std::uint32_t address, std::uint32_t length);
  void PipeChanged(unsigned pipe, bool enabled);

  DsiPanel* panel_ = nullptr;
  HdmiSink* hdmi_ = nullptr;
  bool unlocked_ = false;
  unsigned unlocks_ = 0;
  std::uint8_t misc_ = 0;
  std::uint8_t sequencerIndex_ = 0;
  std::array<std::uint8_t, 5> sequencer_{};
  std::array<std::optional<std::uint64_t>, GFX_PIPE_COUNT> pllLockAt_{};
  std::array<bool, GFX_PIPE_COUNT> pllNeverLocks_{};
  std::vector<PllEnable> pllEnables_;
  unsigned mipiEnables_ = 0;
  Fifo lpData_, hsData_, lpControl_, hsControl_;
  std::optional<std::uint64_t> commandDoneAt_;
  bool fifoStuck_ = false;
};

}  // namespace vboard
