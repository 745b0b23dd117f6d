/** @file
  Memory-type maps of the address space: building one from the variable
  ranges with the processor's precedence rules, and changing one range.
**/
#include "MtrrInternal.h"

#include <Library/BaseMemoryLib.h>

VOID
MtrrMapInit (
  OUT MTRR_MAP  *Map,
  IN  UINT64    Limit,
  IN  UINT8     Type
  )
{
  Map->Count    = 1;
  Map->Limit    = Limit;
  Map->Start[0] = 0;
  Map->Type[0]  = Type;
}

UINT64
MtrrMapEnd (
  IN CONST MTRR_MAP  *Map,
  IN UINT32          Index
  )
{
  return (Index + 1 < Map->Count) ? Map->Start[Index + 1] : Map->Limit;
}

/**
  Append [Start, End) of Type to Map, merged with the last segment when it
  has the same type.
**/
STATIC
RETURN_STATUS
MapAppend (
  IN OUT MTRR_MAP  *Map,
  IN     UINT64    Start,
  IN     UINT64    End,
  IN     UINT8     Type
  )
{
  if (Start >= End) {
    return RETURN_SUCCESS;
  }
  if ((Map->Count > 0) && (Map->Type[Map->Count - 1] == Type)) {
    return RETURN_SUCCESS;
  }
  if (Map->Count == MTRR_MAP_CAPACITY) {
    return RETURN_OUT_OF_RESOURCES;
  }
  Map->Start[Map->Count] = Start;
  Map->Type[Map->Count]  = Type;
  Map->Count++;
  return RETURN_SUCCESS;
}

RETURN_STATUS
MtrrMapAssign (
  IN OUT MTRR_MAP  *Map,
  IN     UINT64    Start,
  IN     UINT64    End,
  IN     UINT8     Type
  )
{
  MTRR_MAP       Result;
  UINT32         Index;
  UINT64         SegmentStart;
  UINT64         SegmentEnd;
  RETURN_STATUS  Status;
  BOOLEAN        Placed;

  Result.Count = 0;
  Result.Limit = Map->Limit;
  Status       = RETURN_SUCCESS;
  Placed       = FALSE;
  for (Index = 0; Index < Map->Count && !RETURN_ERROR (Status); Index++) {
    SegmentStart = Map->Start[Index];
    SegmentEnd   = MtrrMapEnd (Map, Index);
    if ((SegmentEnd <= Start) || (SegmentStart >= End)) {
      Status = MapAppend (&Result, SegmentStart, SegmentEnd, Map->Type[Index]);
      continue;
    }
    Status = MapAppend (&Result, SegmentStart, Start, Map->Type[Index]);
    if (!RETURN_ERROR (Status) && !Placed) {
      Status = MapAppend (&Result, Start, End, Type);
      Placed = TRUE;
    }
    if (!RETURN_ERROR (Status)) {
      Status = MapAppend (&Result, End, SegmentEnd, Map->Type[Index]);
    }
  }
  if (!RETURN_ERROR (Status)) {
    CopyMem (Map, &Result, sizeof (Result));
  }
  return Status;
}

BOOLEAN
MtrrMapUniform (
  IN  CONST MTRR_MAP  *Map,
  IN  UINT64          Start,
  IN  UINT64          End,
  OUT UINT8           *Type
  )
{
  UINT32  Index;

  for (Index = 0; Index < Map->Count; Index++) {
    if ((Start >= Map->Start[Index]) && (Start < MtrrMapEnd (Map, Index))) {
      *Type = Map->Type[Index];
      return (End <= MtrrMapEnd (Map, Index)) ? TRUE : FALSE;
    }
  }
  return FALSE;
}

BOOLEAN
MtrrMapEqual (
  IN CONST MTRR_MAP  *First,
  IN CONST MTRR_MAP  *Second
  )
{
  UINT32  Index;

  if ((First->Count != Second->Count) || (First->Limit != Second->Limit)) {
    return FALSE;
  }
  for (Index = 0; Index < First->Count; Index++) {
    if ((First->Start[Index] != Second->Start[Index]) || (First->Type[Index] != Second->Type[Index])) {
      return FALSE;
    }
  }
  return TRUE;
}

