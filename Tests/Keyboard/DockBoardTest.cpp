// The dock on whole boards: the dock-typing preset, a board file's dock with
// Ctrl+Alt+Del, a keyboard that fails to come up while the boot goes on, and
// the board file's checks of the dock's settings.
#include <gtest/gtest.h>

#include "Board/Board.h"
#include "Board/Files/BoardFile.h"
#include "Board/Files/BoardSchema.h"
#include "Board/Files/Presets.h"
#include "KeyboardRig.h"

namespace vboard::test {
namespace {

BoardConfig FromFile(const std::string& text) { return ParseBoardFile(text, "dock.json", std::filesystem::temp_directory_path()); }

TEST(DockBoard, DockTypingShowsTheLineAndTracesEachKeyStroke) {
  Board board(PresetBoard(*FindPreset("dock-typing")));
  auto results = board.Run();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].end, EndKind::Handoff);
  EXPECT_NE(results[0].console.find("Hello from the dock!\r\n"), std::string::npos) << results[0].console;
  bool shown = false;
  for (const auto* line : board.Tracer().Find("console", "line")) shown = shown || line->S("text") == "Hello from the dock!";
  EXPECT_TRUE(shown);

  auto keys = board.Tracer().Find("dock-console", "key");
  const std::u16string typed = u"Hello from the dock!\r";
  ASSERT_EQ(keys.size(), typed.size());
  for (std::size_t i = 0; i < typed.size(); ++i) {
    EXPECT_EQ(keys[i]->U("char"), typed[i]) << i;
    EXPECT_EQ(keys[i]->U("scan"), 0u);
    EXPECT_EQ(keys[i]->U("toggle"), EFI_TOGGLE_STATE_VALID);
  }
  // A capital carries no Shift in its state; the shifted '!' carries left Shift.
  EXPECT_EQ(keys[0]->U("shift"), EFI_SHIFT_STATE_VALID);
  EXPECT_EQ(keys[typed.size() - 2]->U("shift"), EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED);
  ASSERT_EQ(board.Tracer().Count("dock-console", "start"), 1u);
  EXPECT_EQ(board.Tracer().Find("dock-console", "start")[0]->U("status"), EFI_SUCCESS);
}

TEST(DockBoard, CtrlAltDelOnTheDockResetsWarmAndTheNextBootGoesOn) {
  auto config = FromFile(R"({
    "boots": 3,
    "devices": { "dock": { "attached": true, "keys": [
      { "boot": 1, "at_ms": 500, "type": "ab" },
      { "boot": 1, "at_ms": 1000, "press": ["LEFT_CTRL", "LEFT_ALT"] },
      { "boot": 1, "at_ms": 1100, "press": "DELETE", "hold_ms": 50 },
      { "boot": 2, "at_ms": 500, "type": "c" } ] } } })");
  Board board(config);
  auto results = board.Run();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].end, EndKind::Reset);
  EXPECT_EQ(results[0].resetType, "warm");
  EXPECT_EQ(results[0].requester, "I2cKeyboardDxe");
  EXPECT_EQ(results[1].end, EndKind::Handoff);
  EXPECT_NE(results[1].console.find("c"), std::string::npos);
  std::string typed;
  for (const auto* key : board.Tracer().Find("dock-console", "key")) typed += static_cast<char>(key->U("char"));
  EXPECT_EQ(typed, "abc");
}

TEST(DockBoard, AKeyboardThatDoesNotComeUpLeavesTheBootGoing) {
  struct Case {
    const char* name;
    const char* file;
    std::optional<EFI_STATUS> status;
  };
  for (const auto& c : {
           Case{"MouseOnly",
                R"({"devices": {"dock": {"attached": true, "report_descriptor": "05010902a101c0",
                     "keys": [{"at_ms": 100, "type": "x"}]}}})",
                EFI_ABORTED},
           Case{"NoAcknowledge",
                R"({"devices": {"dock": {"attached": true}}, "faults": [{"point": "dock.no-ack", "count": 0}]})",
                EFI_ABORTED},
           Case{"NoDock", R"({"devices": {"dock": {"attached": false, "keys": [{"at_ms": 100, "type": "x"}]}}})",
                std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    Board board(FromFile(c.file));
    auto results = board.Run(1);
    EXPECT_EQ(results[0].end, EndKind::Handoff);
    EXPECT_EQ(board.Tracer().Count("dock-console", "key"), 0u);
    auto starts = board.Tracer().Find("dock-console", "start");
    if (!c.status) {
      EXPECT_TRUE(starts.empty());
      continue;
    }
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]->U("status"), *c.status);
  }
}

