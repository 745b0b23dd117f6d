/** @file
  The graphics driver's children: one handle per display configuration
  with its record, its device path (the parent's path, an ACPI _ADR node
  with one _ADR per display, an end node), its controller name and, for a
  single display with an EDID, the discovered EDID; a child that holds the
  built-in panel also carries panel power and brightness. The active child
  is the default one, or the one a caller names by its device path.
**/
#include "GfxOutputDxe.h"

#include <Guid/StandardGuids.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#pragma pack(push, 1)
typedef struct {
  EFI_DEVICE_PATH_PROTOCOL  Header;
  UINT32                    Adr[2];
} GFX_ADR_NODE;
#pragma pack(pop)

UINT32
GfxDisplayAdr (
  IN CONST GFX_DISPLAY_INFO  *Display
  )
{
  return GFX_ADR_BASE | (Display->Head & 7) << 18 | (Display->Kind & 0xF) << 8 |
         (Display->PortAttachment & 0xF) << 4 | (Display->DisplayIndex & 0xF);
}

STATIC
CONST CHAR16 *
OutputTypeName (
  IN CONST GFX_DISPLAY_INFO  *Display
  )
{
  switch (Display->OutputType) {
    case GFX_OUTPUT_CRT:
      return u"CRT";
    case GFX_OUTPUT_LVDS:
      return u"LVDS";
    case GFX_OUTPUT_EDP:
      return u"EDP";
    case GFX_OUTPUT_HDMI:
      return u"HDMI";
    case GFX_OUTPUT_DP:
      return u"DP";
    case GFX_OUTPUT_DVI:
      return u"DVI";
    case GFX_OUTPUT_MIPI:
      return (Display->PanelInterface == GFX_PANEL_INTERFACE_DSI_GENERATED) ? u"MIPI" : u"LVDS";
    default:
      return u"UNKNOWN MONITOR";
  }
}

VOID
GfxDisplayName (
  IN  CONST GFX_DISPLAY_INFO  *Display,
  OUT CHAR16                  *Name,
  IN  UINTN                   NameSize
  )
{
  CHAR16  Digit[2];

  Digit[0] = (Display->DisplayIndex <= 2) ? (CHAR16)(u'1' + Display->DisplayIndex) : u'0';
  Digit[1] = 0;
  StrCatS (Name, NameSize, OutputTypeName (Display));
  StrCatS (Name, NameSize, Digit);
}

