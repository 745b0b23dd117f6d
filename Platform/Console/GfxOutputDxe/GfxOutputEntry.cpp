/** @file
  Start-up and unload of the graphics driver: the driver's name and binding
  version are assembled from the build strings, the loaded image gets the
  unload function, and the driver binding and component name protocols go
  on the image handle.
**/
#include "GfxOutputDxe.h"

#include <Guid/StandardGuids.h>
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Uefi/Protocol/LoadedImage.h>

STATIC CONST CHAR16  mGfxControllerName[] = u"Brevan(R) Marrow Ridge Graphics Controller";

CHAR16          mGfxDriverName[GFX_DRIVER_NAME_SIZE];
GFX_NAME_ENTRY  mGfxControllerNameTable[2];
EFI_HANDLE      mGfxImageHandle;
EFI_HANDLE      mGfxDriverBindingHandle;

VOID
GfxListInit (
  OUT GFX_LINK  *Head
  )
{
  Head->Forward = Head;
  Head->Back    = Head;
}

VOID
GfxListAppend (
  IN OUT GFX_LINK  *Head,
  IN OUT GFX_LINK  *Entry
  )
{
  Entry->Forward       = Head;
  Entry->Back          = Head->Back;
  Head->Back->Forward  = Entry;
  Head->Back           = Entry;
}

VOID
GfxListRemove (
  IN OUT GFX_LINK  *Entry
  )
{
  Entry->Back->Forward = Entry->Forward;
  Entry->Forward->Back = Entry->Back;
  Entry->Forward       = Entry;
  Entry->Back          = Entry;
}

BOOLEAN
GfxListEmpty (
  IN CONST GFX_LINK  *Head
  )
{
  return Head->Forward == Head;
}

/**
  The decimal value of a build string: leading blanks, tabs and zeros are
  skipped and digits are read up to the first other character.
**/
UINT32
GfxVersionFromString (
  IN CONST CHAR8  *String
  )
{
  UINT32  Value;

  while ((*String == ' ') || (*String == '\t') || (*String == '0')) {
    String++;
  }
  Value = 0;
  while ((*String >= '0') && (*String <= '9')) {
    Value = Value * 10 + (UINT32)(*String - '0');
    String++;
  }
  return Value;
}

STATIC
VOID
BuildDriverName (
  VOID
  )
{
  STATIC CONST CHAR16  *CONST  Parts[] = { u"Brevan(R) GOP Driver", u" [", u"6.0", u".", (u"" GFX_DRIVER_VERSION_STRING), u"]" };

  mGfxDriverName[0] = 0;
  for (UINTN Index = 0; Index < sizeof (Parts) / sizeof (Parts[0]); Index++) {
    StrCatS (mGfxDriverName, GFX_DRIVER_NAME_SIZE, Parts[Index]);
  }
}

EFI_STATUS
EFIAPI
GfxOutputDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_STATUS                 Status;
  EFI_LOADED_IMAGE_PROTOCOL  *LoadedImage;

  mGfxImageHandle = ImageHandle;
  BuildDriverName ();
  gGfxDriverBinding.Version = GfxVersionFromString (GFX_DRIVER_VERSION_STRING);
  mGfxControllerNameTable[0].Language = (CHAR8 *)"en-US";
  mGfxControllerNameTable[0].Name     = (CHAR16 *)mGfxControllerName;
  mGfxControllerNameTable[1].Language = NULL;
  mGfxControllerNameTable[1].Name     = NULL;
  GfxListInit (&mGfxDisplayList);
  GfxListInit (&mGfxChildList);

  Status = gBS->OpenProtocol (
                  ImageHandle,
                  &gEfiLoadedImageProtocolGuid,
                  (VOID **)&LoadedImage,
                  ImageHandle,
                  NULL,
                  EFI_OPEN_PROTOCOL_GET_PROTOCOL
                  );
  if (EFI_ERROR (Status)) {
    return Status;
  }
  LoadedImage->Unload = GfxOutputUnload;

  gGfxDriverBinding.ImageHandle         = ImageHandle;
  gGfxDriverBinding.DriverBindingHandle = ImageHandle;
  mGfxDriverBindingHandle               = ImageHandle;
  return gBS->InstallMultipleProtocolInterfaces (
                &gGfxDriverBinding.DriverBindingHandle,
                &gEfiDriverBindingProtocolGuid,
                &gGfxDriverBinding,
                &gEfiComponentName2ProtocolGuid,
                &gGfxComponentName2,
                NULL
                );
}

EFI_STATUS
EFIAPI
GfxOutputUnload (
  IN EFI_HANDLE  ImageHandle
  )
{
  EFI_STATUS  Status;
  EFI_HANDLE  *Handles;
  UINTN       Count;

  Status = gBS->LocateHandleBuffer (AllHandles, NULL, NULL, &Count, &Handles);
  if (!EFI_ERROR (Status)) {
    for (UINTN Index = 0; Index < Count; Index++) {
      gBS->DisconnectController (Handles[Index], ImageHandle, NULL);
    }
    FreePool (Handles);
  }
  return gBS->UninstallMultipleProtocolInterfaces (
                ImageHandle,
                &gEfiDriverBindingProtocolGuid,
                &gGfxDriverBinding,
                &gEfiComponentName2ProtocolGuid,
                &gGfxComponentName2,
                NULL
                );
}
