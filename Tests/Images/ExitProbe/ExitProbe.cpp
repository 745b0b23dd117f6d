/** @file
  A test application for the image services: its load options (set by the
  caller between LoadImage and StartImage, as a boot manager does) say how
  it leaves.
    (none)          return EFI_SUCCESS
    return-error    return EFI_DEVICE_ERROR from the entry point
    exit-error      Exit with EFI_ABORTED and the exit data "probe gave up"
    exit-success    Exit with EFI_SUCCESS and no data
    exit-parent     Exit naming the parent image, then return what Exit said
    start-self      StartImage of its own handle, then return what it said
    unload-self     UnloadImage of its own handle, then return what it said
**/
#include <Uefi/Uefi.h>
#include <Uefi/Protocol/LoadedImage.h>
#include <Guid/StandardGuids.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

STATIC
BOOLEAN
OptionIs (
  IN CONST EFI_LOADED_IMAGE_PROTOCOL  *Self,
  IN CONST CHAR16                     *Option
  )
{
  UINTN  Size;

  Size = StrSize (Option);
  return (Self->LoadOptions != NULL) && (Self->LoadOptionsSize == Size) && (CompareMem (Self->LoadOptions, Option, Size) == 0);
}

EFI_STATUS
EFIAPI
ExitProbeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_LOADED_IMAGE_PROTOCOL  *Self;
  STATIC CONST CHAR16        Reason[] = u"probe gave up";
  CHAR16                     *Data;

  if (EFI_ERROR (gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Self))) {
    return EFI_LOAD_ERROR;
  }
  if (OptionIs (Self, u"return-error")) {
    return EFI_DEVICE_ERROR;
  }
  if (OptionIs (Self, u"exit-error")) {
    Data = (CHAR16 *)AllocateCopyPool (sizeof (Reason), Reason);
    gBS->Exit (ImageHandle, EFI_ABORTED, sizeof (Reason), Data);
    return EFI_PROTOCOL_ERROR;  // Exit does not return to a running image
  }
  if (OptionIs (Self, u"exit-success")) {
    gBS->Exit (ImageHandle, EFI_SUCCESS, 0, NULL);
    return EFI_PROTOCOL_ERROR;
  }
  if (OptionIs (Self, u"exit-parent")) {
    return gBS->Exit (Self->ParentHandle, EFI_ABORTED, 0, NULL);
  }
  if (OptionIs (Self, u"start-self")) {
    return gBS->StartImage (ImageHandle, NULL, NULL);
  }
  if (OptionIs (Self, u"unload-self")) {
    return gBS->UnloadImage (ImageHandle);
  }
  return EFI_SUCCESS;
}
