/** @file
  The platform policy record of this board: the interface of
  PLATFORM_POLICY_PROTOCOL_GUID, published by the board configuration driver
  for the ACPI and device drivers. Consumers read it by offset, so the record
  is byte-packed, little-endian and 88 bytes on every build.
**/
#pragma once
#include <Uefi/UefiBaseType.h>

#define PLATFORM_POLICY_PROTOCOL_GUID \
  { 0xA4D855A4, 0xA91F, 0x4D9F, { 0xB5, 0xB8, 0xC5, 0x79, 0x90, 0x9F, 0x9E, 0x37 } }

#define PLATFORM_POLICY_REVISION        1
#define PLATFORM_POLICY_KMTZ_THRESHOLDS 10

#pragma pack(push, 1)
typedef struct {
  UINT8   Revision;                                  ///< 0x00
  UINT8   KmtzEnable;                                ///< 0x01
  UINT16  KmtzThreshold[PLATFORM_POLICY_KMTZ_THRESHOLDS];  ///< 0x02
  UINT8   KmtzMode;                                  ///< 0x16
  UINT8   KmtzSetting;                               ///< 0x17
  UINT32  KmtzConstant0;                             ///< 0x18
  UINT32  KmtzConstant1;                             ///< 0x1C
  UINT32  KmtzConstant2;                             ///< 0x20
  UINT32  KmtzConstant3;                             ///< 0x24
  UINT32  KmtzConstant4;                             ///< 0x28
  UINT8   KmtzConstant5;                             ///< 0x2C
  UINT8   FtpmSetting0;                              ///< 0x2D
  UINT8   FtpmSetting1;                              ///< 0x2E
  ///
  /// The setup policy's FtpmSettingUpdate as a 32-bit address (the firmware
  /// is IA32). A 64-bit host build keeps the low 32 bits only: nothing may
  /// call through this field there.
  ///
  UINT32  FtpmSettingUpdate;                         ///< 0x2F
  UINT8   NfcDisable;                                ///< 0x33
  UINT8   CameraDisable;                             ///< 0x34
  UINT8   AudioEngineDisable;                        ///< 0x35
  UINT8   LssI2c5Disable;                            ///< 0x36
  UINT8   LssI2c3Disable;                            ///< 0x37
  UINT8   LssUsbSphDisable;                          ///< 0x38
  UINT8   LssUsbOtgDisable;                          ///< 0x39
  UINT8   LssMipiDisable;                            ///< 0x3A
  UINT8   LssSdio0Disable;                           ///< 0x3B
  UINT8   LssSdio1Disable;                           ///< 0x3C
  UINT8   LssSdio2Disable;                           ///< 0x3D
  UINT8   LssSspDisable;                             ///< 0x3E
  UINT8   LssUartDisable;                            ///< 0x3F
  UINT8   Reserved40;                                ///< 0x40
  UINT8   TouchType;                                 ///< 0x41
  UINT8   CameraType0;                               ///< 0x42
  UINT8   CameraType1;                               ///< 0x43
  UINT8   CameraType2;                               ///< 0x44
  UINT8   CameraType3;                               ///< 0x45
  UINT8   Tbad;                                      ///< 0x46
  UINT8   Pbad;                                      ///< 0x47
  UINT8   Acc0;                                      ///< 0x48
  UINT8   Acc1;                                      ///< 0x49
  UINT8   SphEnable;                                 ///< 0x4A
  UINT8   Nfc1;                                      ///< 0x4B
  UINT8   Nfc2;                                      ///< 0x4C
  UINT8   Nfc1Crs;                                   ///< 0x4D
  UINT8   BoardConstant4E;                           ///< 0x4E
  UINT8   BoardConstant4F;                           ///< 0x4F
  UINT8   MfgMode;                                   ///< 0x50
  UINT8   AudioCodec;                                ///< 0x51
  UINT8   CameraDsm;                                 ///< 0x52
  UINT8   SiliconStepping;                           ///< 0x53
  UINT16  SiliconRevision;                           ///< 0x54
  UINT8   BoardConstant56;                           ///< 0x56
  UINT8   Sprq;                                      ///< 0x57
} PLATFORM_POLICY;
#pragma pack(pop)

static_assert (sizeof (PLATFORM_POLICY) == 88, "PLATFORM_POLICY size");
static_assert (__builtin_offsetof (PLATFORM_POLICY, KmtzMode) == 0x16, "KmtzMode");
static_assert (__builtin_offsetof (PLATFORM_POLICY, KmtzConstant0) == 0x18, "KmtzConstant0");
static_assert (__builtin_offsetof (PLATFORM_POLICY, FtpmSetting0) == 0x2D, "FtpmSetting0");
static_assert (__builtin_offsetof (PLATFORM_POLICY, FtpmSettingUpdate) == 0x2F, "FtpmSettingUpdate");
static_assert (__builtin_offsetof (PLATFORM_POLICY, NfcDisable) == 0x33, "NfcDisable");
static_assert (__builtin_offsetof (PLATFORM_POLICY, LssUartDisable) == 0x3F, "LssUartDisable");
static_assert (__builtin_offsetof (PLATFORM_POLICY, TouchType) == 0x41, "TouchType");
static_assert (__builtin_offsetof (PLATFORM_POLICY, SphEnable) == 0x4A, "SphEnable");
static_assert (__builtin_offsetof (PLATFORM_POLICY, BoardConstant4E) == 0x4E, "BoardConstant4E");
static_assert (__builtin_offsetof (PLATFORM_POLICY, SiliconStepping) == 0x53, "SiliconStepping");
static_assert (__builtin_offsetof (PLATFORM_POLICY, SiliconRevision) == 0x54, "SiliconRevision");
static_assert (__builtin_offsetof (PLATFORM_POLICY, Sprq) == 0x57, "Sprq");
