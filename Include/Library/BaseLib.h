/** @file
  Base library: UCS-2 and ASCII strings with bounded copies, number parsing,
  unaligned access, 64-bit arithmetic that needs no compiler helper routines
  on a 32-bit processor, and byte swapping.

  Bounded string functions (the *S family) return RETURN_STATUS:
    RETURN_INVALID_PARAMETER  a pointer is NULL, DestMax is 0, or DestMax is
                              above BASE_LIB_MAX_STRING_CHARS (a size that
                              large is an underflowed computation);
    RETURN_BAD_BUFFER_SIZE    StrCatS: Destination has no terminator within
                              DestMax characters;
    RETURN_BUFFER_TOO_SMALL   the result and its terminator do not fit;
    RETURN_ACCESS_DENIED      source and destination overlap.
  On any error the destination is left unchanged. Sizes (DestMax, Length)
  count characters, not bytes.
**/
#pragma once
#include <Uefi/UefiBaseType.h>

#define RETURN_SUCCESS               EFI_SUCCESS
#define RETURN_LOAD_ERROR            EFI_LOAD_ERROR
#define RETURN_INVALID_PARAMETER     EFI_INVALID_PARAMETER
#define RETURN_UNSUPPORTED           EFI_UNSUPPORTED
#define RETURN_BAD_BUFFER_SIZE       EFI_BAD_BUFFER_SIZE
#define RETURN_BUFFER_TOO_SMALL      EFI_BUFFER_TOO_SMALL
#define RETURN_NOT_READY             EFI_NOT_READY
#define RETURN_DEVICE_ERROR          EFI_DEVICE_ERROR
#define RETURN_WRITE_PROTECTED       EFI_WRITE_PROTECTED
#define RETURN_OUT_OF_RESOURCES      EFI_OUT_OF_RESOURCES
#define RETURN_VOLUME_CORRUPTED      EFI_VOLUME_CORRUPTED
#define RETURN_VOLUME_FULL           EFI_VOLUME_FULL
#define RETURN_NO_MEDIA              EFI_NO_MEDIA
#define RETURN_MEDIA_CHANGED         EFI_MEDIA_CHANGED
#define RETURN_NOT_FOUND             EFI_NOT_FOUND
#define RETURN_ACCESS_DENIED         EFI_ACCESS_DENIED
#define RETURN_NO_RESPONSE           EFI_NO_RESPONSE
#define RETURN_NO_MAPPING            EFI_NO_MAPPING
#define RETURN_TIMEOUT               EFI_TIMEOUT
#define RETURN_NOT_STARTED           EFI_NOT_STARTED
#define RETURN_ALREADY_STARTED       EFI_ALREADY_STARTED
#define RETURN_ABORTED               EFI_ABORTED
#define RETURN_ICMP_ERROR            EFI_ICMP_ERROR
#define RETURN_TFTP_ERROR            EFI_TFTP_ERROR
#define RETURN_PROTOCOL_ERROR        EFI_PROTOCOL_ERROR
#define RETURN_INCOMPATIBLE_VERSION  EFI_INCOMPATIBLE_VERSION
#define RETURN_SECURITY_VIOLATION    EFI_SECURITY_VIOLATION
#define RETURN_CRC_ERROR             EFI_CRC_ERROR
#define RETURN_END_OF_MEDIA          EFI_END_OF_MEDIA
#define RETURN_END_OF_FILE           EFI_END_OF_FILE
#define RETURN_INVALID_LANGUAGE      EFI_INVALID_LANGUAGE
#define RETURN_COMPROMISED_DATA      EFI_COMPROMISED_DATA
#define RETURN_WARN_UNKNOWN_GLYPH    EFI_WARN_UNKNOWN_GLYPH
#define RETURN_WARN_DELETE_FAILURE   EFI_WARN_DELETE_FAILURE
#define RETURN_WARN_WRITE_FAILURE    EFI_WARN_WRITE_FAILURE
#define RETURN_WARN_BUFFER_TOO_SMALL EFI_WARN_BUFFER_TOO_SMALL
#define RETURN_WARN_STALE_DATA       EFI_WARN_STALE_DATA
#define RETURN_ERROR(StatusCode)     EFI_ERROR (StatusCode)

/// Largest destination size, in characters, the bounded string functions accept.
#define BASE_LIB_MAX_STRING_CHARS  1000000u

//
// UCS-2 strings. StrLen and StrSize of NULL are 0.
//
UINTN EFIAPI StrLen (IN CONST CHAR16 *String);
/// Bytes of the string including its terminator.
UINTN EFIAPI StrSize (IN CONST CHAR16 *String);
/// Length, but at most MaxSize; 0 for NULL.
UINTN EFIAPI StrnLenS (IN CONST CHAR16 *String, IN UINTN MaxSize);
INTN  EFIAPI StrCmp (IN CONST CHAR16 *FirstString, IN CONST CHAR16 *SecondString);
INTN  EFIAPI StrnCmp (IN CONST CHAR16 *FirstString, IN CONST CHAR16 *SecondString, IN UINTN Length);
RETURN_STATUS EFIAPI StrCpyS (OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source);
/// Copies at most Length characters of Source and terminates the result.
RETURN_STATUS EFIAPI StrnCpyS (OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source, IN UINTN Length);
RETURN_STATUS EFIAPI StrCatS (IN OUT CHAR16 *Destination, IN UINTN DestMax, IN CONST CHAR16 *Source);

