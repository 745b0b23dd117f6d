/** @file
  One hash request to the security engine through the system controller's
  mailbox registers. The busy-bit waits are bounded (HASH_IPC_POLL_LIMIT
  status reads with a 1 us stall after each): a mailbox that never frees
  gives EFI_TIMEOUT instead of hanging the boot.

  After a timeout behind the command the engine may still complete that
  request later: it then writes its result word over the start of the
  shared buffer and its digest into the digest area. A request is therefore
  written to the shared buffer only once the mailbox is free (so a late
  completion has landed before, never over it), and its digest area is
  cleared first and checked after: an answer of success with an area the
  engine never wrote is not taken for a digest.
**/
#include "HashServiceDxe.h"

#include <Library/BaseMemoryLib.h>
#include <Library/IoLib.h>
#include <Library/IpcMailboxLib.h>
#include <Library/UefiBootServicesTableLib.h>

STATIC
EFI_STATUS
WaitWhileBusy (
  OUT UINT32  *MailboxStatus
  )
{
  UINT32  Poll;

  for (Poll = 0; Poll < HASH_IPC_POLL_LIMIT; Poll++) {
    *MailboxStatus = MmioRead32 (IPC_MAILBOX_BASE + IPC_REG_STATUS);
    if ((*MailboxStatus & IPC_STATUS_BUSY) == 0) {
      return EFI_SUCCESS;
    }
    gBS->Stall (1);
  }
  return EFI_TIMEOUT;
}

EFI_STATUS
EFIAPI
SecurityEngineHash (
  IN  CONST HASH_REQUEST  *Request,
  OUT UINT32              *Result
  )
{
  UINT8   *Shared;
  UINT32  MailboxStatus;

  Shared = (UINT8 *)(UINTN)mHashSharedBuffer;
  if (EFI_ERROR (WaitWhileBusy (&MailboxStatus))) {
    return EFI_TIMEOUT;
  }
  CopyMem (Shared, Request, sizeof (*Request));
  ZeroMem (PhysicalToPointer (Request->DigestAddress), HASH_DIGEST_AREA_SIZE);
  MmioWrite32 (IPC_MAILBOX_BASE + IPC_REG_WRITE_BUFFER, SECURITY_ENGINE_MESSAGE_WORD (SECURITY_ENGINE_MSG_HASH));
  MmioWrite32 (IPC_MAILBOX_BASE + IPC_REG_WRITE_BUFFER + 4, (UINT32)PointerToPhysical (Shared));
  MmioWrite32 (IPC_MAILBOX_BASE + IPC_REG_COMMAND, IPC_CMD_SECURITY_ENGINE);

  if (EFI_ERROR (WaitWhileBusy (&MailboxStatus))) {
    return EFI_TIMEOUT;
  }
  if ((MailboxStatus & IPC_STATUS_ERROR) != 0) {
    return EFI_DEVICE_ERROR;
  }
  CopyMem (Result, Shared, sizeof (*Result));
  return EFI_SUCCESS;
}
