/** @file
  The platform policy record and the PCI subsystem IDs: the record is filled
  from the setup policy (or this board's defaults when there is none), the
  board constants of this build, and the silicon revision from CPUID and the
  SoC's message bus.
**/
#include "BoardAddonDxe.h"

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

CONST SUBSYSTEM_ID_ROW  gSubsystemIdTable[] = {
  { PCI_EXPRESS_ADDRESS (0, 2, 0, 0), (0x8562u << 16) | BOARD_PCI_VENDOR_ID },
  { PCI_EXPRESS_ADDRESS (0, 3, 0, 0), (0x08D0u << 16) | SOC_PCI_VENDOR_ID   },
  { SUBSYSTEM_TABLE_END,              0                                      }
};

STATIC CONST UINT16  mDefaultKmtzThreshold[PLATFORM_POLICY_KMTZ_THRESHOLDS] = {
  110, 85, 70, 60, 75, 63, 80, 65, 75, 51
};

VOID
EFIAPI
ProgramSubsystemIds (
  IN CONST SUBSYSTEM_ID_ROW  *Table
  )
{
  UINTN   Index;
  UINT32  Value;

  for (Index = 0; Table[Index].Offset != SUBSYSTEM_TABLE_END; Index++) {
    Value = Table[Index].Value;
    if (Value == SUBSYSTEM_COPY_DEVICE_ID) {
      Value = MmioRead32 ((UINTN)(PCIE_CONFIG_BASE + Table[Index].Offset));
    }
    MmioWrite32 ((UINTN)(PCIE_CONFIG_BASE + (Table[Index].Offset | PCI_SUBSYSTEM_REGISTER)), Value);
  }
}

STATIC
VOID
FillKmtz (
  IN  CONST MRR_SETUP_POLICY  *SetupPolicy OPTIONAL,
  OUT PLATFORM_POLICY         *Policy
  )
{
  UINTN  Index;

  for (Index = 0; Index < PLATFORM_POLICY_KMTZ_THRESHOLDS; Index++) {
    Policy->KmtzThreshold[Index] = (SetupPolicy != NULL) ? SetupPolicy->KmtzThreshold[Index]
                                                         : mDefaultKmtzThreshold[Index];
  }
  if (SetupPolicy != NULL) {
    Policy->KmtzEnable  = SetupPolicy->KmtzEnable;
    Policy->KmtzMode    = SetupPolicy->KmtzMode;
    Policy->KmtzSetting = SetupPolicy->KmtzSetting;
  } else {
    Policy->KmtzEnable  = 1;
    Policy->KmtzMode    = 3;
    Policy->KmtzSetting = 0;
  }
  Policy->KmtzConstant0 = 1;
  Policy->KmtzConstant1 = 8;
  Policy->KmtzConstant2 = 25;
  Policy->KmtzConstant3 = 1;
  Policy->KmtzConstant4 = 1;
  Policy->KmtzConstant5 = 1;
}

STATIC
VOID
FillLss (
  IN  CONST MRR_SETUP_POLICY  *SetupPolicy OPTIONAL,
  OUT PLATFORM_POLICY         *Policy
  )
{
  if (SetupPolicy == NULL) {
    //
    // Without setup choices only the USB SPH port stays off.
    //
    Policy->LssUsbSphDisable = 1;
    return;
  }
  Policy->NfcDisable         = SetupPolicy->NfcDisable;
  Policy->CameraDisable      = SetupPolicy->CameraDisable;
  Policy->AudioEngineDisable = SetupPolicy->AudioEngineDisable;
  Policy->LssI2c5Disable     = SetupPolicy->LssI2c5Disable;
  Policy->LssI2c3Disable     = SetupPolicy->LssI2c3Disable;
  Policy->LssUsbSphDisable   = SetupPolicy->LssUsbSphDisable;
  Policy->LssUsbOtgDisable   = SetupPolicy->LssUsbOtgDisable;
  Policy->LssMipiDisable     = SetupPolicy->LssMipiDisable;
  Policy->LssSdio0Disable    = SetupPolicy->LssSdio0Disable;
  Policy->LssSdio1Disable    = SetupPolicy->LssSdio1Disable;
  Policy->LssSdio2Disable    = SetupPolicy->LssSdio2Disable;
  Policy->LssSspDisable      = SetupPolicy->LssSspDisable;
  Policy->LssUartDisable     = SetupPolicy->LssUartDisable;
}

