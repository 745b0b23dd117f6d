/** @file
  The setup policy under a real platform, with "Setup" held by the
  platform's own variable service:
    1. no "Setup": the record of defaults;
    2. a "Setup" with a clear request and no "RpmbData": the record of its
       bytes, with the request passed on and "Setup" left as it was;
    3. FtpmSettingUpdate, called through the record, changes byte 0x57 of
       the stored "Setup" and nothing else.
  Each case is a fresh load of the image, so the record is built anew.
  "Setup" and "RpmbData" are put back as they were at the end. The
  withdrawal of a presented request needs "RpmbData" = 1, which this
  platform's variable service refuses to store under EFI_GLOBAL_VARIABLE
  (it accepts only the names the UEFI specification defines there).
**/
#include "OvmfCheck.h"
#include <Platform/SetupPolicy.h>

#include <Library/BaseMemoryLib.h>
#include <Guid/StandardGuids.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define GROUP  "setuppolicy"

STATIC EFI_GUID  mSetupPolicyGuid = MRR_SETUP_POLICY_PROTOCOL_GUID;
STATIC EFI_GUID  mSetupGuid       = SETUP_VARIABLE_GUID;

#define SETUP_SIZE          112
#define SETUP_RPMB_CLEAR    0x6F
#define SETUP_FTPM1         0x57
#define POLICY_SIZE         sizeof (MRR_SETUP_POLICY)
#define POLICY_UPDATE       OFFSET_OF (MRR_SETUP_POLICY, FtpmSettingUpdate)
#define VARIABLE_ATTRIBUTES (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

typedef EFI_STATUS (EFIAPI *FTPM_SETTING_UPDATE)(UINT8 Value);

namespace {

/// Setup byte and the record byte it lands in.
struct COPIED_BYTE {
  UINT8  Setup;
  UINT8  Policy;
};

CONST COPIED_BYTE  gCopied[] = {
  { 0x48, 0x02 }, { 0x49, 0x03 }, { 0x47, 0x04 }, { 0x4A, 0x05 }, { 0x4D, 0x06 },
  { 0x4E, 0x07 }, { 0x4F, 0x08 }, { 0x50, 0x09 }, { 0x51, 0x0A }, { 0x52, 0x0B },
  { 0x53, 0x0C }, { 0x54, 0x0D }, { 0x55, 0x0E }, { 0x4B, 0x0F }, { 0x25, 0x10 },
  { 0x4C, 0x11 }, { 0x56, 0x12 }, { 0x57, 0x14 }, { 0x58, 0x15 }, { 0x2B, 0x2B },
};

/// KmtzThreshold[0..9] without a readable "Setup".
CONST UINT16  gDefaultThresholds[10] = { 110, 85, 70, 60, 70, 60, 70, 60, 70, 60 };

}  // namespace

/// A "Setup" in which every byte differs from its neighbours and from zero.
STATIC
VOID
TestSetup (
  OUT UINT8  *Setup
  )
{
  UINTN  Index;

  for (Index = 0; Index < SETUP_SIZE; Index++) {
    Setup[Index] = (UINT8)(0x11 + Index);
  }
  Setup[SETUP_RPMB_CLEAR] = 1;
}

/// The record built from Setup (the update pointer is left zero).
STATIC
VOID
RecordFromSetup (
  IN  CONST UINT8  *Setup,
  IN  UINT8        Request,
  OUT UINT8        *Policy
  )
{
  UINTN  Index;

  ZeroMem (Policy, POLICY_SIZE);
  for (Index = 0; Index < ARRAY_SIZE (gCopied); Index++) {
    Policy[gCopied[Index].Policy] = Setup[gCopied[Index].Setup];
  }
  CopyMem (Policy + 0x16, Setup + 0x59, 20);
  Policy[0x2A] = 3;
  Policy[0x2C] = Request;
}

STATIC
VOID
DefaultRecord (
  OUT UINT8  *Policy
  )
{
  ZeroMem (Policy, POLICY_SIZE);
  Policy[0x07] = 1;
  Policy[0x15] = 1;
  CopyMem (Policy + 0x16, gDefaultThresholds, sizeof (gDefaultThresholds));
  Policy[0x2A] = 3;
}

