/** @file
  The image-measure service of the board configuration driver: measures a
  PE/COFF image into the TPM through the TrEE protocol.
**/
#pragma once
#include <Uefi/UefiBaseType.h>
#include <Uefi/DevicePath.h>

#define IMAGE_MEASURE_PROTOCOL_GUID \
  { 0x9E235851, 0xCD37, 0x4B50, { 0x9F, 0xA6, 0x23, 0xB1, 0xD5, 0x7A, 0x5C, 0x5B } }

/**
  Measure the image in FileBuffer, loaded from File. Always EFI_SUCCESS:
  an image that cannot or need not be measured is simply not measured.
**/
typedef EFI_STATUS (EFIAPI *IMAGE_MEASURE_MEASURE_IMAGE)(
  IN UINT32                          AuthenticationStatus,
  IN CONST EFI_DEVICE_PATH_PROTOCOL  *File OPTIONAL,
  IN VOID                            *FileBuffer OPTIONAL,
  IN UINTN                           FileSize
  );

typedef struct {
  IMAGE_MEASURE_MEASURE_IMAGE  MeasureImage;
} IMAGE_MEASURE_PROTOCOL;
