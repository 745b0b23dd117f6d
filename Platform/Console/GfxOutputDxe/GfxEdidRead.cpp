/** @file
  The EDID read over one of the SoC's I2C controllers: the controller is
  set up as master for the DDC address, 128 bytes are read one command at a
  time from offset 0, and the block is validated.

  Every wait is a bounded count of register reads. The FIFO-level wait
  gives up after 65536 reads and the two status waits after 11; the waits
  for the controller's enable status, whose length the hardware leaves
  open, give up after EDID_ENABLE_POLL_LIMIT reads. At the board's cost of
  about 1 us per register access a silent controller ends the read in well
  under 100 ms; a wait that runs out ends the read early and the validation
  refuses the short block.
**/
#include "GfxOutputDxe.h"

#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>

#define EDID_FIFO_POLL_LIMIT     65536u
#define EDID_STATUS_POLL_LIMIT   11u
#define EDID_ENABLE_POLL_LIMIT   65536u

STATIC
BOOLEAN
WaitFor (
  IN UINTN   Register,
  IN UINT32  Mask,
  IN UINT32  Value,
  IN UINT32  Limit
  )
{
  for (UINT32 Poll = 0; Poll < Limit; Poll++) {
    if ((MmioRead32 (Register) & Mask) == Value) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS
GfxReadEdid (
  IN  UINT32  Bus,
  OUT UINT8   **Edid,
  OUT UINT32  *Size
  )
{
  UINT8   Bytes[EDID_BLOCK_SIZE];
  UINTN   Base;
  UINT32  Count;
  UINT8   *Block;

  *Edid = NULL;
  *Size = 0;
  Base  = (UINTN)PhysicalToPointer (I2C_CONTROLLER_BASE (Bus));
  for (UINT32 Index = 0; Index < EDID_BLOCK_SIZE; Index++) {
    Bytes[Index] = 0;
  }

  MmioWrite32 (Base + I2C_REG_ENABLE, 0);
  WaitFor (Base + I2C_REG_ENABLE_STATUS, I2C_ENABLE_STATUS_EN, 0, EDID_ENABLE_POLL_LIMIT);
  MmioWrite32 (Base + I2C_REG_SS_SCL_HCNT, 117);
  MmioWrite32 (Base + I2C_REG_SS_SCL_LCNT, 124);
  MmioWrite32 (Base + I2C_REG_FS_SCL_HCNT, 21);
  MmioWrite32 (Base + I2C_REG_FS_SCL_LCNT, 33);
  MmioWrite32 (Base + I2C_REG_HS_SCL_HCNT, 7);
  MmioWrite32 (Base + I2C_REG_HS_SCL_LCNT, 14);
  MmioWrite32 (Base + I2C_REG_INTR_MASK, 0xFFFF);
  MmioWrite32 (Base + I2C_REG_TAR, EDID_I2C_TAR_VALUE);
  MmioWrite32 (Base + I2C_REG_CON, EDID_I2C_CON_VALUE);
  MmioWrite32 (Base + I2C_REG_ENABLE, I2C_ENABLE);

  Count = 0;
  if (WaitFor (Base + I2C_REG_ENABLE_STATUS, I2C_ENABLE_STATUS_EN, I2C_ENABLE_STATUS_EN, EDID_ENABLE_POLL_LIMIT)) {
    MmioWrite32 (Base + I2C_REG_DATA_CMD, 0);
    for (; Count < EDID_BLOCK_SIZE; Count++) {
      MmioWrite32 (Base + I2C_REG_DATA_CMD, I2C_DATA_CMD_READ);
      if (!WaitFor (Base + I2C_REG_RXFLR, 0xFFFFFFFF, 1, EDID_FIFO_POLL_LIMIT) ||
          !WaitFor (Base + I2C_REG_STATUS, I2C_STATUS_TFE, I2C_STATUS_TFE, EDID_STATUS_POLL_LIMIT) ||
          !WaitFor (Base + I2C_REG_STATUS, I2C_STATUS_RFNE, I2C_STATUS_RFNE, EDID_STATUS_POLL_LIMIT))
      {
        break;
      }
      Bytes[Count] = (UINT8)MmioRead32 (Base + I2C_REG_DATA_CMD);
    }
  }
  MmioWrite32 (Base + I2C_REG_ENABLE, 0);

  //
  // The bytes read (a short read leaves zeros behind them) go to a block of
  // their own, which only a valid EDID keeps.
  //
  Block = (UINT8 *)AllocateCopyPool (EDID_BLOCK_SIZE, Bytes);
  if (Block == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  if ((Count < EDID_BLOCK_SIZE) || !GfxEdidValid (Block, EDID_BLOCK_SIZE)) {
    FreePool (Block);
    return EFI_DEVICE_ERROR;
  }
  *Edid = Block;
  *Size = EDID_BLOCK_SIZE;
  return EFI_SUCCESS;
}
