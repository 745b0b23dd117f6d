/** @file
  Mode-setting helpers without hardware: the script builder, the fixed
  timings of external displays, the per-slot decision of mode programming
  and the DSI backlight's PWM exponent.
**/
#include <Library/GfxModeLib.h>

namespace {

VOID
Append (GFX_SCRIPT_BUILDER *B, UINT8 Operation, UINT8 Byte1, UINT8 Byte2, UINT8 Byte3, UINT32 Value)
{
  if (B->Overflow || B->Size - B->Length < GFX_SCRIPT_RECORD_SIZE) {
    B->Overflow = TRUE;
    return;
  }
  UINT8 *R = B->Bytes + B->Length;
  R[0] = Operation;
  R[1] = Byte1;
  R[2] = Byte2;
  R[3] = Byte3;
  for (UINT32 I = 0; I < 4; I++) {
    R[4 + I] = (UINT8)(Value >> (8 * I));
  }
  R[8] = 0;
  B->Length += GFX_SCRIPT_RECORD_SIZE;
}

// The fixed timings, in table order: 1360x768 twice, then 1024x768,
// 1280x1024, 1600x1200 and 1920x1440, all at 32 bits per pixel.
struct ExternalTiming {
  UINT32  Width, Height;
  UINT8   Dtd[GFX_DTD_SIZE];
};
CONST ExternalTiming mExternalTimings[] = {
  { 1360, 768,  { 0xfe, 0x24, 0x50, 0x83, 0x52, 0x00, 0x14, 0x30, 0x73, 0x08, 0xc4, 0x80, 0, 0, 0, 0, 0, 0x1e } },
  { 1360, 768,  { 0xfe, 0x24, 0x50, 0x83, 0x52, 0x00, 0x14, 0x30, 0x73, 0x08, 0xc4, 0x80, 0, 0, 0, 0, 0, 0x1e } },
  { 1024, 768,  { 0x64, 0x19, 0x00, 0x40, 0x41, 0x00, 0x26, 0x30, 0x18, 0x88, 0x36, 0x00, 0, 0, 0, 0, 0, 0x18 } },
  { 1280, 1024, { 0x30, 0x2a, 0x00, 0x98, 0x51, 0x00, 0x2a, 0x40, 0x30, 0x70, 0x13, 0x00, 0, 0, 0, 0, 0, 0x1e } },
  { 1600, 1200, { 0x48, 0x3f, 0x40, 0x30, 0x62, 0xb0, 0x32, 0x40, 0x40, 0xc0, 0x13, 0x00, 0, 0, 0, 0, 0, 0x1e } },
  { 1920, 1440, { 0x68, 0x5b, 0x80, 0xa8, 0x72, 0xa0, 0x3c, 0x50, 0x80, 0xd0, 0x13, 0x00, 0, 0, 0, 0, 0, 0x1c } },
};
CONST UINT32 mExternalBitsPerPixel = 32;

}  // namespace

VOID
GfxScriptInit (OUT GFX_SCRIPT_BUILDER *Builder, IN UINT8 *Buffer, IN UINTN Size)
{
  Builder->Bytes    = Buffer;
  Builder->Size     = Size;
  Builder->Length   = 0;
  Builder->Overflow = FALSE;
}

VOID
GfxScriptWrite (IN OUT GFX_SCRIPT_BUILDER *Builder, IN UINT32 Offset, IN UINT32 Value)
{
  Append (Builder, GFX_SCRIPT_WRITE, (UINT8)Offset, (UINT8)(Offset >> 8), (UINT8)(Offset >> 16), Value);
}

VOID
GfxScriptStall (IN OUT GFX_SCRIPT_BUILDER *Builder, IN UINT32 Microseconds)
{
  Append (Builder, GFX_SCRIPT_STALL, 0, 0, 0, Microseconds);
}

VOID
GfxScriptLpControl (IN OUT GFX_SCRIPT_BUILDER *Builder, IN UINT32 Word)
{
  Append (Builder, GFX_SCRIPT_DSI, GFX_DSI_LP_CONTROL, 0, 0, Word);
}

