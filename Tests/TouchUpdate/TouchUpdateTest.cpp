// The touch updater on the board: detection, recovery, firmware and
// configuration updates across resets, the configuration file's errors,
// bad firmware files, and a controller that fails or stops answering.
#include <gtest/gtest.h>

#include <Platform/TouchController.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "Board/Board.h"
#include "Board/Files/BoardFile.h"
#include "Board/Files/Presets.h"
#include "Board/Storage/TouchFirmwareFiles.h"
#include "Core/ImageLoader.h"
#include "Core/Platform.h"
#include "Core/Trace.h"
#include "Devices/GpioController.h"
#include "Devices/TouchController.h"
#include "Support/ScratchDir.h"

namespace vboard {
namespace {

const EFI_GUID kFwFile = TOUCH_FW_FILE_GUID;
const EFI_GUID kCfgWintek = TOUCH_CFG_WINTEK_FILE_GUID;
const EFI_GUID kSerialWintek = TOUCH_SERIAL_WINTEK_FILE_GUID;

const std::string kTarget = "MXT1664S__APP_V1-1-AA_EXTID_20.ENC";
const std::string kVersionLine = "AtmelTouch Version : " + kTarget;
const std::string kWintekLine = "AtmelTouch Config Version : KP630X-WINTEK-1106_V1.1AA.RAW";
const std::string kCandoLine = "AtmelTouch Config Version : KOVA_KP630_CANDO_DEC24.RAW";
const std::string kRecoveryLine = "Read AtmelTouchFW Version failed, Recovery...";
const std::string kCfgFail = "  >>>>Update Touch CFG fail!!";
const std::string kCfgFormat = "  >>>>Touch CFG Format Error!!";

BoardConfig Preset(const char* name) {
  const auto* preset = FindPreset(name);
  if (!preset) throw std::logic_error(std::string("no preset ") + name);
  return PresetBoard(*preset);
}

bool Built(const BoardConfig& config) {
  return std::all_of(config.dxeImages.begin(), config.dxeImages.end(), [&](const std::string& name) {
    return std::filesystem::exists(ImageLoader::PathOf(name, config.imageDirectory));
  });
}

TouchControllerSettings& Touch(BoardConfig& config) { return config.devices.Get<TouchControllerSettings>("touch"); }

// A board that runs the touch updater alone beside the platform's own images.
struct TouchBoard {
  explicit TouchBoard(BoardConfig config) : board(std::move(config)) {}
  TouchController& touch() { return board.Devices().Get<TouchController>("touch"); }
  // The touch updater's progress lines of each boot, in order (the EC
  // updater of the same board shows its own).
  std::vector<std::vector<std::string>> Run(unsigned boots) {
    std::vector<std::vector<std::string>> lines;
    results = board.Run(boots);
    for (const auto& r : results) {
      lines.emplace_back();
      for (const auto* e : board.Tracer().Find("progress", "text")) {
        if (e->boot == r.boot && e->S("who") == "TouchFwUpdateDxe") lines.back().push_back(e->S("text"));
      }
    }
    return lines;
  }
  Board board;
  std::vector<BootResult> results;
};

#define REQUIRE_BUILT(config) \
  if (!Built(config)) GTEST_SKIP() << "firmware images not built"

using Lines = std::vector<std::string>;

TEST(TouchUpdate, OldFirmwareIsFlashedThenTheConfigurationThenNothingIsDue) {
  auto config = Preset("touch-firmware-update");
  REQUIRE_BUILT(config);
  TouchBoard rig(config);
  auto lines = rig.Run(4);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], Lines{"AtmelTouchFW Updating...(MXT1664S_APP_V1-10-AB.ENC to " + kTarget + ")"});
  EXPECT_EQ(rig.results[0].end, EndKind::Reset);
  EXPECT_EQ(lines[1], (Lines{kVersionLine, "Update AtmelTouch Config to KP630X-WINTEK-1106_V1.1AA.RAW..."}));
  EXPECT_EQ(rig.results[1].end, EndKind::Reset);
  EXPECT_EQ(lines[2], (Lines{kVersionLine, kWintekLine}));
  EXPECT_EQ(rig.results[2].end, EndKind::Handoff);
  EXPECT_EQ(rig.touch().State().version, TOUCH_TARGET_VERSION);
  EXPECT_EQ(rig.touch().StoredChecksum(), TOUCH_WINTEK_CONFIG_CHECKSUM);
  EXPECT_EQ(rig.touch().ProductId(), TOUCH_WINTEK_PRODUCT_ID);

