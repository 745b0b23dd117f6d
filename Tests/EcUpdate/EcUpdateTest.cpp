// The EC updater on the board: the EC firmware and the key firmware brought
// to the volume's versions across resets, exactly the blocks of each range
// written, and the answers the EC gives or withholds (PEC errors, refusals,
// silence, a block that never verifies, an image that is too short).
#include <gtest/gtest.h>

#include <Platform/EmbeddedController.h>
#include <Platform/SetupUpdateFlags.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Board/Board.h"
#include "Board/Files/BoardFile.h"
#include "Board/Files/Presets.h"
#include "Board/Storage/EcImages.h"
#include "Core/Trace.h"
#include "Devices/EmbeddedController.h"
#include "SmbusCrc.h"
#include "Support/ScratchDir.h"

namespace vboard {
namespace {

const EFI_GUID kEc1File = EC_FW_FILE_GUID;

// A preset's board with the updater alone (the stock images' own work stays
// out of the counts), no PEI module, and a fault rule or two.
BoardConfig UpdaterBoard(const char* preset, std::vector<FaultRule> faults = {}) {
  BoardConfig config = PresetBoard(*FindPreset(preset));
  config.peiImages.clear();
  config.dxeImages = {"EcFwUpdateDxe"};
  config.platform.strict = false;
  for (auto& rule : faults) config.faults.push_back(std::move(rule));
  return config;
}

FaultRule Rule(const char* point, nlohmann::json params = nlohmann::json::object(), std::uint64_t count = 1) {
  FaultRule rule;
  rule.point = point;
  rule.params = std::move(params);
  rule.count = count;
  return rule;
}

// The EC updater's progress lines of a boot (the touch updater of the same
// board shows its own).
std::vector<std::string> ProgressLines(Board& board, unsigned boot) {
  std::vector<std::string> lines;
  for (const auto* e : board.Tracer().Find("progress", "text")) {
    if (e->boot == boot && e->S("who") == "EcFwUpdateDxe") lines.push_back(e->S("text"));
  }
  return lines;
}

std::vector<std::string> DebugTexts(const BootResult& result) {
  std::vector<std::string> texts;
  for (const auto& line : result.debug) texts.push_back(line.text);
  return texts;
}
bool Logged(const BootResult& result, const std::string& part) {
  auto texts = DebugTexts(result);
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

std::vector<std::uint8_t> VolumeFile(const BoardConfig& config, const EFI_GUID& name) {
  for (const auto& volume : config.firmwareVolumes) {
    for (const auto& file : volume.files) {
      if (std::memcmp(&file.name, &name, sizeof(name)) == 0) return file.bytes;
    }
  }
  return {};
}

EmbeddedController& TheEc(Board& board) { return board.Devices().Get<EmbeddedController>("embedded_controller"); }

std::vector<std::uint32_t> Blocks(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> blocks;
  for (std::uint32_t a = from; a < to; a += EC_FLASH_BLOCK_SIZE) blocks.push_back(a);
  return blocks;
}

TEST(EcUpdate, TheEcFirmwareIsWrittenThenTheKeyFirmwareExaminedAfterTheReset) {
  BoardConfig config = PresetBoard(*FindPreset("ec-update"));
  Board board(config);
  auto& ec = TheEc(board);
  const std::vector<std::uint8_t> before(ec.Flash().begin(), ec.Flash().end());
  auto results = board.Run(3);
  ASSERT_EQ(results.size(), 2u);

  // Boot 1: the current text, the new one updating, blocks 16 to 31, the end record, a cold reset.
  EXPECT_EQ(results[0].end, EndKind::Reset);
  EXPECT_EQ(results[0].resetType, "cold");
  EXPECT_EQ(ProgressLines(board, 1),
            (std::vector<std::string>{"EC1 version : TBL-EC52K-0030", "EC1 version : TBL-EC52K-0031 updating..."}));
  // Blocks 17 to 31, then block 16 with the version text.
  auto expected = Blocks(0x11000, 0x20000);
  expected.push_back(0x10000);
  EXPECT_EQ(ec.Stats().erases, expected);
  EXPECT_EQ(ec.Stats().ends, 1u);
  auto image = VolumeFile(config, kEc1File);
  ASSERT_EQ(image.size(), 0x20000u);
  EXPECT_TRUE(std::equal(image.begin() + 0x10000, image.end(), ec.Flash().begin() + 0x10000));
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + 0x10000, ec.Flash().begin()));  // blocks 0-15 kept
  EXPECT_TRUE(std::equal(before.begin() + 0x20000, before.end(), ec.Flash().begin() + 0x20000));
  EXPECT_EQ(ec.VersionText(), EC_EXPECTED_VERSION);