STATIC
EFI_STATUS
BuildChildPath (
  IN OUT GFX_CHILD                 *Child,
  IN     EFI_DEVICE_PATH_PROTOCOL  *ParentPath
  )
{
  GFX_ADR_NODE  Node;
  UINTN         Length;

  Length = (Child->Configuration == 1) ? sizeof (Node) : sizeof (Node) - sizeof (UINT32);
  ZeroMem (&Node, sizeof (Node));
  Node.Header.Type    = ACPI_DEVICE_PATH;
  Node.Header.SubType = ACPI_ADR_DP;
  SetDevicePathNodeLength (&Node.Header, Length);
  Node.Adr[0] = GfxDisplayAdr (&Child->Displays[0]->Info);
  if (Child->Configuration == 1) {
    Node.Adr[1] = GfxDisplayAdr (&Child->Displays[1]->Info);
  }
  Child->DevicePath = AppendDevicePathNode (ParentPath, &Node.Header);
  return (Child->DevicePath == NULL) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

STATIC
EFI_STATUS
BuildChildName (
  IN OUT GFX_CHILD  *Child
  )
{
  CHAR16  *Name;

  Child->NameTable = (GFX_NAME_ENTRY *)AllocateZeroPool (2 * sizeof (GFX_NAME_ENTRY));
  Name             = (CHAR16 *)AllocateZeroPool (GFX_CONTROLLER_NAME_SIZE * sizeof (CHAR16));
  if ((Child->NameTable == NULL) || (Name == NULL)) {
    return EFI_OUT_OF_RESOURCES;
  }
  GfxDisplayName (&Child->Displays[0]->Info, Name, GFX_CONTROLLER_NAME_SIZE);
  if (Child->Configuration == 1) {
    StrCatS (Name, GFX_CONTROLLER_NAME_SIZE, u" + ");
    GfxDisplayName (&Child->Displays[1]->Info, Name, GFX_CONTROLLER_NAME_SIZE);
  }
  Child->NameTable[0].Language = (CHAR8 *)"en-US";
  Child->NameTable[0].Name     = Name;
  return EFI_SUCCESS;
}

EFI_STATUS
GfxCreateChildren (
  IN EFI_HANDLE  Controller
  )
{
  EFI_STATUS                Status;
  EFI_DEVICE_PATH_PROTOCOL  *ParentPath;
  GFX_LINK                  *Link;
  GFX_CHILD                 *Child;
  EFI_PCI_IO_PROTOCOL       *PciIo;
  GFX_DISPLAY               *Panel;

  Status = gBS->HandleProtocol (Controller, &gEfiDevicePathProtocolGuid, (VOID **)&ParentPath);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = GfxPrepareDisplays ();
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (GfxListEmpty (&mGfxChildList)) {
    return EFI_SUCCESS;
  }
  GFX_CHILD_FROM_LINK (mGfxChildList.Forward)->Default = TRUE;

  for (Link = mGfxChildList.Forward; Link != &mGfxChildList; Link = Link->Forward) {
    Child                = GFX_CHILD_FROM_LINK (Link);
    Child->PciIo         = mGfxPciIo;
    Child->GraphicsOutput = gGfxGraphicsOutput;
    Status               = BuildChildPath (Child, ParentPath);
    if (!EFI_ERROR (Status)) {
      Status = BuildChildName (Child);
    }
    if (EFI_ERROR (Status)) {
      return Status;
    }

    Status = gBS->InstallMultipleProtocolInterfaces (
                    &Child->Handle,
                    &gGfxChildPrivateGuid,
                    Child,
                    &gEfiDevicePathProtocolGuid,
                    Child->DevicePath,
                    NULL
                    );
    if (!EFI_ERROR (Status) && (Child->Configuration == 0) && Child->Displays[0]->Info.EdidValid) {
      Child->EdidDiscovered.SizeOfEdid = Child->Displays[0]->Info.EdidSize;
      Child->EdidDiscovered.Edid       = Child->Displays[0]->Info.Edid;
      Status                           = gBS->InstallMultipleProtocolInterfaces (
                                                &Child->Handle,
                                                &gEfiEdidDiscoveredProtocolGuid,
                                                &Child->EdidDiscovered,
                                                NULL
                                                );
    }
    Panel = GfxChildPanel (Child);
    if ((Child->Handle != NULL) && (Panel != NULL)) {
      //
      // Panel power and brightness are extras: a failure to install them
      // leaves the child as it is.
      //
      Child->PanelPower      = gGfxPanelPower;
      Child->Brightness      = gGfxBrightness;
      Child->BrightnessLevel = Panel->Info.Panel.DefaultLevel;
      gBS->InstallMultipleProtocolInterfaces (&Child->Handle, &gPanelPowerProtocolGuid, &Child->PanelPower, NULL);
      gBS->InstallMultipleProtocolInterfaces (&Child->Handle, &gBrightnessProtocolGuid, &Child->Brightness, NULL);
    }
    if (EFI_ERROR (Status)) {
      return Status;
    }
    Status = gBS->OpenProtocol (
                    Controller,
                    &gEfiPciIoProtocolGuid,
                    (VOID **)&PciIo,
                    mGfxDriverBindingHandle,
                    Child->Handle,
                    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER
                    );
    if (EFI_ERROR (Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}

EFI_HANDLE
GfxFindActiveChild (
  IN EFI_HANDLE                Controller,
  IN EFI_DEVICE_PATH_PROTOCOL  *RemainingDevicePath OPTIONAL
  )
{
  EFI_STATUS                Status;
  EFI_HANDLE                *Handles;
  UINTN                     Count;
  EFI_HANDLE                Found;
  GFX_CHILD                 *Child;
  EFI_DEVICE_PATH_PROTOCOL  *ParentPath;
  EFI_DEVICE_PATH_PROTOCOL  *Wanted;
  UINTN                     WantedSize;

  Wanted     = NULL;
  WantedSize = 0;
  if (RemainingDevicePath != NULL) {
    if (EFI_ERROR (gBS->HandleProtocol (Controller, &gEfiDevicePathProtocolGuid, (VOID **)&ParentPath))) {
      return NULL;
    }
    Wanted = AppendDevicePath (ParentPath, RemainingDevicePath);
    if (Wanted == NULL) {
      return NULL;
    }
    WantedSize = GetDevicePathSize (Wanted);
  }

  Found  = NULL;
  Status = gBS->LocateHandleBuffer (ByProtocol, &gGfxChildPrivateGuid, NULL, &Count, &Handles);
  if (!EFI_ERROR (Status)) {
    for (UINTN Index = 0; (Index < Count) && (Found == NULL); Index++) {
      if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gGfxChildPrivateGuid, (VOID **)&Child)) ||
          (Child->Signature != GFX_CHILD_SIGNATURE))
      {
        continue;
      }
      if (Wanted == NULL) {
        if (Child->Default) {
          Found = Handles[Index];
        }
      } else if ((GetDevicePathSize (Child->DevicePath) == WantedSize) &&
                 (CompareMem (Child->DevicePath, Wanted, WantedSize) == 0))
      {
        Found = Handles[Index];
      }
    }
    FreePool (Handles);
  }
  if (Wanted != NULL) {
    FreePool (Wanted);
  }
  return Found;
}

EFI_STATUS
GfxDestroyChild (
  IN EFI_HANDLE  Controller,
  IN EFI_HANDLE  Handle
  )
{
  //
  // What a child handle carries that the driver installed. Panel power and
  // brightness point into the record as well, so they go with it.
  //
  EFI_GUID *CONST  Owned[] = {
    &gEfiGraphicsOutputProtocolGuid, &gEfiEdidDiscoveredProtocolGuid, &gEfiEdidActiveProtocolGuid,
    &gEfiDevicePathProtocolGuid,     &gPanelPowerProtocolGuid,        &gBrightnessProtocolGuid,
    &gGfxChildPrivateGuid
  };
  EFI_STATUS           Status;
  GFX_CHILD            *Child;
  EFI_GUID             **Protocols;
  UINTN                ProtocolCount;
  VOID                 *Interface;
  EFI_PCI_IO_PROTOCOL  *PciIo;

  Status = gBS->OpenProtocol (
                  Handle,
                  &gGfxChildPrivateGuid,
                  (VOID **)&Child,
                  mGfxDriverBindingHandle,
                  Handle,
                  EFI_OPEN_PROTOCOL_GET_PROTOCOL
                  );
  if (EFI_ERROR (Status)) {
    return Status;
  }
  gBS->CloseProtocol (Controller, &gEfiPciIoProtocolGuid, mGfxDriverBindingHandle, Handle);
  if (Child->ModeTable != NULL) {
    FreePool (Child->ModeTable);
    Child->ModeTable  = NULL;
    Child->ModeCount  = 0;
    Child->ModesBuilt = FALSE;
  }

  Status = gBS->ProtocolsPerHandle (Handle, &Protocols, &ProtocolCount);
  if (!EFI_ERROR (Status)) {
    for (UINTN Kind = 0; (Kind < sizeof (Owned) / sizeof (Owned[0])) && !EFI_ERROR (Status); Kind++) {
      for (UINTN Index = 0; Index < ProtocolCount; Index++) {
        if (!CompareGuid (Protocols[Index], Owned[Kind])) {
          continue;
        }
        Status = gBS->OpenProtocol (Handle, Owned[Kind], &Interface, mGfxDriverBindingHandle, Handle, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
        if (!EFI_ERROR (Status)) {
          if (Owned[Kind] == &gEfiGraphicsOutputProtocolGuid) {
            GfxSwitchOutputsOff (Child);
          }
          Status = gBS->UninstallMultipleProtocolInterfaces (Handle, Owned[Kind], Interface, NULL);
          if (!EFI_ERROR (Status) && (Owned[Kind] == &gEfiGraphicsOutputProtocolGuid)) {
            Child->GraphicsOutput.Mode = NULL;
          }
        }
        break;
      }
    }
    FreePool (Protocols);
  }
  if (EFI_ERROR (Status)) {
    gBS->OpenProtocol (Controller, &gEfiPciIoProtocolGuid, (VOID **)&PciIo, mGfxDriverBindingHandle, Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    return Status;
  }
  Child->Handle = NULL;
  return EFI_SUCCESS;
}