  // The first frame (0x01 0x12: 276 bytes) goes out as a 128-byte and a 148-byte write.
  std::vector<std::size_t> writes;
  for (const auto* e : rig.board.Tracer().Find("i2c", "xfer")) {
    if (e->boot == 1 && e->U("addr") == TOUCH_BOOTLOADER_ADDRESS && e->S("dir") == "w") {
      writes.push_back(e->S("data").size() / 2);
    }
  }
  ASSERT_GE(writes.size(), 3u);
  EXPECT_EQ(writes[0], 2u);  // the unlock
  EXPECT_EQ(writes[1], 128u);
  EXPECT_EQ(writes[2], 148u);
}

TEST(TouchUpdate, ABootloaderIsRecoveredWithoutAVersionCheck) {
  auto config = Preset("touch-recovery");
  REQUIRE_BUILT(config);
  TouchBoard rig(config);
  auto lines = rig.Run(3);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Lines{kRecoveryLine});
  EXPECT_EQ(rig.results[0].end, EndKind::Reset);
  EXPECT_EQ(lines[1], (Lines{kVersionLine, kWintekLine}));
  EXPECT_FALSE(rig.touch().InBootloader());
}

// Faults during a firmware update: the boot that hits them ends in a reset
// (the power cut's or the updater's), and the next boot recovers.
struct FlashFault {
  const char* name;
  FaultRule rule;
};

class TouchFlashFault : public ::testing::TestWithParam<FlashFault> {};

TEST_P(TouchFlashFault, TheNextBootRecovers) {
  auto config = Preset("touch-firmware-update");
  REQUIRE_BUILT(config);
  // The fault hits the first boot only: that board keeps its controller's
  // state in a board directory, where the next board finds it.
  test::ScratchDir dir;
  config.directory = dir.path().string();
  {
    auto faulty = config;
    faulty.faults.push_back(GetParam().rule);
    TouchBoard first(faulty);
    auto lines = first.Run(1);
    EXPECT_EQ(first.results[0].end, EndKind::Reset);
    EXPECT_TRUE(first.touch().InBootloader());
    EXPECT_LT(first.touch().Frames().size(), TouchController::Objects().size() + 40u);
  }
  TouchBoard rig(config);
  auto lines = rig.Run(4);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], Lines{kRecoveryLine});
  EXPECT_EQ(rig.results[0].end, EndKind::Reset);
  EXPECT_EQ(lines[1], (Lines{kVersionLine, "Update AtmelTouch Config to KP630X-WINTEK-1106_V1.1AA.RAW..."}));
  EXPECT_EQ(lines[2], (Lines{kVersionLine, kWintekLine}));
  EXPECT_EQ(rig.results[2].end, EndKind::Handoff);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TouchFlashFault,
    ::testing::Values(FlashFault{"PowerCut", {.point = "touch.power-cut", .nth = 5}},
                      FlashFault{"FailedFrame", {.point = "touch.frame", .nth = 3}},
                      // One NACK in the middle of the frames (probes and unlock come first).
                      FlashFault{"NackMidFlash", {.point = "touch.nack", .nth = 40}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TouchUpdate, AnAbsentControllerIsLeftAloneAndTheSetupBytesUntouched) {
  auto config = Preset("touch-absent");
  REQUIRE_BUILT(config);
  TouchBoard rig(config);
  auto lines = rig.Run(2);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].empty());
  EXPECT_EQ(rig.results[0].end, EndKind::Handoff);
  for (const auto* e : rig.board.Tracer().Find("variable", "set")) EXPECT_NE(e->S("who"), "TouchFwUpdateDxe");
}