  // Boot 2: the EC runs the new firmware; the key firmware is examined (up
  // to date), the boot command goes out and the boot hands off.
  EXPECT_EQ(results[1].end, EndKind::Handoff);
  EXPECT_EQ(ProgressLines(board, 2),
            (std::vector<std::string>{"EC1 version : TBL-EC52K-0031", "WINKey version : KP630X-ECFG_0103.ROM"}));
  EXPECT_EQ(ec.Stats().erases.size(), 16u);
}

struct WinKeyCase {
  const char* preset;
  EFI_GUID file;
};
void PrintTo(const WinKeyCase& c, std::ostream* os) { *os << c.preset; }

class WinKeyUpdate : public ::testing::TestWithParam<WinKeyCase> {};

TEST_P(WinKeyUpdate, WritesOnlyTheBlockAt3F000FromThePanelsFile) {
  const auto& c = GetParam();
  BoardConfig config = PresetBoard(*FindPreset(c.preset));
  Board board(config);
  auto results = board.Run(3);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].end, EndKind::Reset);
  EXPECT_EQ(ProgressLines(board, 1),
            (std::vector<std::string>{"EC1 version : TBL-EC52K-0031", "WINKey version : KP630X-ECFG_0102.ROM",
                                      "WINKey version : KP630X-ECFG_0103.ROM updating..."}));
  auto& ec = TheEc(board);
  EXPECT_EQ(ec.Stats().erases, (std::vector<std::uint32_t>{EC_WINKEY_FLASH_START}));
  EXPECT_EQ(ec.Stats().programmedPerBlock.size(), 1u);
  auto image = VolumeFile(config, c.file);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), ec.Flash().begin() + EC_WINKEY_FLASH_START));
  EXPECT_EQ(ProgressLines(board, 2),
            (std::vector<std::string>{"EC1 version : TBL-EC52K-0031", "WINKey version : KP630X-ECFG_0103.ROM"}));
}

INSTANTIATE_TEST_SUITE_P(Panels, WinKeyUpdate,
                         ::testing::Values(WinKeyCase{"winkey-update-wintek", EC_WINKEY_WINTEK_FILE_GUID},
                                           WinKeyCase{"winkey-update-cando", EC_WINKEY_CANDO_FILE_GUID}),
                         [](const auto& info) { return std::string(info.param.preset[14] == 'w' ? "Wintek" : "Cando"); });

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}
std::vector<std::uint8_t> Cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(EcUpdate, TheWireCarriesThePecOfEveryBlockWriteAndAnswer) {
  Board board(UpdaterBoard("winkey-update-wintek"));
  board.Boot();
  std::vector<std::vector<std::uint8_t>> writes, reads;
  for (const auto* e : board.Tracer().Find("i2c", "xfer")) {
    if (e->U("bus") != EC_I2C_BUS || e->U("addr") != EC_I2C_ADDRESS) continue;
    (e->S("dir") == "w" ? writes : reads).push_back(FromHex(e->S("data")));
  }
  // The erase of 0x3F000 on the wire: 41 05 80 00 F0 03 00, then the PEC over
  // the write address 0x2E and those bytes.
  const std::vector<std::uint8_t> erase = {0x41, 0x05, 0x80, 0x00, 0xF0, 0x03, 0x00};
  EXPECT_NE(std::find(writes.begin(), writes.end(), Cat(erase, {test::SmbusCrc8(Cat({0x2E}, erase))})), writes.end());
  // Every block write after the enter-update pattern carries its PEC, and
  // every answer read with PEC on ends with the PEC over 2E 6A 2F and the answer.
  std::size_t blockWrites = 0, answers = 0;
  for (const auto& w : writes) {
    if (w.size() < 3 || w[0] != EC_BLOCK_WRITE || w[1] == EC_ENTER_UPDATE_PATTERN_SIZE) continue;
    ++blockWrites;
    EXPECT_EQ(w.back(), test::SmbusCrc8(Cat({0x2E}, std::vector<std::uint8_t>(w.begin(), w.end() - 1))));
  }
  for (const auto& r : reads) {
    if (r.size() < 4 || r[1] != EC_ANSWER_MARKER) continue;
    ++answers;
    EXPECT_EQ(r.back(), test::SmbusCrc8(Cat({0x2E, 0x6A, 0x2F}, std::vector<std::uint8_t>(r.begin(), r.end() - 1))));
  }
  // Parameters, query, unlock, erase, 512 programs, the sum, the end, and
  // three program addresses: the block's start, past the version record
  // (held back), and the version record at the end.
  EXPECT_EQ(blockWrites, 1u + 1u + 1u + 1u + 512u + 1u + 1u + 3u);
  EXPECT_GE(answers, blockWrites);
}

