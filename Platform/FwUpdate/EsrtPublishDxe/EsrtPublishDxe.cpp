/** @file
  Publishes the EFI System Resource Table: the system firmware as the one
  updatable resource, with its version and the outcome of the last update
  attempt, in runtime memory for the operating system. All the work is done
  at entry; once installed, the table belongs to the platform.
**/
#include "EsrtPublishDxe.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

STATIC EFI_GUID  mEsrtTableGuid          = EFI_SYSTEM_RESOURCE_TABLE_GUID;
STATIC EFI_GUID  mSystemFwClassGuid      = SYSTEM_FW_CLASS_GUID;
STATIC EFI_GUID  mDigitizerFwClassGuid   = DIGITIZER_FW_CLASS_GUID;
STATIC EFI_GUID  mLastAttemptVariableGuid = LAST_ATTEMPT_VARIABLE_GUID;

/**
  The version the update path last tried to install. A variable that is
  missing, unreadable or not exactly 32 bits counts as an attempt of the
  running version.
**/
STATIC
UINT32
ReadLastAttemptVersion (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT32      Version;
  UINTN       Size;

  Version = 0;
  Size    = sizeof (Version);
  Status  = gRT->GetVariable (
                   (CHAR16 *)LAST_ATTEMPT_VARIABLE_NAME,
                   &mLastAttemptVariableGuid,
                   NULL,
                   &Size,
                   &Version
                   );
  if (EFI_ERROR (Status) || Size != sizeof (Version)) {
    return PLATFORM_FW_VERSION;
  }
  DEBUG ((DEBUG_INFO, "ESRT LastAttempVersion %x\n", Version));
  return Version;
}

VOID
EFIAPI
FillEsrtEntry (
  IN OUT PLATFORM_ESRT  *Table
  )
{
  EFI_SYSTEM_RESOURCE_ENTRY  *Entry;

  if (Table->Header.FwResourceCount >= PLATFORM_ESRT_ENTRY_MAX) {
    return;
  }
  Entry = &Table->Entries[Table->Header.FwResourceCount];
  Table->Header.FwResourceCount++;

  CopyMem (&Entry->FwClass, &mSystemFwClassGuid, sizeof (EFI_GUID));
  Entry->FwType                   = ESRT_FW_TYPE_SYSTEMFIRMWARE;
  Entry->FwVersion                = PLATFORM_FW_VERSION;
  Entry->LastAttemptVersion       = ReadLastAttemptVersion ();
  Entry->LowestSupportedFwVersion = 0;
  Entry->LastAttemptStatus        = (Entry->FwVersion != Entry->LastAttemptVersion)
                                    ? LAST_ATTEMPT_STATUS_ERROR_UNSUCCESSFUL
                                    : LAST_ATTEMPT_STATUS_SUCCESS;
  Entry->CapsuleFlags             = PLATFORM_ESRT_CAPSULE_FLAGS;
}

EFI_STATUS
EFIAPI
BuildEsrt (
  OUT PLATFORM_ESRT  **Table,
  OUT UINTN          *TableSize
  )
{
  EFI_STATUS     Status;
  PLATFORM_ESRT  *Esrt;

  Esrt   = NULL;
  Status = gBS->AllocatePool (EfiRuntimeServicesData, sizeof (PLATFORM_ESRT), (VOID **)&Esrt);
  //
  // The pointer is printed in its low 32 bits, all of it on the target.
  //
  DEBUG ((DEBUG_INFO, "UefiSystemResourceTable address %x\n", (UINT32)(UINTN)Esrt));
  if (EFI_ERROR (Status) || Esrt == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  SetMem (Esrt, sizeof (PLATFORM_ESRT), 0);
  Esrt->Header.FwResourceCount    = 0;
  Esrt->Header.FwResourceCountMax = PLATFORM_ESRT_ENTRY_MAX;
  Esrt->Header.FwResourceVersion  = EFI_SYSTEM_RESOURCE_TABLE_FIRMWARE_RESOURCE_VERSION;
  FillEsrtEntry (Esrt);

  *Table     = Esrt;
  *TableSize = sizeof (PLATFORM_ESRT);
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
EsrtPublishDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS     Status;
  PLATFORM_ESRT  *Table;
  UINTN          TableSize;
  EFI_HANDLE     Handle;

  DEBUG ((DEBUG_INFO, "EsrtPublishDxeEntry\n"));

  Table     = NULL;
  TableSize = 0;
  Status    = BuildEsrt (&Table, &TableSize);
  if (!EFI_ERROR (Status)) {
    DEBUG ((DEBUG_INFO, "Install UefiSystemResourceTable address %x\n", (UINT32)(UINTN)Table));
    Status = gBS->InstallConfigurationTable (&mEsrtTableGuid, Table);
    if (!EFI_ERROR (Status)) {
      Handle = ImageHandle;
      gBS->InstallMultipleProtocolInterfaces (&Handle, &mDigitizerFwClassGuid, &mEsrtStubProtocol, NULL);
      return EFI_SUCCESS;
    }
    //
    // Nobody holds the table: give its runtime memory back.
    //
    gBS->FreePool (Table);
    Status = EFI_ABORTED;
  }

  DEBUG ((DEBUG_ERROR, "InstallEsrtTable: %r\n", Status));
  return Status;
}
