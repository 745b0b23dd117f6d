/** @file
  Whole device paths: validation, size, duplication, appending, node
  creation and the path of a handle.
**/
#include <Library/DevicePathLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Guid/StandardGuids.h>

STATIC CONST EFI_DEVICE_PATH_PROTOCOL  mEndDevicePath = {
  END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, { END_DEVICE_PATH_LENGTH, 0 }
};

BOOLEAN
EFIAPI
IsDevicePathValid (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN UINTN                           MaxSize
  )
{
  CONST UINT8  *Start = (CONST UINT8 *)DevicePath;
  UINTN        Offset = 0;
  UINTN        Length;

  if (DevicePath == NULL) {
    return FALSE;
  }
  if (MaxSize == 0) {
    MaxSize = MAX_UINTN;
  }
  // Offset never exceeds MaxSize, so MaxSize - Offset is the room left.
  for ( ; ; ) {
    if (MaxSize - Offset < END_DEVICE_PATH_LENGTH) {
      return FALSE;
    }
    Length = DevicePathNodeLength (Start + Offset);
    if (Length < END_DEVICE_PATH_LENGTH || Length > MaxSize - Offset) {
      return FALSE;
    }
    if (IsDevicePathEnd (Start + Offset)) {
      return Length == END_DEVICE_PATH_LENGTH ? TRUE : FALSE;
    }
    Offset += Length;
  }
}

UINTN
EFIAPI
GetDevicePathSize (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath OPTIONAL
  )
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Node = DevicePath;

  if (!IsDevicePathValid (DevicePath, 0)) {
    return 0;
  }
  while (!IsDevicePathEnd (Node)) {
    Node = NextDevicePathNode (Node);
  }
  return (UINTN)((CONST UINT8 *)Node - (CONST UINT8 *)DevicePath) + END_DEVICE_PATH_LENGTH;
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
DuplicateDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath OPTIONAL
  )
{
  UINTN  Size = GetDevicePathSize (DevicePath);

  if (Size == 0) {
    return NULL;
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)AllocateCopyPool (Size, DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
AppendDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FirstDevicePath OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *SecondDevicePath OPTIONAL
  )
{
  UINTN  FirstSize;
  UINTN  SecondSize;
  UINT8  *Result;

  if (FirstDevicePath == NULL) {
    return DuplicateDevicePath (SecondDevicePath != NULL ? SecondDevicePath : &mEndDevicePath);
  }
  if (SecondDevicePath == NULL) {
    return DuplicateDevicePath (FirstDevicePath);
  }
  FirstSize  = GetDevicePathSize (FirstDevicePath);
  SecondSize = GetDevicePathSize (SecondDevicePath);
  if (FirstSize == 0 || SecondSize == 0) {
    return NULL;
  }
  // The first path's end node gives way to the second path.
  Result = (UINT8 *)AllocatePool (FirstSize - END_DEVICE_PATH_LENGTH + SecondSize);
  if (Result != NULL) {
    CopyMem (Result, FirstDevicePath, FirstSize - END_DEVICE_PATH_LENGTH);
    CopyMem (Result + FirstSize - END_DEVICE_PATH_LENGTH, SecondDevicePath, SecondSize);
  }
  return (EFI_DEVICE_PATH_PROTOCOL *)Result;
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
AppendDevicePathNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePathNode OPTIONAL
  )
{
  UINTN                     NodeLength;
  UINT8                     *Single;
  EFI_DEVICE_PATH_PROTOCOL  *Result;

  if (DevicePathNode == NULL) {
    return DuplicateDevicePath (DevicePath != NULL ? DevicePath : &mEndDevicePath);
  }
  NodeLength = DevicePathNodeLength (DevicePathNode);
  if (NodeLength < END_DEVICE_PATH_LENGTH) {
    return NULL;
  }
  // The node as a path of its own: the node, then an end node.
  Single = (UINT8 *)AllocatePool (NodeLength + END_DEVICE_PATH_LENGTH);
  if (Single == NULL) {
    return NULL;
  }
  CopyMem (Single, DevicePathNode, NodeLength);
  SetDevicePathEndNode (Single + NodeLength);
  if (DevicePath == NULL) {
    return (EFI_DEVICE_PATH_PROTOCOL *)Single;
  }
  Result = AppendDevicePath (DevicePath, (EFI_DEVICE_PATH_PROTOCOL *)Single);
  FreePool (Single);
  return Result;
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
DevicePathFromHandle (
  IN EFI_HANDLE  Handle
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *DevicePath;

  if (EFI_ERROR (gBS->HandleProtocol (Handle, &gEfiDevicePathProtocolGuid, (VOID **)&DevicePath))) {
    return NULL;
  }
  return DevicePath;
}

EFI_DEVICE_PATH_PROTOCOL *
EFIAPI
CreateDeviceNode (
  IN UINT8   NodeType,
  IN UINT8   NodeSubType,
  IN UINT16  NodeLength
  )
{
  EFI_DEVICE_PATH_PROTOCOL  *Node;

  if (NodeLength < END_DEVICE_PATH_LENGTH) {
    return NULL;
  }
  Node = (EFI_DEVICE_PATH_PROTOCOL *)AllocateZeroPool (NodeLength);
  if (Node != NULL) {
    Node->Type    = NodeType;
    Node->SubType = NodeSubType;
    SetDevicePathNodeLength (Node, NodeLength);
  }
  return Node;
}
