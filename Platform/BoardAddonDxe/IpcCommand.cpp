/** @file
  The mailbox dispatcher: how each system-controller command is marshalled
  over the plain mailbox layer, and the bounded wait for the mailbox that the
  security-engine messages use.

  The write buffer (0x80) and the read buffer (0x90) are four 32-bit words
  each, so a command carries at most 16 bytes either way. Copies move whole
  words at the registers; a size that is not a multiple of 4 reads and writes
  only its own bytes of the caller's buffer (the last word is zero-padded on
  the way in and cut on the way out). Data that would not fit the 16 bytes,
  or data to send from a NULL buffer, is refused before any register is
  touched.
**/
#include "BoardAddonDxe.h"

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/IpcMailboxLib.h>
#include <Library/PcdLib.h>

#define IPC_BUFFER_BYTES  16

#define MAILBOX(Register)  (mIpcMailboxBase + (Register))

STATIC
EFI_STATUS
DefaultResult (
  IN UINT32  Status
  )
{
  return ((Status & IPC_STATUS_ERROR) != 0) ? EFI_ABORTED : EFI_SUCCESS;
}

/// The 32-bit physical address a register carries for a buffer (0 for NULL).
STATIC
UINT32
BufferAddress (
  IN CONST VOID  *Buffer
  )
{
  return (Buffer == NULL) ? 0 : (UINT32)PointerToPhysical (Buffer);
}

STATIC
VOID
ToWriteBuffer (
  IN CONST VOID  *Buffer,
  IN UINT32      Size
  )
{
  CONST UINT8  *Bytes;
  UINT32       Offset;
  UINT32       Byte;
  UINT32       Word;

  Bytes = (CONST UINT8 *)Buffer;
  for (Offset = 0; Offset < Size; Offset += 4) {
    Word = 0;
    for (Byte = 0; Byte < 4 && Offset + Byte < Size; Byte++) {
      Word |= (UINT32)Bytes[Offset + Byte] << (8 * Byte);
    }
    MmioWrite32 (MAILBOX (IPC_REG_WRITE_BUFFER + Offset), Word);
  }
}

/// After a send: copy Size bytes of the read buffer unless the mailbox
/// reported an error, there is nothing to read or nowhere to put it.
STATIC
VOID
FromReadBuffer (
  IN  UINT32  Status,
  OUT VOID    *Buffer,
  IN  UINT32  Size
  )
{
  UINT8   *Bytes;
  UINT32  Offset;
  UINT32  Byte;
  UINT32  Word;

  if ((Status & IPC_STATUS_ERROR) != 0 || Size == 0 || Buffer == NULL) {
    return;
  }
  Bytes = (UINT8 *)Buffer;
  for (Offset = 0; Offset < Size; Offset += 4) {
    Word = MmioRead32 (MAILBOX (IPC_REG_READ_BUFFER + Offset));
    for (Byte = 0; Byte < 4 && Offset + Byte < Size; Byte++) {
      Bytes[Offset + Byte] = (UINT8)(Word >> (8 * Byte));
    }
  }
}

/// Send, then read Size bytes of the answer into Buffer.
STATIC
UINT32
SendAndRead (
  IN  UINT32  Word,
  OUT VOID    *Buffer,
  IN  UINT32  Size
  )
{
  UINT32  Status;

  Status = IpcSendCommand (Word);
  FromReadBuffer (Status, Buffer, Size);
  return Status;
}

/// Send, then read one answer word that nobody keeps.
STATIC
UINT32
SendAndDiscard (
  IN UINT32  Word
  )
{
  UINT32  Scratch;

  return SendAndRead (Word, &Scratch, sizeof (Scratch));
}

STATIC
VOID
WriteRegister (
  IN UINTN   Register,
  IN UINT32  Value
  )
{
  MmioWrite32 (MAILBOX (Register), Value);
}

/// Whether the caller's data fits the mailbox buffers (and exists when it
/// must be sent).
STATIC
BOOLEAN
DataFits (
  IN CONST VOID  *Buffer,
  IN UINT32      Size,
  IN BOOLEAN     Sent
  )
{
  if (Size > IPC_BUFFER_BYTES) {
    return FALSE;
  }
  return !(Sent && Size != 0 && Buffer == NULL);
}

