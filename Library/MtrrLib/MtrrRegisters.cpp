/** @file
  MTRR register access: what the processor has, reading and writing the
  whole register set.
**/
#include "MtrrInternal.h"

#include <Library/BaseMemoryLib.h>
#include <Library/CpuLib.h>

STATIC CONST UINT32  mFixedMsr[MTRR_FIXED_COUNT] = {
  MSR_MTRR_FIXED_64K,        MSR_MTRR_FIXED_16K_80K,    MSR_MTRR_FIXED_16K_A0K,
  MSR_MTRR_FIXED_4K_C0K,     MSR_MTRR_FIXED_4K_C0K + 1, MSR_MTRR_FIXED_4K_C0K + 2,
  MSR_MTRR_FIXED_4K_C0K + 3, MSR_MTRR_FIXED_4K_C0K + 4, MSR_MTRR_FIXED_4K_C0K + 5,
  MSR_MTRR_FIXED_4K_C0K + 6, MSR_MTRR_FIXED_4K_C0K + 7
};

BOOLEAN
EFIAPI
MtrrSupported (
  VOID
  )
{
  UINT32  Edx;
  UINT64  Capability;

  AsmCpuid (1, NULL, NULL, NULL, &Edx);
  if ((Edx & BIT12) == 0) {
    return FALSE;
  }
  //
  // IA32_MTRRCAP exists only once CPUID has said so.
  //
  Capability = AsmReadMsr64 (MSR_MTRR_CAPABILITY);
  return ((Capability & 0xFF) != 0 && (Capability & MTRR_CAPABILITY_FIXED) != 0) ? TRUE : FALSE;
}

UINT32
EFIAPI
MtrrVariableCount (
  VOID
  )
{
  if (!MtrrSupported ()) {
    return 0;
  }
  return (UINT32)(AsmReadMsr64 (MSR_MTRR_CAPABILITY) & 0xFF);
}

UINT32
MtrrManagedCount (
  VOID
  )
{
  UINT32  Count;

  Count = MtrrVariableCount ();
  return (Count > MTRR_VARIABLE_SLOTS) ? MTRR_VARIABLE_SLOTS : Count;
}

BOOLEAN
MtrrTypeValid (
  IN UINT32  Type
  )
{
  switch (Type) {
    case MTRR_TYPE_UNCACHEABLE:
    case MTRR_TYPE_WRITE_THROUGH:
    case MTRR_TYPE_WRITE_PROTECTED:
    case MTRR_TYPE_WRITE_BACK:
      return TRUE;
    case MTRR_TYPE_WRITE_COMBINING:
      return ((AsmReadMsr64 (MSR_MTRR_CAPABILITY) & MTRR_CAPABILITY_WC) != 0) ? TRUE : FALSE;
    default:
      return FALSE;
  }
}

UINT64
MtrrAddressLimit (
  VOID
  )
{
  UINT32  MaxLeaf;
  UINT32  Eax;
  UINT32  Bits;

  Bits = 36;
  AsmCpuid (0x80000000, &MaxLeaf, NULL, NULL, NULL);
  if (MaxLeaf >= 0x80000008) {
    AsmCpuid (0x80000008, &Eax, NULL, NULL, NULL);
    if ((Eax & 0xFF) >= 32 && (Eax & 0xFF) <= 52) {
      Bits = Eax & 0xFF;
    }
  }
  return 1ull << Bits;
}

VOID
EFIAPI
MtrrReadAll (
  OUT MTRR_STATE  *State
  )
{
  UINT32  Index;
  UINT32  Count;

  ZeroMem (State, sizeof (*State));
  if (!MtrrSupported ()) {
    return;
  }
  for (Index = 0; Index < MTRR_FIXED_COUNT; Index++) {
    State->Fixed[Index] = AsmReadMsr64 (mFixedMsr[Index]);
  }
  Count = MtrrManagedCount ();
  for (Index = 0; Index < Count; Index++) {
    State->Variable[Index].Base = AsmReadMsr64 (MSR_MTRR_PHYS_BASE0 + 2 * Index);
    State->Variable[Index].Mask = AsmReadMsr64 (MSR_MTRR_PHYS_BASE0 + 2 * Index + 1);
  }
  State->DefaultType = AsmReadMsr64 (MSR_MTRR_DEFAULT_TYPE);
}

VOID
MtrrWriteState (
  IN CONST MTRR_STATE  *State,
  IN CONST MTRR_STATE  *Previous OPTIONAL
  )
{
  BOOLEAN  Interrupts;
  UINT32   Index;
  UINT32   Count;
  UINT64   Disabled;

  Count      = MtrrVariableCount ();
  Disabled   = ((Previous != NULL) ? Previous->DefaultType : State->DefaultType) & ~(UINT64)(MTRR_DEFAULT_E | MTRR_DEFAULT_FE);
  Interrupts = SaveAndDisableInterrupts ();
  AsmDisableCache ();
  AsmWriteMsr64 (MSR_MTRR_DEFAULT_TYPE, Disabled);

  for (Index = 0; Index < MTRR_FIXED_COUNT; Index++) {
    if ((Previous == NULL) || (Previous->Fixed[Index] != State->Fixed[Index])) {
      AsmWriteMsr64 (mFixedMsr[Index], State->Fixed[Index]);
    }
  }
  for (Index = 0; Index < Count; Index++) {
    if (Index >= MTRR_VARIABLE_SLOTS) {
      //
      // Beyond the record: not in use.
      //
      AsmWriteMsr64 (MSR_MTRR_PHYS_BASE0 + 2 * Index, 0);
      AsmWriteMsr64 (MSR_MTRR_PHYS_BASE0 + 2 * Index + 1, 0);
      continue;
    }
    if ((Previous == NULL) || (Previous->Variable[Index].Base != State->Variable[Index].Base)) {
      AsmWriteMsr64 (MSR_MTRR_PHYS_BASE0 + 2 * Index, State->Variable[Index].Base);
    }
    if ((Previous == NULL) || (Previous->Variable[Index].Mask != State->Variable[Index].Mask)) {
      AsmWriteMsr64 (MSR_MTRR_PHYS_BASE0 + 2 * Index + 1, State->Variable[Index].Mask);
    }
  }

  AsmWriteMsr64 (MSR_MTRR_DEFAULT_TYPE, State->DefaultType);
  AsmEnableCache ();
  SetInterruptState (Interrupts);
}

RETURN_STATUS
EFIAPI
MtrrSetAllMtrrs (
  IN CONST MTRR_STATE  *State
  )
{
  MTRR_STATE  Enabled;

  if (!MtrrSupported ()) {
    return RETURN_UNSUPPORTED;
  }
  CopyMem (&Enabled, State, sizeof (Enabled));
  Enabled.DefaultType = (State->DefaultType & 0xFF) | MTRR_DEFAULT_E | MTRR_DEFAULT_FE;
  //
  // Every register is written, the default type first with the MTRRs
  // disabled and again at the end to enable them.
  //
  MtrrWriteState (&Enabled, NULL);
  return RETURN_SUCCESS;
}
