/** @file
  Internal declarations of the graphics driver: the module's binding state,
  the display ("DDEV") and child ("GFXD") records, and the functions each
  source file offers the others.

  The driver serves one controller at a time: its binding state is three
  module flags, and the PCI I/O, the policy and the VBT of that controller
  are module globals.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Uefi/DevicePath.h>
#include <Uefi/Protocol/ComponentName.h>
#include <Uefi/Protocol/DriverBinding.h>
#include <Uefi/Protocol/Edid.h>
#include <Uefi/Protocol/GraphicsOutput.h>
#include <Uefi/Protocol/PciIo.h>
#include <Platform/GfxOutput.h>
#include "GfxDisplayCore.h"
#include <Library/GfxModeLib.h>

#define GFX_DRIVER_NAME_SIZE          64
#define GFX_DRIVER_VERSION_STRING     "1031"
#define GFX_DISPLAY_SIGNATURE         0x56454444u   ///< "DDEV"
#define GFX_CHILD_SIGNATURE           0x44584647u   ///< "GFXD"
#define GFX_MODE_SIGNATURE            0x45444F4Du   ///< "MODE"
#define GFX_CONTROLLER_NAME_SIZE      64
#define GFX_PCI_ATTRIBUTES \
  (EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_MEMORY | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER)
/// _ADR of a display: ACPI 3.0 ID scheme, detectable by the firmware.
#define GFX_ADR_BASE                  0x80010000u
#define GFX_MODE_BITS_PER_PIXEL       32u

typedef struct _GFX_LINK {
  struct _GFX_LINK  *Forward;
  struct _GFX_LINK  *Back;
} GFX_LINK;

/// A display record: the description and detection result of one display.
typedef struct {
  UINT32            Signature;
  GFX_LINK          Link;
  GFX_DISPLAY_INFO  Info;
} GFX_DISPLAY;

typedef struct {
  CHAR8   *Language;
  CHAR16  *Name;
} GFX_NAME_ENTRY;

typedef struct {
  UINT32  Width;
  UINT32  Height;
  UINT32  BitsPerPixel;
} GFX_MODE_ENTRY;

/// A child record, installed with GFX_CHILD_PRIVATE_GUID on its handle.
typedef struct {
  UINT32                        Signature;
  UINT32                        Reserved;
  EFI_HANDLE                    Handle;
  EFI_PCI_IO_PROTOCOL           *PciIo;
  EFI_GRAPHICS_OUTPUT_PROTOCOL  GraphicsOutput;
  EFI_EDID_DISCOVERED_PROTOCOL  EdidDiscovered;
  EFI_EDID_ACTIVE_PROTOCOL      EdidActive;
  EFI_DEVICE_PATH_PROTOCOL      *DevicePath;
  PANEL_POWER_PROTOCOL          PanelPower;
  BRIGHTNESS_PROTOCOL           Brightness;
  UINT32                        Configuration;
  GFX_DISPLAY                   *Displays[2];
  BOOLEAN                       Default;
  GFX_NAME_ENTRY                *NameTable;
  GFX_LINK                      Link;
  //
  // Kept by the driver beside the fields above.
  //
  GFX_MODE_ENTRY                *ModeTable;
  UINT32                        ModeCount;
  BOOLEAN                       ModesBuilt;
  UINT32                        BrightnessLevel;
} GFX_CHILD;

#define GFX_CHILD_FROM_LINK(Pointer)        ((GFX_CHILD *)((UINT8 *)(Pointer) - OFFSET_OF (GFX_CHILD, Link)))
#define GFX_DISPLAY_FROM_LINK(Pointer)      ((GFX_DISPLAY *)((UINT8 *)(Pointer) - OFFSET_OF (GFX_DISPLAY, Link)))
#define GFX_CHILD_FROM_GOP(Pointer)         ((GFX_CHILD *)((UINT8 *)(Pointer) - OFFSET_OF (GFX_CHILD, GraphicsOutput)))
#define GFX_CHILD_FROM_PANEL_POWER(Pointer) ((GFX_CHILD *)((UINT8 *)(Pointer) - OFFSET_OF (GFX_CHILD, PanelPower)))
#define GFX_CHILD_FROM_BRIGHTNESS(Pointer)  ((GFX_CHILD *)((UINT8 *)(Pointer) - OFFSET_OF (GFX_CHILD, Brightness)))

//
// Module state.
//
extern EFI_DRIVER_BINDING_PROTOCOL   gGfxDriverBinding;
extern EFI_COMPONENT_NAME2_PROTOCOL  gGfxComponentName2;
extern EFI_GRAPHICS_OUTPUT_PROTOCOL  gGfxGraphicsOutput;
extern PANEL_POWER_PROTOCOL          gGfxPanelPower;
extern BRIGHTNESS_PROTOCOL           gGfxBrightness;
extern EFI_GUID                      gEfiPciIoProtocolGuid;
extern EFI_GUID                      gEfiGraphicsOutputProtocolGuid;
extern EFI_GUID                      gEfiEdidDiscoveredProtocolGuid;
extern EFI_GUID                      gEfiEdidActiveProtocolGuid;
extern EFI_GUID                      gGopPolicyProtocolGuid;
extern EFI_GUID                      gGfxChildPrivateGuid;
extern EFI_GUID                      gPanelPowerProtocolGuid;
extern EFI_GUID                      gBrightnessProtocolGuid;

extern CHAR16                        mGfxDriverName[GFX_DRIVER_NAME_SIZE];
extern GFX_NAME_ENTRY                mGfxControllerNameTable[2];
extern EFI_HANDLE                    mGfxImageHandle;
extern EFI_HANDLE                    mGfxDriverBindingHandle;
extern BOOLEAN                       mGfxOpenedBefore;
extern BOOLEAN                       mGfxDisplaysBuilt;
extern BOOLEAN                       mGfxOutputInstalled;
extern EFI_PCI_IO_PROTOCOL           *mGfxPciIo;
extern GOP_POLICY_PROTOCOL           *mGfxPolicy;
extern EFI_PHYSICAL_ADDRESS          mGfxVbtAddress;
extern UINT32                        mGfxVbtSize;
extern GFX_VBT_BLOCKS                mGfxVbtBlocks;
extern GFX_LINK                      mGfxDisplayList;
extern GFX_LINK                      mGfxChildList;
extern UINT8                         mGfxPanelFallback;
extern BOOLEAN                       mGfxLidAvailable;
extern BOOLEAN                       mGfxExternalAvailable;
extern UINT32                        mGfxLidStatus;
extern UINT32                        mGfxExternalStatus;
extern EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE  *mGfxMode;

//
// Lists.
//
VOID GfxListInit (OUT GFX_LINK *Head);
VOID GfxListAppend (IN OUT GFX_LINK *Head, IN OUT GFX_LINK *Entry);
VOID GfxListRemove (IN OUT GFX_LINK *Entry);
BOOLEAN GfxListEmpty (IN CONST GFX_LINK *Head);

//
// Entry and binding (GfxOutputEntry.cpp, GfxDriverBinding.cpp).
//
EFI_STATUS EFIAPI GfxOutputDxeEntryPoint (IN EFI_HANDLE ImageHandle, IN EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS EFIAPI GfxOutputUnload (IN EFI_HANDLE ImageHandle);
UINT32 GfxVersionFromString (IN CONST CHAR8 *String);
EFI_STATUS EFIAPI GfxDriverSupported (IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE Controller, IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL);
EFI_STATUS EFIAPI GfxDriverStart (IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE Controller, IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL);
EFI_STATUS EFIAPI GfxDriverStop (IN EFI_DRIVER_BINDING_PROTOCOL *This, IN EFI_HANDLE Controller, IN UINTN NumberOfChildren, IN EFI_HANDLE *ChildHandleBuffer OPTIONAL);

//
// Names (GfxComponentName.cpp).
//
EFI_STATUS EFIAPI GfxGetDriverName (IN EFI_COMPONENT_NAME2_PROTOCOL *This, IN CHAR8 *Language, OUT CHAR16 **DriverName);
EFI_STATUS EFIAPI GfxGetControllerName (IN EFI_COMPONENT_NAME2_PROTOCOL *This, IN EFI_HANDLE Controller, IN EFI_HANDLE ChildHandle OPTIONAL, IN CHAR8 *Language, OUT CHAR16 **ControllerName);

//
// Children (GfxChildren.cpp).
//
EFI_STATUS GfxCreateChildren (IN EFI_HANDLE Controller);
EFI_HANDLE GfxFindActiveChild (IN EFI_HANDLE Controller, IN EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath OPTIONAL);
EFI_STATUS GfxDestroyChild (IN EFI_HANDLE Controller, IN EFI_HANDLE Child);
UINT32 GfxDisplayAdr (IN CONST GFX_DISPLAY_INFO *Display);
VOID GfxDisplayName (IN CONST GFX_DISPLAY_INFO *Display, OUT CHAR16 *Name, IN UINTN NameSize);

//
// Displays (GfxDisplays.cpp): the display and child lists of the controller.
//
EFI_STATUS GfxScanVbt (VOID);
EFI_STATUS GfxPrepareDisplays (VOID);
VOID GfxReleaseLists (VOID);
EFI_STATUS GfxBuildModeList (IN OUT GFX_CHILD *Child);

//
// EDID over I2C (GfxEdidRead.cpp).
//
EFI_STATUS GfxReadEdid (IN UINT32 Bus, OUT UINT8 **Edid, OUT UINT32 *Size);

//
// Controller (GfxController.cpp): register access and the initialisation.
//
UINT32 GfxRead32 (IN UINT32 Offset);
VOID GfxWrite32 (IN UINT32 Offset, IN UINT32 Value);
VOID GfxOr32 (IN UINT32 Offset, IN UINT32 Value);
VOID GfxAnd32 (IN UINT32 Offset, IN UINT32 Value);
EFI_STATUS GfxInitializeController (VOID);
VOID GfxPanelPowerLock (IN BOOLEAN Unlock);
VOID GfxVgaOff (VOID);
EFI_PHYSICAL_ADDRESS GfxStolenBase (VOID);
UINT32 GfxStolenSizeMb (VOID);

//
// Display pipe (GfxPipe.cpp): mode programming of a child's displays.
//
typedef struct {
  UINT32  Width;
  UINT32  Height;
  UINT32  BytesPerPixel;
} GFX_MODE_REQUEST;

/// Registers of the pipe, the plane and the PLL that the next programming step uses.
extern UINT32  mGfxTimingPipe;
extern UINT32  mGfxPlanePipe;
extern UINT32  mGfxPllPipe;

/**
  Program the child's one or two displays for Mode (clearing the frame
  buffer first), or with no mode switch every driven display off. A
  display driven in its slot already is only re-timed.
**/
VOID GfxProgramDisplays (IN GFX_CHILD *Child, IN CONST GFX_MODE_REQUEST *Mode OPTIONAL);
/// Whether the driver drives Display in one of its slots.
BOOLEAN GfxDisplayDriven (IN CONST GFX_DISPLAY *Display);
/// The timing record of a display for a mode.
VOID GfxDisplayTiming (IN CONST GFX_DISPLAY *Display, IN CONST GFX_MODE_REQUEST *Mode OPTIONAL, OUT GFX_TIMING *Timing);
VOID GfxPlaneOff (VOID);
VOID GfxPipeOff (VOID);
VOID GfxProgramPipeTiming (IN CONST GFX_TIMING *Timing, IN CONST GFX_MODE_REQUEST *Mode);

