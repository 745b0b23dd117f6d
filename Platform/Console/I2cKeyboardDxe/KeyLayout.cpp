/** @file
  The keyboard's US layout: one key descriptor per key, and the scan code of
  each modifier value.

  Keyboard page usages reach the layout as follows: 0x04-0x30 (letters, digit
  row, Enter to ']') at entry usage - 4; 0x33-0x63 (';' to keypad '.') at
  entry usage - 5; 0xE0-0xE7 (the modifier keys) at entries 96-103. A US
  keyboard's backslash key sends 0x31, which gets the backslash entry (45);
  the application key 0x65 gets the application entry (95). The two keys only
  ISO keyboards have, non-US hash 0x32 and non-US backslash 0x64, have no entry.
**/
#include "I2cKeyboardDxe.h"

#define LETTER(Key, Lower)   { Key, Lower, (CHAR16)(Lower - u'a' + u'A'), 0, 0, EFI_NULL_MODIFIER, \
                               EFI_AFFECTED_BY_STANDARD_SHIFT | EFI_AFFECTED_BY_CAPS_LOCK }
#define SHIFTED(Key, Plain, Shifted)  { Key, Plain, Shifted, 0, 0, EFI_NULL_MODIFIER, EFI_AFFECTED_BY_STANDARD_SHIFT }
#define PLAIN(Key, Char)     { Key, Char, Char, 0, 0, EFI_NULL_MODIFIER, 0 }
#define MODIFIER(Key, Mod)   { Key, 0, 0, 0, 0, Mod, 0 }
#define KEYPAD(Key, Char, Mod)  { Key, Char, Char, 0, 0, Mod, \
                                  EFI_AFFECTED_BY_STANDARD_SHIFT | EFI_AFFECTED_BY_NUM_LOCK }

