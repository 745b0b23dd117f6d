/** @file
  Image information from PE/COFF and TE headers, every field bounds-checked
  against the buffer.
**/
#include <Library/PeCoffLib.h>

#define DOS_SIGNATURE           0x5A4D      // "MZ"
#define DOS_LFANEW_OFFSET       0x3C
#define PE_SIGNATURE            0x00004550  // "PE\0\0"
#define TE_SIGNATURE            0x5A56      // "VZ"

#define COFF_HEADER_OFFSET                  4     // after the PE signature
#define COFF_MACHINE_OFFSET                 0
#define COFF_SIZE_OF_OPTIONAL_HEADER_OFFSET 16
#define COFF_HEADER_SIZE                    20

#define OPTIONAL_MAGIC_PE32        0x10B
#define OPTIONAL_MAGIC_PE32_PLUS   0x20B
#define OPTIONAL_PE32_IMAGE_BASE   28    // 32-bit
#define OPTIONAL_PE32P_IMAGE_BASE  24    // 64-bit
#define OPTIONAL_SUBSYSTEM         68    // 16-bit, both forms
#define OPTIONAL_MINIMUM_SIZE      (OPTIONAL_SUBSYSTEM + 2)

#define TE_MACHINE_OFFSET        2
#define TE_SUBSYSTEM_OFFSET      5     // 8-bit
#define TE_STRIPPED_SIZE_OFFSET  6
#define TE_IMAGE_BASE_OFFSET     16
#define TE_HEADER_SIZE           40

typedef struct {
  CONST UINT8  *Bytes;
  UINT64       Size;
} IMAGE_VIEW;

/// Whether Length bytes from Offset lie inside the image.
STATIC
BOOLEAN
Inside (
  IN CONST IMAGE_VIEW  *View,
  IN UINT64            Offset,
  IN UINT64            Length
  )
{
  return Offset <= View->Size && Length <= View->Size - Offset;
}

STATIC
BOOLEAN
ReadLe (
  IN  CONST IMAGE_VIEW  *View,
  IN  UINT64            Offset,
  IN  UINTN             Length,
  OUT UINT64            *Value
  )
{
  UINTN  Index;

  *Value = 0;
  if (!Inside (View, Offset, Length)) {
    return FALSE;
  }
  for (Index = 0; Index < Length; Index++) {
    *Value |= (UINT64)View->Bytes[Offset + Index] << (8 * Index);
  }
  return TRUE;
}

STATIC
RETURN_STATUS
TeImageInfo (
  IN  CONST IMAGE_VIEW    *View,
  OUT PE_COFF_IMAGE_INFO  *Info
  )
{
  UINT64  Machine;
  UINT64  Subsystem;
  UINT64  Stripped;
  UINT64  ImageBase;

  if (!Inside (View, 0, TE_HEADER_SIZE)) {
    return RETURN_UNSUPPORTED;
  }
  ReadLe (View, TE_MACHINE_OFFSET, 2, &Machine);
  ReadLe (View, TE_SUBSYSTEM_OFFSET, 1, &Subsystem);
  ReadLe (View, TE_STRIPPED_SIZE_OFFSET, 2, &Stripped);
  ReadLe (View, TE_IMAGE_BASE_OFFSET, 8, &ImageBase);
  //
  // The TE header replaces the stripped headers; fewer stripped bytes than
  // the header itself is no TE image.
  //
  if (Stripped < TE_HEADER_SIZE) {
    return RETURN_UNSUPPORTED;
  }
  Info->Kind            = PeCoffImageTe;
  Info->Machine         = (UINT16)Machine;
  Info->Subsystem       = (UINT16)Subsystem;
  Info->LinkTimeAddress = ImageBase + Stripped - TE_HEADER_SIZE;
  return RETURN_SUCCESS;
}

RETURN_STATUS
EFIAPI
PeCoffGetImageInfo (
  IN  CONST VOID          *Image,
  IN  UINTN               ImageSize,
  OUT PE_COFF_IMAGE_INFO  *Info
  )
{
  IMAGE_VIEW  View;
  UINT64      Value;
  UINT64      PeOffset;
  UINT64      Optional;
  UINT64      OptionalSize;
  UINT64      Magic;
  UINT64      Machine;
  UINT64      Subsystem;
  UINT64      ImageBase;

  if (Image == NULL || Info == NULL) {
    return RETURN_INVALID_PARAMETER;
  }
  View.Bytes = (CONST UINT8 *)Image;
  View.Size  = ImageSize;

  if (!ReadLe (&View, 0, 2, &Value)) {
    return RETURN_UNSUPPORTED;
  }
  if (Value == TE_SIGNATURE) {
    return TeImageInfo (&View, Info);
  }

  PeOffset = 0;
  if (Value == DOS_SIGNATURE) {
    if (!ReadLe (&View, DOS_LFANEW_OFFSET, 4, &PeOffset)) {
      return RETURN_UNSUPPORTED;
    }
  }
  if (!ReadLe (&View, PeOffset, 4, &Value) || Value != PE_SIGNATURE) {
    return RETURN_UNSUPPORTED;
  }
  if (!Inside (&View, PeOffset + COFF_HEADER_OFFSET, COFF_HEADER_SIZE)) {
    return RETURN_UNSUPPORTED;
  }
  ReadLe (&View, PeOffset + COFF_HEADER_OFFSET + COFF_MACHINE_OFFSET, 2, &Machine);
  ReadLe (&View, PeOffset + COFF_HEADER_OFFSET + COFF_SIZE_OF_OPTIONAL_HEADER_OFFSET, 2, &OptionalSize);

  //
  // The optional header must be as long as the COFF header says and at least
  // reach the subsystem field, all inside the buffer.
  //
  Optional = PeOffset + COFF_HEADER_OFFSET + COFF_HEADER_SIZE;
  if (OptionalSize < OPTIONAL_MINIMUM_SIZE || !Inside (&View, Optional, OptionalSize)) {
    return RETURN_UNSUPPORTED;
  }
  ReadLe (&View, Optional, 2, &Magic);
  ReadLe (&View, Optional + OPTIONAL_SUBSYSTEM, 2, &Subsystem);
  if (Magic == OPTIONAL_MAGIC_PE32) {
    ReadLe (&View, Optional + OPTIONAL_PE32_IMAGE_BASE, 4, &ImageBase);
    Info->Kind = PeCoffImagePe32;
  } else if (Magic == OPTIONAL_MAGIC_PE32_PLUS) {
    ReadLe (&View, Optional + OPTIONAL_PE32P_IMAGE_BASE, 8, &ImageBase);
    Info->Kind = PeCoffImagePe32Plus;
  } else {
    return RETURN_UNSUPPORTED;
  }
  Info->Machine         = (UINT16)Machine;
  Info->Subsystem       = (UINT16)Subsystem;
  Info->LinkTimeAddress = ImageBase;
  return RETURN_SUCCESS;
}
