/** @file
  The image handle, system table and boot-services table of a DXE image,
  recorded by the library constructor before the entry point runs.
**/
#pragma once
#include <Uefi/Uefi.h>

extern EFI_HANDLE         gImageHandle;
extern EFI_SYSTEM_TABLE   *gST;
extern EFI_BOOT_SERVICES  *gBS;

EFI_STATUS EFIAPI UefiBootServicesTableLibConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
