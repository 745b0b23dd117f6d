/** @file
  The setup policy: the "Setup" variable of the setup engine turned into the
  setup policy record once per boot, and the RPMB clear request kept
  one-shot. A clear request chosen in setup goes out at one boot; at the next
  boot, finding "RpmbData" at 1 (the request was presented), the driver
  withdraws it in "Setup" and in "RpmbData".

  A "Setup" shorter than its 112 bytes holds no complete set of the choices
  read here and could not be written back whole: it is treated as unreadable
  (the defaults apply, nothing is written), and FtpmSettingUpdate refuses it.
**/
#include <Uefi/Uefi.h>
#include <Guid/StandardGuids.h>
#include <Platform/PlatformGuids.h>
#include <Platform/SetupPolicy.h>
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#define RPMB_DATA_LATCH_ATTRIBUTES  (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)

STATIC CONST UINT16  mDefaultKmtzThreshold[MRR_SETUP_POLICY_KMTZ_THRESHOLDS] = {
  110, 85, 70, 60, 70, 60, 70, 60, 70, 60
};

STATIC MRR_SETUP_POLICY  *mSetupPolicy = NULL;

EFI_STATUS
EFIAPI
FtpmSettingUpdate (
  IN UINT8  Value
  )
{
  EFI_STATUS  Status;
  UINT8       Setup[SETUP_VARIABLE_SIZE];
  UINT32      Attributes;
  UINTN       Size;

  Size   = sizeof (Setup);
  Status = gRT->GetVariable ((CHAR16 *)SETUP_VARIABLE_NAME, &gSetupVariableGuid, &Attributes, &Size, Setup);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if (Size < SETUP_VARIABLE_SIZE) {
    return EFI_BAD_BUFFER_SIZE;
  }
  Setup[SETUP_FTPM_SETTING1] = Value;
  return gRT->SetVariable (
                (CHAR16 *)SETUP_VARIABLE_NAME,
                &gSetupVariableGuid,
                EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS,
                Size,
                Setup
                );
}

/// "Setup" in a pool buffer of its own size; NULL when it cannot be read.
STATIC
UINT8 *
ReadSetup (
  OUT UINTN   *Size,
  OUT UINT32  *Attributes
  )
{
  EFI_STATUS  Status;
  UINT8       *Setup;

  *Size  = 0;
  Status = gRT->GetVariable ((CHAR16 *)SETUP_VARIABLE_NAME, &gSetupVariableGuid, Attributes, Size, NULL);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return NULL;
  }
  Setup = (UINT8 *)AllocateZeroPool (*Size);
  if (Setup == NULL) {
    return NULL;
  }
  Status = gRT->GetVariable ((CHAR16 *)SETUP_VARIABLE_NAME, &gSetupVariableGuid, Attributes, Size, Setup);
  if (EFI_ERROR (Status)) {
    FreePool (Setup);
    return NULL;
  }
  return Setup;
}

STATIC
VOID
FillDefaults (
  OUT MRR_SETUP_POLICY  *Policy
  )
{
  UINTN  Index;

  Policy->LssUsbSphDisable = 1;
  Policy->KmtzEnable       = 1;
  for (Index = 0; Index < MRR_SETUP_POLICY_KMTZ_THRESHOLDS; Index++) {
    Policy->KmtzThreshold[Index] = mDefaultKmtzThreshold[Index];
  }
  Policy->KmtzMode = 3;
}

