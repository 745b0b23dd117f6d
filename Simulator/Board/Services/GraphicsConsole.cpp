#include "Board/Services/GraphicsConsole.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "Board/Services/ConsoleFont.h"
#include "Core/Events.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"

namespace vboard {

namespace {
const EFI_GUID kGraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

// The console's text mode.
constexpr std::uint32_t kColumns = 80;
constexpr std::uint32_t kRows = 25;

// The board's font, read once per process; null with the reason when it
// cannot be read.
struct LoadedFont {
  std::unique_ptr<ConsoleFont> font;
  std::string error;
};
const LoadedFont& BoardFont() {
  static const LoadedFont loaded = [] {
    LoadedFont result;
    try {
      result.font = std::make_unique<ConsoleFont>(ConsoleFont::Load(kConsoleFontPath));
    } catch (const std::exception& e) {
      result.error = e.what();
    }
    return result;
  }();
  return loaded;
}

EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel(std::uint32_t bgrx) {
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL pixel;
  std::memcpy(&pixel, &bgrx, sizeof pixel);
  return pixel;
}
}  // namespace

std::uint32_t TextColour(unsigned colour) {
  // EFI_BLACK, EFI_BLUE, ... EFI_WHITE, as 0x00RRGGBB (the BGRX pixel read
  // as a little-endian word).
  static const std::uint32_t kPalette[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                             0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                             0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  return kPalette[colour & 0xF];
}

GraphicsConsole::Layout ConsoleLayout(std::uint32_t width, std::uint32_t height, std::uint32_t cellWidth,
                                      std::uint32_t cellHeight) {
  GraphicsConsole::Layout layout;
  layout.cellWidth = cellWidth;
  layout.cellHeight = cellHeight;
  if (cellWidth == 0 || cellHeight == 0) return layout;
  layout.columns = std::min(kColumns, width / cellWidth);
  layout.rows = std::min(kRows, height / cellHeight);
  layout.x = (width - layout.columns * cellWidth) / 2;
  layout.y = (height - layout.rows * cellHeight) / 2;
  return layout;
}

GraphicsConsole::GraphicsConsole(Platform& platform) : platform_(platform), font_(BoardFont().font.get()) {}

EFI_GRAPHICS_OUTPUT_PROTOCOL* GraphicsConsole::Output(Layout& layout) {
  // Blt raises the TPL to TPL_NOTIFY: above it the console cannot draw; and
  // after ExitBootServices the output is the OS's.
  if (!platform_.BootServicesActive() || platform_.Events().CurrentTpl() > TPL_NOTIFY) return nullptr;
  auto* gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL*>(platform_.Protocols().Find(kGraphicsOutputGuid));
  if (!gop || !gop->Mode || !gop->Mode->Info || !gop->Blt) return nullptr;
  if (!font_) {
    if (!toldNoFont_) {
      toldNoFont_ = true;
      platform_.Tracer().Emit("console", "screen", {{"present", false}, {"error", BoardFont().error}});
    }
    return nullptr;
  }
  const auto& info = *gop->Mode->Info;
  layout = ConsoleLayout(info.HorizontalResolution, info.VerticalResolution, font_->Width(), font_->Height());
  if (layout.columns == 0 || layout.rows == 0) return nullptr;
  if (gop != announced_) {
    announced_ = gop;
    platform_.Tracer().Emit("console", "screen",
                            {{"present", true},
                             {"width", info.HorizontalResolution},
                             {"height", info.VerticalResolution},
                             {"columns", layout.columns},
                             {"rows", layout.rows},
                             {"font", kConsoleFontPath}});
  }
  return gop;
}

void GraphicsConsole::DrawCell(INT32 column, INT32 row, CHAR16 character, INT32 attribute) {
  Layout layout;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Output(layout);
  if (!gop || column < 0 || row < 0 || static_cast<std::uint32_t>(column) >= layout.columns ||
      static_cast<std::uint32_t>(row) >= layout.rows) {
    return;
  }
  TextBitmap cell = RenderText(*font_, std::u16string_view(&character, 1), TextColour(attribute & 0xF),
                               TextColour((attribute >> 4) & 0x7));
  pixels_.resize(cell.pixels.size());
  std::transform(cell.pixels.begin(), cell.pixels.end(), pixels_.begin(), Pixel);
  gop->Blt(gop, pixels_.data(), EfiBltBufferToVideo, 0, 0, layout.x + column * layout.cellWidth,
           layout.y + row * layout.cellHeight, cell.width, cell.height, 0);
}

void GraphicsConsole::BlankRow(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, const Layout& layout, std::uint32_t row,
                               INT32 attribute) {
  std::uint32_t width = layout.columns * layout.cellWidth;
  pixels_.assign(static_cast<std::size_t>(width) * layout.cellHeight, Pixel(TextColour((attribute >> 4) & 0x7)));
  gop->Blt(gop, pixels_.data(), EfiBltBufferToVideo, 0, 0, layout.x, layout.y + row * layout.cellHeight, width,
           layout.cellHeight, 0);
}

void GraphicsConsole::ScrollUp(INT32 attribute) {
  Layout layout;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Output(layout);
  if (!gop) return;
  if (layout.rows > 1) {
    gop->Blt(gop, nullptr, EfiBltVideoToVideo, layout.x, layout.y + layout.cellHeight, layout.x, layout.y,
             layout.columns * layout.cellWidth, (layout.rows - 1) * layout.cellHeight, 0);
  }
  BlankRow(gop, layout, layout.rows - 1, attribute);
}

void GraphicsConsole::Clear(INT32 attribute) {
  Layout layout;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = Output(layout);
  if (!gop) return;
  for (std::uint32_t row = 0; row < layout.rows; row++) BlankRow(gop, layout, row, attribute);
}

}  // namespace vboard
