/** @file
  Storage for the standard GUIDs that images name.
**/
#include <Guid/StandardGuids.h>
#include <Uefi/DevicePath.h>
#include <Uefi/Protocol/ComponentName.h>
#include <Uefi/Protocol/DriverBinding.h>
#include <Uefi/Protocol/FirmwareVolume2.h>
#include <Uefi/Protocol/LoadedImage.h>
#include <Uefi/Protocol/SimpleFileSystem.h>
#include <Uefi/Protocol/SimpleTextIn.h>
#include <Uefi/Protocol/SimpleTextOut.h>
#include <Uefi/Protocol/Tree.h>
#include <Pi/Pcd.h>

EFI_GUID  gEfiGlobalVariableGuid             = EFI_GLOBAL_VARIABLE_GUID;
EFI_GUID  gEfiHobListGuid                    = EFI_HOB_LIST_GUID;
EFI_GUID  gEfiDxeServicesTableGuid           = DXE_SERVICES_TABLE_GUID;
EFI_GUID  gEfiEventReadyToBootGuid           = EFI_EVENT_GROUP_READY_TO_BOOT;
EFI_GUID  gEfiEventExitBootServicesGuid      = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
EFI_GUID  gEfiEventVirtualAddressChangeGuid  = EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE;
EFI_GUID  gEfiFileInfoGuid                   = EFI_FILE_INFO_ID;
EFI_GUID  gEfiLoadedImageProtocolGuid        = EFI_LOADED_IMAGE_PROTOCOL_GUID;
EFI_GUID  gEfiDevicePathProtocolGuid         = EFI_DEVICE_PATH_PROTOCOL_GUID;
EFI_GUID  gEfiDriverBindingProtocolGuid      = EFI_DRIVER_BINDING_PROTOCOL_GUID;
EFI_GUID  gEfiComponentNameProtocolGuid      = EFI_COMPONENT_NAME_PROTOCOL_GUID;
EFI_GUID  gEfiComponentName2ProtocolGuid     = EFI_COMPONENT_NAME2_PROTOCOL_GUID;
EFI_GUID  gEfiSimpleTextInProtocolGuid       = EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID;
EFI_GUID  gEfiSimpleTextInputExProtocolGuid  = EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID;
EFI_GUID  gEfiSimpleTextOutProtocolGuid      = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID;
EFI_GUID  gEfiSimpleFileSystemProtocolGuid   = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID  gEfiFirmwareVolume2ProtocolGuid    = EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID;
EFI_GUID  gPcdProtocolGuid                   = PCD_PROTOCOL_GUID;
EFI_GUID  gEfiPcdProtocolGuid                = EFI_PCD_PROTOCOL_GUID;
EFI_GUID  gPcdPpiGuid                        = PCD_PPI_GUID;
EFI_GUID  gEfiPeiPcdPpiGuid                  = EFI_PEI_PCD_PPI_GUID;
EFI_GUID  gEfiTreeProtocolGuid               = EFI_TREE_PROTOCOL_GUID;
