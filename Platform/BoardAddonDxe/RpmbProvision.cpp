/** @file
  The security engine's status check and the RPMB clear dialogue, once all
  drivers are connected: a security-engine failure is shown to the user and
  the board is reset after 3 seconds; a pending clear request is confirmed
  (volume up) or rejected (volume down) by the user, the clear is sent to
  the engine and the board is reset.
**/
#include "BoardAddonDxe.h"

#include <Guid/StandardGuids.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/IpcMailboxLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define RPMB_RESULT_NOT_ALLOWED       0x10000031u
#define RPMB_RESULT_UNEXPECTED        0x10000012u

typedef struct {
  UINT32        Status;
  CONST CHAR16  *Message;
} SECURITY_ENGINE_ERROR;

STATIC CONST SECURITY_ENGINE_ERROR  mSecurityEngineErrors[] = {
  { 0x10000001, u"Security Version mismatch detected.                         Make sure you are updating to a new version of the System Firmware or contact your support representative.\nError Code = 0x%X\n" },
  { 0x10000010, u"Failed to access Secure storage on the platform. Contact your support representative.\nError Code = 0x%X\n" },
  { 0x10000011, u"Secure storage authentication failed.Contact your support representative.\nError Code = 0x%X\n" },
  { 0x10000012, u"Error accessing secure storage on the platform.Contact your support representative.\nError Code = 0x%X\n" },
  { 0x10000013, u"Integrity check on the secure storage failed.Contact your support representative. \nError Code = 0x%X\n" },
  { 0x10000014, u"Secure storage corruption detected and an automatic clear performed.                         Your platform may enter recovery mode. Contact your support representative.\nError Code = 0x%X\n" },
};

STATIC CONST CHAR16  mSecurityEngineGenericError[] =
  u"Security engine initialization failed. Contact your support representative.\nError Code = 0x%X\n";

STATIC
VOID
ColdReset (
  VOID
  )
{
  gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
}

/// Poll the console (a not-ready read is simply retried) for the next key
/// that is volume up, or volume down when that counts too; every other key
/// is dropped.
STATIC
UINT16
ReadVolumeKey (
  IN BOOLEAN  VolumeDownCounts
  )
{
  EFI_INPUT_KEY  Key;

  for ( ; ; ) {
    if (EFI_ERROR (gST->ConIn->ReadKeyStroke (gST->ConIn, &Key))) {
      continue;
    }
    if (Key.ScanCode == SCAN_VOLUME_UP) {
      return SCAN_VOLUME_UP;
    }
    if (VolumeDownCounts && Key.ScanCode == SCAN_VOLUME_DOWN) {
      return SCAN_VOLUME_DOWN;
    }
  }
}

STATIC
VOID
ReportSecurityEngineFailure (
  IN UINT32  Status
  )
{
  CONST CHAR16  *Message;
  UINTN         Index;

  Message = mSecurityEngineGenericError;
  for (Index = 0; Index < ARRAY_SIZE (mSecurityEngineErrors); Index++) {
    if (mSecurityEngineErrors[Index].Status == Status) {
      Message = mSecurityEngineErrors[Index].Message;
      break;
    }
  }
  Print (Message, Status);
  Print (u"Wait 3 Seconds to reset system\n");
  gBS->Stall (RESET_WAIT_MICROSECONDS);
  ColdReset ();
}

