/** @file
  The display list of the graphics driver without the platform: the VBT
  block scan, the display descriptions read from the VBT, detection with the
  EDID read behind a callback, EDID validation and synthesis, the child plan
  from the combination block and the resolution of a detailed timing.

  Nothing here calls a platform service or touches hardware: every buffer is
  the caller's or comes from the allocator the caller hands in, so the same
  code runs in the driver and in the host's fuzz harnesses and tests.

  The VBT is outside data. The scan records a block only when its header and
  all its data bytes lie inside the table; every field read checks that the
  field lies inside its block and reads 0 when it does not.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Platform/GfxDevice.h>
#include <Platform/Vbt.h>

#define GFX_VBT_BLOCK_IDS        256u
/// Displays a VBT can describe: the built-in panel and two per child entry.
#define GFX_MAX_DISPLAYS         (1u + 2u * (VBT_CHILD_ENTRY_COUNT - 1u))
/// Children: one per combination that fits a block of 64 KiB is far more
/// than displays can pair; the plan keeps the first ones.
#define GFX_MAX_CHILDREN         32u
#define GFX_PANEL_FALLBACK_START 4u

//
// Display kinds and output types.
//
#define GFX_KIND_CRT             1u
#define GFX_KIND_EXTERNAL        3u
#define GFX_KIND_PANEL           4u
#define GFX_OUTPUT_NONE          0u
#define GFX_OUTPUT_CRT           1u
#define GFX_OUTPUT_LVDS          2u
#define GFX_OUTPUT_EDP           3u
#define GFX_OUTPUT_HDMI          4u
#define GFX_OUTPUT_DP            7u
#define GFX_OUTPUT_DVI           8u
#define GFX_OUTPUT_MIPI          10u
/// Pipe index by kind: the panel on pipe A, an external display on pipe B
/// (GFX_PIPE_A, GFX_PIPE_B of Platform/GfxDevice.h).
/// The panel interface whose DSI set-up the driver generates.
#define GFX_PANEL_INTERFACE_DSI_GENERATED  4u

//
// EDID layout.
//
#define EDID_HEADER_SIZE         8u
#define EDID_VERSION_OFFSET      18u
#define EDID_REVISION_OFFSET     19u
#define EDID_INPUT_OFFSET        20u
#define EDID_INPUT_DIGITAL       0x80u
#define EDID_FIRST_DTD_OFFSET    54u
#define EDID_PANEL_ID_OFFSET     8u
#define EDID_PANEL_ID_SIZE       10u
#define GFX_PANEL_NAME           "NotebookPanel"

#define VBT_PANEL_IDENTIFICATION_OFFSET  3u

typedef struct {
  CONST UINT8  *Vbt;
  UINT32       Size;                          ///< bytes the scan trusts
  UINT32       Offset[GFX_VBT_BLOCK_IDS];     ///< ID byte of the last block of each ID; 0: none
  UINT16       Length[GFX_VBT_BLOCK_IDS];     ///< its data size
} GFX_VBT_BLOCKS;

typedef struct {
  UINT8    BacklightFlags;       ///< two flag bits of the backlight entry
  UINT16   PwmFrequency;         ///< Hz
  UINT8    DefaultLevel;
  UINT8    ChildBytes[2];        ///< entry offsets 19 and 25 of the panel's child entry
  UINT8    OptionBit;            ///< the panel's bit of block 40 word 11
  UINT32   BitsPerPixel;
  BOOLEAN  OwnEdid;
  UINT8    Dtd[VBT_DTD_SIZE];
  UINT8    Identification[EDID_PANEL_ID_SIZE];
  UINT32   PowerOnDelayUs;
  UINT32   BacklightOnDelayUs;
  UINT32   PowerOffDelayUs;
  UINT32   PowerCycleDelayUs;
  UINT32   Byte35Value;          ///< the byte at entry offset 35, x 100000 - 100000
  UINT8    Flag18Bit;            ///< 1: 18 bits per pixel
  UINT32   Interface;
  UINT32   DsiValues[4];         ///< D-PHY, max return packet, LP byte clock, clock-lane switching
  UINT32   ConstantFlag;         ///< 1 for every panel built from the VBT
  UINT32   LineRate;             ///< 1920 for every panel built from the VBT
} GFX_PANEL_DATA;

typedef struct {
  UINT32          Kind;
  UINT32          OutputType;
  UINT32          VbtDeviceType;
  UINT32          PortAttachment;
  UINT32          Head;
  UINT32          PanelInterface;
  UINT32          DisplayIndex;   ///< position in the detected list
  UINT8           *Edid;          ///< EDID_BLOCK_SIZE bytes from the allocator, or NULL
  UINT32          EdidSize;
  BOOLEAN         EdidValid;
  BOOLEAN         EdidSynthesised;
  BOOLEAN         Present;
  UINT8           CrtByte;
  UINT8           ExternalBytes[2];
  GFX_PANEL_DATA  Panel;          ///< kind 4 only
} GFX_DISPLAY_INFO;

typedef struct {
  GFX_DISPLAY_INFO  Displays[GFX_MAX_DISPLAYS];
  UINT32            Count;
} GFX_DISPLAY_LIST;

typedef struct {
  UINT32  Configuration;    ///< 0: one display; 1: two driven together
  UINT32  Display[2];       ///< indexes into the detected list
} GFX_CHILD_PLAN;

typedef struct {
  VOID        *Context;
  /// Reads and validates the EDID of a display on I2C controller Bus into a
  /// block from Allocate; an error leaves *Edid NULL.
  EFI_STATUS  (EFIAPI *ReadEdid)(IN VOID *Context, IN UINT32 Bus, OUT UINT8 **Edid, OUT UINT32 *Size);
  VOID        *(EFIAPI *Allocate)(IN VOID *Context, IN UINTN Size);
  VOID        (EFIAPI *Free)(IN VOID *Context, IN VOID *Buffer);
  /// The policy's status calls; NULL when unavailable.
  VOID        (EFIAPI *QueryLid)(IN VOID *Context);
  VOID        (EFIAPI *QueryExternal)(IN VOID *Context);
} GFX_DETECT_OPS;

/**
  Walk the blocks of a VBT of Size bytes (the smaller of the caller's size
  and the table's own size field) and record the last block of each ID.

  @retval EFI_SUCCESS     Blocks were recorded (possibly none).
  @retval EFI_NOT_FOUND   No table, a size of 0, or a table too short for a block.
**/
EFI_STATUS GfxVbtScan (IN CONST UINT8 *Vbt OPTIONAL, IN UINT32 Size, OUT GFX_VBT_BLOCKS *Blocks);

