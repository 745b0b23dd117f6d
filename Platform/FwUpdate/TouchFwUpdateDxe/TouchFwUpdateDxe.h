/** @file
  The touch controller updater: keeps the controller on I2C bus 0 at the
  firmware and configuration the firmware volume carries for the fitted
  panel. Detection runs at entry; the update runs when the update-start
  protocol appears and ends in a cold reset whenever it wrote to the device.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Platform/IpcCommands.h>
#include <Platform/TouchController.h>
#include <Library/UpdaterFramework.h>

#include "TouchParse.h"

typedef enum {
  TOUCH_ABSENT      = 0,
  TOUCH_APPLICATION = 1,
  TOUCH_BOOTLOADER  = 2
} TOUCH_MODE;

/// Objects whose table entries the configuration writers use.
typedef enum {
  TouchObjMessage,     ///< type 5
  TouchObjCommand,     ///< type 6
  TouchObjPower,       ///< type 7
  TouchObjHid,         ///< type 43
  TouchObjSerial,      ///< type 68
  TouchObjCount
} TOUCH_OBJECT_SLOT;

#define TOUCH_NO_ENTRY  0xFFFF

/// Waits the device protocol leaves to the updater, in polls.
#define TOUCH_POLL_LIMIT               1001
#define TOUCH_REPORT_POLL_STALL_US     100
#define TOUCH_WRITE_ACK_STALL_US       1000
#define TOUCH_MESSAGE_POLL_STALL_US    1000
#define TOUCH_BL_UNLOCK_POLL_STALL_US  1000
#define TOUCH_BL_FRAME_POLL_STALL_US   100
#define TOUCH_BOOTLOADER_ENTRY_STALL_US  6000000
#define TOUCH_AFTER_FLASH_STALL_US     1000000
#define TOUCH_CONFIG_ERROR_STALL_US    5000000
#define TOUCH_BACKUP_BEFORE_STALL_US   1000000
#define TOUCH_BACKUP_AFTER_STALL_US    3000000
#define TOUCH_SERIAL_FRAME_STALL_US    1000000

#define TOUCH_BL_OUTPUT_REPORT_SIZE    22
#define TOUCH_BL_INPUT_REPORT_SIZE     20
#define TOUCH_SERIAL_PIECE             12
#define TOUCH_SERIAL_FIRST_DATA        59
#define TOUCH_CONFIG_CHUNK_RESERVE     9
#define TOUCH_NAME_SIZE                64

typedef struct {
  PanelId        Panel;
  CONST EFI_GUID  *ConfigFile;
  CONST EFI_GUID  *SerialFile;
  UINT32          Checksum;
  UINT16          ProductId;
  CONST CHAR8     *ConfigName;
} TOUCH_PANEL_PROFILE;

typedef struct {
  TOUCH_MODE      Mode;
  PanelId        Panel;
  UINT32          ExpectedChecksum;
  UINT16          ExpectedProductId;
  CONST EFI_GUID  *ConfigFile;
  CONST EFI_GUID  *SerialFile;
  CONST CHAR8     *ConfigName;
  UINT8           HidDescriptor[TOUCH_HID_DESCRIPTOR_SIZE];
  UINT8           Info[TOUCH_INFO_BLOCK_SIZE];
  UINT32          DeviceChecksum;
  UINT16          DeviceProductId;
  UINT8           *ObjectTable;
  UINT16          Index[TouchObjCount];
  UINT8           CommandReportId;
  UINT8           SerialReportId;
  UINT8           *OutputReport;
  UINTN           OutputSize;
  UINT8           *InputReport;
  UINTN           InputSize;
} TOUCH_STATE;

extern TOUCH_STATE                mTouch;
extern CONST TOUCH_PANEL_PROFILE  mTouchPanelProfile[2];

UINT16
TouchField16 (
  IN CONST UINT8  *Bytes
  );

//
// Device operations (TouchDevice.cpp).
//
EFI_STATUS ReadHidDescriptor (VOID);
EFI_STATUS ObjectRead (IN UINTN Count, IN UINT16 Address, OUT UINT8 *Destination);
EFI_STATUS ObjectWrite (IN UINTN Count, IN UINT16 Address, IN CONST UINT8 *Data);
EFI_STATUS ObjectWriteNoAck (IN UINT16 Address, IN UINT8 Value);
EFI_STATUS WaitForMessage (IN CONST UINT8 *MessageEntry, IN UINT8 ReportId, IN UINTN Count, OUT UINT8 *Destination);
EFI_STATUS ReadConfigChecksum (OUT UINT32 *Checksum);
EFI_STATUS BootloaderSendFrame (IN CONST UINT8 *Frame, IN UINTN Length);
EFI_STATUS BootloaderFlash (IN CONST UINT8 *Image, IN UINTN Size);
EFI_STATUS EnterBootloaderAndFlash (IN CONST UINT8 *Image, IN UINTN Size);
EFI_STATUS DecodeHexImage (IN CONST CHAR8 *Text, IN UINTN Size, OUT UINT8 **Image, OUT UINTN *ImageSize);
VOID       ReleaseReportBuffers (VOID);

//
// Configuration (TouchConfig.cpp).
//
EFI_STATUS ReadObjectTable (VOID);
EFI_STATUS WriteRawConfig (IN CONST CHAR8 *Text, IN UINTN Size);
EFI_STATUS WriteSerialData (IN CONST UINT8 *Data, IN UINTN Size, IN UINT16 ProductId);
EFI_STATUS UpdateTouchConfiguration (VOID);

//
// Detection and update (TouchFwUpdateDxe.cpp).
//
EFI_STATUS DetectTouchController (OUT BOOLEAN *UpdateDue);
EFI_STATUS TouchUpdate (VOID);
VOID EFIAPI TouchUpdateNotify (IN EFI_EVENT Event, IN VOID *Context);
