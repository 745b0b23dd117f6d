/** @file
  The EC's answer line on the SoC's GPIO controller: a plain GPIO input with
  falling-edge detection, and its latched edge status.
**/
#include "EcFwUpdateDxe.h"

#include <Library/IoLib.h>
#include <Platform/GpioControllerRegisters.h>

#define GPIO_REGISTER(Offset)  ((UINTN)GPIO_CONTROLLER_BASE + (Offset))

VOID
GpioConfigureInput (
  IN UINT32  Pin
  )
{
  UINT32  Bank = GPIO_BANK (Pin);
  UINT32  Bit  = GPIO_BIT (Pin);

  MmioAnd32 (GPIO_REGISTER (GPIO_REG_ALT_FUNCTION (Pin)), ~(UINT32)GPIO_AF_MASK (Pin));
  MmioAnd32 (GPIO_REGISTER (GPIO_REG_DIRECTION (Bank)), ~Bit);
  MmioAnd32 (GPIO_REGISTER (GPIO_REG_RISING_ENABLE (Bank)), ~Bit);
  MmioOr32 (GPIO_REGISTER (GPIO_REG_FALLING_ENABLE (Bank)), Bit);
}

BOOLEAN
GpioReadEdge (
  IN UINT32   Pin,
  IN BOOLEAN  Clear
  )
{
  UINTN    Status = GPIO_REGISTER (GPIO_REG_EDGE_STATUS (GPIO_BANK (Pin)));
  BOOLEAN  Edge   = (MmioRead32 (Status) & GPIO_BIT (Pin)) != 0;

  if (Clear) {
    // Write 1 to clear; the other pins' bits are written 0 and stay.
    MmioWrite32 (Status, GPIO_BIT (Pin));
  }
  return Edge;
}
