/** @file
  Keeps the identity variables and their SPI backups in agreement at every
  ready-to-boot: a variable without a backup is backed up, a backup without
  a variable is restored, and a variable that differs from its backup is
  overwritten with it. Once a backup exists it is authoritative.
**/
#include "NvIdentityBackup.h"

#include <Guid/StandardGuids.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

/// The first system-table revision with CreateEventEx.
#define IDENTITY_MIN_SYSTEM_TABLE_REVISION  0x00020000u
#define IDENTITY_DUMP_BYTES_PER_LINE        16

STATIC EFI_EVENT  mReadyToBootEvent;

VOID
EFIAPI
RestoreVariable (
  IN IDENTITY_ENTRY  *Entry
  )
{
  EFI_STATUS  Status;

  Status = gRT->SetVariable (
                  (CHAR16 *)Entry->Name,
                  Entry->Guid,
                  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                  Entry->Size,
                  Entry->Backup
                  );
  if (Status == EFI_DEVICE_ERROR) {
    ASSERT_EFI_ERROR (Status);
  } else if (EFI_ERROR (Status)) {
    //
    // Refused as asked (another copy of the variable with other
    // attributes, no room): it would be refused at every boot, so it is
    // left for whoever owns the variable.
    //
    DEBUG ((DEBUG_ERROR, "NvIdentityBackup: restore of %s refused: %r\n", Entry->Name, Status));
  }
}

STATIC
VOID
DumpBytes (
  IN CONST UINT8  *Bytes,
  IN UINT32       Size
  )
{
  UINT32  Index;

  for (Index = 0; Index < Size; Index++) {
    DEBUG ((DEBUG_ERROR, "%02x ", Bytes[Index]));
    if ((Index + 1) % IDENTITY_DUMP_BYTES_PER_LINE == 0) {
      DEBUG ((DEBUG_ERROR, "\n"));
    }
  }
}

STATIC
VOID
LogEntry (
  IN CONST IDENTITY_ENTRY  *Entry
  )
{
  DEBUG ((DEBUG_ERROR, "index : I:0x%x, S:%s, L:0x%x, T:0x%x\n", Entry->Block, Entry->Name, Entry->Size, Entry->Flags));
  DEBUG ((DEBUG_ERROR, "nvram\n"));
  DumpBytes (Entry->Variable, Entry->Size);
  DEBUG ((DEBUG_ERROR, "\n"));
  DEBUG ((DEBUG_ERROR, "backup\n"));
  DumpBytes (Entry->Backup, Entry->Size);
  DEBUG ((DEBUG_ERROR, "\n\n"));
}

/**
  Fresh zero-filled copies for this pass; the previous pass's are released.
  FALSE when the pool is exhausted.
**/
STATIC
BOOLEAN
NewCopies (
  IN OUT IDENTITY_ENTRY  *Entry
  )
{
  if (Entry->Variable != NULL) {
    FreePool (Entry->Variable);
  }
  if (Entry->Backup != NULL) {
    FreePool (Entry->Backup);
  }
  Entry->Variable = (UINT8 *)AllocateZeroPool (Entry->Size);
  Entry->Backup   = (UINT8 *)AllocateZeroPool (Entry->Size);
  return Entry->Variable != NULL && Entry->Backup != NULL;
}

STATIC
VOID
SyncEntry (
  IN UINTN               Index,
  IN OUT IDENTITY_ENTRY  *Entry
  )
{
  EFI_STATUS  Status;
  UINTN       Size;

  if (!NewCopies (Entry)) {
    DEBUG ((DEBUG_ERROR, "NvIdentityBackup: no memory for entry %x\n", (UINT32)Index));
    return;
  }
  //
  // The flags describe what this pass found; a flag left from an earlier
  // pass would pair a fresh empty copy with a block or variable that is no
  // longer there.
  //
  Entry->Flags = 0;

  Size   = Entry->Size;
  Status = gRT->GetVariable ((CHAR16 *)Entry->Name, Entry->Guid, NULL, &Size, Entry->Variable);
  if (!EFI_ERROR (Status)) {
    Entry->Flags |= IDENTITY_FLAG_VARIABLE;
  }
  Status = ReadBackupBlock (Entry);
  if (EFI_ERROR (Status)) {
    //
    // Whether the block holds a backup is unknown: neither the backup nor
    // the variable is written on a guess. The next pass looks again.
    //
    DEBUG ((DEBUG_ERROR, "NvIdentityBackup: backup of %s unread, entry %x left as it is\n", Entry->Name, (UINT32)Index));
    return;
  }
  LogEntry (Entry);

  switch (Entry->Flags & (IDENTITY_FLAG_VARIABLE | IDENTITY_FLAG_BACKUP)) {
    case IDENTITY_FLAG_VARIABLE:
      DEBUG ((DEBUG_ERROR, "NVRAM_PRESENT : write index %x\n", (UINT32)Index));
      WriteBackupBlock (Entry);
      break;
    case IDENTITY_FLAG_BACKUP:
      DEBUG ((DEBUG_ERROR, "BACKUP_PRESENT : write variable %x\n", (UINT32)Index));
      RestoreVariable (Entry);
      break;
    case IDENTITY_FLAG_VARIABLE | IDENTITY_FLAG_BACKUP:
      if (CompareMem (Entry->Variable, Entry->Backup, Entry->Size) != 0) {
        DEBUG ((DEBUG_ERROR, "BACKUP/VARIABLE NOT EQUAL : write variable %x\n", (UINT32)Index));
        RestoreVariable (Entry);
      }
      break;
    default:
      break;
  }
}

VOID
EFIAPI
IdentityBackupReadyToBoot (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  UINTN  Index;

  if (CleanIdentityBackup ()) {
    return;
  }
  for (Index = 0; Index < gIdentityTableCount; Index++) {
    SyncEntry (Index, &gIdentityTable[Index]);
  }
}

EFI_STATUS
EFIAPI
NvIdentityBackupEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  if (gST->Hdr.Revision < IDENTITY_MIN_SYSTEM_TABLE_REVISION) {
    return EFI_UNSUPPORTED;
  }
  return gBS->CreateEventEx (
                EVT_NOTIFY_SIGNAL,
                TPL_NOTIFY,
                IdentityBackupReadyToBoot,
                NULL,
                &gEfiEventReadyToBootGuid,
                &mReadyToBootEvent
                );
}
