/** @file
  The registers of the SoC's GPIO controller at GPIO_CONTROLLER_BASE
  (PlatformMemoryMap.h) and the board's pins the firmware uses.

  96 pins in three banks of 32; each register kind has one 32-bit register
  per bank (pin p: bank p / 32, bit p % 32), except the alternate-function
  registers, which hold 2 bits for each of 16 pins (pin p: register p / 16,
  bits 2 * (p % 16) + 1 .. 2 * (p % 16)).
**/
#pragma once
#include <Platform/PlatformMemoryMap.h>

#define GPIO_PIN_COUNT              96u
#define GPIO_BANK_COUNT             3u
#define GPIO_PINS_PER_BANK          32u
#define GPIO_PINS_PER_AF_REGISTER   16u

#define GPIO_BANK(Pin)              ((Pin) / GPIO_PINS_PER_BANK)
#define GPIO_BIT(Pin)               (1u << ((Pin) % GPIO_PINS_PER_BANK))

/// Level: the pin's present level (read only).
#define GPIO_REG_LEVEL(Bank)        (0x00u + 4u * (Bank))
/// Direction: 1 output, 0 input.
#define GPIO_REG_DIRECTION(Bank)    (0x0Cu + 4u * (Bank))
/// Output set: writing 1 drives the pin high (write only).
#define GPIO_REG_SET(Bank)          (0x18u + 4u * (Bank))
/// Output clear: writing 1 drives the pin low (write only).
#define GPIO_REG_CLEAR(Bank)        (0x24u + 4u * (Bank))
/// Rising-edge detect enable.
#define GPIO_REG_RISING_ENABLE(Bank)   (0x30u + 4u * (Bank))
/// Falling-edge detect enable.
#define GPIO_REG_FALLING_ENABLE(Bank)  (0x3Cu + 4u * (Bank))
/// Edge status: a bit is set when an enabled edge happens; write 1 to clear.
#define GPIO_REG_EDGE_STATUS(Bank)  (0x48u + 4u * (Bank))
/// Alternate function, 2 bits per pin; 0 is the plain GPIO function.
#define GPIO_REG_ALT_FUNCTION(Pin)  (0x54u + 4u * ((Pin) / GPIO_PINS_PER_AF_REGISTER))
#define GPIO_AF_SHIFT(Pin)          (2u * ((Pin) % GPIO_PINS_PER_AF_REGISTER))
#define GPIO_AF_MASK(Pin)           (3u << GPIO_AF_SHIFT (Pin))
#define GPIO_AF_REGISTER_COUNT      (GPIO_PIN_COUNT / GPIO_PINS_PER_AF_REGISTER)

//
// The board's pins.
//
/// The touch panel's identity: both low Wintek, both high Cando.
#define GPIO_PIN_PANEL_ID0          76u
#define GPIO_PIN_PANEL_ID1          77u
/// The embedded controller signals each answer with a falling edge.
#define GPIO_PIN_EC_ANSWER          45u
/// The class-2 DSI panel's control line, cleared during its power-up.
#define GPIO_PIN_DSI_PANEL_CONTROL  43u
/// The dock keyboard's attention line: low while it holds an input report.
#define GPIO_PIN_KEYBOARD_ATTENTION 89u
