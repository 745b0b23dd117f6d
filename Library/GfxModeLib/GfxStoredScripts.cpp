/** @file
  The stored DSI set-up scripts (S2, S3) and command scripts (C2, C3).
**/
#include <Library/GfxModeLib.h>

#define B4(V)           (UINT8)(V), (UINT8)((V) >> 8), (UINT8)((V) >> 16), (UINT8)((V) >> 24)
#define RECORD(Op, Offset, V) (UINT8)(Op), (UINT8)(Offset), (UINT8)((Offset) >> 8), (UINT8)((Offset) >> 16), B4 (V), 0
#define WRITE(Offset, V)  RECORD (GFX_SCRIPT_WRITE, Offset, V)
#define STALL(Us)         RECORD (GFX_SCRIPT_STALL, 0, Us)
#define LP_CONTROL(V)     GFX_SCRIPT_DSI, GFX_DSI_LP_CONTROL, 0, 0, B4 (V), 0
#define END               GFX_SCRIPT_END
// A 6-byte generic long write to a bridge register: a 16-bit register address
// and a 32-bit value, little-endian, spilling three bytes into a second record.
#define BRIDGE_WRITE(Register, V) \
  GFX_SCRIPT_DSI, GFX_DSI_LP_DATA, 6, 0, (UINT8)(Register), (UINT8)((Register) >> 8), \
  (UINT8)(V), (UINT8)((V) >> 8), (UINT8)((V) >> 16), \
  (UINT8)((V) >> 24), 0, 0, 0, 0, 0, 0, 0, 0, \
  LP_CONTROL (0x0629)

#define DSI_SETUP(Dphy, EotDisable, LpByteClock) \
  WRITE (GFX_DSI_DPHY_PARAMETERS, Dphy), WRITE (GFX_DSI_VIDEO_MODE_FORMAT, 6), \
  WRITE (GFX_DSI_PORT_CONTROL, 0x18), WRITE (GFX_DSI_INTR_ENABLE, 0xFFFFFFFF), \
  WRITE (GFX_DSI_HS_TX_TIMEOUT, 0x3FFFFF), WRITE (GFX_DSI_LP_RX_TIMEOUT, 0xFFFF), \
  WRITE (GFX_DSI_TURN_AROUND_TIMEOUT, 0x1F), WRITE (GFX_DSI_DEVICE_RESET_TIMER, 0xFF), \
  WRITE (GFX_DSI_MAX_RETURN_PACKET, 0x46), WRITE (GFX_DSI_INIT_COUNT, 0x7D0), \
  WRITE (GFX_DSI_EOT_DISABLE, EotDisable), WRITE (GFX_DSI_LP_BYTE_CLOCK, LpByteClock), \
  WRITE (GFX_DSI_DBI_BW_CONTROL, 0x400), WRITE (GFX_DSI_CLOCK_LANE_SWITCH, 0xA0014), END

CONST UINT8 GFX_SCRIPT_S2[] = { DSI_SETUP (0x3B1FAF1F, 1, 1) };
CONST UINTN GFX_SCRIPT_S2_SIZE = sizeof (GFX_SCRIPT_S2);

CONST UINT8 GFX_SCRIPT_S3[] = { DSI_SETUP (0x150C3408, 0, 4) };
CONST UINTN GFX_SCRIPT_S3_SIZE = sizeof (GFX_SCRIPT_S3);

// Exit sleep, then the panel's wake-up time.
CONST UINT8 GFX_SCRIPT_C2[] = { LP_CONTROL (0x1105), STALL (20000), END };
CONST UINTN GFX_SCRIPT_C2_SIZE = sizeof (GFX_SCRIPT_C2);

// The DSI-to-LVDS bridge's set-up, in three groups a short settle apart.
CONST UINT8 GFX_SCRIPT_C3[] = {
  STALL (3000),
  BRIDGE_WRITE (0x013C, 0x00010003), BRIDGE_WRITE (0x0114, 2), BRIDGE_WRITE (0x0164, 3),
  BRIDGE_WRITE (0x0168, 3), BRIDGE_WRITE (0x016C, 3), BRIDGE_WRITE (0x0170, 3),
  STALL (3000),
  BRIDGE_WRITE (0x0210, 0x1F), BRIDGE_WRITE (0x0134, 0x1F), BRIDGE_WRITE (0x0204, 1), BRIDGE_WRITE (0x0104, 1),
  STALL (3000),
  BRIDGE_WRITE (0x04A0, 6), BRIDGE_WRITE (0x0454, 0x00100010), BRIDGE_WRITE (0x0458, 0x00080556),
  BRIDGE_WRITE (0x045C, 0x00040004), BRIDGE_WRITE (0x0460, 0x00080300), BRIDGE_WRITE (0x0464, 1),
  BRIDGE_WRITE (0x0504, 4), BRIDGE_WRITE (0x049C, 1),
  END
};
CONST UINTN GFX_SCRIPT_C3_SIZE = sizeof (GFX_SCRIPT_C3);