CONST EFI_KEY_DESCRIPTOR  I2cKbLayout[I2C_KB_LAYOUT_ENTRIES] = {
  // 0-25: letters
  LETTER (EfiKeyC1, u'a'),  LETTER (EfiKeyB5, u'b'),  LETTER (EfiKeyB3, u'c'),  LETTER (EfiKeyC3, u'd'),
  LETTER (EfiKeyD3, u'e'),  LETTER (EfiKeyC4, u'f'),  LETTER (EfiKeyC5, u'g'),  LETTER (EfiKeyC6, u'h'),
  LETTER (EfiKeyD8, u'i'),  LETTER (EfiKeyC7, u'j'),  LETTER (EfiKeyC8, u'k'),  LETTER (EfiKeyC9, u'l'),
  LETTER (EfiKeyB7, u'm'),  LETTER (EfiKeyB6, u'n'),  LETTER (EfiKeyD9, u'o'),  LETTER (EfiKeyD10, u'p'),
  LETTER (EfiKeyD1, u'q'),  LETTER (EfiKeyD4, u'r'),  LETTER (EfiKeyC2, u's'),  LETTER (EfiKeyD5, u't'),
  LETTER (EfiKeyD7, u'u'),  LETTER (EfiKeyB4, u'v'),  LETTER (EfiKeyD2, u'w'),  LETTER (EfiKeyB2, u'x'),
  LETTER (EfiKeyD6, u'y'),  LETTER (EfiKeyB1, u'z'),
  // 26-35: digit row
  SHIFTED (EfiKeyE1, u'1', u'!'), SHIFTED (EfiKeyE2, u'2', u'@'), SHIFTED (EfiKeyE3, u'3', u'#'),
  SHIFTED (EfiKeyE4, u'4', u'$'), SHIFTED (EfiKeyE5, u'5', u'%'), SHIFTED (EfiKeyE6, u'6', u'^'),
  SHIFTED (EfiKeyE7, u'7', u'&'), SHIFTED (EfiKeyE8, u'8', u'*'), SHIFTED (EfiKeyE9, u'9', u'('),
  SHIFTED (EfiKeyE10, u'0', u')'),
  // 36-40: Enter, Escape, Backspace, Tab, space
  PLAIN (EfiKeyEnter, 0x0D), PLAIN (EfiKeyEsc, 0x1B), PLAIN (EfiKeyBackSpace, 0x08), PLAIN (EfiKeyTab, 0x09),
  PLAIN (EfiKeySpaceBar, u' '),
  // 41-51: punctuation
  SHIFTED (EfiKeyE11, u'-', u'_'),  SHIFTED (EfiKeyE12, u'=', u'+'), SHIFTED (EfiKeyD11, u'[', u'{'),
  SHIFTED (EfiKeyD12, u']', u'}'),  SHIFTED (EfiKeyD13, u'\\', u'|'), SHIFTED (EfiKeyC10, u';', u':'),
  SHIFTED (EfiKeyC11, u'\'', u'"'), SHIFTED (EfiKeyE0, u'`', u'~'),  SHIFTED (EfiKeyB8, u',', u'<'),
  SHIFTED (EfiKeyB9, u'.', u'>'),   SHIFTED (EfiKeyB10, u'/', u'?'),
  // 52: Caps Lock
  MODIFIER (EfiKeyCapsLock, EFI_CAPS_LOCK_MODIFIER),
  // 53-64: F1-F12
  MODIFIER (EfiKeyF1, EFI_FUNCTION_KEY_ONE_MODIFIER),     MODIFIER (EfiKeyF2, EFI_FUNCTION_KEY_TWO_MODIFIER),
  MODIFIER (EfiKeyF3, EFI_FUNCTION_KEY_THREE_MODIFIER),   MODIFIER (EfiKeyF4, EFI_FUNCTION_KEY_FOUR_MODIFIER),
  MODIFIER (EfiKeyF5, EFI_FUNCTION_KEY_FIVE_MODIFIER),    MODIFIER (EfiKeyF6, EFI_FUNCTION_KEY_SIX_MODIFIER),
  MODIFIER (EfiKeyF7, EFI_FUNCTION_KEY_SEVEN_MODIFIER),   MODIFIER (EfiKeyF8, EFI_FUNCTION_KEY_EIGHT_MODIFIER),
  MODIFIER (EfiKeyF9, EFI_FUNCTION_KEY_NINE_MODIFIER),    MODIFIER (EfiKeyF10, EFI_FUNCTION_KEY_TEN_MODIFIER),
  MODIFIER (EfiKeyF11, EFI_FUNCTION_KEY_ELEVEN_MODIFIER), MODIFIER (EfiKeyF12, EFI_FUNCTION_KEY_TWELVE_MODIFIER),
  // 65-67: Print Screen, Scroll Lock, Pause
  MODIFIER (EfiKeyPrint, EFI_PRINT_MODIFIER), MODIFIER (EfiKeySLck, EFI_SCROLL_LOCK_MODIFIER),
  MODIFIER (EfiKeyPause, EFI_PAUSE_MODIFIER),
  // 68-78: Insert, Home, Page Up, Delete, End, Page Down, Right, Left, Down, Up, Num Lock
  MODIFIER (EfiKeyIns, EFI_INSERT_MODIFIER),        MODIFIER (EfiKeyHome, EFI_HOME_MODIFIER),
  MODIFIER (EfiKeyPgUp, EFI_PAGE_UP_MODIFIER),      MODIFIER (EfiKeyDel, EFI_DELETE_MODIFIER),
  MODIFIER (EfiKeyEnd, EFI_END_MODIFIER),           MODIFIER (EfiKeyPgDn, EFI_PAGE_DOWN_MODIFIER),
  MODIFIER (EfiKeyRightArrow, EFI_RIGHT_ARROW_MODIFIER), MODIFIER (EfiKeyLeftArrow, EFI_LEFT_ARROW_MODIFIER),
  MODIFIER (EfiKeyDownArrow, EFI_DOWN_ARROW_MODIFIER),   MODIFIER (EfiKeyUpArrow, EFI_UP_ARROW_MODIFIER),
  MODIFIER (EfiKeyNLck, EFI_NUM_LOCK_MODIFIER),
  // 79-83: keypad / * - + Enter
  PLAIN (EfiKeySlash, u'/'), PLAIN (EfiKeyAsterisk, u'*'), PLAIN (EfiKeyMinus, u'-'), PLAIN (EfiKeyPlus, u'+'),
  PLAIN (EfiKeyEnter, 0x0D),
  // 84-94: keypad 1-9, 0, .
  KEYPAD (EfiKeyOne, u'1', EFI_END_MODIFIER),          KEYPAD (EfiKeyTwo, u'2', EFI_DOWN_ARROW_MODIFIER),
  KEYPAD (EfiKeyThree, u'3', EFI_PAGE_DOWN_MODIFIER),  KEYPAD (EfiKeyFour, u'4', EFI_LEFT_ARROW_MODIFIER),
  KEYPAD (EfiKeyFive, u'5', EFI_NULL_MODIFIER),        KEYPAD (EfiKeySix, u'6', EFI_RIGHT_ARROW_MODIFIER),
  KEYPAD (EfiKeySeven, u'7', EFI_HOME_MODIFIER),       KEYPAD (EfiKeyEight, u'8', EFI_UP_ARROW_MODIFIER),
  KEYPAD (EfiKeyNine, u'9', EFI_PAGE_UP_MODIFIER),     KEYPAD (EfiKeyZero, u'0', EFI_INSERT_MODIFIER),
  KEYPAD (EfiKeyPeriod, u'.', EFI_DELETE_MODIFIER),
  // 95: application (menu) key
  MODIFIER (EfiKeyA4, EFI_MENU_MODIFIER),
  // 96-103: left Ctrl, left Shift, left Alt, left logo, right Ctrl, right Shift, right Alt, right logo
  MODIFIER (EfiKeyLCtrl, EFI_LEFT_CONTROL_MODIFIER),  MODIFIER (EfiKeyLShift, EFI_LEFT_SHIFT_MODIFIER),
  MODIFIER (EfiKeyLAlt, EFI_LEFT_ALT_MODIFIER),       MODIFIER (EfiKeyA0, EFI_LEFT_LOGO_MODIFIER),
  MODIFIER (EfiKeyRCtrl, EFI_RIGHT_CONTROL_MODIFIER), MODIFIER (EfiKeyRShift, EFI_RIGHT_SHIFT_MODIFIER),
  MODIFIER (EfiKeyA2, EFI_RIGHT_ALT_MODIFIER),        MODIFIER (EfiKeyA3, EFI_RIGHT_LOGO_MODIFIER),
};

