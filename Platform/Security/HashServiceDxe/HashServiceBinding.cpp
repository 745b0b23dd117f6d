/** @file
  Hash service binding: every child carries the driver's one hash protocol
  instance.
**/
#include "HashServiceDxe.h"

#include <Library/UefiBootServicesTableLib.h>

EFI_GUID  gHashServiceBindingGuid = EFI_HASH_SERVICE_BINDING_PROTOCOL_GUID;
EFI_GUID  gHashProtocolGuid       = EFI_HASH_PROTOCOL_GUID;

EFI_SERVICE_BINDING_PROTOCOL  gHashServiceBinding = {
  HashCreateChild,
  HashDestroyChild
};

/**
  Install the hash protocol on *ChildHandle, on a new handle when it is NULL.
**/
EFI_STATUS
EFIAPI
HashCreateChild (
  IN     EFI_SERVICE_BINDING_PROTOCOL  *This,
  IN OUT EFI_HANDLE                    *ChildHandle
  )
{
  if ((This == NULL) || (ChildHandle == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  return gBS->InstallProtocolInterface (ChildHandle, &gHashProtocolGuid, EFI_NATIVE_INTERFACE, &gHashProtocol);
}

EFI_STATUS
EFIAPI
HashDestroyChild (
  IN EFI_SERVICE_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                    ChildHandle
  )
{
  if ((This == NULL) || (ChildHandle == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  return gBS->UninstallProtocolInterface (ChildHandle, &gHashProtocolGuid, &gHashProtocol);
}
