/** @file
  A test image for the generated entry glue: its libraries say when their
  constructors and destructors run, and so do its two entry points, one that
  succeeds and one that fails.
**/
#include <Uefi/Uefi.h>
#include <Library/DebugLib.h>

EFI_STATUS
EFIAPI
GlueProbeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  DEBUG ((DEBUG_INFO, "entry\n"));
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
GlueProbeFailingEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  DEBUG ((DEBUG_INFO, "entry fails\n"));
  return EFI_NOT_READY;
}
