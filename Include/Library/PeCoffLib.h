/** @file
  What the headers of a PE/COFF or TE image say about it, read from an image
  in a buffer: its kind (PE32, PE32+ or TE), machine, subsystem and link-time
  address. Every field is read within the buffer's size; a truncated header,
  or one whose offsets or sizes point outside the buffer, is a failure.
**/
#pragma once
#include <Uefi/UefiBaseType.h>
#include <Library/BaseLib.h>

//
// Optional-header subsystems of UEFI images.
//
#define PE_COFF_SUBSYSTEM_EFI_APPLICATION          10
#define PE_COFF_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER  11
#define PE_COFF_SUBSYSTEM_EFI_RUNTIME_DRIVER       12

typedef enum {
  PeCoffImagePe32,
  PeCoffImagePe32Plus,
  PeCoffImageTe
} PE_COFF_IMAGE_KIND;

typedef struct {
  PE_COFF_IMAGE_KIND  Kind;
  UINT16              Machine;
  UINT16              Subsystem;
  ///
  /// Where the image was linked to run: the optional header's ImageBase; for
  /// a TE image the address of the TE image's first byte (the original
  /// ImageBase plus the stripped bytes, less the TE header).
  ///
  UINT64              LinkTimeAddress;
} PE_COFF_IMAGE_INFO;

/**
  Read the image information from the headers at the start of Image.

  An image starts with a TE header ("VZ"), or with a DOS header ("MZ") whose
  e_lfanew gives the offset of the PE header, or directly with the PE header
  ("PE\0\0"), followed by the COFF file header and a PE32 or PE32+ optional
  header.

  @retval RETURN_SUCCESS            Info filled.
  @retval RETURN_INVALID_PARAMETER  Image or Info is NULL.
  @retval RETURN_UNSUPPORTED        Not a PE/COFF or TE image, or a header
                                    that does not fit the buffer.
**/
RETURN_STATUS
EFIAPI
PeCoffGetImageInfo (
  IN  CONST VOID          *Image,
  IN  UINTN               ImageSize,
  OUT PE_COFF_IMAGE_INFO  *Info
  );
