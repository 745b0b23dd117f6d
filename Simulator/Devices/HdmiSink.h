// The video side of a monitor on the HDMI port: what the display engine
// sends it when pipe B is switched on or off. A sink has no registers of
// its own; the display engine calls Receive with the signal its pipe B
// timing, source size and panel fitter give, and the sink records it. Its
// EDID is the monitor's EEPROM on I2C bus 3 (EdidEeprom.h).
#pragma once

#include <cstdint>
#include <vector>

namespace vboard {

class HdmiSink {
 public:
  struct Signal {
    bool active = false;                 // pipe B on with the HDMI port enabled
    std::uint32_t width = 0, height = 0; // active picture
    std::uint32_t hTotal = 0, vTotal = 0;
    std::uint32_t sourceWidth = 0, sourceHeight = 0;
    bool scaled = false;                 // the panel fitter scales pipe B's source
    bool operator==(const Signal&) const = default;
  };

  explicit HdmiSink(bool plugged) : plugged_(plugged) {}

  void Receive(const Signal& signal);

  // ---- control face ----
  bool Plugged() const { return plugged_; }
  // The picture the monitor shows now (inactive: none).
  const Signal& Current() const { return current_; }
  // Every signal change since power-on.
  const std::vector<Signal>& History() const { return history_; }
  void PowerOn() { current_ = {}; history_.clear(); }

 private:
  bool plugged_;
  Signal current_;
  std::vector<Signal> history_;
};

}  // namespace vboard
