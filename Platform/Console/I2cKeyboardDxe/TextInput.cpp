/** @file
  The simple and the extended text input protocols of the dock keyboard, on
  a handle of their own with a vendor device path.
**/
#include "I2cKeyboardDxe.h"

#include <Guid/StandardGuids.h>
#include <Uefi/DevicePath.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

STATIC EFI_STATUS EFIAPI I2cKbReset (IN EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, IN BOOLEAN ExtendedVerification);
STATIC EFI_STATUS EFIAPI I2cKbResetEx (IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, IN BOOLEAN ExtendedVerification);
STATIC EFI_STATUS EFIAPI I2cKbReadKeyStroke (IN EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, OUT EFI_INPUT_KEY *Key);
STATIC EFI_STATUS EFIAPI I2cKbReadKeyStrokeEx (IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, OUT EFI_KEY_DATA *KeyData);
STATIC EFI_STATUS EFIAPI I2cKbSetState (IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, IN EFI_KEY_TOGGLE_STATE *KeyToggleState);
STATIC EFI_STATUS EFIAPI I2cKbRegisterKeyNotify (IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, IN EFI_KEY_DATA *KeyData,
                                                 IN EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction,
                                                 OUT VOID **NotifyHandle);
STATIC EFI_STATUS EFIAPI I2cKbUnregisterKeyNotify (IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, IN VOID *NotificationHandle);

STATIC EFI_SIMPLE_TEXT_INPUT_PROTOCOL     mSimpleTextIn = { I2cKbReset, I2cKbReadKeyStroke, NULL };
STATIC EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL  mSimpleTextInEx = {
  I2cKbResetEx, I2cKbReadKeyStrokeEx, NULL, I2cKbSetState, I2cKbRegisterKeyNotify, I2cKbUnregisterKeyNotify
};
STATIC EFI_HANDLE  mKeyboardHandle;

#pragma pack(push, 1)
typedef struct {
  VENDOR_DEVICE_PATH        Vendor;
  EFI_DEVICE_PATH_PROTOCOL  End;
} I2C_KB_DEVICE_PATH;
#pragma pack(pop)

static_assert (sizeof (VENDOR_DEVICE_PATH) == 20, "the vendor node is 20 bytes");

STATIC I2C_KB_DEVICE_PATH  mDevicePath = {
  {
    { HARDWARE_DEVICE_PATH, HW_VENDOR_DP, { (UINT8)sizeof (VENDOR_DEVICE_PATH), 0 } },
    I2C_KEYBOARD_DEVICE_PATH_GUID
  },
  { END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, { (UINT8)sizeof (EFI_DEVICE_PATH_PROTOCOL), 0 } }
};

// ------------------------------------------------------------------------
// Bring-up and the wait events.

VOID
EFIAPI
I2cKbWaitForKey (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  if (mPendingUsage == 0) {
    UINT8  Usage = 0;
    if (EFI_ERROR (I2cKbParseKey (&Usage))) {
      return;
    }

    mPendingUsage = Usage;
  }

  gBS->SignalEvent (Event);
}

STATIC
VOID
CloseWaitEvents (
  VOID
  )
{
  if (mSimpleTextIn.WaitForKey != NULL) {
    gBS->CloseEvent (mSimpleTextIn.WaitForKey);
    mSimpleTextIn.WaitForKey = NULL;
  }

  if (mSimpleTextInEx.WaitForKeyEx != NULL) {
    gBS->CloseEvent (mSimpleTextInEx.WaitForKeyEx);
    mSimpleTextInEx.WaitForKeyEx = NULL;
  }
}

EFI_STATUS
I2cKbBringUp (
  VOID
  )
{
  EFI_STATUS  Status = gBS->CreateEvent (EVT_NOTIFY_WAIT, TPL_NOTIFY, I2cKbWaitForKey, NULL, &mSimpleTextIn.WaitForKey);
  if (!EFI_ERROR (Status)) {
    Status = gBS->CreateEvent (EVT_NOTIFY_WAIT, TPL_NOTIFY, I2cKbWaitForKey, NULL, &mSimpleTextInEx.WaitForKeyEx);
  }

  if (!EFI_ERROR (Status)) {
    Status = I2cKbInitialize ();
  }

  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "I2cKeyboardDxe: key state not made: %r\n", Status));
    I2cKbReleaseState ();
    CloseWaitEvents ();
    return EFI_ABORTED;
  }

  mKeyboardHandle = NULL;
  Status = gBS->InstallMultipleProtocolInterfaces (
                  &mKeyboardHandle,
                  &gEfiSimpleTextInProtocolGuid,
                  &mSimpleTextIn,
                  &gEfiSimpleTextInputExProtocolGuid,
                  &mSimpleTextInEx,
                  &gEfiDevicePathProtocolGuid,
                  &mDevicePath,
                  NULL
                  );
  if (EFI_ERROR (Status)) {
    //
    // Nobody can reach the keyboard: stop polling it.
    //
    DEBUG ((DEBUG_ERROR, "I2cKeyboardDxe: console input protocols not installed: %r\n", Status));
    I2cKbReleaseState ();
    CloseWaitEvents ();
    mKeyboardHandle = NULL;
  }

  return Status;
}

// ------------------------------------------------------------------------
// Protocol members.

