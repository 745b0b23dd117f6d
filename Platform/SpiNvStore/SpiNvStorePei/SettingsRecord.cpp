/** @file
  The platform settings record for the system controller: 128 bytes, each
  field read from the configuration database by token number.
**/
#include "SpiNvStorePei.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Guid/StandardGuids.h>
#include <Pi/Pcd.h>

typedef struct {
  UINT8  Offset;
  UINT8  Width;    ///< 1 and 4: the 8-bit and 32-bit getters; 32: a pointer token's first bytes
  UINT8  Token;
} SETTINGS_FIELD;

STATIC CONST SETTINGS_FIELD  mSettingsFields[] = {
  PLATFORM_SETTINGS_FIELDS
};

VOID
BuildPlatformSettingsRecord (
  OUT UINT8  *Record
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices;
  PCD_PPI                 *Pcd;
  EFI_STATUS              Status;
  UINTN                   Index;
  CONST SETTINGS_FIELD    *Field;
  VOID                    *Pointer;
  UINTN                   Size;

  PeiServices = GetPeiServicesTablePointer ();
  Pcd         = NULL;
  Status      = (*PeiServices)->LocatePpi (PeiServices, &gPcdPpiGuid, 0, NULL, (VOID **)&Pcd);
  ASSERT_EFI_ERROR (Status);

  //
  // The bytes between the fields are padding; they go out as zero.
  //
  ZeroMem (Record, PLATFORM_SETTINGS_RECORD_SIZE);
  for (Index = 0; Index < sizeof (mSettingsFields) / sizeof (mSettingsFields[0]); Index++) {
    Field = &mSettingsFields[Index];
    switch (Field->Width) {
      case 1:
        Record[Field->Offset] = Pcd->Get8 (Field->Token);
        break;
      case 4:
        WriteUnaligned32 ((UINT32 *)(Record + Field->Offset), Pcd->Get32 (Field->Token));
        break;
      default:
        //
        // A shorter value than the field is copied as far as it goes.
        //
        Pointer = Pcd->GetPtr (Field->Token);
        Size    = Pcd->GetSize (Field->Token);
        if (Size > Field->Width) {
          Size = Field->Width;
        }
        if ((Pointer != NULL) && (Size != 0)) {
          CopyMem (Record + Field->Offset, Pointer, Size);
        }
        break;
    }
  }
}
