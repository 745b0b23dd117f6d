/** @file
  The display list without the platform: VBT block scan, displays from the
  VBT, detection, EDID validation and synthesis, child plan and child mode.
  Every VBT field is read through GfxVbtHas, so a field outside its block
  (or a block outside the table) reads as 0 and nothing past the table is
  touched.
**/
#include "GfxDisplayCore.h"

STATIC
VOID
CoreCopy (
  OUT UINT8        *Destination,
  IN  CONST UINT8  *Source,
  IN  UINTN        Length
  )
{
  for (UINTN Index = 0; Index < Length; Index++) {
    Destination[Index] = Source[Index];
  }
}

STATIC
VOID
CoreZero (
  OUT VOID   *Buffer,
  IN  UINTN  Length
  )
{
  UINT8  *Bytes = (UINT8 *)Buffer;

  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = 0;
  }
}

EFI_STATUS
GfxVbtScan (
  IN  CONST UINT8     *Vbt OPTIONAL,
  IN  UINT32          Size,
  OUT GFX_VBT_BLOCKS  *Blocks
  )
{
  UINT32  TableSize;
  UINT32  Position;
  UINT32  Length;
  UINT8   Id;

  CoreZero (Blocks, sizeof (*Blocks));
  if ((Vbt == NULL) || (Size < VBT_SIZE_OFFSET + 2)) {
    return EFI_NOT_FOUND;
  }
  //
  // The table's own size field bounds the walk as well as the size the
  // platform reported: neither may reach past the other.
  //
  TableSize = (UINT32)Vbt[VBT_SIZE_OFFSET] | ((UINT32)Vbt[VBT_SIZE_OFFSET + 1] << 8);
  if (TableSize > Size) {
    TableSize = Size;
  }
  if ((TableSize == 0) || (TableSize < VBT_FIRST_BLOCK_OFFSET + VBT_BLOCK_HEADER_SIZE)) {
    return EFI_NOT_FOUND;
  }
  Blocks->Vbt  = Vbt;
  Blocks->Size = TableSize;

  Position = VBT_FIRST_BLOCK_OFFSET;
  while (Position + VBT_BLOCK_HEADER_SIZE <= TableSize) {
    Id     = Vbt[Position];
    Length = (UINT32)Vbt[Position + 1] | ((UINT32)Vbt[Position + 2] << 8);
    if (Position + VBT_BLOCK_HEADER_SIZE + Length > TableSize) {
      //
      // A block that claims bytes past the table's end is refused, and with
      // it the rest of the walk: nothing after it can be trusted to start
      // where it seems to.
      //
      break;
    }
    if (Length != 0) {
      Blocks->Offset[Id] = Position;
      Blocks->Length[Id] = (UINT16)Length;
    }
    Position += VBT_BLOCK_HEADER_SIZE + Length;
  }
  return EFI_SUCCESS;
}

BOOLEAN
GfxVbtHas (
  IN CONST GFX_VBT_BLOCKS  *Blocks,
  IN UINT32                Id,
  IN UINT32                Offset,
  IN UINT32                Length
  )
{
  if ((Id >= GFX_VBT_BLOCK_IDS) || (Blocks->Offset[Id] == 0)) {
    return FALSE;
  }
  return (UINT64)Offset + Length <= (UINT64)VBT_BLOCK_HEADER_SIZE + Blocks->Length[Id];
}

UINT8
GfxVbtByte (
  IN CONST GFX_VBT_BLOCKS  *Blocks,
  IN UINT32                Id,
  IN UINT32                Offset
  )
{
  if (!GfxVbtHas (Blocks, Id, Offset, 1)) {
    return 0;
  }
  return Blocks->Vbt[Blocks->Offset[Id] + Offset];
}

UINT16
GfxVbtWord (
  IN CONST GFX_VBT_BLOCKS  *Blocks,
  IN UINT32                Id,
  IN UINT32                Offset
  )
{
  if (!GfxVbtHas (Blocks, Id, Offset, 2)) {
    return 0;
  }
  return (UINT16)(GfxVbtByte (Blocks, Id, Offset) | (GfxVbtByte (Blocks, Id, Offset + 1) << 8));
}

