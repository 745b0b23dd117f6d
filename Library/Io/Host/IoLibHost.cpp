/** @file
  Io library, host back end: every access goes through the port table that
  the image loader installs in gIoHostPort before the image runs.
**/
#include <Library/IoLib.h>
#include <Library/CpuLib.h>
#include <Library/IoHostPort.h>

extern "C" {
__attribute__((visibility ("default"))) IO_HOST_PORT  *gIoHostPort = NULL;
}

#define PORT  gIoHostPort
#define CTX   gIoHostPort->Context

UINT8  EFIAPI MmioRead8 (IN UINTN Address)  { return (UINT8)PORT->MmioRead (CTX, Address, 1); }
UINT16 EFIAPI MmioRead16 (IN UINTN Address) { return (UINT16)PORT->MmioRead (CTX, Address, 2); }
UINT32 EFIAPI MmioRead32 (IN UINTN Address) { return (UINT32)PORT->MmioRead (CTX, Address, 4); }
UINT64 EFIAPI MmioRead64 (IN UINTN Address) { return PORT->MmioRead (CTX, Address, 8); }

UINT8 EFIAPI MmioWrite8 (IN UINTN Address, IN UINT8 Value)
{
  PORT->MmioWrite (CTX, Address, 1, Value);
  return Value;
}

UINT16 EFIAPI MmioWrite16 (IN UINTN Address, IN UINT16 Value)
{
  PORT->MmioWrite (CTX, Address, 2, Value);
  return Value;
}

UINT32 EFIAPI MmioWrite32 (IN UINTN Address, IN UINT32 Value)
{
  PORT->MmioWrite (CTX, Address, 4, Value);
  return Value;
}

UINT64 EFIAPI MmioWrite64 (IN UINTN Address, IN UINT64 Value)
{
  PORT->MmioWrite (CTX, Address, 8, Value);
  return Value;
}


UINT8  EFIAPI IoRead8 (IN UINTN Port)  { return (UINT8)PORT->PortRead (CTX, (UINT16)Port, 1); }
UINT16 EFIAPI IoRead16 (IN UINTN Port) { return (UINT16)PORT->PortRead (CTX, (UINT16)Port, 2); }
UINT32 EFIAPI IoRead32 (IN UINTN Port) { return PORT->PortRead (CTX, (UINT16)Port, 4); }

UINT8 EFIAPI IoWrite8 (IN UINTN Port, IN UINT8 Value)
{
  PORT->PortWrite (CTX, (UINT16)Port, 1, Value);
  return Value;
}

UINT16 EFIAPI IoWrite16 (IN UINTN Port, IN UINT16 Value)
{
  PORT->PortWrite (CTX, (UINT16)Port, 2, Value);
  return Value;
}

UINT32 EFIAPI IoWrite32 (IN UINTN Port, IN UINT32 Value)
{
  PORT->PortWrite (CTX, (UINT16)Port, 4, Value);
  return Value;
}

VOID *EFIAPI PhysicalToPointer (IN UINT64 Physical) { return PORT->PhysicalToPointer (CTX, Physical); }
UINT64 EFIAPI PointerToPhysical (IN CONST VOID *Pointer) { return PORT->PointerToPhysical (CTX, Pointer); }

UINT32 EFIAPI AsmCpuidEx (IN UINT32 Index, IN UINT32 SubIndex, OUT UINT32 *Eax, OUT UINT32 *Ebx, OUT UINT32 *Ecx, OUT UINT32 *Edx)
{
  UINT32  Registers[4];

  PORT->Cpuid (CTX, Index, SubIndex, Registers);
  if (Eax != NULL) { *Eax = Registers[0]; }
  if (Ebx != NULL) { *Ebx = Registers[1]; }
  if (Ecx != NULL) { *Ecx = Registers[2]; }
  if (Edx != NULL) { *Edx = Registers[3]; }
  return Index;
}

UINT64 EFIAPI AsmReadMsr64 (IN UINT32 Index) { return PORT->ReadMsr (CTX, Index); }

UINT64 EFIAPI AsmWriteMsr64 (IN UINT32 Index, IN UINT64 Value)
{
  PORT->WriteMsr (CTX, Index, Value);
  return Value;
}

UINTN EFIAPI AsmReadCr0 (VOID) { return PORT->ReadCr (CTX, 0); }

UINTN EFIAPI AsmWriteCr0 (IN UINTN Value)
{
  PORT->WriteCr (CTX, 0, Value);
  return Value;
}

VOID EFIAPI AsmWbinvd (VOID) { PORT->CpuOp (CTX, IoHostCacheWbinvd); }
VOID EFIAPI AsmInvd (VOID)   { PORT->CpuOp (CTX, IoHostCacheInvd); }

VOID EFIAPI DisableInterrupts (VOID) { PORT->CpuOp (CTX, IoHostInterruptsDisable); }
VOID EFIAPI EnableInterrupts (VOID)  { PORT->CpuOp (CTX, IoHostInterruptsEnable); }
BOOLEAN EFIAPI GetInterruptState (VOID) { return PORT->InterruptState (CTX); }

VOID EFIAPI CpuPause (VOID) { PORT->Pause (CTX); }

VOID EFIAPI CpuDeadLoop (VOID)
{
  PORT->DeadLoop (CTX);
  for ( ; ; ) {
  }
}