CONST UINT16  ModifierScanCodeTable[I2C_KB_MODIFIER_LIMIT] = {
  SCAN_NULL,      SCAN_NULL,      SCAN_NULL,   SCAN_NULL,      SCAN_NULL,      SCAN_NULL,      // 0x00-0x05
  SCAN_INSERT,    SCAN_DELETE,    SCAN_PAGE_DOWN, SCAN_PAGE_UP, SCAN_HOME,     SCAN_END,       // 0x06-0x0B
  SCAN_NULL,      SCAN_NULL,      SCAN_NULL,   SCAN_NULL,                                      // 0x0C-0x0F
  SCAN_LEFT,      SCAN_RIGHT,     SCAN_DOWN,   SCAN_UP,                                        // 0x10-0x13
  SCAN_NULL,      SCAN_NULL,                                                                   // 0x14-0x15
  SCAN_F1,        SCAN_F2,        SCAN_F3,     SCAN_F4,        SCAN_F5,        SCAN_F6,        // 0x16-0x1B
  SCAN_F7,        SCAN_F8,        SCAN_F9,     SCAN_F10,       SCAN_F11,       SCAN_F12,       // 0x1C-0x21
  SCAN_NULL,      SCAN_NULL,      SCAN_NULL,   SCAN_PAUSE,                                     // 0x22-0x25
  SCAN_NULL,      SCAN_NULL,      SCAN_NULL,   SCAN_NULL,                                      // 0x26-0x29
};

#define LAYOUT_BACKSLASH_ENTRY    45
#define LAYOUT_APPLICATION_ENTRY  95
#define LAYOUT_MODIFIER_ENTRY     96

CONST EFI_KEY_DESCRIPTOR *
I2cKbLayoutEntry (
  IN UINT8  Usage
  )
{
  if ((Usage >= HID_USAGE_KEY_A) && (Usage <= HID_USAGE_KEY_RIGHT_BRACKET)) {
    return &I2cKbLayout[Usage - 4];
  }

  if (Usage == HID_USAGE_KEY_BACKSLASH) {
    return &I2cKbLayout[LAYOUT_BACKSLASH_ENTRY];
  }

  if ((Usage >= HID_USAGE_KEY_SEMICOLON) && (Usage <= HID_USAGE_KEYPAD_PERIOD)) {
    return &I2cKbLayout[Usage - 5];
  }

  if (Usage == HID_USAGE_KEY_APPLICATION) {
    return &I2cKbLayout[LAYOUT_APPLICATION_ENTRY];
  }

  if ((Usage >= HID_USAGE_FIRST_MODIFIER) && (Usage <= HID_USAGE_LAST_MODIFIER)) {
    return &I2cKbLayout[LAYOUT_MODIFIER_ENTRY + (Usage - HID_USAGE_FIRST_MODIFIER)];
  }

  return NULL;
}
