/** @file
  Memory copy, fill, compare and scan, and GUID helpers. Lengths are in
  bytes; a length of 0 touches no memory. CopyMem handles overlapping
  buffers in either direction.
**/
#pragma once
#include <Uefi/UefiBaseType.h>

/// Returns DestinationBuffer.
VOID *EFIAPI CopyMem (OUT VOID *DestinationBuffer, IN CONST VOID *SourceBuffer, IN UINTN Length);
/// Fill functions return Buffer.
VOID *EFIAPI SetMem (OUT VOID *Buffer, IN UINTN Length, IN UINT8 Value);
/// Fills Length / 2 whole 16-bit elements; a trailing odd byte is left alone.
VOID *EFIAPI SetMem16 (OUT VOID *Buffer, IN UINTN Length, IN UINT16 Value);
/// Fills Length / 4 whole 32-bit elements.
VOID *EFIAPI SetMem32 (OUT VOID *Buffer, IN UINTN Length, IN UINT32 Value);
VOID *EFIAPI ZeroMem (OUT VOID *Buffer, IN UINTN Length);
/// 0 when equal; otherwise the difference of the first differing bytes (unsigned).
INTN EFIAPI CompareMem (IN CONST VOID *DestinationBuffer, IN CONST VOID *SourceBuffer, IN UINTN Length);
/// The first byte equal to Value, or NULL.
VOID *EFIAPI ScanMem8 (IN CONST VOID *Buffer, IN UINTN Length, IN UINT8 Value);

GUID *EFIAPI CopyGuid (OUT GUID *DestinationGuid, IN CONST GUID *SourceGuid);
BOOLEAN EFIAPI CompareGuid (IN CONST GUID *Guid1, IN CONST GUID *Guid2);
BOOLEAN EFIAPI IsZeroGuid (IN CONST GUID *Guid);