/// Whether Length bytes at Offset (from the ID byte) lie inside block Id.
BOOLEAN GfxVbtHas (IN CONST GFX_VBT_BLOCKS *Blocks, IN UINT32 Id, IN UINT32 Offset, IN UINT32 Length);
UINT8   GfxVbtByte (IN CONST GFX_VBT_BLOCKS *Blocks, IN UINT32 Id, IN UINT32 Offset);
UINT16  GfxVbtWord (IN CONST GFX_VBT_BLOCKS *Blocks, IN UINT32 Id, IN UINT32 Offset);
UINT32  GfxVbtDword (IN CONST GFX_VBT_BLOCKS *Blocks, IN UINT32 Id, IN UINT32 Offset);

/**
  The display descriptions of the VBT, in list order: the built-in panel
  first (when block 12 announces one), then the external and CRT outputs of
  child entries 1 to 7. Nothing is built without blocks.
**/
VOID GfxVbtReadDisplays (IN CONST GFX_VBT_BLOCKS *Blocks, OUT GFX_DISPLAY_LIST *List);

/**
  Detect the displays of List, dropping those that fail; the survivors keep
  their list order and get their display index. External displays are
  detected before the built-in panel, so the panel's fallback decision sees
  a failed external read. *PanelFallback is the driver's fallback byte.
**/
VOID GfxDetectDisplays (IN CONST GFX_VBT_BLOCKS *Blocks, IN OUT GFX_DISPLAY_LIST *List, IN OUT UINT8 *PanelFallback, IN CONST GFX_DETECT_OPS *Ops);

/// Release the EDID blocks of the list and empty it.
VOID GfxReleaseDisplays (IN OUT GFX_DISPLAY_LIST *List, IN CONST GFX_DETECT_OPS *Ops);

/// TRUE for 128 bytes with the EDID header whose sum is 0 modulo 256.
BOOLEAN GfxEdidValid (IN CONST UINT8 *Edid OPTIONAL, IN UINT32 Size);

/// The 128-byte EDID of a panel without a readable one.
VOID GfxSynthesiseEdid (IN CONST GFX_PANEL_DATA *Panel, OUT UINT8 *Edid);

/// Width and height of an 18-byte detailed timing descriptor.
VOID GfxDtdResolution (IN CONST UINT8 *Dtd, OUT UINT32 *Width, OUT UINT32 *Height);

/// The display bit of a detected display (0: none).
UINT8 GfxDisplayBit (IN CONST GFX_DISPLAY_INFO *Display);

/**
  The children of the detected displays: the combinations of block 253
  whose displays are all detected, or one child per display when none is.
  @return the number of plans written (at most GFX_MAX_CHILDREN).
**/
UINT32 GfxPlanChildren (IN CONST GFX_VBT_BLOCKS *Blocks, IN CONST GFX_DISPLAY_LIST *List, OUT GFX_CHILD_PLAN *Plans);

/**
  The one mode of a child: the smallest width and height over its displays
  that have a valid EDID. FALSE when none has.
**/
BOOLEAN GfxChildMode (IN CONST GFX_DISPLAY_INFO *First, IN CONST GFX_DISPLAY_INFO *Second OPTIONAL, OUT UINT32 *Width, OUT UINT32 *Height);
