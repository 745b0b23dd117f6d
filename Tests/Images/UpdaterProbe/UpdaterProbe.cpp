/** @file
  A test image that records the framework's globals at entry and publishes
  its routines through a protocol.
**/
#include "UpdaterProbe.h"

#include <Library/UefiBootServicesTableLib.h>

STATIC VOID EFIAPI ShowPlain (CONST CHAR8 *Text) { ShowProgressText (Text); }
STATIC VOID EFIAPI ShowKind (UINT8 Kind, CONST CHAR8 *Text) { ShowProgressText (Kind, Text); }
STATIC EFI_STATUS EFIAPI Reset (UINT8 Code) { return RequestColdReset (Code); }

STATIC UPDATER_PROBE_PROTOCOL  mProbe = {
  I2cTransfer, I2cTransferWithCollectMark, ReadFvRawFile, ShowPlain, ShowKind, SetSetupUpdateFlags, ReadPanelId,
  Reset, RegisterUpdateStart, UpdaterStrLen, UpdaterAsciiUpper, UpdaterParseHex, UpdaterSPrint,
  UpdaterAllocateZeroPool, &mUpdater
};
STATIC EFI_GUID  mProbeGuid = UPDATER_PROBE_PROTOCOL_GUID;

EFI_STATUS EFIAPI UpdaterProbeEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_HANDLE  Handle = NULL;

  UpdaterRecordGlobals (ImageHandle, SystemTable);
  return gBS->InstallMultipleProtocolInterfaces (&Handle, &mProbeGuid, &mProbe, NULL);
}
