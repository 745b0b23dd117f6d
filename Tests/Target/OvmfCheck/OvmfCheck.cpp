/** @file
  A UEFI application that runs our images under a UEFI platform and
  reports what they published, one line per check. Started by the
  platform's boot manager as the removable-media boot file of its own disk;
  the images lie in the root folder of that disk. On this board it returns
  to the boot manager with the verdict; elsewhere it shuts the machine down.
**/
#include "OvmfCheck.h"

#include <Guid/StandardGuids.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Platform/SpiNvStore.h>
#include <Uefi/Protocol/SimpleFileSystem.h>

#define CHECK_DETAIL_CHARS  160
#define EXIT_DATA_CHARS     80

STATIC EFI_GUID  mNvramHobGuid = NVRAM_HOB_GUID;
STATIC UINTN     mChecks;
STATIC UINTN     mFailures;
STATIC UINTN     mSkippedGroups;

BOOLEAN
EFIAPI
OnThisBoard (
  VOID
  )
{
  VOID  *HobList;

  HobList = GetHobList ();
  return (HobList != NULL) && (GetNextGuidHob (&mNvramHobGuid, HobList) != NULL);
}

BOOLEAN
EFIAPI
SaveVariable (
  IN  CONST CHAR8     *Group,
  IN  CONST CHAR16    *Name,
  IN  CONST EFI_GUID  *Guid,
  OUT SAVED_VARIABLE  *Saved
  )
{
  EFI_STATUS  Status;

  Saved->Name       = Name;
  Saved->Guid       = Guid;
  Saved->Existed    = FALSE;
  Saved->Attributes = 0;
  Saved->Size       = sizeof (Saved->Data);
  Status            = gRT->GetVariable ((CHAR16 *)Name, (EFI_GUID *)Guid, &Saved->Attributes, &Saved->Size, Saved->Data);
  if (Status == EFI_NOT_FOUND) {
    Saved->Size = 0;
    return TRUE;
  }
  if (EFI_ERROR (Status)) {
    CheckReport (Group, "save-variable", FALSE, "%s: %r", Name, Status);
    return FALSE;
  }
  Saved->Existed = TRUE;
  return TRUE;
}

VOID
EFIAPI
RestoreVariable (
  IN CONST CHAR8           *Group,
  IN CONST SAVED_VARIABLE  *Saved
  )
{
  EFI_STATUS  Status;

  if (Saved->Existed) {
    Status = gRT->SetVariable ((CHAR16 *)Saved->Name, (EFI_GUID *)Saved->Guid, Saved->Attributes, Saved->Size, (VOID *)Saved->Data);
  } else {
    Status = gRT->SetVariable ((CHAR16 *)Saved->Name, (EFI_GUID *)Saved->Guid, 0, 0, NULL);
    if (Status == EFI_NOT_FOUND) {
      Status = EFI_SUCCESS;
    }
  }
  if (EFI_ERROR (Status)) {
    CheckReport (Group, "restore-variable", FALSE, "%s: %r", Saved->Name, Status);
  }
}

VOID
EFIAPI
CheckReport (
  IN CONST CHAR8  *Group,
  IN CONST CHAR8  *Check,
  IN BOOLEAN      Passed,
  IN CONST CHAR8  *DetailFormat,
  ...
  )
{
  CHAR8    Detail[CHECK_DETAIL_CHARS];
  VA_LIST  Marker;

  mChecks++;
  if (Passed) {
    AsciiPrint ("KP-CHECK %a %a PASS\r\n", Group, Check);
    return;
  }
  mFailures++;
  Detail[0] = '\0';
  if (DetailFormat != NULL) {
    VA_START (Marker, DetailFormat);
    AsciiVSPrint (Detail, sizeof (Detail), DetailFormat, Marker);
    VA_END (Marker);
  }
  AsciiPrint ("KP-CHECK %a %a FAIL %a\r\n", Group, Check, Detail);
}

BOOLEAN
EFIAPI
CheckBytes (
  IN CONST CHAR8  *Group,
  IN CONST CHAR8  *Check,
  IN CONST VOID   *Actual,
  IN CONST VOID   *Expected,
  IN UINTN        Length
  )
{
  CONST UINT8  *A = (CONST UINT8 *)Actual;
  CONST UINT8  *E = (CONST UINT8 *)Expected;
  UINTN        Index;

  for (Index = 0; Index < Length; Index++) {
    if (A[Index] != E[Index]) {
      CheckReport (Group, Check, FALSE, "byte 0x%x is 0x%x, expected 0x%x", Index, A[Index], E[Index]);
      return FALSE;
    }
  }
  CheckReport (Group, Check, TRUE, NULL);
  return TRUE;
}

