/** @file
  The SPI variable store under a UEFI platform: the library start-up finds
  the DXE services, both PCD protocols and the HOB list there, the entry
  point installs the interface on the image handle, and the interface has
  the layout that callers in other images rely on (they reach the members
  by offset; the target build asserts the IA32 offsets of the structure).
  The HOB copy holds the start of the platform's NVRAM HOB: zero where the
  platform has none (OVMF), the HOB's bytes on this board. The
  completion-only Write (size 0) is the one call that needs no system
  controller: it is called through its slot like the board driver does.
**/
#include "OvmfCheck.h"
#include <Platform/SpiNvStore.h>

#include <Library/BaseMemoryLib.h>
#include <Library/HobLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define GROUP  "spinvstore"

STATIC EFI_GUID  mSpiNvStoreGuid = SPI_NV_STORE_PROTOCOL_GUID;
STATIC EFI_GUID  mNvramHobGuid   = NVRAM_HOB_GUID;

/// The HOB copy the store should hold: the first bytes of the platform's NVRAM HOB, the rest zero.
STATIC
VOID
ExpectedHobCopy (
  OUT UINT8  *Copy
  )
{
  VOID                *HobList;
  EFI_HOB_GUID_TYPE   *Hob;
  UINTN               Length;

  ZeroMem (Copy, NVRAM_HOB_COPY_SIZE);
  HobList = GetHobList ();
  Hob     = (HobList != NULL) ? (EFI_HOB_GUID_TYPE *)GetNextGuidHob (&mNvramHobGuid, HobList) : NULL;
  if (Hob != NULL) {
    Length = Hob->Header.HobLength;
    CopyMem (Copy, Hob, (Length < NVRAM_HOB_COPY_SIZE) ? Length : NVRAM_HOB_COPY_SIZE);
  }
}

VOID
EFIAPI
CheckSpiNvStore (
  VOID
  )
{
  EFI_STATUS             Status;
  EFI_HANDLE             Image;
  SPI_NV_STORE_PROTOCOL  *Store;
  UINT8                  Zero[sizeof (Store->Reserved0) + sizeof (Store->Reserved1)];
  UINT8                  HobCopy[NVRAM_HOB_COPY_SIZE];
  UINTN                  Slot;
  UINTN                  Members[3];
  CONST CHAR8            *Names[] = { "erase-blocks-slot", "write-slot", "flush-all-slot" };

  Status = LoadAndStartImage (u"\\SpiNvStore.efi", &Image);
  if (Status == EFI_NOT_FOUND) {
    CheckSkipGroup (GROUP, u"SpiNvStore.efi");
    return;
  }
  if (!CheckStatus (GROUP, "start", Status, EFI_SUCCESS)) {
    return;
  }
  Status = gBS->HandleProtocol (Image, &mSpiNvStoreGuid, (VOID **)&Store);
  if (!CheckStatus (GROUP, "protocol-on-image-handle", Status, EFI_SUCCESS)) {
    return;
  }

  CheckReport (GROUP, "signature", Store->Signature == SPI_NV_STORE_SIGNATURE, "0x%x", Store->Signature);
  ZeroMem (Zero, sizeof (Zero));
  CheckBytes (GROUP, "reserved-zero", (UINT8 *)Store + OFFSET_OF (SPI_NV_STORE_PROTOCOL, Reserved0), Zero, sizeof (Zero));
  Members[0] = (UINTN)Store->EraseBlocks;
  Members[1] = (UINTN)Store->Write;
  Members[2] = (UINTN)Store->FlushAll;
  for (Slot = 0; Slot < 3; Slot++) {
    CheckReport (GROUP, Names[Slot], IsInsideImage (Image, Members[Slot]), "0x%x is not code of the image", Members[Slot]);
  }
  ExpectedHobCopy (HobCopy);
  CheckBytes (GROUP, "hob-copy", Store->NvramHobCopy, HobCopy, NVRAM_HOB_COPY_SIZE);

  if (IsInsideImage (Image, (UINTN)Store->Write)) {
    Status = Store->Write (Store, 0, 0, NULL);
    CheckStatus (GROUP, "write-size-zero", Status, EFI_SUCCESS);
  }
}
