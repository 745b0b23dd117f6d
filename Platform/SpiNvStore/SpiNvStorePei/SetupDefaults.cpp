/** @file
  Locating the default Setup data in the first block of a store image.
**/
#include "SpiNvStorePei.h"

#include <Library/BaseMemoryLib.h>

STATIC CONST CHAR8  mDefaultsName[] = "StdDefaults";
STATIC CONST CHAR8  mSetupName[]    = "Setup";
STATIC CONST CHAR8  mEntrySignature[] = "NVAR";

/// Whether Name (without its zero) stands at Position, entirely inside the block.
STATIC
BOOLEAN
NameAt (
  IN CONST UINT8  *Image,
  IN UINT32       Position,
  IN CONST CHAR8  *Name,
  IN UINT32       NameLength
  )
{
  if (NameLength > NVRAM_SCAN_SIZE - Position) {
    return FALSE;
  }
  return (CompareMem (Image + Position, Name, NameLength) == 0) ? TRUE : FALSE;
}

VOID
FindSetupDefaults (
  IN  CONST UINT8  *Image,
  OUT UINT32       *Start,
  OUT UINT32       *Length
  )
{
  BOOLEAN  DefaultsSeen;
  UINT32   Position;
  UINT32   Data;

  *Start       = 0;
  *Length      = 0;
  DefaultsSeen = FALSE;
  for (Position = 0; Position < NVRAM_SCAN_SIZE; Position++) {
    if (NameAt (Image, Position, mDefaultsName, sizeof (mDefaultsName) - 1)) {
      DefaultsSeen = TRUE;
    } else if (DefaultsSeen && NameAt (Image, Position, mSetupName, sizeof (mSetupName) - 1)) {
      break;
    }
  }
  if (Position == NVRAM_SCAN_SIZE) {
    return;
  }

  //
  // The data begin after "Setup" and its terminating zero.
  //
  Data = Position + sizeof (mSetupName);
  if (Data >= NVRAM_SCAN_SIZE) {
    return;
  }
  *Start = Data;
  for (Position = Data; Position < NVRAM_SCAN_SIZE; Position++) {
    if ((Image[Position] == 'N') && NameAt (Image, Position, mEntrySignature, sizeof (mEntrySignature) - 1)) {
      break;
    }
  }
  *Length = Position - Data;
}
