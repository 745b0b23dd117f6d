/** @file
  Storage for the GUIDs of the protocols the graphics driver consumes and
  produces besides the standard ones of the GUID library.
**/
#include <Uefi/Protocol/Edid.h>
#include <Uefi/Protocol/GraphicsOutput.h>
#include <Uefi/Protocol/PciIo.h>
#include <Platform/GfxOutput.h>

EFI_GUID  gEfiPciIoProtocolGuid           = EFI_PCI_IO_PROTOCOL_GUID;
EFI_GUID  gEfiGraphicsOutputProtocolGuid  = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
EFI_GUID  gEfiEdidDiscoveredProtocolGuid  = EFI_EDID_DISCOVERED_PROTOCOL_GUID;
EFI_GUID  gEfiEdidActiveProtocolGuid      = EFI_EDID_ACTIVE_PROTOCOL_GUID;
EFI_GUID  gGopPolicyProtocolGuid          = GOP_POLICY_PROTOCOL_GUID;
EFI_GUID  gGfxChildPrivateGuid            = GFX_CHILD_PRIVATE_GUID;
EFI_GUID  gPanelPowerProtocolGuid         = PANEL_POWER_PROTOCOL_GUID;
EFI_GUID  gBrightnessProtocolGuid         = BRIGHTNESS_PROTOCOL_GUID;
