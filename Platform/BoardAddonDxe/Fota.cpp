/** @file
  Firmware update over the air: a capsule file that an updater left in the
  root of a FAT volume is read whole, announced in "FOTAAVL", handed to the
  platform's capsule service, and the board is cold-reset. Without such a
  file nothing happens.

  A file the capsule service cannot take (refused by UpdateCapsule, or whose
  capsule header gives another size than the file's, so that the service
  would read past the buffer or leave part of the file behind) is logged
  and the boot goes on without the reset: the file stays where it is, and
  resetting for it would only find it again at every boot.
**/
#include "BoardAddonDxe.h"

#include <Guid/StandardGuids.h>
#include <Uefi/Protocol/SimpleFileSystem.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define FOTA_CAPSULE_FILE        u"\\KP630X.CAP"
#define FOTA_VARIABLE_NAME       u"FOTAAVL"
#define FOTA_VARIABLE_ATTRIBUTES (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
#define ACCESS_FLAG_LOAD         BIT0
#define FOTA_ACCESS_FLAGS        5

/// The first volume, in handle order, whose root opens FileName for reading
/// and writing; its root and the file stay open for the caller.
STATIC
EFI_STATUS
OpenOnAnyVolume (
  IN  CONST CHAR16       *FileName,
  OUT EFI_FILE_PROTOCOL  **Root,
  OUT EFI_FILE_PROTOCOL  **File
  )
{
  EFI_STATUS                       Status;
  EFI_HANDLE                       *Handles;
  UINTN                            Count;
  UINTN                            Index;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *Volume;
  EFI_DEVICE_PATH_PROTOCOL         *DevicePath;

  Handles = NULL;
  Count   = 0;
  Status  = gBS->LocateHandleBuffer (ByProtocol, &gEfiSimpleFileSystemProtocolGuid, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "LocateHandleBuffer failed at \n"));
    return Status;
  }

  DEBUG ((DEBUG_ERROR, "Step 1 : Handle two Protocol \n"));
  Status = EFI_NOT_FOUND;
  for (Index = 0; Index < Count; Index++) {
    DEBUG ((DEBUG_ERROR, "Handle gEfiSimpleFileSystemProtocolGuid \n"));
    Volume = NULL;
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume)) ||
        Volume == NULL)
    {
      DEBUG ((DEBUG_ERROR, "Handle gEfiSimpleFileSystemProtocolGuid Failed \n"));
      continue;
    }
    //
    // Only a volume with a device path is searched; the path itself is not used.
    //
    DEBUG ((DEBUG_ERROR, "Handle gEfiDevicePathProtocolGuid \n"));
    if (EFI_ERROR (gBS->HandleProtocol (Handles[Index], &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath))) {
      DEBUG ((DEBUG_ERROR, "Handle gEfiDevicePathProtocolGuid Failed\n"));
      continue;
    }
    *Root = NULL;
    if (EFI_ERROR (Volume->OpenVolume (Volume, Root)) || *Root == NULL) {
      DEBUG ((DEBUG_ERROR, "OpenVolume Failed\n"));
      continue;
    }
    DEBUG ((DEBUG_ERROR, "OpenVolume okokokokokokok \n"));
    //
    // Read and write: a volume mounted read-only cannot give the file.
    //
    *File = NULL;
    if (EFI_ERROR ((*Root)->Open (*Root, File, (CHAR16 *)FileName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0)) ||
        *File == NULL)
    {
      DEBUG ((DEBUG_ERROR, "FOTA: OpenFile failed\n"));
      (*Root)->Close (*Root);
      *Root = NULL;
      continue;
    }
    Status = EFI_SUCCESS;
    break;
  }
  FreePool (Handles);
  return Status;
}

/// The file's size from its EFI_FILE_INFO.
STATIC
EFI_STATUS
FileSizeOf (
  IN  EFI_FILE_PROTOCOL  *File,
  OUT UINT64             *Size
  )
{
  EFI_STATUS     Status;
  EFI_FILE_INFO  *Info;
  UINTN          InfoSize;

  InfoSize = 0;
  Status   = File->GetInfo (File, &gEfiFileInfoGuid, &InfoSize, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL || InfoSize < SIZE_OF_EFI_FILE_INFO) {
    return EFI_DEVICE_ERROR;
  }
  Info = (EFI_FILE_INFO *)AllocateZeroPool (InfoSize);
  if (Info == NULL) {
    return EFI_DEVICE_ERROR;
  }
  Status = File->GetInfo (File, &gEfiFileInfoGuid, &InfoSize, Info);
  if (!EFI_ERROR (Status)) {
    *Size = Info->FileSize;
  }
  FreePool (Info);
  return EFI_ERROR (Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

/// Load the whole open file into a new zero-filled pool buffer.
STATIC
EFI_STATUS
LoadFile (
  IN  EFI_FILE_PROTOCOL  *File,
  OUT UINT64             *FileSize,
  OUT VOID               **Buffer,
  IN  UINT32             MaxSize
  )
{
  EFI_STATUS  Status;
  UINT64      Size;
  UINTN       ReadSize;
  UINTN       Allocation;
  VOID        *Data;

  Status = FileSizeOf (File, &Size);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "FOTA: FileHandleGetSize failed\n"));
    return EFI_DEVICE_ERROR;
  }
  *FileSize = Size;
  if (MaxSize != 0 && Size > MaxSize) {
    DEBUG ((DEBUG_ERROR, "File Size too large: 0x%x\n", (UINT32)Size));
    return EFI_BAD_BUFFER_SIZE;
  }
  //
  // This 32-bit firmware cannot hold a file of 4 GiB or more.
  //
  if (Size > MAX_UINT32) {
    DEBUG ((DEBUG_ERROR, "File Size too large: 0x%lx\n", Size));
    return EFI_BAD_BUFFER_SIZE;
  }

  //
  // The buffer becomes the capsule the platform reads: even for a file
  // shorter than a capsule header it holds a whole (zero) header, so that
  // reading the header never passes the end of the buffer.
  //
  Allocation = (UINTN)Size;
  if (Allocation < sizeof (EFI_CAPSULE_HEADER)) {
    Allocation = sizeof (EFI_CAPSULE_HEADER);
  }
  Data = AllocateZeroPool (Allocation);
  if (Data == NULL) {
    DEBUG ((DEBUG_ERROR, "Unable to Allocate Memory for the File Buffer...\n"));
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = Data;

  ReadSize = (UINTN)Size;
  Status   = File->Read (File, &ReadSize, Data);
  if (!EFI_ERROR (Status) && ReadSize == Size) {
    return EFI_SUCCESS;
  }
  Print (u"File Read Failed 0x%x != 0x%x\n", (UINT32)Size, (UINT32)ReadSize);
  DEBUG ((DEBUG_ERROR, "BBBBBBBFile Read Failed 0x%x != 0x%x\n", (UINT32)Size, (UINT32)ReadSize));
  FreePool (Data);
  *Buffer = NULL;
  return EFI_ERROR (Status) ? Status : EFI_DEVICE_ERROR;
}