//
// ASCII strings.
//
UINTN EFIAPI AsciiStrLen (IN CONST CHAR8 *String);
UINTN EFIAPI AsciiStrSize (IN CONST CHAR8 *String);
UINTN EFIAPI AsciiStrnLenS (IN CONST CHAR8 *String, IN UINTN MaxSize);
INTN  EFIAPI AsciiStrCmp (IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString);
INTN  EFIAPI AsciiStrnCmp (IN CONST CHAR8 *FirstString, IN CONST CHAR8 *SecondString, IN UINTN Length);
RETURN_STATUS EFIAPI AsciiStrCpyS (OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source);
RETURN_STATUS EFIAPI AsciiStrnCpyS (OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source, IN UINTN Length);
RETURN_STATUS EFIAPI AsciiStrCatS (IN OUT CHAR8 *Destination, IN UINTN DestMax, IN CONST CHAR8 *Source);

//
// Conversions. UCS-2 characters above 0xFF have no CHAR8 form and become '?'.
//
RETURN_STATUS EFIAPI AsciiStrToUnicodeStrS (IN CONST CHAR8 *Source, OUT CHAR16 *Destination, IN UINTN DestMax);
RETURN_STATUS EFIAPI UnicodeStrToAsciiStrS (IN CONST CHAR16 *Source, OUT CHAR8 *Destination, IN UINTN DestMax);

//
// Number parsing: leading blanks and tabs are skipped, a hexadecimal number
// may start with "0x" or "0X", digits are read up to the first other
// character, and a value too large for the result saturates at its maximum.
// Text without digits gives 0.
//
UINTN  EFIAPI StrHexToUintn (IN CONST CHAR16 *String);
UINT64 EFIAPI StrHexToUint64 (IN CONST CHAR16 *String);
UINTN  EFIAPI StrDecimalToUintn (IN CONST CHAR16 *String);
UINT64 EFIAPI StrDecimalToUint64 (IN CONST CHAR16 *String);
UINTN  EFIAPI AsciiStrHexToUintn (IN CONST CHAR8 *String);
UINT64 EFIAPI AsciiStrHexToUint64 (IN CONST CHAR8 *String);
UINTN  EFIAPI AsciiStrDecimalToUintn (IN CONST CHAR8 *String);
UINT64 EFIAPI AsciiStrDecimalToUint64 (IN CONST CHAR8 *String);

//
// Unaligned little-endian access. The Write functions return Value.
//
UINT16 EFIAPI ReadUnaligned16 (IN CONST UINT16 *Buffer);
UINT16 EFIAPI WriteUnaligned16 (OUT UINT16 *Buffer, IN UINT16 Value);
UINT32 EFIAPI ReadUnaligned32 (IN CONST UINT32 *Buffer);
UINT32 EFIAPI WriteUnaligned32 (OUT UINT32 *Buffer, IN UINT32 Value);
UINT64 EFIAPI ReadUnaligned64 (IN CONST UINT64 *Buffer);
UINT64 EFIAPI WriteUnaligned64 (OUT UINT64 *Buffer, IN UINT64 Value);

//
// 64-bit arithmetic. A shift by 64 or more gives 0. Division by zero gives
// MAX_UINT64 with the dividend as the remainder.
//
UINT64 EFIAPI LShiftU64 (IN UINT64 Operand, IN UINTN Count);
UINT64 EFIAPI RShiftU64 (IN UINT64 Operand, IN UINTN Count);
UINT64 EFIAPI MultU64x32 (IN UINT64 Multiplicand, IN UINT32 Multiplier);
UINT64 EFIAPI MultU64x64 (IN UINT64 Multiplicand, IN UINT64 Multiplier);
UINT64 EFIAPI DivU64x32 (IN UINT64 Dividend, IN UINT32 Divisor);
UINT32 EFIAPI ModU64x32 (IN UINT64 Dividend, IN UINT32 Divisor);
UINT64 EFIAPI DivU64x32Remainder (IN UINT64 Dividend, IN UINT32 Divisor, OUT UINT32 *Remainder OPTIONAL);
UINT64 EFIAPI DivU64x64Remainder (IN UINT64 Dividend, IN UINT64 Divisor, OUT UINT64 *Remainder OPTIONAL);

UINT16 EFIAPI SwapBytes16 (IN UINT16 Value);
UINT32 EFIAPI SwapBytes32 (IN UINT32 Value);
UINT64 EFIAPI SwapBytes64 (IN UINT64 Value);
