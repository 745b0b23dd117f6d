/** @file
  Dynamic PCD access by token number through the PCD protocol (DXE, located
  once in DxePcdLibConstructor) or the PCD PPI (PEI, located on every call
  through the PEI services table pointer), and by token space GUID and token
  number through the PI forms of both. A missing protocol or PPI is a fatal
  assertion.

  The Set functions return the status of the database: RETURN_SUCCESS, or an
  error such as RETURN_NOT_FOUND (no such token) or RETURN_INVALID_PARAMETER
  (the size does not match the token). LibPcdSetPtrS updates *SizeOfBuffer as
  the database does.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Pi/Pcd.h>
#include <Library/BaseLib.h>

UINT8   EFIAPI LibPcdGet8 (IN UINTN TokenNumber);
UINT16  EFIAPI LibPcdGet16 (IN UINTN TokenNumber);
UINT32  EFIAPI LibPcdGet32 (IN UINTN TokenNumber);
UINT64  EFIAPI LibPcdGet64 (IN UINTN TokenNumber);
VOID   *EFIAPI LibPcdGetPtr (IN UINTN TokenNumber);
BOOLEAN EFIAPI LibPcdGetBool (IN UINTN TokenNumber);
UINTN   EFIAPI LibPcdGetSize (IN UINTN TokenNumber);

RETURN_STATUS EFIAPI LibPcdSet8S (IN UINTN TokenNumber, IN UINT8 Value);
RETURN_STATUS EFIAPI LibPcdSet16S (IN UINTN TokenNumber, IN UINT16 Value);
RETURN_STATUS EFIAPI LibPcdSet32S (IN UINTN TokenNumber, IN UINT32 Value);
RETURN_STATUS EFIAPI LibPcdSet64S (IN UINTN TokenNumber, IN UINT64 Value);
RETURN_STATUS EFIAPI LibPcdSetPtrS (IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer, IN CONST VOID *Buffer);
RETURN_STATUS EFIAPI LibPcdSetBoolS (IN UINTN TokenNumber, IN BOOLEAN Value);

UINT8   EFIAPI LibPcdGetEx8 (IN CONST GUID *Guid, IN UINTN TokenNumber);
UINT16  EFIAPI LibPcdGetEx16 (IN CONST GUID *Guid, IN UINTN TokenNumber);
UINT32  EFIAPI LibPcdGetEx32 (IN CONST GUID *Guid, IN UINTN TokenNumber);
UINT64  EFIAPI LibPcdGetEx64 (IN CONST GUID *Guid, IN UINTN TokenNumber);
VOID   *EFIAPI LibPcdGetExPtr (IN CONST GUID *Guid, IN UINTN TokenNumber);
BOOLEAN EFIAPI LibPcdGetExBool (IN CONST GUID *Guid, IN UINTN TokenNumber);
UINTN   EFIAPI LibPcdGetExSize (IN CONST GUID *Guid, IN UINTN TokenNumber);

RETURN_STATUS EFIAPI LibPcdSetEx8S (IN CONST GUID *Guid, IN UINTN TokenNumber, IN UINT8 Value);
RETURN_STATUS EFIAPI LibPcdSetEx16S (IN CONST GUID *Guid, IN UINTN TokenNumber, IN UINT16 Value);
RETURN_STATUS EFIAPI LibPcdSetEx32S (IN CONST GUID *Guid, IN UINTN TokenNumber, IN UINT32 Value);
RETURN_STATUS EFIAPI LibPcdSetEx64S (IN CONST GUID *Guid, IN UINTN TokenNumber, IN UINT64 Value);
RETURN_STATUS EFIAPI LibPcdSetExPtrS (IN CONST GUID *Guid, IN UINTN TokenNumber, IN OUT UINTN *SizeOfBuffer, IN CONST VOID *Buffer);
RETURN_STATUS EFIAPI LibPcdSetExBoolS (IN CONST GUID *Guid, IN UINTN TokenNumber, IN BOOLEAN Value);

/// DXE: locates the PCD protocol and the PI PCD protocol.
EFI_STATUS EFIAPI DxePcdLibConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
