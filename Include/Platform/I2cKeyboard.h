/** @file
  The dock keyboard: where it sits on the board, the start protocol through
  which a platform component brings it up, the device path of its console
  handle, and the parts of HID over I2C and of the HID usage tables that the
  keyboard driver and the keyboard model both speak.
**/
#pragma once
#include <Uefi/Uefi.h>
#include <Platform/GpioControllerRegisters.h>
#include <Platform/I2cControllerRegisters.h>

//
// Where the keyboard is: the SoC's I2C bus 2, 7-bit address 0x16, fast mode,
// and its attention line on GPIO 89 (low: the keyboard holds an input report).
//
#define I2C_KEYBOARD_BUS             2
#define I2C_KEYBOARD_ADDRESS         0x16
#define I2C_KEYBOARD_SPEED           I2C_CON_SPEED_FAST
/// What the keyboard's transfer writes to the controller's register 0xD0 at
/// the start of each read collect.
#define I2C_KEYBOARD_COLLECT_MARK    13
#define I2C_KEYBOARD_ATTENTION_PIN   GPIO_PIN_KEYBOARD_ATTENTION

#define I2C_KEYBOARD_START_PROTOCOL_GUID \
  { 0x4CC82FAE, 0x918D, 0x4BF9, { 0xB9, 0xF9, 0x1A, 0x61, 0xAC, 0x06, 0x04, 0x25 } }
#define I2C_KEYBOARD_DEVICE_PATH_GUID \
  { 0x1ABD71F3, 0xADFF, 0x405D, { 0x84, 0xC9, 0xF7, 0xC0, 0x3C, 0x86, 0xE7, 0xBB } }

/**
  Bring the keyboard up: read its descriptors, power it on, reset it, learn
  its report ID, and install the console input protocols on a handle of its
  own. There is no instance argument.

  Only HidDescriptorRegister is used on the bus; the other arguments belong to
  the calling component and are kept as copies (each 4-byte block in a pool
  buffer of its own).

  @retval EFI_ABORTED  The keyboard could not be brought up.
  @return              Otherwise, the status of the protocol installation.
**/
typedef EFI_STATUS (EFIAPI *I2C_KEYBOARD_START)(
  IN UINT8   Argument1,
  IN UINT8   Argument2,
  IN UINT16  HidDescriptorRegister,
  IN VOID    *Block1,
  IN UINT8   Argument5,
  IN VOID    *Block2,
  IN UINT8   Argument7
  );

typedef struct {
  I2C_KEYBOARD_START  Start;
  VOID                *Reserved;    ///< always NULL
} I2C_KEYBOARD_START_PROTOCOL;

#define I2C_KEYBOARD_START_BLOCK_SIZE  4

#if defined (__i386__)
static_assert (sizeof (I2C_KEYBOARD_START_PROTOCOL) == 8, "I2C_KEYBOARD_START_PROTOCOL: two 32-bit pointers");
static_assert (__builtin_offsetof (I2C_KEYBOARD_START_PROTOCOL, Reserved) == 4, "I2C_KEYBOARD_START_PROTOCOL.Reserved");
#endif

//
// HID over I2C (version 1.00): the HID descriptor the device returns from its
// HID descriptor register, its 16-bit little-endian fields by byte offset,
// and the command register's opcodes. A command is written as the command
// register (low byte first), then the low byte (report type and ID, or the
// power state for SET_POWER) and the high byte (the opcode).
//
#define HID_I2C_DESCRIPTOR_LENGTH            30
#define HID_I2C_DESC_LENGTH_OFFSET           0    ///< wHIDDescLength
#define HID_I2C_DESC_BCD_VERSION_OFFSET      2    ///< bcdVersion
#define HID_I2C_DESC_REPORT_LENGTH_OFFSET    4    ///< wReportDescLength
#define HID_I2C_DESC_REPORT_REGISTER_OFFSET  6    ///< wReportDescRegister
#define HID_I2C_DESC_INPUT_REGISTER_OFFSET   8    ///< wInputRegister
#define HID_I2C_DESC_MAX_INPUT_OFFSET        10   ///< wMaxInputLength
#define HID_I2C_DESC_OUTPUT_REGISTER_OFFSET  12   ///< wOutputRegister
#define HID_I2C_DESC_MAX_OUTPUT_OFFSET       14   ///< wMaxOutputLength
#define HID_I2C_DESC_COMMAND_REGISTER_OFFSET 16   ///< wCommandRegister
#define HID_I2C_DESC_DATA_REGISTER_OFFSET    18   ///< wDataRegister
#define HID_I2C_DESC_VENDOR_ID_OFFSET        20   ///< wVendorID
#define HID_I2C_DESC_PRODUCT_ID_OFFSET       22   ///< wProductID
#define HID_I2C_DESC_VERSION_ID_OFFSET       24   ///< wVersionID
/// The fields the driver reads lie in the first bytes up to wCommandRegister.
#define HID_I2C_DESC_USED_LENGTH             (HID_I2C_DESC_COMMAND_REGISTER_OFFSET + 2)
#define HID_I2C_BCD_VERSION                  0x0100

