/** @file
  The key state: the event queue that the 20 ms poll and the repeat timer
  fill from the keyboard's reports, the modifier and lock keys, and the
  translation of HID usages into UEFI keys.

  The timer notify functions run at TPL_CALLBACK. Everything else that
  touches the queue or the key state runs at TPL_NOTIFY (the protocol members
  raise to it, the wait-for-key notify function runs at it), so a timer notify
  never runs in the middle of that work.
**/
#include "I2cKeyboardDxe.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

I2C_KB_STATE  *mKbState;
UINT8         mPendingUsage;
EFI_EVENT     mPollTimer;

EFI_STATUS
I2cKbInitialize (
  VOID
  )
{
  I2C_KB_STATE  *State = (I2C_KB_STATE *)AllocateZeroPool (sizeof (I2C_KB_STATE));

  if (State == NULL) {
    return EFI_OUT_OF_RESOURCES;
  }

  State->KeyState.KeyShiftState  = EFI_SHIFT_STATE_VALID;
  State->KeyState.KeyToggleState = EFI_TOGGLE_STATE_VALID;

  EFI_EVENT   Poll   = NULL;
  EFI_STATUS  Status = gBS->CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, I2cKbPoll, NULL, &Poll);
  if (EFI_ERROR (Status)) {
    FreePool (State);
    return Status;
  }

  Status = gBS->CreateEvent (EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, I2cKbRepeat, NULL, &State->RepeatTimer);
  if (EFI_ERROR (Status)) {
    gBS->CloseEvent (Poll);
    FreePool (State);
    return Status;
  }

  mKbState   = State;
  mPollTimer = Poll;
  return gBS->SetTimer (mPollTimer, TimerPeriodic, I2C_KEYBOARD_POLL_PERIOD);
}

VOID
I2cKbReleaseState (
  VOID
  )
{
  if (mPollTimer != NULL) {
    gBS->SetTimer (mPollTimer, TimerCancel, 0);
    gBS->CloseEvent (mPollTimer);
    mPollTimer = NULL;
  }

  I2C_KB_STATE  *State = mKbState;
  if (State == NULL) {
    return;
  }

  mKbState = NULL;
  if (State->RepeatTimer != NULL) {
    gBS->SetTimer (State->RepeatTimer, TimerCancel, 0);
    gBS->CloseEvent (State->RepeatTimer);
  }

  for (I2C_KB_NOTIFY *Record = State->NotifyList; Record != NULL;) {
    I2C_KB_NOTIFY  *Next = Record->Next;
    Record->Signature = 0;
    FreePool (Record);
    Record = Next;
  }

  FreePool (State);
}

// ------------------------------------------------------------------------
// The queue: 33 slots, at most 32 events; a full queue drops its oldest.

VOID
KeyQueueInsert (
  IN UINT8    Usage,
  IN BOOLEAN  Down
  )
{
  I2C_KB_STATE  *State = mKbState;

  if ((UINT8)((State->Tail + 1) % I2C_KB_QUEUE_SLOTS) == State->Head) {
    State->Head = (UINT8)((State->Head + 1) % I2C_KB_QUEUE_SLOTS);
  }

  State->Queue[State->Tail].Down  = Down ? 1 : 0;
  State->Queue[State->Tail].Usage = Usage;
  State->Tail                     = (UINT8)((State->Tail + 1) % I2C_KB_QUEUE_SLOTS);
}

EFI_STATUS
KeyQueueRemove (
  OUT I2C_KB_KEY_EVENT  *Event
  )
{
  I2C_KB_STATE  *State = mKbState;

  if (State->Head == State->Tail) {
    return EFI_DEVICE_ERROR;
  }

  *Event      = State->Queue[State->Head];
  State->Head = (UINT8)((State->Head + 1) % I2C_KB_QUEUE_SLOTS);
  return EFI_SUCCESS;
}

