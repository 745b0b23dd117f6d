// The display engine model alone, driven through its registers: the PLL
// that locks a set time after it is enabled, the DSI FIFOs that fill and
// drain and hand their packets to the panel, the command-mode engine that
// reads its block from physical memory, and pipe B's signal
// to the HDMI sink.
#include <gtest/gtest.h>

#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Devices/DisplayEngine.h"
#include "Devices/DsiPanel.h"
#include "Devices/HdmiSink.h"

namespace vboard {
namespace {

constexpr PhysAddr kTable = 0x00100000;   // the translation table, in RAM
constexpr PhysAddr kPage = 0x00300000;    // a command-mode block, in RAM

struct Rig {
  Rig() {
    engine.ConnectPanel(&panel);
    engine.ConnectHdmi(&sink);
    engine.Attach(platform);
    panel.SetPower(true);
  }
  Platform platform;
  DisplayEngine engine;
  DsiPanel panel{3, {}};
  HdmiSink sink{true};

  void Write(std::uint32_t offset, std::uint32_t value) { platform.Bus().Write("Driver", kGfxRegisterBase + offset, 4, value); }
  std::uint32_t Read(std::uint32_t offset) {
    return static_cast<std::uint32_t>(platform.Bus().Read("Driver", kGfxRegisterBase + offset, 4));
  }
  void Pass(std::uint64_t ns) { platform.Time().Advance(ns); }
  void LockPll() {
    Write(GFX_REG_PLL_DIVIDER(GFX_PIPE_A), 265);
    Write(GFX_REG_PLL_CONTROL_A, GFX_PLL_ENABLE | GFX_PLL_POST_DIVIDER(4));
    Pass(DisplayEngine::kPllLockNs);
  }
};

TEST(DisplayEngine, PipeAsPllLocksASetTimeAfterItIsEnabledAndUnlocksWhenDisabled) {
  Rig rig;
  rig.Write(GFX_REG_PIPE_CONFIG(GFX_PIPE_A), GFX_PIPE_ENABLE);
  EXPECT_EQ(rig.Read(GFX_REG_PIPE_CONFIG(GFX_PIPE_A)), GFX_PIPE_ENABLE | GFX_PIPE_ACTIVE);
  rig.Write(GFX_REG_PLL_DIVIDER(GFX_PIPE_A), 265);
  rig.Write(GFX_REG_PLL_CONTROL_A, GFX_PLL_ENABLE | GFX_PLL_POST_DIVIDER(4));
  EXPECT_EQ(rig.Read(GFX_REG_PIPE_CONFIG(GFX_PIPE_A)) & GFX_PIPE_DSI_PLL_LOCKED, 0u);
  rig.Pass(DisplayEngine::kPllLockNs);
  EXPECT_EQ(rig.Read(GFX_REG_PIPE_CONFIG(GFX_PIPE_A)) & GFX_PIPE_DSI_PLL_LOCKED, GFX_PIPE_DSI_PLL_LOCKED);
  ASSERT_EQ(rig.engine.PllEnables().size(), 1u);
  EXPECT_EQ(rig.engine.PllEnables()[0].divider, 265u);
  rig.Write(GFX_REG_PLL_CONTROL_A, 0);
  EXPECT_FALSE(rig.engine.PllLocked(GFX_PIPE_A));
  // The running bit follows the enable, and the pipe cannot be made to show it.
  rig.Write(GFX_REG_PIPE_CONFIG(GFX_PIPE_A), GFX_PIPE_ACTIVE);
  EXPECT_EQ(rig.Read(GFX_REG_PIPE_CONFIG(GFX_PIPE_A)), 0u);
}

TEST(DisplayEngine, DsiFifosFillToTheirDepthDrainOnTheLinkAndFeedThePanel) {
  Rig rig;
  rig.LockPll();
  // A long packet: two data words, then its control word.
  rig.Write(GFX_DSI_LP_GEN_DATA, 0x0003013C);
  rig.Write(GFX_DSI_LP_GEN_DATA, 0x00000001);
  rig.Write(GFX_DSI_LP_GEN_CONTROL, 0x0629);
  ASSERT_EQ(rig.panel.Received().size(), 1u);
  EXPECT_EQ(rig.panel.Received()[0], (DsiPacket{0x29, {0x3C, 0x01, 0x03, 0x00, 0x01, 0x00}}));
  // Each register access takes 1 us; an entry takes kDsiEntryNs on the link,
  // so a burst of writes fills the FIFO and a word beyond its depth is lost,
  // and said so.
  static_assert(DisplayEngine::kDsiEntryNs > (DisplayEngine::kDsiControlFifoWords + 1) * 1000);
  for (unsigned i = 1; i <= DisplayEngine::kDsiControlFifoWords; i++) rig.Write(GFX_DSI_LP_GEN_CONTROL, 0x1105);
  const std::uint32_t status = rig.Read(GFX_DSI_FIFO_STATUS);
  EXPECT_EQ(status & (GFX_DSI_FIFO_LP_CONTROL_FULL | GFX_DSI_FIFO_HS_CONTROL_FULL), GFX_DSI_FIFO_LP_CONTROL_FULL);
  EXPECT_EQ(rig.platform.FaultReports().size(), 1u);
  EXPECT_EQ(rig.panel.Received().size(), DisplayEngine::kDsiControlFifoWords);
  // One entry's time on the link makes room again.
  rig.Pass(DisplayEngine::kDsiEntryNs);
  EXPECT_EQ(rig.Read(GFX_DSI_FIFO_STATUS) & GFX_DSI_FIFO_LP_CONTROL_FULL, 0u);
  EXPECT_EQ(rig.Read(GFX_DSI_FIFO_STATUS) & GFX_DSI_FIFO_CMD_EMPTY, GFX_DSI_FIFO_CMD_EMPTY);
}

TEST(DisplayEngine, WithoutALockedPllNothingReachesThePanel) {
  Rig rig;
  rig.Write(GFX_DSI_LP_GEN_CONTROL, 0x1105);
  rig.Write(GFX_DSI_DPI_CONTROL, 2);
  EXPECT_TRUE(rig.panel.Received().empty());
  EXPECT_FALSE(rig.panel.Lit());
}

TEST(DisplayEngine, CommandModeSendsThePhysicalBlockAsADcsLongWrite) {
  // Both kinds' flags: the block is read where the address register points,
  // whatever the translation table maps there.
  for (std::uint32_t flags : {GFX_DSI_CMD_START, GFX_DSI_CMD_START | GFX_DSI_CMD_KIND4}) {
    SCOPED_TRACE(flags);
    Rig rig;
    rig.LockPll();
    rig.platform.Memory().Store<std::uint32_t>(kTable + 4 * (kPage >> 12), static_cast<std::uint32_t>(kTable) | 1);
    rig.Write(GFX_REG_GTT_BASE, static_cast<std::uint32_t>(kTable));
    const std::uint8_t block[5] = {0x2C, 0x11, 0x22, 0x33, 0x44};
    rig.platform.Memory().Write(kPage + 0x10, block, sizeof block);
    rig.Write(GFX_DSI_CMD_ADDRESS, static_cast<std::uint32_t>(kPage + 0x10) | flags);
    rig.Write(GFX_DSI_CMD_LENGTH, sizeof block);
    ASSERT_EQ(rig.panel.Received().size(), 1u);
    EXPECT_EQ(rig.panel.Received()[0], (DsiPacket{kDsiDcsLong, {0x2C, 0x11, 0x22, 0x33, 0x44}}));
    // Busy until the transfer's time has passed.
    EXPECT_EQ(rig.Read(GFX_DSI_CMD_ADDRESS) & GFX_DSI_CMD_START, GFX_DSI_CMD_START);
    EXPECT_EQ(rig.Read(GFX_DSI_FIFO_STATUS) & GFX_DSI_FIFO_CMD_EMPTY, 0u);
    rig.Pass(DisplayEngine::kCommandModeNs);
    EXPECT_EQ(rig.Read(GFX_DSI_CMD_ADDRESS), (kPage + 0x10) | (flags & ~GFX_DSI_CMD_START));
    EXPECT_EQ(rig.Read(GFX_DSI_FIFO_STATUS) & GFX_DSI_FIFO_CMD_EMPTY, GFX_DSI_FIFO_CMD_EMPTY);
    EXPECT_TRUE(rig.platform.FaultReports().empty());
  }
}

TEST(DisplayEngine, ACommandModeBlockOutsideRamIsReportedAndNotSent) {
  const RamRegion ram = PlatformConfig::DefaultRam()[0];
  const std::uint32_t end = static_cast<std::uint32_t>(ram.base + ram.size);
  struct Case {
    const char* what;
    std::uint32_t address, length;
  };
  for (const Case& c : {Case{"above RAM", end, 4}, Case{"running past its end", end - 4, 8},
                        Case{"of no bytes", 0x1000, 0}}) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.LockPll();
    rig.Write(GFX_DSI_CMD_ADDRESS, c.address | GFX_DSI_CMD_START);
    rig.Write(GFX_DSI_CMD_LENGTH, c.length);
    EXPECT_TRUE(rig.panel.Received().empty());
    EXPECT_EQ(rig.platform.FaultReports().size(), 1u);
  }
}

TEST(DisplayEngine, PipeBWithTheHdmiPortOnIsThePictureTheSinkShows) {
  Rig rig;
  rig.Write(GFX_REG_PIPE_TIMING(GFX_PIPE_B), 0x067104FF);
  rig.Write(GFX_REG_PIPE_TIMING(GFX_PIPE_B) + 0x0C, 0x02ED02CF);
  rig.Write(GFX_REG_PIPE_SOURCE(GFX_PIPE_B), 0x054F02FF);
  rig.Write(GFX_REG_PIPE_CONFIG(GFX_PIPE_B), GFX_PIPE_ENABLE);   // the port is still off
  EXPECT_FALSE(rig.sink.Current().active);
  rig.Write(GFX_REG_PIPE_CONFIG(GFX_PIPE_B), 0);
  rig.Write(GFX_REG_HDMI_CONTROL, GFX_HDMI_ENABLE);
  rig.Write(GFX_REG_PANEL_FITTER, GFX_PANEL_FITTER_PIPE_B);
  rig.Write(GFX_REG_PIPE_CONFIG(GFX_PIPE_B), GFX_PIPE_ENABLE);
  HdmiSink::Signal expected{true, 1280, 720, 1650, 750, 1360, 768, true};
  EXPECT_EQ(rig.sink.Current(), expected);
  rig.Write(GFX_REG_PIPE_CONFIG(GFX_PIPE_B), 0);
  EXPECT_FALSE(rig.sink.Current().active);
  EXPECT_EQ(rig.sink.History().size(), 4u);
}

}  // namespace
}  // namespace vboard
