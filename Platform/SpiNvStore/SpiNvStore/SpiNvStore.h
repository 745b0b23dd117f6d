/** @file
  Internal declarations of the SPI variable store driver.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Platform/SpiNvStore.h>

/// Attempts of one SPI request, and verified rounds of one transfer.
#define SPI_SEND_ATTEMPTS     5
#define SPI_VERIFY_ATTEMPTS   4
/// Writes up to this size move only the bytes concerned.
#define SPI_SMALL_WRITE_MAX   256

typedef struct {
  UINT32   Offset;      ///< SPI offset of Address (shifted inside the window)
  UINT32   FirstBlock;
  UINT32   EndBlock;    ///< exclusive
  BOOLEAN  InWindow;
} SPI_NV_BLOCK_RANGE;

/// What the HOB list of the early phase says about the store.
typedef struct {
  UINT8    Copy[NVRAM_HOB_COPY_SIZE];  ///< the NVRAM HOB's first bytes (zero past a shorter HOB)
  UINT32   NvSize;                     ///< store size from the HOB, NVRAM_DEFAULT_SIZE without one
  UINT32   Mode;                       ///< HOB mode, 0 without one
  BOOLEAN  FlashUnread;                ///< the selection could not read the flash store
} SPI_NV_HOB_FACTS;

/**
  Read the NVRAM HOB and the flash-unread HOB from HobList (NULL: there is
  none, the defaults hold).
**/
VOID EFIAPI SpiNvReadHobList (IN CONST VOID *HobList OPTIONAL, OUT SPI_NV_HOB_FACTS *Facts);

VOID EFIAPI SpiNvBlockOf (IN UINTN Address, IN UINT32 Size, OUT SPI_NV_BLOCK_RANGE *Range);
UINTN EFIAPI SpiNvPageOfBlock (IN CONST SPI_NV_BLOCK_RANGE *Range, IN UINT32 Block);

EFI_STATUS EFIAPI SpiNvEraseBlocks (IN SPI_NV_STORE_PROTOCOL *This, IN UINTN Address, IN UINT32 Size);
EFI_STATUS EFIAPI SpiNvWrite (IN SPI_NV_STORE_PROTOCOL *This, IN UINTN Address, IN UINT32 Size, IN VOID *Buffer);
EFI_STATUS EFIAPI SpiNvFlushAll (IN SPI_NV_STORE_PROTOCOL *This);

EFI_STATUS EFIAPI SpiNvStoreEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
