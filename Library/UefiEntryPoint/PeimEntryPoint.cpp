/** @file
  Entry glue of a PEI module.
**/
#include <Library/ImageEntryPoint.h>

extern "C" {
__attribute__((visibility ("default"))) UINT32  gKpImageKind = KP_IMAGE_KIND_PEIM;

__attribute__((visibility ("default")))
EFI_STATUS
EFIAPI
_ModuleEntryPoint (
  IN EFI_PEI_FILE_HANDLE     FileHandle,
  IN CONST EFI_PEI_SERVICES  **PeiServices
  )
{
  return ProcessPeimEntryPointList (FileHandle, PeiServices);
}
}
