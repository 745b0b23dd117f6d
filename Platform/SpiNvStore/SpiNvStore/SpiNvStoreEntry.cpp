/** @file
  Start-up order of the SPI variable store image: the table globals, the DXE
  services, the PCD protocols, the HOB list and the runtime phase tracking
  must all be there (each library asserts otherwise), then the mailbox's
  runtime layer registers itself; a failure there is fatal too.
**/
#include "SpiNvStore.h"

#include <Library/DebugLib.h>
#include <Library/DxeServicesTableLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntryPoint.h>
#include <Library/IpcMailboxLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

VOID
EFIAPI
ProcessLibraryConstructorList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS  Status;

  UefiBootServicesTableLibConstructor (ImageHandle, SystemTable);
  UefiRuntimeServicesTableLibConstructor (ImageHandle, SystemTable);
  DxeServicesTableLibConstructor (ImageHandle, SystemTable);
  DxePcdLibConstructor (ImageHandle, SystemTable);
  DxeHobLibConstructor (ImageHandle, SystemTable);
  UefiRuntimeLibConstructor (ImageHandle, SystemTable);
  Status = IpcMailboxRuntimeLibConstructor (ImageHandle, SystemTable);
  ASSERT_EFI_ERROR (Status);
}

EFI_STATUS
EFIAPI
ProcessModuleEntryPointList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return SpiNvStoreEntryPoint (ImageHandle, SystemTable);
}

VOID
EFIAPI
ProcessLibraryDestructorList (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  IpcMailboxRuntimeLibDestructor (ImageHandle, SystemTable);
  UefiRuntimeLibDestructor (ImageHandle, SystemTable);
}
