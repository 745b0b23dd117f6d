// The KP630X board's devices, one registration each, in the order board-file
// messages list them. Each is made after the devices it needs; at power-on
// they join the platform in the order they were made.
#include "Board/Registry/DeviceRegistry.h"

namespace vboard {

DeviceRegistration SpiFlashDevice();
DeviceRegistration EmmcNvramDevice();
DeviceRegistration PciExpressDevice();
DeviceRegistration SecurityEngineDevice();
DeviceRegistration SystemControllerDevice();
DeviceRegistration TpmDevice();
DeviceRegistration ControllerCommandsDevice();
DeviceRegistration HostControlDevice();
DeviceRegistration I2cControllerDevice();
DeviceRegistration DisplayDevice();
DeviceRegistration HdmiMonitorDevice();
DeviceRegistration PanelEdidDevice();
DeviceRegistration GpioControllerDevice();
DeviceRegistration TouchControllerDevice();
DeviceRegistration EmbeddedControllerDevice();
DeviceRegistration DockKeyboardDevice();
DeviceRegistration PmicDevice();
DeviceRegistration PanelControlDevice();
DeviceRegistration DsiPanelDevice();
DeviceRegistration HdmiSinkDevice();

std::vector<DeviceRegistration> BoardDeviceTable() {
  return {
      SpiFlashDevice(),         EmmcNvramDevice(), PciExpressDevice(),         SecurityEngineDevice(),
      SystemControllerDevice(), TpmDevice(),       ControllerCommandsDevice(), HostControlDevice(),
      I2cControllerDevice(),    GpioControllerDevice(),
      TouchControllerDevice(),
      EmbeddedControllerDevice(),
      DockKeyboardDevice(),
      DisplayDevice(),          HdmiMonitorDevice(), PanelEdidDevice(),
      PmicDevice(),             PanelControlDevice(), DsiPanelDevice(),       HdmiSinkDevice(),
  };
}

}  // namespace vboard
