/** @file
  The EC's protocol on the bus: block writes and answers with their PEC, the
  flash commands, programming with verification, and the direct reads of
  the two versions.
**/
#include "EcFwUpdateDxe.h"

#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UpdaterFramework.h>

UINT32  mEcPecEnabled = 0;

STATIC
EFI_STATUS
EcTransfer (
  IN     UINT8  Flags,
  IN OUT UINT8  *Buffer,
  IN     UINTN  Length
  )
{
  return I2cTransfer (EC_I2C_BUS, EC_I2C_ADDRESS, I2C_SPEED_CODE_FAST, Flags, Buffer, (UINT32)Length);
}

EFI_STATUS
EcWriteCommand (
  IN CONST UINT8  *Data,
  IN UINTN        Length
  )
{
  UINT8       Frame[EC_FRAME_MAX_SIZE];
  UINTN       FrameLength;
  EFI_STATUS  Status;

  Status = EcBuildBlockWrite (Data, Length, mEcPecEnabled != 0, Frame, sizeof (Frame), &FrameLength);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return EcTransfer (I2C_FLAG_WRITE | I2C_FLAG_STOP, Frame, FrameLength);
}

EFI_STATUS
EcReadResponse (
  OUT UINT8  *Destination OPTIONAL,
  IN  UINTN  Length
  )
{
  UINT8       Answer[EC_ANSWER_MAX_READ];
  UINT8       Pointer;
  UINTN       ReadLength;
  UINTN       Poll;
  UINTN       Attempt;
  BOOLEAN     Pec;
  EFI_STATUS  Status;

  Pec = mEcPecEnabled != 0;
  if (Length > EC_ANSWER_MAX_LENGTH) {
    return EFI_INVALID_PARAMETER;
  }
  ReadLength = EcAnswerReadLength (Length, Pec);

  //
  // The EC pulls its answer line when the answer is ready.
  //
  for (Poll = 0; Poll < EC_EDGE_POLLS; Poll++) {
    gBS->Stall (EC_EDGE_POLL_STALL_US);
    if (GpioReadEdge (GPIO_PIN_EC_ANSWER, FALSE)) {
      break;
    }
  }
  if (Poll == EC_EDGE_POLLS) {
    DEBUG ((DEBUG_ERROR, "EcFwUpdate: no answer edge on GPIO %d\n", GPIO_PIN_EC_ANSWER));
    return EFI_TIMEOUT;
  }

  Status = EFI_NOT_READY;
  for (Attempt = 0; Attempt < EC_ANSWER_READS; Attempt++) {
    Pointer = EC_BLOCK_READ;
    if (EFI_ERROR (EcTransfer (I2C_FLAG_WRITE, &Pointer, 1)) ||
        EFI_ERROR (EcTransfer (I2C_FLAG_STOP | I2C_FLAG_RESTART, Answer, ReadLength)))
    {
      return EFI_DEVICE_ERROR;
    }
    Status = EcParseAnswer (Answer, ReadLength, Length, Pec, Destination);
    if (Status == EFI_CRC_ERROR) {
      DEBUG ((DEBUG_ERROR, "EcFwUpdate: answer PEC mismatch\n"));
      return EFI_TIMEOUT;
    }
    if (Status != EFI_NOT_READY) {
      break;
    }
    gBS->Stall (EC_ANSWER_RETRY_US);
  }
  GpioReadEdge (GPIO_PIN_EC_ANSWER, TRUE);
  if (Status == EFI_NOT_READY) {
    return EFI_TIMEOUT;
  }
  return Status;
}

EFI_STATUS
EcCommand (
  IN CONST UINT8  *Record,
  IN UINTN        Length
  )
{
  EFI_STATUS  Status;

  Status = EcWriteCommand (Record, Length);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return EcReadResponse (NULL, 0);
}

EFI_STATUS
EcEraseBlock (
  IN UINT32  Address
  )
{
  UINT8  Record[5];

  EcBuildAddressRecord (EC_CMD_ERASE, Address, Record);
  return EcCommand (Record, sizeof (Record));
}

EFI_STATUS
EcSetAddress (
  IN UINT32  Address
  )
{
  UINT8  Record[5];

  EcBuildAddressRecord (EC_CMD_SET_ADDRESS, Address, Record);
  return EcCommand (Record, sizeof (Record));
}

EFI_STATUS
EcProgram (
  IN CONST UINT8  *Bytes,
  IN UINTN        Count
  )
{
  UINT8       Record[1 + EC_PROGRAM_MAX_BYTES];
  UINTN       RecordLength;
  EFI_STATUS  Status;

  // A size the EC does not take is refused before anything is sent.
  Status = EcBuildProgramRecord (Bytes, Count, Record, &RecordLength);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return EcCommand (Record, RecordLength);
}

