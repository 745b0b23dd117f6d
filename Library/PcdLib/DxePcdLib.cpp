/** @file
  DXE form of the PCD library: both PCD protocols are located once, by the
  constructor; a missing one is a fatal assertion.
**/
#include <Library/PcdLib.h>
#include <Library/DebugLib.h>
#include <Guid/StandardGuids.h>
#include "PcdInterfaces.h"

STATIC PCD_PROTOCOL      *mPcd   = NULL;
STATIC EFI_PCD_PROTOCOL  *mPiPcd = NULL;

EFI_STATUS
EFIAPI
DxePcdLibConstructor (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  Status = SystemTable->BootServices->LocateProtocol (&gPcdProtocolGuid, NULL, (VOID **)&mPcd);
  ASSERT_EFI_ERROR (Status);
  Status = SystemTable->BootServices->LocateProtocol (&gEfiPcdProtocolGuid, NULL, (VOID **)&mPiPcd);
  ASSERT_EFI_ERROR (Status);
  return Status;
}

PCD_PROTOCOL *InternalPcdLibTokenInterface (VOID)          { return mPcd; }
EFI_PCD_PROTOCOL *InternalPcdLibTokenSpaceInterface (VOID) { return mPiPcd; }
