// What the panel shows: the console's text drawn on the graphics output in
// the board's font (compared with the font's own rendering of the text, cell
// by cell), scrolling, colours, a console without graphics output, and the
// scan-out the board composes the picture from.
//
// The panel's picture is composed from the scan-out registers the driver's
// bring-up programmed (pipe A, plane A at graphics address 0 with the
// output's pitch, the MIPI port) and the frame buffer behind the translation
// table its Start filled. The scan-out cases change one of those registers
// each.
#include <gtest/gtest.h>

#include <Platform/GfxDevice.h>

#include <string>
#include <vector>

#include "Board/Services/ConsoleFont.h"
#include "Board/Services/DisplayScreens.h"
#include "Board/Services/GraphicsConsole.h"
#include "DisplayRig.h"

namespace vboard::test {
namespace {

// The panel of the board's last boot as the driver left its plane.
struct PanelView {
  Picture picture;
  GraphicsConsole::Layout layout;
};

PanelView ShowPanel(Board& board) {
  Platform& platform = *board.LastPlatform();
  auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(platform.Protocols().Find(kGopGuid));
  if (!gop || !gop->Mode || !gop->Mode->Info) throw std::logic_error("no graphics output");
  const auto& info = *gop->Mode->Info;
  auto& engine = board.Devices().Get<DisplayEngine>("display");
  auto screens = DisplayScreens(platform, engine, info.HorizontalResolution, info.VerticalResolution, true);
  if (screens.empty() || !screens[0].shown) throw std::logic_error("the panel shows nothing");
  const ConsoleFont font = ConsoleFont::Load(kConsoleFontPath);
  return {screens[0].picture,
          ConsoleLayout(info.HorizontalResolution, info.VerticalResolution, font.Width(), font.Height())};
}

// Whether text row `row` of the console shows exactly `text` (padded with
// blanks to the row's end) in these colours, pixel for pixel as the font
// draws it.
bool RowShows(const PanelView& view, std::uint32_t row, std::u16string text, std::uint32_t fg = TextColour(7),
              std::uint32_t bg = TextColour(0)) {
  static const ConsoleFont font = ConsoleFont::Load(kConsoleFontPath);
  text.resize(view.layout.columns, u' ');
  TextBitmap expected = RenderText(font, text, fg, bg);
  for (std::uint32_t y = 0; y < expected.height; y++) {
    for (std::uint32_t x = 0; x < expected.width; x++) {
      std::uint32_t bgrx = expected.pixels[static_cast<std::size_t>(y) * expected.width + x];
      auto px = view.picture.Pixel(view.layout.x + x, view.layout.y + row * view.layout.cellHeight + y);
      if (px[0] != (bgrx >> 16 & 0xFF) || px[1] != (bgrx >> 8 & 0xFF) || px[2] != (bgrx & 0xFF)) return false;
    }
  }
  return true;
}

// The first text row showing `text`, or -1.
int RowOf(const PanelView& view, const std::u16string& text) {
  for (std::uint32_t row = 0; row < view.layout.rows; row++) {
    if (RowShows(view, row, text)) return static_cast<int>(row);
  }
  return -1;
}

TEST(Screen, TheStockBoardsPanelShowsTheConsoleTextInTheBoardsFont) {
  Board board(PresetBoard(*FindPreset("stock")));
  auto boots = board.Run();
  ASSERT_EQ(boots.back().end, EndKind::Handoff);
  PanelView view = ShowPanel(board);
  // The 80 x 25 cells in the middle of the 1366 x 768 panel.
  EXPECT_EQ(view.layout.columns, 80u);
  EXPECT_EQ(view.layout.rows, 25u);
  EXPECT_EQ(view.layout.x, (1366u - 80 * view.layout.cellWidth) / 2);
  // The updaters' version lines, one under the other.
  const std::u16string lines[] = {u"AtmelTouch Version : MXT1664S__APP_V1-1-AA_EXTID_20.ENC",
                                  u"AtmelTouch Config Version : KP630X-WINTEK-1106_V1.1AA.RAW",
                                  u"EC1 version : TBL-EC52K-0031", u"WINKey version : KP630X-ECFG_0103.ROM"};
  int first = RowOf(view, lines[0]);
  ASSERT_GE(first, 0) << "the first version line is not on the panel";
  for (int i = 1; i < 4; i++) EXPECT_TRUE(RowShows(view, first + i, lines[i])) << i;
  // Outside the text area the screen stays black.
  EXPECT_EQ(view.picture.Pixel(0, 0), (std::array<std::uint8_t, 3>{0, 0, 0}));
}

TEST(Screen, TheRpmbClearPromptAndItsProgressAreOnThePanel) {
  Board board(PresetBoard(*FindPreset("rpmb-clear")));
  BootResult first = board.Boot();
  ASSERT_EQ(first.end, EndKind::Reset);
  PanelView view = ShowPanel(board);
  int prompt = RowOf(view, u"Press <VOL_UP> to clear RPMB and <VOL_DOWN> to reject the request and continue.");
  ASSERT_GE(prompt, 0);
  // The dialogue ends its lines with a line feed alone, which moves the
  // cursor down but not back: each next line starts where the last ended,
  // and the first wraps at the row's end.
  EXPECT_TRUE(RowShows(view, prompt + 1, std::u16string(79, u' ') + u"C"));
  EXPECT_TRUE(RowShows(view, prompt + 2, u"learing RPMB is in progress..."));
  EXPECT_TRUE(RowShows(view, prompt + 3, std::u16string(30, u' ') + u"RPMB got cleared successfully."));
}

TEST(Screen, TextScrollsTakesBackspacesAndKeepsItsColours) {
  DisplayRig rig;
  auto* out = rig.platform().SystemTable()->ConOut;
  auto print = [&](const std::u16string& text) { out->OutputString(out, const_cast<CHAR16*>(text.c_str())); };
  out->ClearScreen(out);
  for (int i = 0; i < 30; i++) print(u"line " + std::u16string(1, u'A' + i / 10) + std::u16string(1, u'0' + i % 10) + u"\r\n");
  // The last row: a coloured word after an erased character.
  out->SetAttribute(out, EFI_YELLOW | EFI_BACKGROUND_BLUE);
  print(u"ab\bc");
  PanelView view = ShowPanel(rig.board());
  // Thirty lines on 25 rows: lines 6 to 29 on rows 0 to 23.
  EXPECT_TRUE(RowShows(view, 0, u"line A6"));
  EXPECT_TRUE(RowShows(view, 23, u"line C9"));
  EXPECT_EQ(RowOf(view, u"line A5"), -1);
  // "ac" in yellow on blue, the rest of the row as the last scroll blanked it.
  static const ConsoleFont font = ConsoleFont::Load(kConsoleFontPath);
  TextBitmap ac = RenderText(font, u"ac", TextColour(EFI_YELLOW), TextColour(1));
  for (std::uint32_t y = 0; y < ac.height; y++) {
    for (std::uint32_t x = 0; x < ac.width; x++) {
      std::uint32_t bgrx = ac.pixels[static_cast<std::size_t>(y) * ac.width + x];
      auto px = view.picture.Pixel(view.layout.x + x, view.layout.y + 24 * view.layout.cellHeight + y);
      ASSERT_EQ(px, (std::array<std::uint8_t, 3>{std::uint8_t(bgrx >> 16), std::uint8_t(bgrx >> 8), std::uint8_t(bgrx)}))
          << x << "," << y;
    }
  }
}

TEST(Screen, WithoutAGraphicsOutputTheConsoleStaysTextOnly) {
  BoardConfig config = DisplayBoard();
  config.dxeImages.clear();
  BoardRig rig(config);
  rig.board().RunBds();
  auto* out = rig.platform().SystemTable()->ConOut;
  std::u16string text = u"text only\r\n";
  EXPECT_EQ(out->OutputString(out, const_cast<CHAR16*>(text.c_str())), EFI_SUCCESS);
  EXPECT_NE(rig.platform().Con().Text().find("text only"), std::string::npos);
  for (const auto& event : rig.board().Tracer().Events()) {
    EXPECT_FALSE(event.src == "console" && event.ev == "screen");
  }
  // Nothing was drawn into the frame buffer.
  auto& memory = rig.platform().Memory();
  for (PhysAddr at = GFX_STOLEN_MEMORY_BASE; at < GFX_STOLEN_MEMORY_BASE + 0x200000; at += 4096) {
    ASSERT_EQ(memory.Load<std::uint32_t>(at), 0u);
  }
}

// The scan-out the board reads: each register the picture depends on, wrong
// or off, and the description a reader gets.
struct ScanOutCase {
  const char* name;
  std::uint64_t offset;   // register changed after the panel's plane is programmed
  std::uint64_t value;
  bool shown;
  const char* description;
};

class ScanOutRegisters : public ::testing::TestWithParam<ScanOutCase> {};

TEST_P(ScanOutRegisters, DecideWhatThePanelShows) {
  const auto& c = GetParam();
  DisplayRig rig;
  auto* gop = rig.Gop();
  ASSERT_NE(gop, nullptr);
  auto& engine = rig.board().Devices().Get<DisplayEngine>("display");
  if (c.offset) engine.Poke(c.offset, c.value);
  // A white pixel at (1, 2) of the frame buffer.
  rig.platform().Memory().Store<std::uint32_t>(gop->Mode->FrameBufferBase + 4 * (2 * gop->Mode->Info->PixelsPerScanLine + 1),
                                               0x00FFFFFF);
  auto screens = DisplayScreens(rig.platform(), engine, 1366, 768, true);
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0].display, "panel");
  EXPECT_EQ(screens[0].shown, c.shown);
  EXPECT_EQ(screens[0].description, c.description);
  // Shown: the plane's 1368 x 768 (the driver programs the 1366-pixel panel
  // 1368 wide); black: the panel's own size.
  EXPECT_EQ(screens[0].picture.width, c.shown ? 1368u : 1366u);
  EXPECT_EQ(screens[0].picture.height, 768u);
  EXPECT_EQ(screens[0].picture.Pixel(1, 2)[0], c.shown ? 0xFF : 0);
  // No HDMI monitor is driven: its picture is black at the port's output size.
  EXPECT_FALSE(screens[1].shown);
  EXPECT_EQ(screens[1].picture.width, 1280u);
}

