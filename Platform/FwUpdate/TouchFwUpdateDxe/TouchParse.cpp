/** @file
  Reading the touch updater's files: firmware text, firmware frames and the
  raw configuration. Nothing here reads outside the buffers it is given.
**/
#include "TouchParse.h"

#include <Library/UpdaterFramework.h>

VOID
TouchDecodeHexPairs (
  IN  CONST CHAR8  *Text,
  IN  UINTN        Size,
  OUT UINT8        *Image
  )
{
  CHAR8  Pair[3];
  UINTN  Index;

  Pair[2] = '\0';
  for (Index = 0; Index < Size / 2; Index++) {
    Pair[0]      = Text[2 * Index];
    Pair[1]      = Text[2 * Index + 1];
    Image[Index] = (UINT8)UpdaterParseHex (Pair);
  }
}

EFI_STATUS
TouchNextFrame (
  IN  CONST UINT8  *Image,
  IN  UINTN        Remaining,
  OUT UINTN        *FrameLength
  )
{
  UINTN  Length;

  *FrameLength = 0;
  if (Remaining < 2) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Length = ((UINTN)Image[0] << 8 | Image[1]) + 2;
  if (Length > Remaining) {
    return EFI_BAD_BUFFER_SIZE;
  }
  *FrameLength = Length;
  return EFI_SUCCESS;
}

UINTN
TokenizeLine (
  IN OUT CHAR8    **Cursor,
  IN     UINTN    Remaining,
  OUT    CHAR8    **Tokens,
  OUT    UINTN    *TokenCount,
  OUT    BOOLEAN  *TooMany
  )
{
  CHAR8    *Start;
  CHAR8    *End;
  CHAR8    *Char;
  BOOLEAN  InToken;

  Start       = *Cursor;
  End         = Start + Remaining;
  Char        = Start;
  InToken     = FALSE;
  *TokenCount = 0;
  *TooMany    = FALSE;

  while (Char < End && *Char != '\0' && *Char != '\n') {
    if (!InToken) {
      if (*Char != ' ') {
        if (*TokenCount == TOUCH_MAX_TOKENS) {
          //
          // A line holds at most TOUCH_MAX_TOKENS tokens: the rest of a longer
          // one is not taken for the next line.
          //
          *TooMany = TRUE;
          while (Char < End && *Char != '\0' && *Char != '\n') {
            Char++;
          }
          break;
        }
        Tokens[(*TokenCount)++] = Char;
        InToken                 = TRUE;
      }
    } else if ((*Char == ' ') || (*Char == '\r')) {
      *Char   = '\0';
      InToken = FALSE;
    }
    Char++;
  }

  while (Char < End && (*Char == '\r' || *Char == '\n' || *Char == '\0')) {
    Char++;
  }
  *Cursor = Char;
  return (UINTN)(Char - Start);
}

TOUCH_CONFIG_RESULT
TouchWalkRawConfig (
  IN OUT CHAR8               *Text,
  IN     UINTN               Size,
  IN     TOUCH_CONFIG_VISIT  Visit,
  IN     VOID                *Context
  )
{
  CHAR8    *Tokens[TOUCH_MAX_TOKENS];
  UINT8    Data[TOUCH_MAX_TOKENS];
  CHAR8    *Cursor;
  UINTN    Remaining;
  UINTN    Count;
  UINTN    Line;
  UINTN    Index;
  UINTN    DataSize;
  BOOLEAN  TooMany;

  Cursor    = Text;
  Remaining = Size;
  for (Line = 0; Line < TOUCH_CONFIG_HEADER_LINES && Remaining > 0; Line++) {
    Remaining -= TokenizeLine (&Cursor, Remaining, Tokens, &Count, &TooMany);
  }

  while (Remaining > 0) {
    Remaining -= TokenizeLine (&Cursor, Remaining, Tokens, &Count, &TooMany);
    if ((Count == 0) && !TooMany) {
      continue;
    }
    if (TooMany || (Count < 3)) {
      return TouchConfigTokenError;
    }
    DataSize = UpdaterParseHex (Tokens[2]) & 0xFF;
    if (Count - 3 != DataSize) {
      return TouchConfigTokenError;
    }
    for (Index = 0; Index < DataSize; Index++) {
      Data[Index] = (UINT8)UpdaterParseHex (Tokens[3 + Index]);
    }
    Visit (Context, UpdaterParseHex (Tokens[0]), UpdaterParseHex (Tokens[1]), Data, DataSize);
  }
  return TouchConfigDone;
}