// ------------------------------------------------------------------------
// The poll and the repeat.

STATIC
BOOLEAN
ReportHasKey (
  IN CONST UINT8  *Report,
  IN UINT8        Usage
  )
{
  for (UINTN Index = HID_KEYBOARD_KEYS_OFFSET; Index < HID_KEYBOARD_REPORT_SIZE; Index++) {
    if ((Report[Index] > HID_USAGE_ERROR_UNDEFINED) && (Report[Index] == Usage)) {
      return TRUE;
    }
  }

  return FALSE;
}

STATIC
BOOLEAN
IsRollOver (
  IN CONST UINT8  *Report
  )
{
  for (UINTN Index = HID_KEYBOARD_KEYS_OFFSET; Index < HID_KEYBOARD_REPORT_SIZE; Index++) {
    if (Report[Index] != HID_USAGE_ERROR_ROLL_OVER) {
      return FALSE;
    }
  }

  return TRUE;
}

STATIC
VOID
WarmResetOnCtrlAltDel (
  IN CONST EFI_KEY_DESCRIPTOR  *Entry,
  IN BOOLEAN                   Down
  )
{
  if (Down && (Entry->Modifier == EFI_DELETE_MODIFIER) && mKbState->CtrlHeld && mKbState->AltHeld) {
    DEBUG ((DEBUG_INFO, "I2cKeyboardDxe: Ctrl+Alt+Del, warm reset\n"));
    gRT->ResetSystem (EfiResetWarm, EFI_SUCCESS, 0, NULL);
  }
}

VOID
EFIAPI
I2cKbPoll (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  I2C_KB_STATE  *State = mKbState;

  if (State == NULL) {
    return;
  }

  if (!I2cKbAttentionPending ()) {
    gBS->SetTimer (mPollTimer, TimerPeriodic, I2C_KEYBOARD_POLL_PERIOD);
    return;
  }

  UINT8  Report[HID_KEYBOARD_REPORT_SIZE];
  if (I2cKbReadInputReport (Report) != EFI_SUCCESS) {
    return;
  }

  //
  // A roll-over report says only that too many keys are down: the keys held
  // before stay held, and only the modifier byte is news.
  //
  if (IsRollOver (Report)) {
    CopyMem (&Report[HID_KEYBOARD_KEYS_OFFSET], &State->LastReport[HID_KEYBOARD_KEYS_OFFSET], HID_KEYBOARD_REPORT_KEYS);
  }

  if (CompareMem (Report, State->LastReport, HID_KEYBOARD_REPORT_SIZE) == 0) {
    return;
  }

  UINT8  Changed = (UINT8)(Report[0] ^ State->LastReport[0]);
  for (UINT8 Bit = 0; Bit < 8; Bit++) {
    if ((Changed & (1u << Bit)) != 0) {
      KeyQueueInsert ((UINT8)(HID_USAGE_FIRST_MODIFIER + Bit), (Report[0] & (1u << Bit)) != 0);
    }
  }

  for (UINTN Index = HID_KEYBOARD_KEYS_OFFSET; Index < HID_KEYBOARD_REPORT_SIZE; Index++) {
    UINT8  Usage = State->LastReport[Index];
    if ((Usage > HID_USAGE_ERROR_UNDEFINED) && !ReportHasKey (Report, Usage)) {
      KeyQueueInsert (Usage, FALSE);
      if (Usage == State->RepeatUsage) {
        State->RepeatUsage = 0;
      }
    }
  }

  if (State->RepeatUsage == 0) {
    gBS->SetTimer (State->RepeatTimer, TimerCancel, 0);
  }

  UINT8  Candidate = 0;
  for (UINTN Index = HID_KEYBOARD_KEYS_OFFSET; Index < HID_KEYBOARD_REPORT_SIZE; Index++) {
    UINT8  Usage = Report[Index];
    if ((Usage > HID_USAGE_ERROR_UNDEFINED) && !ReportHasKey (State->LastReport, Usage)) {
      KeyQueueInsert (Usage, TRUE);
      State->RepeatUsage = 0;
      CONST EFI_KEY_DESCRIPTOR  *Entry = I2cKbLayoutEntry (Usage);
      if ((Entry != NULL) && (Entry->Modifier != EFI_CAPS_LOCK_MODIFIER) && (Entry->Modifier != EFI_NUM_LOCK_MODIFIER)) {
        Candidate = Usage;
      }
    }
  }

  CopyMem (State->LastReport, Report, HID_KEYBOARD_REPORT_SIZE);

  //
  // Pre-pass over what is queued now: Ctrl and Alt as they stand, and a warm
  // reset on Ctrl+Alt+Del even when nobody reads keys.
  //
  UINTN  Count = (State->Tail + I2C_KB_QUEUE_SLOTS - State->Head) % I2C_KB_QUEUE_SLOTS;
  for (UINTN Index = 0; Index < Count; Index++) {
    I2C_KB_KEY_EVENT  Queued;
    if (EFI_ERROR (KeyQueueRemove (&Queued))) {
      break;
    }
    CONST EFI_KEY_DESCRIPTOR  *Entry = I2cKbLayoutEntry (Queued.Usage);
    if (Entry != NULL) {
      switch (Entry->Modifier) {
        case EFI_LEFT_CONTROL_MODIFIER:
        case EFI_RIGHT_CONTROL_MODIFIER:
          State->CtrlHeld = Queued.Down != 0;
          break;
        case EFI_LEFT_ALT_MODIFIER:
        case EFI_RIGHT_ALT_MODIFIER:
          State->AltHeld = Queued.Down != 0;
          break;
        case EFI_ALT_GR_MODIFIER:
          State->AltGrHeld = Queued.Down != 0;
          break;
        default:
          WarmResetOnCtrlAltDel (Entry, Queued.Down != 0);
          break;
      }
    }

    KeyQueueInsert (Queued.Usage, Queued.Down != 0);
  }

  if (Candidate != 0) {
    gBS->SetTimer (State->RepeatTimer, TimerRelative, I2C_KEYBOARD_REPEAT_DELAY);
    State->RepeatUsage = Candidate;
  }

  gBS->SetTimer (mPollTimer, TimerPeriodic, I2C_KEYBOARD_POLL_PERIOD);
}

