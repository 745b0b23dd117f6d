/** @file
  The PEI services table pointer of a PEI module, kept in a module global
  that the module's entry list sets before anything else runs.
**/
#pragma once
#include <Pi/PiPeiCis.h>

VOID EFIAPI SetPeiServicesTablePointer (IN CONST EFI_PEI_SERVICES **PeiServicesTablePointer);
/// The pointer last set (NULL before that).
CONST EFI_PEI_SERVICES **EFIAPI GetPeiServicesTablePointer (VOID);
