/** @file
  Graphics output of the active child: the mode structure shared by the
  children, the mode set that Start performs once, and the protocol's
  QueryMode, SetMode and Blt on the linear frame buffer in stolen memory
  (32-bit blue-green-red-reserved pixels).

  Programming the displays for a mode (pipes, planes, ports, panel power,
  and the frame buffer's clearing) is the display pipe's (GfxPipe.cpp).
**/
#include "GfxOutputDxe.h"

#include <Library/BaseMemoryLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#define GFX_HDMI_SOURCE_WIDTH   1360u
#define GFX_HDMI_SOURCE_HEIGHT  768u
#define GFX_BYTES_PER_PIXEL     4u
#define GFX_MODE_NONE           0xFFFFFFFFu

EFI_GRAPHICS_OUTPUT_PROTOCOL  gGfxGraphicsOutput = {
  GfxQueryMode,
  GfxSetMode,
  GfxBlt,
  NULL
};

EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE  *mGfxMode;

STATIC
UINT32
PixelsPerScanLine (
  IN UINT32  Width
  )
{
  return ((Width * GFX_BYTES_PER_PIXEL + 63) >> 2) & 0x3FFFFFF0u;
}

/// The resolution a child reports for its mode: an HDMI child shows the fixed HDMI source.
STATIC
VOID
ModeResolution (
  IN  CONST GFX_CHILD  *Child,
  IN  UINT32           ModeNumber,
  OUT UINT32           *Width,
  OUT UINT32           *Height
  )
{
  if (Child->Displays[0]->Info.OutputType == GFX_OUTPUT_HDMI) {
    *Width  = GFX_HDMI_SOURCE_WIDTH;
    *Height = GFX_HDMI_SOURCE_HEIGHT;
  } else {
    *Width  = Child->ModeTable[ModeNumber].Width;
    *Height = Child->ModeTable[ModeNumber].Height;
  }
}

