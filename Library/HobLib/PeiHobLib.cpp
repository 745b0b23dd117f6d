/** @file
  PEI form of the HOB library: the list comes from the PEI services each
  time, since it grows while PEI runs. Its absence is a fatal assertion.
**/
#include <Library/HobLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesTablePointerLib.h>

VOID *
EFIAPI
GetHobList (
  VOID
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();
  VOID                    *HobList      = NULL;
  EFI_STATUS              Status;

  Status = (*PeiServices)->GetHobList (PeiServices, &HobList);
  ASSERT_EFI_ERROR (Status);
  ASSERT (HobList != NULL);
  return HobList;
}
