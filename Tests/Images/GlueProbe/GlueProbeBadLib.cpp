/** @file
  A library of the entry glue probe whose constructor fails.
**/
#include <Uefi/Uefi.h>
#include <Library/DebugLib.h>

EFI_STATUS
EFIAPI
GlueProbeBadLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  DEBUG ((DEBUG_INFO, "constructor Bad\n"));
  return EFI_DEVICE_ERROR;
}
