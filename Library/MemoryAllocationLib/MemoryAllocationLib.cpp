/** @file
  Pool and page allocation over the boot services.
**/
#include <Library/MemoryAllocationLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/IoLib.h>
#include <Library/UefiBootServicesTableLib.h>

STATIC
VOID *
InternalAllocatePages (
  IN EFI_MEMORY_TYPE  MemoryType,
  IN UINTN            Pages
  )
{
  EFI_PHYSICAL_ADDRESS  Memory;

  if (Pages == 0) {
    return NULL;
  }
  if (EFI_ERROR (gBS->AllocatePages (AllocateAnyPages, MemoryType, Pages, &Memory))) {
    return NULL;
  }
  return PhysicalToPointer (Memory);
}

VOID *EFIAPI AllocatePages (IN UINTN Pages)         { return InternalAllocatePages (EfiBootServicesData, Pages); }
VOID *EFIAPI AllocateRuntimePages (IN UINTN Pages)  { return InternalAllocatePages (EfiRuntimeServicesData, Pages); }
VOID *EFIAPI AllocateReservedPages (IN UINTN Pages) { return InternalAllocatePages (EfiReservedMemoryType, Pages); }

VOID
EFIAPI
FreePages (
  IN VOID   *Buffer,
  IN UINTN  Pages
  )
{
  if (Buffer == NULL || Pages == 0) {
    return;
  }
  gBS->FreePages (PointerToPhysical (Buffer), Pages);
}

STATIC
VOID *
InternalAllocatePool (
  IN EFI_MEMORY_TYPE  MemoryType,
  IN UINTN            AllocationSize
  )
{
  VOID  *Buffer;

  if (EFI_ERROR (gBS->AllocatePool (MemoryType, AllocationSize, &Buffer))) {
    return NULL;
  }
  return Buffer;
}

STATIC
VOID *
InternalAllocateZeroPool (
  IN EFI_MEMORY_TYPE  MemoryType,
  IN UINTN            AllocationSize
  )
{
  VOID  *Buffer = InternalAllocatePool (MemoryType, AllocationSize);

  if (Buffer != NULL) {
    ZeroMem (Buffer, AllocationSize);
  }
  return Buffer;
}

STATIC
VOID *
InternalAllocateCopyPool (
  IN EFI_MEMORY_TYPE  MemoryType,
  IN UINTN            AllocationSize,
  IN CONST VOID       *Source
  )
{
  VOID  *Buffer;

  if (Source == NULL && AllocationSize != 0) {
    return NULL;
  }
  Buffer = InternalAllocatePool (MemoryType, AllocationSize);
  if (Buffer != NULL) {
    CopyMem (Buffer, Source, AllocationSize);
  }
  return Buffer;
}

VOID *EFIAPI AllocatePool (IN UINTN AllocationSize)             { return InternalAllocatePool (EfiBootServicesData, AllocationSize); }
VOID *EFIAPI AllocateRuntimePool (IN UINTN AllocationSize)      { return InternalAllocatePool (EfiRuntimeServicesData, AllocationSize); }
VOID *EFIAPI AllocateReservedPool (IN UINTN AllocationSize)     { return InternalAllocatePool (EfiReservedMemoryType, AllocationSize); }
VOID *EFIAPI AllocateZeroPool (IN UINTN AllocationSize)         { return InternalAllocateZeroPool (EfiBootServicesData, AllocationSize); }
VOID *EFIAPI AllocateRuntimeZeroPool (IN UINTN AllocationSize)  { return InternalAllocateZeroPool (EfiRuntimeServicesData, AllocationSize); }
VOID *EFIAPI AllocateReservedZeroPool (IN UINTN AllocationSize) { return InternalAllocateZeroPool (EfiReservedMemoryType, AllocationSize); }

VOID *EFIAPI AllocateCopyPool (IN UINTN AllocationSize, IN CONST VOID *Buffer)
{
  return InternalAllocateCopyPool (EfiBootServicesData, AllocationSize, Buffer);
}

VOID *EFIAPI AllocateRuntimeCopyPool (IN UINTN AllocationSize, IN CONST VOID *Buffer)
{
  return InternalAllocateCopyPool (EfiRuntimeServicesData, AllocationSize, Buffer);
}

VOID *
EFIAPI
ReallocatePool (
  IN UINTN  OldSize,
  IN UINTN  NewSize,
  IN VOID   *OldBuffer OPTIONAL
  )
{
  VOID  *NewBuffer = AllocateZeroPool (NewSize);

  if (NewBuffer != NULL && OldBuffer != NULL) {
    CopyMem (NewBuffer, OldBuffer, OldSize < NewSize ? OldSize : NewSize);
    FreePool (OldBuffer);
  }
  return NewBuffer;
}

VOID
EFIAPI
FreePool (
  IN VOID  *Buffer
  )
{
  if (Buffer != NULL) {
    gBS->FreePool (Buffer);
  }
}
