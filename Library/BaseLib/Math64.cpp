/** @file
  64-bit shifts, multiplication and division. The division is a bitwise long
  division, so a 32-bit build needs no compiler helper routine for it.
**/
#include <Library/BaseLib.h>

UINT64 EFIAPI LShiftU64 (IN UINT64 Operand, IN UINTN Count)
{
  return Count >= 64 ? 0 : Operand << Count;
}

UINT64 EFIAPI RShiftU64 (IN UINT64 Operand, IN UINTN Count)
{
  return Count >= 64 ? 0 : Operand >> Count;
}

UINT64 EFIAPI MultU64x32 (IN UINT64 Multiplicand, IN UINT32 Multiplier)
{
  return Multiplicand * Multiplier;
}

UINT64 EFIAPI MultU64x64 (IN UINT64 Multiplicand, IN UINT64 Multiplier)
{
  return Multiplicand * Multiplier;
}

UINT64 EFIAPI DivU64x64Remainder (IN UINT64 Dividend, IN UINT64 Divisor, OUT UINT64 *Remainder OPTIONAL)
{
  UINT64  Quotient = 0;
  UINT64  Rest     = 0;
  INTN    Bit;

  // With a zero divisor every step subtracts nothing: the quotient is all
  // ones and the remainder is the dividend.
  for (Bit = 63; Bit >= 0; Bit--) {
    Rest = (Rest << 1) | ((Dividend >> Bit) & 1);
    Quotient <<= 1;
    if (Rest >= Divisor) {
      Rest -= Divisor;
      Quotient |= 1;
    }
  }
  if (Remainder != NULL) {
    *Remainder = Rest;
  }
  return Quotient;
}

UINT64 EFIAPI DivU64x32Remainder (IN UINT64 Dividend, IN UINT32 Divisor, OUT UINT32 *Remainder OPTIONAL)
{
  UINT64  Rest;
  UINT64  Quotient;

  Quotient = DivU64x64Remainder (Dividend, Divisor, &Rest);
  if (Remainder != NULL) {
    *Remainder = (UINT32)Rest;
  }
  return Quotient;
}

UINT64 EFIAPI DivU64x32 (IN UINT64 Dividend, IN UINT32 Divisor)
{
  return DivU64x64Remainder (Dividend, Divisor, NULL);
}

UINT32 EFIAPI ModU64x32 (IN UINT64 Dividend, IN UINT32 Divisor)
{
  UINT32  Remainder;

  DivU64x32Remainder (Dividend, Divisor, &Remainder);
  return Remainder;
}
