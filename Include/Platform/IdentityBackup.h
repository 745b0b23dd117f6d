/** @file
  The tablet's identity variables and their backup in the SPI flash.

  The factory writes the identity (system UUID, serial number, SKU, four OEM
  strings, the OEM Activation 3.0 record) into UEFI variables. A second copy
  of each lives in its own 4 KiB block of a reserved SPI area outside the
  NVRAM store:

    +0   UINT32  IDENTITY_BACKUP_SIGNATURE, little-endian
    +4   12 bytes of zero
    +16  the variable's bytes (its table size)
    ...  zero to the end of the block

  A block whose first dword is anything else holds no backup.
**/
#pragma once
#include <Uefi/UefiBaseType.h>
#include <Platform/PlatformMemoryMap.h>

#define IDENTITY_VARIABLE_GUID \
  { 0x3A8DE78E, 0xB8D4, 0x4AEB, { 0xA6, 0x3C, 0x10, 0x8B, 0xEC, 0x2D, 0x8C, 0x39 } }
#define OA3_RECORD_VARIABLE_GUID \
  { 0x66F41322, 0xEC69, 0x4B7E, { 0xBC, 0x62, 0x5F, 0xDB, 0x85, 0x2D, 0x8C, 0xD2 } }

/// "KOVA" as a four-character constant, the first character in the high byte.
#define IDENTITY_BACKUP_SIGNATURE    0x4B4F5641u
#define IDENTITY_BACKUP_DATA_OFFSET  16

/// The reserved area (IDENTITY_BACKUP_AREA_BASE, _SIZE: PlatformMemoryMap.h)
/// holds one flash block per variable.
#define IDENTITY_BACKUP_BLOCK_SIZE   SPI_BLOCK_SIZE

/// One-shot request under IDENTITY_VARIABLE_GUID: a UINT32 of value 1 erases
/// the backup area at the next ready-to-boot.
#define IDENTITY_CLEAN_VARIABLE_NAME  u"CLEANOA3"
#define IDENTITY_CLEAN_REQUEST        1u

//
// Table sizes of the identity variables, and their backup blocks.
//
#define IDENTITY_UUID_SIZE     16
#define IDENTITY_STRING_SIZE   65
#define IDENTITY_OA3_SIZE      85

#define IDENTITY_BLOCK_SSN     0x41
#define IDENTITY_BLOCK_UUID    0x42
#define IDENTITY_BLOCK_SKU     0x44
#define IDENTITY_BLOCK_STR1    0x45
#define IDENTITY_BLOCK_STR2    0x46
#define IDENTITY_BLOCK_STR3    0x47
#define IDENTITY_BLOCK_STR4    0x48
#define IDENTITY_BLOCK_OA3     0x49
