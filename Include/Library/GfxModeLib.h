/** @file
  Pure parts of the display mode setting: the display PLL divider table and
  its choice, the conversion of an 18-byte detailed timing descriptor into a
  timing record, the pipe and DSI timing register values, the stored DSI
  register scripts and their interpreter. Nothing here touches hardware: the
  interpreter reaches the display engine through the callbacks it is given.
**/
#pragma once
#include <Uefi/UefiBaseType.h>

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

// The DSI controller registers the interpreter and the set-up scripts use
// (offsets from the display engine's register base).
#define GFX_DSI_DEVICE_READY        0xB000u
#define GFX_DSI_INTR_ENABLE         0xB008u
#define GFX_DSI_FUNC_PRG            0xB00Cu
#define GFX_DSI_HS_TX_TIMEOUT       0xB010u
#define GFX_DSI_LP_RX_TIMEOUT       0xB014u
#define GFX_DSI_TURN_AROUND_TIMEOUT 0xB018u
#define GFX_DSI_DEVICE_RESET_TIMER  0xB01Cu
#define GFX_DSI_DPI_RESOLUTION      0xB020u
#define GFX_DSI_HSYNC_COUNT         0xB028u
#define GFX_DSI_MAX_RETURN_PACKET   0xB044u
#define GFX_DSI_DPI_CONTROL         0xB048u
#define GFX_DSI_INIT_COUNT          0xB050u
#define GFX_DSI_VIDEO_MODE_FORMAT   0xB058u
#define GFX_DSI_EOT_DISABLE         0xB05Cu
#define GFX_DSI_LP_BYTE_CLOCK       0xB060u
#define GFX_DSI_LP_GEN_DATA         0xB064u
#define GFX_DSI_HS_GEN_DATA         0xB068u
#define GFX_DSI_LP_GEN_CONTROL      0xB06Cu
#define GFX_DSI_HS_GEN_CONTROL      0xB070u
#define GFX_DSI_FIFO_STATUS         0xB074u
#define GFX_DSI_DPHY_PARAMETERS     0xB080u
#define GFX_DSI_DBI_BW_CONTROL      0xB084u
#define GFX_DSI_CLOCK_LANE_SWITCH   0xB088u
#define GFX_DSI_PORT_CONTROL        0xB104u
#define GFX_DSI_CMD_ADDRESS         0xB110u
#define GFX_DSI_CMD_LENGTH          0xB114u

#define GFX_DSI_FIFO_HS_DATA_FULL     BIT0
#define GFX_DSI_FIFO_LP_DATA_FULL     BIT8
#define GFX_DSI_FIFO_HS_CONTROL_FULL  BIT16
#define GFX_DSI_FIFO_LP_CONTROL_FULL  BIT24
#define GFX_DSI_FIFO_CMD_EMPTY        BIT27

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
  /// Copies a command-mode block to the graphics memory the controller reads
  /// it from and returns that graphics address.
  UINT32  (*WriteCommandBuffer) (VOID *Context, CONST UINT8 *Bytes, UINTN Length);
} GFX_SCRIPT_HOST;

/// Runs a script of at most Length bytes. EFI_SUCCESS at its end marker (or an
/// unknown operation), EFI_TIMEOUT when a DSI wait ran out of polls (the rest
/// of the script is not run), EFI_INVALID_PARAMETER for a record or data block
/// that runs past Length.
EFI_STATUS GfxRunScript (IN CONST GFX_SCRIPT_HOST *Host, IN CONST UINT8 *Script, IN UINTN Length);

/// The stored DSI set-up scripts of panel classes 2 and 3 and their command scripts.
extern CONST UINT8  GFX_SCRIPT_S2[];
extern CONST UINTN  GFX_SCRIPT_S2_SIZE;
extern CONST UINT8  GFX_SCRIPT_S3[];
extern CONST UINTN  GFX_SCRIPT_S3_SIZE;
extern CONST UINT8  GFX_SCRIPT_C2[];
extern CONST UINTN  GFX_SCRIPT_C2_SIZE;
extern CONST UINT8  GFX_SCRIPT_C3[];
extern CONST UINTN  GFX_SCRIPT_C3_SIZE;
