/** @file
  The touch updater's entry and update: finds the controller's mode and what
  is due at entry, and when the update-start protocol appears recovers a
  controller left in its bootloader, replaces an application firmware other
  than the carried one, or rewrites a configuration that is not the panel's.
**/
#include "TouchFwUpdateDxe.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

STATIC EFI_GUID  mTouchFwFileGuid      = TOUCH_FW_FILE_GUID;
STATIC EFI_GUID  mTouchCfgWintekGuid   = TOUCH_CFG_WINTEK_FILE_GUID;
STATIC EFI_GUID  mTouchSerialWintekGuid = TOUCH_SERIAL_WINTEK_FILE_GUID;
STATIC EFI_GUID  mTouchCfgCandoGuid    = TOUCH_CFG_CANDO_FILE_GUID;
STATIC EFI_GUID  mTouchSerialCandoGuid = TOUCH_SERIAL_CANDO_FILE_GUID;

STATIC CONST CHAR8  mTouchTargetName[]  = "mXT1664S__APP_V1-1-AA_extid_20.enc";
STATIC CONST CHAR8  mTouchCurrentName[] = "mXT1664S_APP_V%x-%x-%02x.enc";

CONST TOUCH_PANEL_PROFILE  mTouchPanelProfile[2] = {
  { PANEL_WINTEK, &mTouchCfgWintekGuid, &mTouchSerialWintekGuid, TOUCH_WINTEK_CONFIG_CHECKSUM, TOUCH_WINTEK_PRODUCT_ID,
    "KP630X-Wintek-1106_v1.1AA.raw" },
  { PANEL_CANDO,  &mTouchCfgCandoGuid,  &mTouchSerialCandoGuid,  TOUCH_CANDO_CONFIG_CHECKSUM,  TOUCH_CANDO_PRODUCT_ID,
    "kova_kp630_cando_dec24.raw" },
};

TOUCH_STATE  mTouch;

STATIC BOOLEAN  mTouchUpdateRan = FALSE;

/** Allocates the request and response buffers of the given sizes. */
STATIC
EFI_STATUS
AllocateReportBuffers (
  IN UINTN  OutputSize,
  IN UINTN  InputSize
  )
{
  mTouch.OutputReport = (UINT8 *)AllocateZeroPool (OutputSize);
  mTouch.InputReport  = (UINT8 *)AllocateZeroPool (InputSize);
  if ((mTouch.OutputReport == NULL) || (mTouch.InputReport == NULL)) {
    ReleaseReportBuffers ();
    return EFI_OUT_OF_RESOURCES;
  }
  mTouch.OutputSize = OutputSize;
  mTouch.InputSize  = InputSize;
  return EFI_SUCCESS;
}

EFI_STATUS
DetectTouchController (
  OUT BOOLEAN  *UpdateDue
  )
{
  EFI_STATUS  Status;
  UINT8       Probe;
  UINTN       Index;
  UINTN       MaxInput;
  UINTN       MaxOutput;

  ZeroMem (&mTouch, sizeof (mTouch));
  *UpdateDue               = FALSE;
  mTouch.Mode              = TOUCH_ABSENT;
  mTouch.Panel             = ReadPanelId ();
  mTouch.ExpectedChecksum  = 0;
  mTouch.ExpectedProductId = 0;
  mTouch.ConfigFile        = NULL;
  mTouch.SerialFile        = NULL;
  mTouch.ConfigName        = NULL;
  for (Index = 0; Index < ARRAY_SIZE (mTouchPanelProfile); Index++) {
    if (mTouchPanelProfile[Index].Panel == mTouch.Panel) {
      mTouch.ExpectedChecksum  = mTouchPanelProfile[Index].Checksum;
      mTouch.ExpectedProductId = mTouchPanelProfile[Index].ProductId;
      mTouch.ConfigFile        = mTouchPanelProfile[Index].ConfigFile;
      mTouch.SerialFile        = mTouchPanelProfile[Index].SerialFile;
      mTouch.ConfigName        = mTouchPanelProfile[Index].ConfigName;
    }
  }

  Probe  = 0;
  Status = I2cTransfer (TOUCH_I2C_BUS, TOUCH_APP_ADDRESS, TOUCH_I2C_SPEED, I2C_FLAG_STOP, &Probe, 1);
  if (!EFI_ERROR (Status)) {
    Status = ReadHidDescriptor ();
    if (EFI_ERROR (Status)) {
      return Status;
    }
    //
    // A request needs its 10-byte header and at least one data byte, a
    // response its 5-byte header and room for an object table entry.
    //
    MaxInput  = TouchField16 (&mTouch.HidDescriptor[TOUCH_HID_MAX_INPUT_OFFSET]);
    MaxOutput = TouchField16 (&mTouch.HidDescriptor[TOUCH_HID_MAX_OUTPUT_OFFSET]);
    if ((MaxOutput <= TOUCH_CONFIG_CHUNK_RESERVE) || (MaxInput < TOUCH_OBJECT_RESPONSE_HEADER + TOUCH_INFO_BLOCK_SIZE)) {
      return EFI_DEVICE_ERROR;
    }
    Status = AllocateReportBuffers (MaxOutput + 2, MaxInput);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    mTouch.Mode = TOUCH_APPLICATION;
  } else {
    Status = I2cTransfer (TOUCH_I2C_BUS, TOUCH_BOOTLOADER_ADDRESS, TOUCH_I2C_SPEED, I2C_FLAG_STOP, &Probe, 1);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    Status = AllocateReportBuffers (TOUCH_BL_OUTPUT_REPORT_SIZE, TOUCH_BL_INPUT_REPORT_SIZE);
    if (EFI_ERROR (Status)) {
      return Status;
    }
    mTouch.Mode = TOUCH_BOOTLOADER;
    *UpdateDue  = TRUE;
    return EFI_SUCCESS;
  }

  mTouch.DeviceProductId = TouchField16 (&mTouch.HidDescriptor[TOUCH_HID_PRODUCT_ID_OFFSET]);
  Status                 = ObjectRead (TOUCH_INFO_BLOCK_SIZE, 0, mTouch.Info);
  if (EFI_ERROR (Status)) {
    ReleaseReportBuffers ();
    mTouch.Mode = TOUCH_ABSENT;
    return Status;
  }
  if (mTouch.Info[0] != TOUCH_FAMILY_ID) {
    return EFI_SUCCESS;
  }
  ReadConfigChecksum (&mTouch.DeviceChecksum);
  if ((mTouch.Info[2] != TOUCH_TARGET_VERSION) || (mTouch.Info[3] != TOUCH_TARGET_BUILD)) {
    *UpdateDue = TRUE;
  }
  if ((mTouch.Panel != PANEL_UNKNOWN) &&
      ((mTouch.DeviceChecksum != mTouch.ExpectedChecksum) || (mTouch.DeviceProductId != mTouch.ExpectedProductId)))
  {
    *UpdateDue = TRUE;
  }
  return Status;
}

