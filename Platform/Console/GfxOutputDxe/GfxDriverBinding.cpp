/** @file
  Driver binding of the graphics driver: the graphics function is accepted
  by its PCI identity; Start sets the controller up once, builds the
  children from the detected displays and gives the active child graphics
  output; Stop removes children or returns the controller.
**/
#include "GfxOutputDxe.h"

#include <Guid/StandardGuids.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

// Matches the graphics function on the PCI bus, starts it in stages and takes it down again.
// GfxDriverSupported only probes and closes what it opened. GfxDriverStart opens PCI I/O by
// driver, and the answer tells a first Start, which runs SetUpController, from a repeated one;
// children and graphics output are then added as far as the flags below say they are missing.
// GfxDriverStop has two kinds of call: with child handles it destroys children and frees the
// lists, with none it closes the protocols. The state is in module globals, so it describes a
// single controller.
EFI_DRIVER_BINDING_PROTOCOL  gGfxDriverBinding = {
  GfxDriverSupported,
  GfxDriverStart,
  GfxDriverStop,
  0,
  NULL,
  NULL
};

BOOLEAN              mGfxOpenedBefore;
// Set only after GfxCreateChildren succeeded, so a Start that follows one with an end node still
// creates the children, and the next does not create them twice.
BOOLEAN              mGfxDisplaysBuilt;
BOOLEAN              mGfxOutputInstalled;
EFI_PCI_IO_PROTOCOL  *mGfxPciIo;
// Filled by SetUpController; GfxScanVbt and the detection callbacks call through it, so it must be
// located before they run.
GOP_POLICY_PROTOCOL  *mGfxPolicy;

// TRUE while SetUpController's open of the parent path stands, so CleanUpStart does not close a
// path that was not opened.
STATIC BOOLEAN  mGfxParentPathOpen;

STATIC CONST UINT16  mGfxDeviceIds[GFX_PCI_DEVICE_ID_COUNT] = GFX_PCI_DEVICE_IDS;

/**
  The first 64 bytes of configuration space name the SoC's graphics
  function: its vendor, the display class and a device ID of the table.
**/
STATIC
BOOLEAN
IsGraphicsFunction (
  IN CONST UINT32  *Config
  )
{
  UINT16  VendorId;
  UINT16  DeviceId;
  UINT8   Interface;
  UINT8   SubClass;
  UINT8   BaseClass;

  VendorId  = (UINT16)Config[0];
  DeviceId  = (UINT16)(Config[0] >> 16);
  // The class dword holds the revision in its lowest byte, which is ignored: 0x03000005 gives base
  // class 3, subclass 0 and interface 0.
  Interface = (UINT8)(Config[2] >> 8);
  SubClass  = (UINT8)(Config[2] >> 16);
  BaseClass = (UINT8)(Config[2] >> 24);
  if ((VendorId != SOC_PCI_VENDOR_ID) || (BaseClass != GFX_PCI_CLASS_BASE) ||
      (SubClass != GFX_PCI_CLASS_SUB) || (Interface != GFX_PCI_CLASS_INTERFACE))
  {
    return FALSE;
  }
  for (UINTN Index = 0; Index < GFX_PCI_DEVICE_ID_COUNT; Index++) {
    if (mGfxDeviceIds[Index] == DeviceId) {
      return TRUE;
    }
  }
  return FALSE;
}