EFI_STATUS
GfxSetModeInternal (
  IN OUT GFX_CHILD  *Child,
  IN     UINT32     ModeNumber
  )
{
  UINT32            Width;
  UINT32            Height;
  UINT32            Stolen;
  GFX_MODE_REQUEST  Request;

  if (ModeNumber >= Child->ModeCount) {
    return EFI_UNSUPPORTED;
  }
  ModeResolution (Child, ModeNumber, &Width, &Height);
  if (mGfxMode == NULL) {
    mGfxMode = (EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *)AllocateZeroPool (sizeof (EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE));
    if (mGfxMode == NULL) {
      return EFI_OUT_OF_RESOURCES;
    }
    mGfxMode->Info = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)AllocateZeroPool (sizeof (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
    if (mGfxMode->Info == NULL) {
      FreePool (mGfxMode);
      mGfxMode = NULL;
      return EFI_OUT_OF_RESOURCES;
    }
    Stolen = 0;
    Child->PciIo->Pci.Read (Child->PciIo, EfiPciIoWidthUint32, GFX_PCI_STOLEN_BASE_OFFSET, 1, &Stolen);
    mGfxMode->Mode            = GFX_MODE_NONE;
    mGfxMode->SizeOfInfo      = sizeof (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
    mGfxMode->FrameBufferBase = Stolen & ~0xFu;
    mGfxMode->FrameBufferSize = (UINTN)GfxStolenSizeMb () * 0x100000;
    mGfxMode->Info->Version     = 0;
    mGfxMode->Info->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  }
  mGfxMode->Info->HorizontalResolution = Width;
  mGfxMode->Info->VerticalResolution   = Height;
  mGfxMode->Info->PixelsPerScanLine    = PixelsPerScanLine (Width);
  mGfxMode->MaxMode                    = Child->ModeCount;
  mGfxMode->Mode                       = ModeNumber;
  Request.Width                        = Width;
  Request.Height                       = Height;
  Request.BytesPerPixel                = GFX_BYTES_PER_PIXEL;
  GfxProgramDisplays (Child, &Request);
  Child->GraphicsOutput.Mode = mGfxMode;
  return EFI_SUCCESS;
}

VOID
GfxSwitchOutputsOff (
  IN OUT GFX_CHILD  *Child
  )
{
  GfxProgramDisplays (Child, NULL);
}

VOID
GfxFreeMode (
  VOID
  )
{
  if (mGfxMode != NULL) {
    if (mGfxMode->Info != NULL) {
      FreePool (mGfxMode->Info);
    }
    FreePool (mGfxMode);
    mGfxMode = NULL;
  }
}

EFI_STATUS
EFIAPI
GfxQueryMode (
  IN  EFI_GRAPHICS_OUTPUT_PROTOCOL          *This,
  IN  UINT32                                ModeNumber,
  OUT UINTN                                 *SizeOfInfo,
  OUT EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  **Info
  )
{
  GFX_CHILD                             *Child;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION  *Block;
  UINT32                                Width;
  UINT32                                Height;

  if ((This == NULL) || (This->Mode == NULL) || (ModeNumber >= This->Mode->MaxMode) || (SizeOfInfo == NULL) ||
      (Info == NULL))
  {
    return EFI_INVALID_PARAMETER;
  }
  Child = GFX_CHILD_FROM_GOP (This);
  if (ModeNumber >= Child->ModeCount) {
    return EFI_INVALID_PARAMETER;
  }
  Block = (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *)AllocateZeroPool (sizeof (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  if (Block == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }
  ModeResolution (Child, ModeNumber, &Width, &Height);
  Block->Version              = 0;
  Block->PixelFormat          = PixelBlueGreenRedReserved8BitPerColor;
  Block->HorizontalResolution = Width;
  Block->VerticalResolution   = Height;
  Block->PixelsPerScanLine    = PixelsPerScanLine (Width);
  *SizeOfInfo                 = sizeof (EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  *Info                       = Block;
  return EFI_SUCCESS;
}

EFI_STATUS
EFIAPI
GfxSetMode (
  IN EFI_GRAPHICS_OUTPUT_PROTOCOL  *This,
  IN UINT32                        ModeNumber
  )
{
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL  Black;

  if ((This == NULL) || (This->Mode == NULL) || (ModeNumber >= This->Mode->MaxMode)) {
    return EFI_UNSUPPORTED;
  }
  ZeroMem (&Black, sizeof (Black));
  This->Blt (This, &Black, EfiBltVideoFill, 0, 0, 0, 0, This->Mode->Info->HorizontalResolution,
             This->Mode->Info->VerticalResolution, 0);
  return EFI_SUCCESS;
}

/// X + Width <= Limit without overflow.
STATIC
BOOLEAN
Within (
  IN UINTN   Start,
  IN UINTN   Length,
  IN UINT32  Limit
  )
{
  return (Start <= Limit) && (Length <= Limit - Start);
}

EFI_STATUS
EFIAPI
GfxBlt (
  IN     EFI_GRAPHICS_OUTPUT_PROTOCOL       *This,
  IN OUT EFI_GRAPHICS_OUTPUT_BLT_PIXEL      *BltBuffer OPTIONAL,
  IN     EFI_GRAPHICS_OUTPUT_BLT_OPERATION  BltOperation,
  IN     UINTN                              SourceX,
  IN     UINTN                              SourceY,
  IN     UINTN                              DestinationX,
  IN     UINTN                              DestinationY,
  IN     UINTN                              Width,
  IN     UINTN                              Height,
  IN     UINTN                              Delta OPTIONAL
  )
{
  UINT32                         ScreenWidth;
  UINT32                         ScreenHeight;
  UINTN                          Pitch;
  UINT8                          *Frame;
  UINT8                          *Buffer;
  UINT32                         Pixel;
  EFI_TPL                        OldTpl;

  if ((This == NULL) || (Width == 0) || (Height == 0) || ((UINT32)BltOperation >= EfiGraphicsOutputBltOperationMax) ||
      (This->Mode == NULL) || (This->Mode->Info == NULL))
  {
    return EFI_INVALID_PARAMETER;
  }
  if ((BltBuffer == NULL) && (BltOperation != EfiBltVideoToVideo)) {
    return EFI_INVALID_PARAMETER;
  }
  ScreenWidth  = This->Mode->Info->HorizontalResolution;
  ScreenHeight = This->Mode->Info->VerticalResolution;
  if (BltOperation == EfiBltVideoToBltBuffer) {
    if (!Within (SourceY, Height, ScreenHeight) || !Within (SourceX, Width, ScreenWidth)) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    if (!Within (DestinationY, Height, ScreenHeight) || !Within (DestinationX, Width, ScreenWidth)) {
      return EFI_INVALID_PARAMETER;
    }
    if ((BltOperation == EfiBltVideoToVideo) &&
        (!Within (SourceY, Height, ScreenHeight) || !Within (SourceX, Width, ScreenWidth)))
    {
      return EFI_INVALID_PARAMETER;
    }
  }
  if (Delta == 0) {
    Delta = Width * GFX_BYTES_PER_PIXEL;
  }

  Pitch  = (UINTN)This->Mode->Info->PixelsPerScanLine * GFX_BYTES_PER_PIXEL;
  Frame  = (UINT8 *)PhysicalToPointer (This->Mode->FrameBufferBase);
  Buffer = (UINT8 *)BltBuffer;
  OldTpl = gBS->RaiseTPL (TPL_NOTIFY);
  if (BltOperation == EfiBltVideoFill) {
    //
    // The pixel as the frame buffer holds it, stored row by row: writes
    // only, as a memset is.
    //
    CopyMem (&Pixel, BltBuffer, sizeof (Pixel));
    for (UINTN Y = 0; Y < Height; Y++) {
      SetMem32 (Frame + (DestinationY + Y) * Pitch + DestinationX * GFX_BYTES_PER_PIXEL, Width * GFX_BYTES_PER_PIXEL, Pixel);
    }
  } else {
    for (UINTN Step = 0; Step < Height; Step++) {
      //
      // Rows go from the top down, except for a video-to-video move down the
      // screen: there a top-down copy would overwrite source rows before they
      // are read, so the rows go from the bottom up.
      //
      UINTN  Y = ((BltOperation == EfiBltVideoToVideo) && (DestinationY > SourceY)) ? Height - 1 - Step : Step;
      switch (BltOperation) {
        case EfiBltVideoToBltBuffer:
          CopyMem (Buffer + (DestinationY + Y) * Delta + DestinationX * GFX_BYTES_PER_PIXEL,
                   Frame + (SourceY + Y) * Pitch + SourceX * GFX_BYTES_PER_PIXEL, Width * GFX_BYTES_PER_PIXEL);
          break;
        case EfiBltBufferToVideo:
          CopyMem (Frame + (DestinationY + Y) * Pitch + DestinationX * GFX_BYTES_PER_PIXEL,
                   Buffer + (SourceY + Y) * Delta + SourceX * GFX_BYTES_PER_PIXEL, Width * GFX_BYTES_PER_PIXEL);
          break;
        default:
          CopyMem (Frame + (DestinationY + Y) * Pitch + DestinationX * GFX_BYTES_PER_PIXEL,
                   Frame + (SourceY + Y) * Pitch + SourceX * GFX_BYTES_PER_PIXEL, Width * GFX_BYTES_PER_PIXEL);
          break;
      }
    }
  }
  gBS->RestoreTPL (OldTpl);
  return EFI_SUCCESS;
}
