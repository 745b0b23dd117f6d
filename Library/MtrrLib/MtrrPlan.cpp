/** @file
  Planning variable ranges for a memory-type map.

  Each stretch of the map that is neither the default type nor uncacheable
  gets blocks of its own type. A stretch may be covered by a larger,
  better aligned span when what the span adds is uncacheable (then an
  uncacheable range cuts it out again), write-through under a write-back
  span (write-through wins), of its own type, or below DontCareBelow (the
  fixed ranges decide there); stretches of one type may share a span the
  same way. The spans that need the fewest ranges, holes included, are
  taken.
  Uncacheable stretches get ranges of their own when the default type is
  not uncacheable; the holes join them. Every range is a naturally aligned
  power-of-two block.
**/
#include "MtrrInternal.h"

#include <Library/BaseMemoryLib.h>

typedef struct {
  UINT32              Count;
  UINT32              Capacity;
  MTRR_VARIABLE_PAIR  Pair[MTRR_VARIABLE_SLOTS];
} PLAN;

/// The largest aligned block that starts at Start and fits before End.
STATIC
UINT64
BlockAt (
  IN UINT64  Start,
  IN UINT64  End
  )
{
  UINT64  Size;

  Size = (Start == 0) ? (1ull << 63) : (Start & (0 - Start));
  while (Size > End - Start) {
    Size >>= 1;
  }
  return Size;
}

STATIC
UINT32
BlockCount (
  IN UINT64  Start,
  IN UINT64  End
  )
{
  UINT32  Count;

  for (Count = 0; Start < End; Count++) {
    Start += BlockAt (Start, End);
  }
  return Count;
}

STATIC
RETURN_STATUS
AddBlocks (
  IN OUT PLAN    *Plan,
  IN     UINT64  Start,
  IN     UINT64  End,
  IN     UINT8   Type,
  IN     UINT64  Limit
  )
{
  UINT64  Size;

  while (Start < End) {
    if (Plan->Count == Plan->Capacity) {
      return RETURN_OUT_OF_RESOURCES;
    }
    Size                          = BlockAt (Start, End);
    Plan->Pair[Plan->Count].Base  = Start | Type;
    Plan->Pair[Plan->Count].Mask  = (~(Size - 1) & (Limit - 1)) | MTRR_MASK_VALID;
    Plan->Count++;
    Start += Size;
  }
  return RETURN_SUCCESS;
}

/**
  Whether a span of Type may also cover [Start, End): everything there at or
  above DontCareBelow must be uncacheable, Type itself, or write-through
  under a write-back span when write-through is not the default (so it has
  ranges of its own that win).
**/
STATIC
BOOLEAN
MayCover (
  IN CONST MTRR_MAP  *Map,
  IN UINT64          Start,
  IN UINT64          End,
  IN UINT8           Type,
  IN UINT8           Default,
  IN UINT64          DontCareBelow
  )
{
  UINT32  Index;
  UINT8   Other;

  if (Start < DontCareBelow) {
    Start = DontCareBelow;
  }
  for (Index = 0; Index < Map->Count; Index++) {
    if ((MtrrMapEnd (Map, Index) <= Start) || (Map->Start[Index] >= End)) {
      continue;
    }
    Other = Map->Type[Index];
    if ((Other == MTRR_TYPE_UNCACHEABLE) || (Other == Type)) {
      continue;
    }
    if ((Type == MTRR_TYPE_WRITE_BACK) && (Other == MTRR_TYPE_WRITE_THROUGH) && (Default != MTRR_TYPE_WRITE_THROUGH)) {
      continue;
    }
    return FALSE;
  }
  return TRUE;
}

/**
  The uncacheable holes a span over [Start, End) needs, or adds them to
  Holes: the uncacheable parts at or above DontCareBelow, when uncacheable
  is the default (otherwise they have ranges anyway).
**/
STATIC
RETURN_STATUS
Holes (
  IN     CONST MTRR_MAP  *Map,
  IN     UINT64          Start,
  IN     UINT64          End,
  IN     UINT8           Default,
  IN     UINT64          DontCareBelow,
  OUT    UINT32          *Cost OPTIONAL,
  IN OUT MTRR_MAP        *Needed OPTIONAL
  )
{
  UINT32         Index;
  UINT64         From;
  UINT64         To;
  RETURN_STATUS  Status;

  if (Cost != NULL) {
    *Cost = 0;
  }
  if (Default != MTRR_TYPE_UNCACHEABLE) {
    return RETURN_SUCCESS;
  }
  if (Start < DontCareBelow) {
    Start = DontCareBelow;
  }
  for (Index = 0; Index < Map->Count; Index++) {
    From = (Map->Start[Index] > Start) ? Map->Start[Index] : Start;
    To   = (MtrrMapEnd (Map, Index) < End) ? MtrrMapEnd (Map, Index) : End;
    if ((From >= To) || (Map->Type[Index] != MTRR_TYPE_UNCACHEABLE)) {
      continue;
    }
    if (Cost != NULL) {
      *Cost += BlockCount (From, To);
    }
    if (Needed != NULL) {
      Status = MtrrMapAssign (Needed, From, To, 1);
      if (RETURN_ERROR (Status)) {
        return Status;
      }
    }
  }
  return RETURN_SUCCESS;
}

