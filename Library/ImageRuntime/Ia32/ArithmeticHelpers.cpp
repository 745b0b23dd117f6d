/** @file
  The 64-bit division routines that the compiler calls on IA32 for the /
  and % operators on 64-bit integers. Each takes the dividend and then the
  divisor on the stack, returns its result in EDX:EAX and pops its own 16
  bytes of arguments (stdcall); the symbol names carry no decoration.
  Quotients truncate towards zero and a remainder has the sign of the
  dividend, as the language defines them.
**/
#include <Library/BaseLib.h>

#define ARITHMETIC_HELPER(Name)  __attribute__((stdcall, used)) __asm__ (Name)

extern "C" {

UINT64 AullDiv (UINT64 Dividend, UINT64 Divisor) ARITHMETIC_HELPER ("__aulldiv");
UINT64 AullRem (UINT64 Dividend, UINT64 Divisor) ARITHMETIC_HELPER ("__aullrem");
INT64  AllDiv (INT64 Dividend, INT64 Divisor) ARITHMETIC_HELPER ("__alldiv");
INT64  AllRem (INT64 Dividend, INT64 Divisor) ARITHMETIC_HELPER ("__allrem");

}

/// Magnitude of a signed value, also for the most negative one.
STATIC inline UINT64
Magnitude (
  IN INT64  Value
  )
{
  return (Value < 0) ? (UINT64)0 - (UINT64)Value : (UINT64)Value;
}

UINT64 AullDiv (UINT64 Dividend, UINT64 Divisor)
{
  return DivU64x64Remainder (Dividend, Divisor, NULL);
}

UINT64 AullRem (UINT64 Dividend, UINT64 Divisor)
{
  UINT64  Remainder;

  DivU64x64Remainder (Dividend, Divisor, &Remainder);
  return Remainder;
}

INT64 AllDiv (INT64 Dividend, INT64 Divisor)
{
  UINT64  Quotient;

  Quotient = DivU64x64Remainder (Magnitude (Dividend), Magnitude (Divisor), NULL);
  return (INT64)(((Dividend < 0) != (Divisor < 0)) ? (UINT64)0 - Quotient : Quotient);
}

INT64 AllRem (INT64 Dividend, INT64 Divisor)
{
  UINT64  Remainder;

  DivU64x64Remainder (Magnitude (Dividend), Magnitude (Divisor), &Remainder);
  return (INT64)((Dividend < 0) ? (UINT64)0 - Remainder : Remainder);
}
