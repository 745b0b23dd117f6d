/** @file
  Panel power and brightness of a child that holds the built-in panel. The
  members check their arguments and keep the brightness level; switching
  the panel and driving the backlight go through the DSI port and the PMIC
  (GfxDsi.cpp).
**/
#include "GfxOutputDxe.h"

#include <Library/DebugLib.h>

PANEL_POWER_PROTOCOL  gGfxPanelPower = {
  PANEL_POWER_PROTOCOL_REVISION,
  GfxPanelOff,
  GfxPanelOn
};

BRIGHTNESS_PROTOCOL  gGfxBrightness = {
  BRIGHTNESS_PROTOCOL_REVISION,
  GfxGetMaxBrightness,
  GfxGetBrightness,
  GfxSetBrightness
};

/**
  The back ends: the panel's DSI off and on sequences, and the backlight at
  a level. They act on a panel the driver drives; one that is not brought
  up has no DSI link to talk to, and keeps the level for later.
**/
STATIC
VOID
GfxPanelSwitch (
  IN GFX_DISPLAY  *Panel,
  IN BOOLEAN      On
  )
{
  EFI_STATUS  Status;

  if (!GfxDisplayDriven (Panel)) {
    return;
  }
  Status = GfxPanelSequence (On);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "GfxOutputDxe: panel %a: %r\n", On ? "on" : "off", Status));
  }
}

STATIC
VOID
GfxApplyBrightness (
  IN GFX_DISPLAY  *Panel,
  IN UINT32       Level
  )
{
  EFI_STATUS  Status;

  if (!GfxDisplayDriven (Panel)) {
    return;
  }
  Status = GfxApplyBacklight (Panel, Level);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "GfxOutputDxe: brightness %d: %r\n", Level, Status));
  }
}

GFX_DISPLAY *
GfxChildPanel (
  IN GFX_CHILD  *Child
  )
{
  for (UINTN Index = 0; Index < 2; Index++) {
    if ((Child->Displays[Index] != NULL) && (Child->Displays[Index]->Info.Kind == GFX_KIND_PANEL)) {
      return Child->Displays[Index];
    }
  }
  return NULL;
}

EFI_STATUS
EFIAPI
GfxPanelOff (
  IN PANEL_POWER_PROTOCOL  *This
  )
{
  GFX_DISPLAY  *Panel;

  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Panel = GfxChildPanel (GFX_CHILD_FROM_PANEL_POWER (This));
  if (Panel == NULL) {
    return EFI_UNSUPPORTED;
  }
  if (Panel->Info.PanelInterface == GFX_PANEL_INTERFACE_DSI_GENERATED) {
    return EFI_UNSUPPORTED;
  }
  GfxPanelSwitch (Panel, FALSE);
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
GfxPanelOn (
  IN PANEL_POWER_PROTOCOL  *This
  )
{
  GFX_DISPLAY  *Panel;

  if (This == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Panel = GfxChildPanel (GFX_CHILD_FROM_PANEL_POWER (This));
  if (Panel == NULL) {
    return EFI_UNSUPPORTED;
  }
  if (Panel->Info.PanelInterface != GFX_PANEL_INTERFACE_DSI_GENERATED) {
    GfxPanelSwitch (Panel, TRUE);
  }
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
GfxGetMaxBrightness (
  IN  BRIGHTNESS_PROTOCOL  *This,
  OUT UINT32               *Max
  )
{
  if ((This == NULL) || (Max == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  *Max = BRIGHTNESS_MAX_LEVEL;
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
GfxGetBrightness (
  IN  BRIGHTNESS_PROTOCOL  *This,
  OUT UINT32               *Level
  )
{
  if ((This == NULL) || (Level == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  *Level = GFX_CHILD_FROM_BRIGHTNESS (This)->BrightnessLevel;
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
GfxSetBrightness (
  IN BRIGHTNESS_PROTOCOL  *This,
  IN UINT32               Level
  )
{
  GFX_CHILD    *Child;
  GFX_DISPLAY  *Panel;

  if ((This == NULL) || (Level > BRIGHTNESS_MAX_LEVEL)) {
    return EFI_INVALID_PARAMETER;
  }
  Child = GFX_CHILD_FROM_BRIGHTNESS (This);
  Panel = GfxChildPanel (Child);
  if (Panel == NULL) {
    return EFI_UNSUPPORTED;
  }
  Child->BrightnessLevel = Level;
  GfxApplyBrightness (Panel, Level);
  return EFI_SUCCESS;
}