/**
  The span over [Start, End) that needs the fewest ranges, uncacheable holes
  included: Start rounded down and End rounded up to larger alignments as
  far as what that adds may be covered. Returns the number of ranges.
**/
STATIC
UINT32
BestSpan (
  IN  CONST MTRR_MAP  *Map,
  IN  UINT64          Start,
  IN  UINT64          End,
  IN  UINT8           Type,
  IN  UINT8           Default,
  IN  UINT64          DontCareBelow,
  OUT UINT64          *From,
  OUT UINT64          *To
  )
{
  UINT64  Low[64];
  UINT64  High[64];
  UINT32  LowCost[64];
  UINT32  HighCost[64];
  UINT32  LowCount;
  UINT32  HighCount;
  UINT32  Bit;
  UINT64  Candidate;
  UINT32  Inside;
  UINT32  Best;
  UINT32  IndexLow;
  UINT32  IndexHigh;
  UINT32  Cost;

  LowCount          = 1;
  Low[0]            = Start;
  LowCost[0]        = 0;
  for (Bit = 12; Bit < 64 && (1ull << Bit) <= Map->Limit; Bit++) {
    Candidate = Start & ~((1ull << Bit) - 1);
    if (Candidate == Low[LowCount - 1]) {
      continue;
    }
    if (!MayCover (Map, Candidate, Start, Type, Default, DontCareBelow)) {
      break;
    }
    Low[LowCount] = Candidate;
    Holes (Map, Candidate, Start, Default, DontCareBelow, &LowCost[LowCount], NULL);
    LowCount++;
  }
  HighCount   = 1;
  High[0]     = End;
  HighCost[0] = 0;
  for (Bit = 12; Bit < 64 && (1ull << Bit) <= Map->Limit; Bit++) {
    Candidate = (End + (1ull << Bit) - 1) & ~((1ull << Bit) - 1);
    if (Candidate == High[HighCount - 1]) {
      continue;
    }
    if ((Candidate > Map->Limit) || !MayCover (Map, End, Candidate, Type, Default, DontCareBelow)) {
      break;
    }
    High[HighCount] = Candidate;
    Holes (Map, End, Candidate, Default, DontCareBelow, &HighCost[HighCount], NULL);
    HighCount++;
  }
  Holes (Map, Start, End, Default, DontCareBelow, &Inside, NULL);

  Best  = 0xFFFFFFFF;
  *From = Start;
  *To   = End;
  for (IndexLow = 0; IndexLow < LowCount; IndexLow++) {
    for (IndexHigh = 0; IndexHigh < HighCount; IndexHigh++) {
      Cost = BlockCount (Low[IndexLow], High[IndexHigh]) + LowCost[IndexLow] + HighCost[IndexHigh] + Inside;
      if (Cost < Best) {
        Best  = Cost;
        *From = Low[IndexLow];
        *To   = High[IndexHigh];
      }
    }
  }
  return Best;
}

