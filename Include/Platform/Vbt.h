/** @file
  The video BIOS table (VBT) as the graphics driver reads it and the board's
  VBT builder writes it: the header fields, the data blocks by ID and the
  offsets of the fields the driver uses, counted from a block's ID byte.

  A block is {ID (8-bit), size (16-bit little-endian), size data bytes}; the
  blocks follow one another from VBT_FIRST_BLOCK_OFFSET to the table's end.
**/
#pragma once

//
// Header.
//
#define VBT_SIGNATURE                  "$VBT"
#define VBT_HEADER_SIZE                48u
#define VBT_HEADER_SIZE_OFFSET         22u
#define VBT_SIZE_OFFSET                24u
#define VBT_CHECKSUM_OFFSET            26u
#define VBT_BDB_OFFSET_OFFSET          28u
#define VBT_BDB_SIGNATURE              "BIOS_DATA_BLOCK "
#define VBT_BDB_HEADER_SIZE            22u
#define VBT_FIRST_BLOCK_OFFSET         (VBT_HEADER_SIZE + VBT_BDB_HEADER_SIZE)
#define VBT_BLOCK_HEADER_SIZE          3u

//
// Block IDs.
//
#define VBT_BLOCK_CHILD_DEVICES        2u
#define VBT_BLOCK_FEATURES             12u
#define VBT_BLOCK_PANEL_OPTIONS        40u
#define VBT_BLOCK_PANEL_DATA           42u
#define VBT_BLOCK_BACKLIGHT            43u
#define VBT_BLOCK_MIPI_SEQUENCES       50u
#define VBT_BLOCK_DSI                  51u
#define VBT_BLOCK_COMBINATIONS         253u

//
// Block 2: the child device table.
//
#define VBT_CRT_BYTE_OFFSET            3u
#define VBT_CHILD_TABLE_OFFSET         8u
#define VBT_CHILD_ENTRY_SIZE           33u
#define VBT_CHILD_ENTRY_COUNT          8u
#define VBT_CHILD_HANDLE_OFFSET        0u
#define VBT_CHILD_DEVICE_TYPE_OFFSET   16u
#define VBT_CHILD_EXTRA1_OFFSET        19u
#define VBT_CHILD_PORT_OFFSET          24u
#define VBT_CHILD_EXTRA2_OFFSET        25u
/// The built-in panel's interface type, in the first entry.
#define VBT_PANEL_INTERFACE_OFFSET     37u
/// Device handles.
#define VBT_HANDLE_PANEL               8u
#define VBT_HANDLE_PORT0               4u
#define VBT_HANDLE_PORT1               64u
#define VBT_HANDLE_PORT2               32u
/// Device types.
#define VBT_DEVICE_TYPE_HDMI           11u
#define VBT_DEVICE_TYPE_MIPI_PANEL     20u
/// Port codes: one external output (2, 4, 5) or a pair (6, 7).
#define VBT_PORT_EXTERNAL_A            2u
#define VBT_PORT_EXTERNAL_B            4u
#define VBT_PORT_EXTERNAL_C            5u
#define VBT_PORT_DUAL_A                6u
#define VBT_PORT_DUAL_B                7u

//
// Block 12: features.
//
#define VBT_FEATURES_WORD_OFFSET       10u
#define VBT_FEATURE_INTERNAL_PANEL     0x1800u

//
// Block 40: panel options.
//
#define VBT_PANEL_INDEX_OFFSET         3u
#define VBT_PANEL_FLAGS_OFFSET         5u
#define VBT_PANEL_FLAG_OWN_EDID        0x40u
#define VBT_PANEL_OPTION_BITS_OFFSET   11u
#define VBT_PANEL_BPP24_BITS_OFFSET    17u

//
// Block 42: panel data, one entry per panel index.
//
#define VBT_PANEL_DATA_ENTRY_SIZE      66u
#define VBT_PANEL_BACKLIGHT_ON_DELAY_OFFSET  19u
#define VBT_PANEL_POWER_ON_DELAY_OFFSET      21u
#define VBT_PANEL_POWER_OFF_DELAY_OFFSET     27u
#define VBT_PANEL_POWER_CYCLE_DELAY_OFFSET   29u
#define VBT_PANEL_DELAY_MASK           0x1FFFu
#define VBT_PANEL_DELAY_UNIT_US        100u
#define VBT_PANEL_BYTE35_OFFSET        35u
#define VBT_PANEL_DTD_OFFSET           41u
#define VBT_DTD_SIZE                   18u

//
// Block 43: backlight, one entry per panel index.
//
#define VBT_BACKLIGHT_ENTRY_SIZE       7u
#define VBT_BACKLIGHT_FLAGS_OFFSET     4u
#define VBT_BACKLIGHT_PWM_OFFSET       5u
#define VBT_BACKLIGHT_LEVEL_OFFSET     10u

//
// Block 51: DSI data, four 32-bit values per panel index.
//
#define VBT_DSI_ENTRY_SIZE             16u
#define VBT_DSI_VALUES_OFFSET          3u

//
// Block 253: display combinations.
//
#define VBT_COMBINATION_TABLE_OFFSET   4u
#define VBT_COMBINATION_ENTRY_SIZE     3u
#define VBT_COMBINATION_COUNT_OFFSET   51u
#define VBT_DETECT_PARAMETER1_OFFSET   4u
#define VBT_DETECT_PARAMETER2_OFFSET   7u

//
// Display bits of the combination list.
//
#define VBT_DISPLAY_BIT_CRT            0x01u
#define VBT_DISPLAY_BIT_PANEL          0x08u
#define VBT_DISPLAY_BIT_EXTERNAL0      0x04u
#define VBT_DISPLAY_BIT_EXTERNAL1      0x40u
#define VBT_DISPLAY_BIT_EXTERNAL2      0x20u
