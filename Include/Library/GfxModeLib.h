/** @file
  Pure parts of the display mode setting: the display PLL divider table and
  its choice, the conversion of an 18-byte detailed timing descriptor into a
  timing record, the pipe and DSI timing register values, the stored DSI
  register scripts and their interpreter. Nothing here touches hardware: the
  interpreter reaches the display engine through the callbacks it is given.
**/
#pragma once
#include <Uefi/UefiBaseType.h>
#include <Platform/GfxDsiRegisters.h>

// Display PLL: frequency = reference x m / p, in 10 kHz units.
#define GFX_PLL_TABLE_ENTRIES     447u
#define GFX_PLL_REFERENCE_10KHZ   3840u
#define GFX_PLL_M_MIN             40u
#define GFX_PLL_M_MAX             65u
#define GFX_PLL_P_MIN             2u
#define GFX_PLL_P_MAX             10u
#define GFX_PLL_FREQUENCY_MAX     109440u
#define GFX_PLL_TARGET_MIN        15000u
#define GFX_PLL_TARGET_MAX        110000u

// Panel interface types of the VBT panel data that the DSI port drives.
#define GFX_PANEL_INTERFACE_1     1u
#define GFX_PANEL_INTERFACE_3     3u
#define GFX_PANEL_INTERFACE_4     4u

typedef struct {
  UINT32  Frequency;   ///< 10 kHz units, rounded to the nearest integer
  UINT8   M;
  UINT8   P;
} GFX_PLL_DIVIDER;

/// Fills Table with the GFX_PLL_TABLE_ENTRIES dividers in ascending frequency.
VOID GfxBuildPllTable (OUT GFX_PLL_DIVIDER *Table);

/// The PLL divider register value (M code) of m, or 0 for an m out of range.
UINT32 GfxPllMCode (IN UINT8 M);

/// Target frequency (10 kHz units) of a pixel clock in kHz for a panel interface.
/// EFI_INVALID_PARAMETER for another interface or a target outside 15000..110000.
EFI_STATUS GfxPllTarget (IN UINT32 ClockKhz, IN UINT8 Interface, IN UINT8 Flag18, OUT UINT32 *Target);

/// Index of the entry nearest to Target (ties go to the lower entry).
UINT32 GfxPllChooseEntry (IN CONST GFX_PLL_DIVIDER *Table, IN UINT32 Target);

/// Timing record of one detailed timing descriptor.
typedef struct {
  UINT32  ClockKhz;
  UINT32  HActive, HBlank, HSyncOffset, HSyncWidth;
  UINT32  VActive, VBlank, VSyncOffset, VSyncWidth;
  UINT32  HBorder, VBorder;
  UINT8   Interlaced;
  UINT8   HPolarity, VPolarity;   ///< 0 none, 1 negative, 2 positive
} GFX_TIMING;

#define GFX_DTD_SIZE  18u

VOID GfxTimingFromDtd (IN CONST UINT8 *Dtd, OUT GFX_TIMING *Timing);

/// The width as programmed: width + (width & 3), so 1366 becomes 1368.
UINT32 GfxProgrammedWidth (IN UINT32 Width);

/// Plane stride in bytes of a 32-bit-per-pixel row: width x 4 rounded up to 64.
UINT32 GfxPlaneStride (IN UINT32 Width);

/// The six pipe timing register values (+0x00 .. +0x14 of the pipe's timing block).
#define GFX_PIPE_TIMING_COUNT  6u
VOID GfxPipeTimingValues (IN CONST GFX_TIMING *Timing, OUT UINT32 *Values);

/// DSI resolution and DPI timing values, in register order: resolution, then
/// horizontal sync, back porch, front porch, active, vertical sync, back porch, front porch.
#define GFX_DSI_TIMING_COUNT  8u
VOID GfxDsiTimingValues (IN CONST GFX_TIMING *Timing, IN UINT8 Flag18, OUT UINT32 *Values);

// Register scripts: 9-byte records {operation, 24-bit offset, 32-bit value, one
// byte}, ended by GFX_SCRIPT_END.
#define GFX_SCRIPT_RECORD_SIZE  9u
#define GFX_SCRIPT_NOP          0u
#define GFX_SCRIPT_STALL        1u
#define GFX_SCRIPT_WRITE        2u
#define GFX_SCRIPT_OR           3u
#define GFX_SCRIPT_AND          4u
#define GFX_SCRIPT_DSI          5u
#define GFX_SCRIPT_END          0xFFu

// DSI transmission kinds of GFX_SCRIPT_DSI.
#define GFX_DSI_LP_CONTROL      0u
#define GFX_DSI_LP_DATA         1u
#define GFX_DSI_HS_CONTROL      2u
#define GFX_DSI_HS_DATA         3u
#define GFX_DSI_CMD_MODE_4      4u
#define GFX_DSI_CMD_MODE_5      5u

