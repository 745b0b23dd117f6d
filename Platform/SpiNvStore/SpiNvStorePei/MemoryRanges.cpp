/** @file
  The memory-type ranges of the memory map, programmed before the store is
  touched: legacy areas below 1 MiB, write-back memory up to the top of
  memory the host bridge reports, uncacheable above.
**/
#include "SpiNvStorePei.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MtrrLib.h>

VOID
ProgramMemoryRanges (
  VOID
  )
{
  UINT32      TopOfMemory;
  MTRR_STATE  Cleared;
  UINTN       Index;

  MmioWrite32 (MESSAGE_BUS_CONTROL_ADDRESS, MESSAGE_BUS_READ_TOP_OF_MEMORY);
  TopOfMemory = MmioRead32 (MESSAGE_BUS_DATA_ADDRESS) - TOP_OF_MEMORY_RESERVED;
  DEBUG ((DEBUG_INFO, "MTRR programming TopOfMemory:%x ", TopOfMemory));

  DEBUG ((DEBUG_INFO, "."));
  if (MtrrSupported ()) {
    ZeroMem (&Cleared, sizeof (Cleared));
    MtrrSetAllMtrrs (&Cleared);
  }

  DEBUG ((DEBUG_INFO, "."));
  {
    CONST struct {
      UINT64  Base;
      UINT64  Length;
      UINT32  Type;
    } Ranges[] = {
      { 0x0,         0xA0000,                          MTRR_TYPE_WRITE_BACK  },
      { 0xA0000,     0x20000,                          MTRR_TYPE_UNCACHEABLE },
      { 0xC0000,     0x40000,                          MTRR_TYPE_WRITE_BACK  },
      { 0xF0000,     0x10000,                          MTRR_TYPE_UNCACHEABLE },
      { 0x100000,    (UINT32)(TopOfMemory - 0x100000), MTRR_TYPE_WRITE_BACK  },
      { TopOfMemory, 0x100000,                         MTRR_TYPE_UNCACHEABLE },
    };

    //
    // The results are not checked: a range the registers cannot take keeps
    // the type it had.
    //
    for (Index = 0; Index < sizeof (Ranges) / sizeof (Ranges[0]); Index++) {
      MtrrSetMemoryAttribute (Ranges[Index].Base, Ranges[Index].Length, Ranges[Index].Type);
      if (Index < 4) {
        DEBUG ((DEBUG_INFO, "."));
      }
    }
  }
}