/**
  Load the image once more and check its record against Expected (all but
  the update pointer, which must lead into the image). NULL when the image
  is not on the volume or did not publish a record.
**/
STATIC
UINT8 *
PublishAndCheck (
  IN CONST CHAR8  *Case,
  IN CONST UINT8  *Expected,
  OUT BOOLEAN     *Missing
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  Image;
  UINT8       *Policy;
  UINTN       Update;
  CHAR8       Name[48];

  *Missing = FALSE;
  Status   = LoadAndStartImage (u"\\RpmbDataDxe.efi", &Image);
  if (Status == EFI_NOT_FOUND) {
    *Missing = TRUE;
    return NULL;
  }
  AsciiSPrint (Name, sizeof (Name), "%a-start", Case);
  if (!CheckStatus (GROUP, Name, Status, EFI_SUCCESS)) {
    return NULL;
  }
  AsciiSPrint (Name, sizeof (Name), "%a-protocol", Case);
  Status = gBS->HandleProtocol (Image, &mSetupPolicyGuid, (VOID **)&Policy);
  if (!CheckStatus (GROUP, Name, Status, EFI_SUCCESS)) {
    return NULL;
  }
  AsciiSPrint (Name, sizeof (Name), "%a-record", Case);
  CheckBytes (GROUP, Name, Policy, Expected, POLICY_UPDATE);
  CopyMem (&Update, Policy + POLICY_UPDATE, sizeof (Update));
  AsciiSPrint (Name, sizeof (Name), "%a-update-pointer", Case);
  CheckReport (GROUP, Name, IsInsideImage (Image, Update), "0x%x is not code of the image", Update);
  return IsInsideImage (Image, Update) ? Policy : NULL;
}

STATIC
EFI_STATUS
WriteVariable (
  IN CONST CHAR16    *Name,
  IN CONST EFI_GUID  *Guid,
  IN UINTN           Size,
  IN CONST VOID      *Data
  )
{
  return gRT->SetVariable ((CHAR16 *)Name, (EFI_GUID *)Guid, VARIABLE_ATTRIBUTES, Size, (VOID *)Data);
}

/// Check the stored "Setup" against Expected.
STATIC
VOID
CheckStoredSetup (
  IN CONST CHAR8  *Check,
  IN CONST UINT8  *Expected
  )
{
  UINT8       Stored[SETUP_SIZE + 16];
  UINTN       Size;
  EFI_STATUS  Status;

  Size   = sizeof (Stored);
  Status = gRT->GetVariable ((CHAR16 *)u"Setup", &mSetupGuid, NULL, &Size, Stored);
  if (EFI_ERROR (Status) || (Size != SETUP_SIZE)) {
    CheckReport (GROUP, Check, FALSE, "reading Setup: %r, %d bytes", Status, Size);
    return;
  }
  CheckBytes (GROUP, Check, Stored, Expected, SETUP_SIZE);
}

VOID
EFIAPI
CheckSetupPolicy (
  VOID
  )
{
  UINT8                Setup[SETUP_SIZE];
  UINT8                Expected[POLICY_SIZE];
  UINT8                *Policy;
  BOOLEAN              Missing;
  EFI_STATUS           Status;
  UINTN                Update;
  SAVED_VARIABLE       SavedSetup;
  SAVED_VARIABLE       SavedRpmbData;

  //
  // What the platform holds is put back at the end: on this board the
  // variables are its NVRAM.
  //
  if (!SaveVariable (GROUP, u"Setup", &mSetupGuid, &SavedSetup) ||
      !SaveVariable (GROUP, RPMB_DATA_VARIABLE_NAME, &gEfiGlobalVariableGuid, &SavedRpmbData))
  {
    return;
  }
  DeleteVariable (u"Setup", &mSetupGuid);
  DeleteVariable (RPMB_DATA_VARIABLE_NAME, &gEfiGlobalVariableGuid);

  DefaultRecord (Expected);
  PublishAndCheck ("no-setup", Expected, &Missing);
  if (Missing) {
    CheckSkipGroup (GROUP, u"RpmbDataDxe.efi");
    RestoreVariable (GROUP, &SavedRpmbData);
    RestoreVariable (GROUP, &SavedSetup);
    return;
  }

  TestSetup (Setup);
  if (!CheckStatus (GROUP, "write-setup", WriteVariable (u"Setup", &mSetupGuid, SETUP_SIZE, Setup), EFI_SUCCESS)) {
    return;
  }
  RecordFromSetup (Setup, 1, Expected);
  Policy = PublishAndCheck ("setup", Expected, &Missing);
  if (Policy != NULL) {
    CopyMem (&Update, Policy + POLICY_UPDATE, sizeof (Update));
    Status = ((FTPM_SETTING_UPDATE)Update)(5);
    CheckStatus (GROUP, "ftpm-update", Status, EFI_SUCCESS);
    Setup[SETUP_FTPM1] = 5;
    CheckStoredSetup ("ftpm-update-stored", Setup);
  }

  RestoreVariable (GROUP, &SavedRpmbData);
  RestoreVariable (GROUP, &SavedSetup);
}