#define HID_I2C_OPCODE_RESET                 0x01
#define HID_I2C_OPCODE_GET_REPORT            0x02
#define HID_I2C_OPCODE_SET_REPORT            0x03
#define HID_I2C_OPCODE_SET_POWER             0x08
#define HID_I2C_OPCODE_MASK                  0x0F
#define HID_I2C_POWER_ON                     0x00
#define HID_I2C_POWER_SLEEP                  0x01
#define HID_I2C_POWER_MASK                   0x03
/// An input report begins with its length (2 bytes, the length field included).
#define HID_I2C_REPORT_LENGTH_SIZE           2

//
// HID report descriptors (HID 1.11, 6.2.2): the item prefix and the items
// the keyboard search names.
//
#define HID_ITEM_SIZE_MASK          0x03
#define HID_ITEM_TYPE_SHIFT         2
#define HID_ITEM_TYPE_MASK          0x03
#define HID_ITEM_TAG_SHIFT          4
#define HID_ITEM_TAG_LONG           0x0F
#define HID_ITEM_LONG_PREFIX        0xFE
#define HID_ITEM_TYPE_MAIN          0
#define HID_ITEM_TYPE_GLOBAL        1
#define HID_ITEM_TYPE_LOCAL         2
#define HID_MAIN_TAG_END_COLLECTION 0x0C
#define HID_GLOBAL_TAG_REPORT_ID    0x08
#define HID_GENERIC_DESKTOP_MOUSE     0x02
#define HID_GENERIC_DESKTOP_KEYBOARD  0x06

//
// The boot keyboard report (HID 1.11, appendix B.1): the modifier bitmap
// (bit i is usage 0xE0 + i), a reserved byte, six key usages.
//
#define HID_KEYBOARD_REPORT_SIZE      8
#define HID_KEYBOARD_REPORT_KEYS      6
#define HID_KEYBOARD_KEYS_OFFSET      2

//
// Keyboard page usages (HID Usage Tables, page 0x07) that the driver and the
// model name.
//
#define HID_USAGE_ERROR_ROLL_OVER     0x01
#define HID_USAGE_POST_FAIL           0x02
#define HID_USAGE_ERROR_UNDEFINED     0x03
#define HID_USAGE_KEY_A               0x04
#define HID_USAGE_KEY_Z               0x1D
#define HID_USAGE_KEY_1               0x1E
#define HID_USAGE_KEY_0               0x27
#define HID_USAGE_KEY_ENTER           0x28
#define HID_USAGE_KEY_ESCAPE          0x29
#define HID_USAGE_KEY_BACKSPACE       0x2A
#define HID_USAGE_KEY_TAB             0x2B
#define HID_USAGE_KEY_SPACE           0x2C
#define HID_USAGE_KEY_RIGHT_BRACKET   0x30
#define HID_USAGE_KEY_BACKSLASH       0x31   ///< a US keyboard's backslash key
#define HID_USAGE_KEY_NON_US_HASH     0x32
#define HID_USAGE_KEY_SEMICOLON       0x33
#define HID_USAGE_KEY_CAPS_LOCK       0x39
#define HID_USAGE_KEY_F1              0x3A
#define HID_USAGE_KEY_PRINT_SCREEN    0x46
#define HID_USAGE_KEY_SCROLL_LOCK     0x47
#define HID_USAGE_KEY_PAUSE           0x48
#define HID_USAGE_KEY_INSERT          0x49
#define HID_USAGE_KEY_DELETE          0x4C
#define HID_USAGE_KEY_NUM_LOCK        0x53
#define HID_USAGE_KEYPAD_1            0x59
#define HID_USAGE_KEYPAD_8            0x60
#define HID_USAGE_KEYPAD_PERIOD       0x63
#define HID_USAGE_KEY_NON_US_BACKSLASH 0x64
#define HID_USAGE_KEY_APPLICATION     0x65
#define HID_USAGE_LEFT_CONTROL        0xE0
#define HID_USAGE_LEFT_SHIFT          0xE1
#define HID_USAGE_LEFT_ALT            0xE2
#define HID_USAGE_LEFT_GUI            0xE3
#define HID_USAGE_RIGHT_CONTROL       0xE4
#define HID_USAGE_RIGHT_SHIFT         0xE5
#define HID_USAGE_RIGHT_ALT           0xE6
#define HID_USAGE_RIGHT_GUI           0xE7
#define HID_USAGE_FIRST_MODIFIER      HID_USAGE_LEFT_CONTROL
#define HID_USAGE_LAST_MODIFIER       HID_USAGE_RIGHT_GUI

//
// Input timing: the poll of the keyboard and the key repeat, in the 100 ns
// units of SetTimer.
//
#define I2C_KEYBOARD_POLL_PERIOD      200000    ///< 20 ms
#define I2C_KEYBOARD_REPEAT_DELAY     5000000   ///< 500 ms
#define I2C_KEYBOARD_REPEAT_PERIOD    200000    ///< 20 ms
