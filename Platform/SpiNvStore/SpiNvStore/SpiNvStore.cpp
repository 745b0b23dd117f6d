/** @file
  The SPI variable store: keeps the NVRAM flash in step with the NVRAM memory
  copy, at boot and at OS runtime. It knows nothing of variables, only of
  addresses, sizes and 4 KiB blocks; every flash access is an SPI request to
  the system controller inside the mailbox arbitration.

  Memory address NvBase + k inside the window corresponds to SPI offset
  0x2000 + k. The members call no boot service and allocate nothing, so they
  work after ExitBootServices through the converted interface.

  A range is checked before anything is touched: one that lies below the
  memory copy, wraps, or reaches flash outside the store's blocks (the
  reserved blocks before it, the identity backup area, the rest of the
  device) is refused with EFI_INVALID_PARAMETER, and neither memory nor flash
  changes. A block write reads only pages of the memory copy, so one from
  past the window (whose pages would lie past the copy) is refused; a small
  write or an erase there touches only the bytes the caller named.
**/
#include "SpiNvStore.h"

#include <Guid/StandardGuids.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HobLib.h>
#include <Library/IoLib.h>
#include <Library/IpcMailboxLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

STATIC SPI_NV_STORE_PROTOCOL  mSpiNvStore;
STATIC EFI_GUID               mSpiNvStoreProtocolGuid = SPI_NV_STORE_PROTOCOL_GUID;
STATIC UINTN                  mNvBase;
STATIC UINT32                 mNvSize;
STATIC UINTN                  mNvramWindowBase;
STATIC CONST UINT32           mNvramWindowSize = NVRAM_WINDOW_SIZE;
STATIC UINT8                  *mIpcSharedBuffer;
STATIC UINT8                  *mVerifyBuffer;
STATIC EFI_EVENT              mVirtualAddressChangeEvent;
/// The early selection could not read the flash store: the memory copy is
/// not what the flash holds, so it is never written back whole.
STATIC BOOLEAN                mFlashUnread;

VOID
EFIAPI
SpiNvBlockOf (
  IN  UINTN               Address,
  IN  UINT32              Size,
  OUT SPI_NV_BLOCK_RANGE  *Range
  )
{
  UINT32  End;

  Range->Offset   = (UINT32)(Address - mNvBase);
  Range->InWindow = (Address >= mNvramWindowBase) && (Address < mNvramWindowBase + mNvramWindowSize);
  if (Range->InWindow) {
    Range->Offset += SPI_NVRAM_OFFSET;
  }
  End               = Range->Offset + Size;
  Range->FirstBlock = Range->Offset / SPI_BLOCK_SIZE;
  Range->EndBlock   = End / SPI_BLOCK_SIZE + (((End % SPI_BLOCK_SIZE) != 0) ? 1 : 0);
}

UINTN
EFIAPI
SpiNvPageOfBlock (
  IN CONST SPI_NV_BLOCK_RANGE  *Range,
  IN UINT32                    Block
  )
{
  if (Range->InWindow) {
    return mNvBase + (UINTN)(Block - 2) * SPI_BLOCK_SIZE;
  }
  return mNvBase + (UINTN)Block * SPI_BLOCK_SIZE;
}

