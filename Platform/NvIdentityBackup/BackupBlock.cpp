/** @file
  The backup blocks in the reserved SPI area, reached through the SPI
  request layer of the mailbox (no arbitration: at ready-to-boot nothing
  else of the firmware uses the mailbox). Every transfer is staged in the
  8 KiB IPC shared buffer.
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

  Status = gRT->SetVariable (
                  (CHAR16 *)IDENTITY_CLEAN_VARIABLE_NAME,
                  &gIdentityVariableGuid,
                  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                  0,
                  NULL
                  );
  if (EFI_ERROR (Status)) {
    return FALSE;
  }

  for (Offset = IDENTITY_BACKUP_AREA_BASE;
       Offset < IDENTITY_BACKUP_AREA_BASE + IDENTITY_BACKUP_AREA_SIZE;
       Offset += IDENTITY_BACKUP_BLOCK_SIZE)
  {
    SpiRequest (SPI_SUB_ERASE, IPC_SHARED_BUFFER, IDENTITY_BACKUP_BLOCK_SIZE, Offset);
    SpiRequest (SPI_SUB_FINISH, IPC_SHARED_BUFFER, 0, 0);
  }
  return TRUE;
}

VOID
EFIAPI
ReadBackupBlock (
  IN OUT IDENTITY_ENTRY  *Entry
  )
{
  EFI_STATUS  Status;
  UINT8       *Shared;

  Shared = SharedBuffer ();
  ZeroMem (Shared, IPC_SHARED_BUFFER_SIZE);
  Status = SpiRequest (SPI_SUB_READ, IPC_SHARED_BUFFER, IDENTITY_BACKUP_BLOCK_SIZE, BlockOffset (Entry));
  ASSERT_EFI_ERROR (Status);
  Status = SpiRequest (SPI_SUB_FINISH, IPC_SHARED_BUFFER, 0, 0);
  ASSERT_EFI_ERROR (Status);

  if (ReadUnaligned32 ((CONST UINT32 *)Shared) != IDENTITY_BACKUP_SIGNATURE) {
    return;
  }
  Entry->Flags |= IDENTITY_FLAG_BACKUP;
  CopyMem (Entry->Backup, Shared + IDENTITY_BACKUP_DATA_OFFSET, Entry->Size);
}

VOID
EFIAPI
WriteBackupBlock (
  IN IDENTITY_ENTRY  *Entry
  )
{
  EFI_STATUS  Status;
  UINT8       *Shared;

  Shared = SharedBuffer ();
  ZeroMem (Shared, IPC_SHARED_BUFFER_SIZE);
  SpiRequest (SPI_SUB_ERASE, IPC_SHARED_BUFFER, IDENTITY_BACKUP_BLOCK_SIZE, BlockOffset (Entry));
  SpiRequest (SPI_SUB_FINISH, IPC_SHARED_BUFFER, 0, 0);

  WriteUnaligned32 ((UINT32 *)Shared, IDENTITY_BACKUP_SIGNATURE);
  CopyMem (Shared + IDENTITY_BACKUP_DATA_OFFSET, Entry->Variable, Entry->Size);
  Status = SpiRequest (SPI_SUB_WRITE, IPC_SHARED_BUFFER, IDENTITY_BACKUP_BLOCK_SIZE, BlockOffset (Entry));
  ASSERT_EFI_ERROR (Status);
  Status = SpiRequest (SPI_SUB_FINISH, IPC_SHARED_BUFFER, 0, 0);
  ASSERT_EFI_ERROR (Status);
}
