/** @file
  Token numbers of the platform's PCD database that the images use (the
  dynamic tokens of the default token space), and what each one holds.
**/
#pragma once

/// 8-bit flags that begin every boot at zero: the board configuration driver
/// clears them at start-up, in this order. What else reads or sets them lies
/// in platform components outside these images.
#define PCD_TOKEN_BOOT_FLAG_A                  48
#define PCD_TOKEN_BOOT_FLAG_B                  2
#define PCD_TOKEN_BOOT_FLAG_C                  46
#define PCD_TOKEN_BOOT_FLAG_D                  38

/// 32-bit copy of Setup byte 0x25 (setup policy byte 0x10), written by the
/// board configuration driver when the setup policy exists. While it is zero
/// the mailbox dispatcher waits for the answer of command 0xCA.
#define PCD_TOKEN_SETUP_BYTE_25                1
/// 32-bit copy of Setup byte 0x4B (setup policy byte 0x0F), written with the
/// token above.
#define PCD_TOKEN_SETUP_BYTE_4B                34

/// 64-bit physical address of the security engine's 4 KiB status page (only
/// the low 32 bits are an address on this firmware).
#define PCD_TOKEN_SECURITY_ENGINE_STATUS_PAGE  41

/// Tokens 3 to 32 fill the platform settings record the early NVRAM
/// selection sends to the system controller; each fills one field.
#define PCD_TOKEN_SETTINGS_FIRST               3
#define PCD_TOKEN_SETTINGS_LAST                32
/// The one pointer token of them: its first 32 bytes fill the record's tail.
#define PCD_TOKEN_SETTINGS_BYTES               25

/// Bytes of the settings record.
#define PLATFORM_SETTINGS_RECORD_SIZE          128

/// The record's fields as { offset, width, token }: width 1 and 4 are read
/// with the 8-bit and 32-bit getters (little-endian), width 32 copies the
/// first bytes of the pointer token. Bytes between the fields are padding.
#define PLATFORM_SETTINGS_FIELDS                                                  \
  { 0x00, 1, 12 }, { 0x01, 1, 24 }, { 0x04, 4, 9 },  { 0x08, 4, 3 },  { 0x0C, 4, 11 }, \
  { 0x10, 1, 21 }, { 0x14, 4, 17 }, { 0x18, 4, 10 }, { 0x1C, 4, 16 }, { 0x20, 1, 13 }, \
  { 0x21, 1, 23 }, { 0x22, 1, 8 },  { 0x23, 1, 26 }, { 0x24, 1, 32 }, { 0x28, 4, 29 }, \
  { 0x2C, 4, 22 }, { 0x30, 4, 31 }, { 0x34, 1, 15 }, { 0x38, 4, 7 },  { 0x3C, 4, 28 }, \
  { 0x40, 4, 14 }, { 0x44, 1, 20 }, { 0x45, 1, 4 },  { 0x48, 4, 27 }, { 0x4C, 4, 30 }, \
  { 0x50, 4, 6 },  { 0x54, 4, 5 },  { 0x58, 4, 19 }, { 0x5C, 4, 18 }, { 0x60, 32, PCD_TOKEN_SETTINGS_BYTES }