EFI_STATUS
EFIAPI
AccessFwImageFromEmmcESP (
  IN  CONST CHAR16  *FileName,
  OUT UINT64        *FileSize,
  OUT VOID          **Buffer,
  IN  UINT32        Flags,
  IN  UINT32        MaxSize
  )
{
  EFI_STATUS         Status;
  EFI_FILE_PROTOCOL  *Root;
  EFI_FILE_PROTOCOL  *File;

  DEBUG ((DEBUG_ERROR, " ===> AccessFwImageFromEmmcESP <=== \n"));
  Root   = NULL;
  File   = NULL;
  Status = OpenOnAnyVolume (FileName, &Root, &File);
  if (EFI_ERROR (Status)) {
    return Status;
  }

  DEBUG ((DEBUG_ERROR, "Root->Open okokokokokokok \n"));
  if ((Flags & ACCESS_FLAG_LOAD) != 0) {
    Status = LoadFile (File, FileSize, Buffer, MaxSize);
  }
  File->Close (File);
  Root->Close (Root);
  return Status;
}

/**
  Submit the capsule file, if a volume has one, and reset.

  @retval EFI_NOT_FOUND  No volume gave a capsule file.
  @retval other          The file could not be submitted (logged): the boot
                         goes on. Once a capsule is submitted this does not
                         return.
**/
EFI_STATUS
EFIAPI
FOTA (
  VOID
  )
{
  EFI_STATUS          Status;
  UINT64              FileSize;
  VOID                *Buffer;
  EFI_CAPSULE_HEADER  *Capsules[1];
  UINT32              Available;

  DEBUG ((DEBUG_INFO, "\nFOTA called\n"));
  DEBUG ((DEBUG_INFO, "Search capsule\n"));
  Buffer = NULL;
  Status = AccessFwImageFromEmmcESP (FOTA_CAPSULE_FILE, &FileSize, &Buffer, FOTA_ACCESS_FLAGS, 0);
  if (EFI_ERROR (Status)) {
    return EFI_NOT_FOUND;
  }

  DEBUG ((DEBUG_INFO, "UpdateCapsule1\n"));
  Available = 1;
  gRT->SetVariable ((CHAR16 *)FOTA_VARIABLE_NAME, &gEfiGlobalVariableGuid, FOTA_VARIABLE_ATTRIBUTES, sizeof (Available), &Available);

  //
  // The buffer always holds a whole header (zero past a short file).
  //
  Capsules[0] = (EFI_CAPSULE_HEADER *)Buffer;
  if (Capsules[0]->CapsuleImageSize != FileSize) {
    DEBUG ((DEBUG_ERROR, "FOTA: capsule of 0x%x bytes in a file of 0x%x bytes, not submitted\n", Capsules[0]->CapsuleImageSize, (UINT32)FileSize));
    FreePool (Buffer);
    return EFI_VOLUME_CORRUPTED;
  }
  //
  // Once submitted, the buffer is the capsule: it is never freed.
  //
  Status = gRT->UpdateCapsule (Capsules, 1, 0);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "FOTA: UpdateCapsule failed: %r\n", Status));
    FreePool (Buffer);
    return Status;
  }

  DEBUG ((DEBUG_INFO, "ResetSystem\n"));
  gRT->ResetSystem (EfiResetCold, EFI_SUCCESS, 0, NULL);
  CpuDeadLoop ();
}

VOID
EFIAPI
FotaOnReadyToBoot (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  if (Event != mFotaEvent) {
    return;
  }
  DEBUG ((DEBUG_INFO, "[FotaOnReadyToBoot] FOTA()\n"));
  FOTA ();
  DEBUG ((DEBUG_INFO, "[FotaOnReadyToBoot] FOTA() Done!!\n"));
  gBS->CloseEvent (Event);
}
