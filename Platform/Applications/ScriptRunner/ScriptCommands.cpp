/** @file
  The runner's commands: echo, hash, getvar, handles.
**/
#include "ScriptRunner.h"

#include <Guid/StandardGuids.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Uefi/Protocol/Hash.h>

#define SCRIPT_MAX_WORDS      4
#define SCRIPT_VARIABLE_SHOWN 256

STATIC EFI_GUID  mHashServiceBindingGuid = EFI_HASH_SERVICE_BINDING_PROTOCOL_GUID;
STATIC EFI_GUID  mHashProtocolGuid       = EFI_HASH_PROTOCOL_GUID;
STATIC EFI_GUID  mSha256Guid             = EFI_HASH_ALGORITHM_SHA256_GUID;
STATIC CONST CHAR8  mLowerHex[]          = "0123456789abcdef";

/**
  Split Line at spaces and tabs into at most SCRIPT_MAX_WORDS words (the last
  one keeps the rest of the line). Returns the number of words.
**/
STATIC
UINTN
SplitWords (
  IN  CHAR8  *Line,
  OUT CHAR8  **Words
  )
{
  UINTN  Count;

  Count = 0;
  while (*Line != '\0') {
    while ((*Line == ' ') || (*Line == '\t')) {
      *Line++ = '\0';
    }
    if (*Line == '\0') {
      break;
    }
    Words[Count++] = Line;
    if (Count == SCRIPT_MAX_WORDS) {
      break;
    }
    while ((*Line != '\0') && (*Line != ' ') && (*Line != '\t')) {
      Line++;
    }
  }
  return Count;
}

/**
  A volume path from the script's text: '/' as '\', a leading '\' added.
  FALSE when it does not fit.
**/
STATIC
BOOLEAN
VolumePath (
  IN  CONST CHAR8  *Text,
  OUT CHAR16       *Path,
  IN  UINTN        Capacity
  )
{
  UINTN  Index;

  Index = 0;
  if ((*Text != '\\') && (*Text != '/')) {
    Path[Index++] = u'\\';
  }
  for ( ; *Text != '\0'; Text++) {
    if (Index + 1 >= Capacity) {
      return FALSE;
    }
    Path[Index++] = (*Text == '/') ? u'\\' : (CHAR16)(UINT8)*Text;
  }
  Path[Index] = u'\0';
  return TRUE;
}

STATIC
INTN
HexDigit (
  IN CHAR8  C
  )
{
  if ((C >= '0') && (C <= '9')) {
    return C - '0';
  }
  if ((C >= 'a') && (C <= 'f')) {
    return C - 'a' + 10;
  }
  if ((C >= 'A') && (C <= 'F')) {
    return C - 'A' + 10;
  }
  return -1;
}

/**
  A GUID in registry form, XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX.
**/
STATIC
BOOLEAN
ParseGuid (
  IN  CONST CHAR8  *Text,
  OUT EFI_GUID     *Guid
  )
{
  UINT8  Bytes[16];
  UINTN  Count;
  UINTN  Index;
  INTN   High;
  INTN   Low;

  Count = 0;
  for (Index = 0; Text[Index] != '\0'; ) {
    if ((Index == 8) || (Index == 13) || (Index == 18) || (Index == 23)) {
      if (Text[Index] != '-') {
        return FALSE;
      }
      Index++;
      continue;
    }
    if (Count == 16) {
      return FALSE;
    }
    High = HexDigit (Text[Index]);
    Low  = (High < 0) ? -1 : HexDigit (Text[Index + 1]);
    if (Low < 0) {
      return FALSE;
    }
    Bytes[Count++] = (UINT8)((High << 4) | Low);
    Index         += 2;
  }
  if ((Count != 16) || (Index != 36)) {
    return FALSE;
  }
  Guid->Data1 = ((UINT32)Bytes[0] << 24) | ((UINT32)Bytes[1] << 16) | ((UINT32)Bytes[2] << 8) | Bytes[3];
  Guid->Data2 = (UINT16)(((UINT16)Bytes[4] << 8) | Bytes[5]);
  Guid->Data3 = (UINT16)(((UINT16)Bytes[6] << 8) | Bytes[7]);
  CopyMem (Guid->Data4, Bytes + 8, 8);
  return TRUE;
}

