/** @file
  The built-in panel on pipe A's MIPI DSI port: the direct register path,
  the display PLL, the DSI bring-up with its panel power-up, set-up and
  command scripts and the interface's own command sequence, the PWM and DSI
  backlights, the panel's off and on sequences and the timer that switches
  the backlight on after a bring-up.

  Panel classes: interfaces 3 and 4 are class 3 (command script C3; set-up
  S3 for interface 3, generated from the VBT's DSI values for interface 4),
  any other interface class 2 (S2 and C2). Every DSI wait of the scripts is
  the interpreter's bounded poll; the PLL lock is polled 1000 times 10 us
  apart. A step that fails is reported and the bring-up goes on, so the
  pipe is on at its end whatever the panel answered.
**/
#include "GfxOutputDxe.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Platform/GpioControllerRegisters.h>
#include <Platform/PmicRegisters.h>

// Brings the built-in panel up and dims it by direct register access. GfxDsiBringUp is the main
// path: panel power, PLL, port, DSI set-up, timing and plane, device ready, panel commands, pipe
// on, and last a timer for the backlight. Command sequences that depend on the panel are composed
// with a script builder in a stack buffer, and RunBuilt passes them to the interpreter, which
// comes back to the hardware through mGfxScriptHost. Display register access shares one cached
// base address, and a single event handle stands for the pending backlight timer.
#define GFX_PANEL_CLASS_2              2u
#define GFX_PANEL_CLASS_3              3u
#define GFX_POWER_UP_STALL_IF4_US      110000u
#define GFX_POWER_UP_STALL_CLASS3_US   5000u
#define GFX_POWER_UP_MIN_CLASS2_US     60000u
#define GFX_POWER_UP_GPIO_STALL_US     1000u
#define GFX_POWER_UP_RAIL_STALL_US     7000u
#define GFX_PLL_SETTLE_STALL_US        1000u
#define GFX_PLL_LOCK_POLLS             1000u
#define GFX_PLL_LOCK_STALL_US          10u
#define GFX_COMMAND_STALL_US           5000u
#define GFX_SLEEP_EXIT_STALL_US        20000u
#define GFX_SHORT_STALL_US             20u
/// Backlight-on delay of an interface-4 panel, in 100 ns units (200 ms).
#define GFX_BACKLIGHT_DELAY_IF4        2000000u
#define GFX_DPI_SHUT_DOWN              1u
#define GFX_DPI_TURN_ON                2u
#define GFX_DSI_DEVICE_READY_ON        1u
// A sequence that outgrows this is not run in part: RunBuilt returns EFI_BUFFER_TOO_SMALL, so
// check the size when adding steps.
#define GFX_SCRIPT_BUFFER_SIZE         (64u * GFX_SCRIPT_RECORD_SIZE)

// 0 means not read yet: the first access fills it, and GfxDsiBringUp reads it anew each time, so a
// moved BAR is picked up.
STATIC UINT32     mGfxDirectBase;
// NULL when no timer is pending. This is the driver's handle for cancelling the event, so it may
// be overwritten only after GfxCancelBacklightTimer.
STATIC EFI_EVENT  mGfxBacklightEvent;

/// Read the display function's BAR 0 from the PCI Express window.
STATIC
VOID
RefreshDirectBase (
  VOID
  )
{
  // The low four bits of a memory BAR are flags, not address: 0x90000008 gives 0x90000000.
  mGfxDirectBase = MmioRead32 (GFX_PCIE_BAR0_ADDRESS) & ~0xFu;
}

UINT32
GfxDirectRead32 (
  IN UINT32  Offset
  )
{
  if (mGfxDirectBase == 0) {
    RefreshDirectBase ();
  }
  return MmioRead32 ((UINTN)mGfxDirectBase + Offset);
}

VOID
GfxDirectWrite32 (
  IN UINT32  Offset,
  IN UINT32  Value
  )
{
  if (mGfxDirectBase == 0) {
    RefreshDirectBase ();
  }
  MmioWrite32 ((UINTN)mGfxDirectBase + Offset, Value);
}

//
// The interpreter's face of the display engine.
//
STATIC
UINT32
HostRead32 (
  VOID    *Context,
  UINT32  Offset
  )
{
  return GfxDirectRead32 (Offset);
}