TEST(DockBoard, WithoutTheDriverThePlatformSaysWhyItCannotStart) {
  auto config = FromFile(R"({"devices": {"dock": {"attached": true}}})");
  config.dxeImages.erase(std::remove(config.dxeImages.begin(), config.dxeImages.end(), "I2cKeyboardDxe"),
                         config.dxeImages.end());
  Board board(config);
  EXPECT_EQ(board.Run(1)[0].end, EndKind::Handoff);
  auto starts = board.Tracer().Find("dock-console", "start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_FALSE(starts[0]->Has("status"));
  EXPECT_TRUE(starts[0]->Has("reason"));
}

TEST(DockBoard, TheBoardFileReadsTheDocksSettings) {
  auto config = FromFile(R"({"devices": {"dock": {"attached": true, "report_id": "0x03", "hid_descriptor_length": 40,
    "start": {"byte1": 1, "hid_descriptor_register": "0x0020", "block1": "01020304", "block2": null},
    "keys": [{"at_ms": 10, "press": ["LEFT_SHIFT", 4], "hold_ms": 5}, {"at_ms": 30, "release": "a"},
             {"boot": 2, "at_ms": 50, "type": "Hi", "interval_ms": 20, "hold_ms": 10}]}}})");
  auto dock = config.devices.Value<DockSettings>(kDockDevice);
  EXPECT_TRUE(dock.attached);
  EXPECT_EQ(dock.keyboard.reportId, 3);
  EXPECT_EQ(dock.keyboard.hidDescriptorLength, 40);
  EXPECT_EQ(dock.start.byte1, 1);
  EXPECT_EQ(dock.start.hidDescriptorRegister, 0x20);
  EXPECT_EQ(dock.start.block1, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_FALSE(dock.start.block2);
  const auto& script = dock.keyboard.script;
  ASSERT_EQ(script.size(), 7u);
  EXPECT_EQ(script[0].usages, (std::vector<std::uint8_t>{HID_USAGE_LEFT_SHIFT, HID_USAGE_KEY_A}));
  EXPECT_TRUE(script[0].down);
  EXPECT_EQ(script[1].atNs, 15 * kMs);
  EXPECT_FALSE(script[1].down);
  EXPECT_FALSE(script[2].down);
  EXPECT_EQ(script[3].boot, 2u);
  EXPECT_EQ(script[3].atNs, 50 * kMs);
  EXPECT_EQ(script[5].atNs, 70 * kMs);  // 'i' one interval later
  EXPECT_EQ(script[6].atNs, 80 * kMs);

  struct Bad {
    const char* dock;
    const char* key;
  };
  for (const auto& bad : {
           Bad{R"({"attached": 1})", "devices.dock.attached"},
           Bad{R"({"start": {"block1": "0102"}})", "devices.dock.start.block1"},
           Bad{R"({"start": {"hid_descriptor_register": 65535}})", "devices.dock.start.hid_descriptor_register"},
           Bad{R"({"start": {"byte3": 1}})", "devices.dock.start.byte3"},
           Bad{R"({"keys": [{"at_ms": 1, "press": "NOT_A_KEY"}]})", "devices.dock.keys[0].press"},
           Bad{R"({"keys": [{"at_ms": 1, "press": []}]})", "devices.dock.keys[0].press"},
           Bad{R"({"keys": [{"at_ms": 1, "press": 2}]})", "devices.dock.keys[0].press"},
           Bad{R"({"keys": [{"at_ms": 1}]})", "devices.dock.keys[0]"},
           Bad{R"({"keys": [{"press": "A", "type": "b"}]})", "devices.dock.keys[0]"},
           Bad{R"({"keys": [{"release": "A", "hold_ms": 3}]})", "devices.dock.keys[0]"},
           Bad{R"({"keys": [{"type": "caf\u00e9"}]})", "devices.dock.keys[0].type"},
           Bad{R"({"report_id": 256})", "devices.dock.report_id"},
       }) {
    SCOPED_TRACE(bad.dock);
    try {
      FromFile(std::string(R"({"devices": {"dock": )") + bad.dock + "}}");
      ADD_FAILURE() << "accepted";
    } catch (const BoardFileError& e) {
      EXPECT_EQ(e.Key(), bad.key) << e.what();
    }
  }
}

}  // namespace
}  // namespace vboard::test
