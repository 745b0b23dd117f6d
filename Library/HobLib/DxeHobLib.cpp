/** @file
  DXE form of the HOB library: the list is the configuration table under the
  HOB-list GUID, recorded once by the constructor.
**/
#include <Library/HobLib.h>
#include <Library/DebugLib.h>
#include <Library/BaseMemoryLib.h>
#include <Guid/StandardGuids.h>

STATIC VOID  *mHobList = NULL;

EFI_STATUS
EFIAPI
DxeHobLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UINTN       Index;
  EFI_STATUS  Status;

  mHobList = NULL;
  Status   = EFI_NOT_FOUND;
  for (Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid (&gEfiHobListGuid, &SystemTable->ConfigurationTable[Index].VendorGuid)) {
      mHobList = SystemTable->ConfigurationTable[Index].VendorTable;
      Status   = EFI_SUCCESS;
      break;
    }
  }
  //
  // A DXE image cannot work without the hand-off blocks of the earlier phase.
  //
  ASSERT_EFI_ERROR (Status);
  return Status;
}

VOID *
EFIAPI
GetHobList (
  VOID
  )
{
  return mHobList;
}
