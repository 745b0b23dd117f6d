/** @file
  The few routines a compiler may call on its own in freestanding code:
  structure copies and clears become memcpy, memmove and memset calls, and
  comparisons of blocks memcmp. Every image links its own copy.
**/
#include <Uefi/UefiBaseType.h>

extern "C" {

VOID *memcpy (VOID *Destination, CONST VOID *Source, UINTN Length)
{
  UINT8        *D = (UINT8 *)Destination;
  CONST UINT8  *S = (CONST UINT8 *)Source;

  while (Length-- != 0) {
    *D++ = *S++;
  }
  return Destination;
}

VOID *memmove (VOID *Destination, CONST VOID *Source, UINTN Length)
{
  UINT8        *D = (UINT8 *)Destination;
  CONST UINT8  *S = (CONST UINT8 *)Source;

  if (D == S || Length == 0) {
    return Destination;
  }
  if (D < S || D >= S + Length) {
    while (Length-- != 0) {
      *D++ = *S++;
    }
  } else {
    D += Length;
    S += Length;
    while (Length-- != 0) {
      *--D = *--S;
    }
  }
  return Destination;
}

VOID *memset (VOID *Buffer, int Value, UINTN Length)
{
  UINT8  *B = (UINT8 *)Buffer;

  while (Length-- != 0) {
    *B++ = (UINT8)Value;
  }
  return Buffer;
}

int memcmp (CONST VOID *Left, CONST VOID *Right, UINTN Length)
{
  CONST UINT8  *L = (CONST UINT8 *)Left;
  CONST UINT8  *R = (CONST UINT8 *)Right;

  for ( ; Length != 0; Length--, L++, R++) {
    if (*L != *R) {
      return (int)*L - (int)*R;
    }
  }
  return 0;
}

}
