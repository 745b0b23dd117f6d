/** @file
  A UEFI application that runs our images under a real UEFI platform and
  reports what they published, one line per check, then shuts the machine
  down. Started by the platform's boot manager as the removable-media boot
  file of its own disk; the images lie in the root folder of that disk.
**/
#include "OvmfCheck.h"

#include <Guid/StandardGuids.h>
#include <Library/BaseMemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Uefi/Protocol/SimpleFileSystem.h>

#define CHECK_DETAIL_CHARS  160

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

  if (Passed) {
    AsciiPrint ("KP-CHECK %a %a PASS\r\n", Group, Check);
    return;
  }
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

EFI_STATUS
EFIAPI
LoadAndStartImage (
  IN  CONST CHAR16  *FileName,
  OUT EFI_HANDLE    *ImageHandle
  )
{
  EFI_STATUS  Status;
  VOID        *Buffer;
  UINTN       Size;

  *ImageHandle = NULL;
  Status       = ReadVolumeFile (FileName, &Buffer, &Size);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  Status = gBS->LoadImage (FALSE, gImageHandle, NULL, Buffer, Size, ImageHandle);
  gBS->FreePool (Buffer);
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
  gRT->ResetSystem (EfiResetShutdown, EFI_SUCCESS, 0, NULL);
  return EFI_SUCCESS;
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
