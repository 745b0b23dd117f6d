/** @file
  The host back end of the Io library. On the host, an image reaches hardware
  through this table of entry points, which the image loader fills in before
  the image runs (one table per loaded image). On the target the Io library
  executes the instructions itself and this table does not exist.

  The entry points are plain host functions, not EFIAPI.
**/
#pragma once
#include <Uefi/UefiBaseType.h>

#define IO_HOST_PORT_REVISION  1

typedef enum {
  IoHostCacheWbinvd,
  IoHostCacheInvd,
  IoHostInterruptsDisable,
  IoHostInterruptsEnable
} IO_HOST_CPU_OP;

typedef struct {
  UINT32  Revision;
  VOID    *Context;
  UINT64  (*MmioRead)(VOID *Context, UINTN Address, UINT32 Width);
  VOID    (*MmioWrite)(VOID *Context, UINTN Address, UINT32 Width, UINT64 Value);
  UINT32  (*PortRead)(VOID *Context, UINT16 Port, UINT32 Width);
  VOID    (*PortWrite)(VOID *Context, UINT16 Port, UINT32 Width, UINT32 Value);
  VOID    (*Cpuid)(VOID *Context, UINT32 Leaf, UINT32 SubLeaf, UINT32 Registers[4]);
  UINT64  (*ReadMsr)(VOID *Context, UINT32 Index);
  VOID    (*WriteMsr)(VOID *Context, UINT32 Index, UINT64 Value);
  UINTN   (*ReadCr)(VOID *Context, UINT32 Register);
  VOID    (*WriteCr)(VOID *Context, UINT32 Register, UINTN Value);
  VOID    (*CpuOp)(VOID *Context, UINT32 Op);
  BOOLEAN (*InterruptState)(VOID *Context);
  VOID    *(*PhysicalToPointer)(VOID *Context, UINT64 Physical);
  UINT64  (*PointerToPhysical)(VOID *Context, CONST VOID *Pointer);
  VOID    (*DeadLoop)(VOID *Context);
  VOID    (*Pause)(VOID *Context);
} IO_HOST_PORT;
