/** @file
  Io library, target back end: the instructions themselves, for IA32.
  Physical addresses and pointers are the same thing here (paging, where the
  platform enables it, maps memory one to one during boot services).
**/
#include <Library/IoLib.h>
#include <Library/CpuLib.h>

//
// Every register access is one volatile access of its width. The empty asm
// with a memory clobber on each side keeps the compiler from moving ordinary
// memory accesses across it (a buffer filled before a doorbell write, a
// buffer read after a status poll), whatever gets inlined around it.
//
#define MMIO_BARRIER()  __asm__ __volatile__ ("" : : : "memory")

template<typename T>
STATIC inline T
MmioRead (
  IN UINTN  Address
  )
{
  T  Value;

  MMIO_BARRIER ();
  Value = *(volatile T *)Address;
  MMIO_BARRIER ();
  return Value;
}

template<typename T>
STATIC inline T
MmioWrite (
  IN UINTN  Address,
  IN T      Value
  )
{
  MMIO_BARRIER ();
  *(volatile T *)Address = Value;
  MMIO_BARRIER ();
  return Value;
}

UINT8  EFIAPI MmioRead8 (IN UINTN Address)  { return MmioRead<UINT8> (Address); }
UINT16 EFIAPI MmioRead16 (IN UINTN Address) { return MmioRead<UINT16> (Address); }
UINT32 EFIAPI MmioRead32 (IN UINTN Address) { return MmioRead<UINT32> (Address); }

UINT64 EFIAPI MmioRead64 (IN UINTN Address)
{
  UINT64  Value;

  //
  // Without SSE or MMX an IA32 processor has no 64-bit move: two 32-bit
  // accesses, low dword first. The registers of this board are 32 bits wide.
  //
  Value  = MmioRead<UINT32> (Address);
  Value |= (UINT64)MmioRead<UINT32> (Address + 4) << 32;
  return Value;
}

UINT8  EFIAPI MmioWrite8 (IN UINTN Address, IN UINT8 Value)   { return MmioWrite<UINT8> (Address, Value); }
UINT16 EFIAPI MmioWrite16 (IN UINTN Address, IN UINT16 Value) { return MmioWrite<UINT16> (Address, Value); }
UINT32 EFIAPI MmioWrite32 (IN UINTN Address, IN UINT32 Value) { return MmioWrite<UINT32> (Address, Value); }

UINT64 EFIAPI MmioWrite64 (IN UINTN Address, IN UINT64 Value)
{
  MmioWrite<UINT32> (Address, (UINT32)Value);
  MmioWrite<UINT32> (Address + 4, (UINT32)(Value >> 32));
  return Value;
}


UINT8 EFIAPI IoRead8 (IN UINTN Port)
{
  UINT8  Value;
  __asm__ __volatile__ ("inb %w1, %b0" : "=a" (Value) : "Nd" ((UINT16)Port));
  return Value;
}

UINT16 EFIAPI IoRead16 (IN UINTN Port)
{
  UINT16  Value;
  __asm__ __volatile__ ("inw %w1, %w0" : "=a" (Value) : "Nd" ((UINT16)Port));
  return Value;
}

UINT32 EFIAPI IoRead32 (IN UINTN Port)
{
  UINT32  Value;
  __asm__ __volatile__ ("inl %w1, %0" : "=a" (Value) : "Nd" ((UINT16)Port));
  return Value;
}

UINT8 EFIAPI IoWrite8 (IN UINTN Port, IN UINT8 Value)
{
  __asm__ __volatile__ ("outb %b0, %w1" : : "a" (Value), "Nd" ((UINT16)Port));
  return Value;
}

UINT16 EFIAPI IoWrite16 (IN UINTN Port, IN UINT16 Value)
{
  __asm__ __volatile__ ("outw %w0, %w1" : : "a" (Value), "Nd" ((UINT16)Port));
  return Value;
}

UINT32 EFIAPI IoWrite32 (IN UINTN Port, IN UINT32 Value)
{
  __asm__ __volatile__ ("outl %0, %w1" : : "a" (Value), "Nd" ((UINT16)Port));
  return Value;
}

VOID *EFIAPI PhysicalToPointer (IN UINT64 Physical) { return (VOID *)(UINTN)Physical; }
UINT64 EFIAPI PointerToPhysical (IN CONST VOID *Pointer) { return (UINT64)(UINTN)Pointer; }

UINT32 EFIAPI AsmCpuidEx (IN UINT32 Index, IN UINT32 SubIndex, OUT UINT32 *Eax, OUT UINT32 *Ebx, OUT UINT32 *Ecx, OUT UINT32 *Edx)
{
  UINT32  A, B, C, D;

  __asm__ __volatile__ ("cpuid" : "=a" (A), "=b" (B), "=c" (C), "=d" (D) : "a" (Index), "c" (SubIndex));
  if (Eax != NULL) { *Eax = A; }
  if (Ebx != NULL) { *Ebx = B; }
  if (Ecx != NULL) { *Ecx = C; }
  if (Edx != NULL) { *Edx = D; }
  return Index;
}

UINT64 EFIAPI AsmReadMsr64 (IN UINT32 Index)
{
  UINT32  Low, High;
  __asm__ __volatile__ ("rdmsr" : "=a" (Low), "=d" (High) : "c" (Index));
  return ((UINT64)High << 32) | Low;
}

UINT64 EFIAPI AsmWriteMsr64 (IN UINT32 Index, IN UINT64 Value)
{
  __asm__ __volatile__ ("wrmsr" : : "c" (Index), "a" ((UINT32)Value), "d" ((UINT32)(Value >> 32)));
  return Value;
}

UINTN EFIAPI AsmReadCr0 (VOID)
{
  UINTN  Value;
  __asm__ __volatile__ ("movl %%cr0, %0" : "=r" (Value));
  return Value;
}

UINTN EFIAPI AsmWriteCr0 (IN UINTN Value)
{
  __asm__ __volatile__ ("movl %0, %%cr0" : : "r" (Value));
  return Value;
}

VOID EFIAPI AsmWbinvd (VOID) { __asm__ __volatile__ ("wbinvd" : : : "memory"); }
VOID EFIAPI AsmInvd (VOID)   { __asm__ __volatile__ ("invd" : : : "memory"); }

VOID EFIAPI DisableInterrupts (VOID) { __asm__ __volatile__ ("cli" : : : "memory"); }
VOID EFIAPI EnableInterrupts (VOID)  { __asm__ __volatile__ ("sti" : : : "memory"); }

BOOLEAN EFIAPI GetInterruptState (VOID)
{
  UINTN  Flags;
  __asm__ __volatile__ ("pushfl; popl %0" : "=r" (Flags));
  return (Flags & BIT9) != 0 ? TRUE : FALSE;
}

VOID EFIAPI CpuPause (VOID) { __asm__ __volatile__ ("pause"); }

VOID EFIAPI CpuDeadLoop (VOID)
{
  for ( ; ; ) {
    CpuPause ();
  }
}