UINT32
GfxVbtDword (
  IN CONST GFX_VBT_BLOCKS  *Blocks,
  IN UINT32                Id,
  IN UINT32                Offset
  )
{
  if (!GfxVbtHas (Blocks, Id, Offset, 4)) {
    return 0;
  }
  return (UINT32)GfxVbtWord (Blocks, Id, Offset) | ((UINT32)GfxVbtWord (Blocks, Id, Offset + 2) << 16);
}

STATIC
VOID
VbtCopy (
  IN  CONST GFX_VBT_BLOCKS  *Blocks,
  IN  UINT32                Id,
  IN  UINT32                Offset,
  OUT UINT8                 *Destination,
  IN  UINT32                Length
  )
{
  for (UINT32 Index = 0; Index < Length; Index++) {
    Destination[Index] = GfxVbtByte (Blocks, Id, Offset + Index);
  }
}

/// Entry offset of child entry Index in block 2.
STATIC
UINT32
ChildEntry (
  IN UINT32  Index
  )
{
  return VBT_CHILD_TABLE_OFFSET + Index * VBT_CHILD_ENTRY_SIZE;
}

/// The entry offset of the first child entry with Handle, or 0 when none.
STATIC
BOOLEAN
FindChild (
  IN  CONST GFX_VBT_BLOCKS  *Blocks,
  IN  UINT16                Handle,
  OUT UINT32                *Entry
  )
{
  for (UINT32 Index = 0; Index < VBT_CHILD_ENTRY_COUNT; Index++) {
    if (!GfxVbtHas (Blocks, VBT_BLOCK_CHILD_DEVICES, ChildEntry (Index), VBT_CHILD_ENTRY_SIZE)) {
      break;
    }
    if (GfxVbtWord (Blocks, VBT_BLOCK_CHILD_DEVICES, ChildEntry (Index) + VBT_CHILD_HANDLE_OFFSET) == Handle) {
      *Entry = ChildEntry (Index);
      return TRUE;
    }
  }
  return FALSE;
}

STATIC
UINT32
PortAttachment (
  IN UINT16  Handle
  )
{
  switch (Handle) {
    case VBT_HANDLE_PORT0:
      return 0;
    case VBT_HANDLE_PORT1:
      return 1;
    case VBT_HANDLE_PORT2:
      return 2;
    default:
      //
      // Another handle has no port of the combination list: no display bit.
      //
      return 0xF;
  }
}