EFI_STATUS
EcReadChecksum (
  IN  UINT32  Address,
  IN  UINT32  Length,
  OUT UINT16  *Sum
  )
{
  UINT8       Record[9];
  UINT8       Answer[EC_CHECKSUM_ANSWER_SIZE];
  EFI_STATUS  Status;

  EcBuildAddressRecord (EC_CMD_CHECKSUM, Address, Record);
  for (UINTN Index = 0; Index < 4; Index++) {
    Record[5 + Index] = (UINT8)(Length >> (8 * Index));
  }
  Status = EcWriteCommand (Record, sizeof (Record));
  if (!EFI_ERROR (Status)) {
    Status = EcReadResponse (Answer, sizeof (Answer));
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  *Sum = (UINT16)(Answer[0] | (Answer[1] << 8));
  return EFI_SUCCESS;
}

VOID
EcProgramBlock (
  IN CONST UINT8  *Image,
  IN UINT32       Offset,
  IN UINT32       Address,
  IN UINT32       Length,
  IN UINT32       HoldAddress,
  IN UINT32       HoldLength
  )
{
  UINT16   Expected;
  UINT16   Sum;
  UINT32   Done;
  UINT32   Record;
  UINT32   Next;
  UINT32   Attempt;
  UINTN    Pass;
  BOOLEAN  Held;
  BOOLEAN  Failed;
  BOOLEAN  Erased;

  //
  // Programming sets bits only an erase clears: over a block the EC did not
  // erase it would write garbage, so an attempt programs only an erased
  // block; a refused erase costs the attempt and the erase is asked again.
  //
  Expected = EcSum16 (Image + Offset, Length);
  Erased   = !EFI_ERROR (EcEraseBlock (Address));
  for (Attempt = 1; Attempt <= EC_BLOCK_ATTEMPTS; Attempt++) {
    if (!Erased) {
      DEBUG ((DEBUG_ERROR, "EcFwUpdate: block %x was not erased (attempt %d)\n", Address, Attempt));
      Erased = !EFI_ERROR (EcEraseBlock (Address));
      continue;
    }
    //
    // The records outside the held range first, then those in it, so that
    // a cut leaves the held bytes (the image's version) erased, never new
    // over a half-written image. A record the EC fails (or does not answer)
    // ends the attempt: this attempt cannot verify, and the sum follows.
    //
    Failed = FALSE;
    for (Pass = 0; Pass < 2 && !Failed; Pass++) {
      Next = Address + Length;  // no address set yet
      for (Done = 0; Done < Length; Done += EC_PROGRAM_MAX_BYTES) {
        Record = Address + Done;
        Held   = HoldLength != 0 && Record < HoldAddress + HoldLength && HoldAddress < Record + EC_PROGRAM_MAX_BYTES;
        if (Held != (Pass == 1)) {
          continue;
        }
        if (Record != Next && EFI_ERROR (EcSetAddress (Record))) {
          Failed = TRUE;
          break;
        }
        if (EFI_ERROR (EcProgram (Image + Offset + Done, EC_PROGRAM_MAX_BYTES))) {
          Failed = TRUE;
          break;
        }
        Next = Record + EC_PROGRAM_MAX_BYTES;
      }
    }
    if (!EFI_ERROR (EcReadChecksum (Address, Length, &Sum)) && Sum == Expected) {
      return;
    }
    DEBUG ((DEBUG_ERROR, "EcFwUpdate: block %x does not verify (attempt %d)\n", Address, Attempt));
    Erased = !EFI_ERROR (EcEraseBlock (Address));
  }
}

EFI_STATUS
EcReadVersionString (
  OUT CHAR8  *Text
  )
{
  UINT8       Read[EC_VERSION_READ_SIZE];
  UINT8       Pointer;
  EFI_STATUS  Status;

  Text[0] = '\0';
  Pointer = EC_CMD_VERSION_TEXT;
  Status  = EcTransfer (I2C_FLAG_WRITE, &Pointer, 1);
  if (!EFI_ERROR (Status)) {
    Status = EcTransfer (I2C_FLAG_STOP | I2C_FLAG_RESTART, Read, sizeof (Read));
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  EcVersionTextFromRead (Read, sizeof (Read), Text);
  return EFI_SUCCESS;
}

EFI_STATUS
EcReadWinKeyVersion (
  OUT UINT16  *Version
  )
{
  UINT8       Read[EC_WINKEY_READ_SIZE];
  UINT8       Pointer;
  EFI_STATUS  Status;

  Pointer = EC_CMD_WINKEY_VERSION;
  Status  = EcTransfer (I2C_FLAG_WRITE, &Pointer, 1);
  if (!EFI_ERROR (Status)) {
    Status = EcTransfer (I2C_FLAG_STOP | I2C_FLAG_RESTART, Read, sizeof (Read));
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  *Version = EcWinKeyVersionFromRead (Read, sizeof (Read));
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EcSystemCommand (
  IN CONST UINT8  *Bytes
  )
{
  UINT8  Buffer[EC_SYSTEM_COMMAND_SIZE];

  for (UINTN Index = 0; Index < EC_SYSTEM_COMMAND_SIZE; Index++) {
    Buffer[Index] = Bytes[Index];
  }
  return EcTransfer (I2C_FLAG_WRITE | I2C_FLAG_STOP | I2C_FLAG_RESTART, Buffer, sizeof (Buffer));
}

EFI_STATUS
EcStartCommand (
  VOID
  )
{
  STATIC CONST UINT8  Start[EC_SYSTEM_COMMAND_SIZE] = EC_START_COMMAND_BYTES;

  return EcSystemCommand (Start);
}

EFI_STATUS
EcBootCommand (
  VOID
  )
{
  STATIC CONST UINT8  Boot[EC_SYSTEM_COMMAND_SIZE] = EC_BOOT_COMMAND_BYTES;

  return EcSystemCommand (Boot);
}
