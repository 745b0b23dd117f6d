/** @file
  The registers of the system controller's IPC mailbox page (32-bit MMIO,
  offsets from IPC_MAILBOX_BASE), the status bits, the command word's fields
  and the SPI completion flags.
**/
#pragma once
#include <Platform/PlatformMemoryMap.h>

#define IPC_REG_COMMAND             0x00u
#define IPC_REG_STATUS              0x04u
#define IPC_REG_SOURCE              0x08u
#define IPC_REG_DESTINATION         0x0Cu
#define IPC_REG_WRITE_BUFFER        0x80u
#define IPC_REG_READ_BUFFER         0x90u
#define IPC_WRITE_BUFFER_SIZE       0x10u
#define IPC_READ_BUFFER_SIZE        0x10u

#define IPC_STATUS_BUSY             0x1u
#define IPC_STATUS_ERROR            0x2u
#define IPC_STATUS_CODE             0x00FF0000u   ///< a command-specific code

/// Command word: bits 7-0 the command, bits 15-12 the sub-command, 23-16 a size.
#define IPC_COMMAND_WORD(Command, Sub, Size) \
  ((UINT32)((Command) & 0xFF) | ((UINT32)((Sub) & 0xF) << 12) | ((UINT32)((Size) & 0xFF) << 16))

/// Completion flags of SPI requests: read, write, erase.
#define SPI_DONE_READ               0x1u
#define SPI_DONE_WRITE              0x2u
#define SPI_DONE_ERASE              0x4u
