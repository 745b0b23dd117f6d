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
#include <Platform/IpcMailboxRegisters.h>

//
// The mailbox registers, the command word, and the fixed SRAM areas:
// Platform/IpcMailboxRegisters.h and Platform/PlatformMemoryMap.h.
//

/// The outside protocol whose interface is the byte array shared with the
/// operating system's users of the mailbox.
#define IPC_LOCK_PROTOCOL_GUID \
  { 0x527B4045, 0x53C3, 0x4D98, { 0xB2, 0xE4, 0x74, 0xFF, 0x28, 0xFA, 0xC5, 0x26 } }
#define IPC_LOCK_FW_BUSY     2
#define IPC_LOCK_LOCK_MODE   3
#define IPC_LOCK_FW_PENDING  4

/// Reads of the completion-flags byte after which a read, write or erase
/// whose flag never came is given up (EFI_TIMEOUT). One read is about a
/// microsecond on the board, so this is about a second: some thirty times the
/// erase of a 4 KiB block, the slowest transfer.
#define SPI_COMPLETION_POLL_LIMIT  1000000u

/// Reads of the status register after which IpcSendCommand gives up on a
/// busy bit that does not clear. One read is about a microsecond on the
/// board, so this is about two seconds: some seventy times the slowest
/// command (the erase of a 4 KiB block), and the bound of the dispatcher's
/// ready wait.
#define IPC_BUSY_POLL_LIMIT  0x200000u

/// Mailbox base address (converted at the virtual-address change by the
/// runtime layer; every register access goes through it).
extern UINTN  mIpcMailboxBase;

/**
  Write Word to the command register, then read the status register until
  its busy bit is clear, at most IPC_BUSY_POLL_LIMIT times; return the last
  status value read. A value with the busy bit still set means the mailbox
  never became free: the command is to be failed with EFI_TIMEOUT (its
  error bit and read buffer mean nothing then).

  Word is written only while the mailbox is known to be free
  (IpcMailboxFree): the first command of an image first waits, within the
  same bound, for a command another image left running; after a wait that
  ran out, the next command reads the status register once. While the
  mailbox still shows busy, Word is not written and a busy status is
  returned (EFI_TIMEOUT again, at once after a timeout); the first status
  that shows it free ends this.
**/
UINT32 EFIAPI IpcSendCommand (IN UINT32 Word);

/**
  Whether a command word may be written now, by the rule IpcSendCommand
  keeps: at once after a command of this image that completed; within
  IPC_BUSY_POLL_LIMIT status reads before this image's first command; one
  status read after a wait that ran out. For a command written bare (no wait
  behind it), so that it does not go into a busy mailbox.
**/
BOOLEAN EFIAPI IpcMailboxFree (VOID);

/**
  Address of the completion-flags byte, chosen once from the processor
  stepping (CPUID leaf 1, EAX bits 3-0: 1 gives SPI_DONE_FLAGS_STEPPING1,
  any other value SPI_DONE_FLAGS_OTHER), as a pointer the firmware reads through.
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
  @retval EFI_TIMEOUT            The mailbox stayed busy for
                                 IPC_BUSY_POLL_LIMIT status reads, or a read,
                                 write or erase whose completion flag did not
                                 come within SPI_COMPLETION_POLL_LIMIT reads.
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
