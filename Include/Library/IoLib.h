/** @file
  The only door to hardware: memory-mapped I/O, I/O ports, and address
  conversion between physical addresses and pointers.

  PhysicalToPointer and PointerToPhysical are the identity on the target. On
  the host they translate through the simulated memory map. An MMIO address
  is reached only through the Mmio* functions, never by dereferencing.
**/
#pragma once
#include <Uefi/UefiBaseType.h>

UINT8  EFIAPI MmioRead8 (IN UINTN Address);
UINT16 EFIAPI MmioRead16 (IN UINTN Address);
UINT32 EFIAPI MmioRead32 (IN UINTN Address);
UINT64 EFIAPI MmioRead64 (IN UINTN Address);
UINT8  EFIAPI MmioWrite8 (IN UINTN Address, IN UINT8 Value);
UINT16 EFIAPI MmioWrite16 (IN UINTN Address, IN UINT16 Value);
UINT32 EFIAPI MmioWrite32 (IN UINTN Address, IN UINT32 Value);
UINT64 EFIAPI MmioWrite64 (IN UINTN Address, IN UINT64 Value);
UINT32 EFIAPI MmioOr32 (IN UINTN Address, IN UINT32 OrData);
UINT32 EFIAPI MmioAnd32 (IN UINTN Address, IN UINT32 AndData);

UINT8  EFIAPI IoRead8 (IN UINTN Port);
UINT16 EFIAPI IoRead16 (IN UINTN Port);
UINT32 EFIAPI IoRead32 (IN UINTN Port);
UINT8  EFIAPI IoWrite8 (IN UINTN Port, IN UINT8 Value);
UINT16 EFIAPI IoWrite16 (IN UINTN Port, IN UINT16 Value);
UINT32 EFIAPI IoWrite32 (IN UINTN Port, IN UINT32 Value);

VOID *EFIAPI PhysicalToPointer (IN UINT64 Physical);
UINT64 EFIAPI PointerToPhysical (IN CONST VOID *Pointer);

/// Offset of a register in a PCI Express memory-mapped configuration window
/// (the board's window: PCIE_CONFIG_BASE, Platform/PlatformMemoryMap.h).
#define PCI_EXPRESS_ADDRESS(Bus, Device, Function, Register) \
  (((UINTN)(Bus) << 20) | ((UINTN)(Device) << 15) | ((UINTN)(Function) << 12) | (UINTN)(Register))
