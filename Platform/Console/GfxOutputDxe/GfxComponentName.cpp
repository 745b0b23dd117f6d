/** @file
  Component names of the graphics driver ("en-US"; a language is accepted
  when its first three characters are those of "en-US"): the driver's name,
  the controller's name, and each child's name from its name table.
**/
#include "GfxOutputDxe.h"

#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_COMPONENT_NAME2_PROTOCOL  gGfxComponentName2 = {
  GfxGetDriverName,
  GfxGetControllerName,
  (CHAR8 *)"en-US"
};

STATIC
BOOLEAN
LanguageAccepted (
  IN CONST CHAR8  *Language
  )
{
  return (Language != NULL) && (AsciiStrnCmp (Language, "en-US", 3) == 0);
}

EFI_STATUS
EFIAPI
GfxGetDriverName (
  IN  EFI_COMPONENT_NAME2_PROTOCOL  *This,
  IN  CHAR8                         *Language,
  OUT CHAR16                        **DriverName
  )
{
  if ((Language == NULL) || (DriverName == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  if (!LanguageAccepted (Language)) {
    return EFI_UNSUPPORTED;
  }
  *DriverName = mGfxDriverName;
  return EFI_SUCCESS;
}

/// Whether Child opened the controller's PCI I/O as a child of it.
STATIC
BOOLEAN
IsChildOf (
  IN EFI_HANDLE  Controller,
  IN EFI_HANDLE  Child
  )
{
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY  *Entries;
  UINTN                                Count;
  BOOLEAN                              Found;

  if (EFI_ERROR (gBS->OpenProtocolInformation (Controller, &gEfiPciIoProtocolGuid, &Entries, &Count))) {
    return FALSE;
  }
  Found = FALSE;
  for (UINTN Index = 0; Index < Count; Index++) {
    if ((Entries[Index].ControllerHandle == Child) &&
        ((Entries[Index].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0))
    {
      Found = TRUE;
    }
  }
  FreePool (Entries);
  return Found;
}

EFI_STATUS
EFIAPI
GfxGetControllerName (
  IN  EFI_COMPONENT_NAME2_PROTOCOL  *This,
  IN  EFI_HANDLE                    Controller,
  IN  EFI_HANDLE                    ChildHandle OPTIONAL,
  IN  CHAR8                         *Language,
  OUT CHAR16                        **ControllerName
  )
{
  EFI_STATUS           Status;
  EFI_PCI_IO_PROTOCOL  *PciIo;
  GFX_CHILD            *Child;

  if ((Language == NULL) || (ControllerName == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  //
  // Only a controller this driver manages has a name here.
  //
  Status = gBS->OpenProtocol (
                  Controller,
                  &gEfiPciIoProtocolGuid,
                  (VOID **)&PciIo,
                  mGfxDriverBindingHandle,
                  Controller,
                  EFI_OPEN_PROTOCOL_BY_DRIVER
                  );
  if (Status != EFI_ALREADY_STARTED) {
    if (!EFI_ERROR (Status)) {
      gBS->CloseProtocol (Controller, &gEfiPciIoProtocolGuid, mGfxDriverBindingHandle, Controller);
    }
    return EFI_UNSUPPORTED;
  }
  if (!LanguageAccepted (Language)) {
    return EFI_UNSUPPORTED;
  }
  if (ChildHandle == NULL) {
    *ControllerName = mGfxControllerNameTable[0].Name;
    return EFI_SUCCESS;
  }
  if (!IsChildOf (Controller, ChildHandle)) {
    return EFI_UNSUPPORTED;
  }
  Status = gBS->HandleProtocol (ChildHandle, &gGfxChildPrivateGuid, (VOID **)&Child);
  if (EFI_ERROR (Status) || (Child->NameTable == NULL) || (Child->NameTable[0].Name == NULL)) {
    return EFI_UNSUPPORTED;
  }
  *ControllerName = Child->NameTable[0].Name;
  return EFI_SUCCESS;
}