/**
  The block a variable range covers. FALSE when its mask is not a run of ones
  from the top of the address width down to some bit of 12 or more.
**/
STATIC
BOOLEAN
RangeOf (
  IN  CONST MTRR_VARIABLE_PAIR  *Pair,
  IN  UINT64                    Limit,
  OUT UINT64                    *Base,
  OUT UINT64                    *Size
  )
{
  UINT64  Mask;
  UINT64  Low;

  Mask = Pair->Mask & (Limit - 1) & ~0xFFFull;
  Low  = ~Mask & (Limit - 1);       // the address bits the range does not compare
  if ((Low & (Low + 1)) != 0) {
    return FALSE;
  }
  *Size = Low + 1;
  *Base = Pair->Base & Mask;
  return TRUE;
}

RETURN_STATUS
MtrrMapFromVariables (
  IN  CONST MTRR_STATE  *State,
  IN  UINT32            Count,
  IN  UINT64            Limit,
  OUT MTRR_MAP          *Map
  )
{
  UINT64         Bounds[2 * MTRR_VARIABLE_SLOTS + 2];
  UINT32         BoundCount;
  UINT64         Base[MTRR_VARIABLE_SLOTS];
  UINT64         Size[MTRR_VARIABLE_SLOTS];
  BOOLEAN        Used[MTRR_VARIABLE_SLOTS];
  UINT32         Index;
  UINT32         Slot;
  UINT32         Sorted;
  UINT64         Value;
  UINT8          Type;
  UINT8          Found;
  BOOLEAN        Any;
  BOOLEAN        Mixed;
  BOOLEAN        Uc;
  RETURN_STATUS  Status;

  BoundCount           = 0;
  Bounds[BoundCount++] = 0;
  for (Slot = 0; Slot < Count; Slot++) {
    Used[Slot] = ((State->Variable[Slot].Mask & MTRR_MASK_VALID) != 0) ? TRUE : FALSE;
    if (!Used[Slot]) {
      continue;
    }
    if (!RangeOf (&State->Variable[Slot], Limit, &Base[Slot], &Size[Slot])) {
      return RETURN_UNSUPPORTED;
    }
    Bounds[BoundCount++] = Base[Slot];
    Bounds[BoundCount++] = Base[Slot] + Size[Slot];
  }

  //
  // Sort the boundaries; each stretch between two of them has one type.
  //
  for (Index = 1; Index < BoundCount; Index++) {
    Value = Bounds[Index];
    for (Sorted = Index; Sorted > 0 && Bounds[Sorted - 1] > Value; Sorted--) {
      Bounds[Sorted] = Bounds[Sorted - 1];
    }
    Bounds[Sorted] = Value;
  }

  Map->Count = 0;
  Map->Limit = Limit;
  for (Index = 0; Index < BoundCount; Index++) {
    if ((Bounds[Index] >= Limit) || ((Index + 1 < BoundCount) && (Bounds[Index + 1] == Bounds[Index]))) {
      continue;
    }
    //
    // UC wins over every type and WT over WB; any other mix is undefined.
    //
    Any      = FALSE;
    Mixed    = FALSE;
    Uc       = FALSE;
    Found    = 0;
    for (Slot = 0; Slot < Count; Slot++) {
      if (!Used[Slot] || (Bounds[Index] < Base[Slot]) || (Bounds[Index] >= Base[Slot] + Size[Slot])) {
        continue;
      }
      Type = (UINT8)(State->Variable[Slot].Base & 0xFF);
      if (Type == MTRR_TYPE_UNCACHEABLE) {
        Uc = TRUE;
      } else if (!Any || (Found == Type)) {
        Found = Type;
      } else if (((Found == MTRR_TYPE_WRITE_THROUGH) && (Type == MTRR_TYPE_WRITE_BACK)) ||
                 ((Found == MTRR_TYPE_WRITE_BACK) && (Type == MTRR_TYPE_WRITE_THROUGH)))
      {
        Found = MTRR_TYPE_WRITE_THROUGH;
      } else {
        Mixed = TRUE;
      }
      Any = Any || (Type != MTRR_TYPE_UNCACHEABLE);
    }
    if (Uc) {
      Found = MTRR_TYPE_UNCACHEABLE;
    } else if (Mixed) {
      return RETURN_UNSUPPORTED;
    } else if (!Any) {
      Found = (UINT8)(State->DefaultType & 0xFF);
    }
    Status = MapAppend (Map, Bounds[Index], (Index + 1 < BoundCount) ? Bounds[Index + 1] : Limit, Found);
    if (RETURN_ERROR (Status)) {
      return Status;
    }
  }
  return RETURN_SUCCESS;
}
