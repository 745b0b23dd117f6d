// The PSF console font reader and the text renderer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "Board/Services/ConsoleFont.h"

namespace vboard {
namespace {

// A PSF 1 font of 256 glyphs, 8 x 4: glyph g has row y = g ^ y.
std::vector<std::uint8_t> Psf1(bool table) {
  std::vector<std::uint8_t> f = {0x36, 0x04, static_cast<std::uint8_t>(table ? 0x02 : 0x00), 4};
  for (int g = 0; g < 256; g++) for (int y = 0; y < 4; y++) f.push_back(static_cast<std::uint8_t>(g ^ y));
  if (table) {
    for (int g = 0; g < 256; g++) {
      if (g == 0x41) { f.insert(f.end(), {0x41, 0x00, 0x10, 0x04}); }           // 'A' and U+0410
      else if (g == 0x3F) { f.insert(f.end(), {0x3F, 0x00}); }                    // '?'
      else if (g == 0x42) { f.insert(f.end(), {0xFE, 0xFF, 0x42, 0x00}); }        // only in a sequence
      f.insert(f.end(), {0xFF, 0xFF});
    }
  }
  return f;
}

// A PSF 2 font of 2 glyphs, 10 x 2 (two bytes a row), with a UTF-8 table.
std::vector<std::uint8_t> Psf2() {
  // One list (gcc 12 at -O3 misreads an insert after a vector of exactly
  // the header's 32 bytes as a read past it).
  return {0x72, 0xB5, 0x4A, 0x86, 0, 0, 0, 0, 32, 0, 0, 0, 1, 0, 0, 0,   // header
          2, 0, 0, 0, 4, 0, 0, 0, 2, 0, 0, 0, 10, 0, 0, 0,
          0x80, 0x40, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x40,                 // the two glyphs
          '?', 0xFF, 0xE2, 0x96, 0x88, 0xFF};                             // table; glyph 1: U+2588
}

TEST(ConsoleFont, ReadsPsf1AndPsf2) {
  ConsoleFont plain = ConsoleFont::Parse(Psf1(false), "plain");
  EXPECT_EQ(plain.Width(), 8u);
  EXPECT_EQ(plain.Height(), 4u);
  EXPECT_EQ(plain.GlyphOf(U'A'), 0x41u);
  EXPECT_EQ(plain.GlyphOf(0x410), u'?');         // beyond the glyphs: '?'
  EXPECT_TRUE(plain.Pixel(0x80, 0, 0));           // row 0x80: leftmost pixel
  EXPECT_FALSE(plain.Pixel(0x80, 1, 0));
  EXPECT_TRUE(plain.Pixel(0x01, 7, 0));
  EXPECT_FALSE(plain.Pixel(300, 0, 0));

  ConsoleFont mapped = ConsoleFont::Parse(Psf1(true), "mapped");
  EXPECT_EQ(mapped.GlyphOf(0x410), 0x41u);
  EXPECT_EQ(mapped.GlyphOf(U'B'), 0x3Fu);        // B is in a sequence only
  EXPECT_EQ(mapped.GlyphOf(U'Z'), 0x3Fu);

  ConsoleFont wide = ConsoleFont::Parse(Psf2(), "wide");
  EXPECT_EQ(wide.Width(), 10u);
  EXPECT_EQ(wide.Height(), 2u);
  EXPECT_EQ(wide.GlyphOf(0x2588), 1u);
  EXPECT_EQ(wide.GlyphOf(U'x'), 0u);             // '?' is glyph 0
  EXPECT_TRUE(wide.Pixel(1, 9, 0));
  EXPECT_TRUE(wide.Pixel(1, 9, 1));
  EXPECT_FALSE(wide.Pixel(1, 8, 1));
  EXPECT_TRUE(wide.Pixel(0, 0, 0));
  EXPECT_FALSE(wide.Pixel(0, 1, 0));
  EXPECT_TRUE(wide.Pixel(0, 9, 0));              // bit 6 of the row's second byte
}

TEST(ConsoleFont, RefusesBadFonts) {
  auto cut = Psf1(false); cut.resize(cut.size() - 1);
  auto psf2 = Psf2();
  auto badSize = psf2; badSize[20] = 5;                      // glyph bytes do not match 10 x 2
  auto bigHeader = psf2; bigHeader[8] = 0xFF; bigHeader[9] = 0xFF;
  auto hugeCount = psf2; hugeCount[19] = 0x7F;                // glyphs past the file
  auto badUtf8 = psf2; badUtf8[psf2.size() - 3] = 0x41;       // E2 41 88
  auto cutUtf8 = psf2; cutUtf8.resize(psf2.size() - 2);       // E2 96 at the end
  auto zeroHigh = Psf1(false); zeroHigh[3] = 0;
  const std::vector<std::vector<std::uint8_t>> fonts = {{}, {0x36}, {'P', 'N', 'G', 0}, cut, badSize,
                                                        bigHeader, hugeCount, badUtf8, cutUtf8, zeroHigh};
  for (size_t i = 0; i < fonts.size(); i++) {
    EXPECT_THROW(ConsoleFont::Parse(fonts[i], "font"), std::runtime_error) << i;
  }
  try {
    ConsoleFont::Load("/nonexistent/font.psf.gz");
    ADD_FAILURE();
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/font.psf.gz: the console font is missing"), std::string::npos);
  }
  // A damaged gzip stream.
  auto path = std::filesystem::temp_directory_path() / ("vboard-font-" + std::to_string(::getpid()) + ".psf.gz");
  { std::ofstream(path, std::ios::binary).write("\x1F\x8B\x08\x00garbage", 11); }
  EXPECT_THROW(ConsoleFont::Load(path), std::runtime_error);
  std::filesystem::remove(path);
}

TEST(ConsoleFont, RendersALineOfTheBoardsFont) {
  ConsoleFont font = ConsoleFont::Load(kConsoleFontPath);   // the Debian console font, gzip-compressed
  EXPECT_EQ(font.Width(), 8u);
  EXPECT_EQ(font.Height(), 16u);
  TextBitmap line = RenderText(font, u"I .", 0x00FFFFFF, 0x00000080);
  ASSERT_EQ(line.width, 24u);
  ASSERT_EQ(line.height, 16u);
  auto count = [&](std::uint32_t from, std::uint32_t colour) {
    int n = 0;
    for (std::uint32_t y = 0; y < 16; y++)
      for (std::uint32_t x = from; x < from + 8; x++) n += line.pixels[y * line.width + x] == colour;
    return n;
  };
  EXPECT_GT(count(0, 0x00FFFFFF), 10);            // 'I' has a stem
  EXPECT_EQ(count(8, 0x00FFFFFF), 0);             // ' ' is all background
  EXPECT_GT(count(16, 0x00FFFFFF), 0);            // '.' has a dot
  EXPECT_LT(count(16, 0x00FFFFFF), count(0, 0x00FFFFFF));
  // Each drawn pixel is the glyph's.
  std::uint32_t glyph = font.GlyphOf(U'I');
  for (std::uint32_t y = 0; y < 16; y++)
    for (std::uint32_t x = 0; x < 8; x++)
      EXPECT_EQ(line.pixels[y * 24 + x], font.Pixel(glyph, x, y) ? 0x00FFFFFFu : 0x00000080u);
  EXPECT_EQ(RenderText(font, u"", 1, 2).pixels.size(), 0u);
}

}  // namespace
}  // namespace vboard
