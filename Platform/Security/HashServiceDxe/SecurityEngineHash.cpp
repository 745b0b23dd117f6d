/** @file
  One hash request to the security engine through the system controller's
  mailbox registers. The busy-bit waits are bounded (HASH_IPC_POLL_LIMIT
  status reads with a 1 us stall after each): a mailbox that never frees
  gives EFI_TIMEOUT instead of hanging the boot. After a timeout behind the
  command the engine may still complete it; it then writes only the shared
  buffer, and the next request waits for the mailbox first.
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
  CopyMem (Shared, Request, sizeof (*Request));

  if (EFI_ERROR (WaitWhileBusy (&MailboxStatus))) {
    return EFI_TIMEOUT;
  }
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
