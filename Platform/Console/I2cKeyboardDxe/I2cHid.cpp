/** @file
  The keyboard on the bus: its HID over I2C requests through the I2C master
  (bus 2, address 0x16, fast mode; the keyboard's transfer variant), its
  attention line on GPIO 89, and the reading of one input report.
**/
#include "I2cKeyboardDxe.h"

#include <Library/BaseMemoryLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UpdaterFramework.h>

I2C_KB_DEVICE  *mKbDevice;

/// One read carries at most this many bytes (the master's 8-bit chunk counter).
#define I2C_KB_MAX_TRANSFER  I2C_MAX_CHUNK

STATIC
EFI_STATUS
Transfer (
  IN UINT8  Flags,
  IN UINT8  *Buffer,
  IN UINTN  Length
  )
{
  if ((Length == 0) || (Length > I2C_KB_MAX_TRANSFER)) {
    return EFI_INVALID_PARAMETER;
  }

  return I2cTransferWithCollectMark (
           I2C_KEYBOARD_BUS,
           I2C_KEYBOARD_ADDRESS,
           I2C_KEYBOARD_SPEED,
           Flags,
           Buffer,
           (UINT32)Length,
           I2C_KEYBOARD_COLLECT_MARK
           );
}

UINT16
I2cKbDescriptorField (
  IN UINTN  Offset
  )
{
  return (UINT16)(mKbDevice->HidDescriptor[Offset] | (mKbDevice->HidDescriptor[Offset + 1] << 8));
}

EFI_STATUS
I2cKbWriteRegister (
  IN UINT16  Register
  )
{
  UINT8  Bytes[2] = { (UINT8)Register, (UINT8)(Register >> 8) };

  return Transfer (I2C_FLAG_WRITE, Bytes, sizeof (Bytes));
}

EFI_STATUS
I2cKbRead (
  OUT UINT8  *Buffer,
  IN  UINTN  Length
  )
{
  return Transfer (I2C_FLAG_STOP | I2C_FLAG_RESTART, Buffer, Length);
}

EFI_STATUS
I2cKbCommand (
  IN UINT8  Low,
  IN UINT8  Opcode
  )
{
  UINT16  Register = I2cKbDescriptorField (HID_I2C_DESC_COMMAND_REGISTER_OFFSET);
  UINT8   Bytes[4] = { (UINT8)Register, (UINT8)(Register >> 8), Low, Opcode };

  return Transfer (I2C_FLAG_STOP | I2C_FLAG_WRITE, Bytes, sizeof (Bytes));
}

// ------------------------------------------------------------------------
// The attention line: pin 89 as a plain GPIO input without edge detection.

#define ATTENTION_BANK  GPIO_BANK (I2C_KEYBOARD_ATTENTION_PIN)
#define ATTENTION_BIT   GPIO_BIT (I2C_KEYBOARD_ATTENTION_PIN)

VOID
I2cKbSetupAttentionLine (
  VOID
  )
{
  UINTN  Base = GPIO_CONTROLLER_BASE;

  MmioAnd32 (Base + GPIO_REG_ALT_FUNCTION (I2C_KEYBOARD_ATTENTION_PIN), ~(UINT32)GPIO_AF_MASK (I2C_KEYBOARD_ATTENTION_PIN));
  MmioAnd32 (Base + GPIO_REG_DIRECTION (ATTENTION_BANK), ~(UINT32)ATTENTION_BIT);
  MmioAnd32 (Base + GPIO_REG_RISING_ENABLE (ATTENTION_BANK), ~(UINT32)ATTENTION_BIT);
  MmioAnd32 (Base + GPIO_REG_FALLING_ENABLE (ATTENTION_BANK), ~(UINT32)ATTENTION_BIT);
}

BOOLEAN
I2cKbAttentionPending (
  VOID
  )
{
  return (MmioRead32 (GPIO_CONTROLLER_BASE + GPIO_REG_LEVEL (ATTENTION_BANK)) & ATTENTION_BIT) == 0;
}

// ------------------------------------------------------------------------
// One input report.

EFI_STATUS
I2cKbReadInputReport (
  OUT UINT8  *Report
  )
{
  //
  // The keyboard answers a plain read with its pending report. A keyboard
  // that announces more than one transfer holds is read for as much as one
  // transfer holds: a boot keyboard report needs 11 bytes at most.
  //
  UINTN  Length = I2cKbDescriptorField (HID_I2C_DESC_MAX_INPUT_OFFSET);
  if (Length > I2C_KB_MAX_TRANSFER) {
    Length = I2C_KB_MAX_TRANSFER;
  }

  if (Length == 0) {
    return EFI_NOT_READY;
  }

  UINT8  *Buffer = (UINT8 *)AllocatePool (Length);
  if (Buffer == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS  Status = I2cKbRead (Buffer, Length);
  if (EFI_ERROR (Status)) {
    FreePool (Buffer);
    return Status;
  }

  Status = I2cKbKeyboardReportOf (Buffer, Length, mKbDevice->NoReportId, mKbDevice->ReportId, Report);
  if (Status == EFI_NOT_FOUND) {
    gBS->Stall (1000);
    Status = EFI_NOT_READY;
  }

  FreePool (Buffer);
  return Status;
}