/// Polls of one DSI wait (FIFO space, command-mode done), GFX_DSI_POLL_STALL_US apart.
#define GFX_DSI_POLL_LIMIT      1000u
#define GFX_DSI_POLL_STALL_US   10u
/// Stall after a command-mode transfer was accepted.
#define GFX_DSI_CMD_MODE_STALL_US  10000u

/// What the interpreter needs of the display engine.
typedef struct {
  VOID    *Context;
  UINT32  (*Read32) (VOID *Context, UINT32 Offset);
  VOID    (*Write32) (VOID *Context, UINT32 Offset, UINT32 Value);
  VOID    (*Stall) (VOID *Context, UINTN Microseconds);
  /// Copies a command-mode block to the memory the controller reads it from
  /// and returns that physical address.
  UINT32  (*WriteCommandBuffer) (VOID *Context, CONST UINT8 *Bytes, UINTN Length);
} GFX_SCRIPT_HOST;

/// Runs a script of at most Length bytes. EFI_SUCCESS at its end marker (or an
/// unknown operation), EFI_TIMEOUT when a DSI wait ran out of polls (the rest
/// of the script is not run), EFI_INVALID_PARAMETER for a record or data block
/// that runs past Length.
EFI_STATUS GfxRunScript (IN CONST GFX_SCRIPT_HOST *Host, IN CONST UINT8 *Script, IN UINTN Length);

/// A script built at run time (the generated set-up, the panel command
/// sequences) in a caller's buffer. An append that does not fit sets
/// Overflow and leaves the buffer as it was; GfxRunScript refuses nothing
/// that was built, since Length stops at the last complete record.
typedef struct {
  UINT8    *Bytes;
  UINTN    Size;       ///< capacity
  UINTN    Length;     ///< bytes used
  BOOLEAN  Overflow;
} GFX_SCRIPT_BUILDER;

VOID GfxScriptInit (OUT GFX_SCRIPT_BUILDER *Builder, IN UINT8 *Buffer, IN UINTN Size);
VOID GfxScriptWrite (IN OUT GFX_SCRIPT_BUILDER *Builder, IN UINT32 Offset, IN UINT32 Value);
VOID GfxScriptStall (IN OUT GFX_SCRIPT_BUILDER *Builder, IN UINT32 Microseconds);
VOID GfxScriptLpControl (IN OUT GFX_SCRIPT_BUILDER *Builder, IN UINT32 Word);
/// Low-power generic data of Count bytes (1 to 255), spilling into
/// following records as the interpreter reads them.
VOID GfxScriptLpData (IN OUT GFX_SCRIPT_BUILDER *Builder, IN CONST UINT8 *Data, IN UINT8 Count);
/// A 6-byte generic long write to a DSI bridge register: the 16-bit register
/// and the 32-bit value, little-endian, then low-power control 0x0629.
VOID GfxScriptBridgeWrite (IN OUT GFX_SCRIPT_BUILDER *Builder, IN UINT16 Register, IN UINT32 Value);
VOID GfxScriptEnd (IN OUT GFX_SCRIPT_BUILDER *Builder);

/// The fixed timing of an external display: the first table row whose
/// resolution and bits per pixel match. FALSE (Dtd untouched) for none.
BOOLEAN GfxExternalDtd (IN UINT32 Width, IN UINT32 Height, IN UINT32 BitsPerPixel, OUT UINT8 *Dtd);

/// What mode programming does in one display slot: the display driven there
/// and the new one (either may be NULL), each with whether it is "plain" (no
/// EDID and not the built-in panel: always switched off and brought up anew).
typedef struct {
  BOOLEAN  SwitchOff;    ///< the driven display goes off first
  BOOLEAN  FullEnable;   ///< the new display is brought up (else only re-timed)
} GFX_SLOT_ACTION;

GFX_SLOT_ACTION GfxSlotAction (IN CONST VOID *Driven OPTIONAL, IN BOOLEAN DrivenPlain, IN CONST VOID *New OPTIONAL, IN BOOLEAN NewPlain);

/// The DSI backlight's PWM exponent n (0-15): the power of two nearest to
/// F = clock x 10000 / (PWM frequency x 255), the upper one on a tie; 0 for a
/// PWM frequency of 0 or an F above 2^15.
UINT32 GfxBacklightExponent (IN UINT32 ClockKhz, IN UINT32 PwmHz);

/// The stored DSI set-up scripts of panel classes 2 and 3 and their command scripts.
extern CONST UINT8  GFX_SCRIPT_S2[];
extern CONST UINTN  GFX_SCRIPT_S2_SIZE;
extern CONST UINT8  GFX_SCRIPT_S3[];
extern CONST UINTN  GFX_SCRIPT_S3_SIZE;
extern CONST UINT8  GFX_SCRIPT_C2[];
extern CONST UINTN  GFX_SCRIPT_C2_SIZE;
extern CONST UINT8  GFX_SCRIPT_C3[];
extern CONST UINTN  GFX_SCRIPT_C3_SIZE;
