/** @file
  Reading what the early NVRAM selection hands to this driver in the HOB
  list: the NVRAM HOB (its first bytes are kept in the interface, the store
  size and the mode come from them) and the word that the flash store was
  not read. Nothing here touches a service, so the same code runs wherever
  the HOB list comes from.
**/
#include "SpiNvStore.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HobLib.h>

STATIC EFI_GUID  mNvramHobGuid       = NVRAM_HOB_GUID;
STATIC EFI_GUID  mFlashUnreadHobGuid = NVRAM_FLASH_UNREAD_HOB_GUID;

VOID
EFIAPI
SpiNvReadHobList (
  IN  CONST VOID        *HobList OPTIONAL,
  OUT SPI_NV_HOB_FACTS  *Facts
  )
{
  EFI_HOB_GUID_TYPE  *Hob;
  UINTN              Length;

  ZeroMem (Facts, sizeof (*Facts));
  Facts->NvSize = NVRAM_DEFAULT_SIZE;
  if (HobList == NULL) {
    return;
  }
  Hob = (EFI_HOB_GUID_TYPE *)GetNextGuidHob (&mNvramHobGuid, HobList);
  if (Hob != NULL) {
    //
    // The copy holds the HOB's first 56 bytes. A HOB shorter than that is
    // copied as far as it goes and the rest of the copy stays zero, so
    // nothing past the HOB is read.
    //
    Length = Hob->Header.HobLength;
    if (Length > NVRAM_HOB_COPY_SIZE) {
      Length = NVRAM_HOB_COPY_SIZE;
    }
    CopyMem (Facts->Copy, Hob, Length);
    Facts->NvSize = ReadUnaligned32 ((CONST UINT32 *)&Facts->Copy[NVRAM_HOB_NV_SIZE_OFFSET]);
    Facts->Mode   = ReadUnaligned32 ((CONST UINT32 *)&Facts->Copy[NVRAM_HOB_MODE_OFFSET]);
  }
  Facts->FlashUnread = (GetNextGuidHob (&mFlashUnreadHobGuid, HobList) != NULL) ? TRUE : FALSE;
}