STATIC
VOID
HostWrite32 (
  VOID    *Context,
  UINT32  Offset,
  UINT32  Value
  )
{
  GfxDirectWrite32 (Offset, Value);
}

STATIC
VOID
HostStall (
  VOID   *Context,
  UINTN  Microseconds
  )
{
  gBS->Stall (Microseconds);
}

/// A command-mode block goes in the bytes below the translation table, at the
/// top of stolen memory; the controller is given that physical address as it is.
STATIC
UINT32
HostCommandBuffer (
  VOID         *Context,
  CONST UINT8  *Bytes,
  UINTN        Length
  )
{
  UINT32  Address;

  Address = GfxDirectRead32 (GFX_REG_GTT_BASE) - GFX_DSI_CMD_BUFFER_SIZE;
  // A longer block is cut, because the translation table starts right behind the buffer and the
  // copy would run into it.
  if (Length > GFX_DSI_CMD_BUFFER_SIZE) {
    Length = GFX_DSI_CMD_BUFFER_SIZE;
  }
  CopyMem (PhysicalToPointer (Address), Bytes, Length);
  return Address;
}

STATIC CONST GFX_SCRIPT_HOST  mGfxScriptHost = { NULL, HostRead32, HostWrite32, HostStall, HostCommandBuffer };

STATIC
EFI_STATUS
RunScript (
  IN CONST UINT8  *Script,
  IN UINTN        Length
  )
{
  EFI_STATUS  Status;

  Status = GfxRunScript (&mGfxScriptHost, Script, Length);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "GfxOutputDxe: DSI script: %r\n", Status));
  }
  return Status;
}

STATIC
EFI_STATUS
RunBuilt (
  IN GFX_SCRIPT_BUILDER  *Builder
  )
{
  GfxScriptEnd (Builder);
  if (Builder->Overflow) {
    return EFI_BUFFER_TOO_SMALL;
  }
  return RunScript (Builder->Bytes, Builder->Length);
}

/// Four or three bytes of low-power data, as the interface-1 sequence lists them.
STATIC
VOID
Data4 (
  IN OUT GFX_SCRIPT_BUILDER  *B,
  IN     UINT32              B0,
  IN     UINT32              B1,
  IN     UINT32              B2,
  IN     UINT32              B3
  )
{
  CONST UINT8  Bytes[4] = { (UINT8)B0, (UINT8)B1, (UINT8)B2, (UINT8)B3 };

  GfxScriptLpData (B, Bytes, 4);
}

STATIC
VOID
Data3 (
  IN OUT GFX_SCRIPT_BUILDER  *B,
  IN     UINT32              Value
  )
{
  // Highest byte first: 1200 is 0x4B0 and goes out as 00 04 B0.
  CONST UINT8  Bytes[3] = { (UINT8)(Value >> 16), (UINT8)(Value >> 8), (UINT8)Value };

  GfxScriptLpData (B, Bytes, 3);
}

EFI_STATUS
GfxProgramPll (
  IN UINT32                ClockKhz,
  IN CONST GFX_PANEL_DATA  *Panel
  )
{
  // The divider table is computed on the first call and kept for later ones.
  STATIC GFX_PLL_DIVIDER  Table[GFX_PLL_TABLE_ENTRIES];
  STATIC BOOLEAN          TableBuilt;
  EFI_STATUS              Status;
  UINT32                  Target;
  UINT32                  Entry;
  UINT32                  Control;

  Status = GfxPllTarget (ClockKhz, (UINT8)Panel->Interface, Panel->Flag18Bit, &Target);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (!TableBuilt) {
    GfxBuildPllTable (Table);
    TableBuilt = TRUE;
  }
  Entry   = GfxPllChooseEntry (Table, Target);
  Control = GFX_PLL_POST_DIVIDER (Table[Entry].P);
  // The PLL is switched off before its dividers change; the post divider then goes in without the
  // enable bit, and after 1 ms the same value is written with it.
  GfxDirectWrite32 (GFX_REG_PLL_CONTROL (mGfxPllPipe), 0);
  GfxDirectWrite32 (GFX_REG_PLL_DIVIDER (mGfxPllPipe), GfxPllMCode (Table[Entry].M));
  GfxDirectWrite32 (GFX_REG_PLL_CONTROL (mGfxPllPipe), Control);
  gBS->Stall (GFX_PLL_SETTLE_STALL_US);
  GfxDirectWrite32 (GFX_REG_PLL_CONTROL (mGfxPllPipe), Control | GFX_PLL_ENABLE);
  // At most 1000 polls 10 us apart, about 10 ms. The lock bit is in the pipe configuration
  // register, not in the PLL's own.
  for (UINT32 Poll = 0; Poll < GFX_PLL_LOCK_POLLS; Poll++) {
    if ((GfxDirectRead32 (GFX_REG_PIPE_CONFIG (mGfxPllPipe)) & GFX_PIPE_DSI_PLL_LOCKED) != 0) {
      return EFI_SUCCESS;
    }
    gBS->Stall (GFX_PLL_LOCK_STALL_US);
  }
  return EFI_DEVICE_ERROR;
}