/** Shows Format with one upper-cased name. */
STATIC
VOID
ShowWithName (
  IN CONST CHAR8  *Format,
  IN CONST CHAR8  *Name
  )
{
  CHAR8  Upper[TOUCH_NAME_SIZE];
  CHAR8  Text[2 * TOUCH_NAME_SIZE + 32];

  AsciiStrCpyS (Upper, sizeof (Upper), Name);
  UpdaterAsciiUpper (Upper);
  UpdaterSPrint (Text, sizeof (Text), Format, Upper);
  ShowProgressText (Text);
}

/** Reads the firmware file and decodes it; the text is freed. */
STATIC
EFI_STATUS
ReadFirmwareImage (
  OUT UINT8  **Image,
  OUT UINTN  *ImageSize
  )
{
  EFI_STATUS  Status;
  VOID        *File;
  UINTN       FileSize;

  File   = NULL;
  Status = ReadFvRawFile (&mTouchFwFileGuid, &File, &FileSize);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = DecodeHexImage ((CONST CHAR8 *)File, FileSize, Image, ImageSize);
  FreePool (File);
  return Status;
}

EFI_STATUS
TouchUpdate (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT8       *Image;
  UINTN       ImageSize;
  CHAR8       Current[TOUCH_NAME_SIZE];
  CHAR8       Target[TOUCH_NAME_SIZE];
  CHAR8       Text[2 * TOUCH_NAME_SIZE + 32];

  switch (mTouch.Mode) {
    case TOUCH_BOOTLOADER:
      ShowProgressText ("Read AtmelTouchFW Version failed, Recovery...");
      Status = ReadFirmwareImage (&Image, &ImageSize);
      if (EFI_ERROR (Status)) {
        return Status;
      }
      BootloaderFlash (Image, ImageSize);
      ReleaseReportBuffers ();
      RequestColdReset (IPC_CMD_COLD_RESET);
      return EFI_SUCCESS;

    case TOUCH_APPLICATION:
      break;

    default:
      return EFI_SUCCESS;
  }

  UpdaterSPrint (Current, sizeof (Current), mTouchCurrentName, mTouch.Info[1], mTouch.Info[2], mTouch.Info[3]);
  if (mTouch.Info[0] != TOUCH_FAMILY_ID) {
    ReleaseReportBuffers ();
    return EFI_SUCCESS;
  }

  if ((mTouch.Info[2] != TOUCH_TARGET_VERSION) || (mTouch.Info[3] != TOUCH_TARGET_BUILD)) {
    UpdaterAsciiUpper (Current);
    AsciiStrCpyS (Target, sizeof (Target), mTouchTargetName);
    UpdaterAsciiUpper (Target);
    UpdaterSPrint (Text, sizeof (Text), "AtmelTouchFW Updating...(%s to %s)", Current, Target);
    ShowProgressText (Text);
    Status = ReadFirmwareImage (&Image, &ImageSize);
    if (!EFI_ERROR (Status)) {
      EnterBootloaderAndFlash (Image, ImageSize);
      ReleaseReportBuffers ();
      RequestColdReset (IPC_CMD_COLD_RESET);
      return EFI_SUCCESS;
    }
  }

  ShowWithName ("AtmelTouch Version : %s", mTouchTargetName);
  if (mTouch.Panel == PANEL_UNKNOWN) {
    ReleaseReportBuffers ();
    return EFI_SUCCESS;
  }
  if ((mTouch.DeviceChecksum == mTouch.ExpectedChecksum) && (mTouch.DeviceProductId == mTouch.ExpectedProductId)) {
    ShowWithName ("AtmelTouch Config Version : %s", mTouch.ConfigName);
    ReleaseReportBuffers ();
    return EFI_SUCCESS;
  }
  return UpdateTouchConfiguration ();
}

VOID
EFIAPI
TouchUpdateNotify (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  //
  // The start protocol is installed once per boot; should it come again,
  // the work is not repeated (the report buffers are gone by then).
  //
  if (mTouchUpdateRan) {
    return;
  }
  mTouchUpdateRan = TRUE;
  TouchUpdate ();
}

EFI_STATUS
EFIAPI
TouchFwUpdateDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;
  BOOLEAN     UpdateDue;

  UpdaterRecordGlobals (ImageHandle, SystemTable);
  Status = DetectTouchController (&UpdateDue);
  if (!EFI_ERROR (Status) && UpdateDue) {
    SetSetupUpdateFlags (0);
  }
  return RegisterUpdateStart (TouchUpdateNotify);
}
