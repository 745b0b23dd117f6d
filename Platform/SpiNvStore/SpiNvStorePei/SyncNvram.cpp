/** @file
  SyncNvram: which copy of the NVRAM store the boot continues with.

  The caller has placed the default image from eMMC at BaseAddress. When the
  SPI store's first block carries an entry and the same default Setup data
  as the image, the SPI store is read over the image (the store is kept).
  Otherwise the flash is erased and written from the image, and the system
  controller is asked for a cold reset, so that the next boot finds the two
  in agreement. Memory address NVRAM_MEMORY_BASE + k is SPI offset SPI_NVRAM_OFFSET + k.

  A read that fails is no verdict on the flash: when the first block cannot
  be read, nothing is compared and nothing is written; the boot goes on with
  the image in memory and the flash keeps its store. That, a page of a kept
  store that could not be read, and a rebuild whose reset could not be
  requested, is told to DXE with the NVRAM_FLASH_UNREAD_HOB_GUID HOB, so that
  nobody writes the memory copy back over a flash store that is not it.
**/
#include "SpiNvStorePei.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/IpcMailboxLib.h>
#include <Library/PeiServicesTablePointerLib.h>
#include <Platform/SpiNvStore.h>

/// The memory copy of the call in progress, for the match message.
STATIC UINT32  mBaseAddress;

STATIC CONST CHAR8  mEntrySignature[] = "NVAR";
STATIC EFI_GUID     mFlashUnreadHobGuid = NVRAM_FLASH_UNREAD_HOB_GUID;

typedef enum {
  StoresMatch,
  StoresDiffer,
  StoreUnread
} STORE_VERDICT;

/// One request, sent again while it fails, at most SPI_ATTEMPTS times; then
/// the group is finished. Returns the status of the last send.
STATIC
EFI_STATUS
SpiWithRetries (
  IN UINT8   SubCommand,
  IN UINT32  Buffer,
  IN UINT32  Size,
  IN UINT32  Offset
  )
{
  UINTN       Attempt;
  EFI_STATUS  Status;

  Status = EFI_SUCCESS;
  for (Attempt = 0; Attempt < SPI_ATTEMPTS; Attempt++) {
    Status = SpiRequest (SubCommand, Buffer, Size, Offset);
    if (!EFI_ERROR (Status)) {
      break;
    }
  }
  SpiRequest (SPI_SUB_FINISH, 0, 0, 0);
  return Status;
}

STATIC
VOID
SpiOnce (
  IN UINT8   SubCommand,
  IN UINT32  Buffer,
  IN UINT32  Size,
  IN UINT32  Offset
  )
{
  SpiRequest (SubCommand, Buffer, Size, Offset);
  SpiRequest (SPI_SUB_FINISH, 0, 0, 0);
}

STATIC
VOID
PeiCopy (
  OUT VOID        *Destination,
  IN  CONST VOID  *Source,
  IN  UINTN       Length
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  (*PeiServices)->CopyMem (Destination, (VOID *)Source, Length);
}

STATIC
VOID
PeiFill (
  IN UINT64  Destination,
  IN UINTN   Length,
  IN UINT8   Value
  )
{
  CONST EFI_PEI_SERVICES  **PeiServices = GetPeiServicesTablePointer ();

  (*PeiServices)->SetMem (PhysicalToPointer (Destination), Length, Value);
}

/// Tell DXE that the memory copy is not the flash store (see the GUID).
STATIC
VOID
ReportFlashUnread (
  IN UINT32  Reason,
  IN UINT32  FirstUnreadPage,
  IN UINT32  UnreadPages
  )
{
  CONST EFI_PEI_SERVICES       **PeiServices = GetPeiServicesTablePointer ();
  EFI_HOB_GUID_TYPE            *Hob;
  NVRAM_FLASH_UNREAD_HOB_DATA  *Data;

  if (EFI_ERROR (
        (*PeiServices)->CreateHob (
                          PeiServices,
                          EFI_HOB_TYPE_GUID_EXTENSION,
                          (UINT16)((sizeof (EFI_HOB_GUID_TYPE) + sizeof (NVRAM_FLASH_UNREAD_HOB_DATA) + 7) & ~(UINTN)7),
                          (VOID **)&Hob
                          )
        ))
  {
    DEBUG ((DEBUG_ERROR, "No room to tell DXE that the SPI store was not read\n"));
    return;
  }
  CopyMem (&Hob->Name, &mFlashUnreadHobGuid, sizeof (EFI_GUID));
  Data                  = (NVRAM_FLASH_UNREAD_HOB_DATA *)(Hob + 1);
  Data->Reason          = Reason;
  Data->FirstUnreadPage = FirstUnreadPage;
  Data->UnreadPages     = UnreadPages;
}

