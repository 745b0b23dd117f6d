/** @file
  The dock keyboard driver: HID over I2C transport, descriptor parsing and
  the key state behind the text input protocols.

  HidReport.cpp holds what reads outside data and nothing else (the report
  descriptor walk and the input report's keyboard bytes), so that the same
  code serves the image, its table tests and its fuzz harness.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Uefi/HiiKeyboard.h>
#include <Uefi/Protocol/SimpleTextIn.h>
#include <Platform/I2cKeyboard.h>

// ------------------------------------------------------------------------
// Report descriptors and input reports (HidReport.cpp)

typedef struct {
  BOOLEAN      Long;       ///< the prefix has tag 0xF
  UINT8        Size;       ///< data bytes: 0, 1, 2 or 4 (short), the size byte (long)
  UINT8        Type;       ///< 0 Main, 1 Global, 2 Local, 3 reserved
  UINT8        Tag;
  UINT32       Data;       ///< short item: its data, little-endian (0 without data)
  CONST UINT8  *LongData;  ///< long item: where its data bytes begin; NULL otherwise
} HID_ITEM;

/**
  Decode the item at Cursor.

  @return The cursor behind the item, or NULL when no complete item starts at
          Cursor before End (the end of the descriptor, or an item whose bytes
          run past it).
**/
CONST UINT8 *
HidNextItem (
  IN  CONST UINT8  *Cursor,
  IN  CONST UINT8  *End,
  OUT HID_ITEM     *Item
  );

/**
  Find the keyboard collection (the first Local item whose data is the
  Generic Desktop usage Keyboard) and, behind it, its Report ID item or the
  End Collection that says it has none.

  @retval TRUE   Found: *ReportId and *NoReportId are set.
  @retval FALSE  No keyboard, a long item before it, or the end came first.
**/
BOOLEAN
HidFindKeyboardReportId (
  IN  CONST UINT8  *Descriptor,
  IN  UINTN        Length,
  OUT UINT8        *ReportId,
  OUT BOOLEAN      *NoReportId
  );

/**
  The 8-byte keyboard report of an input report as the keyboard returns it
  (length field, report ID when declared, keyboard report).

  @retval EFI_SUCCESS    Report holds the 8 bytes.
  @retval EFI_NOT_FOUND  A report of another report ID.
  @retval EFI_NOT_READY  Too short to hold the keyboard report.
**/
EFI_STATUS
I2cKbKeyboardReportOf (
  IN  CONST UINT8  *Input,
  IN  UINTN        Length,
  IN  BOOLEAN      NoReportId,
  IN  UINT8        ReportId,
  OUT UINT8        *Report
  );

// ------------------------------------------------------------------------
// Transport (I2cHid.cpp)

typedef struct {
  UINT8    HidDescriptor[HID_I2C_DESCRIPTOR_LENGTH];
  UINT16   HidDescriptorRegister;
  UINT8    ReportId;
  BOOLEAN  NoReportId;
  UINT8    Arguments[4];   ///< Start's four 8-bit arguments, in order
  VOID     *Block1;        ///< copy of Start's fourth argument (4 bytes), or NULL
  VOID     *Block2;        ///< copy of Start's sixth argument (4 bytes), or NULL
} I2C_KB_DEVICE;

extern I2C_KB_DEVICE  *mKbDevice;

UINT16 I2cKbDescriptorField (IN UINTN Offset);
EFI_STATUS I2cKbWriteRegister (IN UINT16 Register);
EFI_STATUS I2cKbRead (OUT UINT8 *Buffer, IN UINTN Length);
EFI_STATUS I2cKbCommand (IN UINT8 Low, IN UINT8 Opcode);
VOID I2cKbSetupAttentionLine (VOID);
BOOLEAN I2cKbAttentionPending (VOID);
EFI_STATUS I2cKbReadInputReport (OUT UINT8 *Report);

// ------------------------------------------------------------------------
// Layout (KeyLayout.cpp)

#define I2C_KB_LAYOUT_ENTRIES    104
#define I2C_KB_MODIFIER_LIMIT    42

