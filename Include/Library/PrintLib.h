/** @file
  Formatted printing into a caller's buffer, UCS-2 or ASCII, with a UCS-2 or
  ASCII format string.

  BufferSize is in bytes. The output is always terminated when the buffer
  holds at least one character, and nothing is written past BufferSize:
  text that does not fit is cut off. The result is the number of characters
  stored, without the terminator. A NULL buffer or a size below one
  character stores nothing and gives 0.

  Directives: %[flags][width][.precision][l|L]type
    flags      '-' left-justify, '+' sign always, ' ' blank for a positive
               sign, '0' pad numbers with zeros, ',' accepted and ignored
    width      decimal digits, or '*' for a UINT32 argument (negative:
               left-justify)
    precision  decimal digits or '*': minimum digits of a number, maximum
               characters of a string
    l, L       the integer argument is 64-bit (UINT64 / INT64)
    types      a  ASCII string (CONST CHAR8 *)
               s  UCS-2 string (CONST CHAR16 *)
               c  character (UINT32; a CHAR16 value)
               d, i  signed decimal
               u  unsigned decimal
               x  lower-case hexadecimal; X  upper-case hexadecimal
               p  pointer, upper-case hexadecimal of all its digits
               r  EFI_STATUS by its name ("Success", "Not Found", ...); a
                  value without a name as eight upper-case hex digits
               g  GUID (CONST EFI_GUID *) as XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX
               %  a percent sign
  A NULL string prints "<null string>", a NULL GUID "<null guid>". An
  unknown type is copied to the output as written.

  Integer arguments without 'l' are 32-bit (int or unsigned int), with 'l'
  or 'L' 64-bit. A UINTN is 32-bit on the target; on the 64-bit host a UINTN
  or pointer printed with %x shows its low 32 bits (use %p or %lx for all).
**/
#pragma once
#include <Uefi/UefiBaseType.h>

UINTN EFIAPI UnicodeSPrint (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString, ...);
UINTN EFIAPI UnicodeVSPrint (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString, IN VA_LIST Marker);
UINTN EFIAPI AsciiSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, ...);
UINTN EFIAPI AsciiVSPrint (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN VA_LIST Marker);
UINTN EFIAPI UnicodeSPrintAsciiFormat (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, ...);
UINTN EFIAPI UnicodeVSPrintAsciiFormat (OUT CHAR16 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR8 *FormatString, IN VA_LIST Marker);
UINTN EFIAPI AsciiSPrintUnicodeFormat (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString, ...);
UINTN EFIAPI AsciiVSPrintUnicodeFormat (OUT CHAR8 *StartOfBuffer, IN UINTN BufferSize, IN CONST CHAR16 *FormatString, IN VA_LIST Marker);
