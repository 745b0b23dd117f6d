/** @file
  The embedded controller updater: brings the EC firmware and the key
  firmware in the EC's flash to the images of the firmware volume, over the
  EC's block protocol on I2C bus 2 with its answer line on GPIO 45.
**/
#pragma once

#include <Uefi/Uefi.h>
#include <Platform/EmbeddedController.h>

#include <Library/UpdaterFramework.h>

#include "EcProtocol.h"

/// Image kinds; the value is also the progress-text kind.
typedef enum {
  EC_KIND_EC1    = UPDATER_TEXT_KIND_EC1,
  EC_KIND_WINKEY = UPDATER_TEXT_KIND_WINKEY
} EC_KIND;

/// Answer wait: polls of the edge status, each after a 10 us stall (about a second).
#define EC_EDGE_POLLS          100001u
#define EC_EDGE_POLL_STALL_US  10u
/// Reads of an answer until its marker comes, 10 us apart.
#define EC_ANSWER_READS        1001u
#define EC_ANSWER_RETRY_US     10u
/// The pauses after the enter-update pattern and after the query.
#define EC_ENTER_STALL_US      1000000u
#define EC_QUERY_STALL_US      1000000u
/// Attempts to program and verify one block.
#define EC_BLOCK_ATTEMPTS      3u

//
// Module state of one update.
//
extern UINT32  mEcPecEnabled;

//
// The EC's protocol (EcCommands.cpp).
//
EFI_STATUS EcWriteCommand (IN CONST UINT8 *Data, IN UINTN Length);
EFI_STATUS EcReadResponse (OUT UINT8 *Destination OPTIONAL, IN UINTN Length);
EFI_STATUS EcCommand (IN CONST UINT8 *Record, IN UINTN Length);
EFI_STATUS EcEraseBlock (IN UINT32 Address);
EFI_STATUS EcSetAddress (IN UINT32 Address);
EFI_STATUS EcProgram (IN CONST UINT8 *Bytes, IN UINTN Count);
EFI_STATUS EcReadChecksum (IN UINT32 Address, IN UINT32 Length, OUT UINT16 *Sum);
/// Erase the block at Address and program it from Image + Offset, then verify
/// its sum; up to EC_BLOCK_ATTEMPTS attempts, a block that does not verify
/// erased again. A block the EC did not erase is never programmed.
VOID       EcProgramBlock (IN CONST UINT8 *Image, IN UINT32 Offset, IN UINT32 Address, IN UINT32 Length,
                           IN UINT32 HoldAddress, IN UINT32 HoldLength);
EFI_STATUS EcReadVersionString (OUT CHAR8 *Text);
EFI_STATUS EcReadWinKeyVersion (OUT UINT16 *Version);
EFI_STATUS EcStartCommand (VOID);
EFI_STATUS EcBootCommand (VOID);

//
// The answer line (EcGpio.cpp).
//
VOID    GpioConfigureInput (IN UINT32 Pin);
BOOLEAN GpioReadEdge (IN UINT32 Pin, IN BOOLEAN Clear);

//
// The update (EcFwUpdateDxe.cpp).
//
EFI_STATUS EcUpdateImage (IN EC_KIND Kind, IN UINT32 Start, IN UINT32 End);
