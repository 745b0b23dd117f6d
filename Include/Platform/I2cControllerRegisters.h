/** @file
  The registers of the SoC's I2C controllers (one 4 KiB page per bus at
  I2C_CONTROLLER_BASE (Bus), PlatformMemoryMap.h): offsets, the bits the
  firmware sets and tests, and the controller's own queue gate.

  The layout is the common DesignWare-style one: 32-bit registers, of which
  the firmware uses the low 16 bits (16-bit accesses) except for the FIFO
  levels, which it reads as 32-bit words.
**/
#pragma once
#include <Platform/PlatformMemoryMap.h>

/// Buses 0 to I2C_CONTROLLER_COUNT - 1.
#define I2C_CONTROLLER_COUNT        7u
#define I2C_CONTROLLER_SIZE         I2C_CONTROLLER_STRIDE

//
// Register offsets.
//
#define I2C_REG_CON                 0x00u   ///< control
#define I2C_REG_TAR                 0x04u   ///< target address
#define I2C_REG_SAR                 0x08u   ///< own address as a target (unused: target mode is off)
#define I2C_REG_DATA_CMD            0x10u   ///< data byte / command; a read returns a received byte
#define I2C_REG_SS_SCL_HCNT         0x14u   ///< standard speed: SCL high count (input clock cycles)
#define I2C_REG_SS_SCL_LCNT         0x18u   ///< standard speed: SCL low count
#define I2C_REG_FS_SCL_HCNT         0x1Cu   ///< fast speed: SCL high count
#define I2C_REG_FS_SCL_LCNT         0x20u   ///< fast speed: SCL low count
#define I2C_REG_HS_SCL_HCNT         0x24u   ///< high speed: SCL high count
#define I2C_REG_HS_SCL_LCNT         0x28u   ///< high speed: SCL low count
#define I2C_REG_INTR_STAT           0x2Cu   ///< interrupt status (raw status under the mask)
#define I2C_REG_INTR_MASK           0x30u   ///< interrupt mask (1: enabled)
#define I2C_REG_RAW_INTR_STAT       0x34u   ///< raw interrupt status
#define I2C_REG_RX_TL               0x38u   ///< receive FIFO threshold
#define I2C_REG_TX_TL               0x3Cu   ///< transmit FIFO threshold
#define I2C_REG_CLR_INTR            0x40u   ///< read: clears every clearable interrupt and the abort source
#define I2C_REG_CLR_RX_UNDER        0x44u
#define I2C_REG_CLR_RX_OVER         0x48u
#define I2C_REG_CLR_TX_OVER         0x4Cu
#define I2C_REG_CLR_RD_REQ          0x50u
#define I2C_REG_CLR_TX_ABRT         0x54u   ///< read: clears TX_ABRT and the abort source
#define I2C_REG_CLR_RX_DONE         0x58u
#define I2C_REG_CLR_ACTIVITY        0x5Cu
#define I2C_REG_CLR_STOP_DET        0x60u   ///< read: clears STOP_DET
#define I2C_REG_CLR_START_DET       0x64u
#define I2C_REG_CLR_GEN_CALL        0x68u
#define I2C_REG_ENABLE              0x6Cu   ///< bit 0: enable
#define I2C_REG_STATUS              0x70u
#define I2C_REG_TXFLR               0x74u   ///< transmit FIFO level
#define I2C_REG_RXFLR               0x78u   ///< receive FIFO level
#define I2C_REG_SDA_HOLD            0x7Cu
#define I2C_REG_TX_ABRT_SOURCE      0x80u   ///< why the last transfer aborted
#define I2C_REG_ENABLE_STATUS       0x9Cu   ///< bit 0: the controller is enabled
#define I2C_REG_QUEUE_GATE          0xC0u   ///< 0: queued commands wait; 1: they go out on the bus
#define I2C_REG_D0                  0xD0u   ///< controller-specific; the keyboard's transfer writes it
#define I2C_REG_COMP_PARAM_1        0xF4u
#define I2C_REG_COMP_VERSION        0xF8u
#define I2C_REG_COMP_TYPE           0xFCu

