/** @file
  The system controller's mailbox commands: the command byte (bits 7-0 of
  the command word) of every request the firmware sends and the controller
  serves, their sub-commands (bits 15-12) and the size fields (bits 23-16)
  that the controller checks. Shared by the firmware and the controller
  model; plain constants, so C and C++ sources alike can include it.

  The dispatcher of the board configuration driver also marshals a set of
  commands for the callers of its mailbox service whose work is the
  controller's own business; those are named by their number
  (IPC_CMD_SERVICE_xx).
**/
#pragma once

//
// The SPI flash behind the controller (the SPI request layer).
//
#define IPC_CMD_SPI                   0xE2
#define SPI_SUB_READ                  0
#define SPI_SUB_WRITE                 1
#define SPI_SUB_ERASE                 2
#define SPI_SUB_RECORD                3   ///< hand over the platform-settings record
#define SPI_SUB_READBACK              4   ///< the outcome of the last transfer
#define SPI_SUB_READBACK2             5   ///< the flash geometry
#define SPI_SUB_FINISH0               6   ///< never sent
#define SPI_SUB_FINISH                7   ///< never sent

/// Messages to the SoC's security engine (message code in write-buffer byte 3).
#define IPC_CMD_SECURITY_ENGINE       0xE8

/// Switch SoC devices off until the next power-on: a 64-bit mask in
/// write-buffer words 0-1, its size in bytes in the size field.
#define IPC_CMD_DEVICE_DISABLE        0x06
#define IPC_DEVICE_DISABLE_MASK_SIZE  8

//
// Resets; the controller takes the board down shortly after the request.
//
#define IPC_CMD_WARM_RESET            0xF0
#define IPC_CMD_COLD_RESET            0xF1
#define IPC_CMD_SHUTDOWN              0xF2
#define IPC_CMD_GLOBAL_RESET          0xF3

//
// Registers of the power-management IC. Write-buffer bytes 0-1 the register
// number, byte 2 a value, byte 3 a mask; each sub-command carries its own
// size field.
//
#define IPC_CMD_PMIC                  0xFF
#define IPC_SUB_PMIC_WRITE            0
#define IPC_SUB_PMIC_READ             1
#define IPC_SUB_PMIC_UPDATE           2
#define IPC_PMIC_WRITE_SIZE           3
#define IPC_PMIC_READ_SIZE            2
#define IPC_PMIC_UPDATE_SIZE          4

/// A write of the caller's memory: destination register the buffer, the
/// size field its length in 32-bit words. The dispatcher takes it as the
/// request value IPC_REQUEST_MEMORY_WRITE and sends the command byte.
#define IPC_CMD_MEMORY_WRITE          0x05
#define IPC_REQUEST_MEMORY_WRITE      (0x40000u | IPC_CMD_MEMORY_WRITE)

//
// Commands the dispatcher marshals for its callers.
//
#define IPC_CMD_SERVICE_C2            0xC2
#define IPC_SUB_C2_FORWARD            0   ///< source from buffer + 5, destination from buffer + 9
#define IPC_SUB_C2_BACKWARD           1   ///< the two exchanged
#define IPC_CMD_SERVICE_C3            0xC3
#define IPC_CMD_SERVICE_C7            0xC7
#define IPC_CMD_SERVICE_CA            0xCA
#define IPC_CMD_SERVICE_DA            0xDA
#define IPC_CMD_SERVICE_E1            0xE1
#define IPC_CMD_SERVICE_E6            0xE6
#define IPC_CMD_SERVICE_E9            0xE9
#define IPC_CMD_SERVICE_EF            0xEF
#define IPC_SUB_EF_SEND               0   ///< the caller's data goes out, nothing comes back
#define IPC_SUB_EF_READ               1   ///< the answer comes back
#define IPC_SUB_EF_QUERY_FIRST        3   ///< 3-9: the answer comes back, no register set
#define IPC_SUB_EF_QUERY_LAST         9
#define IPC_CMD_SERVICE_F4            0xF4
#define IPC_CMD_SERVICE_F6            0xF6
#define IPC_CMD_SERVICE_FA            0xFA
#define IPC_CMD_SERVICE_FB            0xFB
#define IPC_CMD_SERVICE_FC            0xFC
#define IPC_CMD_SERVICE_FD            0xFD
#define IPC_CMD_SERVICE_FE            0xFE
