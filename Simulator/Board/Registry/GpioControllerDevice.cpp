// The SoC's GPIO controller. Its board-file settings say what drives the
// input pins: "panel" the touch panel's identity pins 76/77 ("wintek": both
// low, "cando": both high, or the two levels [pin 76, pin 77]), "levels"
// further pins by number ({"45": 1}); every other input is pulled high.
// Devices that drive a line need "gpio" and take the model from their make
// hook: made.Get<GpioController>("gpio").DriveInput(pin, level).
#include <charconv>

#include "Board/Files/DeviceSchemas.h"
#include "Core/Platform.h"
#include "Devices/GpioController.h"

namespace vboard {

namespace {
bool Level(const BoardValue& v) {
  if (v.Json().is_boolean()) return v.Bool();
  return v.Unsigned(0, 1) != 0;
}

const BoardSchema<GpioSettings> kGpioSchema(
    "the GPIO settings",
    {
        {"panel",
         [](const BoardValue& v, GpioSettings& s) {
           if (v.Json().is_string()) {
             auto maker = v.String();
             if (maker == "wintek") return s.SetPanel(PanelMaker::Wintek);
             if (maker == "cando") return s.SetPanel(PanelMaker::Cando);
             v.Expected("\"wintek\", \"cando\" or the levels of pins 76 and 77 as [0, 1]");
           }
           auto pins = v.Elements("\"wintek\", \"cando\" or the levels of pins 76 and 77 as [0, 1]");
           if (pins.size() != 2) v.Fail("give the levels of the two identity pins, 76 and 77");
           s.SetPanelPins(Level(pins[0]), Level(pins[1]));
         }},
        {"levels",
         [](const BoardValue& v, GpioSettings& s) {
           for (const auto& [key, value] : v.Members("an object of input levels by pin number")) {
             unsigned pin = 0;
             auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), pin);
             if (key.empty() || error != std::errc() || end != key.data() + key.size() || pin >= kGpioPinCount) {
               value.Fail("not a pin; the controller has pins 0 to " + std::to_string(kGpioPinCount - 1));
             }
             s.levels[pin] = Level(value);
           }
         }},
    });
}  // namespace

DeviceRegistration GpioControllerDevice() {
  return {
      .name = "gpio",
      .settings = SettingsIn(std::string("gpio"), kGpioSchema),
      .make =
          [](const BoardConfig& config, BoardDevices&) {
            return MakeDevice(std::make_unique<GpioController>(config.devices.Value<GpioSettings>("gpio")),
                              {.powerOn = [](GpioController& g, Platform& p) { g.Attach(p); },
                               .powerOff = [](GpioController& g) { g.Detach(); }});
          },
      .wiring = {.mmio = {{kGpioControllerBase, kGpioControllerSize}},
                 .lines = {{"gpio", GPIO_PIN_PANEL_ID0, "panel identity"}, {"gpio", GPIO_PIN_PANEL_ID1, "panel identity"}}},
  };
}

}  // namespace vboard
