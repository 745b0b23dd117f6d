/** @file
  The early NVRAM selection PEI module: its PPI, the choice between the SPI
  store and the eMMC default image, the settings record for the system
  controller, and the memory-type ranges it programs first.
**/
#pragma once
#include <Pi/PiPeiCis.h>
#include <Platform/SpiNvStorePpi.h>
#include <Platform/PlatformMemoryMap.h>
#include <Platform/PlatformPcds.h>

/// The 4 KiB that the selection reads and scans.
#define NVRAM_SCAN_SIZE            0x1000u
/// Where the first entry of the store begins its block ("NVAR").
#define NVRAM_FIRST_ENTRY_OFFSET   0x60u
/// Store addresses below this one lie 0x2000 further into the flash than
/// their distance from the store's memory base; from here on they do not.
#define NVRAM_SHIFTED_LIMIT        0x4FE000u
/// Attempts of a store read, write or erase before the procedure goes on.
#define SPI_ATTEMPTS               5

/// Read (opcode 0x10) register 0x08 of port 0x02, all byte lanes: the top of memory.
#define MESSAGE_BUS_READ_TOP_OF_MEMORY  0x100208F0u
/// What lies between usable memory and the value the message bus reports.
#define TOP_OF_MEMORY_RESERVED     0x1201000u


extern EFI_GUID  gSpiNvStorePpiGuid;

EFI_STATUS EFIAPI SyncNvram (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN SPI_NV_STORE_PPI        *This,
  IN UINT32                  BaseAddress,
  IN UINT32                  SourAddress,
  IN UINT32                  Size
  );

/**
  Where the default Setup data of a store image lie in its first 4 KiB: after
  the name "Setup" and its terminating zero, when "StdDefaults" comes earlier,
  up to the next "NVAR" or the end of the 4 KiB. A name that would run past
  the 4 KiB does not count. Length 0 when there are none.
**/
VOID FindSetupDefaults (IN CONST UINT8 *Image, OUT UINT32 *Start, OUT UINT32 *Length);

/// The record of platform settings, from the configuration database.
VOID BuildPlatformSettingsRecord (OUT UINT8 *Record);

/// Memory types for the memory map: the top of memory from the message bus,
/// all MTRRs cleared, then the six ranges of the map.
VOID ProgramMemoryRanges (VOID);
