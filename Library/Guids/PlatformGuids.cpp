/** @file
  Storage for the GUIDs of this board's own protocols and variables.
**/
#include <Platform/PlatformGuids.h>
#include <Platform/AllDriversConnected.h>
#include <Platform/ImageMeasure.h>
#include <Platform/IpcMailboxProtocol.h>
#include <Platform/PlatformPolicy.h>
#include <Platform/SetupPolicy.h>
#include <Platform/SpiNvStore.h>
#include <Platform/ProgressText.h>
#include <Platform/SetupUpdateFlags.h>
#include <Platform/UpdateStart.h>

EFI_GUID  gPlatformPolicyProtocolGuid       = PLATFORM_POLICY_PROTOCOL_GUID;
EFI_GUID  gMrrSetupPolicyProtocolGuid       = MRR_SETUP_POLICY_PROTOCOL_GUID;
EFI_GUID  gSetupVariableGuid                = SETUP_VARIABLE_GUID;
EFI_GUID  gIpcMailboxProtocolGuid           = IPC_MAILBOX_PROTOCOL_GUID;
EFI_GUID  gImageMeasureProtocolGuid         = IMAGE_MEASURE_PROTOCOL_GUID;
EFI_GUID  gAllDriversConnectedProtocolGuid  = ALL_DRIVERS_CONNECTED_PROTOCOL_GUID;
EFI_GUID  gSpiNvStoreProtocolGuid           = SPI_NV_STORE_PROTOCOL_GUID;
EFI_GUID  gProgressTextProtocolGuid         = PROGRESS_TEXT_PROTOCOL_GUID;
EFI_GUID  gUpdateStartProtocolGuid          = UPDATE_START_PROTOCOL_GUID;
EFI_GUID  gSetupEngineVariableGuid          = SETUP_ENGINE_VARIABLE_GUID;