EFI_STATUS
GfxPwmBacklight (
  IN CONST GFX_PANEL_DATA  *Panel,
  IN UINT32                Level
  )
{
  EFI_STATUS  Status;
  UINT32      Divisor;

  if (Panel->PwmFrequency == 0) {
    // No frequency, no divisor: the PWM is left as it is.
    return EFI_INVALID_PARAMETER;
  }
  // The product fits 32 bits for every 16-bit frequency: 65535 * 100 is 6553500. The result is
  // split over two registers, so a divisor of 300, 0x12C, is written as 01 and 2C.
  Divisor = PMIC_PWM_CLOCK_HZ / ((UINT32)Panel->PwmFrequency * 100);
  Status  = GfxPmicWrite (PMIC_REG_PWM_DIVISOR_HIGH, (UINT8)(Divisor >> 8));
  if (!EFI_ERROR (Status)) {
    Status = GfxPmicWrite (PMIC_REG_PWM_DIVISOR_LOW, (UINT8)(Divisor & 0xFF));
  }
  if (!EFI_ERROR (Status)) {
    // Multiplying first matters: in integers, Level / BRIGHTNESS_MAX_LEVEL would be 0 for every
    // level below the maximum. Level must not exceed that maximum, or the duty passes
    // PMIC_PWM_DUTY_MAX.
    Status = GfxPmicWrite (PMIC_REG_PWM_DUTY, (UINT8)(Level * PMIC_PWM_DUTY_MAX / BRIGHTNESS_MAX_LEVEL));
  }
  return Status;
}

/// The panel's DSI off ({DPI shut down; display off}) or on ({display on; DPI on}) step.
STATIC
VOID
PanelPowerScript (
  IN OUT GFX_SCRIPT_BUILDER  *B,
  IN     BOOLEAN             On
  )
{
  if (On) {
    GfxScriptLpControl (B, 0x00004015);
    GfxScriptStall (B, GFX_COMMAND_STALL_US);
    GfxScriptWrite (B, GFX_DSI_DPI_CONTROL, GFX_DPI_TURN_ON);
  } else {
    GfxScriptWrite (B, GFX_DSI_DPI_CONTROL, GFX_DPI_SHUT_DOWN);
    GfxScriptLpControl (B, 0x00014015);
    GfxScriptStall (B, GFX_COMMAND_STALL_US);
  }
}

EFI_STATUS
GfxDsiBacklight (
  IN CONST GFX_DISPLAY  *Panel,
  IN UINT32             Level,
  IN BOOLEAN            Wrapped
  )
{
  UINT8               Buffer[GFX_SCRIPT_BUFFER_SIZE];
  GFX_SCRIPT_BUILDER  B;
  GFX_TIMING          Timing;

  // Should GfxDisplayTiming leave the timing unfilled, the clock used below is 0 and not stack
  // contents.
  ZeroMem (&Timing, sizeof (Timing));
  GfxDisplayTiming (Panel, NULL, &Timing);
  GfxScriptInit (&B, Buffer, sizeof (Buffer));
  // Wrapped is for a panel that is already showing: it is shut down around the level change.
  // Interface1Sequence passes FALSE because it turns the display on itself afterwards.
  if (Wrapped) {
    PanelPowerScript (&B, FALSE);
  }
  GfxScriptLpControl (&B, Level << 16 | 0x6C15);
  if (Wrapped) {
    PanelPowerScript (&B, TRUE);
  }
  // The exponent goes in from bit 20 up: 2 turns 0x00085615 into 0x00285615.
  GfxScriptLpControl (&B, 0x00085615 | GfxBacklightExponent (Timing.ClockKhz, Panel->Info.Panel.PwmFrequency) << 20);
  return RunBuilt (&B);
}

