/** @file
  Timing conversion of a detailed timing descriptor and the pipe and DSI
  timing register values derived from it.
**/
#include <Library/GfxModeLib.h>

VOID
GfxTimingFromDtd (IN CONST UINT8 *Dtd, OUT GFX_TIMING *Timing)
{
  CONST UINT8 *B = Dtd;
  Timing->ClockKhz    = (UINT32)(B[0] | B[1] << 8) * 10;
  Timing->HActive     = (UINT32)(B[4] >> 4) << 8 | B[2];
  Timing->HBlank      = (UINT32)(B[4] & 0xF) << 8 | B[3];
  Timing->HSyncOffset = (UINT32)(B[11] >> 6) << 8 | B[8];
  Timing->HSyncWidth  = (UINT32)((B[11] >> 4) & 3) << 8 | B[9];
  Timing->VActive     = (UINT32)(B[7] >> 4) << 8 | B[5];
  Timing->VBlank      = (UINT32)(B[7] & 0xF) << 8 | B[6];
  Timing->VSyncOffset = (UINT32)((B[11] >> 2) & 3) << 4 | B[10] >> 4;
  Timing->VSyncWidth  = (UINT32)(B[11] & 3) << 4 | (B[10] & 0xF);
  Timing->HBorder     = B[15];
  Timing->VBorder     = B[16];
  Timing->Interlaced  = (UINT8)(B[17] >> 7);
  // The pipe takes widths in steps of four: the active width grows by its
  // low bits and the blank shrinks by as much, keeping the total. A blank
  // smaller than that stays 0 rather than wrapping.
  UINT32 Low = Timing->HActive & 3;
  if (Low != 0) {
    Timing->HActive += Low;
    Timing->HBlank   = Timing->HBlank >= Low ? Timing->HBlank - Low : 0;
  }
  Timing->HPolarity = 0;
  Timing->VPolarity = 0;
  if ((B[17] & 0x18) == 0x18) {
    Timing->HPolarity = (B[17] & BIT1) ? 2 : 1;
    Timing->VPolarity = (B[17] & BIT2) ? 2 : 1;
  }
}

UINT32
GfxProgrammedWidth (IN UINT32 Width)
{
  return Width + (Width & 3);
}

UINT32
GfxPlaneStride (IN UINT32 Width)
{
  return (Width * 4 + 63) & ~63u;
}

VOID
GfxPipeTimingValues (IN CONST GFX_TIMING *T, OUT UINT32 *Values)
{
  UINT32 Ha = T->HActive - 1;
  UINT32 S  = Ha + T->HBorder + T->HSyncOffset;
  UINT32 E  = (T->Interlaced ? 2 * T->VActive : T->VActive) - 1;
  UINT32 F  = E + (T->Interlaced ? 2 * T->VBlank : T->VBlank) + 2 * T->VBorder;
  UINT32 Vt = E + T->VBorder + (T->Interlaced ? 2 * T->VSyncOffset : T->VSyncOffset);
  Values[0] = Ha | (Ha + T->HBlank + 2 * T->HBorder) << 16;
  Values[1] = (Ha + T->HBorder) | (Ha + T->HBorder + T->HBlank) << 16;
  Values[2] = S | (S + T->HSyncWidth) << 16;
  Values[3] = E | F << 16;
  Values[4] = (E + T->VBorder) | (F - T->VBorder) << 16;
  Values[5] = Vt | (Vt + T->VSyncWidth) << 16;
}

VOID
GfxDsiTimingValues (IN CONST GFX_TIMING *T, IN UINT8 Flag18, OUT UINT32 *Values)
{
  UINT32 O = Flag18 == 2 ? 9 : 1;
  UINT32 M = Flag18 == 2 ? 4 : 3;
  UINT32 D = 4 * O;
  UINT32 W = T->HActive + 2 * T->HBorder;
  Values[0] = W | T->VActive << 16;
  Values[1] = T->HSyncWidth * M / D;
  Values[2] = M * (T->HBlank - T->HSyncWidth - T->HSyncOffset) / D;
  Values[3] = T->HSyncOffset * M / D;
  Values[4] = M * W / D;
  Values[5] = T->VSyncWidth;
  Values[6] = T->VBlank - T->VSyncOffset - T->VSyncWidth;
  Values[7] = T->VSyncOffset;
}
