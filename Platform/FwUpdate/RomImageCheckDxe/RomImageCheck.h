/** @file
  Internal declarations of the firmware image check driver.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Platform/RomImageCheck.h>

/// The running platform's own identity record.
extern CONST FIRMWARE_ID_RECORD  gPlatformFirmwareId;

EFI_STATUS EFIAPI CheckRomImage (IN FIRMWARE_ID_RECORD Record);
EFI_STATUS EFIAPI RomImageCheckDxeEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
