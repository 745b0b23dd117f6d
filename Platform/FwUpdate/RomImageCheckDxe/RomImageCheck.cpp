/** @file
  The firmware image check: compares the identity record of a candidate
  platform firmware image with the running platform's and says whether the
  image is meant for this tablet. The check reads only constant data and its
  argument, so it may be called at any task priority.
**/
#include "RomImageCheck.h"

#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>

CONST FIRMWARE_ID_RECORD  gPlatformFirmwareId = {
  { '$', 'B', 'O', 'O', 'T', 'E', 'F', 'I', '$' },
  5,                                   // record format
  0,
  0,                                   // minimum field
  { 0x06, 0x01 },
  { 'K', 'P', '6', '3', '0', 'X' }     // zero-padded to 30 bytes
};

STATIC ROM_IMAGE_CHECK_PROTOCOL  mRomImageCheck = {
  CheckRomImage
};

STATIC EFI_GUID  mRomImageCheckProtocolGuid = ROM_IMAGE_CHECK_PROTOCOL_GUID;

EFI_STATUS
EFIAPI
CheckRomImage (
  IN FIRMWARE_ID_RECORD  Record
  )
{
  if (CompareMem (Record.Signature, gPlatformFirmwareId.Signature, FIRMWARE_ID_SIGNATURE_SIZE) != 0) {
    return EFI_UNSUPPORTED;
  }
  if (CompareMem (Record.ProjectName, gPlatformFirmwareId.ProjectName, FIRMWARE_ID_NAME_SIZE) != 0) {
    return EFI_UNSUPPORTED;
  }
  if (Record.Format != gPlatformFirmwareId.Format) {
    return EFI_UNSUPPORTED;
  }
  if (Record.Minimum < gPlatformFirmwareId.Minimum) {
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
RomImageCheckDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_HANDLE  Handle;

  Handle = ImageHandle;
  return gBS->InstallProtocolInterface (&Handle, &mRomImageCheckProtocolGuid, EFI_NATIVE_INTERFACE, &mRomImageCheck);
}
