/** @file
  The EC's update protocol as bytes: SMBus PEC, block-write frames, command
  records, the answer of a block read and the version reads. Pure functions
  over caller buffers (no hardware, no services), so the updater and its
  tests and fuzz harness run the same code on what the EC sends.
**/
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Platform/EmbeddedController.h>

#define EC_WRITE_ADDRESS_BYTE   ((UINT8)(EC_I2C_ADDRESS << 1))
#define EC_READ_ADDRESS_BYTE    ((UINT8)((EC_I2C_ADDRESS << 1) | 1))
/// A block-write frame: command, count, record, PEC.
#define EC_FRAME_MAX_SIZE       (2 + EC_RECORD_MAX_SIZE + 1)
/// The longest answer read: the framework reads at most 255 bytes at once.
#define EC_ANSWER_MAX_READ      255u
#define EC_ANSWER_MAX_LENGTH    (EC_ANSWER_MAX_READ - EC_ANSWER_HEADER_SIZE - 1)

/**
  SMBus packet error code: CRC-8, polynomial 0x07, continuing from Crc.
**/
UINT8
EcSmbusPec (
  IN UINT8        Crc,
  IN CONST UINT8  *Data,
  IN UINTN        Length
  );

/**
  The bytes of a block write of Record: EC_BLOCK_WRITE, Length, the record,
  and with Pec the PEC over the write address byte and those bytes.

  @retval EFI_INVALID_PARAMETER  Length is 0 or above EC_RECORD_MAX_SIZE, or
                                 the frame does not fit FrameSize.
**/
EFI_STATUS
EcBuildBlockWrite (
  IN  CONST UINT8  *Record,
  IN  UINTN        Length,
  IN  BOOLEAN      Pec,
  OUT UINT8        *Frame,
  IN  UINTN        FrameSize,
  OUT UINTN        *FrameLength
  );

/**
  A record of Command followed by the 32-bit little-endian Address (5 bytes).
**/
VOID
EcBuildAddressRecord (
  IN  UINT8   Command,
  IN  UINT32  Address,
  OUT UINT8   *Record
  );

/**
  A program record: EC_CMD_PROGRAM | Count, then Count bytes.

  @retval EFI_DEVICE_ERROR  Count is outside 1 to EC_PROGRAM_MAX_BYTES; the
                            record is not built.
**/
EFI_STATUS
EcBuildProgramRecord (
  IN  CONST UINT8  *Bytes,
  IN  UINTN        Count,
  OUT UINT8        *Record,
  OUT UINTN        *RecordLength
  );

/**
  How many bytes a block read of an answer with DataLength data bytes reads.
**/
UINTN
EcAnswerReadLength (
  IN UINTN    DataLength,
  IN BOOLEAN  Pec
  );

/**
  The meaning of one block read of an answer (count, marker, status, data,
  and with Pec the PEC over 0x2E 0x6A 0x2F and the bytes before it).

  @retval EFI_SUCCESS            Status EC_STATUS_SUCCESS; the first
                                 min(DataLength, EC_ANSWER_MAX_DATA) data
                                 bytes are copied to Destination (if not NULL).
  @retval EFI_CRC_ERROR          Pec and the PEC byte does not match.
  @retval EFI_NOT_READY          No answer marker yet.
  @retval EFI_TIMEOUT            The EC is busy.
  @retval EFI_ABORTED            The EC refused the record.
  @retval EFI_DEVICE_ERROR       Any other status.
  @retval EFI_INVALID_PARAMETER  AnswerLength is not the length of such a read.
**/
EFI_STATUS
EcParseAnswer (
  IN  CONST UINT8  *Answer,
  IN  UINTN        AnswerLength,
  IN  UINTN        DataLength,
  IN  BOOLEAN      Pec,
  OUT UINT8        *Destination OPTIONAL
  );

/**
  The version text of a version read (bytes from byte 1 up to a NUL), cut at
  EC_VERSION_MAX_CHARS characters and always terminated. Text holds
  EC_VERSION_MAX_CHARS + 1 characters.
**/
VOID
EcVersionTextFromRead (
  IN  CONST UINT8  *Read,
  IN  UINTN        ReadLength,
  OUT CHAR8        *Text
  );

/**
  The key-firmware version of a key-firmware version read (bytes 2 and 3,
  little-endian); 0 when the read is shorter.
**/
UINT16
EcWinKeyVersionFromRead (
  IN CONST UINT8  *Read,
  IN UINTN        ReadLength
  );

/**
  The 16-bit wrap-around sum of Length bytes.
**/
UINT16
EcSum16 (
  IN CONST UINT8  *Data,
  IN UINTN        Length
  );

/**
  Whether an image of ImageSize bytes, whose offset 0 is flash address
  Start, holds every byte the block loop writes for the range Start..End:
  the blocks from Start (those below EC_FLASH_PROTECTED_END skipped) up to
  End. An image that does not is refused before anything is erased.
**/
BOOLEAN
EcImageCoversRange (
  IN UINTN   ImageSize,
  IN UINT32  Start,
  IN UINT32  End
  );
