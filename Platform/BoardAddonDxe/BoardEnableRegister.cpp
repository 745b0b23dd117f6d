/** @file
  The board configuration driver's enable register, as a library of its own
  with a constructor: the driver's start-up sets bit 0 once, after the PCD
  protocols are located and before the DXE services table is looked up.
**/
#include "BoardAddonDxe.h"

EFI_STATUS
EFIAPI
BoardEnableRegisterLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if ((MmioRead32 (BOARD_ENABLE_REGISTER) & BIT0) == 0) {
    MmioWrite32 (BOARD_ENABLE_REGISTER, 1);
  }
  return EFI_SUCCESS;
}
