/** @file
  Print and AsciiPrint: format into a bounded buffer, then write it to the
  console output of the system table.
**/
#include <Library/UefiLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

STATIC
UINTN
InternalOutput (
  IN CHAR16  *Buffer,
  IN UINTN   Length
  )
{
  if (gST == NULL || gST->ConOut == NULL) {
    return 0;
  }
  if (Length != 0) {
    gST->ConOut->OutputString (gST->ConOut, Buffer);
  }
  return Length;
}

UINTN
EFIAPI
Print (
  IN CONST CHAR16  *Format,
  ...
  )
{
  CHAR16   Buffer[UEFI_LIB_PRINT_BUFFER_CHARS];
  VA_LIST  Marker;
  UINTN    Length;

  VA_START (Marker, Format);
  Length = UnicodeVSPrint (Buffer, sizeof (Buffer), Format, Marker);
  VA_END (Marker);
  return InternalOutput (Buffer, Length);
}

UINTN
EFIAPI
AsciiPrint (
  IN CONST CHAR8  *Format,
  ...
  )
{
  CHAR16   Buffer[UEFI_LIB_PRINT_BUFFER_CHARS];
  VA_LIST  Marker;
  UINTN    Length;

  VA_START (Marker, Format);
  Length = UnicodeVSPrintAsciiFormat (Buffer, sizeof (Buffer), Format, Marker);
  VA_END (Marker);
  return InternalOutput (Buffer, Length);
}
