/** @file
  Pool and page allocation through the boot services (gBS). The plain forms
  allocate boot-services data; the Runtime forms runtime-services data; the
  Reserved forms reserved memory. Every allocator returns NULL on failure.
**/
#pragma once
#include <Uefi/Uefi.h>

/// Pages: NULL for 0 pages. The pointer is the firmware's view of the pages.
VOID *EFIAPI AllocatePages (IN UINTN Pages);
VOID *EFIAPI AllocateRuntimePages (IN UINTN Pages);
VOID *EFIAPI AllocateReservedPages (IN UINTN Pages);
VOID EFIAPI FreePages (IN VOID *Buffer, IN UINTN Pages);

VOID *EFIAPI AllocatePool (IN UINTN AllocationSize);
VOID *EFIAPI AllocateRuntimePool (IN UINTN AllocationSize);
VOID *EFIAPI AllocateReservedPool (IN UINTN AllocationSize);
VOID *EFIAPI AllocateZeroPool (IN UINTN AllocationSize);
VOID *EFIAPI AllocateRuntimeZeroPool (IN UINTN AllocationSize);
VOID *EFIAPI AllocateReservedZeroPool (IN UINTN AllocationSize);
/// A pool copy of AllocationSize bytes of Buffer.
VOID *EFIAPI AllocateCopyPool (IN UINTN AllocationSize, IN CONST VOID *Buffer);
VOID *EFIAPI AllocateRuntimeCopyPool (IN UINTN AllocationSize, IN CONST VOID *Buffer);
/// A new boot-services pool buffer of NewSize bytes holding the first
/// MIN(OldSize, NewSize) bytes of OldBuffer (which may be NULL); OldBuffer is
/// freed on success and kept on failure.
VOID *EFIAPI ReallocatePool (IN UINTN OldSize, IN UINTN NewSize, IN VOID *OldBuffer OPTIONAL);
/// Frees a pool buffer; NULL is ignored.
VOID EFIAPI FreePool (IN VOID *Buffer);
