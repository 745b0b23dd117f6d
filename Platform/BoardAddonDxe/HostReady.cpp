/** @file
  The host-ready flag at start-up, as a library of its own with a
  constructor: the configuration driver sets it once, when it is clear,
  after the PCD protocols are located and before the DXE services table is
  looked up.
**/
#include "BoardAddonDxe.h"

EFI_STATUS
EFIAPI
HostReadyLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if ((MmioRead32 (HOST_READY_REGISTER) & HOST_READY_BIT) == 0) {
    MmioWrite32 (HOST_READY_REGISTER, HOST_READY_BIT);
  }
  return EFI_SUCCESS;
}
