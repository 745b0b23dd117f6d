/** @file
  What a runtime driver needs to know about the phase it runs in: whether
  boot services are gone and whether the virtual-address change has happened.
  The library's start-up registers both notifications; its destructor closes
  them again.
**/
#pragma once
#include <Uefi/Uefi.h>

BOOLEAN EFIAPI EfiAtRuntime (VOID);
BOOLEAN EFIAPI EfiGoneVirtual (VOID);
EFI_STATUS EFIAPI EfiConvertPointer (IN UINTN DebugDisposition, IN OUT VOID **Address);

EFI_STATUS EFIAPI UefiRuntimeLibConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI UefiRuntimeLibDestructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
