/** @file
  Internal declarations of the identity variable backup driver.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Platform/IdentityBackup.h>

/// Presence flags of an entry in one pass.
#define IDENTITY_FLAG_VARIABLE  BIT0   ///< the variable was read
#define IDENTITY_FLAG_BACKUP    BIT1   ///< a valid backup block was read

typedef struct {
  CONST CHAR16  *Name;
  EFI_GUID      *Guid;
  UINT32        Size;       ///< table size of the variable, in bytes
  UINT32        Block;      ///< SPI block of the backup (offset Block * 4 KiB)
  UINT8         *Variable;  ///< the variable's bytes in this pass (Size, zero-filled)
  UINT8         *Backup;    ///< the backup's bytes in this pass (Size, zero-filled)
  UINT32        Flags;
} IDENTITY_ENTRY;

extern IDENTITY_ENTRY  gIdentityTable[];
extern CONST UINTN     gIdentityTableCount;
extern EFI_GUID        gIdentityVariableGuid;

/**
  Act on a pending "CLEANOA3" request: erase the whole backup area, then
  delete the request. The request goes only once the area is erased, so a
  power cut during the 32 erases leaves it in place and the next pass erases
  again; deleting first would leave the old backups of blocks not yet erased,
  and the pass after would revert the new values to them.

  @retval TRUE   The area was erased and the request deleted; the pass ends
                 here.
  @retval FALSE  No request, or it could not be deleted after the erase; the
                 pass goes on (and backs the current values up into the
                 erased area).
**/
BOOLEAN EFIAPI CleanIdentityBackup (VOID);

/**
  Take a backup block read into memory (IDENTITY_BACKUP_BLOCK_SIZE bytes):
  when it carries the signature, set IDENTITY_FLAG_BACKUP and copy the
  entry's Size bytes into its backup copy.

  @retval TRUE   The block holds a backup.
  @retval FALSE  It does not; the entry is left alone.
**/
BOOLEAN EFIAPI TakeBackupBlock (IN CONST UINT8 *Block, IN OUT IDENTITY_ENTRY *Entry);

/**
  Whether a block read into memory is exactly what the driver writes for the
  entry's variable copy: FirstDword, the variable's bytes at
  IDENTITY_BACKUP_DATA_OFFSET, zeros in every other byte.
**/
BOOLEAN EFIAPI BackupBlockHolds (IN CONST UINT8 *Block, IN CONST IDENTITY_ENTRY *Entry, IN UINT32 FirstDword);

/**
  Read the entry's backup block; set IDENTITY_FLAG_BACKUP and fill the
  backup copy when it holds a backup.

  @retval EFI_SUCCESS  The block was read (with a backup or without one).
  @retval other        The SPI read failed (logged, and a fatal assertion):
                       whether the block holds a backup is unknown, and the
                       flags are left alone.
**/
EFI_STATUS EFIAPI ReadBackupBlock (IN OUT IDENTITY_ENTRY *Entry);

/**
  Rewrite the entry's backup block from the variable copy: the value first,
  read back, then the signature, read back. A failed SPI write is fatal.

  @retval TRUE   The block is a backup of the variable copy.
  @retval FALSE  The erase failed (the block is left as it was), or the block
                 could not be read back or read back other data (its
                 signature dword is cleared); the block holds no backup and
                 the next pass writes it again.
**/
BOOLEAN EFIAPI WriteBackupBlock (IN IDENTITY_ENTRY *Entry);

/**
  Write the backup copy into the variable, at the table size. A device error
  of the variable store is fatal; a write the variable service refuses (a
  stored variable with other attributes, a full store) is logged and the
  pass goes on.
**/
VOID EFIAPI RestoreVariable (IN IDENTITY_ENTRY *Entry);

VOID EFIAPI IdentityBackupReadyToBoot (IN EFI_EVENT Event, IN VOID *Context);
EFI_STATUS EFIAPI NvIdentityBackupEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
