/** @file
  The parts of the Io library that both back ends build on their primitives:
  read-modify-write of MMIO, CPUID without a sub-leaf, cache disable and
  enable, and saving and setting the interrupt state.
**/
#include <Library/IoLib.h>
#include <Library/CpuLib.h>

UINT32 EFIAPI MmioOr32 (IN UINTN Address, IN UINT32 OrData)   { return MmioWrite32 (Address, MmioRead32 (Address) | OrData); }
UINT32 EFIAPI MmioAnd32 (IN UINTN Address, IN UINT32 AndData) { return MmioWrite32 (Address, MmioRead32 (Address) & AndData); }

UINT32 EFIAPI AsmCpuid (IN UINT32 Index, OUT UINT32 *Eax, OUT UINT32 *Ebx, OUT UINT32 *Ecx, OUT UINT32 *Edx)
{
  return AsmCpuidEx (Index, 0, Eax, Ebx, Ecx, Edx);
}

VOID EFIAPI AsmDisableCache (VOID)
{
  AsmWriteCr0 ((AsmReadCr0 () | CR0_CD) & ~(UINTN)CR0_NW);
  AsmWbinvd ();
}

VOID EFIAPI AsmEnableCache (VOID)
{
  AsmWbinvd ();
  AsmWriteCr0 (AsmReadCr0 () & ~(UINTN)(CR0_CD | CR0_NW));
}

BOOLEAN EFIAPI SaveAndDisableInterrupts (VOID)
{
  BOOLEAN  State = GetInterruptState ();

  DisableInterrupts ();
  return State;
}

BOOLEAN EFIAPI SetInterruptState (IN BOOLEAN InterruptState)
{
  if (InterruptState) {
    EnableInterrupts ();
  } else {
    DisableInterrupts ();
  }
  return InterruptState;
}
