/** @file
  The display PLL divider table, built from its rule, and the divider choice
  for a pixel clock.
**/
#include <Library/GfxModeLib.h>

namespace {

// Divider register values for m = 40 .. 65.
CONST UINT32 mMCodes[GFX_PLL_M_MAX - GFX_PLL_M_MIN + 1] = {
  265, 388, 194, 353, 432, 216, 108, 310, 155, 333, 166, 83, 41,
  276, 138, 325, 162, 337, 168, 340, 170, 341, 426, 469, 234, 373
};

UINT32 Distance (UINT32 A, UINT32 B) { return A > B ? A - B : B - A; }

}  // namespace

VOID
GfxBuildPllTable (OUT GFX_PLL_DIVIDER *Table)
{
  UINT32 Count = 0;
  // Every (m, p) whose frequency is in range, by p from the largest divider
  // down and m upwards, placed by insertion so the table ascends; entries of
  // equal frequency keep that order.
  for (UINT32 P = GFX_PLL_P_MAX; P >= GFX_PLL_P_MIN; P--) {
    for (UINT32 M = GFX_PLL_M_MIN; M <= GFX_PLL_M_MAX; M++) {
      UINT32 Frequency = (GFX_PLL_REFERENCE_10KHZ * M + P / 2) / P;
      if (Frequency > GFX_PLL_FREQUENCY_MAX || Count == GFX_PLL_TABLE_ENTRIES) {
        continue;
      }
      UINT32 At = Count;
      while (At > 0 && Table[At - 1].Frequency > Frequency) {
        Table[At] = Table[At - 1];
        At--;
      }
      Table[At].Frequency = Frequency;
      Table[At].M         = (UINT8)M;
      Table[At].P         = (UINT8)P;
      Count++;
    }
  }
  // The last entry fills the rest of the table.
  for (UINT32 Index = Count; Index < GFX_PLL_TABLE_ENTRIES && Count > 0; Index++) {
    Table[Index] = Table[Count - 1];
  }
}

UINT32
GfxPllMCode (IN UINT8 M)
{
  if (M < GFX_PLL_M_MIN || M > GFX_PLL_M_MAX) {
    return 0;
  }
  return mMCodes[M - GFX_PLL_M_MIN];
}

EFI_STATUS
GfxPllTarget (IN UINT32 ClockKhz, IN UINT8 Interface, IN UINT8 Flag18, OUT UINT32 *Target)
{
  UINT64 Value;
  if (Target == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  if (Interface == GFX_PANEL_INTERFACE_3) {
    Value = (UINT64)ClockKhz * 6 / 10;
  } else if (Interface == GFX_PANEL_INTERFACE_1 || Interface == GFX_PANEL_INTERFACE_4) {
    UINT64 BitsPerLane = (Flag18 == 0 || Flag18 == 1) ? 24 : 18;
    Value = ((UINT64)ClockKhz * BitsPerLane / 4000) * 100;
  } else {
    return EFI_INVALID_PARAMETER;
  }
  if (Value < GFX_PLL_TARGET_MIN || Value > GFX_PLL_TARGET_MAX) {
    return EFI_INVALID_PARAMETER;
  }
  *Target = (UINT32)Value;
  return EFI_SUCCESS;
}

UINT32
GfxPllChooseEntry (IN CONST GFX_PLL_DIVIDER *Table, IN UINT32 Target)
{
  UINT32 Index = 0;
  while (Index < GFX_PLL_TABLE_ENTRIES && Table[Index].Frequency <= Target) {
    Index++;
  }
  if (Index == 0) {
    return 0;
  }
  if (Index == GFX_PLL_TABLE_ENTRIES) {
    // Every entry is at or below the target: the nearest is the highest one,
    // not entry 0 (which would program the lowest frequency of the table).
    return GFX_PLL_TABLE_ENTRIES - 1;
  }
  if (Distance (Table[Index].Frequency, Target) < Distance (Table[Index - 1].Frequency, Target)) {
    return Index;
  }
  return Index - 1;
}
