/** @file
  Setting the memory type of one physical range: the fixed ranges below
  1 MiB, variable ranges planned afresh for the map above it.
**/
#include "MtrrInternal.h"

#include <Library/BaseMemoryLib.h>

typedef struct {
  UINT64  Base;
  UINT64  Granule;   ///< what each of the register's eight bytes covers
} FIXED_RANGE;

STATIC CONST FIXED_RANGE  mFixed[MTRR_FIXED_COUNT] = {
  { 0x00000, 0x10000 }, { 0x80000, 0x4000 }, { 0xA0000, 0x4000 },
  { 0xC0000, 0x1000 },  { 0xC8000, 0x1000 }, { 0xD0000, 0x1000 }, { 0xD8000, 0x1000 },
  { 0xE0000, 0x1000 },  { 0xE8000, 0x1000 }, { 0xF0000, 0x1000 }, { 0xF8000, 0x1000 }
};

/**
  Give the fixed-range bytes inside [Start, End) the type Type. A fixed range
  that the bounds cut in two is refused before anything changes.
**/
STATIC
RETURN_STATUS
SetFixed (
  IN OUT UINT64  *Fixed,
  IN     UINT64  Start,
  IN     UINT64  End,
  IN     UINT8   Type
  )
{
  UINT32   Pass;
  UINT32   Index;
  UINT32   Byte;
  UINT64   From;
  UINT64   To;

  for (Pass = 0; Pass < 2; Pass++) {
    for (Index = 0; Index < MTRR_FIXED_COUNT; Index++) {
      for (Byte = 0; Byte < 8; Byte++) {
        From = mFixed[Index].Base + Byte * mFixed[Index].Granule;
        To   = From + mFixed[Index].Granule;
        if ((To <= Start) || (From >= End)) {
          continue;
        }
        if ((From < Start) || (To > End)) {
          return RETURN_UNSUPPORTED;
        }
        if (Pass == 1) {
          Fixed[Index] = (Fixed[Index] & ~(0xFFull << (8 * Byte))) | ((UINT64)Type << (8 * Byte));
        }
      }
    }
  }
  return RETURN_SUCCESS;
}

/**
  Fixed-range bytes that give below 1 MiB what the variable ranges gave it
  while the fixed ranges were off.
**/
STATIC
RETURN_STATUS
FixedFromMap (
  IN  CONST MTRR_MAP  *Map,
  OUT UINT64          *Fixed
  )
{
  UINT32  Index;
  UINT32  Byte;
  UINT64  From;
  UINT8   Type;

  for (Index = 0; Index < MTRR_FIXED_COUNT; Index++) {
    Fixed[Index] = 0;
    for (Byte = 0; Byte < 8; Byte++) {
      From = mFixed[Index].Base + Byte * mFixed[Index].Granule;
      if (!MtrrMapUniform (Map, From, From + mFixed[Index].Granule, &Type)) {
        return RETURN_UNSUPPORTED;
      }
      Fixed[Index] |= (UINT64)Type << (8 * Byte);
    }
  }
  return RETURN_SUCCESS;
}

RETURN_STATUS
EFIAPI
MtrrSetMemoryAttribute (
  IN UINT64  BaseAddress,
  IN UINT64  Length,
  IN UINT32  Type
  )
{
  MTRR_STATE     Current;
  MTRR_STATE     Next;
  MTRR_MAP       Before;
  MTRR_MAP       After;
  UINT64         Limit;
  UINT64         End;
  UINT32         Count;
  UINT8          Default;
  RETURN_STATUS  Status;

  if (!MtrrSupported ()) {
    return RETURN_UNSUPPORTED;
  }
  if ((Length == 0) || !MtrrTypeValid (Type)) {
    return RETURN_INVALID_PARAMETER;
  }
  Limit = MtrrAddressLimit ();
  if ((((BaseAddress | Length) & 0xFFF) != 0) || (BaseAddress >= Limit) || (Length > Limit - BaseAddress)) {
    return RETURN_UNSUPPORTED;
  }
  End   = BaseAddress + Length;
  Count = MtrrManagedCount ();

  MtrrReadAll (&Current);
  CopyMem (&Next, &Current, sizeof (Next));
  if ((Current.DefaultType & MTRR_DEFAULT_E) == 0) {
    //
    // Disabled MTRRs make everything uncacheable: start from that.
    //
    ZeroMem (&Next, sizeof (Next));
    MtrrMapInit (&Before, Limit, MTRR_TYPE_UNCACHEABLE);
  } else {
    Status = MtrrMapFromVariables (&Current, Count, Limit, &Before);
    if (RETURN_ERROR (Status)) {
      return Status;
    }
    if ((Current.DefaultType & MTRR_DEFAULT_FE) == 0) {
      Status = FixedFromMap (&Before, Next.Fixed);
      if (RETURN_ERROR (Status)) {
        return Status;
      }
    }
  }
  Default          = (UINT8)(Next.DefaultType & 0xFF);
  Next.DefaultType = Default | MTRR_DEFAULT_E | MTRR_DEFAULT_FE;

  if (BaseAddress < MTRR_FIXED_LIMIT) {
    Status = SetFixed (Next.Fixed, BaseAddress, (End < MTRR_FIXED_LIMIT) ? End : MTRR_FIXED_LIMIT, (UINT8)Type);
    if (RETURN_ERROR (Status)) {
      return Status;
    }
  }

  CopyMem (&After, &Before, sizeof (After));
  if (End > MTRR_FIXED_LIMIT) {
    Status = MtrrMapAssign (&After, (BaseAddress > MTRR_FIXED_LIMIT) ? BaseAddress : MTRR_FIXED_LIMIT, End, (UINT8)Type);
    if (RETURN_ERROR (Status)) {
      return Status;
    }
  }
  //
  // Ranges that already describe the map stay as they are; otherwise the
  // whole map above 1 MiB is planned again.
  //
  if (!MtrrMapEqual (&Before, &After) || ((Current.DefaultType & MTRR_DEFAULT_E) == 0)) {
    Status = MtrrPlanVariables (&After, MTRR_FIXED_LIMIT, Count, &Next);
    if (RETURN_ERROR (Status)) {
      return Status;
    }
  }

  if (CompareMem (&Next, &Current, sizeof (Next)) != 0) {
    MtrrWriteState (&Next, &Current);
  }
  return RETURN_SUCCESS;
}
