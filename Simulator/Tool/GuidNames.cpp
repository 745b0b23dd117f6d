/*
 * Gives GUIDs short names through a linear search of one constant table. GuidName returns the name
 * in the matching row, or an empty string when no row matches; GuidNameOrText builds on it and
 * turns that empty result into the GUID's text form. Callers that want to tell known from unknown
 * use the first, and callers that always need something to print use the second.
 */
#include "Tool/GuidNames.h"

#include <Guid/StandardGuids.h>
#include <Library/IpcMailboxLib.h>
#include <Pi/Pcd.h>
#include <Platform/AllDriversConnected.h>
#include <Platform/EsrtPublish.h>
#include <Platform/IdentityBackup.h>
#include <Platform/ImageMeasure.h>
#include <Platform/IpcMailboxProtocol.h>
#include <Platform/PlatformPolicy.h>
#include <Platform/RomImageCheck.h>
#include <Platform/SecurityEngineHash.h>
#include <Platform/SetupPolicy.h>
#include <Platform/SpiNvStore.h>
#include <Platform/SpiNvStorePpi.h>
#include <Uefi/DevicePath.h>
#include <Uefi/Esrt.h>
#include <Uefi/Protocol/ComponentName.h>
#include <Uefi/Protocol/DriverBinding.h>
#include <Uefi/Protocol/FirmwareVolume2.h>
#include <Uefi/Protocol/Hash.h>
#include <Uefi/Protocol/LoadedImage.h>
#include <Uefi/Protocol/SimpleFileSystem.h>
#include <Uefi/Protocol/SimpleTextIn.h>
#include <Uefi/Protocol/SimpleTextOut.h>
#include <Uefi/Protocol/Tree.h>

#include "Core/GuidText.h"

namespace vboard::tool {

namespace {
// Has to stay an aggregate: the GUID macros expand to brace lists, which initialise the guid
// member in place in each row.
struct NamedGuid {
  EFI_GUID guid;
  // Must be neither null nor empty, since GuidName converts it to a std::string and an empty
  // result means "unknown" to its callers. HandlesText in Views.cpp compares against the literal
  // "LoadedImage", so that row cannot be renamed on its own.
  const char* name;
};

// A GUID that a new protocol or table brings gets its row here.
const NamedGuid kNames[] = {
    {EFI_LOADED_IMAGE_PROTOCOL_GUID, "LoadedImage"},
    {EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, "LoadedImageDevicePath"},
    {EFI_DEVICE_PATH_PROTOCOL_GUID, "DevicePath"},
    {EFI_DRIVER_BINDING_PROTOCOL_GUID, "DriverBinding"},
    {EFI_COMPONENT_NAME_PROTOCOL_GUID, "ComponentName"},
    {EFI_COMPONENT_NAME2_PROTOCOL_GUID, "ComponentName2"},
    {EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, "SimpleTextOut"},
    {EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, "SimpleTextIn"},
    {EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL_GUID, "SimpleTextInputEx"},
    {EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, "SimpleFileSystem"},
    {EFI_FIRMWARE_VOLUME2_PROTOCOL_GUID, "FirmwareVolume2"},
    {EFI_HASH_SERVICE_BINDING_PROTOCOL_GUID, "HashServiceBinding"},
    {EFI_HASH_PROTOCOL_GUID, "Hash"},
    {EFI_TREE_PROTOCOL_GUID, "TrEE"},
    {PCD_PROTOCOL_GUID, "Pcd"},
    {EFI_PCD_PROTOCOL_GUID, "PiPcd"},
    {EFI_HOB_LIST_GUID, "HobList"},
    {DXE_SERVICES_TABLE_GUID, "DxeServicesTable"},
    {EFI_SYSTEM_RESOURCE_TABLE_GUID, "ESRT"},
    {EFI_GLOBAL_VARIABLE_GUID, "EfiGlobalVariable"},
    {ALL_DRIVERS_CONNECTED_PROTOCOL_GUID, "AllDriversConnected"},
    {IMAGE_MEASURE_PROTOCOL_GUID, "ImageMeasure"},
    {IPC_MAILBOX_PROTOCOL_GUID, "IpcMailbox"},
    {IPC_LOCK_PROTOCOL_GUID, "IpcLock"},
    {PLATFORM_POLICY_PROTOCOL_GUID, "PlatformPolicy"},
    {ROM_IMAGE_CHECK_PROTOCOL_GUID, "RomImageCheck"},
    {SECURITY_ENGINE_DEVICE_PATH_GUID, "SecurityEngineDevice"},
    {MRR_SETUP_POLICY_PROTOCOL_GUID, "MrrSetupPolicy"},
    {SETUP_VARIABLE_GUID, "SetupVariable"},
    {SPI_NV_STORE_PROTOCOL_GUID, "SpiNvStore"},
    {SYSTEM_FW_CLASS_GUID, "SystemFirmwareClass"},
    {DIGITIZER_FW_CLASS_GUID, "DigitizerFirmwareClass"},
    {LAST_ATTEMPT_VARIABLE_GUID, "LastAttemptVariable"},
    {IDENTITY_VARIABLE_GUID, "IdentityVariable"},
    {OA3_RECORD_VARIABLE_GUID, "Oa3RecordVariable"},
};
}  // namespace

// Rows are tried from the top, so if two held the same GUID, the name in the upper one would win.
std::string GuidName(const EFI_GUID& guid) {
  for (const auto& entry : kNames) {
    if (entry.guid == guid) return entry.name;
  }
  return {};
}

std::string GuidNameOrText(const EFI_GUID& guid) {
  std::string name = GuidName(guid);
  return name.empty() ? GuidToString(guid) : name;
}

}  // namespace vboard::tool
