/** @file
  The board's touch controller: where it sits on the I2C bus, the two
  protocols it speaks (HID over I2C with an object-access report in
  application mode, the bootloader protocol while its firmware is being
  replaced), the firmware and configuration the board carries for it, and
  the firmware-volume files that hold them.
**/
#pragma once

//
// Bus and addresses (7-bit).
//
#define TOUCH_I2C_BUS                    0
#define TOUCH_I2C_SPEED                  2
#define TOUCH_APP_ADDRESS                0x4B
#define TOUCH_BOOTLOADER_ADDRESS         0x27
#define TOUCH_HID_DESCRIPTOR_REGISTER    0x0000

//
// HID descriptor (HID over I2C 1.0): its length and the fields in use, by
// byte offset (little-endian 16-bit fields).
//
#define TOUCH_HID_DESCRIPTOR_SIZE        30
#define TOUCH_HID_DESC_LENGTH_OFFSET     0
#define TOUCH_HID_MAX_INPUT_OFFSET       10
#define TOUCH_HID_OUTPUT_REGISTER_OFFSET 12
#define TOUCH_HID_MAX_OUTPUT_OFFSET      14
#define TOUCH_HID_PRODUCT_ID_OFFSET      22

//
// Object access through the vendor report: request (output report) and
// response (input report).
//
#define TOUCH_OBJECT_REPORT_ID           0x06
#define TOUCH_OBJECT_COMMAND             0x51
#define TOUCH_OBJECT_REQUEST_HEADER      10    ///< register, length, id, command, counts, address
#define TOUCH_OBJECT_RESPONSE_HEADER     5     ///< length, id, status, count
#define TOUCH_OBJECT_STATUS_READ_DONE    0x00
#define TOUCH_OBJECT_STATUS_WRITE_DONE   0x04

//
// Object memory: the information block at address 0, the object table after
// it, 6 bytes per object.
//
#define TOUCH_INFO_BLOCK_SIZE            7
#define TOUCH_OBJECT_TABLE_ADDRESS       7
#define TOUCH_OBJECT_ENTRY_SIZE          6
#define TOUCH_NO_MESSAGE_REPORT_ID       0xFF  ///< a message processor with nothing queued

#define TOUCH_OBJECT_MESSAGE_PROCESSOR   5
#define TOUCH_OBJECT_COMMAND_PROCESSOR   6
#define TOUCH_OBJECT_POWER_CONFIG        7
#define TOUCH_OBJECT_DIGITIZER_HID       43
#define TOUCH_OBJECT_SERIAL_DATA         68

/// Fields of the command processor, by offset from its start address.
#define TOUCH_CMD_RESET_OFFSET           0
#define TOUCH_CMD_BACKUP_OFFSET          1
#define TOUCH_CMD_REPORT_ALL_OFFSET      3
#define TOUCH_CMD_ENTER_BOOTLOADER       0xA5
#define TOUCH_CMD_RESET                  0x01
#define TOUCH_CMD_BACKUP                 0x55
#define TOUCH_CMD_REPORT_ALL             0x01

/// The serial-data command object's frame.
#define TOUCH_SERIAL_FRAME_SIZE          71
#define TOUCH_SERIAL_CONTROL_OFFSET      0
#define TOUCH_SERIAL_TYPE_OFFSET         3
#define TOUCH_SERIAL_LENGTH_OFFSET       5
#define TOUCH_SERIAL_DATA_OFFSET         6
#define TOUCH_SERIAL_DATA_SIZE           64
#define TOUCH_SERIAL_COMMAND_OFFSET      70
#define TOUCH_SERIAL_CONTROL             3
#define TOUCH_SERIAL_DATA_TYPE           1
#define TOUCH_SERIAL_FIRST_FRAME         1
#define TOUCH_SERIAL_NEXT_FRAME          2
#define TOUCH_SERIAL_END_FRAME           3
#define TOUCH_SERIAL_HEADER_SIZE         5
#define TOUCH_SERIAL_HEADER_MARK         5

//
// Bootloader protocol: the status byte and the unlock command.
//
#define TOUCH_BL_WAITING_UNLOCK          0xE0
#define TOUCH_BL_WAITING_FRAME           0xA0
#define TOUCH_BL_FRAME_CHECKING          0x02
#define TOUCH_BL_FRAME_PASSED            0x04
#define TOUCH_BL_FRAME_FAILED            0x03
#define TOUCH_BL_UNLOCK_0                0xDC
#define TOUCH_BL_UNLOCK_1                0xAA

//
// The firmware the board carries for the controller.
//
#define TOUCH_FAMILY_ID                  0xA2
#define TOUCH_TARGET_VERSION             0x11
#define TOUCH_TARGET_BUILD               0xAA

//
// What each panel maker's configuration brings the controller to.
//
#define TOUCH_WINTEK_CONFIG_CHECKSUM     0x5E48CA
#define TOUCH_WINTEK_PRODUCT_ID          0x841D
#define TOUCH_CANDO_CONFIG_CHECKSUM      0x17E510
#define TOUCH_CANDO_PRODUCT_ID           0x841F

//
// Raw files of the firmware volume.
//
#define TOUCH_FW_FILE_GUID \
  { 0x643D7974, 0x6135, 0x482A, { 0xB9, 0xE6, 0x28, 0x0A, 0x9C, 0xC0, 0xF0, 0x07 } }
#define TOUCH_CFG_WINTEK_FILE_GUID \
  { 0xA2FF34CE, 0xE50B, 0x4689, { 0x89, 0xE8, 0x57, 0xEA, 0x82, 0xAA, 0x89, 0x26 } }
#define TOUCH_SERIAL_WINTEK_FILE_GUID \
  { 0x431CA2A5, 0xE849, 0x4C22, { 0x8D, 0x95, 0x45, 0x37, 0x93, 0xC6, 0xDA, 0x16 } }
#define TOUCH_CFG_CANDO_FILE_GUID \
  { 0xB035E218, 0x7226, 0x4F2C, { 0x87, 0x27, 0xC8, 0x0D, 0x7E, 0xB1, 0x5A, 0xBB } }
#define TOUCH_SERIAL_CANDO_FILE_GUID \
  { 0x7E0EE595, 0xFAF9, 0x4472, { 0x98, 0xA6, 0xAA, 0x46, 0xD5, 0x3D, 0xAB, 0x4A } }