VOID
GfxScriptLpData (IN OUT GFX_SCRIPT_BUILDER *Builder, IN CONST UINT8 *Data, IN UINT8 Count)
{
  // The first record carries four data bytes in its value field; further
  // records carry eight each, over all their bytes after the first.
  UINTN Records = 1;
  if (Count > 4) {
    Records += ((UINTN)Count - 4 + 7) / 8;
  }
  if (Builder->Overflow || Builder->Size - Builder->Length < Records * GFX_SCRIPT_RECORD_SIZE) {
    Builder->Overflow = TRUE;
    return;
  }
  UINT8 *R = Builder->Bytes + Builder->Length;
  for (UINTN I = 0; I < Records * GFX_SCRIPT_RECORD_SIZE; I++) {
    R[I] = 0;
  }
  R[0] = GFX_SCRIPT_DSI;
  R[1] = GFX_DSI_LP_DATA;
  R[2] = Count;
  // The interpreter sends whole words from the value field on, so the data
  // runs on contiguously from byte 4 across the record boundary.
  for (UINTN I = 0; I < Count; I++) {
    R[4 + I] = Data[I];
  }
  Builder->Length += Records * GFX_SCRIPT_RECORD_SIZE;
}

VOID
GfxScriptBridgeWrite (IN OUT GFX_SCRIPT_BUILDER *Builder, IN UINT16 Register, IN UINT32 Value)
{
  CONST UINT8 Data[6] = {
    (UINT8)Register, (UINT8)(Register >> 8), (UINT8)Value, (UINT8)(Value >> 8), (UINT8)(Value >> 16), (UINT8)(Value >> 24)
  };
  GfxScriptLpData (Builder, Data, sizeof (Data));
  GfxScriptLpControl (Builder, 0x0629);
}

VOID
GfxScriptEnd (IN OUT GFX_SCRIPT_BUILDER *Builder)
{
  if (Builder->Overflow || Builder->Length == Builder->Size) {
    Builder->Overflow = TRUE;
    return;
  }
  Builder->Bytes[Builder->Length++] = GFX_SCRIPT_END;
}

BOOLEAN
GfxExternalDtd (IN UINT32 Width, IN UINT32 Height, IN UINT32 BitsPerPixel, OUT UINT8 *Dtd)
{
  for (CONST ExternalTiming &Row : mExternalTimings) {
    if (Row.Width == Width && Row.Height == Height && BitsPerPixel == mExternalBitsPerPixel) {
      for (UINT32 I = 0; I < GFX_DTD_SIZE; I++) {
        Dtd[I] = Row.Dtd[I];
      }
      return TRUE;
    }
  }
  return FALSE;
}

GFX_SLOT_ACTION
GfxSlotAction (IN CONST VOID *Driven OPTIONAL, IN BOOLEAN DrivenPlain, IN CONST VOID *New OPTIONAL, IN BOOLEAN NewPlain)
{
  GFX_SLOT_ACTION Action = { FALSE, FALSE };
  Action.SwitchOff = Driven != NULL && (Driven != New || DrivenPlain);
  CONST VOID *Remaining = Action.SwitchOff ? NULL : Driven;
  Action.FullEnable = New != NULL && (NewPlain || New != Remaining);
  return Action;
}

UINT32
GfxBacklightExponent (IN UINT32 ClockKhz, IN UINT32 PwmHz)
{
  if (PwmHz == 0) {
    return 0;
  }
  UINT64 F = (UINT64)ClockKhz * 10000 / ((UINT64)PwmHz * 255);
  for (UINT32 N = 0; N <= 15; N++) {
    UINT64 Power = 1ull << N;
    if (Power >= F) {
      UINT64 Lower = N == 0 ? 0 : Power / 2;
      if (N > 0 && F - Lower < Power - F) {
        return N - 1;
      }
      return N;
    }
  }
  return 0;
}
