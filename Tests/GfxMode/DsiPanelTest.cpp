// The DSI panel models against the firmware's stored scripts, run by the
// firmware's interpreter on an engine face that hands each DSI write to the
// panel as the display engine model will.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Devices/DsiPanel.h"

#include <Library/GfxModeLib.h>

namespace {

using vboard::DsiPacket;
using vboard::DsiPanel;

struct PanelPort {
  DsiPanel &panel;
  static UINT32 Read(VOID *, UINT32) { return GFX_DSI_FIFO_CMD_EMPTY; }
  static VOID Write(VOID *c, UINT32 offset, UINT32 value) {
    auto &panel = static_cast<PanelPort *>(c)->panel;
    if (offset == GFX_DSI_LP_GEN_DATA || offset == GFX_DSI_HS_GEN_DATA) panel.Data(value);
    if (offset == GFX_DSI_LP_GEN_CONTROL || offset == GFX_DSI_HS_GEN_CONTROL) panel.Control(value);
    if (offset == GFX_DSI_DPI_CONTROL && value == 2) panel.VideoOn();
    if (offset == GFX_DSI_DPI_CONTROL && value == 1) panel.VideoOff();
  }
  static VOID Stall(VOID *, UINTN) {}
  static UINT32 Buffer(VOID *, CONST UINT8 *, UINTN) { return 0; }
  EFI_STATUS Run(const UINT8 *script, UINTN size) {
    GFX_SCRIPT_HOST host = {this, &Read, &Write, &Stall, &Buffer};
    return GfxRunScript(&host, script, size);
  }
};

TEST(DsiPanel, BridgeLightsAfterTheStoredScriptAndItsModeWord) {
  for (bool bits24 : {true, false}) {
    DsiPanel panel(3, vboard::DsiSequenceInterface3(bits24, true));
    PanelPort port{panel};
    panel.SetPower(true);
    ASSERT_EQ(port.Run(GFX_SCRIPT_C3, GFX_SCRIPT_C3_SIZE), EFI_SUCCESS);
    // The mode word of the bridge, as the bring-up sends it after C3.
    std::uint32_t mode = bits24 ? 0x00A00120 : 0x00A00020;
    PanelPort::Write(&port, GFX_DSI_LP_GEN_DATA, 0x0450 | (mode & 0xFFFF) << 16);
    PanelPort::Write(&port, GFX_DSI_LP_GEN_DATA, mode >> 16);
    EXPECT_FALSE(panel.Lit());
    PanelPort::Write(&port, GFX_DSI_LP_GEN_CONTROL, 0x0629);
    PanelPort::Write(&port, GFX_DSI_DPI_CONTROL, 2);
    EXPECT_TRUE(panel.Lit()) << panel.Mismatch().value_or("");
    EXPECT_EQ(panel.Received().size(), 19u);
  }
}

TEST(DsiPanel, WrongOrUnpoweredSequencesStayDark) {
  // The 18-bit mode word where the panel needs 24 bits.
  DsiPanel panel(3, vboard::DsiSequenceInterface3(true, true));
  PanelPort port{panel};
  panel.SetPower(true);
  ASSERT_EQ(port.Run(GFX_SCRIPT_C3, GFX_SCRIPT_C3_SIZE), EFI_SUCCESS);
  PanelPort::Write(&port, GFX_DSI_LP_GEN_DATA, 0x0020'0450);
  PanelPort::Write(&port, GFX_DSI_LP_GEN_DATA, 0x00A0);
  PanelPort::Write(&port, GFX_DSI_LP_GEN_CONTROL, 0x0629);
  PanelPort::Write(&port, GFX_DSI_DPI_CONTROL, 2);
  EXPECT_FALSE(panel.Lit());
  ASSERT_TRUE(panel.Mismatch());
  EXPECT_NE(panel.Mismatch()->find("packet 18"), std::string::npos) << *panel.Mismatch();

  // Commands sent before the panel has power.
  DsiPanel dark(4, vboard::DsiSequenceInterface4());
  for (int i = 0; i < 2; i++) {
    dark.Control(0x00A0F323); dark.Control(0x00481923); dark.Control(3);
  }
  dark.SetPower(true);
  dark.VideoOn();
  EXPECT_FALSE(dark.Lit());

  // Half the sequence, then video on.
  DsiPanel half(4, vboard::DsiSequenceInterface4());
  half.SetPower(true);
  half.Control(0x00A0F323); half.Control(0x00481923); half.Control(3);
  half.VideoOn();
  EXPECT_FALSE(half.Lit());
  EXPECT_FALSE(half.Mismatch());
  // The rest lights it; a power cycle darkens it and wants the sequence again.
  half.Control(0x00A0F323); half.Control(0x00481923); half.Control(3);
  half.VideoOn();
  EXPECT_TRUE(half.Lit());
  half.Control(0x00FF6C15);   // a brightness command after set-up is taken
  half.VideoOn();
  EXPECT_TRUE(half.Lit());
  half.SetPower(false);
  half.SetPower(true);
  half.VideoOn();
  EXPECT_FALSE(half.Lit());
}

TEST(DsiPanel, Interface1SequenceFromTheTiming) {
  vboard::DsiPanelTiming t;
  t.clockKhz = 70700; t.hActive = 1368; t.hBlank = 192; t.hSyncOffset = 48; t.hSyncWidth = 32;
  t.vActive = 768; t.vBlank = 22; t.vSyncOffset = 3; t.vSyncWidth = 5;
  t.brightness = 0x80; t.pwmFrequencyHz = 20000;
  auto s = vboard::DsiSequenceInterface1(t);
  ASSERT_EQ(s.size(), 25u);
  EXPECT_EQ(s[0], (DsiPacket{0x05, {0x11, 0x00}}));   // exit sleep, from the class-2 command script
  EXPECT_EQ(s[1], (DsiPacket{0x29, {0x92, 48, 32, 112, 0x00, 0x05, 0x58}}));
  EXPECT_EQ(s[2], (DsiPacket{0x29, {0x8B, 3, 5, 14, 0x00, 0x03, 0x00}}));
  // Line rate 1920: f = 71, c = 354, d = 23.
  const std::uint8_t rate[6][2] = {{0xA0, 23}, {0xA2, 0x62}, {0xA4, 0x01}, {0xA6, 0x62}, {0xA8, 0x01}, {0xAA, 0}};
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(s[3 + i], (DsiPacket{0x15, {rate[i][0], rate[i][1]}})) << i;
  }
  EXPECT_EQ(s[9], (DsiPacket{0x15, {0x3A, 0x07}}));
  EXPECT_EQ(s[12], (DsiPacket{0x29, {0x2A, 0, 0, 0, 0x00, 0x05, 0x57}}));
  EXPECT_EQ(s[13], (DsiPacket{0x29, {0x2B, 0, 0, 0, 0x00, 0x02, 0xFF}}));
  // o = 2 x (48 + 1368) = 2832 = 0x0B10.
  EXPECT_EQ(s[14], (DsiPacket{0x15, {0xAC, 0x16 | 0x10}}));
  EXPECT_EQ(s[15], (DsiPacket{0x15, {0xAD, 0x0B | 0x0B}}));
  EXPECT_EQ(s[18], (DsiPacket{0x15, {0x6C, 0x80}}));
  // F = 70700 x 10000 / (20000 x 255) = 138: nearer to 128 than to 256, n = 7.
  EXPECT_EQ(s[19], (DsiPacket{0x15, {0x56, 0x78}}));
  EXPECT_EQ(s[24], (DsiPacket{0x15, {0x40, 0x00}}));

  // Line rate 2600: g = 708, c = 141, d = 12; another rate sends no rate words.
  t.clockKhz = 70750; t.lineRate = 2600; t.pwmFrequencyHz = 200;
  s = vboard::DsiSequenceInterface1(t);
  EXPECT_EQ(s[3], (DsiPacket{0x15, {0xA0, 12}}));
  EXPECT_EQ(s[4], (DsiPacket{0x15, {0xA2, 141}}));
  EXPECT_EQ(s[19], (DsiPacket{0x15, {0x56, 0x08 | 14 << 4}}));   // F = 13872: 16384 is nearer than 8192
  t.lineRate = 2000;
  EXPECT_EQ(vboard::DsiSequenceInterface1(t).size(), 19u);
}

}  // namespace
