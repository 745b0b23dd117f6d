/** @file
  The controller's display and child lists: the VBT from the policy is
  scanned, its displays become "DDEV" records after detection, and the
  child plan becomes "GFXD" records in creation order. The lists live from
  a Start until Stop releases them.
**/
#include "GfxOutputDxe.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>

// Turns the policy's VBT into the two linked lists the rest of the driver works on. GfxScanVbt
// fills mGfxVbtBlocks and has to run before GfxPrepareDisplays, which detects into a static
// scratch list, moves each result into a pool record and links child records that point at those
// display records. GfxBuildModeList later follows these pointers to give one child its mode.
// GfxReleaseLists takes both lists down, and GfxPrepareDisplays calls it first, so a repeated run
// starts empty.
EFI_PHYSICAL_ADDRESS  mGfxVbtAddress;
UINT32                mGfxVbtSize;
GFX_VBT_BLOCKS        mGfxVbtBlocks;
GFX_LINK              mGfxDisplayList;
GFX_LINK              mGfxChildList;
// Set once at load and then carried from one Start to the next: detection gets its address and may
// change it, and releasing the lists does not put it back.
UINT8                 mGfxPanelFallback = GFX_PANEL_FALLBACK_START;

STATIC GFX_DISPLAY_LIST  mGfxDetected;
STATIC GFX_CHILD_PLAN    mGfxPlans[GFX_MAX_CHILDREN];

STATIC
EFI_STATUS
EFIAPI
DetectReadEdid (
  IN  VOID    *Context,
  IN  UINT32  Bus,
  OUT UINT8   **Edid,
  OUT UINT32  *Size
  )
{
  return GfxReadEdid (Bus, Edid, Size);
}

STATIC
VOID *
EFIAPI
DetectAllocate (
  IN VOID   *Context,
  IN UINTN  Size
  )
{
  // The pool is part of the contract: EDID blocks from here end up in display records, which
  // GfxReleaseLists frees with FreePool.
  return AllocateZeroPool (Size);
}

STATIC
VOID
EFIAPI
DetectFree (
  IN VOID  *Context,
  IN VOID  *Buffer
  )
{
  FreePool (Buffer);
}

STATIC
VOID
EFIAPI
DetectQueryLid (
  IN VOID  *Context
  )
{
  mGfxPolicy->GetLidStatus (&mGfxLidStatus);
}

STATIC
VOID
EFIAPI
DetectQueryExternal (
  IN VOID  *Context
  )
{
  mGfxPolicy->GetExternalStatus (&mGfxExternalStatus);
}

EFI_STATUS
GfxScanVbt (
  VOID
  )
{
  EFI_STATUS  Status;

  mGfxVbtAddress = 0;
  mGfxVbtSize    = 0;
  Status         = mGfxPolicy->GetVbt (&mGfxVbtAddress, &mGfxVbtSize);
  // The policy's address is 64 bits wide; on a 32-bit build one such as 0x100000000 has no pointer
  // and counts as no VBT.
  if (EFI_ERROR (Status) || (mGfxVbtAddress == 0) || (mGfxVbtAddress > MAX_UINTN)) {
    //
    // No VBT: no displays, and Start goes on without graphics output.
    //
    DEBUG ((DEBUG_INFO, "GfxOutputDxe: no VBT (%r)\n", Status));
    mGfxVbtAddress = 0;
    mGfxVbtSize    = 0;
    // Called for its output only: GfxPrepareDisplays decides by mGfxVbtBlocks, which must not go
    // on describing a table of an earlier Start.
    GfxVbtScan (NULL, 0, &mGfxVbtBlocks);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR (GfxVbtScan ((CONST UINT8 *)PhysicalToPointer (mGfxVbtAddress), mGfxVbtSize, &mGfxVbtBlocks))) {
    DEBUG ((DEBUG_INFO, "GfxOutputDxe: VBT at %lX of %d bytes has no blocks\n", mGfxVbtAddress, mGfxVbtSize));
  }
  return EFI_SUCCESS;
}

VOID
GfxReleaseLists (
  VOID
  )
{
  GFX_LINK     *Link;
  GFX_CHILD    *Child;
  GFX_DISPLAY  *Display;

  // Children go before displays because they point at them. The link lies inside the record, so it
  // is unlinked before the record is freed.
  while (!GfxListEmpty (&mGfxChildList)) {
    Link  = mGfxChildList.Forward;
    Child = GFX_CHILD_FROM_LINK (Link);
    GfxListRemove (Link);
    if (Child->DevicePath != NULL) {
      FreePool (Child->DevicePath);
    }
    if (Child->NameTable != NULL) {
      if (Child->NameTable[0].Name != NULL) {
        FreePool (Child->NameTable[0].Name);
      }
      FreePool (Child->NameTable);
    }
    if (Child->ModeTable != NULL) {
      FreePool (Child->ModeTable);
    }
    FreePool (Child);
  }
  while (!GfxListEmpty (&mGfxDisplayList)) {
    Link    = mGfxDisplayList.Forward;
    Display = GFX_DISPLAY_FROM_LINK (Link);
    GfxListRemove (Link);
    if (Display->Info.Edid != NULL) {
      FreePool (Display->Info.Edid);
    }
    FreePool (Display);
  }
}

