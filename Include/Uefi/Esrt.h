/** @file
  The EFI System Resource Table: the configuration table through which the
  firmware tells the operating system which of its resources can be updated
  by capsule, their versions and the outcome of the last update attempt.

  The table is a 16-byte header followed by FwResourceCountMax entries of
  40 bytes; the layout is the same on the IA32 target and the 64-bit host.
**/
#pragma once
#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiMultiPhase.h>   // CAPSULE_FLAGS_*, for CapsuleFlags

#define EFI_SYSTEM_RESOURCE_TABLE_GUID \
  { 0xB122A263, 0x3661, 0x4F68, { 0x99, 0x29, 0x78, 0xF8, 0xB0, 0xD6, 0x21, 0x80 } }

/// FwResourceVersion of the layout below.
#define EFI_SYSTEM_RESOURCE_TABLE_FIRMWARE_RESOURCE_VERSION  1

//
// FwType.
//
#define ESRT_FW_TYPE_UNKNOWN         0x00000000u
#define ESRT_FW_TYPE_SYSTEMFIRMWARE  0x00000001u
#define ESRT_FW_TYPE_DEVICEFIRMWARE  0x00000002u
#define ESRT_FW_TYPE_UEFIDRIVER      0x00000003u

//
// LastAttemptStatus.
//
#define LAST_ATTEMPT_STATUS_SUCCESS                       0x00000000u
#define LAST_ATTEMPT_STATUS_ERROR_UNSUCCESSFUL            0x00000001u
#define LAST_ATTEMPT_STATUS_ERROR_INSUFFICIENT_RESOURCES  0x00000002u
#define LAST_ATTEMPT_STATUS_ERROR_INCORRECT_VERSION       0x00000003u
#define LAST_ATTEMPT_STATUS_ERROR_INVALID_FORMAT          0x00000004u
#define LAST_ATTEMPT_STATUS_ERROR_AUTH_ERROR              0x00000005u
#define LAST_ATTEMPT_STATUS_ERROR_PWR_EVT_AC              0x00000006u
#define LAST_ATTEMPT_STATUS_ERROR_PWR_EVT_BATT            0x00000007u

typedef struct {
  EFI_GUID  FwClass;
  UINT32    FwType;
  UINT32    FwVersion;
  UINT32    LowestSupportedFwVersion;
  UINT32    CapsuleFlags;
  UINT32    LastAttemptVersion;
  UINT32    LastAttemptStatus;
} EFI_SYSTEM_RESOURCE_ENTRY;

///
/// The header; FwResourceCountMax entries follow it directly.
///
typedef struct {
  UINT32  FwResourceCount;
  UINT32  FwResourceCountMax;
  UINT64  FwResourceVersion;
} EFI_SYSTEM_RESOURCE_TABLE;

static_assert (sizeof (EFI_SYSTEM_RESOURCE_ENTRY) == 40, "EFI_SYSTEM_RESOURCE_ENTRY size");
static_assert (__builtin_offsetof (EFI_SYSTEM_RESOURCE_ENTRY, FwType) == 16, "FwType");
static_assert (__builtin_offsetof (EFI_SYSTEM_RESOURCE_ENTRY, LastAttemptStatus) == 36, "LastAttemptStatus");
static_assert (sizeof (EFI_SYSTEM_RESOURCE_TABLE) == 16, "EFI_SYSTEM_RESOURCE_TABLE size");
static_assert (__builtin_offsetof (EFI_SYSTEM_RESOURCE_TABLE, FwResourceVersion) == 8, "FwResourceVersion");
