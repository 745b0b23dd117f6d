/** @file
  Copy, comparison and zero test of GUIDs, byte-wise so that a GUID inside a
  packed structure may be unaligned.
**/
#include <Library/BaseMemoryLib.h>

GUID *EFIAPI CopyGuid (OUT GUID *DestinationGuid, IN CONST GUID *SourceGuid)
{
  CopyMem (DestinationGuid, SourceGuid, sizeof (GUID));
  return DestinationGuid;
}

BOOLEAN EFIAPI CompareGuid (IN CONST GUID *Guid1, IN CONST GUID *Guid2)
{
  return CompareMem (Guid1, Guid2, sizeof (GUID)) == 0 ? TRUE : FALSE;
}

BOOLEAN EFIAPI IsZeroGuid (IN CONST GUID *Guid)
{
  CONST UINT8  *Bytes = (CONST UINT8 *)Guid;
  UINTN        Index;

  for (Index = 0; Index < sizeof (GUID); Index++) {
    if (Bytes[Index] != 0) {
      return FALSE;
    }
  }
  return TRUE;
}
