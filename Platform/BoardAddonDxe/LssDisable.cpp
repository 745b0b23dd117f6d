/** @file
  The device disable at ready-to-boot: every SoC device whose disable flag
  the platform policy carries is switched off by one system-controller
  request (IPC_CMD_DEVICE_DISABLE) with a 64-bit device mask.
**/
#include "BoardAddonDxe.h"

#include <Platform/IpcCommands.h>
#include <Platform/PlatformGuids.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>

typedef struct {
  UINTN  PolicyOffset;   ///< the flag byte in the platform policy
  UINTN  MaskBit;
} LSS_DISABLE_ROW;

STATIC CONST LSS_DISABLE_ROW  mLssDisableTable[] = {
  { OFFSET_OF (PLATFORM_POLICY, LssSdio0Disable),    0  },
  { OFFSET_OF (PLATFORM_POLICY, LssMipiDisable),     3  },
  { OFFSET_OF (PLATFORM_POLICY, LssUsbOtgDisable),   6  },
  { OFFSET_OF (PLATFORM_POLICY, LssUsbSphDisable),   7  },
  { OFFSET_OF (PLATFORM_POLICY, AudioEngineDisable), 8  },
  { OFFSET_OF (PLATFORM_POLICY, LssSdio2Disable),    14 },
  { OFFSET_OF (PLATFORM_POLICY, NfcDisable),         21 },
  { OFFSET_OF (PLATFORM_POLICY, LssSdio1Disable),    30 },
  { OFFSET_OF (PLATFORM_POLICY, LssI2c3Disable),     33 },
  { OFFSET_OF (PLATFORM_POLICY, CameraDisable),      34 },
  { OFFSET_OF (PLATFORM_POLICY, LssI2c5Disable),     35 },
  { OFFSET_OF (PLATFORM_POLICY, LssSspDisable),      36 },
  { OFFSET_OF (PLATFORM_POLICY, LssUartDisable),     44 },
};

STATIC
EFI_STATUS
LocatePlatformPolicy (
  OUT CONST PLATFORM_POLICY  **Policy
  )
{
  EFI_STATUS  Status;

  *Policy = NULL;
  Status  = gBS->LocateProtocol (&gPlatformPolicyProtocolGuid, NULL, (VOID **)Policy);
  if (!EFI_ERROR (Status) && *Policy == NULL) {
    Status = EFI_NOT_FOUND;
  }
  return Status;
}

VOID
EFIAPI
LssDisable (
  VOID
  )
{
  CONST PLATFORM_POLICY  *Policy;
  CONST UINT8            *Bytes;
  UINT64                 Mask;
  UINTN                  Index;

  if (EFI_ERROR (LocatePlatformPolicy (&Policy))) {
    return;
  }
  Bytes = (CONST UINT8 *)Policy;
  Mask  = 0;
  for (Index = 0; Index < ARRAY_SIZE (mLssDisableTable); Index++) {
    if (Bytes[mLssDisableTable[Index].PolicyOffset] != 0) {
      Mask |= 1ULL << mLssDisableTable[Index].MaskBit;
    }
  }
  if (Mask == 0) {
    return;
  }
  //
  // The controller answers over the mask; nobody looks at the answer.
  //
  SendCommand (IPC_CMD_DEVICE_DISABLE, 0, &Mask, sizeof (Mask), 0);
}

VOID
EFIAPI
LssReadyToBoot (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  CONST PLATFORM_POLICY  *Policy;

  if (!EFI_ERROR (LocatePlatformPolicy (&Policy))) {
    DEBUG ((DEBUG_INFO, "NFC Status is %x\n", Policy->NfcDisable));
    DEBUG ((DEBUG_INFO, "Camera Status is %x\n", Policy->CameraDisable));
    DEBUG ((DEBUG_INFO, "Audio Engine status is %x\n", Policy->AudioEngineDisable));
    DEBUG ((DEBUG_INFO, "LssI2c5 Codec status is %x\n", Policy->LssI2c5Disable));
    DEBUG ((DEBUG_INFO, "LssI2c3 Codec status is %x\n", Policy->LssI2c3Disable));
    DEBUG ((DEBUG_INFO, "LssSSP Codec status is %x\n", Policy->LssSspDisable));
    DEBUG ((DEBUG_INFO, "LssUART Codec status is %x\n", Policy->LssUartDisable));
    DEBUG ((DEBUG_INFO, "LssSDIO0 Codec status is %x\n", Policy->LssSdio0Disable));
    DEBUG ((DEBUG_INFO, "LssSDIO1 Codec status is %x\n", Policy->LssSdio1Disable));
    DEBUG ((DEBUG_INFO, "LssSDIO2 Codec status is %x\n", Policy->LssSdio2Disable));
    DEBUG ((DEBUG_INFO, "LssUSBSPH Codec status is %x\n", Policy->LssUsbSphDisable));
    DEBUG ((DEBUG_INFO, "LssUSBOTG Codec status is %x\n", Policy->LssUsbOtgDisable));
    DEBUG ((DEBUG_INFO, "LssMIPI Codec status is %x\n", Policy->LssMipiDisable));
  }

  DEBUG ((DEBUG_INFO, "[BoardAddonDxe] LssDisable()\n"));
  LssDisable ();
  DEBUG ((DEBUG_INFO, "[BoardAddonDxe] LssDisable() Done!!\n"));
  gBS->CloseEvent (Event);
}