STATIC
EFI_STATUS
SendC2 (
  IN UINT8  SubCommand,
  IN UINT8  *Buffer
  )
{
  UINT32  Status;
  UINT32  Source;
  UINT32  Destination;

  if (SubCommand > 1) {
    return EFI_SUCCESS;
  }
  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  //
  // Bytes 0-12 of the buffer: a byte for word 0's top, a word for the rest
  // of it, then the two register values.
  //
  Source      = ReadUnaligned32 ((CONST UINT32 *)(Buffer + 5));
  Destination = ReadUnaligned32 ((CONST UINT32 *)(Buffer + 9));
  if (SubCommand == 1) {
    Source      = ReadUnaligned32 ((CONST UINT32 *)(Buffer + 9));
    Destination = ReadUnaligned32 ((CONST UINT32 *)(Buffer + 5));
  }
  WriteRegister (IPC_REG_DESTINATION, Destination);
  WriteRegister (IPC_REG_WRITE_BUFFER, ((UINT32)Buffer[0] << 24) | ReadUnaligned32 ((CONST UINT32 *)(Buffer + 1)));
  WriteRegister (IPC_REG_SOURCE, Source);
  Status = SendAndDiscard (IPC_COMMAND_WORD (0xC2, SubCommand, 0));
  return DefaultResult (Status);
}

STATIC
EFI_STATUS
SendEf (
  IN     UINT8   SubCommand,
  IN OUT VOID    *Buffer,
  IN     UINT32  Size
  )
{
  UINT32  Word;

  Word = IPC_COMMAND_WORD (0xEF, SubCommand, 0);
  switch (SubCommand) {
    case 0:
      if (!DataFits (Buffer, Size, TRUE)) {
        return EFI_INVALID_PARAMETER;
      }
      WriteRegister (IPC_REG_SOURCE, 0);
      WriteRegister (IPC_REG_DESTINATION, 0);
      ToWriteBuffer (Buffer, Size);
      return DefaultResult (IpcSendCommand (Word));
    case 1:
      if (!DataFits (Buffer, Size, FALSE)) {
        return EFI_INVALID_PARAMETER;
      }
      WriteRegister (IPC_REG_SOURCE, 0);
      WriteRegister (IPC_REG_DESTINATION, 0);
      return DefaultResult (SendAndRead (Word, Buffer, Size));
    case 3: case 4: case 5: case 6: case 7: case 8: case 9:
      if (!DataFits (Buffer, Size, FALSE)) {
        return EFI_INVALID_PARAMETER;
      }
      return DefaultResult (SendAndRead (Word, Buffer, Size));
    default:
      return EFI_INVALID_PARAMETER;
  }
}

/// Commands that send `Size` bytes from Buffer and read `Size` bytes back,
/// with their size field.
STATIC
EFI_STATUS
SendThrough (
  IN     UINT32  Command,
  IN     UINT8   SubCommand,
  IN OUT VOID    *Buffer,
  IN     UINT32  Size,
  IN     UINT32  SizeField,
  OUT    UINT32  *Status
  )
{
  if (!DataFits (Buffer, Size, TRUE)) {
    return EFI_INVALID_PARAMETER;
  }
  ToWriteBuffer (Buffer, Size);
  *Status = SendAndRead (IPC_COMMAND_WORD (Command, SubCommand, SizeField), Buffer, Size);
  return DefaultResult (*Status);
}

