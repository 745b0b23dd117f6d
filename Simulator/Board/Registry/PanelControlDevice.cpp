// The panel control page beside the I2C controllers (Devices/PanelControl.h).
#include "Board/Registry/DeviceRegistry.h"
#include "Core/Platform.h"
#include "Devices/PanelControl.h"

namespace vboard {

// The page takes nothing from the configuration or from other devices, so its make hook ignores
// both arguments. The power hooks attach the model to the platform and detach it, and the wiring
// declares its address range.
DeviceRegistration PanelControlDevice() {
  return {
      .name = "panel_control",
      .make =
          [](const BoardConfig&, BoardDevices&) {
            return MakeDevice(std::make_unique<PanelControl>(),
                              {.powerOn = [](PanelControl& c, Platform& p) { c.Attach(p); },
                               .powerOff = [](PanelControl& c) { c.Detach(); }});
          },
      .wiring = {.mmio = {{PANEL_CONTROL_BASE, PANEL_CONTROL_SIZE}}},
  };
}

}  // namespace vboard
