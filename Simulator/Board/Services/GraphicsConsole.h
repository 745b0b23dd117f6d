// The platform's graphics console: the console's text drawn on the active
// graphics output through its Blt, in the board's console font
// (kConsoleFontPath), so that the panel shows what the user would read: the
// RPMB prompt, the updaters' progress lines.
//
// The console's 80x25 cells sit in the middle of the screen (cut to what
// fits). Each character is one buffer-to-video Blt of its cell in the EFI
// text colours; scrolling is a video-to-video Blt of the rows one up and a
// blank last row; a clear blanks every row. The graphics output is located
// by protocol at each call, so the console follows it as the driver installs
// or removes it; with none, after ExitBootServices, above TPL_NOTIFY (where
// Blt may not raise the TPL) or without a font the console stays text-only.
// What it draws from is found in the trace ({"src":"console","ev":"screen"}).
#pragma once

#include <Uefi/Uefi.h>
#include <Uefi/Protocol/GraphicsOutput.h>

#include <cstdint>
#include <vector>

#include "Core/Console.h"

namespace vboard {

class ConsoleFont;
class Platform;

// The BGRX value of an EFI text colour (0-15).
std::uint32_t TextColour(unsigned colour);

class GraphicsConsole : public ConsoleScreen {
 public:
  explicit GraphicsConsole(Platform& platform);

  void DrawCell(INT32 column, INT32 row, CHAR16 character, INT32 attribute) override;
  void ScrollUp(INT32 attribute) override;
  void Clear(INT32 attribute) override;

  // Where the text area is on the current output (for tests): the pixel of
  // cell (0, 0) and the cells that fit.
  struct Layout {
    std::uint32_t x = 0, y = 0, columns = 0, rows = 0, cellWidth = 0, cellHeight = 0;
  };

 private:
  // The output to draw on and its layout, or null.
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Output(Layout& layout);
  void BlankRow(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, const Layout& layout, std::uint32_t row, INT32 attribute);

  Platform& platform_;
  const ConsoleFont* font_ = nullptr;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* announced_ = nullptr;  // the output last traced
  bool toldNoFont_ = false;
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> pixels_;  // one cell, or one row of cells
};

// The text area of the console on a screen of this size in this font's cells.
GraphicsConsole::Layout ConsoleLayout(std::uint32_t width, std::uint32_t height, std::uint32_t cellWidth,
                                      std::uint32_t cellHeight);

}  // namespace vboard
