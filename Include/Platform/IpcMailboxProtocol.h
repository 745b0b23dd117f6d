/** @file
  The IPC mailbox service of the board configuration driver: one dispatcher
  that knows how each system-controller command is marshalled (which
  registers and buffers carry the caller's data, whether the answer is read
  back, whether the call waits).
**/
#pragma once
#include <Uefi/UefiBaseType.h>

#define IPC_MAILBOX_PROTOCOL_GUID \
  { 0xEFEBCA2A, 0xABEA, 0x4BF8, { 0xB4, 0xBB, 0x9D, 0x79, 0x84, 0xD1, 0xDF, 0x76 } }

/**
  Send one command to the system controller.

  @param[in]     Command     The command, compared as a whole 32-bit value.
  @param[in]     SubCommand  Its sub-command (bits 15-12 of the command word).
  @param[in,out] Buffer      The caller's data; answers are read back into it.
  @param[in]     Size        Bytes of Buffer the command moves.
  @param[in]     Address     For the SPI command 0xE2, the SPI offset.

  @retval EFI_SUCCESS            Done (or nothing to send).
  @retval EFI_ABORTED            The mailbox reported an error.
  @retval EFI_INVALID_PARAMETER  A command or sub-command without a rule, or
                                 data that does not fit the mailbox buffers;
                                 no register was touched.
**/
typedef EFI_STATUS (EFIAPI *IPC_MAILBOX_SEND_COMMAND)(
  IN     UINT32  Command,
  IN     UINT8   SubCommand,
  IN OUT VOID    *Buffer,
  IN     UINT32  Size,
  IN     UINT32  Address
  );

typedef struct {
  IPC_MAILBOX_SEND_COMMAND  SendCommand;
} IPC_MAILBOX_PROTOCOL;
