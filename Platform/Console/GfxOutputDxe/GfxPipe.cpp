/** @file
  Mode programming of a child's displays: the two display slots and what
  each drives, the timing record of a display, the pipe timing generator,
  the primary plane, plane and pipe off, and the HDMI port's fixed sequence
  and its switch-off.

  The first programming of a display in its slot is a full bring-up (the
  HDMI sequence, or the DSI bring-up of the built-in panel); a later one of
  the same display only re-times the plane and the pipe source and leaves
  the panel powered. A display without an EDID that is not the built-in
  panel is always switched off and brought up anew.
**/
#include "GfxOutputDxe.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Platform/PmicRegisters.h>

#define GFX_SLOT_COUNT             2u
#define GFX_RETIME_STALL_US        15000u
#define GFX_PIPE_OFF_POLLS         42u
#define GFX_PIPE_OFF_STALL_US      500u
#define GFX_HDMI_STEP_STALL_US     100u
#define GFX_HDMI_PLL_STALL_US      1000u

UINT32  mGfxTimingPipe;
UINT32  mGfxPlanePipe;
UINT32  mGfxPllPipe;

/// The display each slot drives (NULL: none).
STATIC GFX_DISPLAY  *mGfxDriven[GFX_SLOT_COUNT];

BOOLEAN
GfxDisplayDriven (
  IN CONST GFX_DISPLAY  *Display
  )
{
  return (Display != NULL) && ((mGfxDriven[0] == Display) || (mGfxDriven[1] == Display));
}

/// No EDID and not the built-in panel: such a display is never kept running.
STATIC
BOOLEAN
IsPlain (
  IN CONST GFX_DISPLAY  *Display
  )
{
  return (Display != NULL) && !Display->Info.EdidValid && (Display->Info.Kind != GFX_KIND_PANEL);
}

STATIC
VOID
SelectPipe (
  IN CONST GFX_DISPLAY  *Display
  )
{
  mGfxTimingPipe = Display->Info.Head;
  mGfxPlanePipe  = Display->Info.Head;
  mGfxPllPipe    = Display->Info.Head;
}

VOID
GfxDisplayTiming (
  IN  CONST GFX_DISPLAY       *Display,
  IN  CONST GFX_MODE_REQUEST  *Mode OPTIONAL,
  OUT GFX_TIMING              *Timing
  )
{
  UINT8  Dtd[GFX_DTD_SIZE];

  if (Display->Info.Kind == GFX_KIND_PANEL) {
    if (Display->Info.EdidValid && (Display->Info.Edid != NULL)) {
      GfxTimingFromDtd (Display->Info.Edid + EDID_FIRST_DTD_OFFSET, Timing);
    } else {
      GfxTimingFromDtd (Display->Info.Panel.Dtd, Timing);
    }
    return;
  }
  // An external display runs the fixed timing of the mode; a mode without
  // one leaves the record as it was.
  if ((Mode != NULL) && GfxExternalDtd (Mode->Width, Mode->Height, Mode->BytesPerPixel * 8, Dtd)) {
    GfxTimingFromDtd (Dtd, Timing);
  }
}

VOID
GfxProgramPipeTiming (
  IN CONST GFX_TIMING        *Timing,
  IN CONST GFX_MODE_REQUEST  *Mode
  )
{
  UINT32  Values[GFX_PIPE_TIMING_COUNT];
  UINT32  Base;

  GfxPipeTimingValues (Timing, Values);
  Base = GFX_REG_PIPE_TIMING (mGfxTimingPipe);
  for (UINT32 Index = 0; Index < GFX_PIPE_TIMING_COUNT; Index++) {
    GfxDirectWrite32 (Base + 4 * Index, Values[Index]);
  }
  GfxDirectWrite32 (GFX_REG_PIPE_SOURCE (mGfxTimingPipe), (Mode->Width - 1) << 16 | (Mode->Height - 1));
}

/// Stride, offset and the 32-bit BGRX format of the selected plane.
STATIC
VOID
ProgramPlane (
  IN CONST GFX_MODE_REQUEST  *Mode
  )
{
  UINT32  Control;

  GfxWrite32 (GFX_REG_PLANE_STRIDE (mGfxPlanePipe), GfxPlaneStride (Mode->Width));
  GfxWrite32 (GFX_REG_PLANE_OFFSET (mGfxPlanePipe), 0);
  GfxWrite32 (GFX_REG_PLANE_SURFACE (mGfxPlanePipe), GfxRead32 (GFX_REG_PLANE_SURFACE (mGfxPlanePipe)));
  Control = GfxRead32 (GFX_REG_PLANE_CONTROL (mGfxPlanePipe)) & ~GFX_PLANE_FORMAT_MASK;
  GfxWrite32 (GFX_REG_PLANE_CONTROL (mGfxPlanePipe), Control | GFX_PLANE_FORMAT_BGRX);
}

