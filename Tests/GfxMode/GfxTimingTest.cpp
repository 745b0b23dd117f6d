// Timing conversion of a detailed timing descriptor and the pipe and DSI
// timing register values.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include <Library/GfxModeLib.h>

namespace {

// 1366 x 768, 76.0 MHz, blank 194 / 22, sync offset 48 / 3, width 32 / 5.
std::array<UINT8, GFX_DTD_SIZE> PanelDtd (UINT8 flags) {
  return {0xB0, 0x1D, 0x56, 0xC2, 0x50, 0x00, 0x16, 0x30, 0x30, 0x20, 0x35, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, flags};
}

TEST(GfxTiming, PanelDtdWidenedTo1368) {
  GFX_TIMING t{};
  auto dtd = PanelDtd(0x1E);
  GfxTimingFromDtd(dtd.data(), &t);
  EXPECT_EQ(t.ClockKhz, 76000u);
  EXPECT_EQ(t.HActive, 1368u);   // 1366 + (1366 & 3)
  EXPECT_EQ(t.HBlank, 192u);     // the total stays 1560
  EXPECT_EQ(t.HSyncOffset, 48u);
  EXPECT_EQ(t.HSyncWidth, 32u);
  EXPECT_EQ(t.VActive, 768u);
  EXPECT_EQ(t.VBlank, 22u);
  EXPECT_EQ(t.VSyncOffset, 3u);
  EXPECT_EQ(t.VSyncWidth, 5u);
  EXPECT_EQ(t.Interlaced, 0);
  EXPECT_EQ(GfxProgrammedWidth(1366), 1368u);
  EXPECT_EQ(GfxProgrammedWidth(1920), 1920u);
  EXPECT_EQ(GfxProgrammedWidth(1361), 1362u);
  EXPECT_EQ(GfxPlaneStride(1366), 5504u);   // 1376 pixels a row
  EXPECT_EQ(GfxPlaneStride(1360), 5440u);
}

TEST(GfxTiming, PolarityAndHighBits) {
  struct Case { UINT8 flags; UINT8 h, v; };
  const Case cases[] = {{0x1E, 2, 2}, {0x18, 1, 1}, {0x1A, 2, 1}, {0x1C, 1, 2}, {0x16, 0, 0}, {0x08, 0, 0}};
  for (const auto &c : cases) {
    GFX_TIMING t{};
    auto dtd = PanelDtd(c.flags);
    GfxTimingFromDtd(dtd.data(), &t);
    EXPECT_EQ(t.HPolarity, c.h) << std::hex << int(c.flags);
    EXPECT_EQ(t.VPolarity, c.v) << std::hex << int(c.flags);
  }
  // Every high bit of the sync fields, the borders and interlace; an
  // active width of 4n + 3 with a blank of 1 does not wrap the blank.
  std::array<UINT8, GFX_DTD_SIZE> dtd = {0xFF, 0xFF, 0xFF, 0x01, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0, 0, 0, 7, 9, 0x80};
  GFX_TIMING t{};
  GfxTimingFromDtd(dtd.data(), &t);
  EXPECT_EQ(t.ClockKhz, 655350u);
  EXPECT_EQ(t.HActive, 4095u + 3);
  EXPECT_EQ(t.HBlank, 0u);
  EXPECT_EQ(t.HSyncOffset, 1023u);
  EXPECT_EQ(t.HSyncWidth, 1023u);
  EXPECT_EQ(t.VActive, 4095u);
  EXPECT_EQ(t.VBlank, 4095u);
  EXPECT_EQ(t.VSyncOffset, 63u);
  EXPECT_EQ(t.VSyncWidth, 63u);
  EXPECT_EQ(t.HBorder, 7u);
  EXPECT_EQ(t.VBorder, 9u);
  EXPECT_EQ(t.Interlaced, 1);
}

TEST(GfxTiming, PipeTimingRegisters) {
  GFX_TIMING t{};
  auto dtd = PanelDtd(0x1E);
  GfxTimingFromDtd(dtd.data(), &t);
  UINT32 v[GFX_PIPE_TIMING_COUNT];
  GfxPipeTimingValues(&t, v);
  EXPECT_EQ(v[0], 1367u | 1559u << 16);
  EXPECT_EQ(v[1], 1367u | 1559u << 16);
  EXPECT_EQ(v[2], 1415u | 1447u << 16);
  EXPECT_EQ(v[3], 767u | 789u << 16);
  EXPECT_EQ(v[4], 767u | 789u << 16);
  EXPECT_EQ(v[5], 770u | 775u << 16);
  // Borders and interlace: vertical lines are doubled.
  t.HBorder = 2; t.VBorder = 1; t.Interlaced = 1;
  GfxPipeTimingValues(&t, v);
  EXPECT_EQ(v[0], 1367u | 1563u << 16);
  EXPECT_EQ(v[1], 1369u | 1561u << 16);
  EXPECT_EQ(v[2], 1417u | 1449u << 16);
  EXPECT_EQ(v[3], 1535u | 1581u << 16);
  EXPECT_EQ(v[4], 1536u | 1580u << 16);
  EXPECT_EQ(v[5], 1542u | 1547u << 16);
}

TEST(GfxTiming, DsiTimingRegisters) {
  GFX_TIMING t{};
  auto dtd = PanelDtd(0x1E);
  GfxTimingFromDtd(dtd.data(), &t);
  UINT32 v[GFX_DSI_TIMING_COUNT];
  GfxDsiTimingValues(&t, 0, v);   // 24-bit: byte clocks are 3/4 of pixels
  const UINT32 wide[] = {1368u | 768u << 16, 24, 84, 36, 1026, 5, 14, 3};
  for (int i = 0; i < 8; i++) EXPECT_EQ(v[i], wide[i]) << i;
  GfxDsiTimingValues(&t, 2, v);   // 18-bit packed: 4/36
  const UINT32 packed[] = {1368u | 768u << 16, 3, 12, 5, 152, 5, 14, 3};
  for (int i = 0; i < 8; i++) EXPECT_EQ(v[i], packed[i]) << i;
}

}  // namespace
