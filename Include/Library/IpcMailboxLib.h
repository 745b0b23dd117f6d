/** @file
  The IPC mailbox of the system controller and the SPI request layer over it.

  The SPI NOR flash belongs to the system controller: the firmware asks it,
  through the mailbox register page, to read, program or erase ranges of the
  flash (command 0xE2), and waits for the busy bit and for the completion
  flags that the controller sets in its SRAM.

  Two forms exist: the plain layer (PEI, boot-time drivers) and the runtime
  layer, which adds the registration of the mailbox page for runtime use, the
  pointer conversion at the virtual-address change, and the arbitration with
  the operating system's users of the mailbox.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Platform/IpcCommands.h>

//
// Mailbox registers (32-bit MMIO).
//
#define IPC_MAILBOX_BASE            0xFF11C000u
#define IPC_MAILBOX_SIZE            0x1000u
#define IPC_REG_COMMAND             0x00
#define IPC_REG_STATUS              0x04
#define IPC_REG_SOURCE              0x08
#define IPC_REG_DESTINATION         0x0C
#define IPC_REG_WRITE_BUFFER        0x80
#define IPC_REG_READ_BUFFER         0x90
#define IPC_STATUS_BUSY             BIT0
#define IPC_STATUS_ERROR            BIT1
#define IPC_STATUS_CODE             0x00FF0000u   ///< a command-specific code

/// Command word: bits 7-0 the command, bits 15-12 the sub-command, 23-16 a size.
#define IPC_COMMAND_WORD(Command, Sub, Size) \
  ((UINT32)((Command) & 0xFF) | ((UINT32)((Sub) & 0xF) << 12) | ((UINT32)((Size) & 0xFF) << 16))

/// Completion flags the controller sets: read, write, erase.
#define SPI_DONE_READ   BIT0
#define SPI_DONE_WRITE  BIT1
#define SPI_DONE_ERASE  BIT2
#define SPI_DONE_FLAGS_STEPPING1  0xFFFFEF40u
#define SPI_DONE_FLAGS_OTHER      0xFFFF9E40u

#define SPI_BLOCK_SIZE           0x1000u
#define SPI_NVRAM_OFFSET         0x2000u
#define IPC_SHARED_BUFFER        0xFFFF4000u
#define IPC_SHARED_BUFFER_SIZE   0x2000u

/// The outside protocol whose interface is the byte array shared with the
/// operating system's users of the mailbox.
#define IPC_LOCK_PROTOCOL_GUID \
  { 0x527B4045, 0x53C3, 0x4D98, { 0xB2, 0xE4, 0x74, 0xFF, 0x28, 0xFA, 0xC5, 0x26 } }
#define IPC_LOCK_FW_BUSY     2
#define IPC_LOCK_LOCK_MODE   3
#define IPC_LOCK_FW_PENDING  4

/// Mailbox base address (converted at the virtual-address change by the
/// runtime layer; every register access goes through it).
extern UINTN  mIpcMailboxBase;

/**
  Write Word to the command register, then read the status register until
  its busy bit is clear; return that last status value. No time limit.
**/
UINT32 EFIAPI IpcSendCommand (IN UINT32 Word);

/**
  Address of the completion-flags byte, chosen once from the processor
  stepping (CPUID leaf 1, EAX bits 3-0: 1 gives 0xFFFFEF40, any other value
  0xFFFF9E40), as a pointer the firmware reads through.
**/
volatile UINT8 *EFIAPI IpcSpiDoneFlags (VOID);

/**
  One SPI request through the mailbox.

  @param[in] SubCommand  SPI_SUB_*.
  @param[in] Buffer      Physical address of the data for the controller
                         (read, write); for the record, the bytes copied into
                         the shared buffer first; for the read-backs, where
                         the read buffer is copied to.
  @param[in] Size        Bytes.
  @param[in] Offset      Byte offset in the SPI device.

  @retval EFI_SUCCESS            Done (6 and 7: nothing sent).
  @retval EFI_ABORTED            The mailbox reported an error.
  @retval EFI_INVALID_PARAMETER  SubCommand above 7; nothing sent.
**/
EFI_STATUS EFIAPI SpiRequest (IN UINT8 SubCommand, IN UINT32 Buffer, IN UINT32 Size, IN UINT32 Offset);

//
// Runtime layer.
//

/**
  Library start-up of the runtime layer: no arbitration yet, the mailbox page
  registered as runtime MMIO, the completion-flags address determined, the
  ready-to-boot lookup of the lock protocol and the virtual-address-change
  conversion registered. Returns the status of the last registration.
**/
EFI_STATUS EFIAPI IpcMailboxRuntimeLibConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI IpcMailboxRuntimeLibDestructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);

/// SpiRequest inside the arbitration handshake with the OS's mailbox users.
EFI_STATUS EFIAPI SpiRequestArbitrated (IN UINT8 SubCommand, IN UINT32 Buffer, IN UINT32 Size, IN UINT32 Offset);

/// The completion-flags pointer itself, for its conversion at the
/// virtual-address change.
volatile UINT8 **EFIAPI IpcSpiDoneFlagsSlot (VOID);

/// The lock bytes in use (NULL until ready-to-boot finds the protocol).
volatile UINT8 *EFIAPI IpcLockBytes (VOID);
