/** @file
  Driver binding of the hash service. The service does not depend on the
  controller it is started for: it starts once, on the first controller the
  platform offers while the security engine reports no fault, and installs
  the hash service binding there.
**/
#include "HashServiceDxe.h"

#include <Library/IoLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiBootServicesTableLib.h>

EFI_DRIVER_BINDING_PROTOCOL  gHashDriverBinding = {
  HashDriverSupported,
  HashDriverStart,
  HashDriverStop,
  HASH_DRIVER_BINDING_VERSION,
  NULL,
  NULL
};

EFI_STATUS
EFIAPI
HashDriverSupported (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   ControllerHandle,
  IN EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath OPTIONAL
  )
{
  UINT64  StatusPage;
  VOID    *Interface;

  //
  // The engine publishes its state in the last word of its status page.
  //
  StatusPage = LibPcdGet64 (PCD_TOKEN_SECURITY_ENGINE_STATUS_PAGE);
  if (MmioRead32 ((UINTN)PhysicalToPointer (StatusPage + SECURITY_ENGINE_STATUS_OFFSET)) != 0) {
    return EFI_UNSUPPORTED;
  }

  if (!EFI_ERROR (gBS->LocateProtocol (&gHashServiceBindingGuid, NULL, &Interface))) {
    return EFI_ALREADY_STARTED;
  }
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
HashDriverStart (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   ControllerHandle,
  IN EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath OPTIONAL
  )
{
  return gBS->InstallProtocolInterface (
                &ControllerHandle,
                &gHashServiceBindingGuid,
                EFI_NATIVE_INTERFACE,
                &gHashServiceBinding
                );
}

/**
  With children the service stays: they share its one hash protocol
  instance, and a consumer destroys its own children.
**/
EFI_STATUS
EFIAPI
HashDriverStop (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   ControllerHandle,
  IN UINTN                        NumberOfChildren,
  IN EFI_HANDLE                   *ChildHandleBuffer OPTIONAL
  )
{
  EFI_STATUS  Status;
  VOID        *ServiceBinding;

  Status = gBS->OpenProtocol (
                  ControllerHandle,
                  &gHashServiceBindingGuid,
                  &ServiceBinding,
                  This->DriverBindingHandle,
                  ControllerHandle,
                  EFI_OPEN_PROTOCOL_GET_PROTOCOL
                  );
  if (EFI_ERROR (Status)) {
    return EFI_DEVICE_ERROR;
  }

  if (NumberOfChildren != 0) {
    return EFI_SUCCESS;
  }
  return gBS->UninstallProtocolInterface (ControllerHandle, &gHashServiceBindingGuid, ServiceBinding);
}
