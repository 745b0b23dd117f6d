/** @file
  Entry of the dock keyboard driver and the keyboard's start protocol.

  The driver does not look for the keyboard: a platform component calls
  Start once the dock is there. Start reads the HID descriptor, powers the
  keyboard on and resets it, reads its report descriptor for the report ID,
  sets up the attention line and brings up the text input protocols.
**/
#include "I2cKeyboardDxe.h"

#include <Guid/StandardGuids.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UpdaterFramework.h>

STATIC EFI_GUID  mI2cKeyboardStartProtocolGuid = I2C_KEYBOARD_START_PROTOCOL_GUID;

/// The largest report descriptor read: what one read transfer holds.
#define I2C_KB_MAX_REPORT_DESCRIPTOR  I2C_MAX_CHUNK

STATIC
EFI_STATUS
EFIAPI
I2cKbStart (
  IN UINT8   Argument1,
  IN UINT8   Argument2,
  IN UINT16  HidDescriptorRegister,
  IN VOID    *Block1,
  IN UINT8   Argument5,
  IN VOID    *Block2,
  IN UINT8   Argument7
  );

STATIC I2C_KEYBOARD_START_PROTOCOL  mStartProtocol = { I2cKbStart, NULL };

STATIC
VOID *
CopyBlock (
  IN VOID  *Block
  )
{
  if (Block == NULL) {
    return NULL;
  }

  return AllocateCopyPool (I2C_KEYBOARD_START_BLOCK_SIZE, Block);
}

STATIC
VOID
ReleaseDevice (
  VOID
  )
{
  if (mKbDevice == NULL) {
    return;
  }

  if (mKbDevice->Block1 != NULL) {
    FreePool (mKbDevice->Block1);
  }

  if (mKbDevice->Block2 != NULL) {
    FreePool (mKbDevice->Block2);
  }

  FreePool (mKbDevice);
  mKbDevice = NULL;
}

/**
  Steps 3 to 8: the descriptors and the two commands. Fills the report ID.
**/
STATIC
EFI_STATUS
BringUpDevice (
  IN UINT16  HidDescriptorRegister
  )
{
  EFI_STATUS  Status = I2cKbWriteRegister (HidDescriptorRegister);
  if (!EFI_ERROR (Status)) {
    Status = I2cKbRead (mKbDevice->HidDescriptor, 2);
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "I2cKeyboardDxe: no HID descriptor at register 0x%X: %r\n", HidDescriptorRegister, Status));
    return Status;
  }

  //
  // The descriptor buffer holds 30 bytes: a keyboard that announces more is
  // read for those 30 (the fields used lie in the first 18); one that
  // announces fewer than 18 does not give them.
  //
  UINTN  Length = I2cKbDescriptorField (HID_I2C_DESC_LENGTH_OFFSET);
  if (Length < HID_I2C_DESC_USED_LENGTH) {
    DEBUG ((DEBUG_ERROR, "I2cKeyboardDxe: HID descriptor of %d bytes is too short\n", (UINT32)Length));
    return EFI_DEVICE_ERROR;
  }

  if (Length > HID_I2C_DESCRIPTOR_LENGTH) {
    Length = HID_I2C_DESCRIPTOR_LENGTH;
  }

  Status = I2cKbWriteRegister (HidDescriptorRegister);
  if (!EFI_ERROR (Status)) {
    Status = I2cKbRead (mKbDevice->HidDescriptor, Length);
  }

  if (!EFI_ERROR (Status)) {
    Status = I2cKbCommand (HID_I2C_POWER_ON, HID_I2C_OPCODE_SET_POWER);
  }

  if (!EFI_ERROR (Status)) {
    Status = I2cKbCommand (0x00, HID_I2C_OPCODE_RESET);
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "I2cKeyboardDxe: keyboard set-up failed: %r\n", Status));
    return Status;
  }

  //
  // A report descriptor is read in one transfer: one longer than that holds
  // is refused.
  //
  UINTN  ReportLength = I2cKbDescriptorField (HID_I2C_DESC_REPORT_LENGTH_OFFSET);
  if ((ReportLength == 0) || (ReportLength > I2C_KB_MAX_REPORT_DESCRIPTOR)) {
    DEBUG ((DEBUG_ERROR, "I2cKeyboardDxe: report descriptor of %d bytes refused\n", (UINT32)ReportLength));
    return EFI_UNSUPPORTED;
  }

  UINT8  *Report = (UINT8 *)AllocatePool (ReportLength);
  if (Report == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Status = I2cKbWriteRegister (I2cKbDescriptorField (HID_I2C_DESC_REPORT_REGISTER_OFFSET));
  if (!EFI_ERROR (Status)) {
    Status = I2cKbRead (Report, ReportLength);
  }

  if (!EFI_ERROR (Status) &&
      !HidFindKeyboardReportId (Report, ReportLength, &mKbDevice->ReportId, &mKbDevice->NoReportId))
  {
    DEBUG ((DEBUG_ERROR, "I2cKeyboardDxe: no keyboard in the report descriptor\n"));
    Status = EFI_NOT_FOUND;
  }

  FreePool (Report);
  return Status;
}

