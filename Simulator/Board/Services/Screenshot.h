// The picture a display shows, composed from its scan-out (the plane's
// surface, stride, pixel format and the pipe's size) and the frame buffer in
// guest memory, read through the graphics translation table page by page,
// and written as a PNG file.
//
// Composing is what the display hardware does with whatever it was given:
// a plane that is off or a format it cannot show gives a black picture, a
// wrong stride or surface a garbled one, a page the table does not map (or
// maps outside RAM) black pixels. Nothing here fails on bad scan-out values.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Core/AddressSpace.h"

namespace vboard {

// Plane control pixel format (bits 29-26) of 32-bit blue-green-red-reserved.
extern const std::uint32_t kPlaneFormatBgrx;
// Largest picture composed; larger scan-out sizes are cut to it.
inline constexpr std::uint32_t kScreenshotMaxSide = 4096;

struct ScanOut {
  bool enabled = false;
  std::uint32_t format = kPlaneFormatBgrx;
  std::uint32_t surface = 0;   // graphics address of the first pixel
  std::uint32_t stride = 0;    // bytes from one row to the next
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Maps a graphics address to a physical one (nullopt: not mapped).
using GraphicsTranslation = std::function<std::optional<PhysAddr>(std::uint32_t)>;

// The translation table at tableBase: 32-bit entries, one per 4 KiB page,
// bit 0 valid, bits 31-12 the page's physical address.
GraphicsTranslation TranslationTable(AddressSpace& memory, PhysAddr tableBase, std::uint32_t entries);

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;   // width x height x 3, rows top down
  std::array<std::uint8_t, 3> Pixel(std::uint32_t x, std::uint32_t y) const;
};

// What one of the board's displays shows (Board/Services/DisplayScreens.h).
struct Screen {
  std::string display;       // "panel" or "hdmi"
  bool shown = false;        // the plane's picture is on the display
  std::string description;   // one line for a reader: what is shown, or why it is black
  ScanOut scanOut;           // as read from the registers
  Picture picture;           // empty unless composed
};

Picture ComposePicture(AddressSpace& memory, const GraphicsTranslation& translate, const ScanOut& scanOut);

// Throws std::runtime_error naming the file when it cannot be written.
void WritePng(const Picture& picture, const std::string& path);

}  // namespace vboard