VOID
GfxPlaneOff (
  VOID
  )
{
  GfxAnd32 (GFX_REG_PLANE_CONTROL (mGfxPlanePipe), ~GFX_PLANE_ENABLE);
  GfxWrite32 (GFX_REG_PLANE_SURFACE (mGfxPlanePipe), GfxRead32 (GFX_REG_PLANE_SURFACE (mGfxPlanePipe)));
  GfxVgaOff ();
}

VOID
GfxPipeOff (
  VOID
  )
{
  GfxAnd32 (GFX_REG_PIPE_CONFIG (mGfxPlanePipe), ~GFX_PIPE_ENABLE);
  for (UINT32 Poll = 0; Poll < GFX_PIPE_OFF_POLLS; Poll++) {
    if ((GfxRead32 (GFX_REG_PIPE_CONFIG (mGfxPlanePipe)) & GFX_PIPE_ACTIVE) == 0) {
      return;
    }
    gBS->Stall (GFX_PIPE_OFF_STALL_US);
  }
  DEBUG ((DEBUG_INFO, "GfxOutputDxe: pipe %d still active after it was disabled\n", mGfxPlanePipe));
}

/// The HDMI port on pipe B: 1280 x 720 (1650 x 750 total) from a 1360 x 768
/// source scaled by the panel fitter, at the register base's fixed address.
STATIC
VOID
HdmiSequence (
  VOID
  )
{
  STATIC CONST struct {
    UINT32  Offset;
    UINT32  Value;
  } Steps[] = {
    { GFX_REG_70500,                     0x7B000000 },
    { GFX_REG_70504,                     0x6C000000 },
    { GFX_REG_PLL_CONTROL_B,             0          },
    { GFX_REG_PLL_DIVIDER (GFX_PIPE_B),  0x101BE    },
    { GFX_REG_PLL_CONTROL_B,             0x50000    },
    { GFX_REG_PLL_CONTROL_B,             0x80050000 },
  }, Pipe[] = {
    { GFX_REG_PLANE_CONTROL (GFX_PIPE_B),     0x99000000             },
    { GFX_REG_PLANE_STRIDE (GFX_PIPE_B),      5440                   },
    { GFX_REG_PLANE_OFFSET (GFX_PIPE_B),      0                      },
    { GFX_REG_PLANE_POSITION (GFX_PIPE_B),    0                      },
    { GFX_REG_PLANE_SIZE (GFX_PIPE_B),        0x02FF054F             },
    { GFX_REG_PLANE_SURFACE (GFX_PIPE_B),     0                      },
    { GFX_REG_VGA_CONTROL,                    GFX_VGA_DISABLE        },
    { GFX_REG_HDMI_SETTINGS,                  0xAA1B8700             },
    { GFX_REG_HDMI_CONTROL,                   0xC0000A10             },
    { GFX_REG_PIPE_TIMING (GFX_PIPE_B) + 0x00, 0x067104FF            },
    { GFX_REG_PIPE_TIMING (GFX_PIPE_B) + 0x04, 0x067104FF            },
    { GFX_REG_PIPE_TIMING (GFX_PIPE_B) + 0x08, 0x0595056D            },
    { GFX_REG_PIPE_TIMING (GFX_PIPE_B) + 0x0C, 0x02ED02CF            },
    { GFX_REG_PIPE_TIMING (GFX_PIPE_B) + 0x10, 0x02ED02CF            },
    { GFX_REG_PIPE_TIMING (GFX_PIPE_B) + 0x14, 0x02D902D4            },
    { GFX_REG_PIPE_SOURCE (GFX_PIPE_B),       0x054F02FF             },
    { GFX_REG_PANEL_FITTER,                   GFX_PANEL_FITTER_PIPE_B },
    { GFX_REG_PIPE_CONFIG (GFX_PIPE_B),       GFX_PIPE_ENABLE        },
    { GFX_REG_PIPE_B_STATUS,                  GFX_PIPE_B_STATUS_HDMI },
  };

  for (UINTN Index = 0; Index < ARRAY_SIZE (Steps); Index++) {
    MmioWrite32 (GFX_REGISTER_BASE + Steps[Index].Offset, Steps[Index].Value);
  }
  gBS->Stall (GFX_HDMI_PLL_STALL_US);
  for (UINTN Index = 0; Index < ARRAY_SIZE (Pipe); Index++) {
    MmioWrite32 (GFX_REGISTER_BASE + Pipe[Index].Offset, Pipe[Index].Value);
  }
}

STATIC
VOID
HdmiOff (
  VOID
  )
{
  GfxAnd32 (GFX_REG_HDMI_CONTROL, ~GFX_HDMI_ENABLE);
  gBS->Stall (GFX_HDMI_STEP_STALL_US);
  GfxPlaneOff ();
  gBS->Stall (GFX_HDMI_STEP_STALL_US);
  GfxPipeOff ();
  gBS->Stall (GFX_HDMI_STEP_STALL_US);
  GfxWrite32 (GFX_REG_PANEL_FITTER, 0);
  gBS->Stall (GFX_HDMI_STEP_STALL_US);
  GfxAnd32 (GFX_REG_PLL_CONTROL (mGfxPllPipe), ~GFX_PLL_ENABLE);
  gBS->Stall (GFX_HDMI_STEP_STALL_US);
}