STATIC
VOID
ReadPanelData (
  IN  CONST GFX_VBT_BLOCKS  *Blocks,
  IN  UINT32                DeviceType,
  OUT GFX_PANEL_DATA        *Panel
  )
{
  UINT32  Index;
  UINT32  Data;
  UINT32  Backlight;
  UINT32  Entry;
  UINT8   Byte35;

  Index     = GfxVbtByte (Blocks, VBT_BLOCK_PANEL_OPTIONS, VBT_PANEL_INDEX_OFFSET);
  Data      = Index * VBT_PANEL_DATA_ENTRY_SIZE;
  Backlight = Index * VBT_BACKLIGHT_ENTRY_SIZE;

  Panel->BacklightFlags = GfxVbtByte (Blocks, VBT_BLOCK_BACKLIGHT, Backlight + VBT_BACKLIGHT_FLAGS_OFFSET) & 0x3;
  Panel->PwmFrequency   = GfxVbtWord (Blocks, VBT_BLOCK_BACKLIGHT, Backlight + VBT_BACKLIGHT_PWM_OFFSET);
  Panel->DefaultLevel   = GfxVbtByte (Blocks, VBT_BLOCK_BACKLIGHT, Backlight + VBT_BACKLIGHT_LEVEL_OFFSET);
  if (FindChild (Blocks, VBT_HANDLE_PANEL, &Entry)) {
    Panel->ChildBytes[0] = GfxVbtByte (Blocks, VBT_BLOCK_CHILD_DEVICES, Entry + VBT_CHILD_EXTRA1_OFFSET);
    Panel->ChildBytes[1] = GfxVbtByte (Blocks, VBT_BLOCK_CHILD_DEVICES, Entry + VBT_CHILD_EXTRA2_OFFSET);
  }
  //
  // One bit per panel index in two 16-bit words; an index of 16 or more has
  // no bit there.
  //
  if (Index < 16) {
    Panel->OptionBit = (UINT8)((GfxVbtWord (Blocks, VBT_BLOCK_PANEL_OPTIONS, VBT_PANEL_OPTION_BITS_OFFSET) >> Index) & 1);
  }
  Panel->BitsPerPixel = 18;
  if ((DeviceType == VBT_DEVICE_TYPE_MIPI_PANEL) && (Index < 16) &&
      (((GfxVbtWord (Blocks, VBT_BLOCK_PANEL_OPTIONS, VBT_PANEL_BPP24_BITS_OFFSET) >> Index) & 1) != 0))
  {
    Panel->BitsPerPixel = 24;
  }
  Panel->OwnEdid = (GfxVbtByte (Blocks, VBT_BLOCK_PANEL_OPTIONS, VBT_PANEL_FLAGS_OFFSET) & VBT_PANEL_FLAG_OWN_EDID) != 0;
  VbtCopy (Blocks, VBT_BLOCK_PANEL_DATA, Data + VBT_PANEL_DTD_OFFSET, Panel->Dtd, VBT_DTD_SIZE);
  VbtCopy (Blocks, VBT_BLOCK_PANEL_DATA, Data + VBT_PANEL_IDENTIFICATION_OFFSET, Panel->Identification, EDID_PANEL_ID_SIZE);
  if (DeviceType == VBT_DEVICE_TYPE_MIPI_PANEL) {
    Panel->PowerOnDelayUs     = (GfxVbtWord (Blocks, VBT_BLOCK_PANEL_DATA, Data + VBT_PANEL_POWER_ON_DELAY_OFFSET) & VBT_PANEL_DELAY_MASK) * VBT_PANEL_DELAY_UNIT_US;
    Panel->BacklightOnDelayUs = (GfxVbtWord (Blocks, VBT_BLOCK_PANEL_DATA, Data + VBT_PANEL_BACKLIGHT_ON_DELAY_OFFSET) & VBT_PANEL_DELAY_MASK) * VBT_PANEL_DELAY_UNIT_US;
    Panel->PowerOffDelayUs    = (GfxVbtWord (Blocks, VBT_BLOCK_PANEL_DATA, Data + VBT_PANEL_POWER_OFF_DELAY_OFFSET) & VBT_PANEL_DELAY_MASK) * VBT_PANEL_DELAY_UNIT_US;
    Panel->PowerCycleDelayUs  = (GfxVbtWord (Blocks, VBT_BLOCK_PANEL_DATA, Data + VBT_PANEL_POWER_CYCLE_DELAY_OFFSET) & VBT_PANEL_DELAY_MASK) * VBT_PANEL_DELAY_UNIT_US;
    //
    // The byte counts in units of 100 ms from 1; a byte of 0 is kept as 0
    // rather than wrapping below zero.
    //
    Byte35 = GfxVbtByte (Blocks, VBT_BLOCK_PANEL_DATA, Data + VBT_PANEL_BYTE35_OFFSET);
    Panel->Byte35Value = (Byte35 == 0) ? 0 : (UINT32)Byte35 * 100000u - 100000u;
  }
  Panel->Flag18Bit = (Panel->BitsPerPixel == 18) ? 1 : 0;
  Panel->Interface = GfxVbtByte (Blocks, VBT_BLOCK_CHILD_DEVICES, VBT_PANEL_INTERFACE_OFFSET);
  for (UINT32 Value = 0; Value < 4; Value++) {
    Panel->DsiValues[Value] = GfxVbtDword (Blocks, VBT_BLOCK_DSI, Index * VBT_DSI_ENTRY_SIZE + VBT_DSI_VALUES_OFFSET + 4 * Value);
  }
  Panel->ConstantFlag = 1;
  Panel->LineRate     = 1920;
}

