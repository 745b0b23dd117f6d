/** @file
  GUIDs of the UEFI and PI specifications that images of this firmware name,
  as module globals (each image links its own copy).
**/
#pragma once
#include <Uefi/UefiBaseType.h>

#define EFI_GLOBAL_VARIABLE_GUID \
  { 0x8BE4DF61, 0x93CA, 0x11D2, { 0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C } }
#define EFI_HOB_LIST_GUID \
  { 0x7739F24C, 0x93D7, 0x11D4, { 0x9A, 0x3A, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D } }
#define DXE_SERVICES_TABLE_GUID \
  { 0x05AD34BA, 0x6F02, 0x4214, { 0x95, 0x2E, 0x4D, 0xA0, 0x39, 0x8E, 0x2B, 0xB9 } }
#define EFI_EVENT_GROUP_READY_TO_BOOT \
  { 0x7CE88FB3, 0x4BD7, 0x4679, { 0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B } }
#define EFI_EVENT_GROUP_EXIT_BOOT_SERVICES \
  { 0x27ABF055, 0xB1B8, 0x4C26, { 0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF } }
#define EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE \
  { 0x13FA7698, 0xC831, 0x49C7, { 0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96 } }

extern EFI_GUID  gEfiGlobalVariableGuid;
extern EFI_GUID  gEfiHobListGuid;
extern EFI_GUID  gEfiDxeServicesTableGuid;
extern EFI_GUID  gEfiEventReadyToBootGuid;
extern EFI_GUID  gEfiEventExitBootServicesGuid;
extern EFI_GUID  gEfiEventVirtualAddressChangeGuid;
extern EFI_GUID  gEfiFileInfoGuid;
extern EFI_GUID  gEfiLoadedImageProtocolGuid;
extern EFI_GUID  gEfiDevicePathProtocolGuid;
extern EFI_GUID  gEfiDriverBindingProtocolGuid;
extern EFI_GUID  gEfiComponentNameProtocolGuid;
extern EFI_GUID  gEfiComponentName2ProtocolGuid;
extern EFI_GUID  gEfiSimpleTextInProtocolGuid;
extern EFI_GUID  gEfiSimpleTextInputExProtocolGuid;
extern EFI_GUID  gEfiSimpleTextOutProtocolGuid;
extern EFI_GUID  gEfiSimpleFileSystemProtocolGuid;
extern EFI_GUID  gEfiFirmwareVolume2ProtocolGuid;
extern EFI_GUID  gPcdProtocolGuid;
extern EFI_GUID  gEfiPcdProtocolGuid;
extern EFI_GUID  gPcdPpiGuid;
extern EFI_GUID  gEfiPeiPcdPpiGuid;
extern EFI_GUID  gEfiTreeProtocolGuid;
