// The video side of the HDMI monitor (Devices/HdmiSink.h): plugged when the
// board's "hdmi_monitor" is, fed by the display engine's pipe B.
#include <nlohmann/json.hpp>

#include "Board/Registry/DeviceRegistry.h"
#include "Core/Platform.h"
#include "Devices/DisplayEngine.h"
#include "Devices/EdidEeprom.h"
#include "Devices/HdmiSink.h"

namespace vboard {

// Builds the monitor's video sink with the same "plugged" setting that its EDID EEPROM takes, so
// the two agree on whether a monitor is there. The display engine must be made first, because the
// sink is connected to it here.
DeviceRegistration HdmiSinkDevice() {
  return {
      .name = "hdmi_sink",
      .needs = {"display", "hdmi_monitor"},
      .make =
          [](const BoardConfig& config, BoardDevices& made) {
            auto sink = std::make_unique<HdmiSink>(config.devices.Value<EdidEepromSettings>("hdmi_monitor").plugged);
            // The engine gets a plain pointer, taken before the move below empties the unique_ptr;
            // the sink itself stays at the same address.
            made.Get<DisplayEngine>("display").ConnectHdmi(sink.get());
            return MakeDevice(std::move(sink),
                              {.powerOn = [](HdmiSink& s, Platform&) { s.PowerOn(); },
                               .state = [](const HdmiSink& s) {
                                 // One look at the current picture supplies the five fields after
                                 // "plugged".
                                 const auto& c = s.Current();
                                 return nlohmann::ordered_json{{"plugged", s.Plugged()},  {"active", c.active},
                                                               {"width", c.width},        {"height", c.height},
                                                               {"source_width", c.sourceWidth},
                                                               {"source_height", c.sourceHeight}};
                               }});
          },
  };
}

}  // namespace vboard
