/*
 * Answers I2C transactions from a byte array with a wrapping offset, and generates EDID blocks
 * that can fill such an array. The first byte of a write sets the offset, and reads go on from
 * there even in later transactions, because Stop leaves the offset alone. MonitorEdid and
 * DetailedTiming take their numbers from the same TimingFor, so the image size in the header and
 * in the descriptor agree.
 */
#include "Devices/EdidEeprom.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace vboard {

bool EdidEeprom::Start(std::uint8_t, bool read) {
  if (!Plugged()) return false;
  // A START for reading must not ask for an offset, as the write before it has already set one.
  expectOffset_ = !read;
  return true;
}

bool EdidEeprom::Write(std::uint8_t byte) {
  if (expectOffset_) {
    // An offset beyond the contents wraps: with 128 bytes, 0x90 selects byte 16. Start sets
    // expectOffset_ only after it has found contents, which keeps the divisor from being zero.
    offset_ = byte % contents_.size();
    expectOffset_ = false;
  }
  return true;
}

std::uint8_t EdidEeprom::Read() {
  if (contents_.empty()) return 0xFF;
  std::uint8_t byte = contents_[offset_];
  offset_ = (offset_ + 1) % contents_.size();
  ++bytesRead_;
  return byte;
}

void EdidEeprom::Stop() { expectOffset_ = false; }

std::vector<std::uint8_t> EdidEepromSettings::Contents() const { return edid.empty() ? MonitorEdid(width, height) : edid; }

namespace {
struct Timing {
  unsigned width, height;
  unsigned clock10k;  // pixel clock in 10 kHz units
  unsigned hblank, hfront, hsync, vblank, vfront, vsync;
  unsigned hmm, vmm;  // image size
};

Timing TimingFor(unsigned width, unsigned height) {
  if (width == 1920 && height == 1080) return {1920, 1080, 14850, 280, 88, 44, 45, 4, 5, 527, 296};
  if (width == 1366 && height == 768) return {1366, 768, 7070, 134, 14, 56, 22, 1, 3, 344, 193};
  if (width == 1280 && height == 720) return {1280, 720, 7425, 370, 110, 40, 30, 5, 5, 527, 296};
  unsigned hblank = std::max(160u, width / 8);
  unsigned vblank = std::max(23u, height / 30);
  // The total pixels per frame times 60 frames, in 10 kHz units: 1024x768 gets blanking of 160 and
  // 25, so 1184 * 793 * 60 / 10000 = 5633, or 56.33 MHz.
  unsigned clock = (width + hblank) * (height + vblank) * 60 / 10000;
  return {width, height, clock, hblank, 48, 32, vblank, 3, 6, 300, 200};
}
}  // namespace

std::vector<std::uint8_t> DetailedTiming(unsigned width, unsigned height) {
  Timing t = TimingFor(width, height);
  std::vector<std::uint8_t> d(18, 0);
  d[0] = static_cast<std::uint8_t>(t.clock10k);
  d[1] = static_cast<std::uint8_t>(t.clock10k >> 8);
  d[2] = static_cast<std::uint8_t>(t.width);
  d[3] = static_cast<std::uint8_t>(t.hblank);
  // The upper four bits of both values share this byte: 1920 is 0x780 and 280 is 0x118, which
  // gives 0x71.
  d[4] = static_cast<std::uint8_t>((t.width >> 8) << 4 | (t.hblank >> 8));
  d[5] = static_cast<std::uint8_t>(t.height);
  d[6] = static_cast<std::uint8_t>(t.vblank);
  d[7] = static_cast<std::uint8_t>((t.height >> 8) << 4 | (t.vblank >> 8));
  d[8] = static_cast<std::uint8_t>(t.hfront);
  d[9] = static_cast<std::uint8_t>(t.hsync);
  d[10] = static_cast<std::uint8_t>((t.vfront & 0xF) << 4 | (t.vsync & 0xF));
  // The bits that did not fit bytes 8 to 10, two for each of the four values.
  d[11] = static_cast<std::uint8_t>((t.hfront >> 8) << 6 | (t.hsync >> 8) << 4 | (t.vfront >> 4) << 2 | (t.vsync >> 4));
  d[12] = static_cast<std::uint8_t>(t.hmm);
  d[13] = static_cast<std::uint8_t>(t.vmm);
  d[14] = static_cast<std::uint8_t>((t.hmm >> 8) << 4 | (t.vmm >> 8));
  d[17] = 0x1E;  // digital separate sync, both polarities positive
  return d;
}

std::vector<std::uint8_t> MonitorEdid(unsigned width, unsigned height, const char* name) {
  std::vector<std::uint8_t> e(128, 0);
  const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(e.data(), header, 8);
  // Manufacturer "VBD", product 0x1600, serial 1, week 1 of 2024.
  e[8] = ('V' - '@') << 2 | ('B' - '@') >> 3;
  // The three letters are packed as five-bit numbers with A as 1: 22, 2 and 4 give the bytes 0x58
  // and 0x44.
  e[9] = static_cast<std::uint8_t>(('B' - '@') << 5 | ('D' - '@'));
  e[10] = 0x00;
  e[11] = 0x16;
  e[12] = 1;
  e[16] = 1;
  e[17] = 2024 - 1990;
  e[18] = 1;
  e[19] = 3;
  e[20] = 0x80;  // digital
  Timing t = TimingFor(width, height);
  // The header wants whole centimetres, so 527 mm becomes 52.
  e[21] = static_cast<std::uint8_t>(t.hmm / 10);
  e[22] = static_cast<std::uint8_t>(t.vmm / 10);
  e[23] = 120;   // gamma 2.2
  e[24] = 0x07;  // RGB, sRGB primaries, preferred timing in the first descriptor, GTF within the range limits
  const std::uint8_t chroma[10] = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
  std::memcpy(e.data() + 25, chroma, 10);
  // The pair 01 01 marks a standard timing slot as unused.
  for (int i = 38; i < 54; ++i) e[i] = 0x01;
  auto dtd = DetailedTiming(width, height);
  std::memcpy(e.data() + 54, dtd.data(), dtd.size());
  // The name.
  std::uint8_t* n = e.data() + 72;
  n[3] = 0xFC;
  // The name field has 13 bytes. A shorter name ends in a line feed and is padded with spaces, so
  // the default of 10 characters gets one and two; a name of 13 or more has no terminator.
  std::size_t len = std::min<std::size_t>(std::strlen(name), 13);
  std::memcpy(n + 5, name, len);
  if (len < 13) {
    n[5 + len] = 0x0A;
    for (std::size_t i = len + 1; i < 13; ++i) n[5 + i] = 0x20;
  }
  // Range limits: 50-75 Hz, 30-80 kHz, up to 170 MHz, the default GTF.
  std::uint8_t* r = e.data() + 90;
  r[3] = 0xFD;
  r[5] = 50;
  r[6] = 75;
  r[7] = 30;
  r[8] = 80;
  r[9] = 17;
  r[10] = 0x00;
  r[11] = 0x0A;
  for (int i = 12; i < 18; ++i) r[i] = 0x20;
  // A dummy descriptor.
  e[108 + 3] = 0x10;
  // Has to come after all other bytes are set, because it makes the whole block add up to 0 modulo
  // 256. A sum ending in 0x34 gives 0xCC.
  unsigned sum = std::accumulate(e.begin(), e.end() - 1, 0u);
  e[127] = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
  return e;
}

}  // namespace vboard
