/** @file
  Internal declarations of the ESRT publishing driver.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Platform/EsrtPublish.h>

extern ESRT_STUB_PROTOCOL  mEsrtStubProtocol;

/**
  Allocate the table in runtime-services data and fill it: the header and
  the system-firmware entry.

  @param[out] Table      The new table.
  @param[out] TableSize  Its size in bytes.

  @retval EFI_SUCCESS           Built.
  @retval EFI_OUT_OF_RESOURCES  No pool.
**/
EFI_STATUS EFIAPI BuildEsrt (OUT PLATFORM_ESRT **Table, OUT UINTN *TableSize);

/**
  Append the next entry, the system firmware, to the table. A table already
  holding FwResourceCountMax entries is left as it is.
**/
VOID EFIAPI FillEsrtEntry (IN OUT PLATFORM_ESRT *Table);

EFI_STATUS EFIAPI EsrtPublishDxeEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
