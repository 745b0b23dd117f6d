/** @file
  Conversion between ASCII and UCS-2 strings, and parsing of decimal and
  hexadecimal numbers from either.
**/
#include "StringTemplates.h"

using namespace BaseLibInternal;

RETURN_STATUS EFIAPI AsciiStrToUnicodeStrS (IN CONST CHAR8 *Source, OUT CHAR16 *Destination, IN UINTN DestMax)
{
  // Bytes above 0x7F widen as Latin-1 characters.
  return BoundedCopy (Destination, DestMax, Source, DestMax);
}

RETURN_STATUS EFIAPI UnicodeStrToAsciiStrS (IN CONST CHAR16 *Source, OUT CHAR8 *Destination, IN UINTN DestMax)
{
  return BoundedCopy (Destination, DestMax, Source, DestMax);
}

UINTN EFIAPI StrHexToUintn (IN CONST CHAR16 *String)       { return (UINTN)ParseNumber (String, 16, MAX_UINTN); }
UINT64 EFIAPI StrHexToUint64 (IN CONST CHAR16 *String)     { return ParseNumber (String, 16, MAX_UINT64); }
UINTN EFIAPI StrDecimalToUintn (IN CONST CHAR16 *String)   { return (UINTN)ParseNumber (String, 10, MAX_UINTN); }
UINT64 EFIAPI StrDecimalToUint64 (IN CONST CHAR16 *String) { return ParseNumber (String, 10, MAX_UINT64); }

UINTN EFIAPI AsciiStrHexToUintn (IN CONST CHAR8 *String)       { return (UINTN)ParseNumber (String, 16, MAX_UINTN); }
UINT64 EFIAPI AsciiStrHexToUint64 (IN CONST CHAR8 *String)     { return ParseNumber (String, 16, MAX_UINT64); }
UINTN EFIAPI AsciiStrDecimalToUintn (IN CONST CHAR8 *String)   { return (UINTN)ParseNumber (String, 10, MAX_UINTN); }
UINT64 EFIAPI AsciiStrDecimalToUint64 (IN CONST CHAR8 *String) { return ParseNumber (String, 10, MAX_UINT64); }