STATIC
GFX_DISPLAY_INFO *
NewDisplay (
  IN OUT GFX_DISPLAY_LIST  *List,
  IN     UINT32            Kind
  )
{
  GFX_DISPLAY_INFO  *Display;

  if (List->Count >= GFX_MAX_DISPLAYS) {
    return NULL;
  }
  Display = &List->Displays[List->Count++];
  CoreZero (Display, sizeof (*Display));
  Display->Kind = Kind;
  Display->Head = (Kind == GFX_KIND_PANEL) ? GFX_PIPE_A : GFX_PIPE_B;
  return Display;
}

VOID
GfxVbtReadDisplays (
  IN  CONST GFX_VBT_BLOCKS  *Blocks,
  OUT GFX_DISPLAY_LIST      *List
  )
{
  GFX_DISPLAY_INFO  *Display;
  UINT32            Entry;
  UINT32            PortEntry;
  UINT16            Handle;
  UINT8             DeviceType;
  UINT8             Port;

  CoreZero (List, sizeof (*List));
  if (Blocks->Vbt == NULL) {
    return;
  }

  if ((GfxVbtWord (Blocks, VBT_BLOCK_FEATURES, VBT_FEATURES_WORD_OFFSET) & VBT_FEATURE_INTERNAL_PANEL) != 0) {
    Display = NewDisplay (List, GFX_KIND_PANEL);
    if (FindChild (Blocks, VBT_HANDLE_PANEL, &Entry)) {
      Display->VbtDeviceType = GfxVbtByte (Blocks, VBT_BLOCK_CHILD_DEVICES, Entry + VBT_CHILD_DEVICE_TYPE_OFFSET);
      Display->OutputType    = GFX_OUTPUT_MIPI;
    }
    Display->PanelInterface = GfxVbtByte (Blocks, VBT_BLOCK_CHILD_DEVICES, VBT_PANEL_INTERFACE_OFFSET);
    ReadPanelData (Blocks, Display->VbtDeviceType, &Display->Panel);
  }

  for (UINT32 Index = 1; Index < VBT_CHILD_ENTRY_COUNT; Index++) {
    Entry = ChildEntry (Index);
    if (!GfxVbtHas (Blocks, VBT_BLOCK_CHILD_DEVICES, Entry, VBT_CHILD_ENTRY_SIZE)) {
      break;
    }
    Handle     = GfxVbtWord (Blocks, VBT_BLOCK_CHILD_DEVICES, Entry + VBT_CHILD_HANDLE_OFFSET);
    DeviceType = GfxVbtByte (Blocks, VBT_BLOCK_CHILD_DEVICES, Entry + VBT_CHILD_DEVICE_TYPE_OFFSET);
    Port       = GfxVbtByte (Blocks, VBT_BLOCK_CHILD_DEVICES, Entry + VBT_CHILD_PORT_OFFSET);
    if ((Port == VBT_PORT_EXTERNAL_A) || (Port == VBT_PORT_EXTERNAL_B) || (Port == VBT_PORT_EXTERNAL_C)) {
      Display = NewDisplay (List, GFX_KIND_EXTERNAL);
      if (Display == NULL) {
        break;
      }
      Display->OutputType     = GFX_OUTPUT_HDMI;
      Display->PortAttachment = PortAttachment (Handle);
      Display->VbtDeviceType  = DeviceType;
    } else if ((Port == VBT_PORT_DUAL_A) || (Port == VBT_PORT_DUAL_B)) {
      Display = NewDisplay (List, GFX_KIND_EXTERNAL);
      if (Display == NULL) {
        break;
      }
      Display->PortAttachment = PortAttachment (Handle);
      Display->VbtDeviceType  = DeviceType;
      Display = NewDisplay (List, GFX_KIND_EXTERNAL);
      if (Display == NULL) {
        break;
      }
      Display->PortAttachment = PortAttachment (Handle);
      Display->VbtDeviceType  = ((DeviceType >= 7) && (DeviceType <= 9)) ? (UINT32)DeviceType - 6 : 0;
    }
  }

  //
  // An external display at port 0 keeps two bytes of the port-0 entry.
  //
  if (FindChild (Blocks, VBT_HANDLE_PORT0, &PortEntry)) {
    for (UINT32 Index = 0; Index < List->Count; Index++) {
      Display = &List->Displays[Index];
      if ((Display->Kind == GFX_KIND_EXTERNAL) && (Display->PortAttachment == 0)) {
        Display->ExternalBytes[0] = GfxVbtByte (Blocks, VBT_BLOCK_CHILD_DEVICES, PortEntry + VBT_CHILD_EXTRA1_OFFSET);
        Display->ExternalBytes[1] = GfxVbtByte (Blocks, VBT_BLOCK_CHILD_DEVICES, PortEntry + VBT_CHILD_EXTRA2_OFFSET);
      }
    }
  }
}

