/** @file
  Copy, fill, compare and scan of memory buffers. Copies and fills move
  whole words where both sides are equally aligned (the frame buffer's rows,
  pool buffers) and bytes elsewhere, so a buffer may have any alignment. The
  loops stay loops: the build keeps the compiler from turning them into calls
  of the routines they implement.
**/
#include <Library/BaseMemoryLib.h>

/// Words that may alias any other type, as a copy of arbitrary bytes needs.
typedef UINTN __attribute__ ((__may_alias__)) ALIASED_UINTN;
typedef UINT32 __attribute__ ((__may_alias__)) ALIASED_UINT32;

VOID *EFIAPI CopyMem (OUT VOID *DestinationBuffer, IN CONST VOID *SourceBuffer, IN UINTN Length)
{
  UINT8        *Destination = (UINT8 *)DestinationBuffer;
  CONST UINT8  *Source      = (CONST UINT8 *)SourceBuffer;

  if (Length == 0 || Destination == Source) {
    return DestinationBuffer;
  }
  // Equal alignment of both sides: whole words between the unaligned ends.
  BOOLEAN  Words = (((UINTN)Destination ^ (UINTN)Source) & (sizeof (UINTN) - 1)) == 0 &&
                   Length >= 2 * sizeof (UINTN);
  // Overlapping buffers: copy away from the overlap, so every source byte
  // is read before it is overwritten (a word is read whole before it is
  // written, so words keep that order too).
  if ((UINTN)Destination < (UINTN)Source) {
    if (Words) {
      while (((UINTN)Destination & (sizeof (UINTN) - 1)) != 0) {
        *Destination++ = *Source++;
        Length--;
      }
      for ( ; Length >= sizeof (UINTN); Length -= sizeof (UINTN)) {
        *(ALIASED_UINTN *)Destination = *(CONST ALIASED_UINTN *)Source;
        Destination += sizeof (UINTN);
        Source      += sizeof (UINTN);
      }
    }
    while (Length-- != 0) {
      *Destination++ = *Source++;
    }
  } else {
    Destination += Length;
    Source      += Length;
    if (Words) {
      while (((UINTN)Destination & (sizeof (UINTN) - 1)) != 0) {
        *--Destination = *--Source;
        Length--;
      }
      for ( ; Length >= sizeof (UINTN); Length -= sizeof (UINTN)) {
        Destination -= sizeof (UINTN);
        Source      -= sizeof (UINTN);
        *(ALIASED_UINTN *)Destination = *(CONST ALIASED_UINTN *)Source;
      }
    }
    while (Length-- != 0) {
      *--Destination = *--Source;
    }
  }
  return DestinationBuffer;
}

VOID *EFIAPI SetMem (OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value)
{
  UINT8  *Bytes = (UINT8 *)Buffer;
  UINTN  Pattern;

  if (Length >= 2 * sizeof (UINTN)) {
    while (((UINTN)Bytes & (sizeof (UINTN) - 1)) != 0) {
      *Bytes++ = Value;
      Length--;
    }
    Pattern = (UINTN)-1 / 0xFF * Value;
    for ( ; Length >= sizeof (UINTN); Length -= sizeof (UINTN)) {
      *(ALIASED_UINTN *)Bytes = Pattern;
      Bytes += sizeof (UINTN);
    }
  }
  while (Length-- != 0) {
    *Bytes++ = Value;
  }
  return Buffer;
}

VOID *EFIAPI SetMem16 (OUT VOID *Buffer, IN UINTN Length, IN UINT16 Value)
{
  UINT8  *Bytes = (UINT8 *)Buffer;
  UINTN  Count;

  // Whole elements only; stored byte-wise, so Buffer may be unaligned.
  for (Count = Length / sizeof (UINT16); Count != 0; Count--) {
    *Bytes++ = (UINT8)Value;
    *Bytes++ = (UINT8)(Value >> 8);
  }
  return Buffer;
}

VOID *EFIAPI SetMem32 (OUT VOID *Buffer, IN UINTN Length, IN UINT32 Value)
{
  UINT8  *Bytes = (UINT8 *)Buffer;
  UINTN  Count  = Length / sizeof (UINT32);
  UINTN  Pattern;

  if (((UINTN)Bytes & (sizeof (UINT32) - 1)) == 0) {
    //
    // An aligned buffer: whole words, and between its ends whole UINTNs that
    // hold the value as often as it fits.
    //
    if (((UINTN)Bytes & (sizeof (UINTN) - 1)) != 0 && Count != 0) {
      *(ALIASED_UINT32 *)Bytes = Value;
      Bytes += sizeof (UINT32);
      Count--;
    }
    Pattern = (UINTN)(((UINT64)Value << 32) | Value);
    for ( ; Count >= sizeof (UINTN) / sizeof (UINT32); Count -= sizeof (UINTN) / sizeof (UINT32)) {
      *(ALIASED_UINTN *)Bytes = Pattern;
      Bytes += sizeof (UINTN);
    }
    for ( ; Count != 0; Count--) {
      *(ALIASED_UINT32 *)Bytes = Value;
      Bytes += sizeof (UINT32);
    }
    return Buffer;
  }
  // Unaligned: stored byte-wise.
  for ( ; Count != 0; Count--) {
    *Bytes++ = (UINT8)Value;
    *Bytes++ = (UINT8)(Value >> 8);
    *Bytes++ = (UINT8)(Value >> 16);
    *Bytes++ = (UINT8)(Value >> 24);
  }
  return Buffer;
}

VOID *EFIAPI ZeroMem (OUT VOID *Buffer, IN UINTN Length)
{
  return SetMem (Buffer, Length, 0);
}

INTN EFIAPI CompareMem (IN CONST VOID *DestinationBuffer, IN CONST VOID *SourceBuffer, IN UINTN Length)
{
  CONST UINT8  *Left  = (CONST UINT8 *)DestinationBuffer;
  CONST UINT8  *Right = (CONST UINT8 *)SourceBuffer;

  for ( ; Length != 0; Length--, Left++, Right++) {
    if (*Left != *Right) {
      return (INTN)*Left - (INTN)*Right;
    }
  }
  return 0;
}

VOID *EFIAPI ScanMem8 (IN CONST VOID *Buffer, IN UINTN Length, IN UINT8 Value)
{
  CONST UINT8  *Bytes = (CONST UINT8 *)Buffer;

  for ( ; Length != 0; Length--, Bytes++) {
    if (*Bytes == Value) {
      return (VOID *)Bytes;
    }
  }
  return NULL;
}