// One boot of the updater alone on a preset's board.
// A test that reads nothing of the trace may leave it unkept: the waits of
// an EC that does not answer are tens of thousands of traced stalls.
enum class TraceUse { Kept, Unread };
BootResult BootWith(Board& board, TraceUse trace) {
  board.Tracer().SetKeepInMemory(trace == TraceUse::Kept);
  return board.Boot();
}
struct OneBoot {
  explicit OneBoot(BoardConfig config, TraceUse trace = TraceUse::Kept)
      : board(std::move(config)), result(BootWith(board, trace)) {}
  Board board;
  BootResult result;
  EmbeddedController& ec() { return TheEc(board); }
};

TEST(EcUpdate, AnAnswerWithAWrongPecIsATimeoutWithoutARetry) {
  OneBoot b(UpdaterBoard("ec-update", {Rule("ec.pec-error")}));
  EXPECT_EQ(b.result.end, EndKind::Handoff);
  EXPECT_TRUE(Logged(b.result, "did not enter update mode: Time out")) << ::testing::PrintToString(DebugTexts(b.result));
  EXPECT_EQ(b.ec().Stats().answerReads, 1u);  // read once, not again
  EXPECT_TRUE(b.ec().Stats().erases.empty());
}

TEST(EcUpdate, ARefusedRecordIsAbortedBeforeAnyErase) {
  OneBoot b(UpdaterBoard("ec-update", {Rule("ec.refuse", {{"command", EC_CMD_PARAMETERS}})}));
  EXPECT_EQ(b.result.end, EndKind::Handoff);
  EXPECT_TRUE(Logged(b.result, "did not enter update mode: Aborted")) << ::testing::PrintToString(DebugTexts(b.result));
  EXPECT_TRUE(b.ec().Stats().erases.empty());
  EXPECT_EQ(b.ec().Stats().bootCommands, 1u);  // still sent at ready-to-boot
}

TEST(EcUpdate, AnEcThatNeverSignalsTimesOutAfterAboutASecond) {
  OneBoot b(UpdaterBoard("ec-no-answer"));
  EXPECT_EQ(b.result.end, EndKind::Handoff);
  // From the enter-update pattern: the 1 s pause, then about 1 s of polling.
  std::uint64_t sent = 0, gaveUp = 0;
  for (const auto* e : b.board.Tracer().Find("ec", "command")) {
    if (e->U("record") == 0xB5 && !sent) sent = e->t_us;
  }
  for (const auto* e : b.board.Tracer().Find("debug", "line")) {
    if (e->S("text").find("no answer edge") != std::string::npos) gaveUp = e->t_us;
  }
  ASSERT_NE(sent, 0u);
  ASSERT_NE(gaveUp, 0u);
  const double waited = static_cast<double>(gaveUp - sent) / 1e6 - 1.0;
  EXPECT_GT(waited, 0.95);
  EXPECT_LT(waited, 1.3);
  EXPECT_TRUE(Logged(b.result, "update ended: Time out"));
  EXPECT_EQ(b.ec().Stats().bootCommands, 1u);
}