BOOLEAN
GfxEdidValid (
  IN CONST UINT8  *Edid OPTIONAL,
  IN UINT32       Size
  )
{
  STATIC CONST UINT8  Header[EDID_HEADER_SIZE] = { 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00 };
  UINT8               Sum;

  if ((Edid == NULL) || (Size < EDID_BLOCK_SIZE)) {
    return FALSE;
  }
  for (UINT32 Index = 0; Index < EDID_HEADER_SIZE; Index++) {
    if (Edid[Index] != Header[Index]) {
      return FALSE;
    }
  }
  Sum = 0;
  for (UINT32 Index = 0; Index < EDID_BLOCK_SIZE; Index++) {
    Sum = (UINT8)(Sum + Edid[Index]);
  }
  return Sum == 0;
}

VOID
GfxDtdResolution (
  IN  CONST UINT8  *Dtd,
  OUT UINT32       *Width,
  OUT UINT32       *Height
  )
{
  *Width  = ((UINT32)(Dtd[4] >> 4) << 8) | Dtd[2];
  *Height = ((UINT32)(Dtd[7] >> 4) << 8) | Dtd[5];
}

VOID
GfxSynthesiseEdid (
  IN  CONST GFX_PANEL_DATA  *Panel,
  OUT UINT8                 *Edid
  )
{
  STATIC CONST UINT8  Header[EDID_HEADER_SIZE]  = { 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00 };
  STATIC CONST UINT8  Chromaticity[10]          = { 0x00, 0x00, 0xA0, 0x57, 0x49, 0x9B, 0x26, 0x10, 0x48, 0x4F };
  STATIC CONST CHAR8  Name[]                    = GFX_PANEL_NAME;
  CONST UINT8         *Dtd;
  UINT32              Clock;
  UINT32              TotalWidth;
  UINT32              TotalHeight;
  UINT32              VerticalRate;
  UINT32              HorizontalRate;
  UINT8               Sum;

  CoreZero (Edid, EDID_BLOCK_SIZE);
  CoreCopy (Edid, Header, EDID_HEADER_SIZE);
  CoreCopy (Edid + EDID_PANEL_ID_OFFSET, Panel->Identification, EDID_PANEL_ID_SIZE);
  Edid[EDID_VERSION_OFFSET]  = 1;
  Edid[EDID_REVISION_OFFSET] = 3;
  Edid[EDID_INPUT_OFFSET]    = EDID_INPUT_DIGITAL;
  Edid[23]                   = 255;
  Edid[24]                   = 0x2F;
  CoreCopy (Edid + 25, Chromaticity, sizeof (Chromaticity));
  for (UINT32 Index = 38; Index <= 53; Index++) {
    Edid[Index] = 0x01;
  }
  CoreCopy (Edid + EDID_FIRST_DTD_OFFSET, Panel->Dtd, VBT_DTD_SIZE);

  // Display name descriptor.
  Edid[75] = 0xFC;
  for (UINT32 Index = 0; Index < sizeof (Name) - 1; Index++) {
    Edid[77 + Index] = (UINT8)Name[Index];
  }

  //
  // Range limits from the panel's own timing: totals are active plus
  // blanking, the clock is in 10 kHz units. A DTD without totals (an empty
  // panel entry) gives rates of 0 rather than a division by zero.
  //
  Dtd            = Panel->Dtd;
  Clock          = (UINT32)Dtd[0] | ((UINT32)Dtd[1] << 8);
  TotalWidth     = (((UINT32)(Dtd[4] >> 4) << 8) | Dtd[2]) + (((UINT32)(Dtd[4] & 0xF) << 8) | Dtd[3]);
  TotalHeight    = (((UINT32)(Dtd[7] >> 4) << 8) | Dtd[5]) + (((UINT32)(Dtd[7] & 0xF) << 8) | Dtd[6]);
  VerticalRate   = (TotalWidth * TotalHeight == 0) ? 0 : Clock * 10000u / (TotalWidth * TotalHeight);
  HorizontalRate = (TotalWidth == 0) ? 0 : Clock * 10u / TotalWidth;
  Edid[93]  = 0xFD;
  Edid[95]  = (UINT8)VerticalRate;
  Edid[96]  = (UINT8)(VerticalRate + 1);
  Edid[97]  = (UINT8)HorizontalRate;
  Edid[98]  = (UINT8)(HorizontalRate + 1);
  Edid[99]  = (UINT8)(Clock / 1000 + 1);
  Edid[100] = 1;

  // Dummy descriptor.
  Edid[111] = 0x10;

  Sum = 0;
  for (UINT32 Index = 0; Index < EDID_BLOCK_SIZE - 1; Index++) {
    Sum = (UINT8)(Sum + Edid[Index]);
  }
  Edid[EDID_BLOCK_SIZE - 1] = (UINT8)(0x100 - Sum);
}

