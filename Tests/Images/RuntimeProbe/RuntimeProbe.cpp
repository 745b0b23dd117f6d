/** @file
  A test image for the runtime services: a runtime driver that converts two
  pointers in its virtual-address-change notification (one the test sets, one
  to its own data) and resets the system when asked to, so that the services
  see a caller that is an image.
**/
#include <Uefi/Uefi.h>
#include <Guid/StandardGuids.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define RUNTIME_PROBE_PROTOCOL_GUID \
  { 0x3E5B9C27, 0x71A4, 0x4D0F, { 0xB2, 0x6C, 0x18, 0x9E, 0x43, 0x7A, 0xD5, 0x01 } }

typedef struct {
  EFI_STATUS  (EFIAPI *Reset)(IN EFI_RESET_TYPE ResetType);
  VOID        *Target;        // converted at the virtual-address change
  VOID        *Own;           // the probe's own data; converted too
  EFI_STATUS  TargetStatus;
  EFI_STATUS  OwnStatus;
  UINT32      Notified;
} RUNTIME_PROBE_PROTOCOL;

STATIC EFI_GUID                mProbeGuid = RUNTIME_PROBE_PROTOCOL_GUID;
STATIC RUNTIME_PROBE_PROTOCOL  mProbe;
STATIC UINT8                   mOwnData[16];
STATIC EFI_EVENT               mVirtualAddressChangeEvent;

STATIC EFI_STATUS EFIAPI ProbeReset (IN EFI_RESET_TYPE ResetType)
{
  //
  // Not a tail call: the services name their caller by the return address.
  //
  gRT->ResetSystem (ResetType, EFI_SUCCESS, 0, NULL);
  return EFI_ABORTED;
}

STATIC VOID EFIAPI ProbeVirtualAddressChange (IN EFI_EVENT Event, IN VOID *Context)
{
  mProbe.Notified++;
  mProbe.TargetStatus = gRT->ConvertPointer (0, &mProbe.Target);
  mProbe.OwnStatus    = gRT->ConvertPointer (0, &mProbe.Own);
}

EFI_STATUS EFIAPI RuntimeProbeEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_STATUS  Status;
  EFI_HANDLE  Handle = NULL;

  mProbe.Reset = ProbeReset;
  mProbe.Own   = mOwnData;
  Status = gBS->CreateEventEx (EVT_NOTIFY_SIGNAL, TPL_NOTIFY, ProbeVirtualAddressChange, NULL,
                               &gEfiEventVirtualAddressChangeGuid, &mVirtualAddressChangeEvent);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return gBS->InstallMultipleProtocolInterfaces (&Handle, &mProbeGuid, &mProbe, NULL);
}
