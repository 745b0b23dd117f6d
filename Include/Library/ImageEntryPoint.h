/** @file
  Entry glue of an image. The loader enters _ModuleEntryPoint, which runs the
  library constructors, then the image's own entry point, and runs the
  library destructors when that fails. The build generates the lists of each
  image from its declaration: the constructors its libraries declare, in
  dependency order, each status asserted; the declared entry function; the
  destructors in the reverse order.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Pi/PiPeiCis.h>

/// Kind codes the loader checks (gKpImageKind).
#define KP_IMAGE_KIND_PEIM  1
#define KP_IMAGE_KIND_DXE   2

// DXE images.
VOID EFIAPI ProcessLibraryConstructorList (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI ProcessModuleEntryPointList (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
VOID EFIAPI ProcessLibraryDestructorList (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

// PEI modules.
EFI_STATUS EFIAPI ProcessPeimEntryPointList (IN EFI_PEI_FILE_HANDLE FileHandle, IN CONST EFI_PEI_SERVICES **PeiServices);