VOID
EFIAPI
I2cKbRepeat (
  IN EFI_EVENT  Event,
  IN VOID       *Context
  )
{
  I2C_KB_STATE  *State = mKbState;

  if ((State == NULL) || (State->RepeatUsage == 0)) {
    return;
  }

  KeyQueueInsert (State->RepeatUsage, TRUE);
  gBS->SetTimer (State->RepeatTimer, TimerRelative, I2C_KEYBOARD_REPEAT_PERIOD);
}

// ------------------------------------------------------------------------
// Taking a key from the queue.

EFI_STATUS
I2cKbParseKey (
  OUT UINT8  *Usage
  )
{
  I2C_KB_STATE  *State = mKbState;

  if (State == NULL) {
    return EFI_NOT_READY;
  }

  for (;;) {
    I2C_KB_KEY_EVENT  Event;
    if (EFI_ERROR (KeyQueueRemove (&Event))) {
      return EFI_NOT_READY;
    }

    CONST EFI_KEY_DESCRIPTOR  *Entry = I2cKbLayoutEntry (Event.Usage);
    if (Entry == NULL) {
      continue;
    }

    if (Event.Down == 0) {
      switch (Entry->Modifier) {
        case EFI_LEFT_CONTROL_MODIFIER:  State->LeftCtrl   = FALSE; State->CtrlHeld  = FALSE; break;
        case EFI_RIGHT_CONTROL_MODIFIER: State->RightCtrl  = FALSE; State->CtrlHeld  = FALSE; break;
        case EFI_LEFT_ALT_MODIFIER:      State->LeftAlt    = FALSE; State->AltHeld   = FALSE; break;
        case EFI_RIGHT_ALT_MODIFIER:     State->RightAlt   = FALSE; State->AltHeld   = FALSE; break;
        case EFI_LEFT_SHIFT_MODIFIER:    State->LeftShift  = FALSE; State->ShiftHeld = FALSE; break;
        case EFI_RIGHT_SHIFT_MODIFIER:   State->RightShift = FALSE; State->ShiftHeld = FALSE; break;
        case EFI_ALT_GR_MODIFIER:        State->AltGrHeld  = FALSE; break;
        case EFI_PRINT_MODIFIER:
        case EFI_SYS_REQUEST_MODIFIER:   State->SysReq     = FALSE; break;
        case EFI_LEFT_LOGO_MODIFIER:     State->LeftLogo   = FALSE; break;
        case EFI_RIGHT_LOGO_MODIFIER:    State->RightLogo  = FALSE; break;
        case EFI_MENU_MODIFIER:          State->Menu       = FALSE; break;
        default:                         break;
      }

      continue;
    }

    switch (Entry->Modifier) {
      case EFI_LEFT_CONTROL_MODIFIER:  State->LeftCtrl   = TRUE; State->CtrlHeld  = TRUE; continue;
      case EFI_RIGHT_CONTROL_MODIFIER: State->RightCtrl  = TRUE; State->CtrlHeld  = TRUE; continue;
      case EFI_LEFT_ALT_MODIFIER:      State->LeftAlt    = TRUE; State->AltHeld   = TRUE; continue;
      case EFI_RIGHT_ALT_MODIFIER:     State->RightAlt   = TRUE; State->AltHeld   = TRUE; continue;
      case EFI_LEFT_SHIFT_MODIFIER:    State->LeftShift  = TRUE; State->ShiftHeld = TRUE; continue;
      case EFI_RIGHT_SHIFT_MODIFIER:   State->RightShift = TRUE; State->ShiftHeld = TRUE; continue;
      case EFI_CAPS_LOCK_MODIFIER:     State->CapsLock   = !State->CapsLock;   continue;
      case EFI_NUM_LOCK_MODIFIER:      State->NumLock    = !State->NumLock;    continue;
      case EFI_SCROLL_LOCK_MODIFIER:   State->ScrollLock = !State->ScrollLock; continue;
      case EFI_PRINT_MODIFIER:
      case EFI_SYS_REQUEST_MODIFIER:   State->SysReq     = TRUE; continue;
      case EFI_PAUSE_MODIFIER:
      case EFI_BREAK_MODIFIER:         continue;
      case EFI_ALT_GR_MODIFIER:        State->AltGrHeld  = TRUE; break;
      case EFI_LEFT_LOGO_MODIFIER:     State->LeftLogo   = TRUE; break;
      case EFI_RIGHT_LOGO_MODIFIER:    State->RightLogo  = TRUE; break;
      case EFI_MENU_MODIFIER:          State->Menu       = TRUE; break;
      default:                         break;
    }

    WarmResetOnCtrlAltDel (Entry, TRUE);
    *Usage = Event.Usage;
    return EFI_SUCCESS;
  }
}