/**
  Ask the user, send the clear and report its result; every outcome ends in
  a cold reset. Returns only when the reset does not happen, or with the
  mailbox's status when the clear could not be delivered.
**/
EFI_STATUS
EFIAPI
ClearRpmbDialog (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT32      Result;

  gST->ConIn->Reset (gST->ConIn, FALSE);
  Print (u"\nPress <VOL_UP> to clear RPMB and <VOL_DOWN> to reject the request and continue.\n");
  if (ReadVolumeKey (TRUE) == SCAN_VOLUME_DOWN) {
    Print (u"\n Request Rejected\n");
    ColdReset ();
    //
    // Rejected: whatever happens, nothing is cleared.
    //
    return EFI_ABORTED;
  }

  Print (u"Clearing RPMB is in progress...\n");
  IpcWaitReady ();
  MmioWrite32 (mIpcMailboxBase + IPC_REG_WRITE_BUFFER, SEC_MSG_RPMB_CLEAR);
  MmioWrite32 (mIpcMailboxBase + IPC_REG_COMMAND, IPC_CMD_SECURITY_ENGINE);
  Status = IpcWaitReady ();
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "Failed to send command. Status= 0x%X\n", Status));
    return Status;
  }

  Result = MmioRead32 (mIpcMailboxBase + IPC_REG_READ_BUFFER + 4);
  DEBUG ((DEBUG_INFO, "Result Code for Clear Rpmb = 0x%X \n", Result));
  if (Result == 0) {
    Print (u"RPMB got cleared successfully.\n");
  } else {
    Print (u"Error occurred during Clearing RPMB  ResultCode = 0x%X \n", Result);
    if (Result == RPMB_RESULT_NOT_ALLOWED) {
      Print (u"\n Operation not allowed for clearing RPMB.\n");
    }
    if (Result == RPMB_RESULT_UNEXPECTED) {
      Print (u"\n Unexpected Error during clearing RPMB\n");
    }
    Print (u"Press VOL_UP to proceed...\n");
    ReadVolumeKey (FALSE);
  }
  ColdReset ();
  return EFI_SUCCESS;
}

/// The clear request of this boot: 0 when the variable is missing (it is
/// created then), unreadable or of another size.
STATIC
UINT8
ReadRpmbRequest (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT8       Request;
  UINTN       Size;

  Request = 0;
  Size    = sizeof (Request);
  Status  = gRT->GetVariable ((CHAR16 *)RPMB_DATA_VARIABLE_NAME, &gEfiGlobalVariableGuid, NULL, &Size, &Request);
  if (Status == EFI_NOT_FOUND) {
    Request = 0;
    Status  = gRT->SetVariable (
                     (CHAR16 *)RPMB_DATA_VARIABLE_NAME,
                     &gEfiGlobalVariableGuid,
                     RPMB_DATA_ATTRIBUTES,
                     sizeof (Request),
                     &Request
                     );
    DEBUG ((DEBUG_INFO, "Create RPMB NV var first time %r\n", Status));
    return 0;
  }
  if (EFI_ERROR (Status)) {
    return 0;
  }
  return Request;
}

VOID
EFIAPI
RpmbProvisionNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  UINT32  ShadowStatus;

  if (Event != mRpmbProvisionEvent) {
    return;
  }
  DEBUG ((DEBUG_INFO, "[RPMB Provison on BDS all driver connected]\n"));

  //
  // Only the low 32 bits of the page address exist on this firmware.
  //
  ShadowStatus = MmioRead32 ((UINTN)PhysicalToPointer ((UINT32)LibPcdGet64 (PCD_TOKEN_SECURITY_ENGINE_STATUS_PAGE) + SECURITY_ENGINE_STATUS_OFFSET));
  DEBUG ((DEBUG_ERROR, "In BDS Value at RBUF for Firmware Shadow Complete = 0x%x\n", ShadowStatus));
  if (ShadowStatus != 0) {
    ReportSecurityEngineFailure (ShadowStatus);
  }

  if (ReadRpmbRequest () == RPMB_CLEAR_REQUESTED) {
    ClearRpmbDialog ();
    //
    // The clear was not delivered: tell the engine so.
    //
    IpcWaitReady ();
    MmioWrite8 (mIpcMailboxBase + IPC_REG_WRITE_BUFFER + 3, SEC_MSG_AFTER_FAILED_CLEAR);
    MmioWrite32 (mIpcMailboxBase + IPC_REG_COMMAND, IPC_CMD_SECURITY_ENGINE);
    IpcWaitReady ();
  }
  gBS->CloseEvent (Event);
}
