/** @file
  Entry glue of a DXE image: library constructors, the image's entry point,
  and the library destructors when the entry point fails.
**/
#include <Library/ImageEntryPoint.h>

extern "C" {
__attribute__((visibility ("default"))) UINT32  gKpImageKind = KP_IMAGE_KIND_DXE;

__attribute__((visibility ("default")))
EFI_STATUS
EFIAPI
_ModuleEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  ProcessLibraryConstructorList (ImageHandle, SystemTable);
  Status = ProcessModuleEntryPointList (ImageHandle, SystemTable);
  if (EFI_ERROR (Status)) {
    ProcessLibraryDestructorList (ImageHandle, SystemTable);
  }
  return Status;
}
}
