/** @file
  The protocol of the MailboxProbe test image: the plain mailbox layer,
  reachable from tests.
**/
#pragma once
#include <Uefi/Uefi.h>

#define MAILBOX_PROBE_PROTOCOL_GUID \
  { 0x6D7E3B22, 0x4A1C, 0x4F0B, { 0x8E, 0x55, 0x13, 0x9A, 0x27, 0xC4, 0x5D, 0x01 } }

typedef struct {
  EFI_STATUS (EFIAPI *SpiRequest)(UINT8 SubCommand, UINT32 Buffer, UINT32 Size, UINT32 Offset);
  UINT32 (EFIAPI *IpcSendCommand)(UINT32 Word);
  volatile UINT8 *(EFIAPI *DoneFlags)(VOID);
} MAILBOX_PROBE_PROTOCOL;
