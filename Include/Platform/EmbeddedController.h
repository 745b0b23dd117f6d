/** @file
  The embedded controller (EC) as the firmware updater and the board see it:
  where it sits on the I2C buses, its answer line, the block protocol of its
  update mode with the command records, the geometry of its flash and the
  images kept in it, and the firmware-volume files that carry those images.

  The enter-update pattern and the unlock word are fixed by the EC's own
  firmware; they are build settings of this board, used alike by the updater
  and by the virtual board's EC.
**/
#pragma once
#include <Platform/GpioControllerRegisters.h>

//
// Wiring.
//
#define EC_I2C_BUS                     2u
#define EC_I2C_ADDRESS                 0x17u
/// The EC pulls its answer line, GPIO_PIN_EC_ANSWER, low when an answer is
/// ready (a falling edge).

//
// SMBus framing.
//
/// Block write: EC_BLOCK_WRITE, count, the count data bytes, [PEC].
#define EC_BLOCK_WRITE                 0x41u
/// Block read: EC_BLOCK_READ written, then count, marker, status, data, [PEC].
#define EC_BLOCK_READ                  0x6Au
#define EC_ANSWER_MARKER               0x11u
/// Bytes of an answer before its data: count, marker, status.
#define EC_ANSWER_HEADER_SIZE          3u
/// At most this many data bytes of one answer reach the caller.
#define EC_ANSWER_MAX_DATA             29u
#define EC_STATUS_SUCCESS              0xFAu
#define EC_STATUS_BUSY                 0xFCu
#define EC_STATUS_REFUSED              0xFEu
/// SMBus packet error code: CRC-8 with this polynomial, initial value 0.
#define EC_PEC_POLYNOMIAL              0x07u

//
// Direct reads (outside the block protocol; no PEC, no answer line).
//
/// Version text: this byte written, EC_VERSION_READ_SIZE bytes read; the
/// NUL-terminated text begins at byte 1.
#define EC_CMD_VERSION_TEXT            0x02u
#define EC_VERSION_READ_SIZE           32u
#define EC_VERSION_MAX_CHARS           31u
/// Key-firmware version: this byte written, EC_WINKEY_READ_SIZE bytes read;
/// the 16-bit little-endian version is in bytes 2 and 3.
#define EC_CMD_WINKEY_VERSION          0x33u
#define EC_WINKEY_READ_SIZE            5u

/// The 10-byte records written at driver entry and at ready-to-boot.
#define EC_START_COMMAND_BYTES         { 0x0A, 0x08, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00 }
#define EC_BOOT_COMMAND_BYTES          { 0x0A, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00 }
#define EC_SYSTEM_COMMAND_SIZE         10u
/// The first byte of those records (the EC's system-command register).
#define EC_SYSTEM_COMMAND_REGISTER     0x0Au

//
// Update-mode command records (the first byte of a block write's data).
//
#define EC_RECORD_MAX_SIZE             13u
#define EC_CMD_PARAMETERS              0x5Au
/// The parameter record's 12 bytes after EC_CMD_PARAMETERS.
#define EC_PARAMETER_BYTES             { 0x90, 0x06, 0x06, 0x05, 0x01, 0x02, 0x20, 0x01, 0x00, 0x01, 0x01, 0x00 }
#define EC_PARAMETER_RECORD_SIZE       13u
/// Query before unlocking; answered with EC_QUERY_ANSWER_SIZE data bytes.
#define EC_CMD_QUERY                   0xC0u
#define EC_QUERY_ANSWER_SIZE           4u
/// Unlock: the command, then the 32-bit unlock word, least significant byte first.
#define EC_CMD_UNLOCK                  0x10u
/// Erase the 4 KiB block at a 32-bit little-endian address.
#define EC_CMD_ERASE                   0x80u
/// Set the program address (32-bit little-endian).
#define EC_CMD_SET_ADDRESS             0xA0u
/// Program k bytes (k = 1, 2, 4 or 8) at the program address: EC_CMD_PROGRAM | k, then k bytes.
#define EC_CMD_PROGRAM                 0xB0u
#define EC_PROGRAM_MAX_BYTES           8u
/// 16-bit sum of the bytes of a range: address, length (32-bit little-endian each).
#define EC_CMD_CHECKSUM                0xC6u
#define EC_CHECKSUM_ANSWER_SIZE        2u
/// End of the update.
#define EC_CMD_END                     0x22u

/// Build settings of the EC firmware this board carries.
#define EC_ENTER_UPDATE_PATTERN        { 0xB5, 0x4A }
#define EC_ENTER_UPDATE_PATTERN_SIZE   2u
#define EC_UNLOCK_WORD                 0x6E17C0DEu

//
// The EC's flash: 4 KiB blocks below EC_FLASH_SIZE; blocks below
// EC_FLASH_PROTECTED_END are never erased or written.
//
#define EC_FLASH_SIZE                  0x80000u
#define EC_FLASH_BLOCK_SIZE            0x1000u
#define EC_FLASH_PROTECTED_END         0x10000u

/// The EC firmware: image offset 0 is flash address 0; its range; its version text.
#define EC1_FLASH_START                0x00000u
#define EC1_FLASH_END                  0x20000u
#define EC1_VERSION_OFFSET             0x10080u
/// The key firmware: image offset 0 is flash address EC_WINKEY_FLASH_START.
#define EC_WINKEY_FLASH_START          0x3F000u
#define EC_WINKEY_FLASH_END            0x40000u
#define EC_WINKEY_VERSION_OFFSET       0x0Cu

/// The EC firmware version this firmware carries.
#define EC_EXPECTED_VERSION            "TBL-EC52K-0031"

//
// Firmware-volume files with the images (raw sections).
//
#define EC_FW_FILE_GUID \
  { 0x2CA21958, 0x67A7, 0x441A, { 0xA0, 0x4A, 0x70, 0x90, 0x99, 0x2A, 0xAA, 0xB3 } }
#define EC_WINKEY_WINTEK_FILE_GUID \
  { 0x179AEF90, 0x24CF, 0x4225, { 0x85, 0x39, 0x87, 0x56, 0xF4, 0xD8, 0x5F, 0xAB } }
#define EC_WINKEY_CANDO_FILE_GUID \
  { 0x846D8BE2, 0x44E4, 0x46A6, { 0xA8, 0x17, 0xD3, 0xE5, 0x50, 0x0F, 0x46, 0x8F } }