TEST(EcUpdate, ABlockThatNeverVerifiesIsLeftErasedAndTheLoopGoesOn) {
  OneBoot b(UpdaterBoard("ec-update", {Rule("ec.bad-block", {{"address", 0x15000}}, 0)}), TraceUse::Unread);
  EXPECT_EQ(b.result.end, EndKind::Reset);
  auto& ec = b.ec();
  const auto& erases = ec.Stats().erases;
  EXPECT_EQ(std::count(erases.begin(), erases.end(), 0x15000u), 4);  // before the first attempt, after each of three
  EXPECT_TRUE(std::all_of(ec.Flash().begin() + 0x15000, ec.Flash().begin() + 0x16000, [](auto v) { return v == 0xFF; }));
  auto image = VolumeFile(b.board.Config(), kEc1File);
  EXPECT_TRUE(std::equal(image.begin() + 0x16000, image.end(), ec.Flash().begin() + 0x16000));
  EXPECT_TRUE(std::equal(image.begin() + 0x10000, image.begin() + 0x15000, ec.Flash().begin() + 0x10000));
}

// An erase the EC refuses: the block is not programmed over its old bytes
// (which would need bits only an erase sets); the erase is asked again and
// the next attempt writes the block whole.
TEST(EcUpdate, ABlockTheEcDidNotEraseIsNotProgrammedUntilAnEraseTakes) {
  OneBoot b(UpdaterBoard("ec-update", {Rule("ec.refuse", {{"command", EC_CMD_ERASE}})}), TraceUse::Unread);
  EXPECT_EQ(b.result.end, EndKind::Reset);
  EXPECT_TRUE(b.result.faults.empty()) << ::testing::PrintToString(b.result.faults);
  EXPECT_TRUE(Logged(b.result, "block 11000 was not erased (attempt 1)")) << ::testing::PrintToString(DebugTexts(b.result));
  const auto& erases = b.ec().Stats().erases;
  EXPECT_EQ(std::count(erases.begin(), erases.end(), 0x11000u), 1);  // the one that took: the refused one did nothing
  auto image = VolumeFile(b.board.Config(), kEc1File);
  EXPECT_TRUE(std::equal(image.begin() + 0x10000, image.end(), b.ec().Flash().begin() + 0x10000));
}

TEST(EcUpdate, AnImageShorterThanItsRangeIsRefusedBeforeAnythingIsWritten) {
  BoardConfig config = UpdaterBoard("ec-update");
  for (auto& volume : config.firmwareVolumes) {
    for (auto& file : volume.files) {
      if (std::memcmp(&file.name, &kEc1File, sizeof(kEc1File)) == 0) file.bytes.resize(0x1FFFF);
    }
  }
  OneBoot b(std::move(config));
  EXPECT_EQ(b.result.end, EndKind::Handoff);
  EXPECT_TRUE(Logged(b.result, "image of 131071 bytes does not cover 0-1FFFF"))
      << ::testing::PrintToString(DebugTexts(b.result));
  EXPECT_EQ(b.ec().Stats().records, 0u);  // not even the enter-update pattern
  EXPECT_TRUE(ProgressLines(b.board, 1).empty());
}

TEST(EcUpdate, APowerCutMidUpdateIsDoneAgainAtTheNextBoot) {
  test::ScratchDir dir;
  BoardConfig config = PresetBoard(*FindPreset("ec-update"));
  config.directory = dir.path().string();
  const auto image = VolumeFile(config, kEc1File);
  {  // The power goes while block 21 is programmed; the flash is saved as it is.
    BoardConfig cut = config;
    cut.faults.push_back(Rule("ec.power-cut", {{"after_bytes", 0x4800}}));
    Board board(cut);
    auto result = board.Boot();
    EXPECT_EQ(result.resetType, "power-cut");
  }
  EXPECT_EQ(std::filesystem::file_size(dir / "ec-flash.bin"), EC_FLASH_SIZE);
  // The next power-on: the EC still reports the old version, so the update
  // runs again and completes.
  Board board(config);
  auto& ec = TheEc(board);
  EXPECT_TRUE(std::equal(image.begin() + 0x11000, image.begin() + 0x15000, ec.Flash().begin() + 0x11000));
  EXPECT_EQ(ec.VersionText(), "TBL-EC52K-0030");
  auto results = board.Run(3);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(ProgressLines(board, 1).front(), "EC1 version : TBL-EC52K-0030");
  EXPECT_EQ(results[0].end, EndKind::Reset);
  EXPECT_EQ(results[1].end, EndKind::Handoff);
  EXPECT_TRUE(std::equal(image.begin() + 0x10000, image.end(), ec.Flash().begin() + 0x10000));
}

