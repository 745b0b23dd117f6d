/** @file
  The PEI services table pointer as a module global.
**/
#include <Library/PeiServicesTablePointerLib.h>

STATIC CONST EFI_PEI_SERVICES  **mPeiServices = NULL;

VOID
EFIAPI
SetPeiServicesTablePointer (
  IN CONST EFI_PEI_SERVICES  **PeiServicesTablePointer
  )
{
  mPeiServices = PeiServicesTablePointer;
}

CONST EFI_PEI_SERVICES **
EFIAPI
GetPeiServicesTablePointer (
  VOID
  )
{
  return mPeiServices;
}

EFI_STATUS
EFIAPI
PeiServicesTablePointerLibConstructor (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  SetPeiServicesTablePointer (PeiServices);
  return EFI_SUCCESS;
}
