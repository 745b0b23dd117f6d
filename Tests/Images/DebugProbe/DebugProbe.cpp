/** @file
  A test image for the debug library: a message at the information level and
  one at the error level, one at a level outside the print mask, one longer
  than the debug message buffer, and then a failing assertion, after which
  the image stops.
**/
#include <Uefi/Uefi.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

STATIC CHAR8  mLongMessage[600 + 1];

EFI_STATUS EFIAPI DebugProbeEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable)
{
  UINTN  Count = 2;

  DEBUG ((DEBUG_INFO, "DebugProbe info %a %d 0x%x\n", "text", -7, 0xBEEFu));
  DEBUG ((DEBUG_ERROR, "DebugProbe error %r\n", EFI_DEVICE_ERROR));
  DEBUG ((0, "DebugProbe dropped\n"));
  SetMem (mLongMessage, sizeof (mLongMessage) - 1, 'L');
  DEBUG ((DEBUG_INFO, "%a\n", mLongMessage));
  ASSERT (Count == 3);
  return EFI_SUCCESS;
}