EFI_STATUS
GfxApplyBacklight (
  IN GFX_DISPLAY  *Panel,
  IN UINT32       Level
  )
{
  if (Panel->Info.PanelInterface == GFX_PANEL_INTERFACE_4) {
    return GfxPwmBacklight (&Panel->Info.Panel, Level);
  }
  return GfxDsiBacklight (Panel, Level, TRUE);
}

EFI_STATUS
GfxPanelSequence (
  IN BOOLEAN  On
  )
{
  UINT8               Buffer[GFX_SCRIPT_BUFFER_SIZE];
  GFX_SCRIPT_BUILDER  B;

  GfxScriptInit (&B, Buffer, sizeof (Buffer));
  // Off is on in reverse order, and its control word differs from the on word in bit 20 alone.
  if (On) {
    GfxScriptLpControl (&B, 0x0054AF15);
    GfxScriptStall (&B, GFX_SHORT_STALL_US);
    PanelPowerScript (&B, TRUE);
  } else {
    PanelPowerScript (&B, FALSE);
    GfxScriptLpControl (&B, 0x0044AF15);
    GfxScriptStall (&B, GFX_SHORT_STALL_US);
  }
  return RunBuilt (&B);
}

STATIC
VOID
PanelPowerUp (
  IN CONST GFX_PANEL_DATA  *Panel,
  IN UINT32                Class
  )
{
  EFI_STATUS  Status;
  UINT32      Delay;

  // Class 3 writes the panel control register before the power bit and waits a fixed 110 ms for
  // interface 4 or 5 ms for interface 3; the VBT's power-on delay plays no part.
  if (Class == GFX_PANEL_CLASS_3) {
    MmioWrite32 (PANEL_CONTROL_BASE + PANEL_CONTROL_REG_A, PANEL_CONTROL_REG_A_VALUE);
    Status = GfxPmicSetBit0 (PMIC_REG_PANEL_POWER, TRUE);
    gBS->Stall ((Panel->Interface == GFX_PANEL_INTERFACE_4) ? GFX_POWER_UP_STALL_IF4_US : GFX_POWER_UP_STALL_CLASS3_US);
  } else {
    Status = GfxPmicSetBit0 (PMIC_REG_PANEL_POWER, TRUE);
    // 60 ms is the floor: a VBT delay of 35000 us still waits 60000, one of 200000 is used as it
    // is.
    Delay  = (Panel->PowerOnDelayUs > GFX_POWER_UP_MIN_CLASS2_US) ? Panel->PowerOnDelayUs : GFX_POWER_UP_MIN_CLASS2_US;
    gBS->Stall (Delay);
    MmioWrite32 (GPIO_CONTROLLER_BASE + GPIO_REG_CLEAR (GPIO_BANK (GPIO_PIN_DSI_PANEL_CONTROL)), GPIO_BIT (GPIO_PIN_DSI_PANEL_CONTROL));
    gBS->Stall (GFX_POWER_UP_GPIO_STALL_US);
    MmioWrite32 (PANEL_CONTROL_BASE + PANEL_CONTROL_REG_A, PANEL_CONTROL_REG_A_VALUE);
    MmioWrite32 (PANEL_CONTROL_BASE + PANEL_CONTROL_REG_B, PANEL_CONTROL_REG_B_VALUE);
    gBS->Stall (GFX_POWER_UP_RAIL_STALL_US);
  }
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "GfxOutputDxe: panel power on: %r\n", Status));
  }
}

