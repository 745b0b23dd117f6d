/** @file
  The setup policy record: the user's setup choices that the board
  configuration driver needs, taken from the "Setup" variable once per boot
  and published as the interface of MRR_SETUP_POLICY_PROTOCOL_GUID. The record
  is naturally aligned; on the IA32 target it is 52 bytes with the update
  function at 0x30 (a 64-bit host build has a wider pointer there).

  Also the "Setup" variable of the setup engine as far as this firmware reads
  or writes it, and the RPMB clear request variable "RpmbData".
**/
#pragma once
#include <Uefi/Uefi.h>

#define MRR_SETUP_POLICY_PROTOCOL_GUID \
  { 0x87E4D241, 0x6534, 0x46B1, { 0xB6, 0xC3, 0xDE, 0xE5, 0xCD, 0x4E, 0x31, 0x1C } }

#define SETUP_VARIABLE_GUID \
  { 0xEC87D643, 0xEBA4, 0x4BB5, { 0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9 } }

#define SETUP_VARIABLE_NAME  u"Setup"
#define SETUP_VARIABLE_SIZE  112

//
// Bytes of "Setup" that this firmware interprets.
//
#define SETUP_PCD_TOKEN1_VALUE      0x25
#define SETUP_COPIED_2B             0x2B
#define SETUP_AUDIO_ENGINE_DISABLE  0x47
#define SETUP_NFC_DISABLE           0x48
#define SETUP_CAMERA_DISABLE        0x49
#define SETUP_LSS_I2C5_DISABLE      0x4A
#define SETUP_PCD_TOKEN34_VALUE     0x4B
#define SETUP_KMTZ_SETTING          0x4C
#define SETUP_LSS_I2C3_DISABLE      0x4D
#define SETUP_LSS_USB_SPH_DISABLE   0x4E
#define SETUP_LSS_USB_OTG_DISABLE   0x4F
#define SETUP_LSS_MIPI_DISABLE      0x50
#define SETUP_LSS_SDIO0_DISABLE     0x51
#define SETUP_LSS_SDIO1_DISABLE     0x52
#define SETUP_LSS_SDIO2_DISABLE     0x53
#define SETUP_LSS_SSP_DISABLE       0x54
#define SETUP_LSS_UART_DISABLE      0x55
#define SETUP_FTPM_SETTING0         0x56
#define SETUP_FTPM_SETTING1         0x57
#define SETUP_KMTZ_ENABLE           0x58
#define SETUP_KMTZ_THRESHOLDS       0x59  ///< ten unaligned little-endian words
#define SETUP_RPMB_CLEAR            0x6F

/// "RpmbData": 1 byte under EFI_GLOBAL_VARIABLE; 1 asks for an RPMB clear at this boot.
#define RPMB_DATA_VARIABLE_NAME  u"RpmbData"
#define RPMB_DATA_ATTRIBUTES \
  (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)
#define RPMB_CLEAR_REQUESTED  1

#define MRR_SETUP_POLICY_KMTZ_THRESHOLDS  10

/**
  Write Value to the second Ftpm setting byte of the stored "Setup" variable.
  The record in memory is not changed.
**/
typedef EFI_STATUS (EFIAPI *MRR_FTPM_SETTING_UPDATE)(
  IN UINT8  Value
  );

typedef struct {
  UINT8                    Reserved00;                ///< 0x00
  UINT8                    Reserved01;                ///< 0x01
  UINT8                    NfcDisable;                ///< 0x02
  UINT8                    CameraDisable;             ///< 0x03
  UINT8                    AudioEngineDisable;        ///< 0x04
  UINT8                    LssI2c5Disable;            ///< 0x05
  UINT8                    LssI2c3Disable;            ///< 0x06
  UINT8                    LssUsbSphDisable;          ///< 0x07
  UINT8                    LssUsbOtgDisable;          ///< 0x08
  UINT8                    LssMipiDisable;            ///< 0x09
  UINT8                    LssSdio0Disable;           ///< 0x0A
  UINT8                    LssSdio1Disable;           ///< 0x0B
  UINT8                    LssSdio2Disable;           ///< 0x0C
  UINT8                    LssSspDisable;             ///< 0x0D
  UINT8                    LssUartDisable;            ///< 0x0E
  UINT8                    PcdToken34Value;           ///< 0x0F
  UINT8                    PcdToken1Value;            ///< 0x10
  UINT8                    KmtzSetting;               ///< 0x11
  UINT8                    FtpmSetting0;              ///< 0x12
  UINT8                    Reserved13;                ///< 0x13
  UINT8                    FtpmSetting1;              ///< 0x14
  UINT8                    KmtzEnable;                ///< 0x15
  UINT16                   KmtzThreshold[MRR_SETUP_POLICY_KMTZ_THRESHOLDS];  ///< 0x16
  UINT8                    KmtzMode;                  ///< 0x2A, always 3
  UINT8                    SetupCopy2B;               ///< 0x2B
  UINT8                    RpmbClearRequest;          ///< 0x2C
  UINT8                    Reserved2D[3];             ///< 0x2D
  MRR_FTPM_SETTING_UPDATE  FtpmSettingUpdate;         ///< 0x30
} MRR_SETUP_POLICY;

static_assert (__builtin_offsetof (MRR_SETUP_POLICY, PcdToken34Value) == 0x0F, "PcdToken34Value");
static_assert (__builtin_offsetof (MRR_SETUP_POLICY, KmtzEnable) == 0x15, "KmtzEnable");
static_assert (__builtin_offsetof (MRR_SETUP_POLICY, KmtzThreshold) == 0x16, "KmtzThreshold");
static_assert (__builtin_offsetof (MRR_SETUP_POLICY, KmtzMode) == 0x2A, "KmtzMode");
static_assert (__builtin_offsetof (MRR_SETUP_POLICY, RpmbClearRequest) == 0x2C, "RpmbClearRequest");
static_assert (__builtin_offsetof (MRR_SETUP_POLICY, FtpmSettingUpdate) == 0x30, "FtpmSettingUpdate");
#if defined (__i386__)
static_assert (sizeof (MRR_SETUP_POLICY) == 52, "MRR_SETUP_POLICY size");
#endif
