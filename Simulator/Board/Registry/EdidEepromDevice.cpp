// The EDID EEPROMs of the displays, at the DDC address on the I2C buses the
// graphics driver reads: the HDMI monitor's on bus 3 ("hdmi_monitor") and
// the built-in panel's own on bus 0 ("panel_edid"). Each is plugged or not,
// with an EDID of a resolution or given bytes.
#include "Board/Files/DeviceSchemas.h"
#include "Devices/EdidEeprom.h"
#include "Devices/I2cController.h"

#include <Platform/GfxDevice.h>

namespace vboard {

namespace {
const BoardSchema<EdidEepromSettings> kEdidSchema(
    "the EDID EEPROM settings",
    {
        {"plugged", [](const BoardValue& v, EdidEepromSettings& s) { s.plugged = v.Bool(); }},
        {"width", [](const BoardValue& v, EdidEepromSettings& s) { s.width = static_cast<unsigned>(v.Unsigned(64, 4095)); }},
        {"height", [](const BoardValue& v, EdidEepromSettings& s) { s.height = static_cast<unsigned>(v.Unsigned(64, 4095)); }},
        {"edid",
         [](const BoardValue& v, EdidEepromSettings& s) {
           auto bytes = v.Hex();
           if (bytes.empty() || bytes.size() % EDID_BLOCK_SIZE) v.Fail("an EDID is one or more blocks of 128 bytes");
           s.edid = std::move(bytes);
         }},
    });

DeviceRegistration EdidEepromOn(const char* name, unsigned bus) {
  return {
      .name = name,
      .settings = SettingsIn<EdidEepromSettings>(name, kEdidSchema),
      .needs = {"i2c"},
      .make =
          [name, bus](const BoardConfig& config, BoardDevices& made) {
            auto settings = config.devices.Value<EdidEepromSettings>(name);
            auto eeprom = std::make_unique<EdidEeprom>(settings.Contents(), settings.plugged);
            made.Get<I2cControllers>("i2c").Bus(bus).Attach(EDID_I2C_ADDRESS, eeprom.get());
            return MakeDevice(std::move(eeprom));
          },
      .wiring = {.buses = {{"i2c", bus, EDID_I2C_ADDRESS}}},
  };
}
}  // namespace

DeviceRegistration HdmiMonitorDevice() { return EdidEepromOn("hdmi_monitor", EDID_I2C_BUS_HDMI); }
DeviceRegistration PanelEdidDevice() { return EdidEepromOn("panel_edid", EDID_I2C_BUS_PANEL); }

}  // namespace vboard
