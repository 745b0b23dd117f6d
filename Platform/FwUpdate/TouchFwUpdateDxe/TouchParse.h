/** @file
  The touch updater's readers of outside data, kept free of device access so
  that they can be exercised on their own: the firmware file's hexadecimal
  text, the frame walk over the decoded image, and the raw configuration
  file's lines and tokens.
**/
#pragma once
#include <Uefi/Uefi.h>

#define TOUCH_MAX_TOKENS       256
#define TOUCH_CONFIG_HEADER_LINES  4

/**
  Decodes the firmware text: pair k of characters, parsed as a hexadecimal
  number, gives byte k (its low byte). Writes Size / 2 bytes to Image; an odd
  last character is ignored. Reads only Text[0 .. Size - 1].
**/
VOID
TouchDecodeHexPairs (
  IN  CONST CHAR8  *Text,
  IN  UINTN        Size,
  OUT UINT8        *Image
  );

/**
  The frame at the start of Image: its length field (16-bit big-endian) plus
  the two bytes of the field. EFI_BAD_BUFFER_SIZE when fewer than two bytes
  remain or the frame runs past Remaining; FrameLength is then 0.
**/
EFI_STATUS
TouchNextFrame (
  IN  CONST UINT8  *Image,
  IN  UINTN        Remaining,
  OUT UINTN        *FrameLength
  );

/**
  Splits the line at *Cursor into blank-separated tokens: a blank or CR
  inside a token is overwritten with NUL and ends it; the line ends at LF, at
  NUL or after Remaining characters, and the CR, LF (and NUL) characters
  after it are skipped, so *Cursor is left on the next line. A line of more
  than TOUCH_MAX_TOKENS tokens sets *TooMany and is consumed whole.
  Returns the characters consumed (at least 1 when Remaining is not 0).
**/
UINTN
TokenizeLine (
  IN OUT CHAR8    **Cursor,
  IN     UINTN    Remaining,
  OUT    CHAR8    **Tokens,
  OUT    UINTN    *TokenCount,
  OUT    BOOLEAN  *TooMany
  );

/// One object instance of the raw configuration, as the walker found it.
typedef
VOID
(*TOUCH_CONFIG_VISIT) (
  IN VOID         *Context,
  IN UINTN        Type,
  IN UINTN        Instance,
  IN CONST UINT8  *Data,
  IN UINTN        Count
  );

typedef enum {
  TouchConfigDone,        ///< every line was handed on
  TouchConfigTokenError   ///< a line's data tokens differ from its size; later lines not read
} TOUCH_CONFIG_RESULT;

/**
  Walks a raw configuration text of Size characters: the header lines are
  skipped, then each line "type instance size data..." (hexadecimal tokens,
  size modulo 256) is handed to Visit. Text must hold Size + 1 characters, the
  last one NUL (token parsing stops there); it is changed in place. A line
  with no tokens is skipped; one with fewer than three, with more than
  TOUCH_MAX_TOKENS, or whose data tokens differ from its size ends the walk.
**/
TOUCH_CONFIG_RESULT
TouchWalkRawConfig (
  IN OUT CHAR8               *Text,
  IN     UINTN               Size,
  IN     TOUCH_CONFIG_VISIT  Visit,
  IN     VOID                *Context
  );
