/** @file
  The formatting engine of the print library, written once for every pair of
  output and format character types. Only PrintLib.cpp instantiates it.
**/
#pragma once
#include <Uefi/UefiBaseType.h>
#include <Library/BaseLib.h>

namespace PrintLibInternal {

CONST CHAR8 *StatusName (IN RETURN_STATUS Status);

/// The caller's buffer; characters past its room are dropped.
template <typename OutT>
struct Output {
  OutT   *Buffer;
  UINTN  Room;    ///< characters that fit before the terminator
  UINTN  Count;

  BOOLEAN Full () const { return Count >= Room ? TRUE : FALSE; }

  VOID Put (UINT32 Char)
  {
    if (Count < Room) {
      // A character the output type cannot hold becomes '?'.
      Buffer[Count++] = (Char > (sizeof (OutT) == 1 ? 0xFFu : 0xFFFFu)) ? (OutT)'?' : (OutT)Char;
    }
  }

  VOID Repeat (UINT32 Char, UINTN Times)
  {
    for ( ; Times != 0 && !Full (); Times--) {
      Put (Char);
    }
  }
};

struct Directive {
  BOOLEAN  Left;
  BOOLEAN  Plus;
  BOOLEAN  Space;
  BOOLEAN  Zero;
  BOOLEAN  Long;
  BOOLEAN  HasWidth;
  BOOLEAN  HasPrecision;
  UINTN    Width;
  UINTN    Precision;
};

template <typename CharT>
inline UINT32 CharCode (CharT Char)
{
  return sizeof (CharT) == 1 ? (UINT32)(UINT8)Char : (UINT32)(UINT16)Char;
}

template <typename OutT, typename StringT>
VOID EmitString (Output<OutT> &Out, CONST Directive &Dir, CONST StringT *String)
{
  UINTN  Length = 0;
  UINTN  Limit  = Dir.HasPrecision ? Dir.Precision : MAX_UINTN;
  UINTN  Pad;
  UINTN  Index;

  while (Length < Limit && String[Length] != 0) {
    Length++;
  }
  Pad = (Dir.Width > Length) ? Dir.Width - Length : 0;
  if (!Dir.Left) {
    Out.Repeat (' ', Pad);
  }
  for (Index = 0; Index < Length && !Out.Full (); Index++) {
    Out.Put (CharCode (String[Index]));
  }
  if (Dir.Left) {
    Out.Repeat (' ', Pad);
  }
}

template <typename OutT>
VOID EmitNumber (Output<OutT> &Out, CONST Directive &Dir, UINT64 Magnitude, BOOLEAN Negative, UINT32 Radix)
{
  CONST CHAR8  *DigitChars = "0123456789ABCDEF";
  CHAR8        Digits[24];
  UINTN        DigitCount = 0;
  UINTN        Zeros;
  UINTN        Length;
  UINTN        Pad;
  UINT32       Sign;
  UINT32       Remainder;

  do {
    if (Radix == 16) {
      Remainder = (UINT32)Magnitude & 0xF;
      Magnitude >>= 4;
    } else {
      Magnitude = DivU64x32Remainder (Magnitude, Radix, &Remainder);
    }
    Digits[DigitCount++] = DigitChars[Remainder];
  } while (Magnitude != 0);

  Sign   = Negative ? '-' : (Dir.Plus ? '+' : (Dir.Space ? ' ' : 0));
  Zeros  = (Dir.HasPrecision && Dir.Precision > DigitCount) ? Dir.Precision - DigitCount : 0;
  Length = (Sign != 0 ? 1 : 0) + Zeros + DigitCount;
  if (Dir.Zero && !Dir.Left && !Dir.HasPrecision && Dir.Width > Length) {
    Zeros += Dir.Width - Length;
    Length = Dir.Width;
  }
  Pad = (Dir.Width > Length) ? Dir.Width - Length : 0;
  if (!Dir.Left) {
    Out.Repeat (' ', Pad);
  }
  if (Sign != 0) {
    Out.Put (Sign);
  }
  Out.Repeat ('0', Zeros);
  while (DigitCount != 0 && !Out.Full ()) {
    Out.Put ((UINT8)Digits[--DigitCount]);
  }
  if (Dir.Left) {
    Out.Repeat (' ', Pad);
  }
}

/// XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX, read byte-wise (the GUID may be unaligned).
inline VOID GuidText (CONST EFI_GUID *Guid, CHAR8 Text[37])
{
  CONST CHAR8  *Hex   = "0123456789ABCDEF";
  CONST UINT8  *Bytes = (CONST UINT8 *)Guid;
  // Byte order of the text: Data1..Data3 little-endian, Data4 as stored.
  STATIC CONST UINT8  Order[16] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };
  UINTN        Out = 0;
  UINTN        Index;

  for (Index = 0; Index < 16; Index++) {
    if (Index == 4 || Index == 6 || Index == 8 || Index == 10) {
      Text[Out++] = '-';
    }
    Text[Out++] = Hex[Bytes[Order[Index]] >> 4];
    Text[Out++] = Hex[Bytes[Order[Index]] & 0xF];
  }
  Text[Out] = 0;
}

template <typename FmtT>
UINTN ParseDecimal (CONST FmtT *&Format)
{
  UINTN  Value = 0;

  while (*Format >= '0' && *Format <= '9') {
    if (Value < BASE_LIB_MAX_STRING_CHARS) {
      Value = Value * 10 + (UINTN)(*Format - '0');
    }
    Format++;
  }
  return Value;
}