// ------------------------------------------------------------------------
// Translation.

EFI_STATUS
I2cKbTranslateKey (
  IN  UINT8          Usage,
  OUT EFI_INPUT_KEY  *Key
  )
{
  I2C_KB_STATE               *State = mKbState;
  CONST EFI_KEY_DESCRIPTOR  *Entry = I2cKbLayoutEntry (Usage);

  if (Entry == NULL) {
    return EFI_INVALID_PARAMETER;
  }

  if (Entry->Modifier >= I2C_KB_MODIFIER_LIMIT) {
    return EFI_DEVICE_ERROR;
  }

  Key->ScanCode    = ModifierScanCodeTable[Entry->Modifier];
  Key->UnicodeChar = Entry->Unicode;

  //
  // A letter typed with Shift reports no Shift: the character says it. Only
  // this key's state leaves the Shift bits out; the keys stay held.
  //
  BOOLEAN  ShiftInCharacter = FALSE;
  if ((Entry->AffectedAttribute & EFI_AFFECTED_BY_STANDARD_SHIFT) != 0) {
    if (State->ShiftHeld) {
      Key->UnicodeChar = Entry->ShiftedUnicode;
      if ((Entry->AffectedAttribute & EFI_AFFECTED_BY_CAPS_LOCK) != 0) {
        ShiftInCharacter = TRUE;
      }

      if (State->AltGrHeld) {
        Key->UnicodeChar = Entry->ShiftedAltGrUnicode;
      }
    } else if (State->AltGrHeld) {
      Key->UnicodeChar = Entry->AltGrUnicode;
    }
  }

  if (((Entry->AffectedAttribute & EFI_AFFECTED_BY_CAPS_LOCK) != 0) && State->CapsLock) {
    if (Key->UnicodeChar == Entry->Unicode) {
      Key->UnicodeChar = Entry->ShiftedUnicode;
    } else if (Key->UnicodeChar == Entry->ShiftedUnicode) {
      Key->UnicodeChar = Entry->Unicode;
    }
  }

  if (State->CtrlHeld) {
    if ((Key->UnicodeChar >= u'a') && (Key->UnicodeChar <= u'z')) {
      Key->UnicodeChar = (CHAR16)(Key->UnicodeChar - u'a' + 1);
    } else if ((Key->UnicodeChar >= u'A') && (Key->UnicodeChar <= u'Z')) {
      Key->UnicodeChar = (CHAR16)(Key->UnicodeChar - u'A' + 1);
    }
  }

  if ((Entry->AffectedAttribute & EFI_AFFECTED_BY_NUM_LOCK) != 0) {
    if (State->NumLock && !State->ShiftHeld) {
      Key->ScanCode = SCAN_NULL;
    } else {
      Key->UnicodeChar = 0;
    }
  }

  if ((Key->UnicodeChar == 0x1B) && (Key->ScanCode == SCAN_NULL)) {
    Key->ScanCode    = SCAN_ESC;
    Key->UnicodeChar = 0;
  }

  if ((Key->UnicodeChar == 0) && (Key->ScanCode == SCAN_NULL) && !State->PartialKeysExposed) {
    return EFI_NOT_READY;
  }

  UINT32  Shift = 0;
  Shift |= State->LeftCtrl   ? EFI_LEFT_CONTROL_PRESSED  : 0;
  Shift |= State->RightCtrl  ? EFI_RIGHT_CONTROL_PRESSED : 0;
  Shift |= State->LeftAlt    ? EFI_LEFT_ALT_PRESSED      : 0;
  Shift |= State->RightAlt   ? EFI_RIGHT_ALT_PRESSED     : 0;
  if (!ShiftInCharacter) {
    Shift |= State->LeftShift  ? EFI_LEFT_SHIFT_PRESSED  : 0;
    Shift |= State->RightShift ? EFI_RIGHT_SHIFT_PRESSED : 0;
  }

  Shift |= State->LeftLogo   ? EFI_LEFT_LOGO_PRESSED     : 0;
  Shift |= State->RightLogo  ? EFI_RIGHT_LOGO_PRESSED    : 0;
  Shift |= State->Menu       ? EFI_MENU_KEY_PRESSED      : 0;
  Shift |= State->SysReq     ? EFI_SYS_REQ_PRESSED       : 0;
  State->KeyState.KeyShiftState |= Shift;

  UINT8  Toggle = 0;
  Toggle |= State->ScrollLock         ? EFI_SCROLL_LOCK_ACTIVE : 0;
  Toggle |= State->NumLock            ? EFI_NUM_LOCK_ACTIVE    : 0;
  Toggle |= State->CapsLock           ? EFI_CAPS_LOCK_ACTIVE   : 0;
  Toggle |= State->PartialKeysExposed ? EFI_KEY_STATE_EXPOSED  : 0;
  State->KeyState.KeyToggleState = (EFI_KEY_TOGGLE_STATE)(State->KeyState.KeyToggleState | Toggle);
  return EFI_SUCCESS;
}