/// Copy Pages pages of the store, from the flash offset of SourAddress on.
STATIC
VOID
CopyStoreRange (
  IN UINT32  BaseAddress,
  IN UINT32  SourAddress,
  IN UINT32  Pages
  )
{
  UINT32  Offset;
  UINT32  Page;

  Offset = SourAddress - NVRAM_MEMORY_BASE;
  if (SourAddress < NVRAM_SHIFTED_LIMIT) {
    Offset += SPI_NVRAM_OFFSET;
  }
  for (Page = 0; Page < Pages; Page++) {
    //
    // A read that fails leaves 0xFF, never the bytes of the page before.
    //
    PeiFill (SPI_BOUNCE_BUFFER, SPI_BLOCK_SIZE, 0xFF);
    if (EFI_ERROR (SpiWithRetries (SPI_SUB_READ, SPI_BOUNCE_BUFFER, SPI_BLOCK_SIZE, Offset))) {
      DEBUG ((DEBUG_ERROR, "SPI offset %x could not be read; its page is 0xFF\n", Offset));
    }
    PeiCopy (PhysicalToPointer ((UINT64)BaseAddress + Page * SPI_BLOCK_SIZE), PhysicalToPointer (SPI_BOUNCE_BUFFER), SPI_BLOCK_SIZE);
    Offset += SPI_BLOCK_SIZE;
  }
}

/// Match: the SPI store replaces the image in memory.
STATIC
VOID
KeepSpiStore (
  IN UINT32  BaseAddress,
  IN UINT32  Pages
  )
{
  UINT32  Page;
  UINT32  FirstUnread;
  UINT32  Unread;

  DEBUG ((DEBUG_ERROR, "Spi header match..!, Copy SpiNor to Nvram memory map address %8xh\n", mBaseAddress));
  if (Pages == 0) {
    return;
  }
  PeiFill (BaseAddress, (UINTN)Pages * SPI_BLOCK_SIZE, 0xFF);
  FirstUnread = 0;
  Unread      = 0;
  for (Page = 0; Page < Pages; Page++) {
    if (EFI_ERROR (SpiWithRetries (SPI_SUB_READ, BaseAddress + Page * SPI_BLOCK_SIZE, SPI_BLOCK_SIZE, SPI_NVRAM_OFFSET + Page * SPI_BLOCK_SIZE))) {
      DEBUG ((DEBUG_ERROR, "SPI store page %x could not be read; it stays 0xFF in memory\n", Page));
      if (Unread == 0) {
        FirstUnread = Page;
      }
      Unread = Page - FirstUnread + 1;
    }
  }
  if (Unread != 0) {
    ReportFlashUnread (NVRAM_UNREAD_PAGES, FirstUnread, Unread);
  }
}

/// The first block could not be read: keep the image and the flash alike.
STATIC
VOID
KeepBoth (
  IN UINT32  Pages
  )
{
  DEBUG ((
    DEBUG_ERROR,
    "The SPI store could not be read: boot from the eMMC default NVRAM in memory, the SPI flash is left as it is\n"
    ));
  ReportFlashUnread (NVRAM_UNREAD_STORE, 0, Pages);
}

/// Mismatch: the flash is rebuilt from the image in memory, then a cold reset.
STATIC
VOID
RestoreFromImage (
  IN UINT32  BaseAddress,
  IN UINT32  Pages
  )
{
  UINT32  Block;
  UINT32  Page;
  UINT32  Offset;
  UINT64  Memory;

  DEBUG ((DEBUG_ERROR, "Spi header mismatch..!!, Use the eMMC default NVRAM date to Nvram memory base...\n"));
  DEBUG ((DEBUG_ERROR, "Erase the SPI...\n"));
  for (Block = 0; Block < SPI_NVRAM_OFFSET / SPI_BLOCK_SIZE; Block++) {
    DEBUG ((DEBUG_ERROR, "Erase the SPI Block %x...\n", Block));
    SpiOnce (SPI_SUB_ERASE, 0, SPI_BLOCK_SIZE, Block * SPI_BLOCK_SIZE);
  }

  for (Page = 0; Page < Pages; Page++) {
    Offset = SPI_NVRAM_OFFSET + Page * SPI_BLOCK_SIZE;
    Memory = (UINT64)BaseAddress + Page * SPI_BLOCK_SIZE;
    DEBUG ((DEBUG_ERROR, "%x ", Page + SPI_NVRAM_OFFSET / SPI_BLOCK_SIZE));
    SpiWithRetries (SPI_SUB_ERASE, 0, SPI_BLOCK_SIZE, Offset);
    //
    // An erased block already holds what an all-0xFF page would write.
    //
    PeiFill (IPC_SHARED_BUFFER, SPI_BLOCK_SIZE, 0xFF);
    if (CompareMem (PhysicalToPointer (Memory), PhysicalToPointer (IPC_SHARED_BUFFER), SPI_BLOCK_SIZE) != 0) {
      DEBUG ((DEBUG_ERROR, "."));
      PeiCopy (PhysicalToPointer (IPC_SHARED_BUFFER), PhysicalToPointer (Memory), SPI_BLOCK_SIZE);
      SpiWithRetries (SPI_SUB_WRITE, IPC_SHARED_BUFFER, SPI_BLOCK_SIZE, Offset);
    }
  }

  //
  // The bare reset request (the command byte alone as the command word): no
  // parameters, no wait, no status. Written into a mailbox that is still
  // busy it would be lost: the boot then goes on from the image in memory,
  // and DXE is told that the flash does not hold it.
  //
  if (IpcMailboxFree ()) {
    MmioWrite32 (IPC_MAILBOX_BASE + IPC_REG_COMMAND, IPC_CMD_COLD_RESET);
  } else {
    DEBUG ((DEBUG_ERROR, "\nThe system controller did not free the mailbox: no reset was requested\n"));
    ReportFlashUnread (NVRAM_UNWRITTEN, 0, Pages);
  }
  DEBUG ((DEBUG_ERROR, "Done\n"));
}

