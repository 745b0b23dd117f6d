/** @file
  Accessors of one device path node. The length field is read and written
  byte-wise: nodes are packed and may lie at any address.
**/
#include <Library/DevicePathLib.h>

UINT8 EFIAPI DevicePathType (IN CONST VOID *Node)
{
  return ((CONST EFI_DEVICE_PATH_PROTOCOL *)Node)->Type;
}

UINT8 EFIAPI DevicePathSubType (IN CONST VOID *Node)
{
  return ((CONST EFI_DEVICE_PATH_PROTOCOL *)Node)->SubType;
}

UINTN EFIAPI DevicePathNodeLength (IN CONST VOID *Node)
{
  CONST EFI_DEVICE_PATH_PROTOCOL  *Header = (CONST EFI_DEVICE_PATH_PROTOCOL *)Node;

  return (UINTN)Header->Length[0] | ((UINTN)Header->Length[1] << 8);
}

UINT16 EFIAPI SetDevicePathNodeLength (IN OUT VOID *Node, IN UINTN Length)
{
  EFI_DEVICE_PATH_PROTOCOL  *Header = (EFI_DEVICE_PATH_PROTOCOL *)Node;

  Header->Length[0] = (UINT8)Length;
  Header->Length[1] = (UINT8)(Length >> 8);
  return (UINT16)Length;
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI NextDevicePathNode (IN CONST VOID *Node)
{
  return (EFI_DEVICE_PATH_PROTOCOL *)((CONST UINT8 *)Node + DevicePathNodeLength (Node));
}

BOOLEAN EFIAPI IsDevicePathEndType (IN CONST VOID *Node)
{
  return DevicePathType (Node) == END_DEVICE_PATH_TYPE ? TRUE : FALSE;
}

BOOLEAN EFIAPI IsDevicePathEnd (IN CONST VOID *Node)
{
  return (IsDevicePathEndType (Node) && DevicePathSubType (Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE) ? TRUE : FALSE;
}

BOOLEAN EFIAPI IsDevicePathEndInstance (IN CONST VOID *Node)
{
  return (IsDevicePathEndType (Node) && DevicePathSubType (Node) == END_INSTANCE_DEVICE_PATH_SUBTYPE) ? TRUE : FALSE;
}

VOID EFIAPI SetDevicePathEndNode (OUT VOID *Node)
{
  EFI_DEVICE_PATH_PROTOCOL  *Header = (EFI_DEVICE_PATH_PROTOCOL *)Node;

  Header->Type    = END_DEVICE_PATH_TYPE;
  Header->SubType = END_ENTIRE_DEVICE_PATH_SUBTYPE;
  SetDevicePathNodeLength (Header, END_DEVICE_PATH_LENGTH);
}