/// The DSI set-up of an interface-4 panel, from the VBT's four DSI values.
STATIC
EFI_STATUS
GeneratedSetup (
  IN CONST GFX_PANEL_DATA  *Panel
  )
{
  UINT8               Buffer[GFX_SCRIPT_BUFFER_SIZE];
  GFX_SCRIPT_BUILDER  B;

  GfxScriptInit (&B, Buffer, sizeof (Buffer));
  GfxScriptWrite (&B, GFX_DSI_DPHY_PARAMETERS, Panel->DsiValues[0]);
  GfxScriptWrite (&B, GFX_DSI_VIDEO_MODE_FORMAT, 6);
  GfxScriptWrite (&B, GFX_DSI_PORT_CONTROL, 24);
  GfxScriptWrite (&B, GFX_DSI_INTR_ENABLE, 0xFFFFFFFF);
  GfxScriptWrite (&B, GFX_DSI_HS_TX_TIMEOUT, 0x3FFFFF);
  GfxScriptWrite (&B, GFX_DSI_LP_RX_TIMEOUT, 0xFFFF);
  GfxScriptWrite (&B, GFX_DSI_TURN_AROUND_TIMEOUT, 31);
  GfxScriptWrite (&B, GFX_DSI_DEVICE_RESET_TIMER, 255);
  GfxScriptWrite (&B, GFX_DSI_MAX_RETURN_PACKET, Panel->DsiValues[1]);
  GfxScriptWrite (&B, GFX_DSI_INIT_COUNT, 2000);
  GfxScriptWrite (&B, GFX_DSI_EOT_DISABLE, 0);
  GfxScriptWrite (&B, GFX_DSI_LP_BYTE_CLOCK, Panel->DsiValues[2]);
  GfxScriptWrite (&B, GFX_DSI_DBI_BW_CONTROL, 1024);
  GfxScriptWrite (&B, GFX_DSI_CLOCK_LANE_SWITCH, Panel->DsiValues[3]);
  return RunBuilt (&B);
}

/// The clock divided by 10 with rounding half up.
STATIC
UINT32
RoundTenth (
  IN UINT32  Value
  )
{
  return (Value + 5) / 10;
}

/// The interface-1 panel's commands after C2: its timing windows, line rate,
/// pixel format, addressing and the DSI backlight, then display on.
STATIC
EFI_STATUS
Interface1Sequence (
  IN GFX_CHILD           *Child,
  IN CONST GFX_DISPLAY   *Display,
  IN CONST GFX_TIMING    *T
  )
{
  UINT8                 Buffer[GFX_SCRIPT_BUFFER_SIZE];
  GFX_SCRIPT_BUILDER    B;
  CONST GFX_PANEL_DATA  *Panel;
  EFI_STATUS            Status;
  UINT32                W;
  UINT32                O;
  UINT32                C;
  UINT32                D;
  UINT32                G;

  Panel = &Display->Info.Panel;
  W     = T->HActive + 2 * T->HBorder;
  GfxScriptInit (&B, Buffer, sizeof (Buffer));
  // The last value is the back porch, what blanking leaves after offset and sync: 160 - 48 - 32 =
  // 80. Offset plus width must not exceed the blanking, or the unsigned difference wraps.
  Data4 (&B, 0x92, T->HSyncOffset, T->HSyncWidth, T->HBlank - T->HSyncOffset - T->HSyncWidth);
  Data3 (&B, W);
  GfxScriptLpControl (&B, 0x0729);
  Data4 (&B, 0x8B, T->VSyncOffset, T->VSyncWidth, T->VBlank - T->VSyncOffset - T->VSyncWidth);
  Data3 (&B, T->VActive);
  GfxScriptLpControl (&B, 0x0729);

  // Outside 20000 to 85000 kHz, or with another line rate, the six rate parameters are left out
  // and the sequence goes on. VBT-built panels carry 1920 and so take the first formula.
  if (((Panel->LineRate == 1920) || (Panel->LineRate == 2600)) && (T->ClockKhz >= 20000) && (T->ClockKhz <= 85000)) {
    if (Panel->LineRate == 1920) {
      // The clock goes to MHz in three roundings: 71000 kHz gives 7100, 710 and 71, so C = 51 * 5
      // + 99 = 354. Rounding in steps is not the same as rounding once: 70445 gives 7045, 705 and
      // 71, not 70. The lower limit of 20000 keeps the difference from going below 0.
      C = (RoundTenth (RoundTenth (RoundTenth (T->ClockKhz))) - 20) * 5 + 99;
      D = 23;
    } else {
      G = RoundTenth (RoundTenth (T->ClockKhz));
      // G is in units of 100 kHz. 71000 kHz gives 710 and C = 142 - 2 + 1 = 141; 71600 gives 716,
      // whose last digit of 5 or more drops the subtraction, and C = 143.
      C = (G / 10) * 2 - 2 * ((G % 10) < 5 ? 1 : 0) + 1;
      D = 12;
    }
    // C is sent twice, low byte first: 354 is 0x162 and makes the list 23, 0x62, 1, 0x62, 1, 0.
    CONST UINT32  Parameters[6] = { D, C & 0xFF, (C >> 8) & 0xFF, C & 0xFF, (C >> 8) & 0xFF, 0 };
    for (UINT32 Index = 0; Index < 6; Index++) {
      // The base word rises by 0x200 with each index, from 0xA015 to 0xAA15, and the parameter
      // sits above it from bit 16.
      GfxScriptLpControl (&B, (0xA015 + 0x200 * Index) | Parameters[Index] << 16);
    }
  }
  GfxScriptLpControl (&B, (Panel->BitsPerPixel == 18) ? 0x063A15 : 0x073A15);

  GfxScriptLpControl (&B, 0x3615);
  GfxScriptLpControl (&B, 0x408215);
  Data4 (&B, 0x2A, 0, 0, 0);
  // The end of the range is the last column itself, hence W - 1: 1200 gives 1199, sent as 00 04
  // AF. The row range does the same with VActive.
  Data3 (&B, W - 1);
  GfxScriptLpControl (&B, 0x0729);
  Data4 (&B, 0x2B, 0, 0, 0);
  Data3 (&B, T->VActive - 1);
  GfxScriptLpControl (&B, 0x0729);
  O = 2 * (T->HSyncOffset + W);
  GfxScriptLpControl (&B, 0x16AC15 | (O & 0xFF) << 16);
  GfxScriptLpControl (&B, 0x0BAD15 | (O & 0xFF00) << 8);
  GfxScriptLpControl (&B, 0x9E15);
  GfxScriptLpControl (&B, 0x8105);
  GfxScriptStall (&B, GFX_SLEEP_EXIT_STALL_US);
  // Run here and not joined to the rest because GfxDsiBacklight builds and runs a script of its
  // own in between.
  Status = RunBuilt (&B);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  Child->BrightnessLevel = Panel->DefaultLevel;
  Status = GfxDsiBacklight (Display, Child->BrightnessLevel, FALSE);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  GfxScriptInit (&B, Buffer, sizeof (Buffer));
  GfxScriptLpControl (&B, 0x04AF15);
  GfxScriptLpControl (&B, 0x01AE15);
  GfxScriptStall (&B, GFX_SLEEP_EXIT_STALL_US);
  GfxScriptLpControl (&B, 0x14AF15);
  GfxScriptStall (&B, GFX_SHORT_STALL_US);
  GfxScriptLpControl (&B, 0x54AF15);
  GfxScriptLpControl (&B, 0x4015);
  GfxScriptStall (&B, GFX_COMMAND_STALL_US);
  GfxScriptWrite (&B, GFX_DSI_DPI_CONTROL, GFX_DPI_TURN_ON);
  return RunBuilt (&B);
}