TEST(TouchUpdate, EachPanelGetsItsOwnConfiguration) {
  for (const char* name : {"touch-config-update-wintek", "touch-config-update-cando"}) {
    SCOPED_TRACE(name);
    auto config = Preset(name);
    REQUIRE_BUILT(config);
    bool cando = std::string(name).find("cando") != std::string::npos;
    TouchBoard rig(config);
    auto lines = rig.Run(3);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][1], cando ? "Update AtmelTouch Config to KOVA_KP630_CANDO_DEC24.RAW..."
                                 : "Update AtmelTouch Config to KP630X-WINTEK-1106_V1.1AA.RAW...");
    EXPECT_EQ(lines[1], (Lines{kVersionLine, cando ? kCandoLine : kWintekLine}));
    EXPECT_EQ(rig.touch().StoredChecksum(), cando ? TOUCH_CANDO_CONFIG_CHECKSUM : TOUCH_WINTEK_CONFIG_CHECKSUM);
    EXPECT_EQ(rig.touch().ProductId(), cando ? TOUCH_CANDO_PRODUCT_ID : TOUCH_WINTEK_PRODUCT_ID);
  }
}

TEST(TouchUpdate, AnUnknownPanelOrAnotherFamilyGetsNoConfiguration) {
  auto config = Preset("touch-config-update-wintek");
  REQUIRE_BUILT(config);
  config.devices.Get<GpioSettings>("gpio").SetPanelPins(false, true);
  {
    TouchBoard rig(config);
    auto lines = rig.Run(2);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], Lines{kVersionLine});
    EXPECT_EQ(rig.touch().Backups(), 0u);
  }
  Touch(config).initial.family = 0xA1;
  Touch(config).initial.version = 0x10;
  config.devices.Get<GpioSettings>("gpio").SetPanel(PanelMaker::Wintek);
  TouchBoard rig(config);
  auto lines = rig.Run(2);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].empty());
  EXPECT_TRUE(rig.touch().ObjectWrites().empty());
}

TEST(TouchUpdate, MatchingChecksumWithAnotherProductIdSendsOnlyTheSerialData) {
  auto config = Preset("touch-config-update-wintek");
  REQUIRE_BUILT(config);
  auto state = touchfiles::UpToDateState(touchfiles::Panel::Wintek);
  Touch(config).initial.config = state.config;
  Touch(config).initial.serialData = touchfiles::SerialStream(0x1234, touchfiles::SerialDataFile(10, 1));
  TouchBoard rig(config);
  rig.Run(1);
  // 150 bytes: 59 + 64 + 27 file bytes, then the end frame.
  const auto& frames = rig.touch().SerialFrames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].length, 64);
  EXPECT_EQ(frames[1].length, 64);
  EXPECT_EQ(frames[2].length, 27);
  EXPECT_EQ(frames[3].command, TOUCH_SERIAL_END_FRAME);
  EXPECT_EQ(rig.touch().State().serialData,
            touchfiles::SerialStream(TOUCH_WINTEK_PRODUCT_ID, touchfiles::ForPanel(touchfiles::Panel::Wintek).serialData));
  // The message waits use the report IDs numbered across the table (the
  // serial data object's is 23, after two instances of ten): a wrong one would
  // read the message processor 1001 times per frame.
  EXPECT_LT(rig.touch().ReadsAt(TouchController::ObjectAddress(TOUCH_OBJECT_MESSAGE_PROCESSOR)), 20u);
  // No configuration object was written: only the serial data, T43's byte and the commands.
  for (const auto& [address, bytes] : rig.touch().ObjectWrites()) {
    EXPECT_TRUE(address < TouchController::ObjectAddress(38) || address >= TouchController::ObjectAddress(38) + 8);
  }
}

TEST(TouchUpdate, AShortSerialDataFileFitsTheFirstFrame) {
  auto config = Preset("touch-config-update-wintek");
  REQUIRE_BUILT(config);
  touchfiles::PutVolumeFile(config.firmwareVolumes, kSerialWintek, touchfiles::SerialDataFile(30, 3));
  TouchBoard rig(config);
  rig.Run(1);
  const auto& frames = rig.touch().SerialFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].length, 30);
  EXPECT_EQ(frames[0].command, TOUCH_SERIAL_FIRST_FRAME);
  EXPECT_EQ(frames[1].command, TOUCH_SERIAL_END_FRAME);
  EXPECT_EQ(rig.touch().State().serialData, touchfiles::SerialStream(TOUCH_WINTEK_PRODUCT_ID, touchfiles::SerialDataFile(30, 3)));
}