TEST(EcUpdate, AnEcFlashFileOfAnotherSizeIsAClearError) {
  test::ScratchDir dir;
  std::ofstream(dir / "ec-flash.bin", std::ios::binary) << "short";
  BoardConfig config = PresetBoard(*FindPreset("stock"));
  config.directory = dir.path().string();
  try {
    Board board(config);
    FAIL() << "a 5-byte EC flash was taken";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("holds 5 bytes; the EC flash is 524288 bytes"), std::string::npos) << e.what();
  }
}

TEST(EcUpdate, EntrySendsTheStartCommandAndAsksTheSetupGateOnlyWhenAnUpdateIsDue) {
  for (const char* preset : {"stock", "ec-update"}) {
    SCOPED_TRACE(preset);
    Board board(UpdaterBoard(preset));
    board.PowerOn();
    board.RunPei();
    board.RunDxe();  // entry only: the update starts in BDS
    EXPECT_EQ(TheEc(board).Stats().startCommands, 1u);
    EXPECT_TRUE(TheEc(board).Stats().erases.empty());
    std::size_t gate = 0;
    for (const auto* e : board.Tracer().Find("variable", "get")) gate += e->S("who") == "EcFwUpdateDxe";
    EXPECT_EQ(gate != 0, std::string(preset) == "ec-update");
  }
}

TEST(EcUpdate, AnEcThatFallsSilentMidUpdateCostsEachBlockItsAttemptsNotEveryRecord) {
  // From the 100th answer on, no edge: every wait is given up after about a
  // second, and each attempt at a block stops at its first unanswered record.
  BoardConfig config = UpdaterBoard("ec-update");
  FaultRule silent = Rule("ec.no-edge", {}, 0);
  silent.nth = 100;
  config.faults.push_back(silent);
  OneBoot late(std::move(config), TraceUse::Unread);
  EXPECT_EQ(late.result.end, EndKind::Reset);  // the loop went through every block
  EXPECT_LT(late.result.virtualUs, 200'000'000u);
  // The EC still carries out what it is sent: every block erased before its
  // first attempt and after each of its three.
  EXPECT_EQ(late.ec().Stats().erases.size(), 16u * 4u);
}

TEST(EcUpdate, AnAbsentEcEndsTheUpdateWithADeviceErrorAndTheBootGoesOn) {
  BoardConfig config = UpdaterBoard("ec-update");
  config.devices.Get<EmbeddedControllerSettings>("embedded_controller").present = false;
  OneBoot b(std::move(config));
  EXPECT_EQ(b.result.end, EndKind::Handoff);
  EXPECT_TRUE(Logged(b.result, "update ended: Device Error")) << ::testing::PrintToString(DebugTexts(b.result));
  EXPECT_EQ(b.ec().Stats().startCommands, 0u);
}

TEST(EcUpdate, BoardFilesSetTheEcAndRefuseWhatItCannotHold) {
  BoardConfig config = ParseBoardFile(
      R"({"base": "stock", "devices": {"embedded_controller": {"ec1_version": "TBL-EC52K-0029", "winkey_version": "0x0101", "erase_ns": 1000}}})",
      "board.json", ".");
  Board board(config);
  EXPECT_EQ(TheEc(board).VersionText(), "TBL-EC52K-0029");
  EXPECT_EQ(TheEc(board).WinKeyVersion(), 0x0101);
  EXPECT_EQ(TheEc(board).Timing().eraseNs, 1000u);
  for (const char* text : {R"({"devices": {"embedded_controller": {"ec1_version": "0123456789012345678901234567890123"}}})",
                           R"({"devices": {"embedded_controller": {"winkey_version": 65536}}})",
                           R"({"faults": [{"point": "ec.bad-block", "address": 524288}]})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseBoardFile(text, "board.json", "."), BoardFileError);
  }
}

}  // namespace
}  // namespace vboard