/// Whether the SPI store's first block (read into the bounce buffer) agrees
/// with the image, or could not be read at all.
STATIC
STORE_VERDICT
CompareStores (
  IN UINT32  BaseAddress
  )
{
  CONST UINT8  *Emmc;
  CONST UINT8  *Spi;
  UINT32       EmmcStart;
  UINT32       EmmcLength;
  UINT32       SpiStart;
  UINT32       SpiLength;
  UINT32       Index;
  UINT8        PlatformSettings[PLATFORM_SETTINGS_RECORD_SIZE];

  Emmc = (CONST UINT8 *)PhysicalToPointer (BaseAddress);
  FindSetupDefaults (Emmc, &EmmcStart, &EmmcLength);

  BuildPlatformSettingsRecord (PlatformSettings);
  PeiCopy (PhysicalToPointer (IPC_SHARED_BUFFER), PlatformSettings, PLATFORM_SETTINGS_RECORD_SIZE);
  SpiWithRetries (SPI_SUB_RECORD, IPC_SHARED_BUFFER, 0, 0);

  //
  // Stale bytes of an earlier read must not pass for the store.
  //
  PeiFill (SPI_BOUNCE_BUFFER, SPI_BLOCK_SIZE, 0xFF);
  if (EFI_ERROR (SpiWithRetries (SPI_SUB_READ, SPI_BOUNCE_BUFFER, SPI_BLOCK_SIZE, SPI_NVRAM_OFFSET))) {
    return StoreUnread;
  }
  Spi = (CONST UINT8 *)PhysicalToPointer (SPI_BOUNCE_BUFFER);
  DEBUG ((DEBUG_ERROR, "Spi header offset %xh = ", SPI_NVRAM_OFFSET + NVRAM_FIRST_ENTRY_OFFSET));
  for (Index = 0; Index < 4; Index++) {
    DEBUG ((DEBUG_ERROR, "%2x ", (UINT32)Spi[NVRAM_FIRST_ENTRY_OFFSET + Index]));
  }
  DEBUG ((DEBUG_ERROR, "\n"));

  if (CompareMem (Spi + NVRAM_FIRST_ENTRY_OFFSET, mEntrySignature, 4) != 0) {
    return StoresDiffer;
  }
  FindSetupDefaults (Spi, &SpiStart, &SpiLength);
  if ((SpiLength == 0) || (SpiLength != EmmcLength)) {
    DEBUG ((
      DEBUG_ERROR,
      "Setup Variable is different between SPI and eMMC, so use the eMMC default NVRAM date to Nvram memory base.\n"
      ));
    return StoresDiffer;
  }
  return (CompareMem (Emmc + EmmcStart, Spi + SpiStart, SpiLength) == 0) ? StoresMatch : StoresDiffer;
}

EFI_STATUS
EFIAPI
SyncNvram (
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN SPI_NV_STORE_PPI        *This,
  IN UINT32                  BaseAddress,
  IN UINT32                  SourAddress,
  IN UINT32                  Size
  )
{
  UINT32  Pages;

  mBaseAddress = BaseAddress;
  ProgramMemoryRanges ();

  Pages = Size / SPI_BLOCK_SIZE;
  DEBUG ((DEBUG_ERROR, "\nBaseAddress:%x\n", BaseAddress));
  DEBUG ((DEBUG_ERROR, "SourAddress:%x\n", SourAddress));
  DEBUG ((DEBUG_ERROR, "Size:%x\n", Size));
  DEBUG ((DEBUG_ERROR, "Size/PAGE_SIZE:%x\n", Pages));

  if (SourAddress != 0) {
    CopyStoreRange (BaseAddress, SourAddress, Pages);
    return EFI_SUCCESS;
  }
  switch (CompareStores (BaseAddress)) {
    case StoresMatch:
      KeepSpiStore (BaseAddress, Pages);
      break;
    case StoresDiffer:
      RestoreFromImage (BaseAddress, Pages);
      break;
    default:
      KeepBoth (Pages);
      break;
  }
  return EFI_SUCCESS;
}