BOOLEAN
I2cKbNotifyMatches (
  IN CONST EFI_KEY_DATA  *Registered,
  IN CONST EFI_KEY_DATA  *Read
  )
{
  if ((Registered->Key.ScanCode != Read->Key.ScanCode) || (Registered->Key.UnicodeChar != Read->Key.UnicodeChar)) {
    return FALSE;
  }

  if ((Registered->KeyState.KeyShiftState != 0) &&
      (Registered->KeyState.KeyShiftState != Read->KeyState.KeyShiftState))
  {
    return FALSE;
  }

  if ((Registered->KeyState.KeyToggleState != 0) &&
      (Registered->KeyState.KeyToggleState != Read->KeyState.KeyToggleState))
  {
    return FALSE;
  }

  return TRUE;
}

// ------------------------------------------------------------------------
// Reading a key.

UINT32  mNotifyGeneration;

EFI_STATUS
I2cKbReadKeyStrokeWorker (
  OUT EFI_KEY_DATA  *KeyData
  )
{
  EFI_TPL       OldTpl = gBS->RaiseTPL (TPL_NOTIFY);
  I2C_KB_STATE  *State = mKbState;

  if (State == NULL) {
    gBS->RestoreTPL (OldTpl);
    return EFI_DEVICE_ERROR;
  }

  if (mPendingUsage == 0) {
    UINT8  Usage = 0;
    if (EFI_ERROR (I2cKbParseKey (&Usage))) {
      gBS->RestoreTPL (OldTpl);
      return EFI_NOT_READY;
    }

    mPendingUsage = Usage;
  }

  KeyData->Key.ScanCode    = SCAN_NULL;
  KeyData->Key.UnicodeChar = 0;
  UINT8  Usage = mPendingUsage;
  mPendingUsage = 0;
  EFI_STATUS  Status = I2cKbTranslateKey (Usage, &KeyData->Key);
  if (EFI_ERROR (Status)) {
    gBS->RestoreTPL (OldTpl);
    return Status;
  }

  KeyData->KeyState                = State->KeyState;
  State->KeyState.KeyShiftState  = EFI_SHIFT_STATE_VALID;
  State->KeyState.KeyToggleState = EFI_TOGGLE_STATE_VALID;

  //
  // Notifications see the letter of a Ctrl key, not its control character.
  //
  EFI_KEY_DATA  Copy = *KeyData;
  if (State->CtrlHeld && (Copy.Key.UnicodeChar >= 0x01) && (Copy.Key.UnicodeChar <= 0x1A)) {
    Copy.Key.UnicodeChar = (CHAR16)(Copy.Key.UnicodeChar + (State->CapsLock ? 0x40 : 0x60));
  }

  I2C_KB_NOTIFY  *Record     = State->NotifyList;
  UINT32         Generation  = mNotifyGeneration;
  gBS->RestoreTPL (OldTpl);

  //
  // The notify functions run here, at the caller's TPL, in registration
  // order. One that changes the list ends the walk (the records behind it
  // may be gone).
  //
  while ((Record != NULL) && (Generation == mNotifyGeneration)) {
    I2C_KB_NOTIFY  *Next = Record->Next;
    if (I2cKbNotifyMatches (&Record->KeyData, &Copy)) {
      EFI_KEY_DATA  Given = Copy;
      Record->NotifyFunction (&Given);
    }

    Record = Next;
  }

  return EFI_SUCCESS;
}
