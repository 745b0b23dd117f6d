/** @file
  PEI form of the PCD library: the PPIs are located on every access, through
  the PEI services table pointer; a missing one is a fatal assertion.
**/
#include <Library/PcdLib.h>
#include <Library/DebugLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Guid/StandardGuids.h>
#include "PcdInterfaces.h"

STATIC
VOID *
InternalLocatePpi (
  IN EFI_GUID  *Guid
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();
  VOID                    *Ppi          = NULL;
  EFI_STATUS              Status;

  Status = (*PeiServices)->LocatePpi (PeiServices, Guid, 0, NULL, &Ppi);
  ASSERT_EFI_ERROR (Status);
  return Ppi;
}

PCD_PROTOCOL *InternalPcdLibTokenInterface (VOID)          { return (PCD_PPI *)InternalLocatePpi (&gPcdPpiGuid); }
EFI_PCD_PROTOCOL *InternalPcdLibTokenSpaceInterface (VOID) { return (EFI_PEI_PCD_PPI *)InternalLocatePpi (&gEfiPeiPcdPpiGuid); }
