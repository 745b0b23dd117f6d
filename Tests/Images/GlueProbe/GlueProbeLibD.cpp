/** @file
  A library of the entry glue probe: its constructor and destructor say that they ran.
**/
#include <Uefi/Uefi.h>
#include <Library/DebugLib.h>

EFI_STATUS
EFIAPI
GlueProbeLibDConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  DEBUG ((DEBUG_INFO, "constructor D\n"));
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
GlueProbeLibDDestructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  DEBUG ((DEBUG_INFO, "destructor D\n"));
  return EFI_SUCCESS;
}
