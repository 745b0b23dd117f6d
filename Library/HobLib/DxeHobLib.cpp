/** @file
  DXE form of the HOB library: the list is the configuration table under the
  HOB-list GUID, recorded once by the constructor.
**/
#include <Library/HobLib.h>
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
  UINTN  Index;

  mHobList = NULL;
  for (Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid (&gEfiHobListGuid, &SystemTable->ConfigurationTable[Index].VendorGuid)) {
      mHobList = SystemTable->ConfigurationTable[Index].VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

VOID *
EFIAPI
GetHobList (
  VOID
  )
{
  return mHobList;
}
