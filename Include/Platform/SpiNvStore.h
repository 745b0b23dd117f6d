/** @file
  The SPI variable store protocol: the interface through which the variable
  services keep the NVRAM flash in step with the NVRAM memory copy, and the
  NVRAM description HOB of the earlier boot phase.

  Callers in other images reach the members by their offsets; on the IA32
  target the layout is 108 bytes with EraseBlocks, Write and FlushAll at
  0x28, 0x2C, 0x30 and NvramHobCopy at 0x34.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Platform/PlatformMemoryMap.h>

#define SPI_NV_STORE_PROTOCOL_GUID \
  { 0x1BB0EDF2, 0xA977, 0x4A89, { 0x89, 0x78, 0xBB, 0x98, 0xF0, 0xE0, 0xFE, 0x5A } }
#define NVRAM_HOB_GUID \
  { 0xC0EC00FD, 0xC2F8, 0x4E47, { 0x90, 0xEF, 0x9C, 0x81, 0x55, 0x28, 0x5B, 0xEC } }

#define SPI_NV_STORE_SIGNATURE  0xABCD1234u

/// Bytes of the NVRAM HOB kept in the interface.
#define NVRAM_HOB_COPY_SIZE         56
/// Offsets in the HOB (header and GUID first).
#define NVRAM_HOB_ADDRESS0_OFFSET   0x18
#define NVRAM_HOB_ADDRESS1_OFFSET   0x20
#define NVRAM_HOB_NV_SIZE_OFFSET    0x28
#define NVRAM_HOB_MODE_OFFSET       0x34
/// HobMode value for which the store installs nothing.
#define NVRAM_HOB_MODE_NO_STORE     1

/**
  The early NVRAM selection's word to DXE that the memory copy is not the
  flash store: a GUID HOB with an NVRAM_FLASH_UNREAD_HOB_DATA, produced only
  when a read of the store failed after all its attempts. The flash was left
  as it was. Whoever keeps the flash in step with the memory copy (the
  variable service, FlushAll of this protocol) must not write the memory copy
  back over the flash as it stands: the flash holds a store nobody read.
    NVRAM_UNREAD_STORE  the first block could not be read, so nothing was
                        compared: the memory copy holds the eMMC default.
    NVRAM_UNREAD_PAGES  the stores agreed, but pages of the memory copy in
                        [FirstUnreadPage, FirstUnreadPage + UnreadPages)
                        (SPI blocks 2 + page) could not be read; such a page
                        holds 0xFF.
    NVRAM_UNWRITTEN     the stores disagreed and the flash was to be rebuilt
                        from the image, but the system controller did not
                        free the mailbox for the reset that follows: the
                        memory copy holds the eMMC default, the flash what
                        the rebuild got to (all pages counted).
  The flash was left as it was, except for NVRAM_UNWRITTEN.
**/
#define NVRAM_FLASH_UNREAD_HOB_GUID \
  { 0xCE22EAD3, 0x3DD6, 0x432D, { 0xAE, 0x9D, 0x46, 0x4E, 0x1B, 0x9C, 0x1E, 0x36 } }
#define NVRAM_UNREAD_STORE  1u
#define NVRAM_UNREAD_PAGES  2u
#define NVRAM_UNWRITTEN     3u

typedef struct {
  UINT32  Reason;           ///< NVRAM_UNREAD_STORE, NVRAM_UNREAD_PAGES or NVRAM_UNWRITTEN
  UINT32  FirstUnreadPage;  ///< first page that could not be read (0 for NVRAM_UNREAD_STORE, NVRAM_UNWRITTEN)
  UINT32  UnreadPages;      ///< pages that could not be read (all for NVRAM_UNREAD_STORE, NVRAM_UNWRITTEN)
} NVRAM_FLASH_UNREAD_HOB_DATA;

/// The window of store addresses that lie SPI_NVRAM_OFFSET further into the
/// flash than their distance from NVRAM_MEMORY_BASE, and the store's size
/// when no NVRAM HOB describes it.
#define NVRAM_WINDOW_SIZE        NVRAM_STORE_SIZE
#define NVRAM_DEFAULT_SIZE       NVRAM_STORE_SIZE

typedef struct _SPI_NV_STORE_PROTOCOL SPI_NV_STORE_PROTOCOL;

/**
  Erase the flash blocks that hold [Address, Address + Size) of the memory
  copy and set those memory bytes to 0xFF.
**/
typedef EFI_STATUS (EFIAPI *SPI_NV_STORE_ERASE_BLOCKS)(
  IN SPI_NV_STORE_PROTOCOL  *This,
  IN UINTN                  Address,
  IN UINT32                 Size
  );

/**
  Copy Size bytes from Buffer into the memory copy at Address and write them
  to flash with read-back verification. Size 0 only finishes the request
  group (Address and Buffer are not used).

  @retval EFI_SUCCESS       Written and verified.
  @retval EFI_DEVICE_ERROR  The read-back did not agree; the memory copy holds
                            the new data all the same.
**/
typedef EFI_STATUS (EFIAPI *SPI_NV_STORE_WRITE)(
  IN SPI_NV_STORE_PROTOCOL  *This,
  IN UINTN                  Address,
  IN UINT32                 Size,
  IN VOID                   *Buffer
  );

/**
  Write the whole memory copy to the store's flash blocks (no erase, no
  verification).
**/
typedef EFI_STATUS (EFIAPI *SPI_NV_STORE_FLUSH_ALL)(
  IN SPI_NV_STORE_PROTOCOL  *This
  );

struct _SPI_NV_STORE_PROTOCOL {
  UINT32                     Signature;
  UINT8                      Reserved0[32];
  UINT32                     Reserved1;
  SPI_NV_STORE_ERASE_BLOCKS  EraseBlocks;
  SPI_NV_STORE_WRITE         Write;
  SPI_NV_STORE_FLUSH_ALL     FlushAll;
  UINT8                      NvramHobCopy[NVRAM_HOB_COPY_SIZE];
};

#if defined (__i386__)
static_assert (sizeof (SPI_NV_STORE_PROTOCOL) == 108, "SPI_NV_STORE_PROTOCOL size");
static_assert (__builtin_offsetof (SPI_NV_STORE_PROTOCOL, EraseBlocks) == 0x28, "EraseBlocks");
static_assert (__builtin_offsetof (SPI_NV_STORE_PROTOCOL, Write) == 0x2C, "Write");
static_assert (__builtin_offsetof (SPI_NV_STORE_PROTOCOL, FlushAll) == 0x30, "FlushAll");
static_assert (__builtin_offsetof (SPI_NV_STORE_PROTOCOL, NvramHobCopy) == 0x34, "NvramHobCopy");
#endif
