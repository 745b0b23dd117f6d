// The SoC's GPIO controller through the bus: levels of inputs and outputs,
// the set and clear registers, edge detection and its write-1-to-clear
// status, the alternate functions, and the board's outside levels.
#include <gtest/gtest.h>
#include <Platform/GpioControllerRegisters.h>

#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Devices/GpioController.h"

namespace vboard {
namespace {

struct Rig {
  explicit Rig(GpioSettings settings = {}) : gpio(settings) { gpio.Attach(platform); }
  Platform platform;
  GpioController gpio;
  void Write(std::uint64_t reg, std::uint32_t value) { platform.Bus().Write("test", kGpioControllerBase + reg, 4, value); }
  std::uint32_t Read(std::uint64_t reg) {
    return static_cast<std::uint32_t>(platform.Bus().Read("test", kGpioControllerBase + reg, 4));
  }
};

TEST(GpioController, PanelPinsAndPulledUpInputsReadThroughTheLevelRegisters) {
  struct Case {
    const char* name;
    bool set;
    bool pin76, pin77;
  };
  for (const auto& c : {Case{"default (wintek)", false, false, false}, Case{"cando", true, true, true},
                        Case{"0/1", true, false, true}, Case{"1/0", true, true, false}}) {
    SCOPED_TRACE(c.name);
    GpioSettings settings;
    if (c.set) settings.SetPanelPins(c.pin76, c.pin77);
    Rig rig(settings);
    auto level = rig.Read(GPIO_REG_LEVEL(GPIO_BANK(GPIO_PIN_PANEL_ID0)));
    EXPECT_EQ((level & GPIO_BIT(GPIO_PIN_PANEL_ID0)) != 0, c.pin76);
    EXPECT_EQ((level & GPIO_BIT(GPIO_PIN_PANEL_ID1)) != 0, c.pin77);
    EXPECT_TRUE(level & GPIO_BIT(GPIO_PIN_KEYBOARD_ATTENTION));  // pulled high
    EXPECT_EQ(rig.Read(GPIO_REG_LEVEL(0)), 0xFFFFFFFFu);
  }
}

TEST(GpioController, EnabledEdgesLatchUntilWrittenOneToClear) {
  Rig rig;
  constexpr unsigned pin = GPIO_PIN_EC_ANSWER;
  const auto bank = GPIO_BANK(pin);
  const auto bit = GPIO_BIT(pin);
  // Falling edges only (the EC answer line).
  rig.Write(GPIO_REG_FALLING_ENABLE(bank), bit);
  rig.gpio.DriveInput(pin, true);  // no change: it is pulled high
  rig.gpio.DriveInput(pin, false);
  EXPECT_EQ(rig.Read(GPIO_REG_EDGE_STATUS(bank)), bit);
  EXPECT_EQ(rig.Read(GPIO_REG_LEVEL(bank)) & bit, 0u);
  rig.Write(GPIO_REG_EDGE_STATUS(bank), ~bit);  // other bits: nothing to clear
  EXPECT_EQ(rig.Read(GPIO_REG_EDGE_STATUS(bank)), bit);
  rig.Write(GPIO_REG_EDGE_STATUS(bank), bit);
  EXPECT_EQ(rig.Read(GPIO_REG_EDGE_STATUS(bank)), 0u);
  rig.gpio.DriveInput(pin, true);  // a rising edge is not enabled
  EXPECT_FALSE(rig.gpio.EdgeStatus(pin));
  rig.Write(GPIO_REG_RISING_ENABLE(bank), bit);
  rig.gpio.DriveInput(pin, false);
  rig.gpio.DriveInput(pin, true);
  EXPECT_TRUE(rig.gpio.EdgeStatus(pin));
  ASSERT_EQ(rig.platform.Tracer().Count("gpio", "edge"), 3u);
  EXPECT_TRUE(rig.platform.Tracer().Find("gpio", "edge")[2]->fields["rising"].get<bool>());

  // The outside level survives a power cycle; the registers do not.
  rig.gpio.DriveInput(pin, false);
  Platform next;
  rig.gpio.Attach(next);
  EXPECT_FALSE(rig.gpio.Level(pin));
  EXPECT_FALSE(rig.gpio.EdgeStatus(pin));
  EXPECT_EQ(next.Bus().Read("test", kGpioControllerBase + GPIO_REG_RISING_ENABLE(bank), 4), 0u);
}

TEST(GpioController, OutputsFollowTheirLatchAndAlternateFunctionsReadModifyWrite) {
  Rig rig;
  constexpr unsigned pin = 43;
  const auto bank = GPIO_BANK(pin);
  const auto bit = GPIO_BIT(pin);
  rig.Write(GPIO_REG_SET(bank), bit);  // latch high while still an input
  rig.Write(GPIO_REG_DIRECTION(bank), bit);
  EXPECT_TRUE(rig.gpio.IsOutput(pin));
  EXPECT_TRUE(rig.gpio.Level(pin));
  rig.Write(GPIO_REG_FALLING_ENABLE(bank), bit);
  rig.Write(GPIO_REG_CLEAR(bank), bit);
  EXPECT_FALSE(rig.gpio.Level(pin));
  EXPECT_TRUE(rig.gpio.EdgeStatus(pin));  // an output's own edge is seen too
  rig.gpio.DriveInput(pin, false);        // an output ignores the outside
  rig.gpio.DriveInput(pin, true);
  EXPECT_FALSE(rig.gpio.Level(pin));
  EXPECT_EQ(rig.platform.Tracer().Count("gpio", "output"), 2u);

  // The keyboard's attention line: pin 89's function bits are 19-18 of the
  // register for pins 80-95.
  constexpr unsigned kb = GPIO_PIN_KEYBOARD_ATTENTION;
  rig.Write(GPIO_REG_ALT_FUNCTION(kb), 0xFFFFFFFF);
  EXPECT_EQ(rig.gpio.AltFunction(kb), 3u);
  rig.Write(GPIO_REG_ALT_FUNCTION(kb), rig.Read(GPIO_REG_ALT_FUNCTION(kb)) & ~GPIO_AF_MASK(kb));
  EXPECT_EQ(rig.gpio.AltFunction(kb), 0u);
  EXPECT_EQ(rig.Read(GPIO_REG_ALT_FUNCTION(kb)), ~(3u << 18));
  EXPECT_TRUE(rig.platform.FaultReports().empty());
  EXPECT_THROW(rig.gpio.DriveInput(GPIO_PIN_COUNT, true), std::out_of_range);
}

}  // namespace
}  // namespace vboard
