/** @file
  Byte-order reversal of 16-, 32- and 64-bit values.
**/
#include <Library/BaseLib.h>

UINT16 EFIAPI SwapBytes16 (IN UINT16 Value)
{
  return (UINT16)((Value << 8) | (Value >> 8));
}

UINT32 EFIAPI SwapBytes32 (IN UINT32 Value)
{
  return ((UINT32)SwapBytes16 ((UINT16)Value) << 16) | SwapBytes16 ((UINT16)(Value >> 16));
}

UINT64 EFIAPI SwapBytes64 (IN UINT64 Value)
{
  return ((UINT64)SwapBytes32 ((UINT32)Value) << 32) | SwapBytes32 ((UINT32)(Value >> 32));
}
