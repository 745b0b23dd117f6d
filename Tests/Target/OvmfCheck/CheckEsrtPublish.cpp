/** @file
  ESRT publishing under a real platform: the table that the driver installs
  among the configuration tables, byte by byte, in runtime memory, first
  with the last-attempt variable absent, then, from a second load of the
  image, with the variable holding an older version written through the
  platform's variable service. Also the stub protocol on the image handle.
  The variable is put back as it was.
**/
#include "OvmfCheck.h"
#include <Platform/EsrtPublish.h>

#include <Library/BaseMemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define GROUP  "esrt"

STATIC EFI_GUID  mEsrtGuid          = { 0xB122A263, 0x3661, 0x4F68, { 0x99, 0x29, 0x78, 0xF8, 0xB0, 0xD6, 0x21, 0x80 } };
STATIC EFI_GUID  mSystemFwClass     = SYSTEM_FW_CLASS_GUID;
STATIC EFI_GUID  mDigitizerFwClass  = DIGITIZER_FW_CLASS_GUID;
STATIC EFI_GUID  mLastAttemptGuid   = LAST_ATTEMPT_VARIABLE_GUID;
#define LAST_ATTEMPT_NAME  u"KovaLastAttemptVersion"

#define ESRT_SIZE      96
#define ENTRY0_OFFSET  16

typedef EFI_STATUS (EFIAPI *STUB_MEMBER)(VOID);

STATIC
VOID
Put32 (
  OUT UINT8   *Buffer,
  IN  UINTN   Offset,
  IN  UINT32  Value
  )
{
  CopyMem (Buffer + Offset, &Value, sizeof (Value));
}

/**
  The table this board publishes for a last attempt of LastAttemptVersion
  with the given status.
**/
STATIC
VOID
ExpectedTable (
  OUT UINT8   *Table,
  IN  UINT32  LastAttemptVersion,
  IN  UINT32  LastAttemptStatus
  )
{
  ZeroMem (Table, ESRT_SIZE);
  Put32 (Table, 0, 1);            // FwResourceCount
  Put32 (Table, 4, 2);            // FwResourceCountMax
  Put32 (Table, 8, 1);            // FwResourceVersion, 64 bits
  CopyMem (Table + ENTRY0_OFFSET, &mSystemFwClass, sizeof (EFI_GUID));
  Put32 (Table, ENTRY0_OFFSET + 16, 1);          // FwType: system firmware
  Put32 (Table, ENTRY0_OFFSET + 20, 0x601);      // FwVersion
  Put32 (Table, ENTRY0_OFFSET + 24, 0);          // LowestSupportedFwVersion
  Put32 (Table, ENTRY0_OFFSET + 28, 0x50000);    // CapsuleFlags
  Put32 (Table, ENTRY0_OFFSET + 32, LastAttemptVersion);
  Put32 (Table, ENTRY0_OFFSET + 36, LastAttemptStatus);
}

/**
  Load and start the image once more and check the table it installs.
  FALSE when the image is not on the volume.
**/
STATIC
BOOLEAN
PublishAndCheck (
  IN CONST CHAR8  *Case,
  IN UINT32       LastAttemptVersion,
  IN UINT32       LastAttemptStatus,
  OUT EFI_HANDLE  *Image
  )
{
  EFI_STATUS  Status;
  UINT8       *Table;
  UINT8       Expected[ESRT_SIZE];
  CHAR8       Name[48];
  VOID        *Before;

  //
  // The platform may hold a table already (on this board, that of the
  // driver it dispatched): the one examined must be this load's.
  //
  Before = FindConfigurationTable (&mEsrtGuid);
  Status = LoadAndStartImage (u"\\EsrtPublishDxe.efi", Image);
  if (Status == EFI_NOT_FOUND) {
    return FALSE;
  }
  AsciiSPrint (Name, sizeof (Name), "%a-start", Case);
  if (!CheckStatus (GROUP, Name, Status, EFI_SUCCESS)) {
    return TRUE;
  }
  Table = (UINT8 *)FindConfigurationTable (&mEsrtGuid);
  AsciiSPrint (Name, sizeof (Name), "%a-table", Case);
  if (Table == NULL) {
    CheckReport (GROUP, Name, FALSE, "no ESRT among the configuration tables");
    return TRUE;
  }
  if (Table == Before) {
    CheckReport (GROUP, Name, FALSE, "the ESRT at 0x%x is the one installed before the image started", (UINTN)Table);
    return TRUE;
  }
  ExpectedTable (Expected, LastAttemptVersion, LastAttemptStatus);
  CheckBytes (GROUP, Name, Table, Expected, ESRT_SIZE);
  AsciiSPrint (Name, sizeof (Name), "%a-runtime-memory", Case);
  CheckReport (GROUP, Name, MemoryTypeOf ((UINTN)Table) == EfiRuntimeServicesData,
    "table at 0x%x lies in memory of type %d", (UINTN)Table, MemoryTypeOf ((UINTN)Table));
  return TRUE;
}

VOID
EFIAPI
CheckEsrtPublish (
  VOID
  )
{
  EFI_STATUS   Status;
  EFI_HANDLE   Image;
  UINT32       Version;
  STUB_MEMBER  *Stub;
  UINTN           Index;
  BOOLEAN         Passed;
  SAVED_VARIABLE  Saved;

  if (!SaveVariable (GROUP, LAST_ATTEMPT_NAME, &mLastAttemptGuid, &Saved)) {
    return;
  }
  DeleteVariable (LAST_ATTEMPT_NAME, &mLastAttemptGuid);
  if (!PublishAndCheck ("no-last-attempt", 0x601, 0, &Image)) {
    CheckSkipGroup (GROUP, u"EsrtPublishDxe.efi");
    RestoreVariable (GROUP, &Saved);
    return;
  }

  Status = gBS->HandleProtocol (Image, &mDigitizerFwClass, (VOID **)&Stub);
  if (CheckStatus (GROUP, "stub-protocol", Status, EFI_SUCCESS)) {
    Passed = TRUE;
    for (Index = 0; Passed && Index < 3; Index++) {
      Passed = IsInsideImage (Image, (UINTN)Stub[Index]) && (Stub[Index]() == EFI_SUCCESS);
    }
    CheckReport (GROUP, "stub-members", Passed, "member %d", Index - 1);
  }

  Version = 0x600;
  Status  = gRT->SetVariable (
                   (CHAR16 *)LAST_ATTEMPT_NAME, &mLastAttemptGuid,
                   EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                   sizeof (Version), &Version
                   );
  if (CheckStatus (GROUP, "set-last-attempt", Status, EFI_SUCCESS)) {
    PublishAndCheck ("older-last-attempt", 0x600, 1, &Image);
  }
  RestoreVariable (GROUP, &Saved);
}
