/** @file
  The checks that run our images under a UEFI platform: QEMU with OVMF,
  or the KP630X board itself. Each group loads one image from the
  application's own volume, starts it and examines what it published,
  using only UEFI services. Where the two platforms differ (the chipset,
  the NVRAM HOB that only this board's early phase leaves), a check asks
  the platform what to expect. Variables a group changes are put back as
  they were when it ends.

  Every check prints one line on the console:
    KP-CHECK <group> <check> PASS
    KP-CHECK <group> <check> FAIL <what was seen>
  A group whose image is not on the volume prints
    KP-CHECK <group> - SKIP <file> not on the volume
  and the run ends with "KP-CHECK-END". On this board the application then
  returns to the boot manager through Exit, with EFI_ABORTED and the count
  of failed checks as its exit data when a check failed; elsewhere it shuts
  the machine down.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Uefi/Protocol/LoadedImage.h>

/// Print the result line of one check; the detail is printed on failure.
VOID EFIAPI CheckReport (IN CONST CHAR8 *Group, IN CONST CHAR8 *Check, IN BOOLEAN Passed, IN CONST CHAR8 *DetailFormat, ...);

/// Check that Length bytes at Actual equal Expected; the detail names the first difference.
BOOLEAN EFIAPI CheckBytes (IN CONST CHAR8 *Group, IN CONST CHAR8 *Check, IN CONST VOID *Actual, IN CONST VOID *Expected, IN UINTN Length);

/// Check a status against the expected one.
BOOLEAN EFIAPI CheckStatus (IN CONST CHAR8 *Group, IN CONST CHAR8 *Check, IN EFI_STATUS Actual, IN EFI_STATUS Expected);

/// TRUE on the KP630X board: its early phase left the NVRAM HOB.
BOOLEAN EFIAPI OnThisBoard (VOID);

/// A variable as it was before a group changed it.
typedef struct {
  CONST CHAR16    *Name;
  CONST EFI_GUID  *Guid;
  BOOLEAN         Existed;
  UINT32          Attributes;
  UINTN           Size;
  UINT8           Data[1024];
} SAVED_VARIABLE;

/// Remember a variable (absent, or up to sizeof Data bytes; a larger one is a failed check of Group).
BOOLEAN EFIAPI SaveVariable (IN CONST CHAR8 *Group, IN CONST CHAR16 *Name, IN CONST EFI_GUID *Guid, OUT SAVED_VARIABLE *Saved);

/// Put a remembered variable back: written as it was, or deleted when it was absent.
VOID EFIAPI RestoreVariable (IN CONST CHAR8 *Group, IN CONST SAVED_VARIABLE *Saved);

/// The group's image is not on the volume: print the skip line.
VOID EFIAPI CheckSkipGroup (IN CONST CHAR8 *Group, IN CONST CHAR16 *FileName);

/**
  Load an image from the application's volume and start it.

  @retval EFI_NOT_FOUND  The file is not on the volume (nothing was loaded).
  @retval other          The status of LoadImage, or of StartImage once loaded.
**/
EFI_STATUS EFIAPI LoadAndStartImage (IN CONST CHAR16 *FileName, OUT EFI_HANDLE *ImageHandle);

/// TRUE when Address lies inside the loaded image of ImageHandle.
BOOLEAN EFIAPI IsInsideImage (IN EFI_HANDLE ImageHandle, IN UINTN Address);

/// The configuration table with this GUID, or NULL.
VOID *EFIAPI FindConfigurationTable (IN CONST EFI_GUID *Guid);

/// The memory type of the memory map descriptor that holds Address, or EfiMaxMemoryType.
EFI_MEMORY_TYPE EFIAPI MemoryTypeOf (IN UINTN Address);

/// Delete a variable when it exists.
VOID EFIAPI DeleteVariable (IN CONST CHAR16 *Name, IN CONST EFI_GUID *Guid);

/// The groups, in the order they run.
VOID EFIAPI CheckBaseLayer (VOID);
VOID EFIAPI CheckIoLib (VOID);
VOID EFIAPI CheckSpiNvStore (VOID);
VOID EFIAPI CheckRomImageCheck (VOID);
VOID EFIAPI CheckEsrtPublish (VOID);
VOID EFIAPI CheckSetupPolicy (VOID);
VOID EFIAPI CheckHashService (VOID);