INSTANTIATE_TEST_SUITE_P(
    Panel, ScanOutRegisters,
    ::testing::Values(
        ScanOutCase{"AsTheBringUpLeavesIt", 0, 0, true,
                    "plane A shows 1368 x 768 from graphics address 0x00000000, 5504 bytes a row"},
        ScanOutCase{"PipeOff", GFX_REG_PIPE_CONFIG(GFX_PIPE_A), 0, false, "black: pipe A is off"},
        ScanOutCase{"PlaneOff", GFX_REG_PLANE_CONTROL(GFX_PIPE_A), GFX_PLANE_FORMAT_BGRX,
                    false, "black: plane A is off"},
        ScanOutCase{"PortOff", GFX_REG_MIPI_PORT_CONTROL, 0, false, "black: the MIPI port is off"},
        ScanOutCase{"AnotherPixelFormat", GFX_REG_PLANE_CONTROL(GFX_PIPE_A), GFX_PLANE_ENABLE | 0xAu << 26, false,
                    "black: plane A's pixel format 0xA is not 32-bit BGRX"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Screen, AFreshBoardShowsBlackAndSaysNothingIsOn) {
  // The graphics driver has not been started: nothing is programmed.
  DisplayRig rig(DisplayBoard(), false);
  auto screens = DisplayScreens(rig.platform(), rig.board().Devices().Get<DisplayEngine>("display"), 1366, 768, true);
  ASSERT_FALSE(screens.empty());
  EXPECT_FALSE(screens[0].shown);
  EXPECT_EQ(screens[0].description, "black: pipe A, plane A and the MIPI port are off");
  for (auto byte : screens[0].picture.rgb) ASSERT_EQ(byte, 0);
  // A board without a panel has only the HDMI sink.
  EXPECT_EQ(DisplayScreens(rig.platform(), rig.board().Devices().Get<DisplayEngine>("display"), 0, 0, false).size(), 1u);
}

}  // namespace
}  // namespace vboard::test