/**
  Ranges for every stretch of Type. Neighbouring stretches of the type may
  share one span when what lies between them may be covered; which of them
  share is chosen for the fewest ranges in all.
**/
STATIC
RETURN_STATUS
CoverType (
  IN     CONST MTRR_MAP  *Map,
  IN     UINT8           Type,
  IN     UINT8           Default,
  IN     UINT64          DontCareBelow,
  IN OUT PLAN            *Plan,
  IN OUT MTRR_MAP        *Needed
  )
{
  UINT64         Start[MTRR_MAP_CAPACITY];
  UINT64         End[MTRR_MAP_CAPACITY];
  UINT32         Best[MTRR_MAP_CAPACITY + 1];
  UINT32         First[MTRR_MAP_CAPACITY + 1];
  UINT32         Count;
  UINT32         Index;
  UINT32         Last;
  UINT32         Group;
  UINT32         Cost;
  UINT64         From;
  UINT64         To;
  RETURN_STATUS  Status;

  Count = 0;
  for (Index = 0; Index < Map->Count; Index++) {
    From = (Map->Start[Index] > DontCareBelow) ? Map->Start[Index] : DontCareBelow;
    To   = MtrrMapEnd (Map, Index);
    if ((From < To) && (Map->Type[Index] == Type)) {
      Start[Count] = From;
      End[Count]   = To;
      Count++;
    }
  }

  //
  // Best[n]: the fewest ranges for the first n stretches; First[n]: the
  // first stretch of the span that ends with stretch n - 1.
  //
  Best[0] = 0;
  for (Last = 1; Last <= Count; Last++) {
    Best[Last] = 0xFFFFFFFF;
    for (Group = Last; Group >= 1; Group--) {
      if ((Group < Last) && !MayCover (Map, Start[Group - 1], End[Last - 1], Type, Default, DontCareBelow)) {
        break;
      }
      Cost = Best[Group - 1] + BestSpan (Map, Start[Group - 1], End[Last - 1], Type, Default, DontCareBelow, &From, &To);
      if (Cost < Best[Last]) {
        Best[Last]  = Cost;
        First[Last] = Group;
      }
    }
  }

  for (Last = Count; Last >= 1; Last = First[Last] - 1) {
    BestSpan (Map, Start[First[Last] - 1], End[Last - 1], Type, Default, DontCareBelow, &From, &To);
    Status = AddBlocks (Plan, From, To, Type, Map->Limit);
    if (!RETURN_ERROR (Status)) {
      Status = Holes (Map, From, To, Default, DontCareBelow, NULL, Needed);
    }
    if (RETURN_ERROR (Status)) {
      return Status;
    }
  }
  return RETURN_SUCCESS;
}

RETURN_STATUS
MtrrPlanVariables (
  IN     CONST MTRR_MAP  *Map,
  IN     UINT64          DontCareBelow,
  IN     UINT32          Count,
  IN OUT MTRR_STATE      *State
  )
{
  STATIC CONST UINT8  CachedTypes[] = {
    MTRR_TYPE_WRITE_BACK, MTRR_TYPE_WRITE_THROUGH, MTRR_TYPE_WRITE_PROTECTED, MTRR_TYPE_WRITE_COMBINING
  };
  PLAN           Plan;
  MTRR_MAP       Needed;
  UINT32         Index;
  UINT64         Start;
  UINT8          Default;
  RETURN_STATUS  Status;

  Default       = (UINT8)(State->DefaultType & 0xFF);
  Plan.Count    = 0;
  Plan.Capacity = (Count > MTRR_VARIABLE_SLOTS) ? MTRR_VARIABLE_SLOTS : Count;
  MtrrMapInit (&Needed, Map->Limit, 0);
  Status = RETURN_SUCCESS;

  for (Index = 0; Index < sizeof (CachedTypes) && !RETURN_ERROR (Status); Index++) {
    if (CachedTypes[Index] != Default) {
      Status = CoverType (Map, CachedTypes[Index], Default, DontCareBelow, &Plan, &Needed);
    }
  }
  //
  // Uncacheable stretches need ranges of their own unless uncacheable is
  // the default; the holes cut into the spans join them.
  //
  for (Index = 0; Index < Map->Count && !RETURN_ERROR (Status); Index++) {
    Start = (Map->Start[Index] > DontCareBelow) ? Map->Start[Index] : DontCareBelow;
    if ((Default != MTRR_TYPE_UNCACHEABLE) && (Map->Type[Index] == MTRR_TYPE_UNCACHEABLE) && (Start < MtrrMapEnd (Map, Index))) {
      Status = MtrrMapAssign (&Needed, Start, MtrrMapEnd (Map, Index), 1);
    }
  }
  for (Index = 0; Index < Needed.Count && !RETURN_ERROR (Status); Index++) {
    if (Needed.Type[Index] == 1) {
      Status = AddBlocks (&Plan, Needed.Start[Index], MtrrMapEnd (&Needed, Index), MTRR_TYPE_UNCACHEABLE, Map->Limit);
    }
  }
  if (RETURN_ERROR (Status)) {
    return RETURN_OUT_OF_RESOURCES;
  }

  ZeroMem (State->Variable, sizeof (State->Variable));
  CopyMem (State->Variable, Plan.Pair, Plan.Count * sizeof (Plan.Pair[0]));
  return RETURN_SUCCESS;
}