STATIC
EFI_STATUS
ResetKeyboard (
  VOID
  )
{
  if ((mKbDevice != NULL) && (mKbDevice->Block2 != NULL)) {
    gBS->Stall (5000);
  }

  EFI_TPL  OldTpl = gBS->RaiseTPL (TPL_NOTIFY);
  I2cKbReleaseState ();
  mNotifyGeneration++;
  EFI_STATUS  Status = I2cKbInitialize ();
  gBS->RestoreTPL (OldTpl);
  if (EFI_ERROR (Status)) {
    DEBUG ((DEBUG_ERROR, "I2cKeyboardDxe: reset failed: %r\n", Status));
    return EFI_DEVICE_ERROR;
  }

  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
I2cKbReset (
  IN EFI_SIMPLE_TEXT_INPUT_PROTOCOL  *This,
  IN BOOLEAN                         ExtendedVerification
  )
{
  return ResetKeyboard ();
}

STATIC
EFI_STATUS
EFIAPI
I2cKbResetEx (
  IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL  *This,
  IN BOOLEAN                            ExtendedVerification
  )
{
  return ResetKeyboard ();
}

STATIC
EFI_STATUS
EFIAPI
I2cKbReadKeyStroke (
  IN  EFI_SIMPLE_TEXT_INPUT_PROTOCOL  *This,
  OUT EFI_INPUT_KEY                   *Key
  )
{
  if (Key == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_KEY_DATA  KeyData;
  EFI_STATUS    Status = I2cKbReadKeyStrokeWorker (&KeyData);
  if (!EFI_ERROR (Status)) {
    *Key = KeyData.Key;
  }

  return Status;
}

STATIC
EFI_STATUS
EFIAPI
I2cKbReadKeyStrokeEx (
  IN  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL  *This,
  OUT EFI_KEY_DATA                       *KeyData
  )
{
  if (KeyData == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  KeyData->KeyState.KeyShiftState  = EFI_SHIFT_STATE_VALID;
  KeyData->KeyState.KeyToggleState = EFI_TOGGLE_STATE_VALID;
  return I2cKbReadKeyStrokeWorker (KeyData);
}

STATIC
EFI_STATUS
EFIAPI
I2cKbSetState (
  IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL  *This,
  IN EFI_KEY_TOGGLE_STATE               *KeyToggleState
  )
{
  if (KeyToggleState == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_TPL       OldTpl = gBS->RaiseTPL (TPL_NOTIFY);
  I2C_KB_STATE  *State = mKbState;
  EFI_STATUS    Status = EFI_SUCCESS;

  if (State == NULL) {
    Status = EFI_DEVICE_ERROR;
  } else if (((State->KeyState.KeyToggleState & EFI_TOGGLE_STATE_VALID) == 0) ||
             ((*KeyToggleState & EFI_TOGGLE_STATE_VALID) == 0))
  {
    Status = EFI_UNSUPPORTED;
  } else {
    State->ScrollLock              = (*KeyToggleState & EFI_SCROLL_LOCK_ACTIVE) != 0;
    State->NumLock                 = (*KeyToggleState & EFI_NUM_LOCK_ACTIVE) != 0;
    State->CapsLock                = (*KeyToggleState & EFI_CAPS_LOCK_ACTIVE) != 0;
    State->PartialKeysExposed      = (*KeyToggleState & EFI_KEY_STATE_EXPOSED) != 0;
    State->KeyState.KeyToggleState = *KeyToggleState;
  }

  gBS->RestoreTPL (OldTpl);
  return Status;
}

STATIC
EFI_STATUS
EFIAPI
I2cKbRegisterKeyNotify (
  IN  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL  *This,
  IN  EFI_KEY_DATA                       *KeyData,
  IN  EFI_KEY_NOTIFY_FUNCTION            KeyNotificationFunction,
  OUT VOID                               **NotifyHandle
  )
{
  if ((This == NULL) || (KeyData == NULL) || (KeyNotificationFunction == NULL) || (NotifyHandle == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  I2C_KB_STATE  *State = mKbState;
  if (State == NULL) {
    return EFI_DEVICE_ERROR;
  }

  I2C_KB_NOTIFY  **Link = &State->NotifyList;
  for (I2C_KB_NOTIFY *Record = State->NotifyList; Record != NULL; Record = Record->Next) {
    if ((Record->NotifyFunction == KeyNotificationFunction) && I2cKbNotifyMatches (&Record->KeyData, KeyData)) {
      *NotifyHandle = Record->NotifyHandle;
      return EFI_SUCCESS;
    }

    Link = &Record->Next;
  }

  I2C_KB_NOTIFY  *Record = (I2C_KB_NOTIFY *)AllocateZeroPool (sizeof (I2C_KB_NOTIFY));
  if (Record == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  Record->Signature      = I2C_KB_NOTIFY_SIGNATURE;
  Record->NotifyHandle   = Record;
  Record->KeyData        = *KeyData;
  Record->NotifyFunction = KeyNotificationFunction;
  Record->Next           = NULL;
  *Link                  = Record;
  mNotifyGeneration++;
  *NotifyHandle = Record->NotifyHandle;
  return EFI_SUCCESS;
}

STATIC
EFI_STATUS
EFIAPI
I2cKbUnregisterKeyNotify (
  IN EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL  *This,
  IN VOID                               *NotificationHandle
  )
{
  if ((This == NULL) || (NotificationHandle == NULL) || (mKbState == NULL)) {
    return EFI_INVALID_PARAMETER;
  }

  //
  // The handle is looked up among the live records before anything is read
  // through it: a stale handle (its record freed by Reset) is only compared.
  //
  for (I2C_KB_NOTIFY **Link = &mKbState->NotifyList; *Link != NULL; Link = &(*Link)->Next) {
    I2C_KB_NOTIFY  *Record = *Link;
    if (Record->NotifyHandle != NotificationHandle) {
      continue;
    }

    if (Record->Signature != I2C_KB_NOTIFY_SIGNATURE) {
      return EFI_INVALID_PARAMETER;
    }

    *Link             = Record->Next;
    Record->Signature = 0;
    FreePool (Record);
    mNotifyGeneration++;
    return EFI_SUCCESS;
  }

  return EFI_INVALID_PARAMETER;
}