/// Stepping from CPUID, then the message bus's revision code, which wins.
STATIC
VOID
FillSiliconRevision (
  OUT PLATFORM_POLICY  *Policy
  )
{
  UINT32  Eax;

  AsmCpuid (1, &Eax, NULL, NULL, NULL);
  if ((Eax & 0xF) == 1) {
    Policy->SiliconStepping = 1;
    Policy->SiliconRevision = 0x0301;
  } else {
    Policy->SiliconStepping = 0;
    Policy->SiliconRevision = 0x0300;
  }
  MmioWrite32 (MESSAGE_BUS_CONTROL_ADDRESS, MESSAGE_BUS_READ_REVISION);
  if (MmioRead8 (MESSAGE_BUS_DATA_ADDRESS) == MESSAGE_BUS_THIRD_STEPPING) {
    Policy->SiliconStepping = 2;
    Policy->SiliconRevision = 0x0302;
  }
}

VOID
EFIAPI
BuildPlatformPolicy (
  IN  CONST MRR_SETUP_POLICY  *SetupPolicy OPTIONAL,
  OUT PLATFORM_POLICY         *Policy
  )
{
  DEBUG ((DEBUG_INFO, "[BoardAddonDxe] Installing Platform Policy\n"));
  ZeroMem (Policy, sizeof (*Policy));
  Policy->Revision = PLATFORM_POLICY_REVISION;

  DEBUG ((DEBUG_INFO, "[BoardAddonDxe] Update KMTZ default setting\n"));
  FillKmtz (SetupPolicy, Policy);

  DEBUG ((DEBUG_INFO, "[BoardAddonDxe] Update Ftpm default setting\n"));
  if (SetupPolicy != NULL) {
    Policy->FtpmSetting0 = SetupPolicy->FtpmSetting0;
    Policy->FtpmSetting1 = SetupPolicy->FtpmSetting1;
  }

  DEBUG ((DEBUG_INFO, "[BoardAddonDxe] Update Lss default setting\n"));
  FillLss (SetupPolicy, Policy);

  //
  // The update function's 32-bit address (on a 64-bit host build: its low
  // 32 bits, which no one may call through). None without a setup policy.
  //
  if (SetupPolicy != NULL) {
    Policy->FtpmSettingUpdate = (UINT32)(UINTN)SetupPolicy->FtpmSettingUpdate;
  }

  Policy->BoardConstant4E = 0x0F;
  Policy->BoardConstant4F = 0;
  Policy->TouchType       = 0;
  Policy->CameraType0     = 0x0F;
  Policy->CameraType2     = 0;
  Policy->Tbad            = 0x0F;
  Policy->Pbad            = 0;
  Policy->Nfc1Crs         = 0;
  Policy->CameraDsm       = 0;
  Policy->AudioCodec      = 1;
  Policy->BoardConstant56 = 0x0F;

  //
  // The SPH port is enabled exactly when it is not disabled (also without a
  // setup policy, whose default disables it).
  //
  Policy->SphEnable = (Policy->LssUsbSphDisable == 0) ? 0x0F : 0;

  FillSiliconRevision (Policy);
  Policy->Sprq = 0;
}

VOID
EFIAPI
LogBoardSettings (
  IN CONST PLATFORM_POLICY  *Policy
  )
{
  DEBUG ((DEBUG_INFO, "  Check the settings for corresponding boards\n"));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.TouchType: %x\n", Policy->TouchType));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.CameraType.CameraType0: %x\n", Policy->CameraType0));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.CameraType.CameraType1: %x\n", Policy->CameraType1));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.CameraType.CameraType2: %x\n", Policy->CameraType2));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.CameraType.CameraType3: %x\n", Policy->CameraType3));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.ButnArrType.Tbad: %x\n", Policy->Tbad));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.ButnArrType.Pbad: %x\n", Policy->Pbad));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.Acc.Acc0 : %x\n", Policy->Acc0));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.Acc.Acc1 : %x\n", Policy->Acc1));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.SphEnable: %x\n", Policy->SphEnable));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.Nfc.Nfc1: %x\n", Policy->Nfc1));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.Nfc.Nfc2: %x\n", Policy->Nfc2));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.Nfc.Nfc1_crs: %x\n", Policy->Nfc1Crs));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.CameraDsm: %x\n", Policy->CameraDsm));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.AudioCodec: %x\n", Policy->AudioCodec));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.DsdtSettings.MFGMode: %x\n", Policy->MfgMode));
  DEBUG ((DEBUG_INFO, "  mPlatformPolicy.DsdtSettings.Sprq: %x\n", Policy->Sprq));
}
