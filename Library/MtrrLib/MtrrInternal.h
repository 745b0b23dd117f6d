/** @file
  Internal pieces of the MTRR library: the register access, the memory-type
  map of the address space that the variable ranges describe, and the plan
  that turns such a map back into variable ranges.
**/
#pragma once
#include <Library/BaseLib.h>
#include <Library/MtrrLib.h>

/// A map has room for every boundary the variable ranges can have, and a few more.
#define MTRR_MAP_CAPACITY  (2 * MTRR_VARIABLE_SLOTS + 8)

/**
  The address space [0, Limit) cut into segments of one memory type each:
  segment i covers [Start[i], Start[i + 1]), the last one up to Limit.
  Neighbouring segments never have the same type.
**/
typedef struct {
  UINT32  Count;
  UINT64  Limit;
  UINT64  Start[MTRR_MAP_CAPACITY];
  UINT8   Type[MTRR_MAP_CAPACITY];
} MTRR_MAP;

//
// Registers.
//
BOOLEAN MtrrTypeValid (IN UINT32 Type);
/// 1 << the physical address width.
UINT64  MtrrAddressLimit (VOID);
/// Variable ranges the library manages: the processor's, at most MTRR_VARIABLE_SLOTS.
UINT32  MtrrManagedCount (VOID);
/**
  Write State with interrupts off, caching disabled and the MTRRs disabled
  meanwhile; the default-type register last. With Previous, only registers
  that differ from it are written.
**/
VOID    MtrrWriteState (IN CONST MTRR_STATE *State, IN CONST MTRR_STATE *Previous OPTIONAL);

//
// Maps.
//
VOID    MtrrMapInit (OUT MTRR_MAP *Map, IN UINT64 Limit, IN UINT8 Type);
UINT64  MtrrMapEnd (IN CONST MTRR_MAP *Map, IN UINT32 Index);
/// Give [Start, End) the type Type. RETURN_OUT_OF_RESOURCES when the map is full.
RETURN_STATUS MtrrMapAssign (IN OUT MTRR_MAP *Map, IN UINT64 Start, IN UINT64 End, IN UINT8 Type);
/// TRUE when all of [Start, End) has one type, returned in Type.
BOOLEAN MtrrMapUniform (IN CONST MTRR_MAP *Map, IN UINT64 Start, IN UINT64 End, OUT UINT8 *Type);
BOOLEAN MtrrMapEqual (IN CONST MTRR_MAP *First, IN CONST MTRR_MAP *Second);
/**
  The map the first Count variable ranges of State and the default type give.
  RETURN_UNSUPPORTED for a range with a non-contiguous mask or overlapping
  ranges whose combination the processor does not define.
**/
RETURN_STATUS MtrrMapFromVariables (IN CONST MTRR_STATE *State, IN UINT32 Count, IN UINT64 Limit, OUT MTRR_MAP *Map);

//
// Planning.
//
/**
  Variable ranges that give every address from DontCareBelow on the type of
  Map, where the default type is that of State->DefaultType; written into
  State->Variable[0 .. Count - 1] (the rest of the slots cleared).
  RETURN_OUT_OF_RESOURCES when more than Count ranges are needed; State is
  then unchanged.
**/
RETURN_STATUS MtrrPlanVariables (IN CONST MTRR_MAP *Map, IN UINT64 DontCareBelow, IN UINT32 Count, IN OUT MTRR_STATE *State);
