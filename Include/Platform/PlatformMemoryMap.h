/** @file
  The board's memory map: the fixed RAM areas the firmware uses at their
  physical addresses, the SoC's memory-mapped register blocks, and the layout
  of the SPI NOR flash that the system controller keeps for the host.

  Plain constants only, so that every image and the virtual board take the
  same values from here.
**/
#pragma once

//
// SPI NOR flash (offsets in the device; 4 KiB erase blocks).
//
#define SPI_BLOCK_SIZE                 0x1000u
/// Blocks 0 and 1 are reserved; the NVRAM store begins after them.
#define SPI_RESERVED_BLOCKS            2u
#define SPI_NVRAM_OFFSET               (SPI_RESERVED_BLOCKS * SPI_BLOCK_SIZE)
/// The identity backup area: 32 blocks, 0x40000 to 0x5FFFF.
#define IDENTITY_BACKUP_AREA_BASE      0x40000u
#define IDENTITY_BACKUP_AREA_SIZE      0x20000u

//
// The NVRAM store: its memory copy and its size. Memory NVRAM_MEMORY_BASE + k
// is SPI offset SPI_NVRAM_OFFSET + k.
//
#define NVRAM_MEMORY_BASE              0x4C0000u
#define NVRAM_STORE_SIZE               0x1F000u

//
// Fixed RAM areas.
//
/// Receives the bytes the variable store just wrote, for the read-back comparison.
#define NVRAM_VERIFY_BUFFER            0x200000u
/// SPI reads of the early NVRAM selection land here first, one block at a time
/// (so the board's RAM reaches beyond 32 MiB).
#define SPI_BOUNCE_BUFFER              0x2000000u
/// The page of memory shared with the security engine whose address the
/// platform's configuration database hands the firmware (the board puts it here).
#define SECURITY_ENGINE_STATUS_PAGE    0x3FFF0000u
#define SECURITY_ENGINE_STATUS_PAGE_SIZE  0x1000u
/// Where the board puts that page when its RAM ends below the usual one.
#define SECURITY_ENGINE_STATUS_PAGE_LOW   (SPI_BOUNCE_BUFFER - 0x10000u)
/// The 32-bit firmware-shadow status word in that page (zero: no fault).
#define SECURITY_ENGINE_STATUS_OFFSET  0xFFCu

//
// PCI Express memory-mapped configuration window (bus << 20 | device << 15 |
// function << 12 | register), buses 0 to 255.
//
#define PCIE_CONFIG_BASE               0xE0000000u
#define PCIE_CONFIG_SIZE               0x10000000u
/// The SoC's message bus: two registers in the configuration space of the
/// host bridge (0:0.0). A command word written to the control register
/// names port, register and opcode; the data register then holds the result.
#define MESSAGE_BUS_CONTROL_OFFSET     0xD0u
#define MESSAGE_BUS_DATA_OFFSET        0xD4u
#define MESSAGE_BUS_CONTROL_ADDRESS    (PCIE_CONFIG_BASE + MESSAGE_BUS_CONTROL_OFFSET)
#define MESSAGE_BUS_DATA_ADDRESS       (PCIE_CONFIG_BASE + MESSAGE_BUS_DATA_OFFSET)

//
// SoC register blocks.
//
/// The GPIO controller: level, direction, edge and alternate-function registers.
#define GPIO_CONTROLLER_BASE           0xFF119000u
#define GPIO_CONTROLLER_SIZE           0x1000u
/// The system controller's host-control page, beside the mailbox page. Its
/// register at 0x830 is the host-ready flag: the platform driver sets bit 0
/// once at start-up when it finds it clear.
#define HOST_CONTROL_BASE              0xFF11B000u
#define HOST_CONTROL_SIZE              0x1000u
#define HOST_READY_OFFSET              0x830u
#define HOST_READY_REGISTER            (HOST_CONTROL_BASE + HOST_READY_OFFSET)
#define HOST_READY_BIT                 0x1u
/// The IPC mailbox of the system controller (registers: IpcMailboxRegisters.h).
#define IPC_MAILBOX_BASE               0xFF11C000u
#define IPC_MAILBOX_SIZE               0x1000u
/// The SoC's I2C controllers, one 4 KiB page per bus.
#define I2C_CONTROLLER_BASE0           0xFF138000u
#define I2C_CONTROLLER_STRIDE          0x1000u
#define I2C_CONTROLLER_BASE(Bus)       (I2C_CONTROLLER_BASE0 + (Bus) * I2C_CONTROLLER_STRIDE)
/// The page after the last I2C controller: two registers the DSI panel's
/// power-up writes (PANEL_CONTROL_REG_*), before and after the panel rail.
#define PANEL_CONTROL_BASE             0xFF13F000u
#define PANEL_CONTROL_SIZE             0x1000u
#define PANEL_CONTROL_REG_A            0x18u
#define PANEL_CONTROL_REG_B            0x20u
#define PANEL_CONTROL_REG_A_VALUE      128u
#define PANEL_CONTROL_REG_B_VALUE      1u

//
// The system controller's SRAM.
//
/// The staging area of every SPI request (and of the settings record).
#define IPC_SHARED_BUFFER              0xFFFF4000u
#define IPC_SHARED_BUFFER_SIZE         0x2000u
/// The byte of SPI completion flags the controller sets, by processor
/// stepping (CPUID leaf 1, EAX bits 3-0): stepping 1, and any other.
#define SPI_DONE_FLAGS_STEPPING1       0xFFFFEF40u
#define SPI_DONE_FLAGS_OTHER           0xFFFF9E40u
