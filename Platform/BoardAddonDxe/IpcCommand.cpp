/** @file
  The mailbox dispatcher: how each system-controller command is marshalled
  over the plain mailbox layer, and the bounded wait for the mailbox that the
  security-engine messages use.

  Every command the dispatcher takes has a row in mCommandShapes: the
  sub-commands it covers, what is checked before a register is touched, the
  registers written and in which order, the size field of the command word,
  how the command is sent, what comes back and how the status becomes the
  result. A command or sub-command without a row is refused.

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
#include <Platform/IpcCommands.h>

#define IPC_BUFFER_BYTES  16

#define MAILBOX(Register)  (mIpcMailboxBase + (Register))

/// Where the value of a register write comes from.
typedef enum {
  IpcFromNothing = 0,      ///< ends a row's register list
  IpcFromConstant,         ///< the step's value
  IpcFromBufferAddress,    ///< the buffer's 32-bit physical address (0 for NULL)
  IpcFromSize,             ///< the caller's size
  IpcFromBufferWord,       ///< the 32-bit value at buffer + the step's value
  IpcFromTopByteOverWord,  ///< buffer byte 0 << 24 OR the 32-bit value at buffer + the step's value
  IpcFromCallerData        ///< the caller's Size bytes, a word at a time from the register on
} IPC_VALUE_SOURCE;

typedef struct {
  UINT8             Register;   ///< IPC_REG_*
  IPC_VALUE_SOURCE  Source;
  UINT32            Value;
} IPC_REGISTER_STEP;

//
// Checks before any register is touched; a failed one refuses the command.
//
#define NO_CHECK      0
#define NEEDS_BUFFER  BIT0   ///< the buffer must exist
#define FITS          BIT1   ///< Size must fit the 16 bytes of a mailbox buffer
#define HAS_DATA      BIT2   ///< Size bytes must exist to be sent (NULL only with size 0)

/// The size field (bits 23-16) of the command word.
typedef enum {
  IpcSizeFixed,   ///< the row's value
  IpcSizeBytes,   ///< Size
  IpcSizeWords    ///< Size / 4
} IPC_SIZE_FIELD;

typedef enum {
  IpcNoSend,         ///< no mailbox access at all
  IpcWait,           ///< IpcSendCommand: the word, then busy polled until clear
  IpcPost,           ///< the word to the command register, no wait
  IpcWaitUnlessPcd,  ///< wait while PCD_TOKEN_SETUP_BYTE_25 reads 0, else post
  IpcSpiRequest      ///< the SPI layer's request, with Address as the SPI offset
} IPC_SEND;

/// What a finished command copies out of the read buffer (nothing after an error).
typedef enum {
  IpcNoRead,
  IpcReadSize,     ///< Size bytes into the buffer
  IpcReadScratch   ///< one word that nobody keeps
} IPC_READ;

typedef enum {
  IpcDefault,      ///< EFI_ABORTED on the error bit, else EFI_SUCCESS
  IpcSuccess,      ///< EFI_SUCCESS whatever the mailbox reports
  IpcCodeRefuses   ///< EFI_INVALID_PARAMETER for a code in status bits 23-16, else default
} IPC_RESULT;

#define IPC_SHAPE_STEPS  3

typedef struct {
  UINT32             Command;     ///< compared as a whole 32-bit value
  UINT8              SubFirst;
  UINT8              SubLast;
  UINT8              Checks;      ///< NO_CHECK or NEEDS_BUFFER, FITS, HAS_DATA
  IPC_SIZE_FIELD     SizeKind;
  UINT8              SizeField;   ///< for IpcSizeFixed
  IPC_SEND           Send;
  IPC_READ           Read;
  IPC_RESULT         Result;
  IPC_REGISTER_STEP  Steps[IPC_SHAPE_STEPS];   ///< in the order written
} IPC_COMMAND_SHAPE;

#define ANY_SUB                 0, 0xFF
#define SUB(Sub)                (Sub), (Sub)
#define SUBS(First, Last)       (First), (Last)
#define SUBS_FROM(First)        (First), 0xFF
#define SENDS                   (FITS | HAS_DATA)
#define FIXED(Field)            IpcSizeFixed, (Field)
#define BYTES                   IpcSizeBytes, 0
#define WORDS                   IpcSizeWords, 0
#define SET(Register, Value)    { IPC_REG_##Register, IpcFromConstant, (Value) }
#define ADDRESS(Register)       { IPC_REG_##Register, IpcFromBufferAddress, 0 }
#define SIZE(Register)          { IPC_REG_##Register, IpcFromSize, 0 }
#define AT(Register, Offset)    { IPC_REG_##Register, IpcFromBufferWord, (Offset) }
#define TOP_BYTE_OVER(Register, Offset) \
                                { IPC_REG_##Register, IpcFromTopByteOverWord, (Offset) }
#define DATA                    { IPC_REG_WRITE_BUFFER, IpcFromCallerData, 0 }

STATIC CONST IPC_COMMAND_SHAPE  mCommandShapes[] = {
  // Command                   Sub-commands                         Checks               Size field  Send              Read back       Result
  //   then the registers written, in order
  { IPC_CMD_DEVICE_DISABLE,   ANY_SUB,                             SENDS,               BYTES,      IpcWait,          IpcReadSize,    IpcDefault,
    { DATA } },
  { IPC_CMD_SERVICE_C2,       SUB (IPC_SUB_C2_FORWARD),            NEEDS_BUFFER,        FIXED (0),  IpcWait,          IpcReadScratch, IpcDefault,
    { AT (DESTINATION, 9), TOP_BYTE_OVER (WRITE_BUFFER, 1), AT (SOURCE, 5) } },
  { IPC_CMD_SERVICE_C2,       SUB (IPC_SUB_C2_BACKWARD),           NEEDS_BUFFER,        FIXED (0),  IpcWait,          IpcReadScratch, IpcDefault,
    { AT (DESTINATION, 5), TOP_BYTE_OVER (WRITE_BUFFER, 1), AT (SOURCE, 9) } },
  { IPC_CMD_SERVICE_C2,       SUBS_FROM (IPC_SUB_C2_BACKWARD + 1), NO_CHECK,            FIXED (0),  IpcNoSend,        IpcNoRead,      IpcSuccess,
    { } },
  { IPC_CMD_SERVICE_C3,       ANY_SUB,                             FITS,                FIXED (0),  IpcWait,          IpcReadSize,    IpcDefault,
    { SET (SOURCE, 0), SET (DESTINATION, 0) } },
  { IPC_CMD_SERVICE_C7,       ANY_SUB,                             SENDS,               FIXED (2),  IpcWait,          IpcReadSize,    IpcCodeRefuses,
    { DATA } },
  { IPC_CMD_SERVICE_CA,       ANY_SUB,                             NO_CHECK,            FIXED (0),  IpcWaitUnlessPcd, IpcReadScratch, IpcSuccess,
    { ADDRESS (DESTINATION), SET (SOURCE, 8) } },
  { IPC_CMD_SERVICE_DA,       ANY_SUB,                             NO_CHECK,            FIXED (0),  IpcWait,          IpcNoRead,      IpcDefault,
    { SET (WRITE_BUFFER, 0xFFFF) } },
  { IPC_CMD_SERVICE_E1,       ANY_SUB,                             NEEDS_BUFFER,        FIXED (0),  IpcWait,          IpcReadScratch, IpcDefault,
    { AT (SOURCE, 0), AT (DESTINATION, 4), AT (WRITE_BUFFER, 8) } },
  { IPC_CMD_SPI,              SUBS (SPI_SUB_READ, SPI_SUB_FINISH), NO_CHECK,            FIXED (0),  IpcSpiRequest,    IpcNoRead,      IpcDefault,
    { } },
  { IPC_CMD_SERVICE_E6,       ANY_SUB,                             SENDS,               FIXED (2),  IpcWait,          IpcReadSize,    IpcDefault,
    { DATA } },
  { IPC_CMD_SERVICE_E9,       ANY_SUB,                             SENDS,               FIXED (0),  IpcWait,          IpcReadSize,    IpcDefault,
    { DATA } },
  { IPC_CMD_SERVICE_EF,       SUB (IPC_SUB_EF_SEND),               SENDS,               FIXED (0),  IpcWait,          IpcNoRead,      IpcDefault,
    { SET (SOURCE, 0), SET (DESTINATION, 0), DATA } },
  { IPC_CMD_SERVICE_EF,       SUB (IPC_SUB_EF_READ),               FITS,                FIXED (0),  IpcWait,          IpcReadSize,    IpcDefault,
    { SET (SOURCE, 0), SET (DESTINATION, 0) } },
  { IPC_CMD_SERVICE_EF,       SUBS (IPC_SUB_EF_QUERY_FIRST, IPC_SUB_EF_QUERY_LAST), FITS,                FIXED (0),  IpcWait,          IpcReadSize,    IpcDefault,
    { } },
  { IPC_CMD_WARM_RESET,       ANY_SUB,                             FITS,                FIXED (0),  IpcWait,          IpcReadSize,    IpcDefault,
    { } },
  { IPC_CMD_COLD_RESET,       ANY_SUB,                             FITS,                FIXED (0),  IpcWait,          IpcReadSize,    IpcDefault,
    { } },
  { IPC_CMD_SHUTDOWN,         ANY_SUB,                             FITS,                FIXED (0),  IpcWait,          IpcReadSize,    IpcDefault,
    { } },
  { IPC_CMD_GLOBAL_RESET,     ANY_SUB,                             FITS,                FIXED (0),  IpcWait,          IpcReadSize,    IpcDefault,
    { } },
  { IPC_CMD_SERVICE_F4,       ANY_SUB,                             FITS,                FIXED (0),  IpcWait,          IpcReadSize,    IpcDefault,
    { SET (SOURCE, 0), SET (DESTINATION, 0) } },
  { IPC_CMD_SERVICE_F6,       ANY_SUB,                             SENDS,               WORDS,      IpcWait,          IpcNoRead,      IpcDefault,
    { DATA } },
  { IPC_CMD_SERVICE_FA,       ANY_SUB,                             FITS,                FIXED (0),  IpcWait,          IpcReadSize,    IpcDefault,
    { } },
  { IPC_CMD_SERVICE_FB,       ANY_SUB,                             NEEDS_BUFFER | FITS, FIXED (0),  IpcWait,          IpcReadSize,    IpcDefault,
    { AT (WRITE_BUFFER, 0) } },
  { IPC_CMD_SERVICE_FC,       ANY_SUB,                             NO_CHECK,            FIXED (0),  IpcPost,          IpcNoRead,      IpcSuccess,
    { ADDRESS (DESTINATION), SIZE (SOURCE) } },
  { IPC_CMD_SERVICE_FD,       ANY_SUB,                             NO_CHECK,            FIXED (0),  IpcWait,          IpcReadScratch, IpcSuccess,
    { ADDRESS (DESTINATION), SET (SOURCE, 0) } },
  { IPC_CMD_SERVICE_FE,       ANY_SUB,                             NO_CHECK,            FIXED (0),  IpcPost,          IpcNoRead,      IpcSuccess,
    { } },
  { IPC_CMD_PMIC,             SUB (IPC_SUB_PMIC_WRITE),            SENDS,               FIXED (IPC_PMIC_WRITE_SIZE), IpcWait,          IpcReadSize,    IpcDefault,
    { DATA } },
  { IPC_CMD_PMIC,             SUB (IPC_SUB_PMIC_READ),             SENDS,               FIXED (IPC_PMIC_READ_SIZE), IpcWait,          IpcReadSize,    IpcDefault,
    { DATA } },
  { IPC_CMD_PMIC,             SUB (IPC_SUB_PMIC_UPDATE),           SENDS,               FIXED (IPC_PMIC_UPDATE_SIZE), IpcWait,          IpcReadSize,    IpcDefault,
    { DATA } },
  { IPC_CMD_PMIC,             SUBS_FROM (IPC_SUB_PMIC_UPDATE + 1), SENDS,               FIXED (0),  IpcWait,          IpcReadSize,    IpcDefault,
    { DATA } },
  //
  // The request value carries more than the command byte; the command word
  // keeps only the byte.
  //
  { IPC_REQUEST_MEMORY_WRITE, ANY_SUB,                             NO_CHECK,            WORDS,      IpcWait,          IpcNoRead,      IpcDefault,
    { ADDRESS (DESTINATION), SET (WRITE_BUFFER, 0) } },
};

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
  IN UINTN       Register,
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
    MmioWrite32 (MAILBOX (Register + Offset), Word);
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

/// The row of a command and sub-command (NULL: the dispatcher has none).
STATIC
CONST IPC_COMMAND_SHAPE *
FindShape (
  IN UINT32  Command,
  IN UINT8   SubCommand
  )
{
  UINTN  Index;

  for (Index = 0; Index < ARRAY_SIZE (mCommandShapes); Index++) {
    if (mCommandShapes[Index].Command == Command &&
        SubCommand >= mCommandShapes[Index].SubFirst &&
        SubCommand <= mCommandShapes[Index].SubLast)
    {
      return &mCommandShapes[Index];
    }
  }
  return NULL;
}

/// Whether the caller's arguments pass the row's checks.
STATIC
BOOLEAN
Admits (
  IN CONST IPC_COMMAND_SHAPE  *Shape,
  IN CONST VOID               *Buffer,
  IN UINT32                   Size
  )
{
  if ((Shape->Checks & NEEDS_BUFFER) != 0 && Buffer == NULL) {
    return FALSE;
  }
  if ((Shape->Checks & FITS) != 0 && Size > IPC_BUFFER_BYTES) {
    return FALSE;
  }
  return !((Shape->Checks & HAS_DATA) != 0 && Size != 0 && Buffer == NULL);
}

/// One register write of a row. The checks guarantee the buffer for the
/// steps that read it.
STATIC
VOID
WriteStep (
  IN CONST IPC_REGISTER_STEP  *Step,
  IN CONST VOID               *Buffer,
  IN UINT32                   Size
  )
{
  CONST UINT8  *Bytes;
  UINT32       Value;

  Bytes = (CONST UINT8 *)Buffer;
  switch (Step->Source) {
    case IpcFromCallerData:
      ToWriteBuffer (Step->Register, Buffer, Size);
      return;
    case IpcFromBufferAddress:
      Value = BufferAddress (Buffer);
      break;
    case IpcFromSize:
      Value = Size;
      break;
    case IpcFromBufferWord:
      Value = ReadUnaligned32 ((CONST UINT32 *)(Bytes + Step->Value));
      break;
    case IpcFromTopByteOverWord:
      Value = ((UINT32)Bytes[0] << 24) | ReadUnaligned32 ((CONST UINT32 *)(Bytes + Step->Value));
      break;
    default:
      Value = Step->Value;
      break;
  }
  MmioWrite32 (MAILBOX (Step->Register), Value);
}

STATIC
UINT32
SizeField (
  IN CONST IPC_COMMAND_SHAPE  *Shape,
  IN UINT32                   Size
  )
{
  switch (Shape->SizeKind) {
    case IpcSizeBytes: return Size;
    case IpcSizeWords: return Size / 4;
    default:           return Shape->SizeField;
  }
}

STATIC
EFI_STATUS
ResultOf (
  IN CONST IPC_COMMAND_SHAPE  *Shape,
  IN UINT32                   Status
  )
{
  if (Shape->Result == IpcSuccess) {
    return EFI_SUCCESS;
  }
  if (Shape->Result == IpcCodeRefuses && (Status & IPC_STATUS_CODE) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return ((Status & IPC_STATUS_ERROR) != 0) ? EFI_ABORTED : EFI_SUCCESS;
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
  CONST IPC_COMMAND_SHAPE  *Shape;
  UINTN                    Step;
  UINT32                   Word;
  UINT32                   Status;
  UINT32                   Scratch;

  Shape = FindShape (Command, SubCommand);
  if (Shape == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Shape->Send == IpcNoSend) {
    return ResultOf (Shape, 0);
  }
  if (Shape->Send == IpcSpiRequest) {
    return SpiRequest (SubCommand, BufferAddress (Buffer), Size, Address);
  }
  if (!Admits (Shape, Buffer, Size)) {
    return EFI_INVALID_PARAMETER;
  }

  for (Step = 0; Step < IPC_SHAPE_STEPS && Shape->Steps[Step].Source != IpcFromNothing; Step++) {
    WriteStep (&Shape->Steps[Step], Buffer, Size);
  }

  Word = IPC_COMMAND_WORD (Command, SubCommand, SizeField (Shape, Size));
  if (Shape->Send == IpcPost ||
      (Shape->Send == IpcWaitUnlessPcd && LibPcdGet32 (PCD_TOKEN_SETUP_BYTE_25) != 0))
  {
    MmioWrite32 (MAILBOX (IPC_REG_COMMAND), Word);
    return ResultOf (Shape, 0);
  }

  Status = IpcSendCommand (Word);
  if ((Status & IPC_STATUS_BUSY) != 0) {
    return EFI_TIMEOUT;  // the mailbox never became free: nothing is read
  }
  if (Shape->Read == IpcReadSize) {
    FromReadBuffer (Status, Buffer, Size);
  } else if (Shape->Read == IpcReadScratch) {
    FromReadBuffer (Status, &Scratch, sizeof (Scratch));
  }
  return ResultOf (Shape, Status);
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