EFI_STATUS
EFIAPI
SendCommand (
  IN     UINT32  Command,
  IN     UINT8   SubCommand,
  IN OUT VOID    *Buffer,
  IN     UINT32  Size,
  IN     UINT32  Address
  )
{
  UINT32        Status;
  UINT32        Word;
  EFI_STATUS    Result;
  CONST UINT32  *Words;

  Status = 0;
  Word   = IPC_COMMAND_WORD (Command, SubCommand, 0);
  switch (Command) {
    case 0x06:
      return SendThrough (Command, SubCommand, Buffer, Size, Size, &Status);

    case 0xC2:
      return SendC2 (SubCommand, (UINT8 *)Buffer);

    case 0xC3:
    case 0xF4:
      if (!DataFits (Buffer, Size, FALSE)) {
        return EFI_INVALID_PARAMETER;
      }
      WriteRegister (IPC_REG_SOURCE, 0);
      WriteRegister (IPC_REG_DESTINATION, 0);
      return DefaultResult (SendAndRead (Word, Buffer, Size));

    case 0xC7:
      Result = SendThrough (Command, SubCommand, Buffer, Size, 2, &Status);
      //
      // The controller refuses the request with a code in bits 23-16.
      //
      return ((Status & 0x00FF0000u) != 0) ? EFI_INVALID_PARAMETER : Result;

    case 0xCA:
      WriteRegister (IPC_REG_DESTINATION, BufferAddress (Buffer));
      WriteRegister (IPC_REG_SOURCE, 8);
      if (LibPcdGet32 (PCD_TOKEN_SETUP_1) == 0) {
        SendAndDiscard (Word);
      } else {
        WriteRegister (IPC_REG_COMMAND, Word);
      }
      return EFI_SUCCESS;

    case 0xDA:
      WriteRegister (IPC_REG_WRITE_BUFFER, 0xFFFF);
      return DefaultResult (IpcSendCommand (Word));

    case 0xE1:
      if (Buffer == NULL) {
        return EFI_INVALID_PARAMETER;
      }
      Words = (CONST UINT32 *)Buffer;
      WriteRegister (IPC_REG_SOURCE, ReadUnaligned32 (&Words[0]));
      WriteRegister (IPC_REG_DESTINATION, ReadUnaligned32 (&Words[1]));
      WriteRegister (IPC_REG_WRITE_BUFFER, ReadUnaligned32 (&Words[2]));
      return DefaultResult (SendAndDiscard (Word));

    case IPC_CMD_SPI:
      return SpiRequest (SubCommand, BufferAddress (Buffer), Size, Address);

    case 0xE6:
      return SendThrough (Command, SubCommand, Buffer, Size, 2, &Status);

    case 0xE9:
      return SendThrough (Command, SubCommand, Buffer, Size, 0, &Status);

    case 0xEF:
      return SendEf (SubCommand, Buffer, Size);

    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF3:
    case 0xFA:
      if (!DataFits (Buffer, Size, FALSE)) {
        return EFI_INVALID_PARAMETER;
      }
      return DefaultResult (SendAndRead (Word, Buffer, Size));

    case 0xF6:
      if (!DataFits (Buffer, Size, TRUE)) {
        return EFI_INVALID_PARAMETER;
      }
      ToWriteBuffer (Buffer, Size);
      return DefaultResult (IpcSendCommand (IPC_COMMAND_WORD (Command, SubCommand, Size / 4)));

    case 0xFB:
      if (Buffer == NULL || !DataFits (Buffer, Size, FALSE)) {
        return EFI_INVALID_PARAMETER;
      }
      WriteRegister (IPC_REG_WRITE_BUFFER, ReadUnaligned32 ((CONST UINT32 *)Buffer));
      return DefaultResult (SendAndRead (Word, Buffer, Size));

    case 0xFC:
      WriteRegister (IPC_REG_DESTINATION, BufferAddress (Buffer));
      WriteRegister (IPC_REG_SOURCE, Size);
      WriteRegister (IPC_REG_COMMAND, Word);
      return EFI_SUCCESS;

    case 0xFD:
      WriteRegister (IPC_REG_DESTINATION, BufferAddress (Buffer));
      WriteRegister (IPC_REG_SOURCE, 0);
      SendAndDiscard (Word);
      return EFI_SUCCESS;

    case 0xFE:
      WriteRegister (IPC_REG_COMMAND, Word);
      return EFI_SUCCESS;

    case 0xFF:
      switch (SubCommand) {
        case 0:  return SendThrough (Command, SubCommand, Buffer, Size, 3, &Status);
        case 1:  return SendThrough (Command, SubCommand, Buffer, Size, 2, &Status);
        case 2:  return SendThrough (Command, SubCommand, Buffer, Size, 4, &Status);
        default: return SendThrough (Command, SubCommand, Buffer, Size, 0, &Status);
      }

    case 0x40005:
      WriteRegister (IPC_REG_DESTINATION, BufferAddress (Buffer));
      WriteRegister (IPC_REG_WRITE_BUFFER, 0);
      return DefaultResult (IpcSendCommand (IPC_COMMAND_WORD (0x05, SubCommand, Size / 4)));

    default:
      return EFI_INVALID_PARAMETER;
  }
}

EFI_STATUS
EFIAPI
IpcWaitReady (
  VOID
  )
{
  UINT32  Reads;
  UINT32  Status;

  Status = 0;
  for (Reads = 0; Reads < IPC_WAIT_READY_READS; Reads++) {
    Status = MmioRead32 (MAILBOX (IPC_REG_STATUS));
    if ((Status & IPC_STATUS_BUSY) == 0) {
      break;
    }
  }
  if ((Status & IPC_STATUS_ERROR) != 0) {
    DEBUG ((DEBUG_ERROR, "IPC returned error. status= 0x%X\n", Status));
    return EFI_DEVICE_ERROR;
  }
  if (Reads == IPC_WAIT_READY_READS) {
    DEBUG ((DEBUG_ERROR, "IPC is busy (we timed out). status= 0x%X\n", Status));
    return EFI_TIMEOUT;
  }
  return EFI_SUCCESS;
}
