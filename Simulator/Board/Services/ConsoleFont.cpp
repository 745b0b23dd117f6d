/*
 * Loads PC Screen Fonts, plain or gzip-compressed, and draws text with them into a pixel buffer.
 * Load reads and unpacks the file within a size limit, and Parse brings both PSF versions to one
 * layout: packed glyph rows plus an optional map from characters to glyphs. Parse checks the sizes
 * before it copies anything, and Pixel relies on that when it indexes the glyph data. RenderText
 * then asks GlyphOf for a glyph and Pixel for its dots.
 */
#include "Board/Services/ConsoleFont.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vboard {
namespace {

constexpr std::uint8_t kPsf1Magic[2] = {0x36, 0x04};
constexpr std::uint8_t kPsf2Magic[4] = {0x72, 0xB5, 0x4A, 0x86};
constexpr std::uint8_t kPsf1Mode512 = 0x01;
constexpr std::uint8_t kPsf1ModeTable = 0x02;
constexpr std::uint8_t kPsf1ModeSequences = 0x04;
constexpr std::uint32_t kPsf2FlagTable = 0x01;

std::runtime_error Bad(const std::string& name, const std::string& what) {
  return std::runtime_error(name + ": " + what);
}

// The caller must make sure four bytes are there. The top byte is widened to unsigned before its
// shift, as shifting it by 24 in a signed int could reach the sign bit. The bytes 20 00 00 00 give
// 32.
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::vector<std::uint8_t> Gunzip(const std::vector<std::uint8_t>& in, const std::string& name) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    throw Bad(name, "the gzip reader could not be set up");
  }
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[16384];
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    // This also catches data that is cut short: once the input is used up without an end marker,
    // inflate can make no progress and returns Z_BUF_ERROR. inflateEnd is called before each throw
    // because z_stream does not free its memory by itself.
    if (status != Z_OK && status != Z_STREAM_END) {
      inflateEnd(&z);
      throw Bad(name, "the gzip data is damaged or cut short");
    }
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    // Checked after each chunk, so a small file that expands enormously is stopped at most one
    // chunk past the limit.
    if (out.size() > kConsoleFontMaxBytes) {
      inflateEnd(&z);
      throw Bad(name, "larger than a console font can be");
    }
  }
  inflateEnd(&z);
  return out;
}

// Decodes one UTF-8 character of a PSF 2 table; false at a malformed one.
bool NextUtf8(std::span<const std::uint8_t> b, std::size_t& at, std::size_t end, char32_t& out) {
  std::uint8_t first = b[at];
  // Counts the bytes that follow the first one. The value 4 marks a byte that cannot start a
  // character, such as a continuation byte (0x80 to 0xBF). The caller must ensure that at is
  // before end.
  unsigned extra = first < 0x80 ? 0 : (first & 0xE0) == 0xC0 ? 1 : (first & 0xF0) == 0xE0 ? 2 : (first & 0xF8) == 0xF0 ? 3 : 4;
  if (extra == 4 || at + extra >= end) {
    return false;
  }
  // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
  // further bytes. For C3 A9 it leaves 3, and 3 << 6 | 0x29 gives 0xE9.
  char32_t value = extra == 0 ? first : first & (0x3F >> extra);
  for (unsigned i = 1; i <= extra; i++) {
    if ((b[at + i] & 0xC0) != 0x80) {
      return false;
    }
    value = value << 6 | (b[at + i] & 0x3F);
  }
  // The position moves on success alone; after a malformed character it still points at its first
  // byte.
  at += extra + 1;
  out = value;
  return true;
}

}  // namespace

ConsoleFont ConsoleFont::Load(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw Bad(name, "the console font is missing (the console fonts come with the console-setup-linux "
                    "package; scripts/ensure-deps.sh installs it)");
  }
  std::vector<std::uint8_t> bytes;
  char c;
  // Reads at most one byte beyond the limit, which is enough to tell a file that is too large from
  // one that fits exactly.
  while (bytes.size() <= kConsoleFontMaxBytes && file.get(c)) {
    bytes.push_back(static_cast<std::uint8_t>(c));
  }
  if (bytes.size() > kConsoleFontMaxBytes) {
    throw Bad(name, "larger than a console font can be");
  }
  // The two gzip signature bytes decide, not the file name, so a font that is not compressed goes
  // straight to Parse.
  if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
    bytes = Gunzip(bytes, name);
  }
  return Parse(bytes, name);
}