template <typename OutT, typename FmtT>
UINTN FormatText (OutT *Buffer, UINTN BufferSize, CONST FmtT *Format, VA_LIST Marker)
{
  Output<OutT>  Out;
  VA_LIST       Args;

  if (Buffer == NULL || BufferSize < sizeof (OutT)) {
    return 0;
  }
  Out.Buffer = Buffer;
  Out.Room   = BufferSize / sizeof (OutT) - 1;
  Out.Count  = 0;
  if (Format == NULL) {
    Buffer[0] = 0;
    return 0;
  }

  VA_COPY (Args, Marker);
  while (*Format != 0 && !Out.Full ()) {
    CONST FmtT  *Start = Format;
    Directive   Dir    = {};
    UINT32      Type;

    if (*Format != '%') {
      Out.Put (CharCode (*Format++));
      continue;
    }
    Format++;
    for ( ; ; Format++) {
      if (*Format == '-') {
        Dir.Left = TRUE;
      } else if (*Format == '+') {
        Dir.Plus = TRUE;
      } else if (*Format == ' ') {
        Dir.Space = TRUE;
      } else if (*Format == '0') {
        Dir.Zero = TRUE;
      } else if (*Format != ',') {
        break;
      }
    }
    if (*Format == '*') {
      UINT32  Width = VA_ARG (Args, UINT32);

      Format++;
      Dir.HasWidth = TRUE;
      if ((Width & BIT31) != 0) {
        Dir.Left = TRUE;
        Width    = 0u - Width;
      }
      Dir.Width = Width;
    } else if (*Format >= '1' && *Format <= '9') {
      Dir.HasWidth = TRUE;
      Dir.Width    = ParseDecimal (Format);
    }
    if (*Format == '.') {
      Format++;
      Dir.HasPrecision = TRUE;
      if (*Format == '*') {
        Format++;
        Dir.Precision = VA_ARG (Args, UINT32);
      } else {
        Dir.Precision = ParseDecimal (Format);
      }
    }
    while (*Format == 'l' || *Format == 'L') {
      Dir.Long = TRUE;
      Format++;
    }
    if (*Format == 0) {
      break;
    }
    Type = CharCode (*Format++);

    switch (Type) {
      case 'a': {
        CONST CHAR8  *String = VA_ARG (Args, CONST CHAR8 *);
        EmitString (Out, Dir, String != NULL ? String : "<null string>");
        break;
      }
      case 's':
      case 'S': {
        CONST CHAR16  *String = VA_ARG (Args, CONST CHAR16 *);
        if (String != NULL) {
          EmitString (Out, Dir, String);
        } else {
          EmitString (Out, Dir, "<null string>");
        }
        break;
      }
      case 'c': {
        CHAR16  Text[2];

        Text[0] = (CHAR16)VA_ARG (Args, UINT32);
        Text[1] = 0;
        EmitString (Out, Dir, Text);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        BOOLEAN  Signed   = (Type == 'd' || Type == 'i') ? TRUE : FALSE;
        BOOLEAN  Negative = FALSE;
        UINT64   Magnitude;

        if (Dir.Long) {
          Magnitude = VA_ARG (Args, UINT64);
          if (Signed && (Magnitude >> 63) != 0) {
            Negative  = TRUE;
            Magnitude = 0 - Magnitude;
          }
        } else {
          if (Signed) {
            INT32  Value = VA_ARG (Args, INT32);

            Negative  = (Value < 0) ? TRUE : FALSE;
            Magnitude = Negative ? (UINT64)(0u - (UINT32)Value) : (UINT64)Value;
          } else {
            Magnitude = VA_ARG (Args, UINT32);
          }
        }
        if (!Signed) {
          Dir.Plus  = FALSE;
          Dir.Space = FALSE;
        }
        // Hexadecimal digits are upper case for both; %X also fills its
        // width with zeros, as %0x does.
        if (Type == 'X') {
          Dir.Zero = TRUE;
        }
        EmitNumber (Out, Dir, Magnitude, Negative, (Type == 'x' || Type == 'X') ? 16 : 10);
        break;
      }
      case 'p': {
        VOID  *Pointer = VA_ARG (Args, VOID *);

        if (!Dir.HasWidth) {
          Dir.Width = 2 * sizeof (VOID *);
          Dir.Zero  = TRUE;
        }
        Dir.Plus  = FALSE;
        Dir.Space = FALSE;
        EmitNumber (Out, Dir, (UINT64)(UINTN)Pointer, FALSE, 16);
        break;
      }
      case 'r': {
        RETURN_STATUS  Status = VA_ARG (Args, RETURN_STATUS);
        CONST CHAR8    *Name  = StatusName (Status);

        if (Name != NULL) {
          EmitString (Out, Dir, Name);
        } else {
          if (!Dir.HasWidth) {
            Dir.Width = 8;
            Dir.Zero  = TRUE;
          }
          Dir.HasPrecision = FALSE;
          EmitNumber (Out, Dir, Status, FALSE, 16);
        }
        break;
      }
      case 'g': {
        CONST EFI_GUID  *Guid = VA_ARG (Args, CONST EFI_GUID *);
        CHAR8           Text[37];

        Dir.HasPrecision = FALSE;
        if (Guid == NULL) {
          EmitString (Out, Dir, "<null guid>");
        } else {
          GuidText (Guid, Text);
          EmitString (Out, Dir, Text);
        }
        break;
      }
      case '%':
        Out.Put ('%');
        break;
      default:
        // Not a directive of this library: keep the text as written.
        for ( ; Start != Format; Start++) {
          Out.Put (CharCode (*Start));
        }
        break;
    }
  }
  VA_END (Args);

  Buffer[Out.Count] = 0;
  return Out.Count;
}

}  // namespace PrintLibInternal
