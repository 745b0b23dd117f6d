/** @file
  The I2C master of the updater framework: the SoC's I2C controllers worked
  directly by their registers, one transfer cut into chunks that are queued
  behind the controller's queue gate.
**/
#include <Library/UpdaterFramework.h>
#include <Library/IoLib.h>

#include "UpdaterInternal.h"

STATIC
UINTN
I2cBase (
  IN UINT8  Bus
  )
{
  return I2C_CONTROLLER_BASE ((UINTN)Bus);
}

STATIC
VOID
I2cWrite (
  IN UINT8   Bus,
  IN UINT32  Register,
  IN UINT16  Value
  )
{
  MmioWrite16 (I2cBase (Bus) + Register, Value);
}

STATIC
UINT16
I2cRead (
  IN UINT8   Bus,
  IN UINT32  Register
  )
{
  return MmioRead16 (I2cBase (Bus) + Register);
}

STATIC
UINT32
I2cRead32 (
  IN UINT8   Bus,
  IN UINT32  Register
  )
{
  return MmioRead32 (I2cBase (Bus) + Register);
}

/// Wait until (Register & Mask) != 0, at most I2C_WAIT_POLL_LIMIT reads.
STATIC
EFI_STATUS
I2cWaitForBits (
  IN UINT8   Bus,
  IN UINT32  Register,
  IN UINT16  Mask
  )
{
  for (UINT32 Poll = 0; Poll < I2C_WAIT_POLL_LIMIT; Poll++) {
    if ((I2cRead (Bus, Register) & Mask) != 0) {
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

/// Wait until a FIFO level register reads Level (or, with AnyLevel, any
/// non-zero level); the level found is returned in *Found.
STATIC
EFI_STATUS
I2cWaitForLevel (
  IN  UINT8    Bus,
  IN  UINT32   Register,
  IN  UINT32   Level,
  IN  BOOLEAN  AnyLevel,
  OUT UINT32   *Found
  )
{
  for (UINT32 Poll = 0; Poll < I2C_WAIT_POLL_LIMIT; Poll++) {
    UINT32  Now = I2cRead32 (Bus, Register);
    if (AnyLevel ? Now != 0 : Now == Level) {
      *Found = Now;
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

/// A transfer has failed when TX_ABRT is raised with a cause in bits 8..0.
STATIC
BOOLEAN
I2cAborted (
  IN UINT8  Bus
  )
{
  return (I2cRead (Bus, I2C_REG_RAW_INTR_STAT) & I2C_INTR_TX_ABRT) != 0 &&
         (I2cRead32 (Bus, I2C_REG_TX_ABRT_SOURCE) & I2C_ABRT_CAUSE_MASK) != 0;
}

VOID
EFIAPI
I2cProgramController (
  IN UINT8  Bus,
  IN UINT8  Address,
  IN UINT8  Speed,
  IN UINT8  Restart
  )
{
  I2cWrite (Bus, I2C_REG_ENABLE, 0);
  I2cWrite (Bus, I2C_REG_QUEUE_GATE, I2C_QUEUE_GATE_OPEN);
  I2cWrite (Bus, I2C_REG_CON, (UINT16)I2C_CON_VALUE (Speed, Restart));
  I2cWrite (Bus, I2C_REG_TAR, Address);
  I2cWrite (Bus, I2C_REG_TX_TL, 0);
  I2cWrite (Bus, I2C_REG_RX_TL, 0);
  I2cWrite (Bus, I2C_REG_ENABLE, I2C_ENABLE);
  I2cRead (Bus, I2C_REG_CLR_INTR);
  I2cRead (Bus, I2C_REG_CLR_TX_ABRT);
  I2cRead (Bus, I2C_REG_CLR_STOP_DET);
  I2cRead32 (Bus, I2C_REG_TX_ABRT_SOURCE);
}

/// Read-side work before a chunk is queued: the transmit FIFO takes commands,
/// bytes left over in the receive FIFO are drained, no abort is pending.
STATIC
EFI_STATUS
I2cPrepareChunk (
  IN UINT8  Bus
  )
{
  EFI_STATUS  Status;
  UINT32      Samples;

  Status = I2cWaitForBits (Bus, I2C_REG_STATUS, I2C_STATUS_TFNF | I2C_STATUS_TFE);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  for (Samples = 0; Samples < I2C_STALE_SAMPLES; Samples++) {
    if ((I2cRead (Bus, I2C_REG_STATUS) & I2C_STATUS_RFNE) == 0) {
      break;
    }
  }
  if (Samples == I2C_STALE_SAMPLES) {
    for (UINT32 Drained = 0; I2cRead32 (Bus, I2C_REG_RXFLR) != 0; Drained++) {
      if (Drained == I2C_WAIT_POLL_LIMIT) {
        return EFI_TIMEOUT;
      }
      I2cRead (Bus, I2C_REG_DATA_CMD);
    }
  }
  return I2cAborted (Bus) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

/// Move Count received bytes to the read destination at the read index.
STATIC
VOID
I2cMoveReceived (
  IN UINT8   Bus,
  IN UINT32  Count
  )
{
  for (UINT32 Index = 0; Index < Count; Index++) {
    mUpdater.ReadDestination[mUpdater.ReadIndex + Index] = (UINT8)I2cRead (Bus, I2C_REG_DATA_CMD);
  }
}

/// The collect phase of a read chunk.
STATIC
EFI_STATUS
I2cCollect (
  IN UINT8    Bus,
  IN BOOLEAN  Final,
  IN BOOLEAN  Mark,
  IN UINT16   CollectMark
  )
{
  EFI_STATUS  Status;
  UINT32      Level;
  UINT32      Remaining;

  I2cWrite (Bus, I2C_REG_QUEUE_GATE, 0);
  if (Mark) {
    I2cWrite (Bus, I2C_REG_D0, CollectMark);
  }
  Remaining = mUpdater.ReadLength - mUpdater.ReadIndex;
  if (Final) {
    Status = I2cWaitForLevel (Bus, I2C_REG_RXFLR, Remaining, FALSE, &Level);
    if (!EFI_ERROR (Status)) {
      I2cMoveReceived (Bus, Remaining);
      mUpdater.ReadIndex = 0;
    }
  } else {
    Status = I2cWaitForLevel (Bus, I2C_REG_RXFLR, 0, TRUE, &Level);
    if (!EFI_ERROR (Status)) {
      //
      // Never more than the destination still has room for.
      //
      if (Level > Remaining) {
        Level = Remaining;
      }
      I2cMoveReceived (Bus, Level);
      mUpdater.ReadIndex += Level;
    }
  }
  I2cWrite (Bus, I2C_REG_QUEUE_GATE, I2C_QUEUE_GATE_OPEN);
  return Status;
}

STATIC
EFI_STATUS
I2cTransferWorker (
  IN     UINT8    Bus,
  IN     UINT8    Address,
  IN     UINT8    Speed,
  IN     UINT8    Flags,
  IN OUT UINT8    *Buffer,
  IN     UINT32   Length,
  IN     BOOLEAN  Mark,
  IN     UINT16   CollectMark
  )
{
  EFI_STATUS  Status;
  BOOLEAN     Write;
  UINT32      Chunks;
  UINT32      Chunk;

  Write = (Flags & I2C_FLAG_WRITE) != 0;
  if (Buffer == NULL || Length == 0 || Bus >= I2C_CONTROLLER_COUNT || (!Write && Length > I2C_MAX_CHUNK)) {
    return EFI_INVALID_PARAMETER;
  }

  I2cProgramController (Bus, Address, Speed, (Flags & I2C_FLAG_RESTART) != 0 ? 1 : 0);

  //
  // n chunks of 128 bytes, then a final chunk of the rest: 128 to 255 bytes
  // whenever the length reaches 128.
  //
  Chunks = Length < I2C_CHUNK_SIZE ? 0 : Length / I2C_CHUNK_SIZE - 1;
  if (!Write) {
    mUpdater.ReadIndex       = 0;
    mUpdater.ReadDestination = Buffer;
    mUpdater.ReadLength      = Length;
  }

  for (Chunk = 0; Chunk <= Chunks; Chunk++) {
    BOOLEAN  Final  = Chunk == Chunks;
    UINT32   Offset = Chunk * I2C_CHUNK_SIZE;
    UINT32   Count  = Final ? Length - Offset : I2C_CHUNK_SIZE;

    Status = I2cPrepareChunk (Bus);
    if (EFI_ERROR (Status)) {
      return Status;
    }

    I2cWrite (Bus, I2C_REG_QUEUE_GATE, 0);
    for (UINT32 Index = 0; Index < Count; Index++) {
      I2cWrite (Bus, I2C_REG_DATA_CMD, Write ? Buffer[Offset + Index] : (UINT16)I2C_DATA_CMD_READ);
    }
    I2cWrite (Bus, I2C_REG_QUEUE_GATE, I2C_QUEUE_GATE_OPEN);

    if (Final && (Flags & I2C_FLAG_STOP) != 0) {
      Status = I2cWaitForBits (Bus, I2C_REG_RAW_INTR_STAT, I2C_INTR_STOP_DET);
      if (EFI_ERROR (Status)) {
        return Status;
      }
      I2cRead (Bus, I2C_REG_CLR_STOP_DET);
      UpdaterBootServices ()->Stall (I2C_STOP_SETTLE_US);
    }

    UINT32  Level;
    Status = I2cWaitForLevel (Bus, I2C_REG_TXFLR, 0, FALSE, &Level);
    if (!EFI_ERROR (Status)) {
      Status = I2cWaitForBits (Bus, I2C_REG_RAW_INTR_STAT, I2C_INTR_TX_EMPTY);
    }
    if (!EFI_ERROR (Status)) {
      Status = I2cWaitForBits (Bus, I2C_REG_STATUS, I2C_STATUS_TFNF | I2C_STATUS_TFE);
    }
    if (EFI_ERROR (Status)) {
      return Status;
    }
    if (I2cAborted (Bus)) {
      return EFI_DEVICE_ERROR;
    }

    if (!Write) {
      Status = I2cCollect (Bus, Final, Mark, CollectMark);
      if (EFI_ERROR (Status)) {
        return Status;
      }
    }

    if (!Final) {
      I2cProgramController (Bus, Address, Speed, 0);
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
I2cTransfer (
  IN     UINT8   Bus,
  IN     UINT8   Address,
  IN     UINT8   Speed,
  IN     UINT8   Flags,
  IN OUT UINT8   *Buffer,
  IN     UINT32  Length
  )
{
  return I2cTransferWorker (Bus, Address, Speed, Flags, Buffer, Length, FALSE, 0);
}

EFI_STATUS
EFIAPI
I2cTransferWithCollectMark (
  IN     UINT8   Bus,
  IN     UINT8   Address,
  IN     UINT8   Speed,
  IN     UINT8   Flags,
  IN OUT UINT8   *Buffer,
  IN     UINT32  Length,
  IN     UINT16  CollectMark
  )
{
  return I2cTransferWorker (Bus, Address, Speed, Flags, Buffer, Length, TRUE, CollectMark);
}
