/** @file
  The DXE services table, found among the system configuration tables. Its
  absence is a fatal assertion.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Pi/PiDxeCis.h>

extern EFI_DXE_SERVICES  *gDS;

EFI_STATUS EFIAPI DxeServicesTableLibConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
