/** @file
  The mailbox send primitive and the SPI request layer.
**/
#include <Library/IpcMailboxLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/CpuLib.h>
#include <Library/IoLib.h>

UINTN                   mIpcMailboxBase = IPC_MAILBOX_BASE;
STATIC volatile UINT8   *mSpiDoneFlags  = NULL;
/// What this image knows of the mailbox before it writes a command word: a
/// word written while the controller is busy is lost (and a protocol
/// violation), so it is written only once the mailbox is known to be free.
typedef enum {
  MailboxUnknown,  ///< no command sent yet: another image's may still run
  MailboxFree,     ///< the last command of this image completed
  MailboxStuck     ///< the last wait ran out with the mailbox still busy
} IPC_MAILBOX_STATE;

STATIC IPC_MAILBOX_STATE  mIpcMailboxState = MailboxUnknown;

/// Read the status register until its busy bit is clear, at most Limit times.
STATIC
UINT32
WaitWhileBusy (
  IN UINT32  Limit
  )
{
  UINT32  Status;
  UINT32  Polls;

  Status = IPC_STATUS_BUSY;
  for (Polls = 0; Polls < Limit && (Status & IPC_STATUS_BUSY) != 0; Polls++) {
    Status = MmioRead32 (mIpcMailboxBase + IPC_REG_STATUS);
  }
  return Status;
}

BOOLEAN
EFIAPI
IpcMailboxFree (
  VOID
  )
{
  if (mIpcMailboxState == MailboxFree) {
    return TRUE;
  }
  //
  // The first command of this image waits, within the bound, for whatever
  // another image left running. After a wait that ran out, one look: a
  // mailbox that did not free within a whole bound is not waited for again
  // by every later request, which would turn one dead controller into
  // minutes of polling.
  //
  if ((WaitWhileBusy ((mIpcMailboxState == MailboxStuck) ? 1 : IPC_BUSY_POLL_LIMIT) & IPC_STATUS_BUSY) != 0) {
    mIpcMailboxState = MailboxStuck;
    return FALSE;
  }
  mIpcMailboxState = MailboxFree;
  return TRUE;
}

UINT32
EFIAPI
IpcSendCommand (
  IN UINT32  Word
  )
{
  UINT32  Status;

  if (!IpcMailboxFree ()) {
    return IPC_STATUS_BUSY;
  }
  MmioWrite32 (mIpcMailboxBase + IPC_REG_COMMAND, Word);
  Status           = WaitWhileBusy (IPC_BUSY_POLL_LIMIT);
  mIpcMailboxState = ((Status & IPC_STATUS_BUSY) != 0) ? MailboxStuck : MailboxFree;
  return Status;
}

volatile UINT8 *
EFIAPI
IpcSpiDoneFlags (
  VOID
  )
{
  UINT32  Eax;

  if (mSpiDoneFlags == NULL) {
    AsmCpuid (1, &Eax, NULL, NULL, NULL);
    mSpiDoneFlags = (volatile UINT8 *)PhysicalToPointer (
                                        ((Eax & 0xF) == 1) ? SPI_DONE_FLAGS_STEPPING1 : SPI_DONE_FLAGS_OTHER
                                        );
  }
  return mSpiDoneFlags;
}

volatile UINT8 **
EFIAPI
IpcSpiDoneFlagsSlot (
  VOID
  )
{
  return &mSpiDoneFlags;
}

/**
  Wait until the controller sets the completion flag Bit, at most
  SPI_COMPLETION_POLL_LIMIT reads of the flags byte. FALSE when it never
  came: the transfer is then treated as failed, so that a controller that
  never answers fails the request instead of stopping the boot.
**/
STATIC
BOOLEAN
WaitForCompletion (
  IN UINT8  Bit
  )
{
  volatile UINT8  *Flags;
  UINT32          Polls;

  Flags = IpcSpiDoneFlags ();
  for (Polls = 0; Polls < SPI_COMPLETION_POLL_LIMIT; Polls++) {
    if ((MmioRead8 ((UINTN)Flags) & Bit) != 0) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS
EFIAPI
SpiRequest (
  IN UINT8   SubCommand,
  IN UINT32  Buffer,
  IN UINT32  Size,
  IN UINT32  Offset
  )
{
  UINT32   Status;
  UINT32   Index;
  UINT32   *Target;
  BOOLEAN  Completed;

  if (SubCommand > SPI_SUB_FINISH) {
    return EFI_INVALID_PARAMETER;
  }
  if (SubCommand >= SPI_SUB_FINISH0) {
    return EFI_SUCCESS;
  }

  //
  // The determination of the flags address happens before the first command.
  //
  IpcSpiDoneFlags ();

  switch (SubCommand) {
    case SPI_SUB_READ:
      MmioWrite32 (mIpcMailboxBase + IPC_REG_SOURCE, Offset);
      MmioWrite32 (mIpcMailboxBase + IPC_REG_DESTINATION, Buffer);
      MmioWrite32 (mIpcMailboxBase + IPC_REG_WRITE_BUFFER, Size);
      break;
    case SPI_SUB_WRITE:
      MmioWrite32 (mIpcMailboxBase + IPC_REG_SOURCE, Buffer);
      MmioWrite32 (mIpcMailboxBase + IPC_REG_DESTINATION, Offset);
      MmioWrite32 (mIpcMailboxBase + IPC_REG_WRITE_BUFFER, Size);
      break;
    case SPI_SUB_ERASE:
      //
      // One 4 KiB block, whatever the caller asked for.
      //
      MmioWrite32 (mIpcMailboxBase + IPC_REG_SOURCE, Offset);
      MmioWrite32 (mIpcMailboxBase + IPC_REG_WRITE_BUFFER, SPI_BLOCK_SIZE);
      break;
    case SPI_SUB_RECORD:
      if (Size != 0) {
        CopyMem (PhysicalToPointer (IPC_SHARED_BUFFER), PhysicalToPointer (Buffer), Size);
      }
      MmioWrite32 (mIpcMailboxBase + IPC_REG_SOURCE, IPC_SHARED_BUFFER);
      break;
    default:
      //
      // Read-backs write no parameter register.
      //
      break;
  }

  Status = IpcSendCommand (IPC_COMMAND_WORD (IPC_CMD_SPI, SubCommand, 0));
  if ((Status & IPC_STATUS_BUSY) != 0) {
    //
    // The mailbox never became free: nothing it did is known, and no
    // completion flag is waited for.
    //
    return EFI_TIMEOUT;
  }
  Completed = TRUE;

  switch (SubCommand) {
    case SPI_SUB_READ:
      Completed = WaitForCompletion (SPI_DONE_READ);
      break;
    case SPI_SUB_WRITE:
      Completed = WaitForCompletion (SPI_DONE_WRITE);
      break;
    case SPI_SUB_ERASE:
      Completed = WaitForCompletion (SPI_DONE_ERASE);
      break;
    case SPI_SUB_READBACK:
    case SPI_SUB_READBACK2:
      if ((Status & IPC_STATUS_ERROR) == 0 && Buffer != 0 && Size != 0) {
        //
        // Whole 32-bit words, as the read buffer is read.
        //
        Target = (UINT32 *)PhysicalToPointer (Buffer);
        for (Index = 0; Index < Size / 4; Index++) {
          Target[Index] = MmioRead32 (mIpcMailboxBase + IPC_REG_READ_BUFFER + Index * 4);
        }
      }
      break;
    default:
      break;
  }

  if ((Status & IPC_STATUS_ERROR) != 0) {
    return EFI_ABORTED;
  }
  return Completed ? EFI_SUCCESS : EFI_TIMEOUT;
}
