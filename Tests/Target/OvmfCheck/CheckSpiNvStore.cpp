/** @file
  The SPI variable store under a real platform: the library start-up finds
  the DXE services, both PCD protocols and the HOB list there, the entry
  point installs the interface on the image handle, and the interface has
  the layout that callers in other images rely on (they reach the members
  by offset). The platform has no NVRAM HOB, so the HOB copy stays zero.
  The completion-only Write (size 0) is the one call that needs no system
  controller: it is called through its slot like the board driver does.
**/
#include "OvmfCheck.h"
#include <Platform/SpiNvStore.h>

#include <Library/BaseMemoryLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define GROUP  "spinvstore"

STATIC EFI_GUID  mSpiNvStoreGuid = SPI_NV_STORE_PROTOCOL_GUID;

/// Offsets of the interface (108 bytes).
#define STORE_SIGNATURE       0x00
#define STORE_ERASE_BLOCKS    0x28
#define STORE_WRITE           0x2C
#define STORE_FLUSH_ALL       0x30
#define STORE_HOB_COPY        0x34
#define STORE_SIZE            108

typedef EFI_STATUS (EFIAPI *STORE_WRITE_MEMBER)(VOID *This, UINTN Address, UINT32 Size, VOID *Buffer);

VOID
EFIAPI
CheckSpiNvStore (
  VOID
  )
{
  EFI_STATUS    Status;
  EFI_HANDLE    Image;
  UINT8         *Store;
  UINT8         Zero[STORE_SIZE];
  UINT32        Word;
  UINTN         Slot;
  UINTN         Member;
  BOOLEAN       Inside;
  CONST CHAR8   *Names[] = { "erase-blocks-slot", "write-slot", "flush-all-slot" };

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

  ZeroMem (Zero, sizeof (Zero));
  CopyMem (&Word, Store + STORE_SIGNATURE, sizeof (Word));
  CheckReport (GROUP, "signature", Word == 0xABCD1234, "0x%x", Word);
  CheckBytes (GROUP, "reserved-zero", Store + 4, Zero, STORE_ERASE_BLOCKS - 4);
  for (Slot = 0; Slot < 3; Slot++) {
    CopyMem (&Member, Store + STORE_ERASE_BLOCKS + Slot * sizeof (UINT32), sizeof (Member));
    Inside = IsInsideImage (Image, Member);
    CheckReport (GROUP, Names[Slot], Inside, "0x%x is not code of the image", Member);
  }
  CheckBytes (GROUP, "hob-copy-zero", Store + STORE_HOB_COPY, Zero, STORE_SIZE - STORE_HOB_COPY);

  CopyMem (&Member, Store + STORE_WRITE, sizeof (Member));
  if (IsInsideImage (Image, Member)) {
    Status = ((STORE_WRITE_MEMBER)Member)(Store, 0, 0, NULL);
    CheckStatus (GROUP, "write-size-zero", Status, EFI_SUCCESS);
  }
}
