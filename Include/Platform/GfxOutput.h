/** @file
  The graphics driver's interfaces with the platform and with consumers:
  the graphics policy protocol the platform installs (lid and external
  status, the video BIOS table), the panel power and brightness protocols the
  driver installs on a child that holds the built-in panel, and the GUID the
  driver's child record is installed with.
**/
#pragma once
#include <Uefi/Uefi.h>

#define GOP_POLICY_PROTOCOL_GUID \
  { 0xEC2E931B, 0x3281, 0x48A5, { 0x81, 0x07, 0xDF, 0x8A, 0x8B, 0xED, 0x3C, 0x5D } }
#define GFX_CHILD_PRIVATE_GUID \
  { 0x39487C79, 0x236D, 0x4666, { 0x87, 0xE5, 0x09, 0x54, 0x7C, 0xAA, 0xE1, 0xBC } }
#define PANEL_POWER_PROTOCOL_GUID \
  { 0xF51DD33A, 0xE57F, 0x4020, { 0xB4, 0x66, 0xF4, 0xC1, 0x71, 0xC6, 0xE4, 0xF7 } }
#define BRIGHTNESS_PROTOCOL_GUID \
  { 0x6FF23F1D, 0x877C, 0x4B1B, { 0x93, 0xFC, 0xF1, 0x42, 0xB2, 0xEE, 0xA6, 0xA7 } }

/// From this revision on the policy has GetExternalStatus.
#define GOP_POLICY_REVISION_EXTERNAL_STATUS  2
#define PANEL_POWER_PROTOCOL_REVISION        1
#define BRIGHTNESS_PROTOCOL_REVISION         1
/// Brightness levels run from 0 to this value.
#define BRIGHTNESS_MAX_LEVEL                 255

typedef struct _GOP_POLICY_PROTOCOL GOP_POLICY_PROTOCOL;
typedef EFI_STATUS (EFIAPI *GOP_POLICY_GET_LID_STATUS)(OUT UINT32 *LidStatus);
typedef EFI_STATUS (EFIAPI *GOP_POLICY_GET_VBT)(OUT EFI_PHYSICAL_ADDRESS *VbtAddress, OUT UINT32 *VbtSize);
typedef EFI_STATUS (EFIAPI *GOP_POLICY_GET_EXTERNAL_STATUS)(OUT UINT32 *ExternalStatus);

struct _GOP_POLICY_PROTOCOL {
  UINT32                          Revision;
  GOP_POLICY_GET_LID_STATUS       GetLidStatus;
  GOP_POLICY_GET_VBT              GetVbt;
  GOP_POLICY_GET_EXTERNAL_STATUS  GetExternalStatus;   ///< revision 2 and later
};

typedef struct _PANEL_POWER_PROTOCOL PANEL_POWER_PROTOCOL;
typedef EFI_STATUS (EFIAPI *PANEL_POWER_SWITCH)(IN PANEL_POWER_PROTOCOL *This);

struct _PANEL_POWER_PROTOCOL {
  UINT32              Revision;
  PANEL_POWER_SWITCH  PanelOff;
  PANEL_POWER_SWITCH  PanelOn;
};

typedef struct _BRIGHTNESS_PROTOCOL BRIGHTNESS_PROTOCOL;
typedef EFI_STATUS (EFIAPI *BRIGHTNESS_GET_MAX)(IN BRIGHTNESS_PROTOCOL *This, OUT UINT32 *Max);
typedef EFI_STATUS (EFIAPI *BRIGHTNESS_GET)(IN BRIGHTNESS_PROTOCOL *This, OUT UINT32 *Level);
typedef EFI_STATUS (EFIAPI *BRIGHTNESS_SET)(IN BRIGHTNESS_PROTOCOL *This, IN UINT32 Level);

struct _BRIGHTNESS_PROTOCOL {
  UINT32              Revision;
  BRIGHTNESS_GET_MAX  GetMaxBrightness;
  BRIGHTNESS_GET      GetBrightness;
  BRIGHTNESS_SET      SetBrightness;
};

#if defined (__i386__)
static_assert (sizeof (GOP_POLICY_PROTOCOL) == 16, "GOP_POLICY_PROTOCOL size");
static_assert (sizeof (PANEL_POWER_PROTOCOL) == 12, "PANEL_POWER_PROTOCOL size");
static_assert (sizeof (BRIGHTNESS_PROTOCOL) == 16, "BRIGHTNESS_PROTOCOL size");
#endif