ConsoleFont ConsoleFont::Parse(std::span<const std::uint8_t> b, const std::string& name) {
  ConsoleFont font;
  std::size_t glyphsAt = 0;
  bool table = false, psf2 = false;
  if (b.size() >= 4 && b[0] == kPsf1Magic[0] && b[1] == kPsf1Magic[1]) {
    std::uint8_t mode = b[2];
    font.width_ = 8;
    font.height_ = b[3];
    font.count_ = (mode & kPsf1Mode512) ? 512 : 256;
    table = (mode & (kPsf1ModeTable | kPsf1ModeSequences)) != 0;
    glyphsAt = 4;
  } else if (b.size() >= 32 && std::equal(kPsf2Magic, kPsf2Magic + 4, b.begin())) {
    psf2 = true;
    std::uint32_t headerSize = Le32(b, 8);
    table = (Le32(b, 12) & kPsf2FlagTable) != 0;
    font.count_ = Le32(b, 16);
    std::uint32_t glyphBytes = Le32(b, 20);
    font.height_ = Le32(b, 24);
    font.width_ = Le32(b, 28);
    // Apart from refusing nonsense, this keeps the later b.size() - glyphsAt from wrapping below
    // zero.
    if (headerSize < 32 || headerSize > b.size()) {
      throw Bad(name, "the PSF 2 header size is impossible");
    }
    // The limits on width and height are tested first, so the product is computed from small
    // numbers. Rows are padded to whole bytes: a glyph 12 wide and 24 high takes 2 * 24 = 48
    // bytes.
    if (font.width_ == 0 || font.width_ > kConsoleFontMaxSide || font.height_ > kConsoleFontMaxSide ||
        glyphBytes != (font.width_ + 7) / 8 * font.height_) {
      throw Bad(name, "the glyph size does not match the glyph width and height");
    }
    glyphsAt = headerSize;
  } else {
    throw Bad(name, "not a PC Screen Font (PSF 1 or 2)");
  }
  if (font.height_ == 0 || font.height_ > kConsoleFontMaxSide || font.count_ == 0) {
    throw Bad(name, "the glyph height or count is impossible");
  }
  font.rowBytes_ = (font.width_ + 7) / 8;
  font.glyphBytes_ = font.rowBytes_ * font.height_;
  // Computed in 64 bits because a PSF 2 count comes straight from the file and can be any 32-bit
  // number.
  std::uint64_t glyphsSize = static_cast<std::uint64_t>(font.glyphBytes_) * font.count_;
  if (glyphsSize > b.size() - glyphsAt) {
    throw Bad(name, "cut short: " + std::to_string(font.count_) + " glyphs need " + std::to_string(glyphsSize) +
                        " bytes, the file has " + std::to_string(b.size() - glyphsAt));
  }
  font.glyphs_.assign(b.begin() + static_cast<std::ptrdiff_t>(glyphsAt),
                      b.begin() + static_cast<std::ptrdiff_t>(glyphsAt + glyphsSize));
  if (!table) {
    return font;
  }
  // The Unicode table: per glyph, its characters, then sequences (which a
  // one-character console does not use), then the glyph's terminator.
  std::size_t at = glyphsAt + glyphsSize;
  // A table that ends early is accepted: the remaining glyphs simply get no characters.
  for (std::uint32_t glyph = 0; glyph < font.count_ && at < b.size(); glyph++) {
    bool inSequence = false;
    for (;;) {
      if (psf2) {
        if (at >= b.size()) break;
        // 0xFF ends the glyph's list and 0xFE starts its sequences. Neither byte occurs in UTF-8,
        // so they can be tested before decoding.
        if (b[at] == 0xFF) { at++; break; }
        if (b[at] == 0xFE) { inSequence = true; at++; continue; }
        char32_t value;
        if (!NextUtf8(b, at, b.size(), value)) {
          throw Bad(name, "the Unicode table has a malformed UTF-8 character");
        }
        // emplace keeps the first entry, so a character listed under two glyphs stays with the
        // lower-numbered one.
        if (!inSequence) font.unicode_.emplace(value, glyph);
      } else {
        // A single leftover byte cannot form a 16-bit value; moving to the end stops the outer
        // loop too.
        if (at + 2 > b.size()) { at = b.size(); break; }
        std::uint16_t value = static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
        at += 2;
        if (value == 0xFFFF) break;
        if (value == 0xFFFE) { inSequence = true; continue; }
        if (!inSequence) font.unicode_.emplace(value, glyph);
      }
    }
  }
  return font;
}

// With a Unicode table, an unknown character falls back to the glyph for '?', then to glyph 0.
// Without one, the character code itself is the glyph number, with the same fallback when it is
// out of range.
std::uint32_t ConsoleFont::GlyphOf(char32_t character) const {
  if (!unicode_.empty()) {
    if (auto found = unicode_.find(character); found != unicode_.end()) return found->second;
    if (auto found = unicode_.find(U'?'); found != unicode_.end()) return found->second;
    return 0;
  }
  if (character < count_) return static_cast<std::uint32_t>(character);
  return '?' < count_ ? '?' : 0;
}

bool ConsoleFont::Pixel(std::uint32_t glyph, std::uint32_t x, std::uint32_t y) const {
  if (glyph >= count_ || x >= width_ || y >= height_) {
    return false;
  }
  // The leftmost pixel is the highest bit of its byte. For 12 by 24 glyphs, pixel x 9, y 3 of
  // glyph 2 lies in byte 2 * 48 + 3 * 2 + 1 = 103, at bit 6.
  std::uint8_t row = glyphs_[static_cast<std::size_t>(glyph) * glyphBytes_ + y * rowBytes_ + x / 8];
  return (row >> (7 - x % 8)) & 1;
}

TextBitmap RenderText(const ConsoleFont& font, std::u16string_view text, std::uint32_t foreground,
                      std::uint32_t background) {
  TextBitmap bitmap;
  bitmap.width = static_cast<std::uint32_t>(text.size()) * font.Width();
  bitmap.height = font.Height();
  // The whole bitmap starts as background, so the loops write just the pixels that are set. Empty
  // text gives a bitmap of width 0 without pixels.
  bitmap.pixels.assign(static_cast<std::size_t>(bitmap.width) * bitmap.height, background);
  for (std::size_t i = 0; i < text.size(); i++) {
    // Works on one UTF-16 unit at a time, with one cell for each: line breaks get no special
    // treatment, and a surrogate pair takes two cells.
    std::uint32_t glyph = font.GlyphOf(text[i]);
    for (std::uint32_t y = 0; y < font.Height(); y++) {
      for (std::uint32_t x = 0; x < font.Width(); x++) {
        if (font.Pixel(glyph, x, y)) {
          bitmap.pixels[static_cast<std::size_t>(y) * bitmap.width + i * font.Width() + x] = foreground;
        }
      }
    }
  }
  return bitmap;
}

}  // namespace vboard
