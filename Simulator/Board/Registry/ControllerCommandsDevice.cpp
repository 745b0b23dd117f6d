// The system controller's host services (device disable, PMIC, the other
// dispatcher commands). Their answers and PMIC registers are system
// controller settings.
#include "Board/Files/DeviceSchemas.h"
#include "Core/Platform.h"
#include "Devices/SystemControllerCommands.h"

namespace vboard {

DeviceRegistration ControllerCommandsDevice() {
  return {
      .name = "controller_commands",
      .needs = {"system_controller"},
      .make =
          [](const BoardConfig&, BoardDevices& made) {
            return MakeDevice(
                std::make_unique<SystemControllerCommands>(made.Get<SystemController>("system_controller")),
                {.powerOn = [](SystemControllerCommands& c, Platform& p) { c.Attach(p); }});
          },
      .wiring = {.mailboxCommands = SystemControllerCommands::Served()},
  };
}

}  // namespace vboard