TEST(TouchUpdate, ConfigurationObjectsGoOutInChunksOfTheOutputReport) {
  auto config = Preset("touch-config-update-wintek");
  REQUIRE_BUILT(config);
  Touch(config).maxOutputLength = 27;
  std::vector<std::uint8_t> data(30);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x40 + i);
  auto text = touchfiles::RawConfigHeader() + touchfiles::RawConfigLine(9, 1, data);
  touchfiles::PutVolumeFile(config.firmwareVolumes, kCfgWintek, {text.begin(), text.end()});
  TouchBoard rig(config);
  rig.Run(1);
  std::uint16_t at = static_cast<std::uint16_t>(TouchController::ObjectAddress(9) + 35);  // instance 1
  std::vector<std::pair<std::uint16_t, std::size_t>> writes;
  for (const auto& [address, bytes] : rig.touch().ObjectWrites()) {
    if (address >= at && address < at + 35) writes.emplace_back(address, bytes.size());
  }
  EXPECT_EQ(writes, (std::vector<std::pair<std::uint16_t, std::size_t>>{{at, 18}, {at + 18, 12}}));
  auto running = rig.touch().State().config;
  auto offset = TouchController::ConfigOffset(9, 1);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), running.begin() + static_cast<std::ptrdiff_t>(offset)));
}

// Raw configuration files with errors: what is shown, and what is still written.
struct ConfigCase {
  const char* name;
  std::string body;               // after the header
  std::vector<std::string> shown;  // between the "Update ... Config" line and the end
  bool lastLineWritten;           // the T38 line at the end reached the controller
};

std::string Line(std::uint8_t type, unsigned instance, std::size_t n, const char* end = "\r\n") {
  std::vector<std::uint8_t> data(n, 0x11);
  return touchfiles::RawConfigLine(type, instance, data, end);
}

class TouchConfigFile : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(TouchConfigFile, ShowsItsMessageAndBacksUpWhatWasWritten) {
  auto config = Preset("touch-config-update-wintek");
  REQUIRE_BUILT(config);
  auto text = touchfiles::RawConfigHeader() + GetParam().body;
  touchfiles::PutVolumeFile(config.firmwareVolumes, kCfgWintek, {text.begin(), text.end()});
  TouchBoard rig(config);
  auto lines = rig.Run(1);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_GE(lines[0].size(), 2u);
  Lines shown(lines[0].begin() + 2, lines[0].end());
  EXPECT_EQ(shown, GetParam().shown);
  std::uint16_t t38 = TouchController::ObjectAddress(38);
  bool written = std::any_of(rig.touch().ObjectWrites().begin(), rig.touch().ObjectWrites().end(),
                             [&](const auto& w) { return w.first == t38; });
  EXPECT_EQ(written, GetParam().lastLineWritten);
  EXPECT_GE(rig.touch().Backups(), 1u);
  EXPECT_EQ(rig.results[0].end, EndKind::Reset);
}

