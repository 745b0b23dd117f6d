/** @file
  Length, comparison, bounded copy and concatenation of UCS-2 and ASCII
  strings.
**/
#include "StringTemplates.h"

using namespace BaseLibInternal;

UINTN EFIAPI StrLen (IN CONST CHAR16 *String)                    { return Length (String); }
UINTN EFIAPI StrSize (IN CONST CHAR16 *String)                   { return String == NULL ? 0 : (Length (String) + 1) * sizeof (CHAR16); }
UINTN EFIAPI StrnLenS (IN CONST CHAR16 *String, IN UINTN MaxSize) { return BoundedLength (String, MaxSize); }

INTN EFIAPI StrCmp (IN CONST CHAR16 *FirstString, IN CONST CHAR16 *SecondString)
{
  return Compare (FirstString, SecondString, MAX_UINTN);
}

INTN EFIAPI StrnCmp (IN CONST CHAR16 *FirstString, IN CONST CHAR16 *SecondString, IN UINTN Length)
{
  return Compare (FirstString, SecondString, Length);
}

RETURN_STATUS EFIAPI StrCpyS (OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source)
{
  return BoundedCopy (Destination, DestMax, Source, DestMax);
}

RETURN_STATUS EFIAPI StrnCpyS (OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source, IN UINTN Length)
{
  return BoundedCopy (Destination, DestMax, Source, Length);
}

RETURN_STATUS EFIAPI StrCatS (IN OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source)
{
  return Concatenate (Destination, DestMax, Source);
}

UINTN EFIAPI AsciiStrLen (IN CONST CHAR8 *String)                    { return Length (String); }
UINTN EFIAPI AsciiStrSize (IN CONST CHAR8 *String)                   { return String == NULL ? 0 : Length (String) + 1; }
UINTN EFIAPI AsciiStrnLenS (IN CONST CHAR8 *String, IN UINTN MaxSize) { return BoundedLength (String, MaxSize); }

INTN EFIAPI AsciiStrCmp (IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString)
{
  // Compare as unsigned bytes, so that the order does not depend on the
  // signedness of char.
  return Compare ((CONST UINT8 *)FirstString, (CONST UINT8 *)SecondString, MAX_UINTN);
}

INTN EFIAPI AsciiStrnCmp (IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString, IN UINTN Length)
{
  return Compare ((CONST UINT8 *)FirstString, (CONST UINT8 *)SecondString, Length);
}

RETURN_STATUS EFIAPI AsciiStrCpyS (OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source)
{
  return BoundedCopy (Destination, DestMax, Source, DestMax);
}

RETURN_STATUS EFIAPI AsciiStrnCpyS (OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source, IN UINTN Length)
{
  return BoundedCopy (Destination, DestMax, Source, Length);
}

RETURN_STATUS EFIAPI AsciiStrCatS (IN OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source)
{
  return Concatenate (Destination, DestMax, Source);
}
