// The system controller's host-control page (the host-ready register).
#include "Board/Files/DeviceSchemas.h"
#include "Core/Platform.h"
#include "Devices/HostControl.h"

namespace vboard {

// Registers a model that takes no settings, needs no other device and names no state file.
// Power-on attaches it to the platform and power-off detaches it; the wiring declares its one MMIO
// range.
DeviceRegistration HostControlDevice() {
  return {
      .name = "host_control",
      .make =
          [](const BoardConfig&, BoardDevices&) {
            return MakeDevice(std::make_unique<HostControl>(),
                              {.powerOn = [](HostControl& h, Platform& p) { h.Attach(p); },
                               .powerOff = [](HostControl& h) { h.Detach(); }});
          },
      .wiring = {.mmio = {{kHostControlBase, kHostControlSize}}},
  };
}

}  // namespace vboard
