/** @file
  Test image: the subsystem-ID table walk and the bounded mailbox wait of
  the board configuration driver, reachable from tests.
**/
#include "BoardAddonProbe.h"

#include <Library/ImageEntryPoint.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

STATIC BOARD_ADDON_PROBE_PROTOCOL  mProbe = { ProgramSubsystemIds, IpcWaitReady };
STATIC EFI_GUID                    mProbeGuid = BOARD_ADDON_PROBE_PROTOCOL_GUID;

VOID
EFIAPI
ProcessLibraryConstructorList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UefiBootServicesTableLibConstructor (ImageHandle, SystemTable);
  DxePcdLibConstructor (ImageHandle, SystemTable);
}

EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_HANDLE  Handle;

  Handle = ImageHandle;
  return gBS->InstallMultipleProtocolInterfaces (&Handle, &mProbeGuid, &mProbe, NULL);
}

VOID
EFIAPI
ProcessLibraryDestructorList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
}
