// The SoC's GPIO controller at GPIO_CONTROLLER_BASE: 96 pins in three banks of
// 32. Register map (offsets by their names in Platform/GpioControllerRegisters.h,
// 32-bit registers, one per bank unless said otherwise):
//
//   LEVEL          0x00 + 4b  RO   the pins' levels: an input shows the level
//                                  driven from outside, an output its latch
//   DIRECTION      0x0C + 4b  RW   1 output, 0 input (reset: every pin an input)
//   SET            0x18 + 4b  WO   1 bits set the output latch
//   CLEAR          0x24 + 4b  WO   1 bits clear the output latch
//   RISING_ENABLE  0x30 + 4b  RW   rising-edge detection
//   FALLING_ENABLE 0x3C + 4b  RW   falling-edge detection
//   EDGE_STATUS    0x48 + 4b  W1C  set when an enabled edge happens on the pin
//   ALT_FUNCTION   0x54 + 4k  RW   six registers, 2 bits for each of 16 pins
//                                  (0: plain GPIO)
//
// Reset (each power-on): every pin an input, no edge detection, edge status
// clear, function 0, output latches low.
//
// Edges are seen on a pin's level, whatever changes it (an outside device
// driving an input, the firmware changing an output's latch or its
// direction). Each latched edge is traced ("gpio"/"edge"), and each change
// of an output latch ("gpio"/"output").
//
// Levels driven from outside are the board's wiring and survive power
// cycles: they start from the board's settings (GpioSettings; a pin nobody
// names is pulled high) and devices change them with DriveInput.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "Devices/RegisterDevice.h"

#include <Platform/GpioControllerRegisters.h>

namespace vboard {

inline constexpr PhysAddr kGpioControllerBase = GPIO_CONTROLLER_BASE;
inline constexpr std::uint64_t kGpioControllerSize = GPIO_CONTROLLER_SIZE;
inline constexpr unsigned kGpioPinCount = GPIO_PIN_COUNT;

// The panel makers the identity pins 76 and 77 tell apart.
enum class PanelMaker { Wintek, Cando };

// The board-file settings of the "gpio" device: the levels driven onto input
// pins at the board's making.
// A board that says nothing has a Wintek panel (pins 76 and 77 low).
struct GpioSettings {
  std::map<unsigned, bool> levels = {{GPIO_PIN_PANEL_ID0, false}, {GPIO_PIN_PANEL_ID1, false}};  // others high
  // Both identity pins for a panel maker (Wintek both low, Cando both high).
  void SetPanel(PanelMaker maker);
  void SetPanelPins(bool pin76, bool pin77);
};

class GpioController : public RegisterDevice {
 public:
  explicit GpioController(const GpioSettings& settings = {});

  void Attach(Platform& platform);

  // ---- control face ----
  // Drive an input pin from outside (survives power cycles). An enabled edge
  // sets the pin's edge status when the controller is attached.
  void DriveInput(unsigned pin, bool level);
  // The pin's level as the firmware reads it.
  bool Level(unsigned pin) const;
  bool IsOutput(unsigned pin) const;
  bool EdgeStatus(unsigned pin) const;
  unsigned AltFunction(unsigned pin) const;

 protected:
  std::uint64_t OnRead(const RegisterDecl& reg, std::uint64_t value) override;
  void OnWrite(const RegisterDecl& reg, std::uint64_t value, std::uint64_t previous) override;
  void OnReset() override;

 private:
  static void CheckPin(unsigned pin);
  std::uint32_t BankLevel(unsigned bank) const;
  // Latch the enabled edges between two levels of a bank.
  void SeeEdges(unsigned bank, std::uint32_t before, std::uint32_t after);

  std::array<std::uint32_t, GPIO_BANK_COUNT> external_{};  // levels driven from outside
  std::array<std::uint32_t, GPIO_BANK_COUNT> latch_{};     // output latches (per power-on)
};

}  // namespace vboard
