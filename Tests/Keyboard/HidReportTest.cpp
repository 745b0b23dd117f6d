// The keyboard driver's readers of outside data, called directly: the
// report-descriptor item walk, the search for the keyboard's report ID, the
// keyboard bytes of an input report, and the layout lookup of HID usages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "I2cKeyboardDxe.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct ItemCase {
  const char* name;
  Bytes bytes;
  bool complete;
  std::size_t length;  // bytes the item takes
  bool isLong;
  unsigned size, type, tag;
  std::uint32_t data;
};

class HidItems : public ::testing::TestWithParam<ItemCase> {};

TEST_P(HidItems, DecodeWithinTheDescriptorOnly) {
  const auto& c = GetParam();
  HID_ITEM item{};
  const UINT8* begin = c.bytes.data();
  const UINT8* next = HidNextItem(begin, begin + c.bytes.size(), &item);
  if (!c.complete) {
    EXPECT_EQ(next, nullptr);
    return;
  }
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(static_cast<std::size_t>(next - begin), c.length);
  EXPECT_EQ(item.Long, c.isLong);
  EXPECT_EQ(item.Size, c.size);
  EXPECT_EQ(item.Type, c.type);
  EXPECT_EQ(item.Tag, c.tag);
  if (c.isLong) {
    EXPECT_EQ(item.LongData, begin + 3);
  } else {
    EXPECT_EQ(item.Data, c.data);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Items, HidItems,
    ::testing::Values(ItemCase{"NoData", {0xC0}, true, 1, false, 0, 0, 0xC, 0},
                      ItemCase{"OneByte", {0x09, 0x06}, true, 2, false, 1, 2, 0, 6},
                      ItemCase{"TwoBytes", {0x26, 0xFF, 0x00}, true, 3, false, 2, 1, 2, 0xFF},
                      ItemCase{"SizeCode3IsFourBytes", {0x27, 0x01, 0x02, 0x03, 0x84}, true, 5, false, 4, 1, 2, 0x84030201},
                      ItemCase{"Long", {0xFE, 0x02, 0x33, 0xAA, 0xBB, 0x09}, true, 5, true, 2, 3, 0x33, 0},
                      ItemCase{"EndsWithinShortItem", {0x26, 0xFF}, false},
                      ItemCase{"EndsWithinFourByteItem", {0x27, 0x01, 0x02, 0x03}, false},
                      ItemCase{"LongWithoutItsTag", {0xFE, 0x00}, false},
                      ItemCase{"LongDataPastTheEnd", {0xFE, 0x04, 0x33, 0xAA}, false},
                      ItemCase{"LongWithMostData", {0xFF, 0xFF, 0xFF}, false}, ItemCase{"Empty", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The boot keyboard descriptor, with or without a Report ID item.
Bytes Keyboard(bool withId, std::uint8_t id = 3) {
  Bytes d = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01};
  if (withId) d.insert(d.end(), {0x85, id});
  d.insert(d.end(), {0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08,
                     0x81, 0x02, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0});
  return d;
}

struct SearchCase {
  const char* name;
  Bytes descriptor;
  bool found;
  bool noReportId;
  std::uint8_t reportId;
};

class KeyboardSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(KeyboardSearch, FindsTheReportIdOrTheNoIdDecision) {
  const auto& c = GetParam();
  UINT8 id = 0xEE;
  BOOLEAN none = 2;
  EXPECT_EQ(HidFindKeyboardReportId(c.descriptor.data(), c.descriptor.size(), &id, &none) != FALSE, c.found);
  if (c.found) {
    EXPECT_EQ(none != FALSE, c.noReportId);
    EXPECT_EQ(id, c.reportId);
  }
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kMouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x85, 0x02, 0x05, 0x09, 0x19, 0x01,
                      0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0xC0, 0xC0};

INSTANTIATE_TEST_SUITE_P(
    Descriptors, KeyboardSearch,
    ::testing::Values(
        SearchCase{"ReportId3", Keyboard(true, 3), true, false, 3},
        SearchCase{"NoReportId", Keyboard(false), true, true, 0},
        SearchCase{"LongItemFirst", Concat({0xFE, 0x00, 0x10}, Keyboard(true)), false},
        SearchCase{"LongItemAfterTheUsageIsSkipped", {0x05, 0x01, 0x09, 0x06, 0xFE, 0x01, 0x20, 0x85, 0xA1, 0x01, 0x85, 0x07},
                   true, false, 7},
        SearchCase{"MouseOnly", kMouse, false},
        SearchCase{"MouseThenKeyboard", Concat(kMouse, Keyboard(true, 4)), true, false, 4},
        SearchCase{"UsageWithoutDataDoesNotCount", {0x08, 0x09, 0x06, 0xA1, 0x01, 0xC0}, true, true, 0},
        SearchCase{"TruncatedItemEndsIt", {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x26, 0xFF}, false},
        SearchCase{"EndBeforeTheUsage", {0x05, 0x01, 0x09}, false},
        SearchCase{"ReportIdWithoutData", {0x09, 0x06, 0x84, 0xC0}, true, true, 0},
        SearchCase{"FourByteReportIdKeepsItsLowByte", {0x09, 0x06, 0x87, 0x05, 0x01, 0x00, 0x00}, true, false, 5},
        SearchCase{"Empty", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyboardReport, TakenBehindTheLengthAndTheReportId) {
  UINT8 report[HID_KEYBOARD_REPORT_SIZE] = {};
  const Bytes withId = {11, 0, 3, 0x02, 0, 4, 5, 6, 7, 8, 9};
  ASSERT_EQ(I2cKbKeyboardReportOf(withId.data(), withId.size(), FALSE, 3, report), EFI_SUCCESS);
  EXPECT_EQ(Bytes(report, report + 8), (Bytes{0x02, 0, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(I2cKbKeyboardReportOf(withId.data(), withId.size(), FALSE, 4, report), EFI_NOT_FOUND);
  EXPECT_EQ(I2cKbKeyboardReportOf(withId.data(), 10, FALSE, 3, report), EFI_NOT_READY);
  EXPECT_EQ(I2cKbKeyboardReportOf(withId.data(), 2, FALSE, 3, report), EFI_NOT_READY);
  // Without a report ID the keyboard bytes start at byte 2, whatever it holds.
  ASSERT_EQ(I2cKbKeyboardReportOf(withId.data(), 10, TRUE, 0, report), EFI_SUCCESS);
  EXPECT_EQ(Bytes(report, report + 8), (Bytes{3, 0x02, 0, 4, 5, 6, 7, 8}));
  EXPECT_EQ(I2cKbKeyboardReportOf(withId.data(), 9, TRUE, 0, report), EFI_NOT_READY);
}

struct LayoutCase {
  const char* name;
  std::uint8_t usage;
  bool present;
  CHAR16 unicode;
  UINT16 modifier;
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, UsagesReachTheirUsKeys) {
  const auto& c = GetParam();
  const EFI_KEY_DESCRIPTOR* entry = I2cKbLayoutEntry(c.usage);
  ASSERT_EQ(entry != nullptr, c.present);
  if (!entry) return;
  EXPECT_EQ(entry->Unicode, c.unicode);
  EXPECT_EQ(entry->Modifier, c.modifier);
  EXPECT_EQ(entry->AltGrUnicode, 0);
  EXPECT_EQ(entry->ShiftedAltGrUnicode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Usages, Layout,
    ::testing::Values(LayoutCase{"ErrorRollOver", 0x01, false}, LayoutCase{"A", 0x04, true, u'a', 0},
                      LayoutCase{"Z", 0x1D, true, u'z', 0}, LayoutCase{"Zero", 0x27, true, u'0', 0},
                      LayoutCase{"Escape", 0x29, true, 0x1B, 0}, LayoutCase{"RightBracket", 0x30, true, u']', 0},
                      LayoutCase{"BackslashKeyGivesBackslash", 0x31, true, u'\\', 0},
                      LayoutCase{"NonUsHashHasNoEntry", 0x32, false},
                      LayoutCase{"Semicolon", 0x33, true, u';', 0}, LayoutCase{"Slash", 0x38, true, u'/', 0},
                      LayoutCase{"CapsLock", 0x39, true, 0, EFI_CAPS_LOCK_MODIFIER},
                      LayoutCase{"F12", 0x45, true, 0, EFI_FUNCTION_KEY_TWELVE_MODIFIER},
                      LayoutCase{"PrintScreen", 0x46, true, 0, EFI_PRINT_MODIFIER},
                      LayoutCase{"Delete", 0x4C, true, 0, EFI_DELETE_MODIFIER},
                      LayoutCase{"NumLock", 0x53, true, 0, EFI_NUM_LOCK_MODIFIER},
                      LayoutCase{"Keypad8", 0x60, true, u'8', EFI_UP_ARROW_MODIFIER},
                      LayoutCase{"KeypadPeriod", 0x63, true, u'.', EFI_DELETE_MODIFIER},
                      LayoutCase{"NonUsBackslashHasNoEntry", 0x64, false},
                      LayoutCase{"ApplicationKeyIsTheMenu", 0x65, true, 0, EFI_MENU_MODIFIER},
                      LayoutCase{"PastTheKeys", 0x66, false},
                      LayoutCase{"LeftControl", 0xE0, true, 0, EFI_LEFT_CONTROL_MODIFIER},
                      LayoutCase{"RightAlt", 0xE6, true, 0, EFI_RIGHT_ALT_MODIFIER},
                      LayoutCase{"RightLogo", 0xE7, true, 0, EFI_RIGHT_LOGO_MODIFIER},
                      LayoutCase{"PastTheModifiers", 0xE8, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Layout, ScanCodesOfTheModifiers) {
  EXPECT_EQ(ModifierScanCodeTable[EFI_INSERT_MODIFIER], SCAN_INSERT);
  EXPECT_EQ(ModifierScanCodeTable[EFI_PAGE_DOWN_MODIFIER], SCAN_PAGE_DOWN);
  EXPECT_EQ(ModifierScanCodeTable[EFI_UP_ARROW_MODIFIER], SCAN_UP);
  EXPECT_EQ(ModifierScanCodeTable[EFI_FUNCTION_KEY_ONE_MODIFIER], SCAN_F1);
  EXPECT_EQ(ModifierScanCodeTable[EFI_FUNCTION_KEY_TWELVE_MODIFIER], SCAN_F12);
  EXPECT_EQ(ModifierScanCodeTable[EFI_PAUSE_MODIFIER], SCAN_PAUSE);
  EXPECT_EQ(ModifierScanCodeTable[EFI_PRINT_MODIFIER], SCAN_NULL);
  EXPECT_EQ(ModifierScanCodeTable[EFI_MENU_MODIFIER], SCAN_NULL);
}

}  // namespace