/// A bridge panel's mode word after C3, the PWM backlight, then video on.
STATIC
EFI_STATUS
BridgeSequence (
  IN GFX_CHILD             *Child,
  IN CONST GFX_PANEL_DATA  *Panel
  )
{
  UINT8               Buffer[GFX_SCRIPT_BUFFER_SIZE];
  GFX_SCRIPT_BUILDER  B;
  UINT32              Mode;
  EFI_STATUS          Status;

  if (Panel->BitsPerPixel == 24) {
    Mode = 0x00A00120;
  } else {
    Mode = (Panel->ConstantFlag == 0) ? 0x00A00021 : 0x00A00020;
  }
  GfxScriptInit (&B, Buffer, sizeof (Buffer));
  GfxScriptBridgeWrite (&B, 0x0450, Mode);
  Status = RunBuilt (&B);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = GfxPwmBacklight (Panel, Child->BrightnessLevel);
  // Only reported: the video-on script below must still run, or a panel with a failed backlight
  // would also stay without a picture.
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "GfxOutputDxe: PWM backlight: %r\n", Status));
  }
  GfxScriptInit (&B, Buffer, sizeof (Buffer));
  GfxScriptStall (&B, GFX_COMMAND_STALL_US);
  GfxScriptWrite (&B, GFX_DSI_DPI_CONTROL, GFX_DPI_TURN_ON);
  return RunBuilt (&B);
}

