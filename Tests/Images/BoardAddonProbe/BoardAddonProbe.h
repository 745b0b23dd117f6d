/** @file
  The protocol of the BoardAddonProbe test image: parts of the board
  configuration driver that its own protocols do not reach, built from the
  driver's sources.
**/
#pragma once
#include "../../../Platform/BoardAddonDxe/BoardAddonDxe.h"

#define BOARD_ADDON_PROBE_PROTOCOL_GUID \
  { 0x3C9A5E10, 0x7B2D, 0x4E61, { 0x9A, 0x04, 0x5D, 0x18, 0xC2, 0x7E, 0x63, 0xB9 } }

typedef struct {
  VOID (EFIAPI *ProgramSubsystemIds)(IN CONST SUBSYSTEM_ID_ROW *Table);
  EFI_STATUS (EFIAPI *IpcWaitReady)(VOID);
} BOARD_ADDON_PROBE_PROTOCOL;
