/** @file
  The runner's entry: find its volume, read the script, run it line by line.
**/
#include "ScriptRunner.h"

#include <Guid/StandardGuids.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Uefi/Protocol/LoadedImage.h>
#include <Uefi/Protocol/SimpleFileSystem.h>

EFI_FILE_PROTOCOL  *mScriptRoot = NULL;

EFI_STATUS
ScriptReadFile (
  IN  CONST CHAR16  *Path,
  IN  UINTN         MaxSize,
  OUT UINT8         **Data,
  OUT UINTN         *Size
  )
{
  EFI_FILE_PROTOCOL  *File;
  EFI_STATUS         Status;
  UINT8              InfoBuffer[SIZE_OF_EFI_FILE_INFO + 512];
  UINTN              InfoSize;
  EFI_FILE_INFO      *Info;
  UINT8              *Buffer;
  UINTN              Length;

  *Data  = NULL;
  *Size  = 0;
  Status = mScriptRoot->Open (mScriptRoot, &File, (CHAR16 *)Path, EFI_FILE_MODE_READ, 0);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  InfoSize = sizeof (InfoBuffer);
  Status   = File->GetInfo (File, &gEfiFileInfoGuid, &InfoSize, InfoBuffer);
  if (EFI_ERROR (Status)) {
    File->Close (File);
    return Status;
  }
  Info = (EFI_FILE_INFO *)InfoBuffer;
  if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    File->Close (File);
    return EFI_INVALID_PARAMETER;
  }
  if (Info->FileSize > MaxSize) {
    File->Close (File);
    return EFI_BAD_BUFFER_SIZE;
  }
  Length = (UINTN)Info->FileSize;
  // One byte more, so that an empty file still has a buffer and text ends in NUL.
  Buffer = (UINT8 *)AllocateZeroPool (Length + 1);
  if (Buffer == NULL) {
    File->Close (File);
    return EFI_OUT_OF_RESOURCES;
  }
  Status = File->Read (File, &Length, Buffer);
  File->Close (File);
  if (EFI_ERROR (Status) || (Length != Info->FileSize)) {
    FreePool (Buffer);
    return EFI_ERROR (Status) ? Status : EFI_DEVICE_ERROR;
  }
  *Data = Buffer;
  *Size = Length;
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
ScriptRunnerEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  EFI_LOADED_IMAGE_PROTOCOL        *Loaded;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL  *Volume;
  EFI_STATUS                       Status;
  EFI_STATUS                       First;
  UINT8                            *Script;
  UINTN                            Size;
  UINTN                            Start;
  UINTN                            Index;
  UINTN                            LineNumber;
  CHAR8                            Line[SCRIPT_MAX_LINE];
  UINTN                            Length;

  Status = gBS->HandleProtocol (ImageHandle, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
  if (EFI_ERROR (Status) || (Loaded->DeviceHandle == NULL)) {
    AsciiPrint ("script: no volume to run from\r\n");
    return EFI_NOT_FOUND;
  }
  Status = gBS->HandleProtocol (Loaded->DeviceHandle, &gEfiSimpleFileSystemProtocolGuid, (VOID **)&Volume);
  if (!EFI_ERROR (Status)) {
    Status = Volume->OpenVolume (Volume, &mScriptRoot);
  }
  if (EFI_ERROR (Status)) {
    AsciiPrint ("script: cannot open the volume: %r\r\n", Status);
    return Status;
  }
  Status = ScriptReadFile (SCRIPT_FILE_NAME, SCRIPT_MAX_SIZE, &Script, &Size);
  if (EFI_ERROR (Status)) {
    AsciiPrint ("script: cannot read %s: %r\r\n", SCRIPT_FILE_NAME, Status);
    mScriptRoot->Close (mScriptRoot);
    return Status;
  }

  First      = EFI_SUCCESS;
  LineNumber = 0;
  Start      = 0;
  for (Index = 0; Index <= Size; Index++) {
    if ((Index < Size) && (Script[Index] != '\n')) {
      continue;
    }
    LineNumber++;
    Length = Index - Start;
    if ((Length > 0) && (Script[Start + Length - 1] == '\r')) {
      Length--;
    }
    if (Length >= SCRIPT_MAX_LINE) {
      AsciiPrint ("script: line %u is longer than %u characters\r\n", LineNumber, SCRIPT_MAX_LINE - 1);
      Status = EFI_BAD_BUFFER_SIZE;
    } else {
      CopyMem (Line, Script + Start, Length);
      Line[Length] = '\0';
      Status       = ScriptRunLine (Line);
    }
    if (EFI_ERROR (Status) && !EFI_ERROR (First)) {
      First = Status;
    }
    Start = Index + 1;
  }
  FreePool (Script);
  mScriptRoot->Close (mScriptRoot);
  AsciiPrint ("script: done: %r\r\n", First);
  return First;
}
