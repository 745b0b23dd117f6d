/** @file
  Entry of the board configuration driver: the immediate work and the
  registration of the deferred actions, in the order the board needs. The
  library start-up before it (tables, PCD protocols, the enable register, DXE
  services) is the order of the image's libraries.
**/
#include "BoardAddonDxe.h"

#include <Guid/StandardGuids.h>
#include <Platform/PlatformGuids.h>
#include <Library/DebugLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

MRR_SETUP_POLICY       *mSetupPolicy        = NULL;
SPI_NV_STORE_PROTOCOL  *mSpiNvStore         = NULL;
EFI_EVENT              mRpmbProvisionEvent  = NULL;
EFI_EVENT              mFotaEvent           = NULL;
PLATFORM_POLICY        mPlatformPolicy;

STATIC IPC_MAILBOX_PROTOCOL    mIpcMailboxProtocol   = { SendCommand };
STATIC IMAGE_MEASURE_PROTOCOL  mImageMeasureProtocol = { MeasureImage };

/**
  An all-drivers-connected action: the event is signalled at once (its
  notification runs now and, finding no stored handle yet, does nothing),
  and only then the handle is kept, so that the action runs at the
  protocol's installation by the boot manager.
**/
STATIC
VOID
RegisterAllDriversConnected (
  IN  EFI_EVENT_NOTIFY  Action,
  OUT EFI_EVENT         *Handle
  )
{
  EFI_EVENT  Event;
  VOID       *Registration;

  Event = NULL;
  gBS->CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Action, NULL, &Event);
  gBS->RegisterProtocolNotify (&gAllDriversConnectedProtocolGuid, Event, &Registration);
  gBS->SignalEvent (Event);
  *Handle = Event;
}

EFI_STATUS
EFIAPI
BoardAddonDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  EFI_EVENT   ReadyToBoot;
  UINT8       RpmbRequest;
  EFI_HANDLE  Handle;

  DEBUG ((DEBUG_INFO, "[BoardAddonDxe] Report 14~16MB to GCD\n"));
  Status = gDS->AddMemorySpace (
                  EfiGcdMemoryTypeSystemMemory,
                  BOARD_GCD_MEMORY_BASE,
                  BOARD_GCD_MEMORY_LENGTH,
                  EFI_MEMORY_UC
                  );
  ASSERT_EFI_ERROR (Status);

  //
  // The setup policy is optional. A protocol found without an interface
  // counts as none: there is nothing to read from.
  //
  Status = gBS->LocateProtocol (&gMrrSetupPolicyProtocolGuid, NULL, (VOID **)&mSetupPolicy);
  if (EFI_ERROR (Status)) {
    mSetupPolicy = NULL;
  }
  DEBUG ((DEBUG_INFO, "LocateProtocol MrrSetupPolicy:%x \n", (UINT32)(UINTN)mSetupPolicy));

  if (SystemTable->Hdr.Revision >= 0x00020000) {
    gBS->CreateEventEx (
           EVT_NOTIFY_SIGNAL,
           TPL_CALLBACK,
           LssReadyToBoot,
           NULL,
           &gEfiEventReadyToBootGuid,
           &ReadyToBoot
           );
  }

  ProgramSubsystemIds (gSubsystemIdTable);

  RegisterAllDriversConnected (RpmbProvisionNotify, &mRpmbProvisionEvent);
  RegisterAllDriversConnected (FotaOnReadyToBoot, &mFotaEvent);

  Status = gBS->LocateProtocol (&gSpiNvStoreProtocolGuid, NULL, (VOID **)&mSpiNvStore);
  if (EFI_ERROR (Status) || mSpiNvStore == NULL) {
    DEBUG ((DEBUG_INFO, "Locate SpiNvStoreProtocol failed!!\n"));
  } else {
    //
    // The store's completion-only call: no data, it finishes the request group.
    //
    mSpiNvStore->Write (mSpiNvStore, 0, 0, NULL);
  }

  LibPcdSet8S (PCD_TOKEN_BOOT_FLAG_A, 0);
  LibPcdSet8S (PCD_TOKEN_BOOT_FLAG_B, 0);
  LibPcdSet8S (PCD_TOKEN_BOOT_FLAG_C, 0);
  LibPcdSet8S (PCD_TOKEN_BOOT_FLAG_D, 0);

  //
  // The stored clear request mirrors this boot's setup policy, so a request
  // the policy no longer carries is withdrawn.
  //
  RpmbRequest = 0;
  if (mSetupPolicy != NULL) {
    LibPcdSet32S (PCD_TOKEN_SETUP_BYTE_4B, mSetupPolicy->PcdToken34Value);
    LibPcdSet32S (PCD_TOKEN_SETUP_BYTE_25, mSetupPolicy->PcdToken1Value);
    RpmbRequest = mSetupPolicy->RpmbClearRequest;
  }
  gRT->SetVariable (
         (CHAR16 *)RPMB_DATA_VARIABLE_NAME,
         &gEfiGlobalVariableGuid,
         RPMB_DATA_ATTRIBUTES,
         sizeof (RpmbRequest),
         &RpmbRequest
         );

  BuildPlatformPolicy (mSetupPolicy, &mPlatformPolicy);
  LogBoardSettings (&mPlatformPolicy);

  Handle = ImageHandle;
  gBS->InstallMultipleProtocolInterfaces (&Handle, &gIpcMailboxProtocolGuid, &mIpcMailboxProtocol, NULL);
  Handle = ImageHandle;
  gBS->InstallMultipleProtocolInterfaces (&Handle, &gImageMeasureProtocolGuid, &mImageMeasureProtocol, NULL);
  Handle = ImageHandle;
  Status = gBS->InstallMultipleProtocolInterfaces (&Handle, &gPlatformPolicyProtocolGuid, &mPlatformPolicy, NULL);
  DEBUG ((DEBUG_INFO, "[BoardAddonDxe] Installing Platform Policy Done!!\n"));
  return Status;
}
