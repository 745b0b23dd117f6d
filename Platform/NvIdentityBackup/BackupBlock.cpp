/** @file
  The backup blocks in the reserved SPI area, reached through the SPI
  request layer of the mailbox (no arbitration: at ready-to-boot nothing
  else of the firmware uses the mailbox). Every transfer is staged in the
  8 KiB IPC shared buffer.

  A block is written so that it is never taken for a backup before all of
  it is there: after the erase, the block is programmed with the signature
  dword left erased, read back and compared, and only then is the
  signature programmed and the whole block read back once more. A power cut
  at any byte leaves a block without the signature; a failed erase leaves
  the block as it was (nothing is programmed over data that was not
  erased), and a block that reads back other data has its signature dword
  cleared to zero (programming zeros needs no erase), so it is never
  trusted. The next pass finds no backup and writes it again.

  A block that cannot be read is neither a backup nor the absence of one:
  the pass's read of it is a fatal assertion, and a failed read-back leaves
  the block untrusted.
**/
#include "NvIdentityBackup.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/IpcMailboxLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

STATIC
UINT8 *
SharedBuffer (
  VOID
  )
{
  return (UINT8 *)PhysicalToPointer (IPC_SHARED_BUFFER);
}

STATIC
UINT32
BlockOffset (
  IN CONST IDENTITY_ENTRY  *Entry
  )
{
  return Entry->Block * IDENTITY_BACKUP_BLOCK_SIZE;
}

BOOLEAN
EFIAPI
CleanIdentityBackup (
  VOID
  )
{
  EFI_STATUS  Status;
  UINT32      Request;
  UINTN       Size;
  UINT32      Offset;

  //
  // The request is a UINT32; a variable of another size is not one.
  //
  Request = 0;
  Size    = sizeof (Request);
  Status  = gRT->GetVariable ((CHAR16 *)IDENTITY_CLEAN_VARIABLE_NAME, &gIdentityVariableGuid, NULL, &Size, &Request);
  if (EFI_ERROR (Status) || Size != sizeof (Request) || Request != IDENTITY_CLEAN_REQUEST) {
    return FALSE;
  }

  for (Offset = IDENTITY_BACKUP_AREA_BASE;
       Offset < IDENTITY_BACKUP_AREA_BASE + IDENTITY_BACKUP_AREA_SIZE;
       Offset += IDENTITY_BACKUP_BLOCK_SIZE)
  {
    SpiRequest (SPI_SUB_ERASE, IPC_SHARED_BUFFER, IDENTITY_BACKUP_BLOCK_SIZE, Offset);
    SpiRequest (SPI_SUB_FINISH, IPC_SHARED_BUFFER, 0, 0);
  }

  Status = gRT->SetVariable (
                  (CHAR16 *)IDENTITY_CLEAN_VARIABLE_NAME,
                  &gIdentityVariableGuid,
                  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                  0,
                  NULL
                  );
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "NvIdentityBackup: the erase request could not be deleted: %r\n", Status));
    return FALSE;
  }

  return TRUE;
}

/// Read the whole block into the shared buffer; the read's error, logged.
STATIC
EFI_STATUS
ReadBlock (
  IN CONST IDENTITY_ENTRY  *Entry
  )
{
  EFI_STATUS  Status;

  ZeroMem (SharedBuffer (), IPC_SHARED_BUFFER_SIZE);
  Status = SpiRequest (SPI_SUB_READ, IPC_SHARED_BUFFER, IDENTITY_BACKUP_BLOCK_SIZE, BlockOffset (Entry));
  if (!EFI_ERROR (Status)) {
    Status = SpiRequest (SPI_SUB_FINISH, IPC_SHARED_BUFFER, 0, 0);
  }
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "NvIdentityBackup: read of block 0x%x failed: %r\n", Entry->Block, Status));
  }
  return Status;
}

EFI_STATUS
EFIAPI
ReadBackupBlock (
  IN OUT IDENTITY_ENTRY  *Entry
  )
{
  EFI_STATUS  Status;
  UINT8       *Shared;

  Shared = SharedBuffer ();
  Status = ReadBlock (Entry);
  //
  // A backup block that cannot be read stops the boot here: whether it holds
  // the factory's values is unknown, so neither it nor the variable may be
  // written on a guess. Without assertions the caller leaves the entry alone.
  //
  ASSERT_EFI_ERROR (Status);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  TakeBackupBlock (Shared, Entry);
  return EFI_SUCCESS;
}

/// Program Length bytes of the shared buffer at Offset into the entry's
/// block. A failure is fatal.
STATIC
VOID
ProgramBlock (
  IN CONST IDENTITY_ENTRY  *Entry,
  IN UINT32                Offset,
  IN UINT32                Length
  )
{
  EFI_STATUS  Status;

  Status = SpiRequest (SPI_SUB_WRITE, IPC_SHARED_BUFFER, Length, BlockOffset (Entry) + Offset);
  ASSERT_EFI_ERROR (Status);
  Status = SpiRequest (SPI_SUB_FINISH, IPC_SHARED_BUFFER, 0, 0);
  ASSERT_EFI_ERROR (Status);
}

/// Clear the block's signature dword, so that it holds no backup whatever
/// else it holds.
STATIC
VOID
DistrustBlock (
  IN CONST IDENTITY_ENTRY  *Entry
  )
{
  DEBUG ((DEBUG_ERROR, "NvIdentityBackup: block 0x%x reads back other data, not a backup\n", Entry->Block));
  WriteUnaligned32 ((UINT32 *)SharedBuffer (), 0);
  ProgramBlock (Entry, 0, sizeof (UINT32));
}

BOOLEAN
EFIAPI
WriteBackupBlock (
  IN IDENTITY_ENTRY  *Entry
  )
{
  EFI_STATUS  Status;
  UINT8       *Shared;

  Shared = SharedBuffer ();
  ZeroMem (Shared, IPC_SHARED_BUFFER_SIZE);
  Status = SpiRequest (SPI_SUB_ERASE, IPC_SHARED_BUFFER, IDENTITY_BACKUP_BLOCK_SIZE, BlockOffset (Entry));
  SpiRequest (SPI_SUB_FINISH, IPC_SHARED_BUFFER, 0, 0);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "NvIdentityBackup: erase of block 0x%x failed: %r, no backup written\n", Entry->Block, Status));
    return FALSE;
  }

  //
  // The value first, with the signature dword still erased.
  //
  WriteUnaligned32 ((UINT32 *)Shared, MAX_UINT32);
  CopyMem (Shared + IDENTITY_BACKUP_DATA_OFFSET, Entry->Variable, Entry->Size);
  ProgramBlock (Entry, 0, IDENTITY_BACKUP_BLOCK_SIZE);
  if (EFI_ERROR (ReadBlock (Entry)) || !BackupBlockHolds (Shared, Entry, MAX_UINT32)) {
    DistrustBlock (Entry);
    return FALSE;
  }

  //
  // Then the signature, which makes the block a backup.
  //
  WriteUnaligned32 ((UINT32 *)Shared, IDENTITY_BACKUP_SIGNATURE);
  ProgramBlock (Entry, 0, sizeof (UINT32));
  if (EFI_ERROR (ReadBlock (Entry)) || !BackupBlockHolds (Shared, Entry, IDENTITY_BACKUP_SIGNATURE)) {
    DistrustBlock (Entry);
    return FALSE;
  }
  return TRUE;
}
