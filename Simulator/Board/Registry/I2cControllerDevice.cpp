// The SoC's I2C controllers, one per bus, and the buses of targets they
// master. Devices on a bus need "i2c" and attach their targets from their
// make hook: made.Get<I2cControllers>("i2c").Bus(n).Attach(address, &target).
#include "Board/Files/DeviceSchemas.h"
#include "Core/Platform.h"
#include "Devices/I2cController.h"

namespace vboard {

DeviceRegistration I2cControllerDevice() {
  DeviceWiring wiring;
  for (unsigned n = 0; n < kI2cControllerCount; ++n) wiring.mmio.push_back({I2cControllerBase(n), kI2cControllerSize});
  auto filter = [](std::vector<BoardField<nlohmann::json>> more = {}) {
    std::vector<BoardField<nlohmann::json>> params = {FaultParamNumber("bus", kI2cControllerCount - 1),
                                                      FaultParamNumber("address", 0x7F)};
    params.insert(params.end(), more.begin(), more.end());
    return params;
  };
  return {
      .name = "i2c",
      .make =
          [](const BoardConfig&, BoardDevices&) {
            return MakeDevice(std::make_unique<I2cControllers>(),
                              {.powerOn = [](I2cControllers& c, Platform& p) { c.Attach(p); },
                               .powerOff = [](I2cControllers& c) { c.Detach(); }});
          },
      .wiring = wiring,
      .faults = {{"i2c.nack", {"an I2C target that does not acknowledge", filter({FaultParamMode({"address", "data"})})}},
                 {"i2c.stretch", {"an I2C target that stretches the clock", filter({FaultParamNumber("delay_us", kBoardU32Max)})}},
                 {"i2c.hang", {"an I2C bus that hangs", filter()}},
                 {"i2c.stale-rx", {"stale bytes in an I2C receive FIFO", filter({FaultParamNumber("bytes", I2C_FIFO_DEPTH)})}}},
  };
}

}  // namespace vboard