std::string TooManyTokens() {
  std::string line = "0026 0000 00FD";
  for (int i = 0; i < 254; ++i) line += " 11";
  return line + "\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Files, TouchConfigFile,
    ::testing::Values(
        ConfigCase{"Good", Line(7, 0, 4) + Line(38, 0, 8), {}, true},
        ConfigCase{"NoFinalLineBreak", Line(7, 0, 4) + Line(38, 0, 8, ""), {}, true},
        ConfigCase{"LineEndsLfOnly", Line(7, 0, 4, "\n") + Line(38, 0, 8, "\n"), {}, true},
        ConfigCase{"FewerDataTokens", "0007 0000 0004 01 02 03\r\n" + Line(38, 0, 8), {kCfgFail}, false},
        ConfigCase{"MoreDataTokens", "0007 0000 0002 01 02 03\r\n" + Line(38, 0, 8), {kCfgFail}, false},
        ConfigCase{"TooFewTokens", "0007 0000\r\n" + Line(38, 0, 8), {kCfgFail}, false},
        ConfigCase{"MoreThan256Tokens", TooManyTokens() + Line(38, 0, 8), {kCfgFail}, false},
        ConfigCase{"UnknownObject", Line(0x64, 0, 4) + Line(38, 0, 8), {kCfgFormat}, true},
        ConfigCase{"BlankLinesBetween", Line(7, 0, 4) + "\r\n\r\n" + Line(38, 0, 8), {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Firmware files with faults: the flash stops with an error, never past the
// image, and the board resets into recovery.
struct FirmwareCase {
  const char* name;
  std::function<void(std::string&)> spoil;
  bool flashes;  // the controller ends up running the new firmware in that boot
};

class TouchFirmwareFile : public ::testing::TestWithParam<FirmwareCase> {};

TEST_P(TouchFirmwareFile, EndsInTheStateItsBytesLeadTo) {
  auto config = Preset("touch-recovery");
  REQUIRE_BUILT(config);
  auto text = touchfiles::FirmwareText(touchfiles::FirmwareImage({.imageBytes = 6 * 276}));
  GetParam().spoil(text);
  touchfiles::PutVolumeFile(config.firmwareVolumes, kFwFile, {text.begin(), text.end()});
  TouchBoard rig(config);
  auto lines = rig.Run(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], Lines{kRecoveryLine});
  EXPECT_EQ(rig.results[0].end, EndKind::Reset);
  EXPECT_EQ(!rig.touch().InBootloader(), GetParam().flashes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TouchFirmwareFile,
    ::testing::Values(FirmwareCase{"AsMade", [](std::string&) {}, true},
                      FirmwareCase{"LowerCase", [](std::string& t) { std::transform(t.begin(), t.end(), t.begin(), ::tolower); }, true},
                      FirmwareCase{"OddLength", [](std::string& t) { t += "\n"; }, true},
                      FirmwareCase{"NonHexDigit", [](std::string& t) { t[2 * 300] = 'G'; }, false},
                      // The last frame says 276 bytes; 100 of them are there.
                      FirmwareCase{"FrameLongerThanTheImage", [](std::string& t) { t.resize(t.size() - 2 * 176); }, false},
                      FirmwareCase{"OneByteLeft", [](std::string& t) { t += "01"; }, true},
                      FirmwareCase{"Empty", [](std::string& t) { t.clear(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TouchUpdate, ALongerHidDescriptorIsReadAndItsFieldsUsed) {
  auto config = Preset("stock");
  REQUIRE_BUILT(config);
  Touch(config).descriptorLength = 40;
  TouchBoard rig(config);
  auto lines = rig.Run(1);
  EXPECT_EQ(lines[0], (Lines{kVersionLine, kWintekLine}));
  EXPECT_EQ(rig.results[0].end, EndKind::Handoff);
}

TEST(TouchUpdate, AControllerThatStopsAnsweringEndsTheUpdateAndTheBootGoesOn) {
  auto config = Preset("touch-config-update-wintek");
  REQUIRE_BUILT(config);
  config.faults.push_back({.point = "touch.nack", .nth = 30, .count = 0});
  TouchBoard rig(config);
  auto lines = rig.Run(1);
  ASSERT_EQ(lines.size(), 1u);
  // Every later transfer fails at once; the configuration step still ends in its reset.
  EXPECT_EQ(rig.results[0].end, EndKind::Reset);
  EXPECT_LT(rig.results[0].virtualUs, 60'000'000u);
}

TEST(TouchUpdate, BoardFilesSetTheControllerAndRefuseWhatItCannotBe) {
  auto config = ParseBoardFile(
      R"({"devices": {"touch": {"version": "0x10", "build": "0xAB", "configuration": "cando", "hid_descriptor_length": 40}}})",
      "board.json", ".");
  const auto& touch = Touch(config);
  EXPECT_EQ(touch.initial.version, 0x10);
  EXPECT_EQ(touch.initial.build, 0xAB);
  EXPECT_EQ(TouchCrc24(touch.initial.config), TOUCH_CANDO_CONFIG_CHECKSUM);
  EXPECT_EQ(touch.descriptorLength, 40);
  const std::pair<const char*, const char*> bad[] = {
      {R"({"devices": {"touch": {"configuration": "acme"}}})", "devices.touch.configuration"},
      {R"({"devices": {"touch": {"mode": "sleeping"}}})", "devices.touch.mode"},
      {R"({"devices": {"touch": {"max_output_length": 9}}})", "devices.touch.max_output_length"},
      {R"({"devices": {"touch": {"version": 256}}})", "devices.touch.version"},
  };
  for (const auto& [text, key] : bad) {
    try {
      ParseBoardFile(text, "board.json", ".");
      ADD_FAILURE() << "accepted " << text;
    } catch (const BoardFileError& e) {
      EXPECT_EQ(e.Key(), key) << text;
    }
  }
}

}  // namespace
}  // namespace vboard
