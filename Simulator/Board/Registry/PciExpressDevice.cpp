// The SoC's PCI Express configuration space and its message bus.
#include <cstdio>

#include "Board/Files/DeviceSchemas.h"
#include "Core/Platform.h"
#include "Devices/PciExpress.h"

namespace vboard {

namespace {
// "message_bus": {"0x02:0x08": value, ...}: message-bus registers by port and register.
void MessageBusSettings(const BoardValue& v, PciExpressConfig& c) {
  for (const auto& [key, value] : v.Members("an object of message-bus registers by \"port:register\"")) {
    unsigned port = 0, reg = 0;
    char tail = 0;
    // The %c catches trailing text: "0x02:0x08" converts exactly two items, "2:8z" converts three
    // and "0x02" only one, so the last two fail. The bounds are checked before the casts below, or
    // port 0x100 would turn into port 0.
    if (std::sscanf(key.c_str(), "%x:%x%c", &port, &reg, &tail) != 2 || port > 0xFF || reg > 0xFF) {
      value.Fail("not a message-bus register; write it as \"port:register\" in hex, such as \"0x02:0x08\"");
    }
    // The key is the pair of numbers, not the text, so "2:8" and "0x02:0x08" name the same
    // register and the later one wins.
    c.messageBus[{static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(reg)}] =
        static_cast<std::uint32_t>(value.Unsigned(0, kBoardU32Max, true));
  }
}

const BoardSchema<PciExpressConfig> kPcieSchema(
    "the PCI Express settings", {
                                    {"message_bus", MessageBusSettings},
                                });
}  // namespace

// The schema fills config.pcie, and the make hook passes that whole structure to the model's
// constructor.
DeviceRegistration PciExpressDevice() {
  return {
      .name = "pcie",
      .settings = SettingsIn(&BoardConfig::pcie, kPcieSchema),
      .make =
          [](const BoardConfig& config, BoardDevices&) {
            return MakeDevice(std::make_unique<PciExpress>(config.pcie),
                              {.powerOn = [](PciExpress& e, Platform& p) { e.Attach(p); },
                               .powerOff = [](PciExpress& e) { e.Detach(); }});
          },
      .wiring = {.mmio = {{kPcieConfigBase, kPcieConfigSize}}},
  };
}

}  // namespace vboard
