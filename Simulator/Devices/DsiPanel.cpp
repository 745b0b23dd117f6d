/*
 * Builds the packet lists that panels of interfaces 1, 3 and 4 expect and checks what arrives
 * against such a list. Payload bytes collect in a queue until a control word turns them into a
 * packet; control words and command-mode blocks both end in Packet, which compares by position.
 * The first difference is kept as text and keeps the panel dark until power goes off and on again.
 * Whether the panel is lit follows from power, video and completion together, so the order of
 * these calls matters.
 */
#include "Devices/DsiPanel.h"

#include <cstdio>
#include <utility>

namespace vboard {
namespace {

// Splits a control word: the low six bits are the type, bits 8-23 the two parameters, and the
// remaining bits are dropped. 0x1105 becomes type 0x05 with the bytes 11 00.
DsiPacket Short(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word & 0x3F),
          {static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word >> 16)}};
}

DsiPacket Long(std::vector<std::uint8_t> bytes) { return {kDsiGenericLong, std::move(bytes)}; }

// A bridge register write: 16-bit register address, 32-bit value, little-endian.
DsiPacket Bridge(std::uint16_t reg, std::uint32_t value) {
  return Long({static_cast<std::uint8_t>(reg), static_cast<std::uint8_t>(reg >> 8),
               static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

// A command byte, three parameters and a 24-bit big-endian value.
DsiPacket Window(std::uint8_t command, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint32_t v) {
  return Long({command, a, b, c, static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
               static_cast<std::uint8_t>(v)});
}

std::uint32_t RoundTenth(std::uint32_t v) { return (v + 5) / 10; }

// The PWM frequency exponent of the DSI backlight: the power of two nearest
// to F = clock x 10000 / (PWM frequency x 255), the upper one on a tie.
std::uint32_t BacklightExponent(std::uint32_t clockKhz, std::uint32_t pwmHz) {
  // Without this check the division below would be by zero.
  if (pwmHz == 0) {
    return 0;
  }
  // The product needs 64 bits, since clockKhz * 10000 passes 32 bits from about 430000 kHz. With
  // 70000 kHz and 200 Hz, f is 13725, which lies nearer to 16384 than to 8192, so the result is
  // 14.
  std::uint64_t f = static_cast<std::uint64_t>(clockKhz) * 10000 / (static_cast<std::uint64_t>(pwmHz) * 255);
  for (std::uint32_t n = 0; n <= 15; n++) {
    std::uint64_t power = 1ull << n;
    if (power >= f) {
      std::uint64_t lower = n == 0 ? 0 : power / 2;
      // The strict comparison sends a tie upwards: 3 is as far from 2 as from 4 and gives n = 2.
      if (n > 0 && f - lower < power - f) {
        return n - 1;
      }
      return n;
    }
  }
  // Reached when f is above 32768, the largest power tried.
  return 0;
}

}  // namespace

std::string DsiPacket::Describe() const {
  std::string text;
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02X", type);
  text = std::string("type 0x") + buffer + " {";
  for (std::size_t i = 0; i < bytes.size(); i++) {
    std::snprintf(buffer, sizeof buffer, "%s%02X", i ? " " : "", bytes[i]);
    text += buffer;
  }
  return text + "}";
}

std::vector<DsiPacket> DsiSequenceInterface1(const DsiPanelTiming& t) {
  std::vector<DsiPacket> s;
  const std::uint32_t w = t.hActive + 2 * t.hBorder;
  s.push_back(Short(0x1105));   // exit sleep
  // The third parameter is the back porch, what the blanking has left after sync offset and width:
  // 160 - 48 - 32 = 80. The three timing parameters keep only their low eight bits.
  s.push_back(Window(0x92, static_cast<std::uint8_t>(t.hSyncOffset), static_cast<std::uint8_t>(t.hSyncWidth),
                     static_cast<std::uint8_t>(t.hBlank - t.hSyncOffset - t.hSyncWidth), w));
  s.push_back(Window(0x8B, static_cast<std::uint8_t>(t.vSyncOffset), static_cast<std::uint8_t>(t.vSyncWidth),
                     static_cast<std::uint8_t>(t.vBlank - t.vSyncOffset - t.vSyncWidth), t.vActive));
  // The lower clock bound also keeps f below at 20 or more, so the unsigned f - 20 cannot wrap.
  if ((t.lineRate == 1920 || t.lineRate == 2600) && t.clockKhz >= 20000 && t.clockKhz <= 85000) {
    std::uint32_t c, d;
    if (t.lineRate == 1920) {
      // Rounding in three steps is not the same as rounding once: 69450 goes to 6945, 695 and then
      // 70, while a single division would give 69. For 70, c is 349.
      std::uint32_t f = RoundTenth(RoundTenth(RoundTenth(t.clockKhz)));
      c = (f - 20) * 5 + 99;
      d = 23;
    } else {
      std::uint32_t g = RoundTenth(RoundTenth(t.clockKhz));
      // g counts tenths of a MHz, and a fraction under one half takes 2 off: 693 gives 137, 695
      // gives 139.
      c = (g / 10) * 2 - 2 * (g % 10 < 5 ? 1 : 0) + 1;
      d = 12;
    }
    const std::uint32_t params[6] = {d, c & 0xFF, (c >> 8) & 0xFF, c & 0xFF, (c >> 8) & 0xFF, 0};
    for (std::uint32_t i = 0; i < 6; i++) {
      // Each step of 0x200 raises the first parameter by two, from A0 to AA; the second parameter
      // carries the value.
      s.push_back(Short((0xA015 + 0x200 * i) | params[i] << 16));
    }
  }
  s.push_back(Short(t.bits18 ? 0x063A15 : 0x073A15));
  s.push_back(Short(0x3615));
  s.push_back(Short(0x408215));
  s.push_back(Window(0x2A, 0, 0, 0, w - 1));
  s.push_back(Window(0x2B, 0, 0, 0, t.vActive - 1));
  const std::uint32_t o = 2 * (t.hSyncOffset + w);
  s.push_back(Short(0x16AC15 | (o & 0xFF) << 16));
  s.push_back(Short(0x0BAD15 | (o & 0xFF00) << 8));
  s.push_back(Short(0x9E15));
  s.push_back(Short(0x8105));
  s.push_back(Short(static_cast<std::uint32_t>(t.brightness) << 16 | 0x6C15));
  // The exponent is at most 15, so it fits the upper half of the second parameter, whose lower
  // half stays 8: 14 gives E8.
  s.push_back(Short(0x00085615 | BacklightExponent(t.clockKhz, t.pwmFrequencyHz) << 20));
  for (std::uint32_t word : {0x04AF15u, 0x01AE15u, 0x14AF15u, 0x54AF15u, 0x4015u}) {
    s.push_back(Short(word));
  }
  return s;
}

std::vector<DsiPacket> DsiSequenceInterface3(bool bits24, bool constantFlag) {
  const std::pair<std::uint16_t, std::uint32_t> writes[] = {
    {0x013C, 0x00010003}, {0x0114, 2}, {0x0164, 3}, {0x0168, 3}, {0x016C, 3}, {0x0170, 3},
    {0x0210, 0x1F}, {0x0134, 0x1F}, {0x0204, 1}, {0x0104, 1},
    {0x04A0, 6}, {0x0454, 0x00100010}, {0x0458, 0x00080556}, {0x045C, 0x00040004},
    {0x0460, 0x00080300}, {0x0464, 1}, {0x0504, 4}, {0x049C, 1}};
  std::vector<DsiPacket> s;
  for (const auto& [reg, value] : writes) {
    s.push_back(Bridge(reg, value));
  }
  // This register comes last, and constantFlag has an effect only when bits24 is false.
  s.push_back(Bridge(0x0450, bits24 ? 0x00A00120 : (constantFlag ? 0x00A00020 : 0x00A00021)));
  return s;
}

std::vector<DsiPacket> DsiSequenceInterface4() {
  std::vector<DsiPacket> s;
  for (int round = 0; round < 2; round++) {
    s.push_back(Short(0x00A0F323));
    s.push_back(Short(0x00481923));
    s.push_back(Short(0x00000003));
  }
  return s;
}

DsiPanel::DsiPanel(unsigned panelInterface, std::vector<DsiPacket> expected)
    : interface_(panelInterface), expected_(std::move(expected)) {}

void DsiPanel::SetPower(bool on) {
  if (on && !powered_) {
    // A power-up resets the panel's controller: it waits for its sequence anew.
    received_.clear();
    queue_.clear();
    mismatch_.reset();
    complete_ = false;
  }
  powered_ = on;
  // Power-off only darkens the panel; the received packets and the mismatch stay readable until
  // the next power-up.
  if (!on) {
    lit_ = false;
    videoOn_ = false;
  }
}

void DsiPanel::Data(std::uint32_t word) {
  // The low byte goes first, and each word adds four bytes. A payload of six bytes therefore
  // leaves two in the queue, which Control drops.
  for (int i = 0; i < 4; i++) {
    queue_.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  }
}

void DsiPanel::Control(std::uint32_t word) {
  DsiPacket packet;
  packet.type = static_cast<std::uint8_t>(word & 0x3F);
  if (IsDsiLongPacket(packet.type)) {
    std::size_t count = (word >> 8) & 0xFFFF;
    // A count larger than the queue is cut to what is there, so a payload that came up short shows
    // as a shorter packet.
    if (count > queue_.size()) {
      count = queue_.size();
    }
    packet.bytes.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
    queue_.clear();
  } else {
    packet = Short(word);
  }
  Packet(std::move(packet));
}

void DsiPanel::CommandMode(const std::vector<std::uint8_t>& bytes) { Packet({kDsiDcsLong, bytes}); }

void DsiPanel::VideoOn() {
  videoOn_ = powered_;
  // Evaluated only at this call: except on interface 4, video turned on before the last packet
  // needs another VideoOn afterwards.
  lit_ = powered_ && !mismatch_ && complete_;
}

void DsiPanel::VideoOff() {
  videoOn_ = false;
  lit_ = false;
}

void DsiPanel::Packet(DsiPacket packet) {
  const std::size_t index = received_.size();
  // With power off a packet falls through to the checks even after a complete sequence, and is
  // recorded as a mismatch.
  if (complete_ && powered_) {
    // Brightness and panel off/on commands once the panel is set up.
    received_.push_back(std::move(packet));
    return;
  }
  if (!mismatch_) {
    if (!powered_) {
      mismatch_ = "packet " + std::to_string(index) + ": " + packet.Describe() + " while the panel is unpowered";
    } else if (index >= expected_.size()) {
      mismatch_ = "packet " + std::to_string(index) + ": " + packet.Describe() + " after the end of the sequence";
    } else if (!(packet == expected_[index])) {
      mismatch_ = "packet " + std::to_string(index) + ": got " + packet.Describe() + ", expected " +
                  expected_[index].Describe();
    }
  }
  received_.push_back(std::move(packet));
  // The count can match only after a packet was accepted, so a panel with an empty expected list
  // never completes.
  complete_ = !mismatch_ && received_.size() == expected_.size();
  // Video already on (an interface-4 panel's order): the last packet lights it.
  if (complete_ && videoOn_ && interface_ == 4) {
    lit_ = true;
  }
}

}  // namespace vboard