BOOLEAN
EFIAPI
CheckStatus (
  IN CONST CHAR8  *Group,
  IN CONST CHAR8  *Check,
  IN EFI_STATUS   Actual,
  IN EFI_STATUS   Expected
  )
{
  CheckReport (Group, Check, Actual == Expected, "%r, expected %r", Actual, Expected);
  return Actual == Expected;
}

VOID
EFIAPI
CheckSkipGroup (
  IN CONST CHAR8   *Group,
  IN CONST CHAR16  *FileName
  )
{
  mSkippedGroups++;
  AsciiPrint ("KP-CHECK %a - SKIP %s not on the volume\r\n", Group, FileName);
}

/**
  Read a whole file of the volume this application was loaded from into a
  pool buffer.
**/
STATIC
EFI_STATUS
ReadVolumeFile (
  IN  CONST CHAR16  *FileName,
  OUT VOID          **Buffer,
  OUT UINTN         *Size
  )
{
  EFI_STATUS                       Status;
  EFI_LOADED_IMAGE_PROTOCOL        *Self;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *Volume;
  EFI_FILE_PROTOCOL                *Root;
  EFI_FILE_PROTOCOL                *File;
  UINT8                            InfoBuffer[SIZE_OF_EFI_FILE_INFO + 128 * sizeof (CHAR16)];
  UINTN                            InfoSize;
  UINT64                           FileSize;

  Status = gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Self);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = gBS->HandleProtocol (Self->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = Volume->OpenVolume (Volume, &Root);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = Root->Open (Root, &File, (CHAR16 *)FileName, EFI_FILE_MODE_READ, 0);
  Root->Close (Root);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  InfoSize = sizeof (InfoBuffer);
  Status   = File->GetInfo (File, &gEfiFileInfoGuid, &InfoSize, InfoBuffer);
  if (!EFI_ERROR (Status)) {
    FileSize = ((EFI_FILE_INFO *)InfoBuffer)->FileSize;
    Status   = (FileSize > MAX_UINT32) ? EFI_BAD_BUFFER_SIZE : EFI_SUCCESS;
  }
  if (!EFI_ERROR (Status)) {
    *Size  = (UINTN)FileSize;
    Status = gBS->AllocatePool (EfiBootServicesData, *Size, Buffer);
  }
  if (!EFI_ERROR (Status)) {
    Status = File->Read (File, Size, *Buffer);
    if (EFI_ERROR (Status)) {
      gBS->FreePool (*Buffer);
    }
  }
  File->Close (File);
  return Status;
}

/**
  The device path of a file of a volume: the volume's path and a file-path
  node, or the file-path node alone when the volume has no path. NULL when
  out of memory.
**/
STATIC
EFI_DEVICE_PATH_PROTOCOL *
FileDevicePathOf (
  IN EFI_HANDLE    Device,
  IN CONST CHAR16  *FileName
  )
{
  UINTN                     NameSize;
  EFI_DEVICE_PATH_PROTOCOL  *Node;
  EFI_DEVICE_PATH_PROTOCOL  *Path;

  NameSize = StrSize (FileName);
  Node     = CreateDeviceNode (MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, (UINT16)(sizeof (EFI_DEVICE_PATH_PROTOCOL) + NameSize));
  if (Node == NULL) {
    return NULL;
  }
  CopyMem ((UINT8 *)Node + sizeof (EFI_DEVICE_PATH_PROTOCOL), FileName, NameSize);
  Path = AppendDevicePathNode (DevicePathFromHandle (Device), Node);
  FreePool (Node);
  return Path;
}

EFI_STATUS
EFIAPI
LoadAndStartImage (
  IN  CONST CHAR16  *FileName,
  OUT EFI_HANDLE    *ImageHandle
  )
{
  EFI_STATUS                 Status;
  VOID                       *Buffer;
  UINTN                      Size;
  EFI_LOADED_IMAGE_PROTOCOL  *Self;
  EFI_DEVICE_PATH_PROTOCOL   *FilePath;

  *ImageHandle = NULL;
  Status       = ReadVolumeFile (FileName, &Buffer, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  //
  // The bytes, and where they came from, as a boot manager passes them.
  //
  FilePath = NULL;
  if (!EFI_ERROR (gBS->HandleProtocol (gImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Self))) {
    FilePath = FileDevicePathOf (Self->DeviceHandle, FileName);
  }
  Status = gBS->LoadImage (FALSE, gImageHandle, FilePath, Buffer, Size, ImageHandle);
  gBS->FreePool (Buffer);
  if (FilePath != NULL) {
    FreePool (FilePath);
  }
  if (EFI_ERROR (Status)) {
    //
    // Not EFI_NOT_FOUND: the file is there, the platform refused it.
    //
    return (Status == EFI_NOT_FOUND) ? EFI_LOAD_ERROR : Status;
  }
  return gBS->StartImage (*ImageHandle, NULL, NULL);
}

BOOLEAN
EFIAPI
IsInsideImage (
  IN EFI_HANDLE  ImageHandle,
  IN UINTN       Address
  )
{
  EFI_LOADED_IMAGE_PROTOCOL  *Loaded;
  UINTN                      Base;

  if (EFI_ERROR (gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded))) {
    return FALSE;
  }
  Base = (UINTN)Loaded->ImageBase;
  return (Address >= Base) && (Address - Base < Loaded->ImageSize);
}