STATIC
VOID
FillFromSetup (
  IN  CONST UINT8       *Setup,
  OUT MRR_SETUP_POLICY  *Policy
  )
{
  UINT16   Threshold[MRR_SETUP_POLICY_KMTZ_THRESHOLDS];
  BOOLEAN  AllSet;
  UINTN    Index;

  Policy->NfcDisable         = Setup[SETUP_NFC_DISABLE];
  Policy->CameraDisable      = Setup[SETUP_CAMERA_DISABLE];
  Policy->AudioEngineDisable = Setup[SETUP_AUDIO_ENGINE_DISABLE];
  Policy->LssI2c5Disable     = Setup[SETUP_LSS_I2C5_DISABLE];
  Policy->LssI2c3Disable     = Setup[SETUP_LSS_I2C3_DISABLE];
  Policy->LssUsbSphDisable   = Setup[SETUP_LSS_USB_SPH_DISABLE];
  Policy->LssUsbOtgDisable   = Setup[SETUP_LSS_USB_OTG_DISABLE];
  Policy->LssMipiDisable     = Setup[SETUP_LSS_MIPI_DISABLE];
  Policy->LssSdio0Disable    = Setup[SETUP_LSS_SDIO0_DISABLE];
  Policy->LssSdio1Disable    = Setup[SETUP_LSS_SDIO1_DISABLE];
  Policy->LssSdio2Disable    = Setup[SETUP_LSS_SDIO2_DISABLE];
  Policy->LssSspDisable      = Setup[SETUP_LSS_SSP_DISABLE];
  Policy->LssUartDisable     = Setup[SETUP_LSS_UART_DISABLE];
  Policy->PcdToken34Value    = Setup[SETUP_PCD_TOKEN34_VALUE];
  Policy->PcdToken1Value     = Setup[SETUP_PCD_TOKEN1_VALUE];
  Policy->KmtzSetting        = Setup[SETUP_KMTZ_SETTING];
  Policy->FtpmSetting0       = Setup[SETUP_FTPM_SETTING0];
  Policy->FtpmSetting1       = Setup[SETUP_FTPM_SETTING1];
  Policy->SetupCopy2B        = Setup[SETUP_COPIED_2B];

  //
  // The thermal thresholds count only as a complete set: one zero among
  // them leaves the feature off with no thresholds.
  //
  AllSet = TRUE;
  for (Index = 0; Index < MRR_SETUP_POLICY_KMTZ_THRESHOLDS; Index++) {
    Threshold[Index] = ReadUnaligned16 ((CONST UINT16 *)(Setup + SETUP_KMTZ_THRESHOLDS + 2 * Index));
    if (Threshold[Index] == 0) {
      AllSet = FALSE;
    }
  }
  if (AllSet) {
    Policy->KmtzEnable = Setup[SETUP_KMTZ_ENABLE];
    for (Index = 0; Index < MRR_SETUP_POLICY_KMTZ_THRESHOLDS; Index++) {
      Policy->KmtzThreshold[Index] = Threshold[Index];
    }
  }
  Policy->KmtzMode = 3;
}

/**
  The clear request of this boot. A request that "RpmbData" shows was
  presented at the previous boot is withdrawn: in the Setup buffer, in
  "RpmbData" and in the stored "Setup".
**/
STATIC
UINT8
RpmbLatch (
  IN OUT UINT8   *Setup,
  IN     UINTN   SetupSize,
  IN     UINT32  Attributes
  )
{
  UINT8  Presented;
  UINTN  Size;

  if (Setup[SETUP_RPMB_CLEAR] == 0) {
    return 0;
  }
  Presented = 0;
  Size      = sizeof (Presented);
  if (EFI_ERROR (gRT->GetVariable ((CHAR16 *)RPMB_DATA_VARIABLE_NAME, &gEfiGlobalVariableGuid, NULL, &Size, &Presented))) {
    Presented = 0;
  }
  if (Presented != RPMB_CLEAR_REQUESTED) {
    return Setup[SETUP_RPMB_CLEAR];
  }
  Setup[SETUP_RPMB_CLEAR] = 0;
  Presented               = 0;
  gRT->SetVariable (
         (CHAR16 *)RPMB_DATA_VARIABLE_NAME,
         &gEfiGlobalVariableGuid,
         RPMB_DATA_LATCH_ATTRIBUTES,
         sizeof (Presented),
         &Presented
         );
  //
  // Written back at the size it was read, so a larger variable keeps its
  // other bytes.
  //
  gRT->SetVariable ((CHAR16 *)SETUP_VARIABLE_NAME, &gSetupVariableGuid, Attributes, SetupSize, Setup);
  return 0;
}

EFI_STATUS
EFIAPI
RpmbDataDxeEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  UINT8       *Setup;
  UINTN       SetupSize;
  UINT32      Attributes;
  EFI_HANDLE  Handle;

  mSetupPolicy = (MRR_SETUP_POLICY *)AllocateZeroPool (sizeof (MRR_SETUP_POLICY));
  if (mSetupPolicy == NULL) {
    //
    // Without a record there is nothing to publish; the consumers use their
    // own defaults.
    //
    return EFI_SUCCESS;
  }
  mSetupPolicy->Reserved00 = 0;

  Attributes = 0;
  Setup      = ReadSetup (&SetupSize, &Attributes);
  if (Setup != NULL && SetupSize < SETUP_VARIABLE_SIZE) {
    FreePool (Setup);
    Setup = NULL;
  }
  if (Setup == NULL) {
    FillDefaults (mSetupPolicy);
  } else {
    FillFromSetup (Setup, mSetupPolicy);
    mSetupPolicy->RpmbClearRequest = RpmbLatch (Setup, SetupSize, Attributes);
    FreePool (Setup);
  }

  mSetupPolicy->FtpmSettingUpdate = FtpmSettingUpdate;
  Handle = ImageHandle;
  gBS->InstallMultipleProtocolInterfaces (&Handle, &gMrrSetupPolicyProtocolGuid, mSetupPolicy, NULL);
  return EFI_SUCCESS;
}
