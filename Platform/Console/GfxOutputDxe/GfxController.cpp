/** @file
  The display controller's registers as the driver reaches them (PCI I/O
  memory reads and writes of BAR 0, one 32-bit item; the VGA ports through
  the pass-through BAR) and the controller initialisation that the first
  Start runs: VGA off, the panel power registers unlocked and locked again,
  the PLL bits, the graphics translation table over stolen memory, hot-plug
  off, and the policy's lid and external status.
**/
#include "GfxOutputDxe.h"

#include <Library/IoLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define GFX_VGA_OFF_STALL_US  100

BOOLEAN  mGfxLidAvailable;
BOOLEAN  mGfxExternalAvailable;
UINT32   mGfxLidStatus;
UINT32   mGfxExternalStatus;

STATIC EFI_PHYSICAL_ADDRESS  mGfxStolenBase;
STATIC UINT32                mGfxStolenSizeMb;

UINT32
GfxRead32 (
  IN UINT32  Offset
  )
{
  UINT32  Value;

  Value = 0;
  mGfxPciIo->Mem.Read (mGfxPciIo, EfiPciIoWidthUint32, 0, Offset, 1, &Value);
  return Value;
}

VOID
GfxWrite32 (
  IN UINT32  Offset,
  IN UINT32  Value
  )
{
  mGfxPciIo->Mem.Write (mGfxPciIo, EfiPciIoWidthUint32, 0, Offset, 1, &Value);
}

VOID
GfxOr32 (
  IN UINT32  Offset,
  IN UINT32  Value
  )
{
  GfxWrite32 (Offset, GfxRead32 (Offset) | Value);
}

VOID
GfxAnd32 (
  IN UINT32  Offset,
  IN UINT32  Value
  )
{
  GfxWrite32 (Offset, GfxRead32 (Offset) & Value);
}

STATIC
UINT8
VgaRead (
  IN UINT32  Port
  )
{
  UINT8  Value;

  Value = 0;
  mGfxPciIo->Io.Read (mGfxPciIo, EfiPciIoWidthUint8, EFI_PCI_IO_PASS_THROUGH_BAR, Port, 1, &Value);
  return Value;
}

STATIC
VOID
VgaWrite (
  IN UINT32  Port,
  IN UINT8   Value
  )
{
  mGfxPciIo->Io.Write (mGfxPciIo, EfiPciIoWidthUint8, EFI_PCI_IO_PASS_THROUGH_BAR, Port, 1, &Value);
}

/// The panel power registers take writes while their upper half holds the key.
VOID
GfxPanelPowerLock (
  IN BOOLEAN  Unlock
  )
{
  UINT32  Value;

  Value = GfxRead32 (GFX_REG_PANEL_POWER_CONTROL) & 0xFFFF;
  GfxWrite32 (GFX_REG_PANEL_POWER_CONTROL, Value | (Unlock ? (GFX_PANEL_POWER_UNLOCK << 16) : 0));
}

/// The VGA screen off, then the VGA plane disabled.
VOID
GfxVgaOff (
  VOID
  )
{
  VgaWrite (VGA_SEQUENCER_INDEX_PORT, VGA_SEQUENCER_CLOCKING_MODE);
  VgaWrite (VGA_SEQUENCER_DATA_PORT, VgaRead (VGA_SEQUENCER_DATA_PORT) | VGA_CLOCKING_SCREEN_OFF);
  gBS->Stall (GFX_VGA_OFF_STALL_US);
  GfxOr32 (GFX_REG_VGA_CONTROL, GFX_VGA_DISABLE);
}

EFI_PHYSICAL_ADDRESS
GfxStolenBase (
  VOID
  )
{
  return mGfxStolenBase;
}

UINT32
GfxStolenSizeMb (
  VOID
  )
{
  return mGfxStolenSizeMb;
}

/**
  Graphics address 0 onwards maps stolen memory page by page: the table
  lies in the last 256 KiB of stolen memory and has size x 256 entries.
**/
STATIC
EFI_STATUS
ProgramTranslationTable (
  VOID
  )
{
  STATIC CONST UINT32  SizesMb[] = GFX_STOLEN_SIZES_MB;
  EFI_STATUS           Status;
  UINT32               Base;
  UINT8                Control;
  UINT64               Table;
  volatile UINT32      *Entry;

  Base    = 0;
  Control = 0;
  Status  = mGfxPciIo->Pci.Read (mGfxPciIo, EfiPciIoWidthUint32, GFX_PCI_STOLEN_BASE_OFFSET, 1, &Base);
  if (!EFI_ERROR (Status)) {
    Status = mGfxPciIo->Pci.Read (mGfxPciIo, EfiPciIoWidthUint8, GFX_PCI_GMCH_CONTROL_OFFSET, 1, &Control);
  }
  if (EFI_ERROR (Status)) {
    return Status;
  }
  mGfxStolenBase   = Base & GFX_PCI_STOLEN_BASE_MASK;
  mGfxStolenSizeMb = SizesMb[(Control >> GFX_PCI_GMCH_GMS_SHIFT) & GFX_PCI_GMCH_GMS_MASK];
  Table            = mGfxStolenBase + (UINT64)mGfxStolenSizeMb * 0x100000 - GFX_GTT_SIZE;
  GfxWrite32 (GFX_REG_GTT_BASE, (UINT32)Table);
  Entry = (volatile UINT32 *)PhysicalToPointer (Table);
  for (UINT32 Index = 0; Index < mGfxStolenSizeMb * 256; Index++) {
    Entry[Index] = (UINT32)(mGfxStolenBase + 4096ull * Index) | 1;
  }
  return EFI_SUCCESS;
}

/// The policy's status calls; a failing one is taken as lid open and not asked again.
STATIC
VOID
ProbePolicy (
  VOID
  )
{
  mGfxLidAvailable = !EFI_ERROR (mGfxPolicy->GetLidStatus (&mGfxLidStatus));
  if (!mGfxLidAvailable) {
    mGfxLidStatus = 1;
  }
  mGfxExternalAvailable = FALSE;
  if (mGfxPolicy->Revision >= GOP_POLICY_REVISION_EXTERNAL_STATUS) {
    mGfxExternalAvailable = !EFI_ERROR (mGfxPolicy->GetExternalStatus (&mGfxExternalStatus));
    if (!mGfxExternalAvailable) {
      mGfxExternalStatus = 1;
    }
  }
}

EFI_STATUS
GfxInitializeController (
  VOID
  )
{
  EFI_STATUS  Status;

  VgaWrite (VGA_MISC_OUTPUT_PORT, VGA_MISC_OUTPUT_VALUE);
  GfxPanelPowerLock (TRUE);
  GfxVgaOff ();
  GfxPanelPowerLock (FALSE);
  GfxWrite32 (GFX_REG_2110, 0);
  GfxOr32 (GFX_REG_2110, GFX_REG_2110_SET);
  GfxOr32 (GFX_REG_PLL_CONTROL_A, GFX_PLL_CONTROL_INIT_BIT);
  GfxOr32 (GFX_REG_PLL_CONTROL_B, GFX_PLL_CONTROL_INIT_BIT);
  Status = ProgramTranslationTable ();
  GfxAnd32 (GFX_REG_HOTPLUG_ENABLE, ~GFX_HOTPLUG_CLEAR_BITS);
  ProbePolicy ();
  return Status;
}
