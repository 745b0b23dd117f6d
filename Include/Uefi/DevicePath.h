/** @file
  Device path protocol: the generic node header and the node types that this
  firmware builds or inspects.
**/
#pragma once
#include <Uefi/UefiBaseType.h>

#define EFI_DEVICE_PATH_PROTOCOL_GUID \
  { 0x09576E91, 0x6D3F, 0x11D2, { 0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B } }

#pragma pack(push, 1)
typedef struct {
  UINT8  Type;
  UINT8  SubType;
  UINT8  Length[2];
} EFI_DEVICE_PATH_PROTOCOL;

#define HARDWARE_DEVICE_PATH       0x01
#define HW_PCI_DP                  0x01
#define HW_MEMMAP_DP               0x03
#define HW_VENDOR_DP               0x04
#define HW_CONTROLLER_DP           0x05
#define ACPI_DEVICE_PATH           0x02
#define ACPI_DP                    0x01
#define ACPI_ADR_DP                0x03
#define MESSAGING_DEVICE_PATH      0x03
#define MSG_VENDOR_DP              0x0A
#define MSG_I2C_DP                 0x1C
#define MEDIA_DEVICE_PATH          0x04
#define MEDIA_HARDDRIVE_DP         0x01
#define MEDIA_VENDOR_DP            0x03
#define MEDIA_FILEPATH_DP          0x04
#define MEDIA_PIWG_FW_FILE_DP      0x06
#define MEDIA_PIWG_FW_VOL_DP       0x07
#define END_DEVICE_PATH_TYPE                  0x7F
#define END_ENTIRE_DEVICE_PATH_SUBTYPE        0xFF
#define END_INSTANCE_DEVICE_PATH_SUBTYPE      0x01

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT8                     Function;
  UINT8                     Device;
} PCI_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    HID;
  UINT32                    UID;
} ACPI_HID_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    ADR;
} ACPI_ADR_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    ControllerNumber;
} CONTROLLER_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_GUID                  Guid;
} VENDOR_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    MemoryType;
  EFI_PHYSICAL_ADDRESS      StartingAddress;
  EFI_PHYSICAL_ADDRESS      EndingAddress;
} MEMMAP_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  CHAR16                    PathName[1];
} FILEPATH_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_GUID                  FvFileName;
} MEDIA_FW_VOL_FILEPATH_DEVICE_PATH;

typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  EFI_GUID                  FvName;
} MEDIA_FW_VOL_DEVICE_PATH;
#pragma pack(pop)

#define ACPI_DISPLAY_ADR(_DeviceIdScheme, _HeadId, _NonVgaOutput, _BiosCanDetect, _VendorInfo, _Type, _Port, _Index) \
  ((UINT32)(((_DeviceIdScheme) & 1) << 31 | ((_HeadId) & 7) << 18 | ((_NonVgaOutput) & 1) << 17 | \
   ((_BiosCanDetect) & 1) << 16 | ((_VendorInfo) & 0xF) << 12 | ((_Type) & 0xF) << 8 | ((_Port) & 0xF) << 4 | ((_Index) & 0xF)))
