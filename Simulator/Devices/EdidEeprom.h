// The EDID EEPROM of a display, on an I2C bus at the DDC address
// (EDID_I2C_ADDRESS, 0x50), as a bus controller drives it.
//
//   write   the first data byte after a START for writing sets the word
//           offset; further bytes are acknowledged and ignored (the EEPROM
//           is write-protected, as a monitor's is)
//   read    returns the byte at the offset and moves on, wrapping at the
//           end of the contents
// A display that is not plugged (or has no contents) answers no address:
// the START is not acknowledged.
//
// The contents are the display's EDID as the board gives it (128 bytes per
// block; the model does not check them, so a board can serve a bad one).
#pragma once

#include <cstdint>
#include <vector>

#include "Devices/I2cTarget.h"

namespace vboard {

// What a board says about one EDID EEPROM (board-file keys "hdmi_monitor"
// and "panel_edid"): whether a display is plugged, and its EDID: the bytes
// given, or MonitorEdid of the resolution.
struct EdidEepromSettings {
  bool plugged = false;
  unsigned width = 1920, height = 1080;
  std::vector<std::uint8_t> edid;  // not empty: these bytes as they are
  std::vector<std::uint8_t> Contents() const;
};

class EdidEeprom : public I2cTarget {
 public:
  EdidEeprom() = default;
  explicit EdidEeprom(std::vector<std::uint8_t> contents, bool plugged = true)
      : contents_(std::move(contents)), plugged_(plugged) {}

  bool Start(std::uint8_t address, bool read) override;
  bool Write(std::uint8_t byte) override;
  std::uint8_t Read() override;
  void Stop() override;

  // ---- control face ----
  void Plug(bool plugged) { plugged_ = plugged; }
  bool Plugged() const { return plugged_ && !contents_.empty(); }
  void SetContents(std::vector<std::uint8_t> contents) { contents_ = std::move(contents); }
  const std::vector<std::uint8_t>& Contents() const { return contents_; }
  // Bytes read by masters since the model was made.
  std::uint64_t BytesRead() const { return bytesRead_; }

 private:
  std::vector<std::uint8_t> contents_;
  bool plugged_ = false;
  bool expectOffset_ = false;
  std::size_t offset_ = 0;
  std::uint64_t bytesRead_ = 0;
};

// The EDID of a monitor or panel with one detailed timing: a 128-byte
// E-EDID 1.3 block with the given preferred mode, a name descriptor, a
// range-limits descriptor and a correct checksum. The timings follow the
// CEA-861 / DMT timing of the resolution where the model knows one
// (1920x1080@60, 1366x768@60, 1280x720@60); other sizes get blanking of a
// fixed share.
std::vector<std::uint8_t> MonitorEdid(unsigned width, unsigned height, const char* name = "VBOARD MON");

// The 18-byte detailed timing descriptor that MonitorEdid uses for a resolution.
std::vector<std::uint8_t> DetailedTiming(unsigned width, unsigned height);

}  // namespace vboard