/// The interface-4 panel's commands: video on first, then its two rounds.
STATIC
EFI_STATUS
Interface4Sequence (
  IN GFX_CHILD             *Child,
  IN CONST GFX_PANEL_DATA  *Panel
  )
{
  UINT8               Buffer[GFX_SCRIPT_BUFFER_SIZE];
  GFX_SCRIPT_BUILDER  B;
  EFI_STATUS          Status;

  gBS->Stall (GFX_COMMAND_STALL_US);
  GfxDirectWrite32 (GFX_DSI_DPI_CONTROL, GFX_DPI_TURN_ON);
  GfxScriptInit (&B, Buffer, sizeof (Buffer));
  for (UINT32 Round = 0; Round < 2; Round++) {
    GfxScriptLpControl (&B, 0x00A0F323);
    GfxScriptLpControl (&B, 0x00481923);
    GfxScriptLpControl (&B, 3);
  }
  Status = RunBuilt (&B);
  // The backlight is set even when the commands failed; of two errors, the one from the commands
  // is returned.
  Child->BrightnessLevel = Panel->DefaultLevel;
  EFI_STATUS  Light = GfxPwmBacklight (Panel, Child->BrightnessLevel);
  return EFI_ERROR (Status) ? Status : Light;
}

STATIC
VOID
EFIAPI
BacklightOn (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  EFI_STATUS  Status;

  Status = GfxPmicSetBit0 (PMIC_REG_BACKLIGHT_ENABLE, TRUE);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "GfxOutputDxe: backlight on: %r\n", Status));
  }
  // The handle is cleared only if it is still this event's, so that a newer timer's handle is not
  // lost. The event is then closed, as its work is done.
  if (mGfxBacklightEvent == Event) {
    mGfxBacklightEvent = NULL;
  }
  gBS->CloseEvent (Event);
}

VOID
GfxCancelBacklightTimer (
  VOID
  )
{
  if (mGfxBacklightEvent != NULL) {
    // Closing the event also cancels its timer, so BacklightOn does not run for a bring-up that
    // has been replaced or stopped.
    gBS->CloseEvent (mGfxBacklightEvent);
    mGfxBacklightEvent = NULL;
  }
}

