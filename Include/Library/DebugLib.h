/** @file
  Debug print with a level mask, and assertion reports. Text goes to the
  platform's debug port; an assertion report is followed by CpuDeadLoop, so
  the image stops there.
**/
#pragma once
#include <Uefi/UefiBaseType.h>

#define DEBUG_INIT      0x00000001
#define DEBUG_WARN      0x00000002
#define DEBUG_LOAD      0x00000004
#define DEBUG_FS        0x00000008
#define DEBUG_POOL      0x00000010
#define DEBUG_PAGE      0x00000020
#define DEBUG_INFO      0x00000040
#define DEBUG_DISPATCH  0x00000080
#define DEBUG_VARIABLE  0x00000100
#define DEBUG_BM        0x00000400
#define DEBUG_BLKIO     0x00001000
#define DEBUG_NET       0x00004000
#define DEBUG_UNDI      0x00010000
#define DEBUG_LOADFILE  0x00020000
#define DEBUG_EVENT     0x00080000
#define DEBUG_GCD       0x00100000
#define DEBUG_CACHE     0x00200000
#define DEBUG_VERBOSE   0x00400000
#define DEBUG_ERROR     0x80000000

#define EFI_D_INFO   DEBUG_INFO
#define EFI_D_ERROR  DEBUG_ERROR

/// Levels that reach the debug port in this build.
#define DEBUG_PRINT_LEVEL_MASK  0xFFFFFFFFu

/// I/O ports of the platform's debug console.
#define DEBUG_PORT_DATA   0x402
#define DEBUG_PORT_LEVEL  0x404

VOID EFIAPI DebugPrint (IN UINTN ErrorLevel, IN CONST CHAR8 *Format, ...);
VOID EFIAPI DebugVPrint (IN UINTN ErrorLevel, IN CONST CHAR8 *Format, IN VA_LIST Marker);
[[noreturn]] VOID EFIAPI DebugAssert (IN CONST CHAR8 *FileName, IN UINTN LineNumber, IN CONST CHAR8 *Description);

#define DEBUG(Expression)  DebugPrint Expression

#define ASSERT(Expression) \
  do { \
    if (!(Expression)) { \
      DebugAssert (__FILE_NAME__, __LINE__, #Expression); \
    } \
  } while (FALSE)

#define ASSERT_EFI_ERROR(StatusParameter) \
  do { \
    if (EFI_ERROR (StatusParameter)) { \
      DEBUG ((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", StatusParameter)); \
      DebugAssert (__FILE_NAME__, __LINE__, "!EFI_ERROR (" #StatusParameter ")"); \
    } \
  } while (FALSE)