STATIC
BOOLEAN
Synthesise (
  IN OUT GFX_DISPLAY_INFO      *Display,
  IN     CONST GFX_DETECT_OPS  *Ops
  )
{
  UINT8  *Edid;

  Edid = (UINT8 *)Ops->Allocate (Ops->Context, EDID_BLOCK_SIZE);
  if (Edid == NULL) {
    return FALSE;
  }
  GfxSynthesiseEdid (&Display->Panel, Edid);
  Display->Edid            = Edid;
  Display->EdidSize        = EDID_BLOCK_SIZE;
  Display->EdidValid       = TRUE;
  Display->EdidSynthesised = TRUE;
  return TRUE;
}

STATIC
BOOLEAN
ReadEdid (
  IN OUT GFX_DISPLAY_INFO      *Display,
  IN     UINT32                Bus,
  IN     CONST GFX_DETECT_OPS  *Ops
  )
{
  UINT8   *Edid;
  UINT32  Size;

  Edid = NULL;
  Size = 0;
  if (EFI_ERROR (Ops->ReadEdid (Ops->Context, Bus, &Edid, &Size)) || !GfxEdidValid (Edid, Size)) {
    if (Edid != NULL) {
      Ops->Free (Ops->Context, Edid);
    }
    return FALSE;
  }
  Display->Edid      = Edid;
  Display->EdidSize  = Size;
  Display->EdidValid = TRUE;
  return TRUE;
}

STATIC
BOOLEAN
DetectExternal (
  IN OUT GFX_DISPLAY_INFO      *Display,
  IN OUT UINT8                 *PanelFallback,
  IN     CONST GFX_DETECT_OPS  *Ops
  )
{
  if (Ops->QueryExternal != NULL) {
    Ops->QueryExternal (Ops->Context);
  }
  if (Display->VbtDeviceType == VBT_DEVICE_TYPE_HDMI) {
    Display->Present    = TRUE;
    Display->OutputType = GFX_OUTPUT_HDMI;
  }
  if (!Display->Present) {
    return FALSE;
  }
  if (ReadEdid (Display, EDID_I2C_BUS_HDMI, Ops)) {
    return TRUE;
  }
  Display->Present = FALSE;
  *PanelFallback   = 0;
  return FALSE;
}