EFI_STATUS
EFIAPI
GfxDriverSupported (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   Controller,
  IN EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath OPTIONAL
  )
{
  EFI_STATUS                Status;
  EFI_DEVICE_PATH_PROTOCOL  *ParentPath;
  EFI_PCI_IO_PROTOCOL       *PciIo;
  UINT32                    Config[16];

  // Tested before any protocol is opened. A missing path and an end node pass; otherwise the first
  // node has to be an ACPI _ADR node, the kind that names a display output.
  if ((RemainingDevicePath != NULL) && !IsDevicePathEnd (RemainingDevicePath) &&
      ((DevicePathType (RemainingDevicePath) != ACPI_DEVICE_PATH) ||
       (DevicePathSubType (RemainingDevicePath) != ACPI_ADR_DP)))
  {
    return EFI_UNSUPPORTED;
  }

  Status = gBS->OpenProtocol (
                  Controller,
                  &gEfiDevicePathProtocolGuid,
                  (VOID **)&ParentPath,
                  This->DriverBindingHandle,
                  Controller,
                  EFI_OPEN_PROTOCOL_BY_DRIVER
                  );
  // This driver already holds the path, so the controller passed before. Success lets Start be
  // called again, which is how children get added after a Start that created none.
  if (Status == EFI_ALREADY_STARTED) {
    return EFI_SUCCESS;
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  // The open was only a test for another owner; left standing it would make SetUpController's own
  // open fail.
  gBS->CloseProtocol (Controller, &gEfiDevicePathProtocolGuid, This->DriverBindingHandle, Controller);

  Status = gBS->OpenProtocol (
                  Controller,
                  &gEfiPciIoProtocolGuid,
                  (VOID **)&PciIo,
                  This->DriverBindingHandle,
                  Controller,
                  EFI_OPEN_PROTOCOL_BY_DRIVER
                  );
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = PciIo->Pci.Read (PciIo, EfiPciIoWidthUint32, 0, 16, Config);
  if (!EFI_ERROR (Status)) {
    Status = IsGraphicsFunction (Config) ? EFI_SUCCESS : EFI_UNSUPPORTED;
  }
  gBS->CloseProtocol (Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  return Status;
}

/**
  The first Start: decodes on, the parent path held, the policy located,
  the controller initialised, the VBT read and the displays prepared.
**/
STATIC
EFI_STATUS
SetUpController (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   Controller,
  IN EFI_PCI_IO_PROTOCOL          *PciIo
  )
{
  EFI_STATUS                Status;
  EFI_DEVICE_PATH_PROTOCOL  *ParentPath;

  // Stored before the first step that can fail, because CleanUpStart turns the decodes off through
  // it.
  mGfxPciIo = PciIo;
  Status    = PciIo->Attributes (PciIo, EfiPciIoAttributeOperationEnable, GFX_PCI_ATTRIBUTES, NULL);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = gBS->OpenProtocol (
                  Controller,
                  &gEfiDevicePathProtocolGuid,
                  (VOID **)&ParentPath,
                  This->DriverBindingHandle,
                  Controller,
                  EFI_OPEN_PROTOCOL_BY_DRIVER
                  );
  if (EFI_ERROR (Status)) {
    return Status;
  }
  mGfxParentPathOpen = TRUE;
  Status             = gBS->LocateProtocol (&gGopPolicyProtocolGuid, NULL, (VOID **)&mGfxPolicy);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = GfxInitializeController ();
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = GfxScanVbt ();
  if (EFI_ERROR (Status)) {
    return Status;
  }
  return GfxPrepareDisplays ();
}

// Gives back the decodes and the protocol opens after a failed Start and returns Status unchanged,
// so a caller can return the call itself.
STATIC
EFI_STATUS
CleanUpStart (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   Controller,
  IN EFI_STATUS                   Status
  )
{
  if (mGfxPciIo != NULL) {
    mGfxPciIo->Attributes (mGfxPciIo, EfiPciIoAttributeOperationDisable, GFX_PCI_ATTRIBUTES, NULL);
  }
  gBS->CloseProtocol (Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
  if (mGfxParentPathOpen) {
    gBS->CloseProtocol (Controller, &gEfiDevicePathProtocolGuid, This->DriverBindingHandle, Controller);
    mGfxParentPathOpen = FALSE;
  }
  return Status;
}

/**
  Graphics output for the active child: its record's instance is
  installed, its mode list built and mode 0 set; its EDID, when it has one,
  becomes the active EDID.
**/
STATIC
EFI_STATUS
InstallOutput (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   Controller,
  IN EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath OPTIONAL
  )
{
  EFI_STATUS                    Status;
  EFI_HANDLE                    Active;
  GFX_CHILD                     *Child;
  EFI_EDID_DISCOVERED_PROTOCOL  *Discovered;

  Active = GfxFindActiveChild (Controller, RemainingDevicePath);
  if (Active == NULL) {
    // No child to light is an error only when the caller passed a path; otherwise the controller
    // stays started without output.
    return (RemainingDevicePath != NULL) ? EFI_UNSUPPORTED : EFI_SUCCESS;
  }
  Status = gBS->OpenProtocol (
                  Active,
                  &gGfxChildPrivateGuid,
                  (VOID **)&Child,
                  This->DriverBindingHandle,
                  Active,
                  EFI_OPEN_PROTOCOL_GET_PROTOCOL
                  );
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = gBS->InstallMultipleProtocolInterfaces (
                  &Child->Handle,
                  &gEfiGraphicsOutputProtocolGuid,
                  &Child->GraphicsOutput,
                  NULL
                  );
  if (!EFI_ERROR (Status)) {
    mGfxOutputInstalled = TRUE;
    // A missing mode does not undo the installation: Status stays that of the install, and mode 0
    // is set only when the list could be built.
    if (!EFI_ERROR (GfxBuildModeList (Child))) {
      GfxSetModeInternal (Child, 0);
    }
  }
  if (!EFI_ERROR (gBS->OpenProtocol (
                         Active,
                         &gEfiEdidDiscoveredProtocolGuid,
                         (VOID **)&Discovered,
                         This->DriverBindingHandle,
                         Active,
                         EFI_OPEN_PROTOCOL_GET_PROTOCOL
                         )))
  {
    // Size and pointer are copied, not the bytes: both EDID protocols share one buffer, which must
    // stay until both are gone.
    Child->EdidActive.SizeOfEdid = Discovered->SizeOfEdid;
    Child->EdidActive.Edid       = Discovered->Edid;
    gBS->InstallMultipleProtocolInterfaces (&Child->Handle, &gEfiEdidActiveProtocolGuid, &Child->EdidActive, NULL);
  }
  return Status;
}

EFI_STATUS
EFIAPI
GfxDriverStart (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   Controller,
  IN EFI_DEVICE_PATH_PROTOCOL     *RemainingDevicePath OPTIONAL
  )
{
  EFI_STATUS           Status;
  EFI_PCI_IO_PROTOCOL  *PciIo;

  PciIo  = NULL;
  Status = gBS->OpenProtocol (
                  Controller,
                  &gEfiPciIoProtocolGuid,
                  (VOID **)&PciIo,
                  This->DriverBindingHandle,
                  Controller,
                  EFI_OPEN_PROTOCOL_BY_DRIVER
                  );
  // EFI_ALREADY_STARTED is no failure but the mark of a repeated Start; PciIo is handed on only by
  // a first one.
  if (EFI_ERROR (Status) && (Status != EFI_ALREADY_STARTED)) {
    return CleanUpStart (This, Controller, Status);
  }
  mGfxOpenedBefore = (Status == EFI_ALREADY_STARTED);

  // An end node asks for the controller without children, so set-up is all that happens; a later
  // Start creates them.
  if ((RemainingDevicePath != NULL) && IsDevicePathEnd (RemainingDevicePath)) {
    if (mGfxOpenedBefore) {
      return EFI_UNSUPPORTED;
    }
    Status = SetUpController (This, Controller, PciIo);
    return EFI_ERROR (Status) ? CleanUpStart (This, Controller, Status) : EFI_SUCCESS;
  }

  if (!mGfxOpenedBefore) {
    Status = SetUpController (This, Controller, PciIo);
    if (EFI_ERROR (Status)) {
      return CleanUpStart (This, Controller, Status);
    }
  } else if (mGfxDisplaysBuilt && mGfxOutputInstalled) {
    return EFI_SUCCESS;
  }

  if (!mGfxDisplaysBuilt) {
    Status = GfxCreateChildren (Controller);
    if (EFI_ERROR (Status)) {
      return CleanUpStart (This, Controller, Status);
    }
    mGfxDisplaysBuilt = TRUE;
  }

  if (mGfxOutputInstalled) {
    return EFI_SUCCESS;
  }
  // A failure here skips CleanUpStart: the controller and its children stay, and the next Start
  // comes straight back to this step.
  return InstallOutput (This, Controller, RemainingDevicePath);
}

EFI_STATUS
EFIAPI
GfxDriverStop (
  IN EFI_DRIVER_BINDING_PROTOCOL  *This,
  IN EFI_HANDLE                   Controller,
  IN UINTN                        NumberOfChildren,
  IN EFI_HANDLE                   *ChildHandleBuffer OPTIONAL
  )
{
  EFI_STATUS           Status;
  EFI_STATUS           ChildStatus;
  BOOLEAN              AllStopped;
  EFI_PCI_IO_PROTOCOL  *PciIo;

  // The call the firmware makes once the children are gone. Closing PCI I/O below is what lets the
  // next Start's open succeed and count as a first one.
  if (NumberOfChildren == 0) {
    mGfxOpenedBefore    = FALSE;
    mGfxDisplaysBuilt   = FALSE;
    mGfxOutputInstalled = FALSE;
    Status              = gBS->OpenProtocol (
                                 Controller,
                                 &gEfiPciIoProtocolGuid,
                                 (VOID **)&PciIo,
                                 This->DriverBindingHandle,
                                 Controller,
                                 EFI_OPEN_PROTOCOL_GET_PROTOCOL
                                 );
    if (!EFI_ERROR (Status)) {
      PciIo->Attributes (PciIo, EfiPciIoAttributeOperationDisable, GFX_PCI_ATTRIBUTES, NULL);
    }
    gBS->CloseProtocol (Controller, &gEfiPciIoProtocolGuid, This->DriverBindingHandle, Controller);
    gBS->CloseProtocol (Controller, &gEfiDevicePathProtocolGuid, This->DriverBindingHandle, Controller);
    mGfxParentPathOpen = FALSE;
    mGfxPciIo          = NULL;
    return EFI_SUCCESS;
  }

  // A backlight-on timer of the last bring-up must not fire into a
  // controller being taken down.
  GfxCancelBacklightTimer ();
  Status     = EFI_SUCCESS;
  AllStopped = TRUE;
  // One failure does not end the loop: the remaining children are still tried, and the last error
  // is the one returned.
  for (UINTN Index = 0; Index < NumberOfChildren; Index++) {
    ChildStatus = GfxDestroyChild (Controller, ChildHandleBuffer[Index]);
    if (EFI_ERROR (ChildStatus)) {
      AllStopped = FALSE;
      Status     = ChildStatus;
    }
  }
  // A child that could not be destroyed still uses its record, so the lists stay until a call
  // destroys each child it was given.
  if (!AllStopped) {
    return Status;
  }
  GfxReleaseLists ();
  GfxFreeMode ();
  mGfxVbtAddress = 0;
  mGfxVbtSize    = 0;
  return EFI_SUCCESS;
}