VOID *
EFIAPI
FindConfigurationTable (
  IN CONST EFI_GUID  *Guid
  )
{
  UINTN  Index;

  for (Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    if (CompareGuid (&gST->ConfigurationTable[Index].VendorGuid, Guid)) {
      return gST->ConfigurationTable[Index].VendorTable;
    }
  }
  return NULL;
}

EFI_MEMORY_TYPE
EFIAPI
MemoryTypeOf (
  IN UINTN  Address
  )
{
  EFI_STATUS             Status;
  UINTN                  MapSize;
  UINTN                  MapKey;
  UINTN                  DescriptorSize;
  UINT32                 DescriptorVersion;
  UINT8                  *Map;
  EFI_MEMORY_DESCRIPTOR  *Descriptor;
  EFI_MEMORY_TYPE        Type;
  UINTN                  Offset;

  MapSize = 0;
  Status  = gBS->GetMemoryMap (&MapSize, NULL, &MapKey, &DescriptorSize, &DescriptorVersion);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EfiMaxMemoryType;
  }
  //
  // Room for the descriptors the allocation itself may add.
  //
  MapSize += 8 * DescriptorSize;
  if (EFI_ERROR (gBS->AllocatePool (EfiBootServicesData, MapSize, (VOID **)&Map))) {
    return EfiMaxMemoryType;
  }
  Type   = EfiMaxMemoryType;
  Status = gBS->GetMemoryMap (&MapSize, (EFI_MEMORY_DESCRIPTOR *)Map, &MapKey, &DescriptorSize, &DescriptorVersion);
  for (Offset = 0; !EFI_ERROR (Status) && Offset + DescriptorSize <= MapSize; Offset += DescriptorSize) {
    Descriptor = (EFI_MEMORY_DESCRIPTOR *)(Map + Offset);
    if ((Address >= Descriptor->PhysicalStart) &&
        (Address - Descriptor->PhysicalStart < Descriptor->NumberOfPages * EFI_PAGE_SIZE))
    {
      Type = (EFI_MEMORY_TYPE)Descriptor->Type;
      break;
    }
  }
  gBS->FreePool (Map);
  return Type;
}

VOID
EFIAPI
DeleteVariable (
  IN CONST CHAR16    *Name,
  IN CONST EFI_GUID  *Guid
  )
{
  gRT->SetVariable ((CHAR16 *)Name, (EFI_GUID *)Guid, 0, 0, NULL);
}

STATIC
EFI_STATUS
OvmfCheckMain (
  VOID
  )
{
  CHAR16  *ExitData;

  //
  // The boot manager arms a watchdog for every boot option.
  //
  gBS->SetWatchdogTimer (0, 0, 0, NULL);
  AsciiPrint ("\r\nKP-CHECK-BEGIN\r\n");

  CheckBaseLayer ();
  CheckIoLib ();
  CheckSpiNvStore ();
  CheckRomImageCheck ();
  CheckEsrtPublish ();
  CheckSetupPolicy ();
  CheckHashService ();

  AsciiPrint ("KP-CHECK-END\r\n");
  if (!OnThisBoard ()) {
    //
    // Under QEMU the run ends when the machine goes off.
    //
    gRT->ResetSystem (EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  }
  if (mFailures == 0) {
    return EFI_SUCCESS;
  }
  //
  // The boot manager shows the exit data with the status.
  //
  ExitData = (CHAR16 *)AllocatePool (EXIT_DATA_CHARS * sizeof (CHAR16));
  if (ExitData != NULL) {
    UnicodeSPrint (ExitData, EXIT_DATA_CHARS * sizeof (CHAR16), u"%d of %d checks failed", (UINT32)mFailures, (UINT32)mChecks);
  }
  gBS->Exit (gImageHandle, EFI_ABORTED, (ExitData != NULL) ? StrSize (ExitData) : 0, ExitData);
  return EFI_ABORTED;
}

EFI_STATUS
EFIAPI
OvmfCheckEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  return OvmfCheckMain ();
}
