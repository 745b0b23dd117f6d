/** @file
  GUIDs of this board's own protocols and variables, as module globals (each
  image links its own copy).
**/
#pragma once
#include <Uefi/UefiBaseType.h>

extern EFI_GUID  gPlatformPolicyProtocolGuid;
extern EFI_GUID  gMrrSetupPolicyProtocolGuid;
extern EFI_GUID  gSetupVariableGuid;
extern EFI_GUID  gIpcMailboxProtocolGuid;
extern EFI_GUID  gImageMeasureProtocolGuid;
extern EFI_GUID  gAllDriversConnectedProtocolGuid;
extern EFI_GUID  gSpiNvStoreProtocolGuid;
extern EFI_GUID  gProgressTextProtocolGuid;
extern EFI_GUID  gUpdateStartProtocolGuid;
extern EFI_GUID  gSetupEngineVariableGuid;
