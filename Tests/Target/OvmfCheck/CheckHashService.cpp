/** @file
  The hash driver's driver-model side under a real platform: what its entry
  point installs, its component names, and Start, CreateChild, GetHashSize,
  DestroyChild and Stop through the platform's protocol database. Nothing
  here reaches the security engine: Supported (which reads the engine's
  status page) and Hash (which sends the engine a command) need the board.
**/
#include "OvmfCheck.h"

#include <Guid/StandardGuids.h>
#include <Library/BaseLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Uefi/Protocol/ComponentName.h>
#include <Uefi/Protocol/DriverBinding.h>
#include <Uefi/Protocol/ServiceBinding.h>

#define GROUP  "hash"

STATIC EFI_GUID  mHashServiceBindingGuid = { 0x42881C98, 0xA4F3, 0x44B0, { 0xA3, 0x9D, 0xDF, 0xA1, 0x86, 0x67, 0xD8, 0xCD } };
STATIC EFI_GUID  mHashProtocolGuid       = { 0xC5184932, 0xDBA5, 0x46DB, { 0xA5, 0xBA, 0xCC, 0x0B, 0xDA, 0x9C, 0x14, 0x35 } };
STATIC EFI_GUID  mSha384Guid             = { 0xEFA96432, 0xDE33, 0x4DD2, { 0xAE, 0xE6, 0x32, 0x8C, 0x33, 0xDF, 0x77, 0x7A } };
/// A controller of our own for Start; also stands for an algorithm no one knows.
STATIC EFI_GUID  mTestControllerGuid     = { 0x6A1E0C55, 0x2F7B, 0x4C1D, { 0x9E, 0x41, 0x83, 0x0D, 0x5B, 0x72, 0xC6, 0x19 } };

typedef EFI_STATUS (EFIAPI *HASH_GET_SIZE)(IN VOID *This, IN CONST EFI_GUID *HashAlgorithm, OUT UINTN *HashSize);

/// The UEFI hash protocol: GetHashSize, then Hash.
typedef struct {
  HASH_GET_SIZE  GetHashSize;
  VOID           *Hash;
} HASH_PROTOCOL;

STATIC
VOID
CheckNames (
  IN CONST CHAR8  *Check,
  IN EFI_HANDLE   Image,
  IN EFI_GUID     *Protocol,
  IN CONST CHAR8  *Language
  )
{
  EFI_COMPONENT_NAME_PROTOCOL  *Names;
  CHAR16                       *Name;
  EFI_STATUS                   Status;
  EFI_STATUS                   ControllerStatus;
  CHAR8                        Installed[40];

  AsciiSPrint (Installed, sizeof (Installed), "%a-installed", Check);
  Status = gBS->HandleProtocol (Image, Protocol, (VOID **)&Names);
  if (!CheckStatus (GROUP, Installed, Status, EFI_SUCCESS)) {
    return;
  }
  Name             = NULL;
  Status           = Names->GetDriverName (Names, (CHAR8 *)Language, &Name);
  ControllerStatus = Names->GetControllerName (Names, Image, NULL, (CHAR8 *)Language, &Name);
  CheckReport (
    GROUP, Check,
    (Status == EFI_SUCCESS) && (Name != NULL) && (StrCmp (Name, u"UEFI EFI Hash Driver") == 0) &&
    (AsciiStrCmp (Names->SupportedLanguages, Language) == 0) && (ControllerStatus == EFI_UNSUPPORTED),
    "driver name %r \"%s\", languages \"%a\", controller name %r",
    Status, (Name != NULL) ? Name : u"", Names->SupportedLanguages, ControllerStatus
    );
}

VOID
EFIAPI
CheckHashService (
  VOID
  )
{
  EFI_STATUS                    Status;
  EFI_HANDLE                    Image;
  EFI_HANDLE                    Controller;
  EFI_HANDLE                    Child;
  EFI_DRIVER_BINDING_PROTOCOL   *Binding;
  EFI_SERVICE_BINDING_PROTOCOL  *Service;
  HASH_PROTOCOL                 *Hash;
  UINTN                         Size;
  UINTN                         UnknownSize;
  EFI_STATUS                    UnknownStatus;
  VOID                          *Interface;

  Status = LoadAndStartImage (u"\\HashServiceDxe.efi", &Image);
  if (Status == EFI_NOT_FOUND) {
    CheckSkipGroup (GROUP, u"HashServiceDxe.efi");
    return;
  }
  if (!CheckStatus (GROUP, "start", Status, EFI_SUCCESS)) {
    return;
  }
  Status = gBS->HandleProtocol (Image, &gEfiDriverBindingProtocolGuid, (VOID **)&Binding);
  if (!CheckStatus (GROUP, "driver-binding", Status, EFI_SUCCESS)) {
    return;
  }
  CheckReport (
    GROUP, "driver-binding-fields",
    (Binding->Version == 0x0A) && (Binding->ImageHandle == Image) && (Binding->DriverBindingHandle == Image),
    "version 0x%x, image 0x%x, binding handle 0x%x", Binding->Version, (UINTN)Binding->ImageHandle, (UINTN)Binding->DriverBindingHandle
    );
  CheckNames ("component-name", Image, &gEfiComponentNameProtocolGuid, "eng");
  CheckNames ("component-name2", Image, &gEfiComponentName2ProtocolGuid, "en");

  Controller = NULL;
  Status     = gBS->InstallProtocolInterface (&Controller, &mTestControllerGuid, EFI_NATIVE_INTERFACE, NULL);
  if (EFI_ERROR (Status)) {
    CheckReport (GROUP, "controller", FALSE, "no test controller: %r", Status);
    return;
  }
  Status = Binding->Start (Binding, Controller, NULL);
  if (CheckStatus (GROUP, "driver-start", Status, EFI_SUCCESS)) {
    Status = gBS->HandleProtocol (Controller, &mHashServiceBindingGuid, (VOID **)&Service);
  }
  if (!CheckStatus (GROUP, "service-binding-on-controller", Status, EFI_SUCCESS)) {
    return;
  }

  Child  = NULL;
  Status = Service->CreateChild (Service, &Child);
  if (CheckStatus (GROUP, "create-child", Status, EFI_SUCCESS)) {
    Status = gBS->HandleProtocol (Child, &mHashProtocolGuid, (VOID **)&Hash);
  }
  if (CheckStatus (GROUP, "hash-on-child", Status, EFI_SUCCESS)) {
    Size          = 0;
    UnknownSize   = 1;
    Status        = Hash->GetHashSize (Hash, &mSha384Guid, &Size);
    UnknownStatus = Hash->GetHashSize (Hash, &mTestControllerGuid, &UnknownSize);
    CheckReport (
      GROUP, "hash-sizes",
      (Status == EFI_SUCCESS) && (Size == 48) && (UnknownStatus == EFI_UNSUPPORTED) && (UnknownSize == 0),
      "SHA-384 %r %d, unknown %r %d", Status, Size, UnknownStatus, UnknownSize
      );
    Status = Service->DestroyChild (Service, Child);
    CheckStatus (GROUP, "destroy-child", Status, EFI_SUCCESS);
  }

  Status = Binding->Stop (Binding, Controller, 0, NULL);
  CheckStatus (GROUP, "driver-stop", Status, EFI_SUCCESS);
  Status = gBS->HandleProtocol (Controller, &mHashServiceBindingGuid, &Interface);
  CheckStatus (GROUP, "service-binding-removed", Status, EFI_UNSUPPORTED);
  gBS->UninstallProtocolInterface (Controller, &mTestControllerGuid, NULL);
}
