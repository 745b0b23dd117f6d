/** @file
  A library of the entry glue probe: its constructor say that they ran.
**/
#include <Uefi/Uefi.h>
#include <Library/DebugLib.h>

EFI_STATUS
EFIAPI
GlueProbeLibAConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  DEBUG ((DEBUG_INFO, "constructor A\n"));
  return EFI_SUCCESS;
}
