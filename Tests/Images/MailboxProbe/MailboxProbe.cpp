/** @file
  A test image that publishes the plain mailbox layer through a protocol, so
  tests can send single requests exactly as the firmware does.
**/
#include "MailboxProbe.h"

#include <Library/IpcMailboxLib.h>
#include <Library/UefiBootServicesTableLib.h>

STATIC MAILBOX_PROBE_PROTOCOL  mProbe = { SpiRequest, IpcSendCommand, IpcSpiDoneFlags };
STATIC EFI_GUID                mProbeGuid = MAILBOX_PROBE_PROTOCOL_GUID;

EFI_STATUS EFIAPI MailboxProbeEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_HANDLE  Handle = NULL;

  return gBS->InstallMultipleProtocolInterfaces (&Handle, &mProbeGuid, &mProbe, NULL);
}