extern CONST EFI_KEY_DESCRIPTOR  I2cKbLayout[I2C_KB_LAYOUT_ENTRIES];
extern CONST UINT16              ModifierScanCodeTable[I2C_KB_MODIFIER_LIMIT];

/// The layout entry of a HID usage, or NULL.
CONST EFI_KEY_DESCRIPTOR *I2cKbLayoutEntry (IN UINT8 Usage);

// ------------------------------------------------------------------------
// Key state (KeyState.cpp)

#define I2C_KB_QUEUE_SLOTS       33
#define I2C_KB_NOTIFY_SIGNATURE  0x78626B69   ///< "ikbx"

typedef struct {
  UINT8  Down;
  UINT8  Usage;
} I2C_KB_KEY_EVENT;

typedef struct _I2C_KB_NOTIFY {
  UINT32                   Signature;
  VOID                     *NotifyHandle;   ///< the record's own address
  EFI_KEY_DATA             KeyData;
  EFI_KEY_NOTIFY_FUNCTION  NotifyFunction;
  struct _I2C_KB_NOTIFY    *Next;
} I2C_KB_NOTIFY;

typedef struct {
  BOOLEAN           CtrlHeld;
  BOOLEAN           AltHeld;
  BOOLEAN           ShiftHeld;
  BOOLEAN           NumLock;
  BOOLEAN           CapsLock;
  BOOLEAN           ScrollLock;
  I2C_KB_KEY_EVENT  Queue[I2C_KB_QUEUE_SLOTS];
  UINT8             Head;
  UINT8             Tail;
  UINT8             LastReport[HID_KEYBOARD_REPORT_SIZE];
  UINT8             RepeatUsage;
  EFI_EVENT         RepeatTimer;
  BOOLEAN           LeftCtrl;
  BOOLEAN           LeftAlt;
  BOOLEAN           LeftShift;
  BOOLEAN           LeftLogo;
  BOOLEAN           RightCtrl;
  BOOLEAN           RightAlt;
  BOOLEAN           RightShift;
  BOOLEAN           RightLogo;
  BOOLEAN           Menu;
  BOOLEAN           SysReq;
  BOOLEAN           AltGrHeld;
  BOOLEAN           PartialKeysExposed;
  EFI_KEY_STATE     KeyState;
  I2C_KB_NOTIFY     *NotifyList;   ///< in registration order
} I2C_KB_STATE;

extern I2C_KB_STATE  *mKbState;
extern UINT8         mPendingUsage;
extern EFI_EVENT     mPollTimer;
/// Counts every change of the notify list, so that a walk of it stops when a
/// notify function registers, unregisters or resets.
extern UINT32        mNotifyGeneration;

EFI_STATUS I2cKbInitialize (VOID);
/// Cancel and close the timers and free the state record with its notify records.
VOID I2cKbReleaseState (VOID);
VOID KeyQueueInsert (IN UINT8 Usage, IN BOOLEAN Down);
EFI_STATUS KeyQueueRemove (OUT I2C_KB_KEY_EVENT *Event);
VOID EFIAPI I2cKbPoll (IN EFI_EVENT Event, IN VOID *Context);
VOID EFIAPI I2cKbRepeat (IN EFI_EVENT Event, IN VOID *Context);
/// The next key-down usage to return, or EFI_NOT_READY when the queue runs empty.
EFI_STATUS I2cKbParseKey (OUT UINT8 *Usage);
EFI_STATUS I2cKbTranslateKey (IN UINT8 Usage, OUT EFI_INPUT_KEY *Key);
EFI_STATUS I2cKbReadKeyStrokeWorker (OUT EFI_KEY_DATA *KeyData);
BOOLEAN I2cKbNotifyMatches (IN CONST EFI_KEY_DATA *Registered, IN CONST EFI_KEY_DATA *Read);

// ------------------------------------------------------------------------
// Text input protocols (TextInput.cpp)

EFI_STATUS I2cKbBringUp (VOID);
VOID EFIAPI I2cKbWaitForKey (IN EFI_EVENT Event, IN VOID *Context);
