/** @file
  The firmware image check: an update tool hands the identity record of a
  candidate platform firmware image to CheckRomImage, which answers whether
  the image is meant for this tablet.

  The record travels by value: the caller places its bytes in the argument
  area of the call, and there is no interface-pointer argument.
**/
#pragma once
#include <Uefi/Uefi.h>

#define ROM_IMAGE_CHECK_PROTOCOL_GUID \
  { 0x1723E87B, 0x0E02, 0x4C35, { 0xBC, 0xAF, 0x87, 0xE3, 0x29, 0x17, 0x58, 0x7D } }

#define FIRMWARE_ID_SIGNATURE       "$BOOTEFI$"
#define FIRMWARE_ID_SIGNATURE_SIZE  9
#define FIRMWARE_ID_NAME_SIZE       30

///
/// The identity record a platform firmware image carries; only these 44
/// bytes are examined.
///
typedef struct {
  UINT8  Signature[FIRMWARE_ID_SIGNATURE_SIZE];   ///< "$BOOTEFI$"
  UINT8  Format;                                  ///< record format
  UINT8  Reserved10;
  UINT8  Minimum;                                 ///< must not be below the running platform's
  UINT8  Version[2];
  UINT8  ProjectName[FIRMWARE_ID_NAME_SIZE];      ///< ASCII, zero-padded
} FIRMWARE_ID_RECORD;

static_assert (sizeof (FIRMWARE_ID_RECORD) == 44, "FIRMWARE_ID_RECORD size");
static_assert (__builtin_offsetof (FIRMWARE_ID_RECORD, Format) == 9, "Format");
static_assert (__builtin_offsetof (FIRMWARE_ID_RECORD, Minimum) == 11, "Minimum");
static_assert (__builtin_offsetof (FIRMWARE_ID_RECORD, ProjectName) == 14, "ProjectName");
#if defined (__i386__)
static_assert (alignof (FIRMWARE_ID_RECORD) == 1, "FIRMWARE_ID_RECORD is passed as its bare bytes");
#endif

/**
  Compare a candidate image's identity record with the running platform's.

  @retval EFI_SUCCESS      The image is meant for this platform.
  @retval EFI_UNSUPPORTED  Signature, project name or format differ, or the
                           minimum field is below the platform's.
**/
typedef EFI_STATUS (EFIAPI *ROM_IMAGE_CHECK)(
  IN FIRMWARE_ID_RECORD  Record
  );

typedef struct {
  ROM_IMAGE_CHECK  CheckRomImage;
} ROM_IMAGE_CHECK_PROTOCOL;
