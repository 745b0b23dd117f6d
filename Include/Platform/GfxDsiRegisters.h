/** @file
  The MIPI DSI controller of display pipe A: register offsets from the
  display engine's register base, and the generic FIFO status bits. Shared by
  the graphics output driver and the simulator's display engine model.
**/
#pragma once
#include <Uefi/UefiBaseType.h>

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

// The command-mode address register: bits 31-2 the physical address of the
// block, bit 0 starts the transfer and reads set until the engine has sent it;
// a kind-4 transfer sets bit 1 as well.
#define GFX_DSI_CMD_START             BIT0
#define GFX_DSI_CMD_KIND4             BIT1
#define GFX_DSI_CMD_FLAGS             (BIT1 | BIT0)
// The block is copied to the 256 bytes of stolen memory just below the
// translation table.
#define GFX_DSI_CMD_BUFFER_SIZE       256u