EFI_STATUS
GfxDsiBringUp (
  IN GFX_CHILD               *Child,
  IN GFX_DISPLAY             *Display,
  IN CONST GFX_TIMING        *Timing,
  IN CONST GFX_MODE_REQUEST  *Mode
  )
{
  CONST GFX_PANEL_DATA  *Panel;
  UINT32                Interface;
  UINT32                Class;
  UINT32                Port;
  UINT32                Function;
  UINT32                Values[GFX_DSI_TIMING_COUNT];
  EFI_STATUS            Status;
  UINT64                Delay;

  Panel     = &Display->Info.Panel;
  Interface = Display->Info.PanelInterface;
  Class     = ((Interface == GFX_PANEL_INTERFACE_3) || (Interface == GFX_PANEL_INTERFACE_4)) ? GFX_PANEL_CLASS_3 : GFX_PANEL_CLASS_2;
  RefreshDirectBase ();

  PanelPowerUp (Panel, Class);

  Status = GfxProgramPll (Timing->ClockKhz, Panel);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "GfxOutputDxe: display PLL for %d kHz: %r\n", Timing->ClockKhz, Status));
  }

  Port = ((Panel->ConstantFlag == 1) && (Panel->BitsPerPixel == 18)) ? (GFX_MIPI_PORT_ENABLE | GFX_MIPI_PORT_18BIT | GFX_MIPI_PORT_LANES)
                                                                      : (GFX_MIPI_PORT_ENABLE | GFX_MIPI_PORT_LANES);
  if (MmioRead8 (HOST_BRIDGE_REVISION_ADDRESS) == 0) {
    Port |= GFX_MIPI_PORT_BIT23;
  }
  GfxDirectWrite32 (GFX_REG_MIPI_PORT_CONTROL, Port);

  if (Interface == GFX_PANEL_INTERFACE_4) {
    Status = GeneratedSetup (Panel);
  } else if (Class == GFX_PANEL_CLASS_3) {
    Status = RunScript (GFX_SCRIPT_S3, GFX_SCRIPT_S3_SIZE);
  } else {
    Status = RunScript (GFX_SCRIPT_S2, GFX_SCRIPT_S2_SIZE);
  }
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "GfxOutputDxe: DSI set-up: %r\n", Status));
  }
  if (Panel->Flag18Bit == 0) {
    Function = 0x204;
  } else if (Panel->Flag18Bit == 1) {
    Function = 0x184;
  } else {
    Function = 0x104;
  }
  GfxDirectWrite32 (GFX_DSI_FUNC_PRG, Function);

  GfxDsiTimingValues (Timing, Panel->Flag18Bit, Values);
  GfxDirectWrite32 (GFX_DSI_DPI_RESOLUTION, Values[0]);
  // Values[1] goes to the HSYNC register and each further one to the register 4 bytes on, so the
  // order in which GfxDsiTimingValues fills the array must match the register layout.
  for (UINT32 Index = 1; Index < GFX_DSI_TIMING_COUNT; Index++) {
    GfxDirectWrite32 (GFX_DSI_HSYNC_COUNT + 4 * (Index - 1), Values[Index]);
  }
  GfxProgramPipeTiming (Timing, Mode);
  GfxDirectWrite32 (GFX_REG_PLANE_OFFSET (GFX_PIPE_A), 0);
  GfxDirectWrite32 (GFX_REG_PLANE_STRIDE (GFX_PIPE_A), GfxPlaneStride (Mode->Width));
  GfxDirectWrite32 (GFX_REG_PLANE_POSITION (GFX_PIPE_A), 0);
  // Both halves hold the size less one, so neither dimension may be 0: 800 x 1280 gives
  // 0x04FF031F.
  GfxDirectWrite32 (GFX_REG_PLANE_SIZE (GFX_PIPE_A), (Mode->Height - 1) << 16 | (Mode->Width - 1));
  GfxDirectWrite32 (GFX_REG_PLANE_SURFACE (GFX_PIPE_A), 0);
  GfxDirectWrite32 (GFX_REG_VGA_CONTROL, GFX_VGA_DISABLE);
  GfxDirectWrite32 (GFX_REG_PLANE_CONTROL (mGfxPlanePipe), GfxDirectRead32 (GFX_REG_PLANE_CONTROL (mGfxPlanePipe)) | GFX_PLANE_ENABLE);

  // Comes after the set-up and timing registers are written and before the command scripts for the
  // panel are run.
  GfxDirectWrite32 (GFX_DSI_DEVICE_READY, GFX_DSI_DEVICE_READY_ON);

  if (Interface == GFX_PANEL_INTERFACE_4) {
    Status = Interface4Sequence (Child, Panel);
  } else {
    // The interface's own sequence builds on the common script and is left out when that fails.
    // Interface 1 has its own; interface 3 and any remaining class 2 interface go to
    // BridgeSequence.
    Status = (Class == GFX_PANEL_CLASS_3) ? RunScript (GFX_SCRIPT_C3, GFX_SCRIPT_C3_SIZE)
                                          : RunScript (GFX_SCRIPT_C2, GFX_SCRIPT_C2_SIZE);
    if (!EFI_ERROR (Status)) {
      Status = (Interface == GFX_PANEL_INTERFACE_1) ? Interface1Sequence (Child, Display, Timing)
                                                    : BridgeSequence (Child, Panel);
    }
  }
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "GfxOutputDxe: panel commands (interface %d): %r\n", Interface, Status));
  }

  GfxDirectWrite32 (GFX_REG_PIPE_CONFIG (mGfxPlanePipe), GfxDirectRead32 (GFX_REG_PIPE_CONFIG (mGfxPlanePipe)) | GFX_PIPE_ENABLE);

  // An earlier bring-up's timer may still be pending, and its handle would be lost when
  // CreateEvent writes the new one.
  GfxCancelBacklightTimer ();
  Status = gBS->CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, BacklightOn, NULL, &mGfxBacklightEvent);
  // Unlike the earlier steps, a failure is returned to the caller here, since BacklightOn would
  // not run.
  if (EFI_ERROR (Status)) {
    mGfxBacklightEvent = NULL;
    return Status;
  }
  // SetTimer counts in 100 ns units, so microseconds are multiplied by 10. The cast comes first
  // because a 32-bit product would overflow above 429496729 us.
  Delay = (Interface == GFX_PANEL_INTERFACE_4) ? GFX_BACKLIGHT_DELAY_IF4 : (UINT64)Panel->BacklightOnDelayUs * 10;
  return gBS->SetTimer (mGfxBacklightEvent, TimerRelative, Delay);
}
