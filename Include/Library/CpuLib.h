/** @file
  Processor instructions: CPUID, model-specific registers, control registers,
  cache control, interrupts, pause and the endless loop.
**/
#pragma once
#include <Uefi/UefiBaseType.h>

UINT32 EFIAPI AsmCpuid (IN UINT32 Index, OUT UINT32 *Eax OPTIONAL, OUT UINT32 *Ebx OPTIONAL, OUT UINT32 *Ecx OPTIONAL, OUT UINT32 *Edx OPTIONAL);
UINT32 EFIAPI AsmCpuidEx (IN UINT32 Index, IN UINT32 SubIndex, OUT UINT32 *Eax OPTIONAL, OUT UINT32 *Ebx OPTIONAL, OUT UINT32 *Ecx OPTIONAL, OUT UINT32 *Edx OPTIONAL);
UINT64 EFIAPI AsmReadMsr64 (IN UINT32 Index);
UINT64 EFIAPI AsmWriteMsr64 (IN UINT32 Index, IN UINT64 Value);
UINTN  EFIAPI AsmReadCr0 (VOID);
UINTN  EFIAPI AsmWriteCr0 (IN UINTN Value);
VOID   EFIAPI AsmWbinvd (VOID);
VOID   EFIAPI AsmInvd (VOID);
/// Set CR0.CD, clear CR0.NW, write back and invalidate the caches.
VOID   EFIAPI AsmDisableCache (VOID);
/// Write back and invalidate the caches, then clear CR0.CD and CR0.NW.
VOID   EFIAPI AsmEnableCache (VOID);
VOID   EFIAPI DisableInterrupts (VOID);
VOID   EFIAPI EnableInterrupts (VOID);
BOOLEAN EFIAPI GetInterruptState (VOID);
BOOLEAN EFIAPI SaveAndDisableInterrupts (VOID);
BOOLEAN EFIAPI SetInterruptState (IN BOOLEAN InterruptState);
VOID   EFIAPI CpuPause (VOID);
/// Never returns.
[[noreturn]] VOID EFIAPI CpuDeadLoop (VOID);

#define CR0_CD  BIT30
#define CR0_NW  BIT29
