// The dock keyboard driver on the board: Start against the keyboard model,
// key strokes through the text input protocols (shift, locks, Ctrl, keypad,
// scan codes), repeat timing, the queue's bound, roll-over, Ctrl+Alt+Del,
// SetState, key notifications, Reset, and the ways Start fails.
#include <gtest/gtest.h>

#include <algorithm>

#include "Core/FaultPlan.h"
#include "Core/Platform.h"
#include "Devices/I2cController.h"
#include "KeyboardRig.h"

namespace vboard::test {
namespace {

constexpr std::uint8_t kLShift = HID_USAGE_LEFT_SHIFT, kRShift = HID_USAGE_RIGHT_SHIFT, kLCtrl = HID_USAGE_LEFT_CONTROL,
                       kLAlt = HID_USAGE_LEFT_ALT, kLGui = HID_USAGE_LEFT_GUI, kCaps = HID_USAGE_KEY_CAPS_LOCK,
                       kNum = HID_USAGE_KEY_NUM_LOCK, kKp8 = HID_USAGE_KEYPAD_8, kKp5 = HID_USAGE_KEYPAD_1 + 4,
                       kOne = HID_USAGE_KEY_1, kEsc = HID_USAGE_KEY_ESCAPE, kPrint = HID_USAGE_KEY_PRINT_SCREEN,
                       kDel = HID_USAGE_KEY_DELETE, kF5 = HID_USAGE_KEY_F1 + 4;
constexpr UINT32 kValid = EFI_SHIFT_STATE_VALID;
constexpr UINT8 kToggleValid = EFI_TOGGLE_STATE_VALID;

struct Action {
  enum Kind { Tap, Down, Up } kind;
  std::vector<std::uint8_t> usages;
};
struct Expected {
  UINT16 scan;
  CHAR16 character;
  UINT32 shift;
  UINT8 toggle;
};
struct StrokeCase {
  const char* name;
  std::vector<Action> actions;
  std::vector<Expected> keys;
  std::optional<EFI_KEY_TOGGLE_STATE> setState;
};

class KeyStrokes : public ::testing::TestWithParam<StrokeCase> {};

TEST_P(KeyStrokes, TranslateWithTheirShiftAndToggleState) {
  const auto& c = GetParam();
  KeyboardRig rig;
  rig.StartAndSettle();
  if (c.setState) {
    EFI_KEY_TOGGLE_STATE state = *c.setState;
    ASSERT_EQ(rig.Ex()->SetState(rig.Ex(), &state), EFI_SUCCESS);
  }
  for (const auto& a : c.actions) {
    if (a.kind == Action::Tap) rig.Tap(a.usages);
    if (a.kind == Action::Down) rig.Down(a.usages);
    if (a.kind == Action::Up) rig.Up(a.usages);
  }
  auto keys = rig.ReadAll();
  ASSERT_EQ(keys.size(), c.keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keys[i].Key.ScanCode, c.keys[i].scan);
    EXPECT_EQ(keys[i].Key.UnicodeChar, c.keys[i].character);
    EXPECT_EQ(keys[i].KeyState.KeyShiftState, c.keys[i].shift);
    EXPECT_EQ(keys[i].KeyState.KeyToggleState, c.keys[i].toggle);
  }
}

const std::uint8_t kA = Letter('a'), kB = Letter('b'), kC = Letter('c');

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyStrokes,
    ::testing::Values(
        StrokeCase{"ShiftAReportsNoShift", {{Action::Down, {kLShift}}, {Action::Tap, {kA}}}, {{0, u'A', kValid, kToggleValid}}},
        StrokeCase{"ShiftOneReportsLeftShift", {{Action::Down, {kLShift}}, {Action::Tap, {kOne}}},
                   {{0, u'!', kValid | EFI_LEFT_SHIFT_PRESSED, kToggleValid}}},
        StrokeCase{"RightShiftOne", {{Action::Down, {kRShift}}, {Action::Tap, {kOne}}},
                   {{0, u'!', kValid | EFI_RIGHT_SHIFT_PRESSED, kToggleValid}}},
        // The Shift left out of a letter's state is still held for the next key.
        StrokeCase{"ShiftStaysHeldAfterALetter",
                   {{Action::Down, {kLShift}}, {Action::Tap, {kA}}, {Action::Tap, {kOne}}},
                   {{0, u'A', kValid, kToggleValid}, {0, u'!', kValid | EFI_LEFT_SHIFT_PRESSED, kToggleValid}}},
        StrokeCase{"CapsLock",
                   {{Action::Tap, {kCaps}}, {Action::Tap, {kA}}, {Action::Down, {kLShift}}, {Action::Tap, {kA}},
                    {Action::Up, {kLShift}}, {Action::Tap, {kOne}}},
                   {{0, u'A', kValid, kToggleValid | EFI_CAPS_LOCK_ACTIVE},
                    {0, u'a', kValid, kToggleValid | EFI_CAPS_LOCK_ACTIVE},
                    {0, u'1', kValid, kToggleValid | EFI_CAPS_LOCK_ACTIVE}}},
        StrokeCase{"CtrlC", {{Action::Down, {kLCtrl}}, {Action::Tap, {kC}}},
                   {{0, 0x03, kValid | EFI_LEFT_CONTROL_PRESSED, kToggleValid}}},
        StrokeCase{"Keypad8NumLockOff", {{Action::Tap, {kKp8}}}, {{SCAN_UP, 0, kValid, kToggleValid}}},
        StrokeCase{"Keypad8NumLockOn", {{Action::Tap, {kNum}}, {Action::Tap, {kKp8}}},
                   {{0, u'8', kValid, kToggleValid | EFI_NUM_LOCK_ACTIVE}}},
        StrokeCase{"Keypad8NumLockOnShift", {{Action::Tap, {kNum}}, {Action::Down, {kLShift}}, {Action::Tap, {kKp8}}},
                   {{SCAN_UP, 0, kValid | EFI_LEFT_SHIFT_PRESSED, kToggleValid | EFI_NUM_LOCK_ACTIVE}}},
        StrokeCase{"Keypad5NumLockOffGivesNothing", {{Action::Tap, {kKp5}}}, {}},
        StrokeCase{"Escape", {{Action::Tap, {kEsc}}}, {{SCAN_ESC, 0, kValid, kToggleValid}}},
        StrokeCase{"F5", {{Action::Tap, {kF5}}}, {{SCAN_F5, 0, kValid, kToggleValid}}},
        StrokeCase{"Delete", {{Action::Tap, {kDel}}}, {{SCAN_DELETE, 0, kValid, kToggleValid}}},
        StrokeCase{"PrintScreenOnlyMarksSysReq",
                   {{Action::Down, {kPrint}}, {Action::Tap, {kA}}, {Action::Up, {kPrint}}, {Action::Tap, {kB}}},
                   {{0, u'a', kValid | EFI_SYS_REQ_PRESSED, kToggleValid}, {0, u'b', kValid, kToggleValid}}},
        StrokeCase{"LogoKeyMarksTheNextKey", {{Action::Down, {kLGui}}, {Action::Tap, {kA}}},
                   {{0, u'a', kValid | EFI_LEFT_LOGO_PRESSED, kToggleValid}}},
        StrokeCase{"ExposedLogoKeyIsAStroke", {{Action::Tap, {kLGui}}},
                   {{0, 0, kValid | EFI_LEFT_LOGO_PRESSED, kToggleValid | EFI_KEY_STATE_EXPOSED}},
                   EFI_TOGGLE_STATE_VALID | EFI_KEY_STATE_EXPOSED},
        StrokeCase{"BackslashKey",
                   {{Action::Tap, {HID_USAGE_KEY_BACKSLASH}}, {Action::Down, {kLShift}}, {Action::Tap, {HID_USAGE_KEY_BACKSLASH}}},
                   {{0, u'\\', kValid, kToggleValid}, {0, u'|', kValid | EFI_LEFT_SHIFT_PRESSED, kToggleValid}}},
        StrokeCase{"IsoKeysGiveNothing",
                   {{Action::Tap, {HID_USAGE_KEY_NON_US_HASH}}, {Action::Tap, {HID_USAGE_KEY_NON_US_BACKSLASH}}}, {}},
        StrokeCase{"SetStateNumLock", {{Action::Tap, {kKp8}}}, {{0, u'8', kValid, kToggleValid | EFI_NUM_LOCK_ACTIVE}},
                   EFI_TOGGLE_STATE_VALID | EFI_NUM_LOCK_ACTIVE},
        // Seven keys: the keyboard reports roll-over; the six held stay held
        // and come once each.
        StrokeCase{"RollOver",
                   {{Action::Down, {kA, kB, kC, Letter('d'), Letter('e'), Letter('f')}},
                    {Action::Down, {Letter('g')}},
                    {Action::Up, {Letter('g')}},
                    {Action::Up, {kA, kB, kC, Letter('d'), Letter('e'), Letter('f')}}},
                   {{0, u'a', kValid, kToggleValid}, {0, u'b', kValid, kToggleValid}, {0, u'c', kValid, kToggleValid},
                    {0, u'd', kValid, kToggleValid}, {0, u'e', kValid, kToggleValid}, {0, u'f', kValid, kToggleValid}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Keyboard, TheSimpleProtocolReadsTheSameKeys) {
  KeyboardRig rig;
  rig.StartAndSettle();
  ASSERT_NE(rig.In(), nullptr);
  rig.Tap({Letter('q')});
  rig.Tap({kEsc});
  EFI_INPUT_KEY key{};
  ASSERT_EQ(rig.In()->ReadKeyStroke(rig.In(), &key), EFI_SUCCESS);
  EXPECT_EQ(key.UnicodeChar, u'q');
  ASSERT_EQ(rig.In()->ReadKeyStroke(rig.In(), &key), EFI_SUCCESS);
  EXPECT_EQ(key.ScanCode, SCAN_ESC);
  EXPECT_EQ(rig.In()->ReadKeyStroke(rig.In(), &key), EFI_NOT_READY);
  EXPECT_EQ(rig.In()->ReadKeyStroke(rig.In(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rig.Ex()->ReadKeyStrokeEx(rig.Ex(), nullptr), EFI_INVALID_PARAMETER);
  // The wait event is signalled while a key waits.
  rig.Tap({Letter('w')});
  EXPECT_EQ(rig.bs()->CheckEvent(rig.In()->WaitForKey), EFI_SUCCESS);
  EXPECT_EQ(rig.Text(), u"w");
  EXPECT_EQ(rig.bs()->CheckEvent(rig.Ex()->WaitForKeyEx), EFI_NOT_READY);
}

// The virtual times (ms) at which keys become readable while `usage` is held
// for `holdMs`, sampled every millisecond.
std::vector<double> RepeatTimes(KeyboardRig& rig, std::vector<std::uint8_t> usages, unsigned holdMs,
                                std::u16string* text = nullptr) {
  std::vector<double> times;
  rig.kb().Press(usages);
  for (unsigned t = 0; t < holdMs + 300; ++t) {
    if (t == holdMs) rig.kb().Release(usages);
    rig.Run(1);
    for (const auto& key : rig.ReadAll()) {
      times.push_back(rig.platform().Time().NowNs() / 1e6);
      if (text) *text += key.Key.UnicodeChar;
    }
  }
  return times;
}

TEST(Keyboard, AHeldKeyRepeatsAfterHalfASecondThenEvery20ms) {
  KeyboardRig rig;
  rig.StartAndSettle();
  auto times = RepeatTimes(rig, {Letter('r')}, 1000);
  ASSERT_GE(times.size(), 20u);
  EXPECT_NEAR(times[1] - times[0], 500, 1);
  for (std::size_t i = 2; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 20, 1) << i;
  // The press is polled within 20 ms; the repeats stop with the release.
  double pressed = times[0] - 20;
  EXPECT_LE(times.back(), pressed + 1000 + 20 + 1);
}

TEST(Keyboard, LockKeysNeverRepeatAndStopTheRepeatOfAHeldKey) {
  KeyboardRig rig;
  rig.StartAndSettle();
  EXPECT_TRUE(RepeatTimes(rig, {kCaps}, 1000).empty());
  EXPECT_TRUE(RepeatTimes(rig, {kNum}, 1000).empty());
  // Each toggled once: Caps Lock on, Num Lock on.
  rig.Tap({kA});
  rig.Tap({kKp8});
  EXPECT_EQ(rig.Text(), u"A8");

  // x held; Caps Lock pressed 300 ms later: x comes once only.
  rig.kb().Press({Letter('x')});
  rig.Run(300);
  rig.kb().Press({kCaps});
  rig.Run(1000);
  rig.kb().Release({Letter('x'), kCaps});
  rig.Run(100);
  EXPECT_EQ(rig.Text(), u"X");  // translated before the second Caps Lock
}

TEST(Keyboard, The33rdQueuedEventDropsTheOldest) {
  KeyboardRig rig;
  rig.StartAndSettle();
  // 16 letters (32 events) and a 17th pressed: nobody reads meanwhile.
  auto now = rig.platform().Time().NowNs();
  auto end = rig.kb().Type("abcdefghijklmnop", now);
  rig.kb().Schedule({0, end + 40 * kMs, {Letter('q')}, true});
  rig.platform().Time().Advance(end + 100 * kMs - now);
  EXPECT_EQ(rig.Text(), u"bcdefghijklmnopq");
}

TEST(Keyboard, CtrlAltDelResetsWarmEvenWhenNobodyReads) {
  KeyboardRig rig;
  rig.StartAndSettle();
  rig.Down({kLCtrl, kLAlt});
  rig.kb().Press({kDel});
  try {
    rig.Run(100);
    FAIL() << "no reset";
  } catch (const BootEnded& end) {
    EXPECT_EQ(end.kind, EndKind::Reset);
    EXPECT_EQ(end.resetType, "warm");
    EXPECT_EQ(end.requester, "I2cKeyboardDxe");
  }
}

TEST(Keyboard, WhileTheAttentionLineIsHighNoReportIsRead) {
  KeyboardRig rig;
  rig.StartAndSettle();
  auto inputs = [&] {
    std::size_t n = 0;
    for (const auto* e : rig.board().Tracer().Find("dock", "read")) n += e->S("what") == "input";
    return n;
  };
  EXPECT_EQ(inputs(), 1u);  // the reset's answer
  rig.Run(2000);
  EXPECT_EQ(inputs(), 1u);
  rig.Tap({kA});
  EXPECT_EQ(inputs(), 3u);  // press and release
  // Every read collect of the keyboard's transfers wrote 13 to register 0xD0.
  const auto& d0 = rig.board().Devices().Get<I2cControllers>("i2c").Controller(I2C_KEYBOARD_BUS).D0Writes();
  ASSERT_FALSE(d0.empty());
  EXPECT_TRUE(std::all_of(d0.begin(), d0.end(), [](const auto& w) { return w.value == 13; }));
}

std::vector<EFI_KEY_DATA> gNotified;
EFI_STATUS EFIAPI Notified(EFI_KEY_DATA* key) {
  gNotified.push_back(*key);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI AlsoNotified(EFI_KEY_DATA* key) { return Notified(key); }
EFI_STATUS EFIAPI ThirdNotified(EFI_KEY_DATA* key) { return Notified(key); }

TEST(Keyboard, NotificationsSeeTheLetterOfACtrlKey) {
  KeyboardRig rig;
  rig.StartAndSettle();
  gNotified.clear();
  auto* ex = rig.Ex();
  EFI_KEY_DATA c{{0, u'c'}, {0, 0}};
  EFI_KEY_DATA ctrlC{{0, u'c'}, {kValid | EFI_LEFT_CONTROL_PRESSED, 0}};
  EFI_KEY_DATA shiftC{{0, u'c'}, {kValid | EFI_LEFT_SHIFT_PRESSED, 0}};
  VOID *first = nullptr, *again = nullptr, *other = nullptr, *exact = nullptr, *never = nullptr, *h = nullptr;
  ASSERT_EQ(ex->RegisterKeyNotify(ex, &c, Notified, &first), EFI_SUCCESS);
  ASSERT_EQ(ex->RegisterKeyNotify(ex, &c, Notified, &again), EFI_SUCCESS);
  EXPECT_EQ(again, first);  // the same key and function: the first handle
  // A record with shift state 0 matches any shift state, also on registering.
  ASSERT_EQ(ex->RegisterKeyNotify(ex, &ctrlC, Notified, &h), EFI_SUCCESS);
  EXPECT_EQ(h, first);
  ASSERT_EQ(ex->RegisterKeyNotify(ex, &c, AlsoNotified, &other), EFI_SUCCESS);
  EXPECT_NE(other, first);
  ASSERT_EQ(ex->RegisterKeyNotify(ex, &ctrlC, ThirdNotified, &exact), EFI_SUCCESS);
  ASSERT_EQ(ex->RegisterKeyNotify(ex, &shiftC, ThirdNotified, &never), EFI_SUCCESS);
  EXPECT_NE(never, exact);
  EXPECT_EQ(ex->RegisterKeyNotify(ex, nullptr, Notified, &h), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ex->RegisterKeyNotify(ex, &c, nullptr, &h), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ex->RegisterKeyNotify(ex, &c, Notified, nullptr), EFI_INVALID_PARAMETER);

  rig.Down({kLCtrl});
  rig.Tap({kC});
  auto keys = rig.ReadAll();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].Key.UnicodeChar, 0x03);
  // Three records match (not the Shift one), each given 'c'.
  ASSERT_EQ(gNotified.size(), 3u);
  for (const auto& n : gNotified) {
    EXPECT_EQ(n.Key.UnicodeChar, u'c');
    EXPECT_EQ(n.KeyState.KeyShiftState, kValid | EFI_LEFT_CONTROL_PRESSED);
  }

  EXPECT_EQ(ex->UnregisterKeyNotify(ex, other), EFI_SUCCESS);
  EXPECT_EQ(ex->UnregisterKeyNotify(ex, other), EFI_INVALID_PARAMETER);
  int notAHandle = 0;
  EXPECT_EQ(ex->UnregisterKeyNotify(ex, &notAHandle), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ex->UnregisterKeyNotify(ex, nullptr), EFI_INVALID_PARAMETER);

  // After Reset no handle is valid and nothing is notified.
  ASSERT_EQ(ex->Reset(ex, FALSE), EFI_SUCCESS);
  EXPECT_EQ(ex->UnregisterKeyNotify(ex, first), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ex->UnregisterKeyNotify(ex, exact), EFI_INVALID_PARAMETER);
  gNotified.clear();
  rig.Up({kLCtrl});
  rig.Tap({kC});
  EXPECT_EQ(rig.Text(), u"c");
  EXPECT_TRUE(gNotified.empty());
}

TEST(Keyboard, SetStateNeedsTheValidBit) {
  KeyboardRig rig;
  rig.StartAndSettle();
  auto* ex = rig.Ex();
  EFI_KEY_TOGGLE_STATE state = EFI_CAPS_LOCK_ACTIVE;
  EXPECT_EQ(ex->SetState(ex, &state), EFI_UNSUPPORTED);
  EXPECT_EQ(ex->SetState(ex, nullptr), EFI_INVALID_PARAMETER);
  rig.Tap({kA});
  EXPECT_EQ(rig.Text(), u"a");  // Caps Lock stayed off
  state = EFI_TOGGLE_STATE_VALID | EFI_CAPS_LOCK_ACTIVE;
  ASSERT_EQ(ex->SetState(ex, &state), EFI_SUCCESS);
  rig.Tap({kA});
  EXPECT_EQ(rig.Text(), u"A");
}

TEST(Keyboard, ResetDropsQueuedKeysAndWaitsWhenTheSecondBlockWasGiven) {
  for (bool block2 : {true, false}) {
    SCOPED_TRACE(block2);
    KeyboardRig rig(DockBoard(block2 ? nullptr : +[](DockSettings& d) { d.start.block2.reset(); }));
    rig.StartAndSettle();
    rig.Tap({kA});
    auto before = rig.platform().Time().NowNs();
    ASSERT_EQ(rig.In()->Reset(rig.In(), TRUE), EFI_SUCCESS);
    auto took = rig.platform().Time().NowNs() - before;
    if (block2) {
      EXPECT_GE(took, 5 * kMs);
    } else {
      EXPECT_LT(took, 5 * kMs);
    }
    EXPECT_TRUE(rig.ReadAll().empty());
    rig.Tap({kB});
    EXPECT_EQ(rig.Text(), u"b");
  }
}

TEST(Keyboard, ASecondStartChangesNothing) {
  KeyboardRig rig;
  rig.StartAndSettle();
  auto transfers = rig.board().Tracer().Count("i2c", "xfer");
  EXPECT_EQ(rig.Start(), EFI_ALREADY_STARTED);
  EXPECT_EQ(rig.board().Tracer().Count("i2c", "xfer"), transfers);
  rig.Tap({kA});
  EXPECT_EQ(rig.Text(), u"a");
}

// ---- Start

std::vector<std::uint8_t> Hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

struct StartCase {
  const char* name;
  void (*adjust)(DockSettings&);
  std::vector<FaultRule> faults;
  EFI_STATUS status;
  std::size_t transfers;  // I2C transactions Start made; 0: not checked
};

class StartResults : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartResults, OnlyAKeyboardThatAnswersComesUp) {
  const auto& c = GetParam();
  BoardConfig config = DockBoard(c.adjust);
  config.faults = c.faults;
  KeyboardRig rig(config);
  EXPECT_EQ(rig.Start(), c.status);
  if (c.transfers) {
    EXPECT_EQ(rig.board().Tracer().Count("i2c", "xfer"), c.transfers);
  }
  if (c.status != EFI_SUCCESS) {
    EXPECT_EQ(rig.Ex(), nullptr);
    return;
  }
  ASSERT_NE(rig.Ex(), nullptr);
  rig.Run(100);
  rig.Tap({kLShift, Letter('k')});
  EXPECT_EQ(rig.Text(), u"K");
}

INSTANTIATE_TEST_SUITE_P(
    Keyboards, StartResults,
    ::testing::Values(
        StartCase{"NoReportId", nullptr, {}, EFI_SUCCESS},
        StartCase{"ReportId3", [](DockSettings& d) { d.keyboard.reportId = 3; }, {}, EFI_SUCCESS},
        StartCase{"HidDescriptorAnnouncedLonger", [](DockSettings& d) { d.keyboard.hidDescriptorLength = 40; }, {},
                  EFI_SUCCESS},
        StartCase{"OtherHidDescriptorRegister", [](DockSettings& d) { d.start.hidDescriptorRegister = 0x0020; }, {},
                  EFI_SUCCESS},
        StartCase{"NoArgumentBlocks",
                  [](DockSettings& d) {
                    d.start.block1.reset();
                    d.start.block2.reset();
                  },
                  {}, EFI_SUCCESS},
        // 2-byte register, 2-byte length, register, 30-byte descriptor,
        // SET_POWER, RESET, register, report descriptor.
        StartCase{"TheTransfersOfABringUp", nullptr, {}, EFI_SUCCESS, 8},
        StartCase{"LongItemFirst",
                  [](DockSettings& d) {
                    auto boot = DockKeyboard::BootKeyboardDescriptor(0);
                    d.keyboard.reportDescriptor = Hex("fe0010");
                    d.keyboard.reportDescriptor.insert(d.keyboard.reportDescriptor.end(), boot.begin(), boot.end());
                  },
                  {}, EFI_ABORTED},
        StartCase{"MouseOnly",
                  [](DockSettings& d) {
                    d.keyboard.reportDescriptor = Hex("05010902a1010901a100850205091901290315002501950375018102c0c0");
                  },
                  {}, EFI_ABORTED},
        StartCase{"TruncatedItem", [](DockSettings& d) { d.keyboard.reportDescriptor = Hex("05010906a10126ff"); }, {},
                  EFI_ABORTED},
        StartCase{"ReportDescriptorOfMoreThan255Bytes",
                  [](DockSettings& d) {
                    d.keyboard.reportDescriptor = DockKeyboard::BootKeyboardDescriptor(0);
                    d.keyboard.reportDescriptor.resize(300, 0xC0);
                  },
                  {}, EFI_ABORTED},
        StartCase{"HidDescriptorTooShort", [](DockSettings& d) { d.keyboard.hidDescriptorLength = 10; }, {}, EFI_ABORTED},
        // The keyboard does not acknowledge 0x16: Start ends after the first transfer.
        StartCase{"NoAcknowledge", nullptr, {{.point = "dock.no-ack", .count = 0}}, EFI_ABORTED, 1},
        // A bus that hangs: the master's bounded waits end the transfer.
        StartCase{"BusHangs", nullptr, {{.point = "i2c.hang", .params = {{"bus", I2C_KEYBOARD_BUS}}}}, EFI_ABORTED},
        StartCase{"ReportDescriptorCut", nullptr, {{.point = "dock.truncated-descriptor", .params = {{"bytes", 8}}}},
                  EFI_ABORTED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Keyboard, AFailedStartMayBeCalledAgain) {
  BoardConfig config = DockBoard();
  config.faults = {{.point = "dock.no-ack", .nth = 1, .count = 1}};
  KeyboardRig rig(config);
  EXPECT_EQ(rig.Start(), EFI_ABORTED);
  EXPECT_EQ(rig.Ex(), nullptr);
  EXPECT_EQ(rig.Start(), EFI_SUCCESS);
  rig.Run(100);
  rig.Tap({kB});
  EXPECT_EQ(rig.Text(), u"b");
}

TEST(Keyboard, ReportsOfAnotherReportIdAreDropped) {
  // The descriptor says report ID 3, the keyboard sends ID 4.
  KeyboardRig rig(DockBoard([](DockSettings& d) {
    d.keyboard.reportDescriptor = DockKeyboard::BootKeyboardDescriptor(3);
    d.keyboard.reportId = 4;
  }));
  rig.StartAndSettle();
  rig.Tap({kA});
  EXPECT_TRUE(rig.ReadAll().empty());
}

}  // namespace
}  // namespace vboard::test
