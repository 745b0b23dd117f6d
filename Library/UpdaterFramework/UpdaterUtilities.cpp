/** @file
  The updater framework's string utilities: zeroed pool, length,
  upper-casing, hexadecimal parsing and a small formatted print.
**/
#include <Library/UpdaterFramework.h>

#include "UpdaterInternal.h"

VOID *
EFIAPI
UpdaterAllocateZeroPool (
  IN UINTN  Size
  )
{
  VOID  *Buffer;

  Buffer = NULL;
  if (EFI_ERROR (UpdaterBootServices ()->AllocatePool (EfiBootServicesData, Size, &Buffer)) || Buffer == NULL) {
    return NULL;
  }
  UpdaterBootServices ()->SetMem (Buffer, Size, 0);
  return Buffer;
}

UINTN
EFIAPI
UpdaterStrLen (
  IN CONST CHAR8  *String
  )
{
  UINTN  Length;

  Length = 0;
  if (String != NULL) {
    while (String[Length] != 0) {
      Length++;
    }
  }
  return Length;
}

CHAR8 *
EFIAPI
UpdaterAsciiUpper (
  IN OUT CHAR8  *String
  )
{
  if (String != NULL) {
    for (CHAR8 *At = String; *At != 0; At++) {
      if (*At >= 'a' && *At <= 'z') {
        *At = (CHAR8)(*At - 'a' + 'A');
      }
    }
  }
  return String;
}

STATIC
INTN
HexDigit (
  IN CHAR8  Character
  )
{
  if (Character >= '0' && Character <= '9') {
    return Character - '0';
  }
  if (Character >= 'a' && Character <= 'f') {
    return Character - 'a' + 10;
  }
  if (Character >= 'A' && Character <= 'F') {
    return Character - 'A' + 10;
  }
  return -1;
}

UINT32
EFIAPI
UpdaterParseHex (
  IN CONST CHAR8  *Text
  )
{
  UINT32   Value;
  BOOLEAN  Negative;
  INTN     Digit;

  if (Text == NULL) {
    return 0;
  }
  while (*Text == ' ' || *Text == '\t') {
    Text++;
  }
  Negative = FALSE;
  if (*Text == '+' || *Text == '-') {
    Negative = *Text == '-';
    Text++;
  }
  Value = 0;
  for (; (Digit = HexDigit (*Text)) >= 0; Text++) {
    if (Value > (MAX_UINT32 >> 4)) {
      return MAX_UINT32;
    }
    Value = (Value << 4) | (UINT32)Digit;
  }
  return Negative ? (UINT32)(0u - Value) : Value;
}

/// Bounded output of UpdaterSPrint.
typedef struct {
  CHAR8  *Buffer;
  UINTN  Capacity;  ///< characters that fit before the terminator
  UINTN  Length;
} PRINT_OUTPUT;

STATIC
VOID
Put (
  IN OUT PRINT_OUTPUT  *Out,
  IN     CHAR8         Character
  )
{
  if (Out->Length < Out->Capacity) {
    Out->Buffer[Out->Length++] = Character;
  }
}

STATIC
VOID
PutHex (
  IN OUT PRINT_OUTPUT  *Out,
  IN     UINT32        Value,
  IN     UINTN         MinimumDigits,
  IN     BOOLEAN       Upper
  )
{
  CONST CHAR8  *Digits = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  CHAR8        Reversed[8];
  UINTN        Count;

  Count = 0;
  do {
    Reversed[Count++] = Digits[Value & 0xF];
    Value >>= 4;
  } while (Value != 0);
  for (UINTN Pad = Count; Pad < MinimumDigits; Pad++) {
    Put (Out, '0');
  }
  while (Count > 0) {
    Put (Out, Reversed[--Count]);
  }
}

UINTN
EFIAPI
UpdaterSPrint (
  OUT CHAR8        *Buffer,
  IN  UINTN        BufferSize,
  IN  CONST CHAR8  *Format,
  ...
  )
{
  PRINT_OUTPUT  Out;
  VA_LIST       Marker;

  if (Buffer == NULL || BufferSize == 0) {
    return 0;
  }
  Out.Buffer   = Buffer;
  Out.Capacity = BufferSize - 1;
  Out.Length   = 0;
  if (Format == NULL) {
    Buffer[0] = 0;
    return 0;
  }

  VA_START (Marker, Format);
  for (CONST CHAR8 *At = Format; *At != 0; At++) {
    if (*At != '%') {
      Put (&Out, *At);
      continue;
    }
    CONST CHAR8  *Directive = At;
    UINTN        Width      = 0;
    if (At[1] == '0' && (At[2] == '2' || At[2] == '4') && At[3] == 'x') {
      Width = (UINTN)(At[2] - '0');
      At   += 2;
    }
    switch (At[1]) {
      case 's': {
        CONST CHAR8  *Text = VA_ARG (Marker, CONST CHAR8 *);
        for (; Text != NULL && *Text != 0; Text++) {
          Put (&Out, *Text);
        }
        At++;
        break;
      }
      case 'x':
      case 'X':
        PutHex (&Out, VA_ARG (Marker, UINT32), Width, At[1] == 'X');
        At++;
        break;
      case '%':
        Put (&Out, '%');
        At++;
        break;
      default:
        //
        // Not a directive of this printer: copied as written.
        //
        At = Directive;
        Put (&Out, *At);
        break;
    }
  }
  VA_END (Marker);
  Out.Buffer[Out.Length] = 0;
  return Out.Length;
}
