/** @file
  The protocol of the UpdaterProbe test image: the updater framework's
  routines, reachable from tests, run inside an image as an updater runs them.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Library/UpdaterFramework.h>

#define UPDATER_PROBE_PROTOCOL_GUID \
  { 0x3C1F4A7E, 0x9B2D, 0x4E61, { 0xA8, 0x0C, 0x57, 0x12, 0xD6, 0x3B, 0x94, 0xE2 } }

typedef struct {
  EFI_STATUS (EFIAPI *I2cTransfer)(UINT8 Bus, UINT8 Address, UINT8 Speed, UINT8 Flags, UINT8 *Buffer, UINT32 Length);
  EFI_STATUS (EFIAPI *I2cTransferWithCollectMark)(UINT8 Bus, UINT8 Address, UINT8 Speed, UINT8 Flags, UINT8 *Buffer,
                                                  UINT32 Length, UINT16 CollectMark);
  EFI_STATUS (EFIAPI *ReadFvRawFile)(CONST EFI_GUID *FileGuid, VOID **Buffer, UINTN *Size);
  VOID (EFIAPI *ShowProgressText)(CONST CHAR8 *Text);
  VOID (EFIAPI *ShowProgressTextKind)(UINT8 Kind, CONST CHAR8 *Text);
  VOID (EFIAPI *SetSetupUpdateFlags)(UINT8 Value);
  PanelId (EFIAPI *ReadPanelId)(VOID);
  EFI_STATUS (EFIAPI *RequestColdReset)(UINT8 Code);
  EFI_STATUS (EFIAPI *RegisterUpdateStart)(EFI_EVENT_NOTIFY Notify);
  UINTN (EFIAPI *UpdaterStrLen)(CONST CHAR8 *String);
  CHAR8 *(EFIAPI *UpdaterAsciiUpper)(CHAR8 *String);
  UINT32 (EFIAPI *UpdaterParseHex)(CONST CHAR8 *Text);
  UINTN (EFIAPI *UpdaterSPrint)(CHAR8 *Buffer, UINTN BufferSize, CONST CHAR8 *Format, ...);
  VOID *(EFIAPI *UpdaterAllocateZeroPool)(UINTN Size);
  UPDATER_GLOBALS *Globals;
} UPDATER_PROBE_PROTOCOL;
