/** @file
  The power-management IC's registers that the graphics driver reaches
  through the system controller's mailbox (command IPC_CMD_PMIC): the
  built-in panel's rail, its backlight enable and the backlight PWM. Each
  register is 8 bits wide; bit 0 of the enable registers switches.
**/
#pragma once

#define PMIC_REG_PWM_DIVISOR_HIGH   0x61u   ///< PWM divisor, bits 15-8
#define PMIC_REG_PWM_DIVISOR_LOW    0x62u   ///< PWM divisor, bits 7-0
#define PMIC_REG_PWM_DUTY           0x67u   ///< duty cycle in percent (0-99)
#define PMIC_REG_BACKLIGHT_ENABLE   0x7Eu   ///< bit 0: backlight on
#define PMIC_REG_PANEL_POWER        0x7Fu   ///< bit 0: panel rail on
#define PMIC_ENABLE_BIT             0x01u

/// The PWM's input clock: divisor = PMIC_PWM_CLOCK_HZ / (frequency x 100).
#define PMIC_PWM_CLOCK_HZ           19200000u
#define PMIC_PWM_DUTY_MAX           99u

/// Where the value of a PMIC read comes back: the system controller answers
/// the register number in read-buffer bytes 0-1 and its value in byte 2.
#define PMIC_READ_VALUE_BYTE        2u
