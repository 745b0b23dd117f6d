/** @file
  The PPI of the early NVRAM selection: a platform PEI module calls SyncNvram
  once permanent memory is usable, with the default NVRAM image from eMMC
  already placed at BaseAddress. SyncNvram programs the memory-type ranges,
  then either keeps the SPI store (it is copied over the image) or writes the
  image into the SPI flash and requests a cold reset; with a nonzero
  SourAddress it copies that part of the store from flash instead.
**/
#pragma once
#include <Pi/PiPeiCis.h>

#define SPI_NV_STORE_PPI_GUID \
  { 0xEF1896AD, 0x7B7B, 0x426B, { 0xB3, 0x6E, 0x8D, 0x49, 0xCC, 0x6D, 0xCE, 0x53 } }

typedef struct _SPI_NV_STORE_PPI SPI_NV_STORE_PPI;

/**
  @param[in] PeiServices  Not used.
  @param[in] This         Not used.
  @param[in] BaseAddress  Physical address of the store's memory copy.
  @param[in] SourAddress  0: select the store; otherwise the address in the
                          store's memory map where the copy from flash starts.
  @param[in] Size         Bytes; only whole 4 KiB pages count.

  @retval EFI_SUCCESS  Always; flash failures are not reported.
**/
typedef EFI_STATUS (EFIAPI *SPI_NV_STORE_SYNC_NVRAM)(
  IN CONST EFI_PEI_SERVICES  **PeiServices,
  IN SPI_NV_STORE_PPI        *This,
  IN UINT32                  BaseAddress,
  IN UINT32                  SourAddress,
  IN UINT32                  Size
  );

struct _SPI_NV_STORE_PPI {
  SPI_NV_STORE_SYNC_NVRAM  SyncNvram;
};

#if defined (__i386__)
static_assert (sizeof (SPI_NV_STORE_PPI) == 4, "SPI_NV_STORE_PPI size");
#endif
