/** @file
  The PMIC's registers through the system controller's mailbox (command
  IPC_CMD_PMIC): a read, a write and the switch of one register's bit 0.

  The mailbox has no lock between images: the busy bit is the arbitration.
  Before and after each command the driver polls it GFX_PMIC_POLL_LIMIT
  times, GFX_PMIC_POLL_STALL_US apart (about 2 s each), and gives up with
  EFI_TIMEOUT; the error bit after the command is EFI_DEVICE_ERROR.
**/
#include "GfxOutputDxe.h"

#include <Library/IoLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Platform/IpcCommands.h>
#include <Platform/IpcMailboxRegisters.h>
#include <Platform/PmicRegisters.h>

#define GFX_PMIC_POLL_LIMIT     2000u
#define GFX_PMIC_POLL_STALL_US  1000u

STATIC
EFI_STATUS
PmicWaitReady (
  VOID
  )
{
  for (UINT32 Poll = 0; Poll < GFX_PMIC_POLL_LIMIT; Poll++) {
    if ((MmioRead32 (IPC_MAILBOX_BASE + IPC_REG_STATUS) & IPC_STATUS_BUSY) == 0) {
      return EFI_SUCCESS;
    }
    gBS->Stall (GFX_PMIC_POLL_STALL_US);
  }
  return EFI_TIMEOUT;
}

STATIC
EFI_STATUS
PmicCommand (
  IN UINT32  Data,
  IN UINT8   Sub,
  IN UINT8   Size
  )
{
  EFI_STATUS  Status;

  Status = PmicWaitReady ();
  if (EFI_ERROR (Status)) {
    return Status;
  }
  MmioWrite32 (IPC_MAILBOX_BASE + IPC_REG_WRITE_BUFFER, Data);
  MmioWrite32 (IPC_MAILBOX_BASE + IPC_REG_COMMAND, IPC_COMMAND_WORD (IPC_CMD_PMIC, Sub, Size));
  Status = PmicWaitReady ();
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if ((MmioRead32 (IPC_MAILBOX_BASE + IPC_REG_STATUS) & IPC_STATUS_ERROR) != 0) {
    return EFI_DEVICE_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS
GfxPmicRead (
  IN  UINT8  Register,
  OUT UINT8  *Value
  )
{
  EFI_STATUS  Status;

  Status = PmicCommand (Register, IPC_SUB_PMIC_READ, IPC_PMIC_READ_SIZE);
  if (!EFI_ERROR (Status)) {
    *Value = MmioRead8 (IPC_MAILBOX_BASE + IPC_REG_READ_BUFFER + PMIC_READ_VALUE_BYTE);
  }
  return Status;
}

EFI_STATUS
GfxPmicWrite (
  IN UINT8  Register,
  IN UINT8  Value
  )
{
  return PmicCommand ((UINT32)Register | (UINT32)Value << 16, IPC_SUB_PMIC_WRITE, IPC_PMIC_WRITE_SIZE);
}

EFI_STATUS
GfxPmicSetBit0 (
  IN UINT8    Register,
  IN BOOLEAN  On
  )
{
  EFI_STATUS  Status;
  UINT8       Value;

  Value  = 0;
  Status = GfxPmicRead (Register, &Value);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Value = (UINT8)((Value & ~PMIC_ENABLE_BIT) | (On ? PMIC_ENABLE_BIT : 0));
  return GfxPmicWrite (Register, Value);
}