STATIC
VOID
SwitchOff (
  IN GFX_DISPLAY  *Display
  )
{
  EFI_STATUS  Status;

  // The registers of the display being switched off, not of the last one
  // programmed.
  SelectPipe (Display);
  if (Display->Info.OutputType == GFX_OUTPUT_HDMI) {
    HdmiOff ();
  } else if (Display->Info.Kind == GFX_KIND_PANEL) {
    GfxCancelBacklightTimer ();
    Status = GfxPmicSetBit0 (PMIC_REG_BACKLIGHT_ENABLE, FALSE);
    if (EFI_ERROR (Status)) {
      DEBUG ((DEBUG_ERROR, "GfxOutputDxe: backlight off failed: %r\n", Status));
    }
    gBS->Stall (Display->Info.Panel.PowerOffDelayUs);
  }
}

/// Clear the frame buffer for the mode: its stride times its height, in 8-byte stores.
STATIC
VOID
ClearFrameBuffer (
  IN CONST GFX_MODE_REQUEST  *Mode
  )
{
  volatile UINT64  *Frame;
  UINT64           Bytes;

  Bytes = (UINT64)GfxPlaneStride (Mode->Width) * Mode->Height;
  if (Bytes > (UINT64)GfxStolenSizeMb () * 0x100000 - GFX_GTT_SIZE) {
    // Never into the translation table at the top of stolen memory.
    Bytes = (UINT64)GfxStolenSizeMb () * 0x100000 - GFX_GTT_SIZE;
  }
  Frame = (volatile UINT64 *)PhysicalToPointer (GfxStolenBase ());
  for (UINT64 Index = 0; Index < Bytes / sizeof (UINT64); Index++) {
    Frame[Index] = 0;
  }
}

STATIC
VOID
ProgramDisplay (
  IN GFX_CHILD               *Child,
  IN GFX_DISPLAY             *Display,
  IN BOOLEAN                 FullEnable,
  IN CONST GFX_MODE_REQUEST  *Mode
  )
{
  GFX_TIMING  Timing;
  EFI_STATUS  Status;

  SelectPipe (Display);
  GfxPanelPowerLock (TRUE);
  ZeroMem (&Timing, sizeof (Timing));
  GfxDisplayTiming (Display, Mode, &Timing);
  ProgramPlane (Mode);
  if (FullEnable) {
    if (Display->Info.OutputType == GFX_OUTPUT_HDMI) {
      HdmiSequence ();
    } else if (Display->Info.Kind == GFX_KIND_PANEL) {
      Status = GfxDsiBringUp (Child, Display, &Timing, Mode);
      if (EFI_ERROR (Status)) {
        DEBUG ((DEBUG_ERROR, "GfxOutputDxe: panel bring-up: %r\n", Status));
      }
    }
  } else {
    GfxPlaneOff ();
    GfxWrite32 (GFX_REG_PIPE_SOURCE (mGfxTimingPipe), (Mode->Width - 1) << 16 | (Mode->Height - 1));
    GfxWrite32 (GFX_REG_PANEL_FITTER, (mGfxPlanePipe == GFX_PIPE_B) ? GFX_PANEL_FITTER_PIPE_B : GFX_PANEL_FITTER_PIPE_A);
    gBS->Stall (GFX_RETIME_STALL_US);
  }
  GfxPanelPowerLock (FALSE);
}

VOID
GfxProgramDisplays (
  IN GFX_CHILD               *Child,
  IN CONST GFX_MODE_REQUEST  *Mode OPTIONAL
  )
{
  GFX_MODE_REQUEST  Programmed;
  GFX_DISPLAY       *New[GFX_SLOT_COUNT];
  GFX_SLOT_ACTION   Action[GFX_SLOT_COUNT];

  if (Mode != NULL) {
    Programmed       = *Mode;
    Programmed.Width = GfxProgrammedWidth (Mode->Width);
    ClearFrameBuffer (&Programmed);
  }
  for (UINT32 Slot = 0; Slot < GFX_SLOT_COUNT; Slot++) {
    New[Slot]    = ((Mode != NULL) && (Child != NULL)) ? Child->Displays[Slot] : NULL;
    Action[Slot] = GfxSlotAction (mGfxDriven[Slot], IsPlain (mGfxDriven[Slot]), New[Slot], IsPlain (New[Slot]));
    if (Action[Slot].SwitchOff) {
      SwitchOff (mGfxDriven[Slot]);
      mGfxDriven[Slot] = NULL;
    }
  }
  if (Mode == NULL) {
    return;
  }
  for (UINT32 Slot = 0; Slot < GFX_SLOT_COUNT; Slot++) {
    if (New[Slot] == NULL) {
      continue;
    }
    ProgramDisplay (Child, New[Slot], Action[Slot].FullEnable, &Programmed);
    mGfxDriven[Slot] = New[Slot];
  }
}