//
// DSI port and panel (GfxDsi.cpp).
//
UINT32 GfxDirectRead32 (IN UINT32 Offset);
VOID GfxDirectWrite32 (IN UINT32 Offset, IN UINT32 Value);
/// Full bring-up of the built-in panel on pipe A.
EFI_STATUS GfxDsiBringUp (IN GFX_CHILD *Child, IN GFX_DISPLAY *Panel, IN CONST GFX_TIMING *Timing, IN CONST GFX_MODE_REQUEST *Mode);
/// Program and wait for the display PLL of pipe A.
EFI_STATUS GfxProgramPll (IN UINT32 ClockKhz, IN CONST GFX_PANEL_DATA *Panel);
/// The backlight at Level: the PMIC's PWM for interface 4, DSI commands otherwise.
EFI_STATUS GfxApplyBacklight (IN GFX_DISPLAY *Panel, IN UINT32 Level);
EFI_STATUS GfxPwmBacklight (IN CONST GFX_PANEL_DATA *Panel, IN UINT32 Level);
EFI_STATUS GfxDsiBacklight (IN CONST GFX_DISPLAY *Panel, IN UINT32 Level, IN BOOLEAN Wrapped);
/// The panel's DSI off and on sequences.
EFI_STATUS GfxPanelSequence (IN BOOLEAN On);
/// Close the backlight-on timer of a bring-up that has not fired yet.
VOID GfxCancelBacklightTimer (VOID);

