// A console font in the PC Screen Font format of the Linux console (PSF 1
// and 2, plain or gzip-compressed, as the console fonts under
// /usr/share/consolefonts), and the text renderer that draws a console line
// into a 32-bit blue-green-red-reserved pixel buffer, the layout the
// graphics output's Blt takes.
//
// A font file that is missing, cut short, of another format or with
// impossible sizes is refused with std::runtime_error naming the file and
// what is wrong; nothing reads past the file's bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vboard {

// The font the board draws its console with.
inline constexpr const char* kConsoleFontPath = "/usr/share/consolefonts/Lat15-Fixed16.psf.gz";
// Largest decompressed font accepted, and largest glyph side.
inline constexpr std::size_t kConsoleFontMaxBytes = 4u << 20;
inline constexpr std::uint32_t kConsoleFontMaxSide = 64;

class ConsoleFont {
 public:
  static ConsoleFont Load(const std::filesystem::path& path);
  // name is used in error messages only.
  static ConsoleFont Parse(std::span<const std::uint8_t> bytes, const std::string& name);

  std::uint32_t Width() const { return width_; }
  std::uint32_t Height() const { return height_; }
  std::uint32_t GlyphCount() const { return count_; }
  // The glyph index of a character: from the font's Unicode table when it has
  // one, else the code itself; a character without a glyph draws as '?' (or
  // glyph 0 when there is none for '?' either).
  std::uint32_t GlyphOf(char32_t character) const;
  bool Pixel(std::uint32_t glyph, std::uint32_t x, std::uint32_t y) const;

 private:
  std::uint32_t width_ = 0, height_ = 0, count_ = 0, rowBytes_ = 0, glyphBytes_ = 0;
  std::vector<std::uint8_t> glyphs_;
  std::unordered_map<char32_t, std::uint32_t> unicode_;
};

struct TextBitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> pixels;   // BGRX, rows top down, width pixels a row
};

// One line of console text (UCS-2, as the firmware's text output takes it)
// in foreground and background BGRX colours.
TextBitmap RenderText(const ConsoleFont& font, std::u16string_view text, std::uint32_t foreground,
                      std::uint32_t background);

}  // namespace vboard
