// The graphics driver's mode programming on the board: the built-in panel's
// DSI bring-up as the panel model sees it for each panel interface, the
// pipe, plane and PLL it leaves, the PMIC's panel rail, PWM and the
// backlight timer, the HDMI port as the monitor sees it, the switch-off at
// Stop, and what a PMIC, a PLL or a DSI link that stops answering does.
#include <gtest/gtest.h>

#include "DisplayRig.h"

#include "Core/FaultPlan.h"
#include "Core/IoBus.h"
#include "Devices/DsiPanel.h"
#include "Devices/HdmiSink.h"
#include "Devices/Pmic.h"

#include <Library/GfxModeLib.h>
#include <Platform/GfxDevice.h>
#include <Platform/PmicRegisters.h>
#include <Platform/Vbt.h>

namespace vboard::test {
namespace {

BoardConfig PanelBoard(unsigned interface, bool bits24 = true, const char* preset = "stock") {
  BoardConfig config = DisplayBoard(preset);
  auto& panel = config.devices.Get<DisplaySettings>("display").vbt["panel"];
  panel["interface"] = interface;
  panel["bpp24"] = bits24;
  panel["power_on_delay_us"] = 50000;
  panel["backlight_on_delay_us"] = 30000;
  panel["power_off_delay_us"] = 20000;
  return config;
}

struct Rig : DisplayRig {
  using DisplayRig::DisplayRig;
  DisplayEngine& Engine() { return board().Devices().Get<DisplayEngine>("display"); }
  DsiPanel& Panel() { return board().Devices().Get<DsiPanel>("dsi_panel"); }
  vboard::Pmic& Power() { return board().Devices().Get<vboard::Pmic>("pmic"); }
  HdmiSink& Sink() { return board().Devices().Get<HdmiSink>("hdmi_sink"); }
  std::uint32_t Reg(std::uint32_t offset) { return static_cast<std::uint32_t>(Engine().Peek(offset)); }
  // Lets virtual time pass, so that timers fire.
  void Wait(UINTN us) { bs()->Stall(us); }
  std::vector<std::string> DebugLines(const std::string& containing) {
    std::vector<std::string> out;
    for (const auto* e : board().Tracer().Find("debug", "line")) {
      if (e->S("image") == "GfxOutputDxe" && e->S("text").find(containing) != std::string::npos) out.push_back(e->S("text"));
    }
    return out;
  }
  std::size_t Stalls(UINTN us) {
    std::size_t n = 0;
    for (const auto* e : board().Tracer().Find("platform", "stall")) {
      if (e->S("who") == "GfxOutputDxe" && e->U("us") == us) ++n;
    }
    return n;
  }
};

struct PanelCase {
  const char* name;
  unsigned interface;
  bool bits24;
  std::uint32_t function;   // DSI function programming
  std::uint32_t mipiPort;
};

class GfxPanelBringUp : public ::testing::TestWithParam<PanelCase> {};

// Each interface's bring-up: the panel saw exactly its sequence, powered,
// and lit; the port, pipe and plane are on for the mode, the rail is on,
// the backlight waits for its timer.
TEST_P(GfxPanelBringUp, ThePanelSeesItsSequenceAndLightsUp) {
  const auto& c = GetParam();
  Rig rig(PanelBoard(c.interface, c.bits24));
  auto& panel = rig.Panel();
  EXPECT_TRUE(panel.Lit()) << panel.Mismatch().value_or("(no mismatch: the sequence is incomplete)");
  EXPECT_FALSE(panel.Mismatch()) << *panel.Mismatch();
  EXPECT_EQ(panel.PanelInterface(), c.interface);
  EXPECT_TRUE(rig.Power().PanelPowerOn());
  EXPECT_EQ(rig.Engine().MipiPortEnables(), 1u);
  EXPECT_EQ(rig.Reg(GFX_REG_MIPI_PORT_CONTROL) & ~GFX_MIPI_PORT_BIT23, c.mipiPort);
  EXPECT_EQ(rig.Reg(GFX_DSI_FUNC_PRG), c.function);
  EXPECT_EQ(rig.Reg(GFX_DSI_DEVICE_READY), 1u);
  EXPECT_TRUE(rig.Engine().PipeEnabled(GFX_PIPE_A));
  EXPECT_FALSE(rig.Engine().PipeEnabled(GFX_PIPE_B));
  // The plane scans 1366 x 768 out of stolen memory, programmed as 1368
  // wide with a 64-byte-aligned stride of 1376 pixels.
  auto plane = rig.Engine().PlaneOf(GFX_PIPE_A);
  EXPECT_TRUE(plane.enabled);
  EXPECT_EQ(plane.format, 6u);
  EXPECT_EQ(plane.surface, 0u);
  EXPECT_EQ(plane.stride, 1376u * 4);
  EXPECT_EQ(plane.width, 1368u);
  EXPECT_EQ(plane.height, 768u);
  EXPECT_EQ(rig.Reg(GFX_DSI_DPI_RESOLUTION), 1368u | 768u << 16);
  EXPECT_EQ(rig.Reg(GFX_REG_PIPE_SOURCE(GFX_PIPE_A)), 1367u << 16 | 767u);
  EXPECT_EQ(rig.Reg(GFX_REG_PIPE_TIMING(GFX_PIPE_A)) & 0xFFFF, 1367u);
  EXPECT_TRUE(rig.Engine().PllLocked(GFX_PIPE_A));
  ASSERT_EQ(rig.Engine().PllEnables().size(), 1u);
  EXPECT_TRUE(rig.Engine().VgaPlaneDisabled());
  // The backlight comes on from the timer, not inside the bring-up.
  EXPECT_FALSE(rig.Power().BacklightOn());
  rig.Wait(250000);
  EXPECT_TRUE(rig.Power().BacklightOn());
  EXPECT_TRUE(rig.platform().FaultReports().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Interfaces, GfxPanelBringUp,
    ::testing::Values(PanelCase{"Interface4Stock", 4, true, 0x204, GFX_MIPI_PORT_ENABLE | GFX_MIPI_PORT_LANES},
                      PanelCase{"Interface4At18Bits", 4, false, 0x184,
                                GFX_MIPI_PORT_ENABLE | GFX_MIPI_PORT_18BIT | GFX_MIPI_PORT_LANES},
                      PanelCase{"Interface1", 1, true, 0x204, GFX_MIPI_PORT_ENABLE | GFX_MIPI_PORT_LANES},
                      PanelCase{"Interface1At18Bits", 1, false, 0x184,
                                GFX_MIPI_PORT_ENABLE | GFX_MIPI_PORT_18BIT | GFX_MIPI_PORT_LANES},
                      PanelCase{"BridgeInterface3", 3, true, 0x204, GFX_MIPI_PORT_ENABLE | GFX_MIPI_PORT_LANES},
                      PanelCase{"BridgeInterface3At18Bits", 3, false, 0x184,
                                GFX_MIPI_PORT_ENABLE | GFX_MIPI_PORT_18BIT | GFX_MIPI_PORT_LANES}),
    [](const auto& info) { return std::string(info.param.name); });

// The stock panel's clock, 70700 kHz on interface 4 at 24 bits: target
// 42400, and the PLL runs the table entry nearest to it.
TEST(GfxModeSet, TheStockPanelsPllRunsTheEntryNearestItsTarget) {
  Rig rig;
  std::vector<GFX_PLL_DIVIDER> table(GFX_PLL_TABLE_ENTRIES);
  GfxBuildPllTable(table.data());
  const auto& entry = table[GfxPllChooseEntry(table.data(), 42400)];
  ASSERT_EQ(rig.Engine().PllEnables().size(), 1u);
  const auto& enable = rig.Engine().PllEnables()[0];
  EXPECT_EQ(enable.pipe, GFX_PIPE_A);
  EXPECT_EQ(enable.divider, GfxPllMCode(entry.M));
  EXPECT_EQ(enable.control, GFX_PLL_ENABLE | GFX_PLL_POST_DIVIDER(entry.P));
  // The PWM: 19.2 MHz / (200 Hz x 100) = 960, duty 200 x 99 / 255 = 77 %.
  EXPECT_EQ(rig.Power().PwmDivisor(), 960u);
  EXPECT_EQ(rig.Power().PwmDuty(), 77u);
}

// What the interface-1 panel and the bridge received, packet by packet:
// the board's panel checks it, and here the brightness and panel-power
// members reach it through the DSI link once it is set up.
TEST(GfxModeSet, BrightnessAndPanelPowerOfADsiPanelGoOverTheLink) {
  Rig rig(PanelBoard(1));
  auto& panel = rig.Panel();
  ASSERT_TRUE(panel.Lit());
  const std::size_t setUp = panel.Received().size();
  EFI_HANDLE child = rig.Children()[0];
  auto* brightness = rig.On<BRIGHTNESS_PROTOCOL>(child, kBrightnessGuid);
  auto* power = rig.On<PANEL_POWER_PROTOCOL>(child, kPanelPowerGuid);
  ASSERT_NE(brightness, nullptr);
  ASSERT_NE(power, nullptr);

  ASSERT_EQ(brightness->SetBrightness(brightness, 0x40), EFI_SUCCESS);
  // Display off, the level, display on, the PWM frequency word.
  ASSERT_EQ(panel.Received().size(), setUp + 4);
  EXPECT_EQ(panel.Received()[setUp + 0], (DsiPacket{0x15, {0x40, 0x01}}));
  EXPECT_EQ(panel.Received()[setUp + 1], (DsiPacket{0x15, {0x6C, 0x40}}));
  EXPECT_EQ(panel.Received()[setUp + 2], (DsiPacket{0x15, {0x40, 0x00}}));
  EXPECT_EQ(panel.Received()[setUp + 3].bytes[0], 0x56);
  EXPECT_TRUE(panel.Lit());

  ASSERT_EQ(power->PanelOff(power), EFI_SUCCESS);
  EXPECT_FALSE(panel.Lit());
  EXPECT_EQ(panel.Received().back(), (DsiPacket{0x15, {0xAF, 0x44}}));
  ASSERT_EQ(power->PanelOn(power), EFI_SUCCESS);
  EXPECT_TRUE(panel.Lit());
  EXPECT_TRUE(rig.platform().FaultReports().empty());
}

// A command-mode record of a panel script after the driver's bring-up, run by
// the firmware's interpreter on the board's display engine with the block
// where the driver puts it: below the translation table, which lies at the top
// of stolen memory, far from 0. The panel gets exactly the record's bytes.
TEST(GfxModeSet, ACommandModeRecordReachesThePanelAsItsBytes) {
  struct Board {
    Rig& rig;
    static UINT32 Read32(VOID* c, UINT32 offset) {
      return static_cast<UINT32>(static_cast<Board*>(c)->rig.platform().Bus().Read("GfxOutputDxe", kGfxRegisterBase + offset, 4));
    }
    static VOID Write32(VOID* c, UINT32 offset, UINT32 value) {
      static_cast<Board*>(c)->rig.platform().Bus().Write("GfxOutputDxe", kGfxRegisterBase + offset, 4, value);
    }
    static VOID Stall(VOID* c, UINTN us) { static_cast<Board*>(c)->rig.Wait(us); }
    static UINT32 Buffer(VOID* c, CONST UINT8* bytes, UINTN length) {
      const UINT32 address = Read32(c, GFX_REG_GTT_BASE) - GFX_DSI_CMD_BUFFER_SIZE;
      static_cast<Board*>(c)->rig.platform().Memory().Write(address, bytes, length);
      return address;
    }
  };
  for (UINT8 kind : {GFX_DSI_CMD_MODE_4, GFX_DSI_CMD_MODE_5}) {
    SCOPED_TRACE(int(kind));
    Rig rig(PanelBoard(1));
    ASSERT_TRUE(rig.Panel().Lit());
    ASSERT_NE(rig.Reg(GFX_REG_GTT_BASE), 0u);
    const std::size_t setUp = rig.Panel().Received().size();
    // Seven bytes from the record's fourth byte on: six in the record, one
    // spilling into the next.
    static_assert(GFX_SCRIPT_RECORD_SIZE == 9);
    const UINT8 script[] = {GFX_SCRIPT_DSI, kind, 6, 0x2C, 0x10, 0x20, 0x30, 0x40, 0x50,
                            0x60, 0, 0, 0, 0, 0, 0, 0, 0,
                            GFX_SCRIPT_END};
    Board board{rig};
    const GFX_SCRIPT_HOST host = {&board, &Board::Read32, &Board::Write32, &Board::Stall, &Board::Buffer};
    ASSERT_EQ(GfxRunScript(&host, script, sizeof script), EFI_SUCCESS);
    ASSERT_EQ(rig.Panel().Received().size(), setUp + 1);
    EXPECT_EQ(rig.Panel().Received().back(), (DsiPacket{kDsiDcsLong, {0x2C, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60}}));
    EXPECT_TRUE(rig.Panel().Lit());
    EXPECT_TRUE(rig.platform().FaultReports().empty());
  }
}

// The stock interface-4 panel's brightness is the PMIC's PWM duty.
TEST(GfxModeSet, BrightnessOfTheStockPanelIsThePwmDuty) {
  Rig rig;
  auto* brightness = rig.On<BRIGHTNESS_PROTOCOL>(rig.Children()[0], kBrightnessGuid);
  const std::size_t packets = rig.Panel().Received().size();
  ASSERT_EQ(brightness->SetBrightness(brightness, 255), EFI_SUCCESS);
  EXPECT_EQ(rig.Power().PwmDuty(), 99u);
  ASSERT_EQ(brightness->SetBrightness(brightness, 0), EFI_SUCCESS);
  EXPECT_EQ(rig.Power().PwmDuty(), 0u);
  EXPECT_EQ(rig.Panel().Received().size(), packets);  // nothing over the DSI link
}

// Panel and monitor driven together: the panel on pipe A, the HDMI sink
// sees the fixed 1280 x 720 picture scaled from the 1360 x 768 source.
// Disconnecting switches both off: the backlight, the HDMI port and pipe B.
TEST(GfxModeSet, TheDualDisplayDrivesBothPipesAndStopSwitchesThemOff) {
  Rig rig(DisplayBoard("dual-display"));
  EXPECT_TRUE(rig.Panel().Lit());
  const auto& picture = rig.Sink().Current();
  EXPECT_TRUE(picture.active);
  EXPECT_EQ(picture.width, 1280u);
  EXPECT_EQ(picture.height, 720u);
  EXPECT_EQ(picture.hTotal, 1650u);
  EXPECT_EQ(picture.vTotal, 750u);
  EXPECT_EQ(picture.sourceWidth, 1360u);
  EXPECT_EQ(picture.sourceHeight, 768u);
  EXPECT_TRUE(picture.scaled);
  EXPECT_TRUE(rig.Engine().PipeEnabled(GFX_PIPE_A));
  EXPECT_TRUE(rig.Engine().PipeEnabled(GFX_PIPE_B));
  EXPECT_EQ(rig.Engine().PlaneOf(GFX_PIPE_B).stride, 5440u);
  rig.Wait(250000);
  EXPECT_TRUE(rig.Power().BacklightOn());

  ASSERT_EQ(rig.bs()->DisconnectController(rig.Controller(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_FALSE(rig.Power().BacklightOn());
  EXPECT_FALSE(rig.Sink().Current().active);
  EXPECT_FALSE(rig.Engine().PipeEnabled(GFX_PIPE_B));
  EXPECT_EQ(rig.Reg(GFX_REG_HDMI_CONTROL) & GFX_HDMI_ENABLE, 0u);
  EXPECT_EQ(rig.Reg(GFX_REG_PANEL_FITTER), 0u);
  EXPECT_EQ(rig.Reg(GFX_REG_PLL_CONTROL_B) & GFX_PLL_ENABLE, 0u);
  // Connected again, the panel's power-up runs anew.
  const unsigned writes = rig.Power().Writes(PMIC_REG_PANEL_POWER);
  ASSERT_EQ(rig.bs()->ConnectController(rig.Controller(), nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_EQ(rig.Power().Writes(PMIC_REG_PANEL_POWER), writes + 1);
  EXPECT_EQ(rig.Engine().MipiPortEnables(), 1u);  // the port stayed on
  EXPECT_TRUE(rig.Sink().Current().active);
  EXPECT_TRUE(rig.platform().FaultReports().empty());
}

// A monitor whose child is not the active one gets no signal.
TEST(GfxModeSet, AMonitorBesideTheActivePanelStaysDark) {
  Rig rig(DisplayBoard("hdmi-monitor"));
  EXPECT_TRUE(rig.Panel().Lit());
  EXPECT_TRUE(rig.Sink().Plugged());
  EXPECT_FALSE(rig.Sink().Current().active);
  EXPECT_FALSE(rig.Engine().PipeEnabled(GFX_PIPE_B));
}

// A PMIC whose mailbox stays busy: each access gives up after 2000 polls
// 1 ms apart with EFI_TIMEOUT, the bring-up goes on without the rail, and
// the boot goes on.
TEST(GfxModeSet, APmicThatStaysBusyTimesOutAfter2000PollsAndTheBootGoesOn) {
  BoardConfig config = DisplayBoard();
  config.faults.push_back(FaultPlan::FromJson({{"point", "mailbox.busy"}, {"command", 0xFF}, {"forever", true}}));
  Rig rig(config);
  ASSERT_NE(rig.Gop(), nullptr);
  EXPECT_FALSE(rig.Power().PanelPowerOn());
  EXPECT_FALSE(rig.Panel().Lit());
  auto power = rig.DebugLines("panel power on");
  ASSERT_EQ(power.size(), 1u);
  EXPECT_NE(power[0].find("Time out"), std::string::npos) << power[0];
  // The panel rail's read waited for the command it sent (2000 polls); the
  // PWM's first write found the mailbox busy before it sent (2000 more).
  // The one other 1 ms stall is the PLL's settle time.
  EXPECT_EQ(rig.Stalls(1000), 2 * 2000u + 1);
  EXPECT_EQ(rig.DebugLines("PWM").size() + rig.DebugLines("panel commands").size(), 1u);
}

// A PLL that never locks (the DSI link has no clock) and a DSI link that
// stops answering: each wait ends within its bound, the bring-up goes on to
// switch the pipe on, and the panel stays dark.
TEST(GfxModeSet, APllThatNeverLocksAndADeadDsiLinkEndTheirWaitsAndTheBootGoesOn) {
  struct Case {
    const char* point;
    const char* message;
    bool lit;
  };
  static_assert(GFX_DSI_POLL_LIMIT == 1000);
  for (const auto& c : {Case{"display.pll-no-lock", "display PLL for 70700 kHz: Device Error", false},
                        Case{"display.dsi-fifo-full", "panel commands (interface 4): Time out", false}}) {
    SCOPED_TRACE(c.point);
    BoardConfig config = DisplayBoard();
    config.faults.push_back(FaultPlan::FromJson({{"point", c.point}}));
    Rig rig(config);
    ASSERT_NE(rig.Gop(), nullptr);
    EXPECT_EQ(rig.DebugLines(c.message).size(), 1u);
    EXPECT_TRUE(rig.Engine().PipeEnabled(GFX_PIPE_A));
    EXPECT_EQ(rig.Panel().Lit(), c.lit);
  }
}

}  // namespace
}  // namespace vboard::test
