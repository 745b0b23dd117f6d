/** @file
  The runtime-services table of a DXE image.
**/
#pragma once
#include <Uefi/Uefi.h>

extern EFI_RUNTIME_SERVICES  *gRT;

EFI_STATUS EFIAPI UefiRuntimeServicesTableLibConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