STATIC
BOOLEAN
DetectPanel (
  IN     CONST GFX_VBT_BLOCKS  *Blocks,
  IN OUT GFX_DISPLAY_INFO      *Display,
  IN     UINT8                 PanelFallback,
  IN     CONST GFX_DETECT_OPS  *Ops
  )
{
  UINT8  Depth;

  if (Ops->QueryLid != NULL) {
    Ops->QueryLid (Ops->Context);
  }
  if (Display->VbtDeviceType == VBT_DEVICE_TYPE_MIPI_PANEL) {
    Display->Present    = TRUE;
    Display->OutputType = GFX_OUTPUT_MIPI;
  }
  if (!Display->Present) {
    return FALSE;
  }
  if (!Display->Panel.OwnEdid) {
    return Synthesise (Display, Ops);
  }
  if (ReadEdid (Display, EDID_I2C_BUS_PANEL, Ops)) {
    if ((Display->Edid[EDID_REVISION_OFFSET] == 4) && ((Display->Edid[EDID_INPUT_OFFSET] & EDID_INPUT_DIGITAL) != 0)) {
      Depth = (Display->Edid[EDID_INPUT_OFFSET] >> 4) & 0x7;
      if (Depth == 1) {
        Display->Panel.BitsPerPixel = 18;
      } else if (Depth == 2) {
        Display->Panel.BitsPerPixel = 24;
      } else if (Depth == 3) {
        Display->Panel.BitsPerPixel = 30;
      }
    }
    CoreCopy (Display->Panel.Dtd, Display->Edid + EDID_FIRST_DTD_OFFSET, VBT_DTD_SIZE);
    return TRUE;
  }
  if ((GfxVbtByte (Blocks, VBT_BLOCK_COMBINATIONS, VBT_DETECT_PARAMETER1_OFFSET) == VBT_DISPLAY_BIT_PANEL) &&
      (GfxVbtByte (Blocks, VBT_BLOCK_COMBINATIONS, VBT_DETECT_PARAMETER2_OFFSET) != PanelFallback))
  {
    return Synthesise (Display, Ops);
  }
  return FALSE;
}

VOID
GfxDetectDisplays (
  IN     CONST GFX_VBT_BLOCKS  *Blocks,
  IN OUT GFX_DISPLAY_LIST      *List,
  IN OUT UINT8                 *PanelFallback,
  IN     CONST GFX_DETECT_OPS  *Ops
  )
{
  BOOLEAN           Keep[GFX_MAX_DISPLAYS];
  GFX_DISPLAY_INFO  *Display;
  UINT32            Kept;

  for (UINT32 Index = 0; Index < List->Count; Index++) {
    Keep[Index] = FALSE;
  }
  for (UINT32 Index = 0; Index < List->Count; Index++) {
    if (List->Displays[Index].Kind == GFX_KIND_EXTERNAL) {
      Keep[Index] = DetectExternal (&List->Displays[Index], PanelFallback, Ops);
    }
  }
  for (UINT32 Index = 0; Index < List->Count; Index++) {
    if (List->Displays[Index].Kind == GFX_KIND_PANEL) {
      Keep[Index] = DetectPanel (Blocks, &List->Displays[Index], *PanelFallback, Ops);
    }
  }

  Kept = 0;
  for (UINT32 Index = 0; Index < List->Count; Index++) {
    Display = &List->Displays[Index];
    if (!Keep[Index]) {
      if (Display->Edid != NULL) {
        Ops->Free (Ops->Context, Display->Edid);
      }
      continue;
    }
    if (Kept != Index) {
      List->Displays[Kept] = *Display;
    }
    List->Displays[Kept].DisplayIndex = Kept;
    Kept++;
  }
  List->Count = Kept;
}

VOID
GfxReleaseDisplays (
  IN OUT GFX_DISPLAY_LIST      *List,
  IN     CONST GFX_DETECT_OPS  *Ops
  )
{
  for (UINT32 Index = 0; Index < List->Count; Index++) {
    if (List->Displays[Index].Edid != NULL) {
      Ops->Free (Ops->Context, List->Displays[Index].Edid);
      List->Displays[Index].Edid = NULL;
    }
  }
  List->Count = 0;
}

UINT8
GfxDisplayBit (
  IN CONST GFX_DISPLAY_INFO  *Display
  )
{
  switch (Display->Kind) {
    case GFX_KIND_CRT:
      return VBT_DISPLAY_BIT_CRT;
    case GFX_KIND_PANEL:
      return VBT_DISPLAY_BIT_PANEL;
    case GFX_KIND_EXTERNAL:
      if (Display->PortAttachment == 0) {
        return VBT_DISPLAY_BIT_EXTERNAL0;
      } else if (Display->PortAttachment == 1) {
        return VBT_DISPLAY_BIT_EXTERNAL1;
      } else if (Display->PortAttachment == 2) {
        return VBT_DISPLAY_BIT_EXTERNAL2;
      }
      return 0;
    default:
      return 0;
  }
}

