/** @file
  Device path nodes and whole paths: node accessors, validation, size,
  duplication, appending and node creation.

  A path is valid when every node is at least as long as its 4-byte header,
  lies within the path's buffer, and the path ends with an end-of-entire-path
  node of exactly 4 bytes. Functions that walk a whole path treat an invalid
  one as having no size: GetDevicePathSize returns 0 for it (a node shorter
  than its header ends the walk there), and the functions that copy return
  NULL. New paths come from the boot-services pool; the caller frees them
  with FreePool.
**/
#pragma once
#include <Uefi/Uefi.h>

#define END_DEVICE_PATH_LENGTH  (sizeof (EFI_DEVICE_PATH_PROTOCOL))

UINT8 EFIAPI DevicePathType (IN CONST VOID *Node);
UINT8 EFIAPI DevicePathSubType (IN CONST VOID *Node);
/// The node's Length field, header included.
UINTN EFIAPI DevicePathNodeLength (IN CONST VOID *Node);
/// Stores the low 16 bits of Length in the node; returns the stored value.
UINT16 EFIAPI SetDevicePathNodeLength (IN OUT VOID *Node, IN UINTN Length);
/// The node that follows Node (Node's address plus its length).
EFI_DEVICE_PATH_PROTOCOL *EFIAPI NextDevicePathNode (IN CONST VOID *Node);
/// Type is the end type (either end subtype).
BOOLEAN EFIAPI IsDevicePathEndType (IN CONST VOID *Node);
/// End of the entire path.
BOOLEAN EFIAPI IsDevicePathEnd (IN CONST VOID *Node);
/// End of one instance of a multi-instance path.
BOOLEAN EFIAPI IsDevicePathEndInstance (IN CONST VOID *Node);
/// Writes a 4-byte end-of-entire-path node.
VOID EFIAPI SetDevicePathEndNode (OUT VOID *Node);

/// Whether DevicePath is valid within MaxSize bytes (0: no limit). NULL is not valid.
BOOLEAN EFIAPI IsDevicePathValid (IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath, IN UINTN MaxSize);
/// Bytes of the path including its end node; 0 for NULL or an invalid path.
UINTN EFIAPI GetDevicePathSize (IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL);
/// A pool copy; NULL for NULL, an invalid path, or no memory.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DuplicateDevicePath (IN CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath OPTIONAL);
/// First's nodes followed by Second's. A NULL argument counts as an empty
/// path (both NULL: a path of only the end node).
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePath (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *FirstDevicePath OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *SecondDevicePath OPTIONAL
  );
/// DevicePath followed by the single node DevicePathNode. NULL for a node
/// shorter than its header.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePathNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath OPTIONAL,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePathNode OPTIONAL
  );
/// The device path protocol on Handle, or NULL.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI DevicePathFromHandle (IN EFI_HANDLE Handle);
/// A zeroed pool node with this header; NULL when NodeLength is below 4.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI CreateDeviceNode (IN UINT8 NodeType, IN UINT8 NodeSubType, IN UINT16 NodeLength);