EFI_STATUS
GfxPrepareDisplays (
  VOID
  )
{
  GFX_DETECT_OPS  Ops;
  GFX_DISPLAY     *Records[GFX_MAX_DISPLAYS];
  GFX_DISPLAY     *Display;
  GFX_CHILD       *Child;
  UINT32          PlanCount;

  GfxReleaseLists ();
  if (mGfxVbtBlocks.Vbt == NULL) {
    return EFI_SUCCESS;
  }

  Ops.Context       = NULL;
  Ops.ReadEdid      = DetectReadEdid;
  Ops.Allocate      = DetectAllocate;
  Ops.Free          = DetectFree;
  Ops.QueryLid      = mGfxLidAvailable ? DetectQueryLid : NULL;
  Ops.QueryExternal = mGfxExternalAvailable ? DetectQueryExternal : NULL;
  GfxVbtReadDisplays (&mGfxVbtBlocks, &mGfxDetected);
  GfxDetectDisplays (&mGfxVbtBlocks, &mGfxDetected, &mGfxPanelFallback, &Ops);

  //
  // The detected displays become records; their EDID blocks move with them.
  //
  for (UINT32 Index = 0; Index < mGfxDetected.Count; Index++) {
    Display = (GFX_DISPLAY *)AllocateZeroPool (sizeof (GFX_DISPLAY));
    if (Display == NULL) {
      // Ownership is split here. With three displays and a failure at index 1, record 0 already
      // owns its EDID and GfxReleaseLists frees it, while entries 1 and 2 still belong to the
      // scratch list.
      GfxReleaseDisplays (&mGfxDetected, &Ops);
      GfxReleaseLists ();
      return EFI_OUT_OF_RESOURCES;
    }
    Display->Signature = GFX_DISPLAY_SIGNATURE;
    Display->Info      = mGfxDetected.Displays[Index];
    mGfxDetected.Displays[Index].Edid = NULL;
    GfxListAppend (&mGfxDisplayList, &Display->Link);
    Records[Index] = Display;
  }

  // Planned before Count is cleared, since the plan refers to displays by list index, which is
  // also the index into Records.
  PlanCount = GfxPlanChildren (&mGfxVbtBlocks, &mGfxDetected, mGfxPlans);
  mGfxDetected.Count = 0;
  for (UINT32 Index = 0; Index < PlanCount; Index++) {
    Child = (GFX_CHILD *)AllocateZeroPool (sizeof (GFX_CHILD));
    if (Child == NULL) {
      GfxReleaseLists ();
      return EFI_OUT_OF_RESOURCES;
    }
    Child->Signature     = GFX_CHILD_SIGNATURE;
    Child->Configuration = mGfxPlans[Index].Configuration;
    Child->Displays[0]   = Records[mGfxPlans[Index].Display[0]];
    Child->Displays[1]   = (Child->Configuration == 1) ? Records[mGfxPlans[Index].Display[1]] : NULL;
    GfxListAppend (&mGfxChildList, &Child->Link);
  }
  return EFI_SUCCESS;
}

EFI_STATUS
GfxBuildModeList (
  IN OUT GFX_CHILD  *Child
  )
{
  UINT32  Width;
  UINT32  Height;

  if (Child->ModesBuilt) {
    return EFI_SUCCESS;
  }
  Child->ModeCount = 0;
  if (GfxChildMode (&Child->Displays[0]->Info, (Child->Displays[1] != NULL) ? &Child->Displays[1]->Info : NULL, &Width, &Height)) {
    Child->ModeTable = (GFX_MODE_ENTRY *)AllocateZeroPool (sizeof (GFX_MODE_ENTRY));
    if (Child->ModeTable == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    Child->ModeTable[0].Width        = Width;
    Child->ModeTable[0].Height       = Height;
    Child->ModeTable[0].BitsPerPixel = GFX_MODE_BITS_PER_PIXEL;
    Child->ModeCount                 = 1;
  }
  // Set even when no display had a valid EDID, so such a child keeps a mode count of 0; after a
  // failed allocation it stays clear and the next call tries again.
  Child->ModesBuilt = TRUE;
  return EFI_SUCCESS;
}
