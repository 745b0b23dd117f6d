/** @file
  A test image for the loader: it counts its entries in a module global,
  publishes that count through a protocol, and resets the system when the
  variable "ProbeReset" asks for it.
**/
#include <Uefi/Uefi.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define LOADER_PROBE_PROTOCOL_GUID \
  { 0x5C2E6A10, 0x1F3B, 0x4C8E, { 0x9D, 0x11, 0x2A, 0x44, 0x6B, 0x70, 0x81, 0x93 } }

typedef struct {
  UINT32  *Counter;
  UINT32  (EFIAPI *Bump)(VOID);
} LOADER_PROBE_PROTOCOL;

STATIC UINT32                 mEntries;
STATIC EFI_GUID               mProbeGuid = LOADER_PROBE_PROTOCOL_GUID;
STATIC LOADER_PROBE_PROTOCOL  mProbe;

STATIC UINT32 EFIAPI ProbeBump (VOID)
{
  return ++mEntries;
}

EFI_STATUS EFIAPI LoaderProbeEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  EFI_HANDLE  Handle = NULL;
  UINT8       Reset  = 0;
  UINTN       Size   = sizeof (Reset);
  EFI_GUID    Guid   = LOADER_PROBE_PROTOCOL_GUID;

  mEntries++;
  mProbe.Counter = &mEntries;
  mProbe.Bump    = ProbeBump;
  if (!EFI_ERROR (gRT->GetVariable ((CHAR16 *)u"ProbeReset", &Guid, NULL, &Size, &Reset)) && Reset == 1) {
    gRT->ResetSystem (EfiResetWarm, EFI_SUCCESS, 0, NULL);
    return EFI_ABORTED;
  }
  return gBS->InstallMultipleProtocolInterfaces (&Handle, &mProbeGuid, &mProbe, NULL);
}
