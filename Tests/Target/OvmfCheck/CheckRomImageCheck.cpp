/** @file
  The firmware image compatibility check under a real platform: the answer
  of CheckRomImage, called through the installed interface with the
  candidate's identity record passed by value, for this board's record and
  for records that differ in one examined or unexamined byte.
**/
#include "OvmfCheck.h"
#include <Platform/RomImageCheck.h>

#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define GROUP  "romimagecheck"

STATIC EFI_GUID  mRomImageCheckGuid = ROM_IMAGE_CHECK_PROTOCOL_GUID;

/// The examined part of an identity record: signature, format, minimum, project name.
typedef struct {
  UINT8  Bytes[44];
} ID_RECORD;

typedef EFI_STATUS (EFIAPI *CHECK_ROM_IMAGE)(ID_RECORD Record);

namespace {

struct RECORD_CASE {
  CONST CHAR8  *Name;
  UINTN        Offset;   ///< byte changed from this board's record
  UINT8        Value;
  EFI_STATUS   Expected;
};

CONST RECORD_CASE  gCases[] = {
  { "this-board",          0,  '$',  EFI_SUCCESS     },
  { "byte10-ignored",      10, 0x7F, EFI_SUCCESS     },
  { "byte12-ignored",      12, 0x00, EFI_SUCCESS     },
  { "byte13-ignored",      13, 0xFF, EFI_SUCCESS     },
  { "minimum-any-value",   11, 0xFF, EFI_SUCCESS     },
  { "signature-first",     0,  '#',  EFI_UNSUPPORTED },
  { "signature-last",      8,  '#',  EFI_UNSUPPORTED },
  { "format-4",            9,  4,    EFI_UNSUPPORTED },
  { "format-6",            9,  6,    EFI_UNSUPPORTED },
  { "project-name",        19, 'Y',  EFI_UNSUPPORTED },
  { "name-tail-first",     20, 1,    EFI_UNSUPPORTED },
  { "name-tail-last",      43, 1,    EFI_UNSUPPORTED },
};

}  // namespace

STATIC
VOID
ThisBoardRecord (
  OUT ID_RECORD  *Record
  )
{
  STATIC CONST CHAR8  Signature[] = "$BOOTEFI$";
  STATIC CONST CHAR8  Project[]   = "KP630X";

  ZeroMem (Record, sizeof (*Record));
  CopyMem (&Record->Bytes[0], Signature, 9);
  Record->Bytes[9]  = 5;
  Record->Bytes[12] = 0x06;
  Record->Bytes[13] = 0x01;
  CopyMem (&Record->Bytes[14], Project, 6);
}

VOID
EFIAPI
CheckRomImageCheck (
  VOID
  )
{
  EFI_STATUS       Status;
  EFI_HANDLE       Image;
  VOID             **Interface;
  CHECK_ROM_IMAGE  Check;
  ID_RECORD        Record;
  UINTN            Index;

  Status = LoadAndStartImage (u"\\RomImageCheckDxe.efi", &Image);
  if (Status == EFI_NOT_FOUND) {
    CheckSkipGroup (GROUP, u"RomImageCheckDxe.efi");
    return;
  }
  if (!CheckStatus (GROUP, "start", Status, EFI_SUCCESS)) {
    return;
  }
  Status = gBS->HandleProtocol (Image, &mRomImageCheckGuid, (VOID **)&Interface);
  if (!CheckStatus (GROUP, "protocol-on-image-handle", Status, EFI_SUCCESS)) {
    return;
  }
  //
  // CheckRomImage is the first member of the interface.
  //
  Check = (CHECK_ROM_IMAGE)Interface[0];
  if (!IsInsideImage (Image, (UINTN)Check)) {
    CheckReport (GROUP, "check-member", FALSE, "0x%x is not code of the image", (UINTN)Check);
    return;
  }
  for (Index = 0; Index < ARRAY_SIZE (gCases); Index++) {
    ThisBoardRecord (&Record);
    Record.Bytes[gCases[Index].Offset] = gCases[Index].Value;
    CheckStatus (GROUP, gCases[Index].Name, Check (Record), gCases[Index].Expected);
  }
}