//
// PMIC through the mailbox (GfxPmic.cpp).
//
EFI_STATUS GfxPmicRead (IN UINT8 Register, OUT UINT8 *Value);
EFI_STATUS GfxPmicWrite (IN UINT8 Register, IN UINT8 Value);
EFI_STATUS GfxPmicSetBit0 (IN UINT8 Register, IN BOOLEAN On);

//
// Graphics output and mode (GfxOutput.cpp).
//
EFI_STATUS GfxSetModeInternal (IN OUT GFX_CHILD *Child, IN UINT32 ModeNumber);
VOID GfxSwitchOutputsOff (IN OUT GFX_CHILD *Child);
VOID GfxFreeMode (VOID);
EFI_STATUS EFIAPI GfxQueryMode (IN EFI_GRAPHICS_OUTPUT_PROTOCOL *This, IN UINT32 ModeNumber, OUT UINTN *SizeOfInfo, OUT EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
EFI_STATUS EFIAPI GfxSetMode (IN EFI_GRAPHICS_OUTPUT_PROTOCOL *This, IN UINT32 ModeNumber);
EFI_STATUS EFIAPI GfxBlt (IN EFI_GRAPHICS_OUTPUT_PROTOCOL *This, IN OUT EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer OPTIONAL, IN EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, IN UINTN SourceX, IN UINTN SourceY, IN UINTN DestinationX, IN UINTN DestinationY, IN UINTN Width, IN UINTN Height, IN UINTN Delta OPTIONAL);

//
// Panel power and brightness (GfxPanelProtocols.cpp).
//
EFI_STATUS EFIAPI GfxPanelOff (IN PANEL_POWER_PROTOCOL *This);
EFI_STATUS EFIAPI GfxPanelOn (IN PANEL_POWER_PROTOCOL *This);
EFI_STATUS EFIAPI GfxGetMaxBrightness (IN BRIGHTNESS_PROTOCOL *This, OUT UINT32 *Max);
EFI_STATUS EFIAPI GfxGetBrightness (IN BRIGHTNESS_PROTOCOL *This, OUT UINT32 *Level);
EFI_STATUS EFIAPI GfxSetBrightness (IN BRIGHTNESS_PROTOCOL *This, IN UINT32 Level);
GFX_DISPLAY *GfxChildPanel (IN GFX_CHILD *Child);