//
// Control (I2C_REG_CON).
//
#define I2C_CON_MASTER_MODE         0x0001u
#define I2C_CON_SPEED_SHIFT         1u
#define I2C_CON_SPEED_MASK          0x0006u
#define I2C_CON_SPEED_STANDARD      1u      ///< speed code: 100 kHz
#define I2C_CON_SPEED_FAST          2u      ///< speed code: 400 kHz
#define I2C_CON_SPEED_HIGH          3u      ///< speed code: 3.4 MHz
#define I2C_CON_10BIT_ADDR_MASTER   0x0010u
#define I2C_CON_RESTART_EN          0x0020u
#define I2C_CON_SLAVE_DISABLE       0x0040u
/// Master mode, target mode disabled, with the speed code and the restart enable.
#define I2C_CON_VALUE(Speed, Restart) \
  (I2C_CON_MASTER_MODE | I2C_CON_SLAVE_DISABLE | (((Speed) & 3u) << I2C_CON_SPEED_SHIFT) | \
   (((Restart) & 1u) ? I2C_CON_RESTART_EN : 0u))

//
// Target address (I2C_REG_TAR).
//
#define I2C_TAR_ADDRESS_MASK        0x03FFu
#define I2C_TAR_GC_OR_START         0x0400u ///< only meaningful with SPECIAL set; accepted and ignored otherwise
#define I2C_TAR_SPECIAL             0x0800u
#define I2C_TAR_10BIT_ADDR_MASTER   0x1000u

//
// Data / command (I2C_REG_DATA_CMD).
//
#define I2C_DATA_CMD_DATA_MASK      0x00FFu
#define I2C_DATA_CMD_READ           0x0100u ///< queue one read (the data bits are ignored)
#define I2C_DATA_CMD_STOP           0x0200u ///< STOP after this byte
#define I2C_DATA_CMD_RESTART        0x0400u ///< a repeated START before this byte

//
// Interrupt bits (I2C_REG_RAW_INTR_STAT, I2C_REG_INTR_STAT, I2C_REG_INTR_MASK).
//
#define I2C_INTR_RX_UNDER           0x0001u
#define I2C_INTR_RX_OVER            0x0002u
#define I2C_INTR_RX_FULL            0x0004u
#define I2C_INTR_TX_OVER            0x0008u
#define I2C_INTR_TX_EMPTY           0x0010u
#define I2C_INTR_RD_REQ             0x0020u
#define I2C_INTR_TX_ABRT            0x0040u
#define I2C_INTR_RX_DONE            0x0080u
#define I2C_INTR_ACTIVITY           0x0100u
#define I2C_INTR_STOP_DET           0x0200u
#define I2C_INTR_START_DET          0x0400u
#define I2C_INTR_GEN_CALL           0x0800u

//
// Status (I2C_REG_STATUS).
//
#define I2C_STATUS_ACTIVITY         0x0001u
#define I2C_STATUS_TFNF             0x0002u ///< transmit FIFO not full
#define I2C_STATUS_TFE              0x0004u ///< transmit FIFO empty
#define I2C_STATUS_RFNE             0x0008u ///< receive FIFO not empty
#define I2C_STATUS_RFF              0x0010u ///< receive FIFO full
#define I2C_STATUS_MST_ACTIVITY     0x0020u

//
// Abort source (I2C_REG_TX_ABRT_SOURCE); bits 8..0 name the causes the
// firmware tests.
//
#define I2C_ABRT_7B_ADDR_NOACK      0x0001u ///< no acknowledge of a 7-bit address
#define I2C_ABRT_10ADDR1_NOACK      0x0002u
#define I2C_ABRT_10ADDR2_NOACK      0x0004u
#define I2C_ABRT_TXDATA_NOACK       0x0008u ///< no acknowledge of a data byte
#define I2C_ABRT_GCALL_NOACK        0x0010u
#define I2C_ABRT_GCALL_READ         0x0020u
#define I2C_ABRT_HS_ACKDET          0x0040u
#define I2C_ABRT_SBYTE_ACKDET       0x0080u
#define I2C_ABRT_HS_NORSTRT         0x0100u
#define I2C_ABRT_CAUSE_MASK         0x01FFu

//
// Enable (I2C_REG_ENABLE, I2C_REG_ENABLE_STATUS) and the queue gate.
//
#define I2C_ENABLE                  0x0001u
#define I2C_ENABLE_STATUS_EN        0x0001u
#define I2C_QUEUE_GATE_OPEN         0x0001u

/// Depth of each FIFO, in entries: room for a whole 255-byte chunk.
#define I2C_FIFO_DEPTH              256u