/**
  Translate [Address, Address + Size) and check that the flash it touches lies
  in the store's blocks: the bytes themselves, or the whole blocks that hold
  them when WholeBlocks. All arithmetic is wide, so nothing wraps.
**/
STATIC
EFI_STATUS
CheckedBlockOf (
  IN  UINTN               Address,
  IN  UINT32              Size,
  IN  BOOLEAN             WholeBlocks,
  OUT SPI_NV_BLOCK_RANGE  *Range
  )
{
  UINT64  Start;
  UINT64  End;

  if ((Address < mNvBase) || ((UINT64)(Address - mNvBase) > SPI_NVRAM_OFFSET + mNvramWindowSize)) {
    return EFI_INVALID_PARAMETER;
  }
  if ((UINT64)Size > SPI_NVRAM_OFFSET + mNvramWindowSize) {
    return EFI_INVALID_PARAMETER;
  }
  SpiNvBlockOf (Address, Size, Range);
  Start = Range->Offset;
  End   = (UINT64)Range->Offset + Size;
  if (WholeBlocks) {
    Start = (UINT64)Range->FirstBlock * SPI_BLOCK_SIZE;
    End   = (UINT64)Range->EndBlock * SPI_BLOCK_SIZE;
  }
  if ((Start < SPI_NVRAM_OFFSET) || (End > SPI_NVRAM_OFFSET + (UINT64)mNvramWindowSize)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

/**
  Whether every block of Range is fed from a page inside the memory copy
  (outside the window, pages are counted from NvBase unshifted and the last
  ones lie past the copy).
**/
STATIC
BOOLEAN
PagesInCopy (
  IN CONST SPI_NV_BLOCK_RANGE  *Range
  )
{
  if (Range->EndBlock <= Range->FirstBlock) {
    return TRUE;
  }
  return (SpiNvPageOfBlock (Range, Range->FirstBlock) >= mNvBase) &&
         (SpiNvPageOfBlock (Range, Range->EndBlock - 1) - mNvBase <= mNvramWindowSize - SPI_BLOCK_SIZE);
}

/**
  Send one request again while it fails, five sends in all, then finish the
  group. Returns the status of the last send.
**/
STATIC
EFI_STATUS
SendWithRetries (
  IN UINT8   SubCommand,
  IN UINT32  Size,
  IN UINT32  Offset
  )
{
  UINTN       Attempt;
  EFI_STATUS  Status;

  Status = EFI_SUCCESS;
  for (Attempt = 0; Attempt < SPI_SEND_ATTEMPTS; Attempt++) {
    Status = SpiRequestArbitrated (SubCommand, IPC_SHARED_BUFFER, Size, Offset);
    if (!EFI_ERROR (Status)) {
      break;
    }
  }
  SpiRequestArbitrated (SPI_SUB_FINISH, IPC_SHARED_BUFFER, 0, 0);
  return Status;
}

STATIC
EFI_STATUS
SendFinish (
  VOID
  )
{
  return SpiRequestArbitrated (SPI_SUB_FINISH, IPC_SHARED_BUFFER, 0, 0);
}

/**
  Write Length bytes staged in the shared buffer to Offset, then read them
  back and compare. TRUE when the flash holds them.
**/
STATIC
BOOLEAN
WriteAndVerify (
  IN UINT32  Offset,
  IN UINT32  Length
  )
{
  SendWithRetries (SPI_SUB_WRITE, Length, Offset);
  CopyMem (mVerifyBuffer, mIpcSharedBuffer, Length);
  //
  // A read that delivers nothing must not pass: neither one the controller
  // refused or never finished (the shared buffer then still holds the bytes
  // staged for the write, which would compare equal to themselves), nor one
  // that left its start unwritten.
  //
  SetMem (mIpcSharedBuffer, 4, 0xFF);
  if (EFI_ERROR (SendWithRetries (SPI_SUB_READ, Length, Offset))) {
    return FALSE;
  }
  return CompareMem (mIpcSharedBuffer, mVerifyBuffer, Length) == 0;
}

EFI_STATUS
EFIAPI
SpiNvEraseBlocks (
  IN SPI_NV_STORE_PROTOCOL  *This,
  IN UINTN                  Address,
  IN UINT32                 Size
  )
{
  SPI_NV_BLOCK_RANGE  Range;
  UINT32              Block;
  EFI_STATUS          Status;

  Status = CheckedBlockOf (Address, Size, TRUE, &Range);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  SetMem ((VOID *)Address, Size, 0xFF);
  for (Block = Range.FirstBlock; Block < Range.EndBlock; Block++) {
    SendWithRetries (SPI_SUB_ERASE, SPI_BLOCK_SIZE, Block * SPI_BLOCK_SIZE);
    Status = EFI_SUCCESS;
  }
  return Status;
}

STATIC
EFI_STATUS
SmallWrite (
  IN UINTN                     Address,
  IN UINT32                    Size,
  IN VOID                      *Buffer,
  IN CONST SPI_NV_BLOCK_RANGE  *Range
  )
{
  UINTN        Round;
  UINT32       Offset;
  UINT32       Length;
  CONST UINT8  *Source;

  for (Round = 0; Round < SPI_VERIFY_ATTEMPTS; Round++) {
    //
    // Transfers are 2-byte aligned; the extra bytes come from the memory
    // copy, which already holds the new data.
    //
    if ((Range->Offset & 1) != 0) {
      Offset = Range->Offset - 1;
      Length = (Size + 1 + 1) & ~(UINT32)1;
      Source = (CONST UINT8 *)(Address - 1);
    } else if ((Size & 1) != 0) {
      Offset = Range->Offset;
      Length = Size + 1;
      Source = (CONST UINT8 *)Address;
    } else {
      Offset = Range->Offset;
      Length = Size;
      Source = (CONST UINT8 *)Buffer;
    }
    CopyMem (mIpcSharedBuffer, Source, Length);
    if (WriteAndVerify (Offset, Length)) {
      return EFI_SUCCESS;
    }
  }
  return EFI_DEVICE_ERROR;
}

STATIC
EFI_STATUS
BlockWrite (
  IN CONST SPI_NV_BLOCK_RANGE  *Range
  )
{
  UINT32  Block;
  UINT32  Count;
  UINT32  Verified;
  UINTN   Round;

  Count    = 0;
  Verified = 0;
  for (Block = Range->FirstBlock; Block < Range->EndBlock; Block++) {
    Count++;
    for (Round = 0; Round < SPI_VERIFY_ATTEMPTS; Round++) {
      CopyMem (mIpcSharedBuffer, (CONST VOID *)SpiNvPageOfBlock (Range, Block), SPI_BLOCK_SIZE);
      if (WriteAndVerify (Block * SPI_BLOCK_SIZE, SPI_BLOCK_SIZE)) {
        Verified++;
        break;
      }
    }
  }
  return (Verified == Count) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS
EFIAPI
SpiNvWrite (
  IN SPI_NV_STORE_PROTOCOL  *This,
  IN UINTN                  Address,
  IN UINT32                 Size,
  IN VOID                   *Buffer
  )
{
  SPI_NV_BLOCK_RANGE  Range;
  EFI_STATUS          Status;

  if (Size == 0) {
    return SendFinish ();
  }

  if (Buffer == NULL) {
    return EFI_INVALID_PARAMETER;
  }
  Status = CheckedBlockOf (Address, Size, Size > SPI_SMALL_WRITE_MAX, &Range);
  if (EFI_ERROR (Status)) {
    return Status;
  }
  if ((Size > SPI_SMALL_WRITE_MAX) && !PagesInCopy (&Range)) {
    return EFI_INVALID_PARAMETER;
  }

  SetMem (mIpcSharedBuffer, IPC_SHARED_BUFFER_SIZE, 0);
  CopyMem ((VOID *)Address, Buffer, Size);
  if (Size <= SPI_SMALL_WRITE_MAX) {
    return SmallWrite (Address, Size, Buffer, &Range);
  }
  //
  // A block write rewrites whole blocks from the memory copy; it never
  // erases, the caller erases beforehand where the flash needs it.
  //
  return BlockWrite (&Range);
}

EFI_STATUS
EFIAPI
SpiNvFlushAll (
  IN SPI_NV_STORE_PROTOCOL  *This
  )
{
  UINT32      Page;
  UINT32      Pages;
  EFI_STATUS  Status;

  if (mFlashUnread) {
    return EFI_NOT_READY;
  }
  //
  // Never past the store's blocks, whatever size the HOB gave.
  //
  Pages  = ((mNvSize < mNvramWindowSize) ? mNvSize : mNvramWindowSize) / SPI_BLOCK_SIZE;
  Status = EFI_SUCCESS;
  for (Page = 0; Page < Pages; Page++) {
    CopyMem (mIpcSharedBuffer, (CONST VOID *)(mNvBase + (UINTN)Page * SPI_BLOCK_SIZE), SPI_BLOCK_SIZE);
    SpiRequestArbitrated (SPI_SUB_WRITE, IPC_SHARED_BUFFER, SPI_BLOCK_SIZE, SPI_NVRAM_OFFSET + Page * SPI_BLOCK_SIZE);
    Status = SendFinish ();
  }
  return Status;
}

/**
  Convert one of the 32-bit address fields of the HOB copy in place. On the
  IA32 target the field is a pointer. On the 64-bit host the field is widened
  for the call; the runtime RAM has 32-bit virtual addresses there too, and
  only when the host could not place it below 4 GiB is the answer wider than
  the field, which then keeps its value.
**/
STATIC
VOID
ConvertHobAddressField (
  IN UINT8  *Field
  )
{
#if defined (__i386__)
  gRT->ConvertPointer (0, (VOID **)Field);
#else
  UINTN  Value;

  Value = (UINTN)(*(UINT32 *)Field);
  if (!EFI_ERROR (gRT->ConvertPointer (0, (VOID **)&Value)) && Value <= MAX_UINT32) {
    *(UINT32 *)Field = (UINT32)Value;
  }
#endif
}

STATIC
VOID
EFIAPI
SpiNvVirtualAddressChange (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  gRT->ConvertPointer (0, (VOID **)&mNvBase);
  gRT->ConvertPointer (0, (VOID **)&mIpcSharedBuffer);
  gRT->ConvertPointer (0, (VOID **)&mNvramWindowBase);
  gRT->ConvertPointer (0, (VOID **)&mSpiNvStore.EraseBlocks);
  gRT->ConvertPointer (0, (VOID **)&mSpiNvStore.Write);
  gRT->ConvertPointer (0, (VOID **)&mSpiNvStore.FlushAll);
  ConvertHobAddressField (&mSpiNvStore.NvramHobCopy[NVRAM_HOB_ADDRESS0_OFFSET]);
  ConvertHobAddressField (&mSpiNvStore.NvramHobCopy[NVRAM_HOB_ADDRESS1_OFFSET]);
  gRT->ConvertPointer (0, (VOID **)&mVerifyBuffer);
}

EFI_STATUS
EFIAPI
SpiNvStoreEntryPoint (
  IN EFI_HANDLE        ImageHandle,
  IN EFI_SYSTEM_TABLE  *SystemTable
  )
{
  VOID                    *HobList;
  SPI_NV_HOB_FACTS        Facts;
  EFI_HANDLE              Handle;

  ZeroMem (&mSpiNvStore, sizeof (mSpiNvStore));
  mSpiNvStore.Signature   = SPI_NV_STORE_SIGNATURE;
  mSpiNvStore.EraseBlocks = SpiNvEraseBlocks;
  mSpiNvStore.Write       = SpiNvWrite;
  mSpiNvStore.FlushAll    = SpiNvFlushAll;

  mNvBase          = (UINTN)PhysicalToPointer (NVRAM_MEMORY_BASE);
  mNvramWindowBase = mNvBase;
  mIpcSharedBuffer = (UINT8 *)PhysicalToPointer (IPC_SHARED_BUFFER);
  mVerifyBuffer    = (UINT8 *)PhysicalToPointer (NVRAM_VERIFY_BUFFER);

  HobList = NULL;
  if (EFI_ERROR (EfiGetSystemConfigurationTable (&gEfiHobListGuid, &HobList))) {
    HobList = NULL;
  }
  SpiNvReadHobList (HobList, &Facts);
  CopyMem (mSpiNvStore.NvramHobCopy, Facts.Copy, NVRAM_HOB_COPY_SIZE);
  mNvSize = Facts.NvSize;
  if (Facts.Mode == NVRAM_HOB_MODE_NO_STORE) {
    return EFI_SUCCESS;
  }
  mFlashUnread = Facts.FlashUnread;

  Handle = ImageHandle;
  gBS->InstallMultipleProtocolInterfaces (&Handle, &mSpiNvStoreProtocolGuid, &mSpiNvStore, NULL);

  return gBS->CreateEventEx (
                EVT_NOTIFY_SIGNAL,
                TPL_NOTIFY,
                SpiNvVirtualAddressChange,
                NULL,
                &gEfiEventVirtualAddressChangeGuid,
                &mVirtualAddressChangeEvent
                );
}