STATIC
VOID
PrintGuid (
  IN CONST EFI_GUID  *Guid
  )
{
  AsciiPrint (
    "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
    Guid->Data1, Guid->Data2, Guid->Data3, Guid->Data4[0], Guid->Data4[1], Guid->Data4[2],
    Guid->Data4[3], Guid->Data4[4], Guid->Data4[5], Guid->Data4[6], Guid->Data4[7]
    );
}

STATIC
EFI_STATUS
CommandHash (
  IN CHAR8  *FileText
  )
{
  CHAR16                             Path[SCRIPT_MAX_LINE];
  UINT8                              *Data;
  UINTN                              Size;
  EFI_STATUS                         Status;
  EFI_SERVICE_BINDING_PROTOCOL       *Service;
  EFI_HANDLE                         Child;
  EFI_HASH_PROTOCOL                  *Hash;
  EFI_SHA256_HASH                    Digest;
  EFI_HASH_OUTPUT                    Output;
  UINTN                              Index;
  CHAR8                              Text[2 * sizeof (EFI_SHA256_HASH) + 1];

  if (!VolumePath (FileText, Path, SCRIPT_MAX_LINE)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Status = ScriptReadFile (Path, SCRIPT_MAX_FILE_SIZE, &Data, &Size);
  if (EFI_ERROR (Status)) {
    AsciiPrint ("hash: cannot read %s: %r\r\n", Path, Status);
    return Status;
  }
  Status = gBS->LocateProtocol (&mHashServiceBindingGuid, NULL, (VOID **)&Service);
  if (EFI_ERROR (Status)) {
    AsciiPrint ("hash: no hash service: %r\r\n", Status);
    FreePool (Data);
    return Status;
  }
  Child  = NULL;
  Status = Service->CreateChild (Service, &Child);
  if (!EFI_ERROR (Status)) {
    Status = gBS->HandleProtocol (Child, &mHashProtocolGuid, (VOID **)&Hash);
    if (!EFI_ERROR (Status)) {
      Output.Sha256Hash = &Digest;
      Status            = Hash->Hash (Hash, &mSha256Guid, FALSE, Data, Size, &Output);
    }
    Service->DestroyChild (Service, Child);
  }
  FreePool (Data);
  if (EFI_ERROR (Status)) {
    AsciiPrint ("hash: %s: %r\r\n", Path, Status);
    return Status;
  }
  // As sha256sum prints it: the digest in lower-case hex, two spaces, the
  // file (the print library's %x digits are upper case).
  for (Index = 0; Index < sizeof (Digest); Index++) {
    Text[2 * Index]     = mLowerHex[Digest[Index] >> 4];
    Text[2 * Index + 1] = mLowerHex[Digest[Index] & 0xF];
  }
  Text[2 * sizeof (Digest)] = '\0';
  AsciiPrint ("%a  %a\r\n", Text, FileText);
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
CommandGetVariable (
  IN CHAR8        *NameText,
  IN CONST CHAR8  *GuidText OPTIONAL
  )
{
  CHAR16      Name[SCRIPT_MAX_LINE];
  EFI_GUID    Guid;
  UINT32      Attributes;
  UINTN       Size;
  UINT8       *Data;
  EFI_STATUS  Status;
  UINTN       Index;

  if (AsciiStrLen (NameText) >= SCRIPT_MAX_LINE) {
    return EFI_BAD_BUFFER_SIZE;
  }
  for (Index = 0; NameText[Index] != '\0'; Index++) {
    Name[Index] = (CHAR16)(UINT8)NameText[Index];
  }
  Name[Index] = u'\0';
  CopyMem (&Guid, &gEfiGlobalVariableGuid, sizeof (Guid));
  if ((GuidText != NULL) && !ParseGuid (GuidText, &Guid)) {
    AsciiPrint ("getvar: \"%a\" is not a GUID\r\n", GuidText);
    return EFI_INVALID_PARAMETER;
  }
  Size   = 0;
  Status = gRT->GetVariable (Name, &Guid, &Attributes, &Size, NULL);
  Data   = NULL;
  if (Status == EFI_BUFFER_TOO_SMALL) {
    Data = (UINT8 *)AllocatePool (Size);
    if (Data == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Status = gRT->GetVariable (Name, &Guid, &Attributes, &Size, Data);
  }
  if (EFI_ERROR (Status)) {
    AsciiPrint ("getvar: %a: %r\r\n", NameText, Status);
    if (Data != NULL) {
      FreePool (Data);
    }
    return Status;
  }
  AsciiPrint ("%a ", NameText);
  PrintGuid (&Guid);
  AsciiPrint (" attributes 0x%x size %u data ", Attributes, Size);
  for (Index = 0; (Index < Size) && (Index < SCRIPT_VARIABLE_SHOWN); Index++) {
    AsciiPrint ("%02x", Data[Index]);
  }
  AsciiPrint ("%a\r\n", (Size > SCRIPT_VARIABLE_SHOWN) ? "..." : "");
  if (Data != NULL) {
    FreePool (Data);
  }
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
CommandHandles (
  VOID
  )
{
  EFI_HANDLE  *Handles;
  UINTN       Count;
  UINTN       Index;
  EFI_GUID    **Protocols;
  UINTN       ProtocolCount;
  UINTN       P;
  EFI_STATUS  Status;

  Status = gBS->LocateHandleBuffer (AllHandles, NULL, NULL, &Count, &Handles);
  if (EFI_ERROR (Status)) {
    AsciiPrint ("handles: %r\r\n", Status);
    return Status;
  }
  AsciiPrint ("handles: %u\r\n", Count);
  for (Index = 0; Index < Count; Index++) {
    Status = gBS->ProtocolsPerHandle (Handles[Index], &Protocols, &ProtocolCount);
    if (EFI_ERROR (Status)) {
      continue;
    }
    AsciiPrint ("  %x:", Index + 1);
    for (P = 0; P < ProtocolCount; P++) {
      AsciiPrint (" ");
      PrintGuid (Protocols[P]);
    }
    AsciiPrint ("\r\n");
    FreePool (Protocols);
  }
  FreePool (Handles);
  return EFI_SUCCESS;
}

EFI_STATUS
ScriptRunLine (
  IN CHAR8  *Line
  )
{
  CHAR8  *Words[SCRIPT_MAX_WORDS];
  UINTN  Count;

  if (Line[0] == '#') {
    return EFI_SUCCESS;
  }
  if (AsciiStrnCmp (Line, "echo", 4) == 0 && ((Line[4] == ' ') || (Line[4] == '\0'))) {
    AsciiPrint ("%a\r\n", (Line[4] == ' ') ? Line + 5 : "");
    return EFI_SUCCESS;
  }
  Count = SplitWords (Line, Words);
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  if ((AsciiStrCmp (Words[0], "hash") == 0) && (Count == 2)) {
    return CommandHash (Words[1]);
  }
  if ((AsciiStrCmp (Words[0], "getvar") == 0) && ((Count == 2) || (Count == 3))) {
    return CommandGetVariable (Words[1], (Count == 3) ? Words[2] : NULL);
  }
  if ((AsciiStrCmp (Words[0], "handles") == 0) && (Count == 1)) {
    return CommandHandles ();
  }
  AsciiPrint ("script: unknown command \"%a\"; commands are echo, hash FILE, getvar NAME [GUID], handles\r\n", Words[0]);
  return EFI_UNSUPPORTED;
}
