/** @file
  Hashing on the SoC's security engine: the message the host sends through
  the system controller's mailbox, the request it names, and the algorithms
  the engine computes. Shared by the hash service driver and the engine.

  The host writes the message code to byte 3 of write-buffer word 0, the
  physical address of a shared buffer holding a HASH_REQUEST to write-buffer
  word 1, and IPC_CMD_SECURITY_ENGINE to the command register. When busy
  clears, the first 32-bit word of the shared buffer holds the engine's
  result word (HASH_RESULT_*; 0: the digest area holds the digest).
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Uefi/Protocol/Hash.h>
#include <Platform/IpcCommands.h>
#include <Platform/PlatformMemoryMap.h>
#include <Platform/PlatformPcds.h>

/// The engine's status page: its address is PCD_TOKEN_SECURITY_ENGINE_STATUS_PAGE
/// (PlatformPcds.h); the word at SECURITY_ENGINE_STATUS_OFFSET
/// (PlatformMemoryMap.h) there is non-zero while the engine is in a fault state.

#define SECURITY_ENGINE_MSG_HASH          0x85
#define SECURITY_ENGINE_MESSAGE_WORD(Code)  ((UINT32)(Code) << 24)

/// Vendor node of the device path the board gives the engine's controller.
#define SECURITY_ENGINE_DEVICE_PATH_GUID \
  { 0xC9883D02, 0x2298, 0x4EBD, { 0x81, 0x25, 0xF4, 0x86, 0x1A, 0x79, 0xB8, 0x63 } }

//
// Algorithm indexes the engine takes.
//
#define HASH_ALGORITHM_SHA1    0
#define HASH_ALGORITHM_SHA224  1
#define HASH_ALGORITHM_SHA256  2
#define HASH_ALGORITHM_SHA384  3
#define HASH_ALGORITHM_SHA512  4
#define HASH_ALGORITHM_COUNT   5

/// The engine fills at most this many bytes of the digest area.
#define HASH_DIGEST_AREA_SIZE  64

typedef struct {
  EFI_GUID  Guid;        ///< EFI_HASH_ALGORITHM_*_GUID
  UINT32    Index;       ///< HASH_ALGORITHM_*
  UINT32    DigestSize;  ///< bytes
} HASH_ALGORITHM_ENTRY;

/// Every algorithm of the engine; any other GUID is not offered.
#define HASH_ALGORITHM_TABLE                                    \
  {                                                             \
    { EFI_HASH_ALGORITHM_SHA1_GUID,   HASH_ALGORITHM_SHA1,   20 }, \
    { EFI_HASH_ALGORITHM_SHA224_GUID, HASH_ALGORITHM_SHA224, 28 }, \
    { EFI_HASH_ALGORITHM_SHA256_GUID, HASH_ALGORITHM_SHA256, 32 }, \
    { EFI_HASH_ALGORITHM_SHA384_GUID, HASH_ALGORITHM_SHA384, 48 }, \
    { EFI_HASH_ALGORITHM_SHA512_GUID, HASH_ALGORITHM_SHA512, 64 }, \
  }

/// At the start of the shared buffer; all addresses are physical.
typedef struct {
  UINT32  HashAlgorithmIndex;
  UINT32  DataAddress;
  UINT32  DataLength;       ///< bytes
  UINT32  DigestAddress;    ///< HASH_DIGEST_AREA_SIZE bytes the engine fills
} HASH_REQUEST;

static_assert (sizeof (HASH_REQUEST) == 16, "HASH_REQUEST is 16 bytes");

//
// Result words.
//
#define HASH_RESULT_SUCCESS            0
#define HASH_RESULT_UNKNOWN_ALGORITHM  1
#define HASH_RESULT_NOT_RAM            2
