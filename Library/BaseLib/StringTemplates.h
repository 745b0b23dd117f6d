/** @file
  The string routines of the base library, written once for both character
  types; String.cpp and StringConvert.cpp instantiate them for CHAR16 and
  CHAR8.
**/
#pragma once
#include <Library/BaseLib.h>

namespace BaseLibInternal {

template <typename CharT>
UINTN Length (CONST CharT *String)
{
  UINTN  Count = 0;

  if (String == NULL) {
    return 0;
  }
  while (String[Count] != 0) {
    Count++;
  }
  return Count;
}

template <typename CharT>
UINTN BoundedLength (CONST CharT *String, UINTN MaxSize)
{
  UINTN  Count = 0;

  if (String == NULL) {
    return 0;
  }
  while (Count < MaxSize && String[Count] != 0) {
    Count++;
  }
  return Count;
}

template <typename CharT>
INTN Compare (CONST CharT *First, CONST CharT *Second, UINTN Length)
{
  for ( ; Length != 0; Length--, First++, Second++) {
    if (*First != *Second || *First == 0) {
      return (INTN)*First - (INTN)*Second;
    }
  }
  return 0;
}

/// Whether two byte ranges share a byte.
inline BOOLEAN Overlap (CONST VOID *First, UINTN FirstSize, CONST VOID *Second, UINTN SecondSize)
{
  UINTN  A = (UINTN)First;
  UINTN  B = (UINTN)Second;

  return (A < B) ? (B - A < FirstSize) : (A - B < SecondSize);
}

inline BOOLEAN DestinationSizeValid (CONST VOID *Destination, UINTN DestMax)
{
  return Destination != NULL && DestMax != 0 && DestMax <= BASE_LIB_MAX_STRING_CHARS;
}

/// Copies Count characters of Source and a terminator to Destination.
template <typename DestT, typename SourceT>
VOID CopyTerminated (DestT *Destination, CONST SourceT *Source, UINTN Count)
{
  UINTN  Index;

  for (Index = 0; Index < Count; Index++) {
    // Read the source character as unsigned, so that a CHAR8 byte above
    // 0x7F is not taken for a negative value.
    UINT32  Char = (sizeof (SourceT) == 1) ? (UINT32)(UINT8)Source[Index] : (UINT32)(UINT16)Source[Index];
    Destination[Index] = (sizeof (DestT) == 1 && Char > 0xFF) ? (DestT)'?' : (DestT)Char;
  }
  Destination[Count] = 0;
}

/// The bounded copy of at most Length characters; StrCpyS is Length = DestMax.
template <typename DestT, typename SourceT>
RETURN_STATUS BoundedCopy (DestT *Destination, UINTN DestMax, CONST SourceT *Source, UINTN Length)
{
  UINTN  SourceLength;

  if (!DestinationSizeValid (Destination, DestMax) || Source == NULL) {
    return RETURN_INVALID_PARAMETER;
  }
  SourceLength = BoundedLength (Source, Length < DestMax ? Length : DestMax);
  if (SourceLength >= DestMax) {
    return RETURN_BUFFER_TOO_SMALL;
  }
  if (Overlap (Destination, DestMax * sizeof (DestT), Source, (SourceLength + 1) * sizeof (SourceT))) {
    return RETURN_ACCESS_DENIED;
  }
  CopyTerminated (Destination, Source, SourceLength);
  return RETURN_SUCCESS;
}

template <typename CharT>
RETURN_STATUS Concatenate (CharT *Destination, UINTN DestMax, CONST CharT *Source)
{
  UINTN  DestLength;
  UINTN  Room;
  UINTN  SourceLength;

  if (!DestinationSizeValid (Destination, DestMax) || Source == NULL) {
    return RETURN_INVALID_PARAMETER;
  }
  DestLength = BoundedLength (Destination, DestMax);
  Room       = DestMax - DestLength;
  if (Room == 0) {
    return RETURN_BAD_BUFFER_SIZE;
  }
  SourceLength = BoundedLength (Source, Room);
  if (SourceLength >= Room) {
    return RETURN_BUFFER_TOO_SMALL;
  }
  if (Overlap (Destination, DestMax * sizeof (CharT), Source, (SourceLength + 1) * sizeof (CharT))) {
    return RETURN_ACCESS_DENIED;
  }
  CopyTerminated (Destination + DestLength, Source, SourceLength);
  return RETURN_SUCCESS;
}

template <typename CharT>
UINT32 DigitValue (CharT Char, UINT32 Radix)
{
  UINT32  Value;

  if (Char >= '0' && Char <= '9') {
    Value = (UINT32)(Char - '0');
  } else if (Radix == 16 && Char >= 'a' && Char <= 'f') {
    Value = (UINT32)(Char - 'a' + 10);
  } else if (Radix == 16 && Char >= 'A' && Char <= 'F') {
    Value = (UINT32)(Char - 'A' + 10);
  } else {
    return MAX_UINT32;
  }
  return Value;
}

/// Parses a number of the given radix (10 or 16), saturating at Maximum.
template <typename CharT>
UINT64 ParseNumber (CONST CharT *String, UINT32 Radix, UINT64 Maximum)
{
  UINT64  Result = 0;
  UINT64  Limit;
  UINT32  LimitDigit;
  UINT32  Digit;

  if (String == NULL) {
    return 0;
  }
  while (*String == ' ' || *String == '\t') {
    String++;
  }
  if (Radix == 16 && String[0] == '0' && (String[1] == 'x' || String[1] == 'X')) {
    String += 2;
  }
  // Result * Radix + Digit stays within Maximum while Result < Limit, or
  // Result == Limit and Digit <= LimitDigit.
  Limit = DivU64x32Remainder (Maximum, Radix, &LimitDigit);
  for ( ; (Digit = DigitValue (*String, Radix)) != MAX_UINT32; String++) {
    if (Result > Limit || (Result == Limit && Digit > LimitDigit)) {
      return Maximum;
    }
    Result = MultU64x32 (Result, Radix) + Digit;
  }
  return Result;
}

}  // namespace BaseLibInternal
