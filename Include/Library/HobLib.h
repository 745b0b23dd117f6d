/** @file
  Access to the hand-off block (HOB) list. The DXE form finds the list among
  the system configuration tables in DxeHobLibConstructor; the PEI form asks
  the PEI services for it on every call.

  Walks stop at the end-of-list HOB, and also at a HOB shorter than its
  generic header, which would otherwise never advance: such a list ends
  there. A GUID-extension HOB too short to hold its GUID is never a match.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Pi/PiHob.h>

/// The first HOB of the list (the hand-off table), or NULL when unknown.
VOID *EFIAPI GetHobList (VOID);
/// The first HOB of Type at or after HobStart, or NULL.
VOID *EFIAPI GetNextHob (IN UINT16 Type, IN CONST VOID *HobStart);
VOID *EFIAPI GetFirstHob (IN UINT16 Type);
/// The first GUID-extension HOB named Guid at or after HobStart, or NULL.
VOID *EFIAPI GetNextGuidHob (IN CONST EFI_GUID *Guid, IN CONST VOID *HobStart);
VOID *EFIAPI GetFirstGuidHob (IN CONST EFI_GUID *Guid);

/// Data and data size of a GUID-extension HOB.
#define GET_GUID_HOB_DATA(HobStart) \
  ((VOID *)((UINT8 *)(HobStart) + sizeof (EFI_HOB_GUID_TYPE)))
#define GET_GUID_HOB_DATA_SIZE(HobStart) \
  ((UINT16)(GET_HOB_LENGTH (HobStart) - sizeof (EFI_HOB_GUID_TYPE)))

/// DXE: records the HOB list of the configuration tables. EFI_NOT_FOUND
/// when the system table has none (GetHobList then returns NULL).
EFI_STATUS EFIAPI DxeHobLibConstructor (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
