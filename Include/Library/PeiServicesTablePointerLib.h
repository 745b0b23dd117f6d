/** @file
  The PEI services table pointer of a PEI module, kept in a module global
  that the library's constructor sets before anything else of the module runs.
**/
#pragma once
#include <Pi/PiPeiCis.h>

VOID EFIAPI SetPeiServicesTablePointer (IN CONST EFI_PEI_SERVICES **PeiServicesTablePointer);
/// The pointer last set (NULL before that).
CONST EFI_PEI_SERVICES **EFIAPI GetPeiServicesTablePointer (VOID);
/// The library constructor: records the pointer the module was entered with.
EFI_STATUS EFIAPI PeiServicesTablePointerLibConstructor (IN EFI_PEI_FILE_HANDLE FileHandle, IN CONST EFI_PEI_SERVICES **PeiServices);
