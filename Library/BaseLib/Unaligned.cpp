/** @file
  Little-endian reads and writes at any byte address.
**/
#include <Library/BaseLib.h>

UINT16 EFIAPI ReadUnaligned16 (IN CONST UINT16 *Buffer)
{
  CONST UINT8  *B = (CONST UINT8 *)Buffer;

  return (UINT16)(B[0] | (B[1] << 8));
}

UINT16 EFIAPI WriteUnaligned16 (OUT UINT16 *Buffer, IN UINT16 Value)
{
  UINT8  *B = (UINT8 *)Buffer;

  B[0] = (UINT8)Value;
  B[1] = (UINT8)(Value >> 8);
  return Value;
}

UINT32 EFIAPI ReadUnaligned32 (IN CONST UINT32 *Buffer)
{
  CONST UINT8  *B = (CONST UINT8 *)Buffer;

  return (UINT32)B[0] | ((UINT32)B[1] << 8) | ((UINT32)B[2] << 16) | ((UINT32)B[3] << 24);
}

UINT32 EFIAPI WriteUnaligned32 (OUT UINT32 *Buffer, IN UINT32 Value)
{
  UINT8  *B = (UINT8 *)Buffer;

  B[0] = (UINT8)Value;
  B[1] = (UINT8)(Value >> 8);
  B[2] = (UINT8)(Value >> 16);
  B[3] = (UINT8)(Value >> 24);
  return Value;
}

UINT64 EFIAPI ReadUnaligned64 (IN CONST UINT64 *Buffer)
{
  CONST UINT8  *B = (CONST UINT8 *)Buffer;

  return (UINT64)ReadUnaligned32 ((CONST UINT32 *)B) | ((UINT64)ReadUnaligned32 ((CONST UINT32 *)(B + 4)) << 32);
}

UINT64 EFIAPI WriteUnaligned64 (OUT UINT64 *Buffer, IN UINT64 Value)
{
  UINT8  *B = (UINT8 *)Buffer;

  WriteUnaligned32 ((UINT32 *)B, (UINT32)Value);
  WriteUnaligned32 ((UINT32 *)(B + 4), (UINT32)(Value >> 32));
  return Value;
}
