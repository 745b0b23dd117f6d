/** @file
  gDS: the DXE services table, found among the system configuration tables
  by the constructor. Its absence is a fatal assertion.
**/
#include <Library/DxeServicesTableLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Guid/StandardGuids.h>

EFI_DXE_SERVICES  *gDS = NULL;

EFI_STATUS
EFIAPI
DxeServicesTableLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  UINTN       Index;

  Status = EFI_NOT_FOUND;
  gDS    = NULL;
  for (Index = 0; Index < SystemTable->NumberOfTableEntries; Index++) {
    if (CompareGuid (&gEfiDxeServicesTableGuid, &SystemTable->ConfigurationTable[Index].VendorGuid)) {
      gDS    = (EFI_DXE_SERVICES *)SystemTable->ConfigurationTable[Index].VendorTable;
      Status = EFI_SUCCESS;
      break;
    }
  }
  ASSERT_EFI_ERROR (Status);
  return Status;
}
