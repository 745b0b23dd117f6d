/** @file
  Test image: the subsystem-ID table walk and the bounded mailbox wait of
  the board configuration driver, reachable from tests.
**/
#include "BoardAddonProbe.h"

#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

STATIC BOARD_ADDON_PROBE_PROTOCOL  mProbe = { ProgramSubsystemIds, IpcWaitReady };
STATIC EFI_GUID                    mProbeGuid = BOARD_ADDON_PROBE_PROTOCOL_GUID;

EFI_STATUS
EFIAPI
BoardAddonProbeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_HANDLE  Handle;

  Handle = ImageHandle;
  return gBS->InstallMultipleProtocolInterfaces (&Handle, &mProbeGuid, &mProbe, NULL);
}
