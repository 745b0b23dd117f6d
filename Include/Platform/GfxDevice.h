/** @file
  The SoC's graphics function (PCI 0:2.0): its identity, where its
  registers and its stolen memory are, the configuration registers the
  graphics driver reads, the display engine registers the controller
  initialisation programs, the VGA ports, and the I2C controllers and
  address the driver reads EDIDs from. Shared by the graphics driver, the
  display engine model and the board.
**/
#pragma once
#include <Platform/I2cControllerRegisters.h>
#include <Platform/PlatformMemoryMap.h>

//
// Identity.
//
/// Every PCI function of the SoC reports this vendor ID.
#define SOC_PCI_VENDOR_ID              0x4B50u
#define GFX_PCI_BUS                    0u
#define GFX_PCI_DEVICE                 2u
#define GFX_PCI_FUNCTION               0u
/// Class code: display controller, VGA-compatible, programming interface 0.
#define GFX_PCI_CLASS_BASE             0x03u
#define GFX_PCI_CLASS_SUB              0x00u
#define GFX_PCI_CLASS_INTERFACE        0x00u
/// The device IDs of the SoC's graphics function, in the order the driver
/// searches them; the board's function reports the first.
#define GFX_PCI_DEVICE_ID_COUNT        10u
#define GFX_PCI_DEVICE_IDS \
  { 0x0F31, 0x0F30, 0x0F32, 0x0F33, 0x0F34, 0x0F35, 0x0F36, 0x0F37, 0x0F39, 0x0F3A }
#define GFX_PCI_DEVICE_ID              0x0F31u

//
// Configuration registers.
//
#define GFX_PCI_BAR0_OFFSET            0x10u
/// Graphics control word: bits 6-4 select the stolen-memory size.
#define GFX_PCI_GMCH_CONTROL_OFFSET    0x52u
#define GFX_PCI_GMCH_GMS_SHIFT         4u
#define GFX_PCI_GMCH_GMS_MASK          0x7u
/// Base of stolen memory (bits 31-20).
#define GFX_PCI_STOLEN_BASE_OFFSET     0x5Cu
#define GFX_PCI_STOLEN_BASE_MASK       0xFFF00000u
/// Stolen-memory size in MiB by the control word's field.
#define GFX_STOLEN_SIZES_MB            { 1, 1, 4, 8, 16, 32, 48, 64 }
/// The BAR 0 value in the PCI Express window (bus 0, device 2, function 0).
#define GFX_PCIE_BAR0_ADDRESS \
  (PCIE_CONFIG_BASE + (GFX_PCI_BUS << 20) + (GFX_PCI_DEVICE << 15) + (GFX_PCI_FUNCTION << 12) + GFX_PCI_BAR0_OFFSET)
/// The host bridge's revision byte (bus 0, device 0, function 0, offset 8).
#define HOST_BRIDGE_REVISION_ADDRESS   (PCIE_CONFIG_BASE + 0x08u)

//
// Where the board puts them.
//
/// BAR 0: the display engine's registers; the HDMI sequence addresses them
/// at this fixed base as well.
#define GFX_REGISTER_BASE              0xFF200000u
#define GFX_REGISTER_SIZE              0x00100000u
/// Stolen memory: 16 MiB below the security areas at the top of low memory.
#define GFX_STOLEN_MEMORY_BASE         0x3E000000u
#define GFX_STOLEN_MEMORY_GMS          4u
#define GFX_STOLEN_MEMORY_SIZE         0x01000000u
/// The translation table sits in the last 256 KiB of stolen memory.
#define GFX_GTT_SIZE                   0x40000u

//
// Display engine registers (offsets from BAR 0) that the controller
// initialisation programs.
//
#define GFX_REG_GTT_BASE               0x2020u
#define GFX_REG_2110                   0x2110u
#define GFX_REG_2110_SET               0x5u
#define GFX_REG_PLL_CONTROL_A          0xF014u
#define GFX_REG_PLL_CONTROL_B          0xF018u
#define GFX_PLL_CONTROL_INIT_BIT       0x20000000u
#define GFX_REG_HOTPLUG_ENABLE         0x61110u
#define GFX_HOTPLUG_CLEAR_BITS         0x40000200u
#define GFX_REG_PANEL_POWER_CONTROL    0x61204u
#define GFX_PANEL_POWER_UNLOCK         0xABCDu
#define GFX_REG_VGA_CONTROL            0x71400u
#define GFX_VGA_DISABLE                0x80000000u

