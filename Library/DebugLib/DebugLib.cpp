/** @file
  Debug print and assertion reports on the platform's debug port: each
  message writes its level to the level port, then its characters one by
  one to the data port. An assertion report ends in CpuDeadLoop.
**/
#include <Library/DebugLib.h>
#include <Library/CpuLib.h>
#include <Library/IoLib.h>
#include <Library/PrintLib.h>

/// Longest message, terminator included; longer text is cut off.
#define DEBUG_MESSAGE_BUFFER_SIZE  512

VOID
EFIAPI
DebugVPrint (
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Format,
  IN VA_LIST      Marker
  )
{
  CHAR8  Buffer[DEBUG_MESSAGE_BUFFER_SIZE];
  UINTN  Length;
  UINTN  Index;

  if ((ErrorLevel & DEBUG_PRINT_LEVEL_MASK) == 0) {
    return;
  }
  Length = AsciiVSPrint (Buffer, sizeof (Buffer), Format, Marker);
  IoWrite32 (DEBUG_PORT_LEVEL, (UINT32)ErrorLevel);
  for (Index = 0; Index < Length; Index++) {
    IoWrite8 (DEBUG_PORT_DATA, (UINT8)Buffer[Index]);
  }
}

VOID
EFIAPI
DebugPrint (
  IN UINTN        ErrorLevel,
  IN CONST CHAR8  *Format,
  ...
  )
{
  VA_LIST  Marker;

  VA_START (Marker, Format);
  DebugVPrint (ErrorLevel, Format, Marker);
  VA_END (Marker);
}

VOID
EFIAPI
DebugAssert (
  IN CONST CHAR8  *FileName,
  IN UINTN        LineNumber,
  IN CONST CHAR8  *Description
  )
{
  DebugPrint (DEBUG_ERROR, "ASSERT %a(%d): %a\n", FileName, LineNumber, Description);
  CpuDeadLoop ();
}
