/** @file
  The image-measure service: a PE/COFF image that the firmware is about to
  start is measured into the TPM through the TrEE protocol, with an image
  load event in PCR 4 (applications) or PCR 2 (drivers). Images from a
  firmware volume are measured only when they are applications; TE images
  are not measured.
**/
#include "BoardAddonDxe.h"

#include <Guid/StandardGuids.h>
#include <Uefi/Protocol/Tree.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PeCoffLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define PCR_BOOT_APPLICATION  4
#define PCR_BOOT_DRIVER       2

/// Whether the path is its end node and nothing else.
STATIC
BOOLEAN
OnlyEndNode (
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *Path
  )
{
  return Path != NULL && DevicePathType (Path) == END_DEVICE_PATH_TYPE &&
         DevicePathSubType (Path) == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

/// PCR and event type of an image by its subsystem; FALSE: not measured.
STATIC
BOOLEAN
EventKindOf (
  IN  UINT16  Subsystem,
  OUT UINT32  *PcrIndex,
  OUT UINT32  *EventType
  )
{
  switch (Subsystem) {
    case PE_COFF_SUBSYSTEM_EFI_APPLICATION:
      *PcrIndex  = PCR_BOOT_APPLICATION;
      *EventType = EV_EFI_BOOT_SERVICES_APPLICATION;
      return TRUE;
    case PE_COFF_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER:
      *PcrIndex  = PCR_BOOT_DRIVER;
      *EventType = EV_EFI_BOOT_SERVICES_DRIVER;
      return TRUE;
    case PE_COFF_SUBSYSTEM_EFI_RUNTIME_DRIVER:
      *PcrIndex  = PCR_BOOT_DRIVER;
      *EventType = EV_EFI_RUNTIME_SERVICES_DRIVER;
      return TRUE;
    default:
      return FALSE;
  }
}

STATIC
VOID
MeasureInto (
  IN EFI_TREE_PROTOCOL               *Tree,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *DevicePath,
  IN BOOLEAN                         FromFirmwareVolume,
  IN VOID                            *FileBuffer,
  IN UINTN                           FileSize
  )
{
  PE_COFF_IMAGE_INFO    Info;
  UINT32                PcrIndex;
  UINT32                EventType;
  UINTN                 PathSize;
  UINTN                 EventSize;
  TREE_EVENT            *Event;
  EFI_IMAGE_LOAD_EVENT  Fixed;
  UINT8                 *Data;

  if (FileBuffer == NULL || EFI_ERROR (PeCoffGetImageInfo (FileBuffer, FileSize, &Info))) {
    return;
  }
  if (FromFirmwareVolume && Info.Subsystem != PE_COFF_SUBSYSTEM_EFI_APPLICATION) {
    return;
  }
  if (!EventKindOf (Info.Subsystem, &PcrIndex, &EventType) || Info.Kind == PeCoffImageTe) {
    return;
  }

  PathSize  = GetDevicePathSize (DevicePath);
  EventSize = TREE_EVENT_FIXED_SIZE + IMAGE_LOAD_EVENT_FIXED_SIZE + PathSize;
  Event     = (TREE_EVENT *)AllocateZeroPool (EventSize);
  if (Event == NULL) {
    return;
  }
  Event->Size                 = (UINT32)EventSize;
  Event->Header.HeaderSize    = sizeof (TREE_EVENT_HEADER);
  Event->Header.HeaderVersion = TREE_EVENT_HEADER_VERSION;
  Event->Header.PCRIndex      = PcrIndex;
  Event->Header.EventType     = EventType;

  //
  // The event data follows the packed header unaligned: its fixed part is
  // built aside and copied in, then the device path after it.
  //
  ZeroMem (&Fixed, sizeof (Fixed));
  Fixed.ImageLocationInMemory = PointerToPhysical (FileBuffer);
  Fixed.ImageLengthInMemory   = FileSize;
  Fixed.ImageLinkTimeAddress  = (UINTN)Info.LinkTimeAddress;
  Fixed.LengthOfDevicePath    = PathSize;
  Data = Event->Event;
  CopyMem (Data, &Fixed, IMAGE_LOAD_EVENT_FIXED_SIZE);
  CopyMem (Data + IMAGE_LOAD_EVENT_FIXED_SIZE, DevicePath, PathSize);

  Tree->HashLogExtendEvent (Tree, PE_COFF_IMAGE, PointerToPhysical (FileBuffer), FileSize, Event);
  FreePool (Event);
}

EFI_STATUS
EFIAPI
MeasureImage (
  IN UINT32                          AuthenticationStatus,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *File OPTIONAL,
  IN VOID                            *FileBuffer OPTIONAL,
  IN UINTN                           FileSize
  )
{
  EFI_TREE_PROTOCOL         *Tree;
  EFI_DEVICE_PATH_PROTOCOL  *Copy;
  EFI_DEVICE_PATH_PROTOCOL  *Remaining;
  EFI_HANDLE                Device;
  BOOLEAN                   FromFirmwareVolume;

  Tree = NULL;
  if (File == NULL || EFI_ERROR (gBS->LocateProtocol (&gEfiTreeProtocolGuid, NULL, (VOID **)&Tree)) || Tree == NULL) {
    return EFI_SUCCESS;
  }
  //
  // A path that is not well formed cannot be copied, and is not measured.
  //
  Copy = DuplicateDevicePath (File);
  if (Copy == NULL) {
    return EFI_SUCCESS;
  }

  FromFirmwareVolume = FALSE;
  Remaining          = Copy;
  if (!EFI_ERROR (gBS->LocateDevicePath (&gEfiFirmwareVolume2ProtocolGuid, &Remaining, &Device))) {
    if (OnlyEndNode (Remaining)) {
      //
      // The path names the firmware volume itself, not a file in it.
      //
      FreePool (Copy);
      return EFI_SUCCESS;
    }
    FromFirmwareVolume = TRUE;
  }

  MeasureInto (Tree, Copy, FromFirmwareVolume, FileBuffer, FileSize);
  FreePool (Copy);
  return EFI_SUCCESS;
}