STATIC
EFI_STATUS
EFIAPI
I2cKbStart (
  IN UINT8   Argument1,
  IN UINT8   Argument2,
  IN UINT16  HidDescriptorRegister,
  IN VOID    *Block1,
  IN UINT8   Argument5,
  IN VOID    *Block2,
  IN UINT8   Argument7
  )
{
  //
  // The keyboard is brought up once; its protocols stay for the boot.
  //
  if (mKbDevice != NULL) {
    return EFI_ALREADY_STARTED;
  }

  mKbDevice = (I2C_KB_DEVICE *)AllocateZeroPool (sizeof (I2C_KB_DEVICE));
  if (mKbDevice == NULL) {
    return EFI_ABORTED;
  }

  mKbDevice->Arguments[0]          = Argument1;
  mKbDevice->Arguments[1]          = Argument2;
  mKbDevice->Arguments[2]          = Argument5;
  mKbDevice->Arguments[3]          = Argument7;
  mKbDevice->HidDescriptorRegister = HidDescriptorRegister;
  mKbDevice->Block1                = CopyBlock (Block1);
  mKbDevice->Block2                = CopyBlock (Block2);
  if (((Block1 != NULL) && (mKbDevice->Block1 == NULL)) || ((Block2 != NULL) && (mKbDevice->Block2 == NULL))) {
    ReleaseDevice ();
    return EFI_ABORTED;
  }

  EFI_STATUS  Status = BringUpDevice (HidDescriptorRegister);
  if (EFI_ERROR (Status)) {
    ReleaseDevice ();
    return EFI_ABORTED;
  }

  I2cKbSetupAttentionLine ();
  Status = I2cKbBringUp ();
  if (EFI_ERROR (Status)) {
    ReleaseDevice ();
    return Status;
  }

  DEBUG ((DEBUG_INFO, "I2cKeyboardDxe: keyboard up, report ID %d%a\n", (UINT32)mKbDevice->ReportId,
          mKbDevice->NoReportId ? " (none declared)" : ""));
  return Status;
}

EFI_STATUS
EFIAPI
I2cKeyboardDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UpdaterRecordGlobals (ImageHandle, SystemTable);

  //
  // The PCD protocols are located as the platform's images do; no value of
  // them is read.
  //
  VOID  *Pcd = NULL;
  gBS->LocateProtocol (&gPcdProtocolGuid, NULL, &Pcd);
  gBS->LocateProtocol (&gEfiPcdProtocolGuid, NULL, &Pcd);

  return gBS->InstallMultipleProtocolInterfaces (&ImageHandle, &mI2cKeyboardStartProtocolGuid, &mStartProtocol, NULL);
}