/// The first detected display whose bit is Bit.
STATIC
BOOLEAN
DisplayOfBit (
  IN  CONST GFX_DISPLAY_LIST  *List,
  IN  UINT8                   Bit,
  OUT UINT32                  *Index
  )
{
  for (UINT32 Display = 0; Display < List->Count; Display++) {
    if (GfxDisplayBit (&List->Displays[Display]) == Bit) {
      *Index = Display;
      return TRUE;
    }
  }
  return FALSE;
}

UINT32
GfxPlanChildren (
  IN  CONST GFX_VBT_BLOCKS    *Blocks,
  IN  CONST GFX_DISPLAY_LIST  *List,
  OUT GFX_CHILD_PLAN          *Plans
  )
{
  UINT32  Count;
  UINT32  Planned;
  UINT32  Triple;
  UINT8   Primary;
  UINT8   Secondary;
  UINT32  First;
  UINT32  Second;

  if (List->Count == 0) {
    return 0;
  }
  Planned = 0;
  Count   = GfxVbtWord (Blocks, VBT_BLOCK_COMBINATIONS, VBT_COMBINATION_COUNT_OFFSET);
  for (UINT32 Index = 0; (Index < Count) && (Planned < GFX_MAX_CHILDREN); Index++) {
    Triple = VBT_COMBINATION_TABLE_OFFSET + Index * VBT_COMBINATION_ENTRY_SIZE;
    if (!GfxVbtHas (Blocks, VBT_BLOCK_COMBINATIONS, Triple, VBT_COMBINATION_ENTRY_SIZE)) {
      //
      // A count beyond the block: the triples that are not there are not read.
      //
      break;
    }
    Primary   = GfxVbtByte (Blocks, VBT_BLOCK_COMBINATIONS, Triple);
    Secondary = GfxVbtByte (Blocks, VBT_BLOCK_COMBINATIONS, Triple + 1);
    if ((Primary == 0) || !DisplayOfBit (List, Primary, &First)) {
      continue;
    }
    if (Secondary == 0) {
      Plans[Planned].Configuration = 0;
      Plans[Planned].Display[0]    = First;
      Plans[Planned].Display[1]    = First;
      Planned++;
    } else if (DisplayOfBit (List, Secondary, &Second) && (Second != First)) {
      Plans[Planned].Configuration = 1;
      Plans[Planned].Display[0]    = First;
      Plans[Planned].Display[1]    = Second;
      Planned++;
    }
  }
  if (Planned == 0) {
    for (UINT32 Index = 0; (Index < List->Count) && (Planned < GFX_MAX_CHILDREN); Index++) {
      Plans[Planned].Configuration = 0;
      Plans[Planned].Display[0]    = Index;
      Plans[Planned].Display[1]    = Index;
      Planned++;
    }
  }
  return Planned;
}

STATIC
BOOLEAN
DisplayMode (
  IN  CONST GFX_DISPLAY_INFO  *Display,
  OUT UINT32                  *Width,
  OUT UINT32                  *Height
  )
{
  if ((Display == NULL) || !Display->EdidValid || (Display->Edid == NULL) ||
      (Display->EdidSize < EDID_FIRST_DTD_OFFSET + VBT_DTD_SIZE))
  {
    return FALSE;
  }
  GfxDtdResolution (Display->Edid + EDID_FIRST_DTD_OFFSET, Width, Height);
  return TRUE;
}

BOOLEAN
GfxChildMode (
  IN  CONST GFX_DISPLAY_INFO  *First,
  IN  CONST GFX_DISPLAY_INFO  *Second OPTIONAL,
  OUT UINT32                  *Width,
  OUT UINT32                  *Height
  )
{
  UINT32   W;
  UINT32   H;
  BOOLEAN  Found;

  Found = FALSE;
  if (DisplayMode (First, &W, &H)) {
    *Width  = W;
    *Height = H;
    Found   = TRUE;
  }
  if (DisplayMode (Second, &W, &H)) {
    *Width  = Found && (*Width < W) ? *Width : W;
    *Height = Found && (*Height < H) ? *Height : H;
    Found   = TRUE;
  }
  return Found;
}
