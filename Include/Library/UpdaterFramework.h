/** @file
  The device updaters' framework, linked into each updater image and the
  dock keyboard: the image's globals, the start trigger, an I2C master that
  works the SoC's I2C controllers by their registers, image lookup in the
  firmware volumes, progress text, the setup gate, the touch panel's
  identity and the cold reset through the system controller, and a few
  string utilities.

  Waits. The controller waits (transmit FIFO ready, transmit FIFO empty, STOP
  detected, receive FIFO level) are busy polls of one register each, given up
  after I2C_WAIT_POLL_LIMIT reads with EFI_TIMEOUT: a device or bus that stops
  answering ends the transfer with an error instead of hanging the boot. A
  register read costs about a microsecond on the board, so each wait lasts at
  least some 100 ms; the slowest legitimate one, the STOP of a 255-byte chunk
  at standard speed, is under 25 ms.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Platform/I2cControllerRegisters.h>

//
// Transfer flags of I2cTransfer.
//
#define I2C_FLAG_STOP     0x01  ///< after the last chunk, wait for the STOP condition
#define I2C_FLAG_WRITE    0x02  ///< set: write the buffer; clear: read into it
#define I2C_FLAG_RESTART  0x04  ///< the restart enable when the controller is first programmed

/// The speed code every caller passes: fast mode.
#define I2C_SPEED_CODE_FAST  I2C_CON_SPEED_FAST

/// Bytes of every chunk but the final one; the final chunk holds 128-255.
#define I2C_CHUNK_SIZE        128u
/// The largest chunk (the per-chunk counter is 8 bits) and the longest read.
#define I2C_MAX_CHUNK         255u
/// Samples of "receive FIFO not empty" that mark bytes as stale.
#define I2C_STALE_SAMPLES     32u
/// Reads of a controller register before a wait is given up (EFI_TIMEOUT).
#define I2C_WAIT_POLL_LIMIT   100000u
/// Microseconds after a STOP is detected.
#define I2C_STOP_SETTLE_US    100u

/// The touch panel fitted, from GPIO pins 76 and 77.
typedef enum {
  PANEL_WINTEK  = 0,   ///< both pins low
  PANEL_CANDO   = 1,   ///< both pins high
  PANEL_UNKNOWN = 2    ///< any other combination
} PanelId;

/// Kinds of the prefixed progress text.
#define UPDATER_TEXT_KIND_EC1     0   ///< "EC1 version : "
#define UPDATER_TEXT_KIND_WINKEY  4   ///< "WINKey version : "

/// The image's globals (one set per image).
typedef struct {
  EFI_HANDLE            ImageHandle;
  EFI_SYSTEM_TABLE      *SystemTable;
  EFI_BOOT_SERVICES     *BootServices;
  EFI_RUNTIME_SERVICES  *RuntimeServices;
  UINT32                ReadIndex;        ///< bytes already collected by the current read
  UINT8                 *ReadDestination; ///< buffer of the current read
  UINT32                ReadLength;       ///< total length of the current read
} UPDATER_GLOBALS;

extern UPDATER_GLOBALS  mUpdater;

/**
  Record the image handle and the tables from the entry point's arguments.
  The first call's values stay; a later call changes nothing.
**/
VOID EFIAPI UpdaterRecordGlobals (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

/**
  Call Notify (at TPL_CALLBACK, no context) when the platform installs the
  update-start protocol. Returns the first failing status, else EFI_SUCCESS.
**/
EFI_STATUS EFIAPI RegisterUpdateStart (IN EFI_EVENT_NOTIFY Notify);

/**
  Program controller Bus for a master transfer to the 7-bit Address: disable,
  open the queue gate, control (speed code, restart enable), target address,
  both thresholds 0, enable, then clear the interrupts and read the abort
  source.
**/
VOID EFIAPI I2cProgramController (IN UINT8 Bus, IN UINT8 Address, IN UINT8 Speed, IN UINT8 Restart);

/**
  One master transfer of Length bytes to or from Buffer, cut into chunks of
  128 bytes and a final chunk of 128-255 bytes (or of the whole length when
  it is below 128).

  @retval EFI_SUCCESS            Done.
  @retval EFI_DEVICE_ERROR       The controller aborted (no acknowledge).
  @retval EFI_TIMEOUT            A controller wait ran out (I2C_WAIT_POLL_LIMIT).
  @retval EFI_INVALID_PARAMETER  No buffer, a length of 0, a read longer than
                                 I2C_MAX_CHUNK, or a bus the SoC lacks.
**/
EFI_STATUS EFIAPI I2cTransfer (IN UINT8 Bus, IN UINT8 Address, IN UINT8 Speed, IN UINT8 Flags, IN OUT UINT8 *Buffer,
                               IN UINT32 Length);

/**
  I2cTransfer, writing CollectMark to the controller register at offset
  I2C_REG_D0 at the start of the collect phase of every read chunk, right
  after the queue gate is cleared (the dock keyboard's transfer).
**/
EFI_STATUS EFIAPI I2cTransferWithCollectMark (IN UINT8 Bus, IN UINT8 Address, IN UINT8 Speed, IN UINT8 Flags,
                                              IN OUT UINT8 *Buffer, IN UINT32 Length, IN UINT16 CollectMark);

/**
  The raw section of firmware file FileGuid from the first firmware volume,
  in handle order, that has it, in a pool buffer the volume allocates and the
  caller owns. A volume whose protocol cannot be had is skipped.

  @return the status of the last ReadSection; EFI_NOT_FOUND when no volume
          could be asked; the error of LocateHandleBuffer.
**/
EFI_STATUS EFIAPI ReadFvRawFile (IN CONST EFI_GUID *FileGuid, OUT VOID **Buffer, OUT UINTN *Size);

/**
  Show one ASCII line through the progress-text protocol: the touch form
  (no prefix), and the prefixed form (UPDATER_TEXT_KIND_EC1: "EC1 version : ",
  UPDATER_TEXT_KIND_WINKEY: "WINKey version : ", others: no prefix). Without
  the protocol or memory nothing is shown.
**/
VOID EFIAPI ShowProgressText (IN CONST CHAR8 *Text);
VOID EFIAPI ShowProgressText (IN UINT8 Kind, IN CONST CHAR8 *Text);

/**
  Store Value in "ZOLPVESetup" byte 80 and in "Setup" byte 37 (clearing byte
  39), each variable written back only when its byte differs. Failures are
  silent.
**/
VOID EFIAPI SetSetupUpdateFlags (IN UINT8 Value);

/// The touch panel fitted, from GPIO pins 76 and 77.
PanelId EFIAPI ReadPanelId (VOID);

/**
  Ask the system controller for a reset (0xF1 cold, 0xF3 global, any other
  code a warm reset 0xF0) and wait for it: once the request is written, this
  does not return. The bare request has no wait or status behind it, so it is
  written only into a free mailbox (IpcMailboxFree); written into a busy one
  it would be lost and the wait would never end.

  @retval EFI_TIMEOUT  The mailbox did not become free: no reset was
                       requested, and the caller's boot goes on (what it
                       changed takes effect at the next reset).
**/
EFI_STATUS EFIAPI RequestColdReset (IN UINT8 Code);

//
// Utilities.
//

/// A zeroed pool buffer of boot-services data; NULL when none is left.
VOID *EFIAPI UpdaterAllocateZeroPool (IN UINTN Size);
/// Characters before the NUL.
UINTN EFIAPI UpdaterStrLen (IN CONST CHAR8 *String);
/// Upper-case the letters a to z of String in place; returns String.
CHAR8 *EFIAPI UpdaterAsciiUpper (IN OUT CHAR8 *String);

/**
  A hexadecimal number from ASCII text: leading blanks and tabs skipped, an
  optional '+' or '-', digits 0-9 and A-F in either case, up to the first
  other character. A value beyond 32 bits saturates at 0xFFFFFFFF (whatever
  the sign); '-' negates the value otherwise (two's complement). No digit: 0.
**/
UINT32 EFIAPI UpdaterParseHex (IN CONST CHAR8 *Text);

/**
  Formatted printing into Buffer (BufferSize bytes, always terminated when
  it holds one byte) with %s (CONST CHAR8 *; NULL prints nothing), %x
  (lower-case hexadecimal of a UINT32), %X (upper case), %02x and %04x
  (zero-padded to 2 and 4 digits), %% (a percent sign); any other directive
  is copied as written. Text that does not fit is cut off.

  @return the characters stored, without the terminator.
**/
UINTN EFIAPI UpdaterSPrint (OUT CHAR8 *Buffer, IN UINTN BufferSize, IN CONST CHAR8 *Format, ...);
