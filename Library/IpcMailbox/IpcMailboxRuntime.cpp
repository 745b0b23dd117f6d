/** @file
  The runtime layer of the mailbox: registration of the mailbox page as
  runtime MMIO, the lookup of the lock bytes at ready-to-boot, the pointer
  conversion at the virtual-address change, and the handshake with the
  operating system's users of the mailbox around every firmware request.

  The lock bytes are memory shared with another processor: every access is
  one volatile byte access through the Io library, in program order.
**/
#include <Library/IpcMailboxLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/IoLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Guid/StandardGuids.h>

STATIC volatile UINT8  *mIpcLock                  = NULL;
STATIC EFI_EVENT       mIpcReadyToBootEvent       = NULL;
STATIC EFI_EVENT       mIpcVirtualAddressEvent    = NULL;
STATIC EFI_GUID        mIpcLockProtocolGuid       = IPC_LOCK_PROTOCOL_GUID;

volatile UINT8 *
EFIAPI
IpcLockBytes (
  VOID
  )
{
  return mIpcLock;
}

STATIC
VOID
EFIAPI
IpcReadyToBoot (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  VOID  *Interface;

  if (!EFI_ERROR (gBS->LocateProtocol (&mIpcLockProtocolGuid, NULL, &Interface))) {
    mIpcLock = (volatile UINT8 *)Interface;
  }
}

STATIC
VOID
EFIAPI
IpcVirtualAddressChange (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  gRT->ConvertPointer (0, (VOID **)&mIpcMailboxBase);
  gRT->ConvertPointer (0, (VOID **)&mIpcLock);
  gRT->ConvertPointer (0, (VOID **)IpcSpiDoneFlagsSlot ());
}

EFI_STATUS
EFIAPI
IpcMailboxRuntimeLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  mIpcLock = NULL;

  //
  // The page may already be known; the results do not matter.
  //
  gDS->AddMemorySpace (EfiGcdMemoryTypeMemoryMappedIo, IPC_MAILBOX_BASE, IPC_MAILBOX_SIZE, EFI_MEMORY_RUNTIME);
  gDS->SetMemorySpaceAttributes (IPC_MAILBOX_BASE, IPC_MAILBOX_SIZE, EFI_MEMORY_RUNTIME);

  IpcSpiDoneFlags ();

  gBS->CreateEventEx (
         EVT_NOTIFY_SIGNAL,
         TPL_NOTIFY,
         IpcReadyToBoot,
         NULL,
         &gEfiEventReadyToBootGuid,
         &mIpcReadyToBootEvent
         );

  return gBS->CreateEventEx (
                EVT_NOTIFY_SIGNAL,
                TPL_NOTIFY,
                IpcVirtualAddressChange,
                NULL,
                &gEfiEventVirtualAddressChangeGuid,
                &mIpcVirtualAddressEvent
                );
}

EFI_STATUS
EFIAPI
IpcMailboxRuntimeLibDestructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if (mIpcVirtualAddressEvent != NULL) {
    gBS->CloseEvent (mIpcVirtualAddressEvent);
    mIpcVirtualAddressEvent = NULL;
  }
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
SpiRequestArbitrated (
  IN UINT8   SubCommand,
  IN UINT32  Buffer,
  IN UINT32  Size,
  IN UINT32  Offset
  )
{
  EFI_STATUS  Status;
  BOOLEAN     Raised;

  if (mIpcLock == NULL) {
    return SpiRequest (SubCommand, Buffer, Size, Offset);
  }

  MmioWrite8 ((UINTN)(mIpcLock + IPC_LOCK_FW_BUSY), 1);
  if ((MmioRead8 ((UINTN)(mIpcLock + IPC_LOCK_LOCK_MODE)) == 1) &&
      (MmioRead8 ((UINTN)(mIpcLock + IPC_LOCK_FW_PENDING)) != 0))
  {
    //
    // The other side still owns the mailbox: stand back until it hands it
    // over by clearing FwPending.
    //
    MmioWrite8 ((UINTN)(mIpcLock + IPC_LOCK_FW_BUSY), 0);
    Raised = FALSE;
    while (MmioRead8 ((UINTN)(mIpcLock + IPC_LOCK_FW_PENDING)) != 0) {
      MmioWrite8 ((UINTN)(mIpcLock + IPC_LOCK_FW_BUSY), 1);
      Raised = TRUE;
    }
    //
    // FwPending may have cleared before the first look; the request below
    // must still run with FwBusy raised.
    //
    if (!Raised) {
      MmioWrite8 ((UINTN)(mIpcLock + IPC_LOCK_FW_BUSY), 1);
    }
  }

  Status = SpiRequest (SubCommand, Buffer, Size, Offset);

  MmioWrite8 ((UINTN)(mIpcLock + IPC_LOCK_FW_PENDING), 1);
  MmioWrite8 ((UINTN)(mIpcLock + IPC_LOCK_FW_BUSY), 0);
  return Status;
}
