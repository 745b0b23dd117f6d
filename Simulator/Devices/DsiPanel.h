// A MIPI DSI panel (or DSI-to-LVDS bridge) on the display engine's DSI port,
// for the panel interfaces 1, 3 and 4 of the VBT panel data.
//
// The display engine model calls, per DSI packet the controller sends:
//   Data(word)     a 32-bit word queued in a generic data FIFO (payload of the
//                  next long packet, little-endian bytes);
//   Control(word)  a generic control word, which sends a packet: bits 5-0 the
//                  data type, bits 23-8 the word count of a long packet (its
//                  payload is the first count queued data bytes; the rest of
//                  the queue is dropped) or the two parameter bytes of a
//                  short one;
//   CommandMode(bytes)  a command-mode block read from memory, which reaches
//                  the panel as a DCS long write of those bytes;
//   VideoOn() / VideoOff()  the DPI turn-on and shut-down commands;
//   SetPower(on)   the panel power rail (PMIC).
// The panel checks the packets against the sequence its interface needs
// (DsiSequenceInterfaceN) and lights up only when every packet arrived in
// order, powered, with video turned on: after the last packet, or before
// the first for an interface-4 panel, whose bring-up turns video on first. Packets after
// a complete sequence (brightness, panel off and on) are taken as they come.
// A wrong packet leaves it dark until the next power-up; Mismatch() tells
// which one it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

// DSI data types the panels use.
inline constexpr std::uint8_t kDsiGenericShort0 = 0x03;
inline constexpr std::uint8_t kDsiDcsShort0 = 0x05;
inline constexpr std::uint8_t kDsiDcsShort1 = 0x15;
inline constexpr std::uint8_t kDsiGenericShort2 = 0x23;
inline constexpr std::uint8_t kDsiGenericLong = 0x29;
inline constexpr std::uint8_t kDsiDcsLong = 0x39;

inline bool IsDsiLongPacket(std::uint8_t type) { return type == kDsiGenericLong || type == kDsiDcsLong; }

struct DsiPacket {
  std::uint8_t type = 0;
  std::vector<std::uint8_t> bytes;   // the two parameters of a short packet, the payload of a long one
  bool operator==(const DsiPacket&) const = default;
  std::string Describe() const;
};

// What an interface-1 panel's sequence is built from: the timing the
// firmware programs and the panel data of the VBT.
struct DsiPanelTiming {
  std::uint32_t clockKhz = 0;
  std::uint32_t hActive = 0, hBlank = 0, hSyncOffset = 0, hSyncWidth = 0, hBorder = 0;
  std::uint32_t vActive = 0, vBlank = 0, vSyncOffset = 0, vSyncWidth = 0;
  bool bits18 = false;
  std::uint32_t lineRate = 1920;          // 1920 or 2600; others send no rate words
  std::uint8_t brightness = 0;            // the panel's default backlight level
  std::uint32_t pwmFrequencyHz = 0;
};

// The packets each interface must receive, in order.
std::vector<DsiPacket> DsiSequenceInterface1(const DsiPanelTiming& timing);
std::vector<DsiPacket> DsiSequenceInterface3(bool bits24, bool constantFlag);
std::vector<DsiPacket> DsiSequenceInterface4();

class DsiPanel {
 public:
  DsiPanel(unsigned panelInterface, std::vector<DsiPacket> expected);

  void SetPower(bool on);
  void Data(std::uint32_t word);
  void Control(std::uint32_t word);
  void CommandMode(const std::vector<std::uint8_t>& bytes);
  void VideoOn();
  void VideoOff();

  unsigned PanelInterface() const { return interface_; }
  bool Lit() const { return lit_; }
  const std::vector<DsiPacket>& Received() const { return received_; }
  // The first packet that did not match, as "packet N: got ..., expected ...".
  const std::optional<std::string>& Mismatch() const { return mismatch_; }

 private:
  void Packet(DsiPacket packet);

  unsigned interface_;
  std::vector<DsiPacket> expected_;
  std::vector<std::uint8_t> queue_;
  std::vector<DsiPacket> received_;
  std::optional<std::string> mismatch_;
  bool powered_ = false;
  bool complete_ = false;   // the whole sequence arrived in order
  bool videoOn_ = false;
  bool lit_ = false;
};

}  // namespace vboard
