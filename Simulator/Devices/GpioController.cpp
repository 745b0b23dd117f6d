#include "Devices/GpioController.h"

#include <stdexcept>

#include "Core/Hex.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"

namespace vboard {

void GpioSettings::SetPanelPins(bool pin76, bool pin77) {
  levels[GPIO_PIN_PANEL_ID0] = pin76;
  levels[GPIO_PIN_PANEL_ID1] = pin77;
}

void GpioSettings::SetPanel(PanelMaker maker) {
  bool high = maker == PanelMaker::Cando;
  SetPanelPins(high, high);
}

GpioController::GpioController(const GpioSettings& settings) : RegisterDevice("gpio") {
  for (unsigned bank = 0; bank < GPIO_BANK_COUNT; ++bank) {
    auto n = std::to_string(bank);
    Declare({"level[" + n + "]", GPIO_REG_LEVEL(bank), 4, RegAccess::ReadOnly});
    Declare({"direction[" + n + "]", GPIO_REG_DIRECTION(bank), 4, RegAccess::ReadWrite});
    Declare({"set[" + n + "]", GPIO_REG_SET(bank), 4, RegAccess::WriteOnly});
    Declare({"clear[" + n + "]", GPIO_REG_CLEAR(bank), 4, RegAccess::WriteOnly});
    Declare({"rising-enable[" + n + "]", GPIO_REG_RISING_ENABLE(bank), 4, RegAccess::ReadWrite});
    Declare({"falling-enable[" + n + "]", GPIO_REG_FALLING_ENABLE(bank), 4, RegAccess::ReadWrite});
    Declare({"edge-status[" + n + "]", GPIO_REG_EDGE_STATUS(bank), 4, RegAccess::WriteOneClear});
  }
  for (unsigned k = 0; k < GPIO_AF_REGISTER_COUNT; ++k) {
    Declare({"alt-function[" + std::to_string(k) + "]", GPIO_REG_ALT_FUNCTION(k * GPIO_PINS_PER_AF_REGISTER), 4,
             RegAccess::ReadWrite});
  }
  external_.fill(0xFFFFFFFF);
  for (const auto& [pin, level] : settings.levels) {
    CheckPin(pin);
    if (level) {
      external_[GPIO_BANK(pin)] |= GPIO_BIT(pin);
    } else {
      external_[GPIO_BANK(pin)] &= ~GPIO_BIT(pin);
    }
  }
}

void GpioController::Attach(Platform& platform) {
  RegisterDevice::Attach(platform, kGpioControllerBase, kGpioControllerSize);
}

void GpioController::OnReset() { latch_.fill(0); }

void GpioController::CheckPin(unsigned pin) {
  if (pin >= kGpioPinCount) {
    throw std::out_of_range("GPIO pin " + std::to_string(pin) + ": the controller has pins 0 to " +
                            std::to_string(kGpioPinCount - 1));
  }
}

std::uint32_t GpioController::BankLevel(unsigned bank) const {
  // Before the first power-on the registers hold their reset values.
  auto direction = static_cast<std::uint32_t>(Peek(GPIO_REG_DIRECTION(bank)));
  return (latch_[bank] & direction) | (external_[bank] & ~direction);
}

bool GpioController::Level(unsigned pin) const {
  CheckPin(pin);
  return (BankLevel(GPIO_BANK(pin)) & GPIO_BIT(pin)) != 0;
}

bool GpioController::IsOutput(unsigned pin) const {
  CheckPin(pin);
  return (Peek(GPIO_REG_DIRECTION(GPIO_BANK(pin))) & GPIO_BIT(pin)) != 0;
}

bool GpioController::EdgeStatus(unsigned pin) const {
  CheckPin(pin);
  return (Peek(GPIO_REG_EDGE_STATUS(GPIO_BANK(pin))) & GPIO_BIT(pin)) != 0;
}

unsigned GpioController::AltFunction(unsigned pin) const {
  CheckPin(pin);
  return static_cast<unsigned>((Peek(GPIO_REG_ALT_FUNCTION(pin)) & GPIO_AF_MASK(pin)) >> GPIO_AF_SHIFT(pin));
}

void GpioController::SeeEdges(unsigned bank, std::uint32_t before, std::uint32_t after) {
  std::uint32_t rising = ~before & after & static_cast<std::uint32_t>(Peek(GPIO_REG_RISING_ENABLE(bank)));
  std::uint32_t falling = before & ~after & static_cast<std::uint32_t>(Peek(GPIO_REG_FALLING_ENABLE(bank)));
  std::uint32_t seen = rising | falling;
  if (!seen) return;
  Poke(GPIO_REG_EDGE_STATUS(bank), Peek(GPIO_REG_EDGE_STATUS(bank)) | seen);
  for (unsigned bit = 0; bit < GPIO_PINS_PER_BANK; ++bit) {
    if (seen & (1u << bit)) {
      Emit("edge", {{"pin", bank * GPIO_PINS_PER_BANK + bit}, {"rising", (rising & (1u << bit)) != 0}});
    }
  }
}

void GpioController::DriveInput(unsigned pin, bool level) {
  CheckPin(pin);
  unsigned bank = GPIO_BANK(pin);
  std::uint32_t before = Attached() ? BankLevel(bank) : 0;
  if (level) {
    external_[bank] |= GPIO_BIT(pin);
  } else {
    external_[bank] &= ~GPIO_BIT(pin);
  }
  if (Attached()) SeeEdges(bank, before, BankLevel(bank));
}

std::uint64_t GpioController::OnRead(const RegisterDecl& reg, std::uint64_t value) {
  for (unsigned bank = 0; bank < GPIO_BANK_COUNT; ++bank) {
    if (reg.offset == GPIO_REG_LEVEL(bank)) return BankLevel(bank);
  }
  return value;
}

void GpioController::OnWrite(const RegisterDecl& reg, std::uint64_t value, std::uint64_t previous) {
  for (unsigned bank = 0; bank < GPIO_BANK_COUNT; ++bank) {
    bool set = reg.offset == GPIO_REG_SET(bank), clear = reg.offset == GPIO_REG_CLEAR(bank);
    bool direction = reg.offset == GPIO_REG_DIRECTION(bank);
    if (!set && !clear && !direction) continue;
    // The level before this write: a direction register has changed already.
    std::uint32_t oldDirection = direction ? static_cast<std::uint32_t>(previous)
                                           : static_cast<std::uint32_t>(Peek(GPIO_REG_DIRECTION(bank)));
    std::uint32_t before = (latch_[bank] & oldDirection) | (external_[bank] & ~oldDirection);
    if (set || clear) {
      auto bits = static_cast<std::uint32_t>(value);
      Poke(reg.offset, 0);
      std::uint32_t latch = set ? latch_[bank] | bits : latch_[bank] & ~bits;
      std::uint32_t changed = latch ^ latch_[bank];
      latch_[bank] = latch;
      for (unsigned bit = 0; bit < GPIO_PINS_PER_BANK; ++bit) {
        if (changed & (1u << bit)) {
          Emit("output", {{"pin", bank * GPIO_PINS_PER_BANK + bit},
                          {"level", (latch & (1u << bit)) != 0},
                          {"who", Host().Bus().CurrentAccessor()}});
        }
      }
    }
    SeeEdges(bank, before, BankLevel(bank));
    return;
  }
}

}  // namespace vboard