//
// Display engine registers of mode setting (offsets from BAR 0). Pipe A's
// blocks come first; pipe B's are GFX_PIPE_STRIDE above them.
//
#define GFX_PIPE_A                     0u
#define GFX_PIPE_B                     1u
#define GFX_PIPE_COUNT                 2u
#define GFX_PIPE_STRIDE                0x1000u
/// Timing generator: horizontal total, blank, sync, vertical total, blank,
/// sync (+0x00 .. +0x14), each low 16 bits start and high 16 bits end, minus 1.
#define GFX_REG_PIPE_TIMING(Pipe)      (0x60000u + (Pipe) * GFX_PIPE_STRIDE)
#define GFX_PIPE_TIMING_REGISTERS      6u
/// Pipe source size: (width - 1) << 16 | (height - 1).
#define GFX_REG_PIPE_SOURCE(Pipe)      (0x6001Cu + (Pipe) * GFX_PIPE_STRIDE)
#define GFX_REG_HDMI_SETTINGS          0x61134u
#define GFX_REG_HDMI_CONTROL           0x61140u
#define GFX_HDMI_ENABLE                0x80000000u
#define GFX_REG_MIPI_PORT_CONTROL      0x61190u
#define GFX_MIPI_PORT_ENABLE           0x80000000u
#define GFX_MIPI_PORT_18BIT            0x02000000u
#define GFX_MIPI_PORT_LANES            0x00010000u
#define GFX_MIPI_PORT_BIT23            0x00800000u
/// Panel fitter: bit 31 enable, bits 30-29 the pipe it scales (01: pipe B).
#define GFX_REG_PANEL_FITTER           0x61230u
#define GFX_PANEL_FITTER_PIPE_A        0x80000000u
#define GFX_PANEL_FITTER_PIPE_B        0xA0000000u
/// Pipe configuration: bit 31 enable, bit 30 the pipe is running, bit 29
/// the DSI PLL has locked.
#define GFX_REG_PIPE_CONFIG(Pipe)      (0x70008u + (Pipe) * GFX_PIPE_STRIDE)
#define GFX_PIPE_ENABLE                0x80000000u
#define GFX_PIPE_ACTIVE                0x40000000u
#define GFX_PIPE_DSI_PLL_LOCKED        0x20000000u
#define GFX_REG_PIPE_B_STATUS          0x71024u
#define GFX_PIPE_B_STATUS_HDMI         0xB000FFFFu
/// The primary plane of a pipe: control (bit 31 enable, bits 29-26 pixel
/// format), linear offset, stride in bytes, position, size ((height - 1) << 16
/// | (width - 1)) and surface (graphics address of the first pixel; a write
/// latches the plane's other registers).
#define GFX_REG_PLANE_CONTROL(Pipe)    (0x70180u + (Pipe) * GFX_PIPE_STRIDE)
#define GFX_REG_PLANE_OFFSET(Pipe)     (0x70184u + (Pipe) * GFX_PIPE_STRIDE)
#define GFX_REG_PLANE_STRIDE(Pipe)     (0x70188u + (Pipe) * GFX_PIPE_STRIDE)
#define GFX_REG_PLANE_POSITION(Pipe)   (0x7018Cu + (Pipe) * GFX_PIPE_STRIDE)
#define GFX_REG_PLANE_SIZE(Pipe)       (0x70190u + (Pipe) * GFX_PIPE_STRIDE)
#define GFX_REG_PLANE_SURFACE(Pipe)    (0x7019Cu + (Pipe) * GFX_PIPE_STRIDE)
#define GFX_PLANE_ENABLE               0x80000000u
#define GFX_PLANE_FORMAT_MASK          0x3C000000u
#define GFX_PLANE_FORMAT_BGRX          0x18000000u
/// Two registers only the HDMI sequence writes.
#define GFX_REG_70500                  0x70500u
#define GFX_REG_70504                  0x70504u
/// PLL control (GFX_REG_PLL_CONTROL_A/B): bit 31 enable, the post divider p
/// as the single bit p + 15.
#define GFX_REG_PLL_CONTROL(Pipe)      (GFX_REG_PLL_CONTROL_A + 4u * (Pipe))
#define GFX_PLL_ENABLE                 0x80000000u
#define GFX_PLL_POST_DIVIDER(P)        (1u << ((P) + 15u))
#define GFX_REG_PLL_DIVIDER(Pipe)      (0xF040u + 8u * (Pipe))

//
// VGA ports.
//
#define VGA_MISC_OUTPUT_PORT           0x3C2u
#define VGA_MISC_OUTPUT_VALUE          0x67u
#define VGA_SEQUENCER_INDEX_PORT       0x3C4u
#define VGA_SEQUENCER_DATA_PORT        0x3C5u
#define VGA_SEQUENCER_CLOCKING_MODE    0x01u
#define VGA_CLOCKING_SCREEN_OFF        0x20u

//
// EDID over the SoC's I2C controllers: the panel's on bus 0, an HDMI
// monitor's on bus 3, both at the DDC address.
//
#define EDID_I2C_BUS_PANEL             0u
#define EDID_I2C_BUS_HDMI              3u
#define EDID_I2C_ADDRESS               0x50u
#define EDID_BLOCK_SIZE                128u

/// What the EDID read programs: master at standard speed with restart, the
/// DDC address.
#define EDID_I2C_CON_VALUE             I2C_CON_VALUE (I2C_CON_SPEED_STANDARD, 1)
#define EDID_I2C_TAR_VALUE             (I2C_TAR_GC_OR_START | EDID_I2C_ADDRESS)
