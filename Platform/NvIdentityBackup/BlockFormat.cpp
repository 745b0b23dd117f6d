/** @file
  The layout of a backup block as the driver reads it: the signature dword,
  then the variable's bytes at IDENTITY_BACKUP_DATA_OFFSET, zeros elsewhere.
  Works on a block already read into memory, so it touches no device.
**/
#include "NvIdentityBackup.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>

BOOLEAN
EFIAPI
TakeBackupBlock (
  IN     CONST UINT8     *Block,
  IN OUT IDENTITY_ENTRY  *Entry
  )
{
  if (ReadUnaligned32 ((CONST UINT32 *)Block) != IDENTITY_BACKUP_SIGNATURE) {
    return FALSE;
  }
  Entry->Flags |= IDENTITY_FLAG_BACKUP;
  CopyMem (Entry->Backup, Block + IDENTITY_BACKUP_DATA_OFFSET, Entry->Size);
  return TRUE;
}

BOOLEAN
EFIAPI
BackupBlockHolds (
  IN CONST UINT8           *Block,
  IN CONST IDENTITY_ENTRY  *Entry,
  IN UINT32                FirstDword
  )
{
  UINT32  Index;

  if (ReadUnaligned32 ((CONST UINT32 *)Block) != FirstDword) {
    return FALSE;
  }
  for (Index = sizeof (UINT32); Index < IDENTITY_BACKUP_BLOCK_SIZE; Index++) {
    if ((Index >= IDENTITY_BACKUP_DATA_OFFSET) && (Index < IDENTITY_BACKUP_DATA_OFFSET + Entry->Size)) {
      if (Block[Index] != Entry->Variable[Index - IDENTITY_BACKUP_DATA_OFFSET]) {
        return FALSE;
      }
    } else if (Block[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}
