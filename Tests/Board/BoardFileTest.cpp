// Board files: strict validation with messages that name the key, the
// base/override rule, and every section read into the BoardConfig it means.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Board/Board.h"
#include "Board/Files/BoardFile.h"
#include "Board/Files/Presets.h"
#include "Core/Events.h"

namespace vboard {
namespace {

namespace fs = std::filesystem;

// Feeds board-file JSON to the reader and checks either the error it throws or the BoardConfig it
// returns. Text goes through Parse under a fixed file name, JSON is applied over a hand-built base
// to show what is replaced and what is merged, or real files are loaded from a scratch directory.
// The fault tests go one step further: they put the parsed rules into a FaultPlan or a powered-on
// Board and count which calls fail. The preset test closes the circle by using each preset's name
// as a "base".
BoardConfig Parse(const std::string& text, const fs::path& directory = ".") {
  // The file name comes back in BoardFileError::File() and, without its extension, as the board's
  // name. The directory is what a relative "images.directory" is resolved against.
  return ParseBoardFile(text, "board.json", directory);
}

// A directory of its own for one test, removed afterwards.
class ScratchDirectory {
 public:
  // Must run inside a test body: current_test_info() returns null when no test is running. The
  // process id keeps parallel runs of the same test apart, and the first remove_all clears what a
  // killed run with the same id left behind. Two objects in one test would share one path, and the
  // second would empty the first.
  ScratchDirectory() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() / ("vboard-" + std::string(info->name()) + "-" + std::to_string(getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDirectory() { fs::remove_all(path_); }
  const fs::path& Path() const { return path_; }
  // Creates parent directories too, so "update-test/board.json" works in a fresh directory. The
  // stream is a temporary that closes at the end of its statement, so the text is on disk before
  // the path is returned.
  fs::path Write(const std::string& relative, const std::string& text) const {
    auto file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    return file;
  }

 private:
  fs::path path_;
};

// One rejected input. The key must match exactly, while the problem is only searched for inside
// the message, so a row can pin the range or wording that matters and leave the rest free.
struct Malformed {
  const char* text;
  const char* key;      // key path the message names ("" for the file as a whole)
  const char* problem;  // part of the message
};

TEST(BoardFile, RejectsMalformedInputNamingTheKey) {
  // Array positions in key paths count from zero: in "boots": [2, 0] the bad zero is
  // faults[0].boots[1]. A required member that is absent is named itself, as in faults[0].point,
  // but a key press with neither "scan" nor "char" is reported as keys[0], because either one
  // would have done.
  const Malformed cases[] = {
      // unknown keys, at each level
      {R"({"platfrom": {}})", "platfrom", "unknown key; a board file takes base, description"},
      {R"({"platform": {"io_cost": 5}})", "platform.io_cost", "unknown key; platform takes ram_mb, io_cost_ns"},
      {R"({"faults": [{"point": "AllocatePool", "nht": 3}]})", "faults[0].nht", "unknown key"},
      {R"({"devices": {"no_such_device": {}}})", "devices.no_such_device", "unknown device"},
      {R"({"os": {"runtime": [{"format_disk": {}}]}})", "os.runtime[0].format_disk", "unknown action"},
      // wrong types
      {R"({"platform": {"io_cost_ns": "fast"}})", "platform.io_cost_ns",
       R"(expected an integer from 1 to 1000000, got "fast")"},
      {R"({"platform": {"strict": 1}})", "platform.strict", "expected true or false, got 1"},
      {R"({"images": {"dxe": "SpiNvStore"}})", "images.dxe", "expected an array of image names"},
      {R"({"boots": 2.5})", "boots", "expected an integer from 1 to 100, got 2.5"},
      {R"({"keys": {"scan": "UP"}})", "keys", "expected an array of key presses, got an object"},
      // out of range
      {R"({"boots": 101})", "boots", "from 1 to 100, got 101"},
      {R"({"cpu": {"stepping": 16}})", "cpu.stepping", "from 0 to 15, got 16"},
      {R"({"platform": {"ram_mb": -1}})", "platform.ram_mb", "got -1"},
      {R"({"pcd": {"5": {"type": "u8", "value": 256}}})", "pcd.5.value", "from 0 to 0xFF, got 256"},
      {R"({"faults": [{"point": "AllocatePool", "nth": 0}]})", "faults[0].nth", "from 1 to"},
      {R"({"os": {"runtime": [{"set_variable": {"name": "V", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C",
           "attributes": 128, "data": ""}}]}})",
       "os.runtime[0].set_variable.attributes", "from 0 to 0x7F, got 128"},
      // malformed values
      {R"({"os": {"runtime": [{"set_variable": {"name": "V", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "data": "abc"}}]}})",
       "os.runtime[0].set_variable.data", "even number of hex digits"},
      {R"({"os": {"runtime": [{"set_variable": {"name": "V", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "data": "0g"}}]}})",
       "os.runtime[0].set_variable.data", "hex digits only"},
      {R"({"os": {"runtime": [{"set_variable": {"name": "V", "guid": "8BE4DF61-93CA-11D2-AA0D-00E09803", "data": ""}}]}})",
       "os.runtime[0].set_variable.guid", "expected a GUID"},
      {R"({"os": {"runtime": [{"set_variable": {"name": "V", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"}}]}})",
       "os.runtime[0].set_variable.data", "missing"},
      {R"({"keys": [{"scan": "VOLUME_UP"}]})", "keys[0].scan",
       R"(unknown scan code name "VOLUME_UP"; names are VOL_UP)"},
      {R"({"keys": [{"char": "ab"}]})", "keys[0].char", "expected one character"},
      {R"({"keys": [{"at_ms": 10}]})", "keys[0]", "needs \"scan\", \"char\" or both"},
      {R"({"images": {"pei": ["Spi-Nv"]}})", "images.pei[0]", "expected an image name"},
      {R"({"images": {"directory": "no/such/dir"}})", "images.directory", "does not exist"},
      {R"({"faults": [{"point": "AllocatePool", "status": "EFI_OUT_OF_RESOURCE"}]})", "faults[0].status",
       "unknown status name"},
      {R"({"faults": [{"nth": 2}]})", "faults[0].point", "missing"},
      {R"({"faults": [{"point": "AllocatePool", "boots": [2, 0]}]})", "faults[0].boots[1]", "from 1 to"},
      {R"({"faults": [{"point": "AllocatePool", "boots": 2}]})", "faults[0].boots", "expected an array of boot numbers"},
      {R"({"faults": [{"point": "AllocatePool", "once": 1}]})", "faults[0].once", "expected true or false"},
      {R"({"seed": -1})", "seed", "got -1"},
      {R"({"pcd": {"twelve": 1}})", "pcd.twelve", "not a token number"},
      {R"({"pcd": {"0": 1}})", "pcd.0", "not a token number"},
      {R"({"pcd": {"7": {"type": "u128", "value": 1}}})", "pcd.7.type", "one of u8, u16, u32, u64, bool and ptr"},
      {R"({"base": "deluxe"})", "base", R"(unknown preset "deluxe"; presets are stock)"},
      {R"({"platform": {"strict": true, "strict": false}})", "platform.strict", "given twice"},
      {R"({"keys": [{"scan": 1}, {"scan": 2, "scan": 3}]})", "keys[1].scan", "given twice"},
      // values the platform settings record cannot carry, eMMC images that are not there
      {R"({"pcd": {"12": {"type": "u32", "value": 1}}})", "pcd.12", "of the platform settings record: it must be a u8"},
      {R"({"pcd": {"25": "00ff"}})", "pcd.25", "it must be a ptr of at least 32 bytes"},
      {R"({"devices": {"emmc": {"nvram": "no-such-image.bin"}}})", "devices.emmc.nvram",
       "cannot read the eMMC NVRAM image"},
      {R"({"devices": {"emmc": {"nvram": {"setup_defaults": "0g"}}}})", "devices.emmc.nvram", "not a hex digit"},
      // the file as a whole
      {R"([{"boots": 1}])", "", "expected a JSON object at the top level"},
      {"{\"boots\": 1,\n  }", "", "line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Parse(c.text);
      // Reached only when Parse returns normally. The failure is non-fatal, so the remaining rows
      // are still checked.
      ADD_FAILURE() << "accepted";
    } catch (const BoardFileError& e) {
      EXPECT_EQ(e.File(), "board.json");
      EXPECT_EQ(e.Key(), c.key);
      EXPECT_NE(e.Problem().find(c.problem), std::string::npos) << e.what();
      // The key part is left out for errors about the whole file: "boots" gives the prefix
      // board.json: key "boots": while an empty key gives just board.json: and the problem.
      std::string prefix = *c.key ? std::string("board.json: key \"") + c.key + "\": " : "board.json: ";
      // rfind with start position 0 can match only at the very beginning, so a result of 0 means
      // "starts with the prefix".
      EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    }
  }
}

TEST(BoardFile, StartsFromItsBaseAndChangesOnlyWhatItNames) {
  // FindPreset returns a pointer, null for an unknown name, so dereferencing it directly relies on
  // "stock" existing.
  BoardConfig stock = PresetBoard(*FindPreset("stock"));
  for (const char* text :
       {R"({"platform": {"io_cost_ns": 250}})", R"({"base": "stock", "platform": {"io_cost_ns": 250}})"}) {
    SCOPED_TRACE(text);
    // The first text names no base and the second names "stock"; both must meet the same
    // expectations, which makes stock the default base.
    BoardConfig config = Parse(text);
    EXPECT_EQ(config.platform.ioCostNs, 250u);
    EXPECT_EQ(config.platform.livelockWindowNs, stock.platform.livelockWindowNs);
    EXPECT_EQ(config.platform.budgetNs, stock.platform.budgetNs);
    EXPECT_EQ(config.platform.timerTickNs, stock.platform.timerTickNs);
    EXPECT_EQ(config.platform.ram.size(), stock.platform.ram.size());
    EXPECT_EQ(config.platform.ram[0].size, stock.platform.ram[0].size);
    EXPECT_EQ(config.platform.cpu.mtrrSupported, stock.platform.cpu.mtrrSupported);
    EXPECT_EQ(config.maxBoots, stock.maxBoots);
    EXPECT_EQ(config.description, stock.description);
    EXPECT_EQ(config.dxeImages, stock.dxeImages);
    EXPECT_EQ(config.peiImages, stock.peiImages);
    // The name comes from board.json, not from the base.
    EXPECT_EQ(config.name, "board");
  }
}

TEST(BoardFile, NamedListsReplaceAndTokensMergeOverTheBase) {
  // A hand-built base instead of a preset, so that each inherited value is known here and can be
  // told apart from one the file sets.
  BoardConfig base;
  base.peiImages = {"PeiA"};
  base.dxeImages = {"DxeA", "DxeB"};
  base.pcds[1] = {PcdType::U8, 5, {}};
  base.pcds[2] = {PcdType::U32, 7, {}};
  base.keys = {{0, {1000, 0x0003, 0}}};
  base.faults = {FaultRule{"AllocatePool"}};

  auto json =
      ParseBoardJson(R"({"images": {"dxe": ["DxeC"]}, "keys": [], "pcd": {"1": 9, "0x33": true}})", "board.json");
  BoardFileContext context{"board.json", "."};
  BoardConfig config = base;
  // Applies the JSON straight onto the given config, so the hand-built base takes the place a
  // preset would have.
  ApplyBoardFile(BoardValue(json, context), config);

  EXPECT_EQ(config.dxeImages, std::vector<std::string>{"DxeC"});
  EXPECT_EQ(config.peiImages, base.peiImages);
  // An empty list counts as named and clears the base's key press, while "faults", which the file
  // leaves out, keeps its one rule.
  EXPECT_TRUE(config.keys.empty());
  ASSERT_EQ(config.faults.size(), 1u);
  ASSERT_EQ(config.pcds.size(), 3u);
  EXPECT_EQ(config.pcds[1].type, PcdType::U8);  // a plain value keeps the token's type
  EXPECT_EQ(config.pcds[1].value, 9u);
  EXPECT_EQ(config.pcds[2].value, 7u);
  // Token 0x33 is not in the base, so its type is taken from the JSON value: true becomes a Bool
  // holding 1.
  EXPECT_EQ(config.pcds[0x33].type, PcdType::Bool);
  EXPECT_EQ(config.pcds[0x33].value, 1u);

  // ... and is checked against it.
  for (const char* text : {R"({"pcd": {"1": 300}})", R"({"pcd": {"1": true}})", R"({"pcd": {"51": 1}})"}) {
    // Each text conflicts with a type already set: 300 does not fit token 1's U8, true is no
    // number for it, and 51 is 0x33 in decimal, now a Bool that refuses a plain 1.
    SCOPED_TRACE(text);
    auto wrong = ParseBoardJson(text, "board.json");
    // A fresh copy each time, so whatever a throwing call had already changed cannot affect the
    // next text.
    BoardConfig again = config;
    EXPECT_THROW(ApplyBoardFile(BoardValue(wrong, context), again), BoardFileError);
  }
}

TEST(BoardFile, ReadsEverySectionIntoTheBoard) {
  ScratchDirectory scratch;
  // Has to exist before parsing, since a missing image directory is refused. It stays empty:
  // naming images does not require their files to be there yet.
  fs::create_directories(scratch.Path() / "images");
  BoardConfig config = Parse(R"({
    // comments are allowed
    "description": "volume-up held at power-on",
    "boots": 3,
    "platform": {"ram_mb": 512, "io_cost_ns": 20, "livelock_ms": 250, "budget_s": 30,
                 "timer_tick_us": 500, "strict": true, "system_table_revision": "0x0002004B"},
    "cpu": {"stepping": 9, "mtrr": false},
    "images": {"pei": ["SpiNvStorePei"], "dxe": ["SpiNvStore", "BoardAddonDxe"], "directory": "images"},
    "pcd": {"0x50": {"type": "u16", "value": "0xBEEF"}, "81": {"type": "ptr", "value": "00ff10"},
            "82": {"type": "u64", "value": 18446744073709551615}, "19": 42},
    "keys": [{"boot": 2, "at_ms": 1500, "scan": "VOL_UP"}, {"scan": "f12"}, {"char": "é"}, {"scan": 23, "char": "\r"}],
    "faults": [{"point": "AllocatePool", "nth": 3, "count": 0, "status": "EFI_OUT_OF_RESOURCES"},
               {"point": "AllocatePages", "status": "0x80000007"}],
    "os": {"runtime": [
      {"set_variable": {"name": "BootNext", "guid": "{8be4df61-93ca-11d2-aa0d-00e098032b8c}", "attributes": "0x7", "data": "0100"}},
      {"set_variable": {"name": "Gone", "guid": "8BE4DF61-93CA-11D2-AA0D-00E098032B8C", "data": ""}}]},
    "devices": {}
  })",
                             scratch.Path());

  EXPECT_EQ(config.description, "volume-up held at power-on");
  EXPECT_EQ(config.maxBoots, 3u);
  const auto& p = config.platform;
  EXPECT_EQ(p.ram[0].name, "ram");
  EXPECT_EQ(p.ram[0].size, 512ull << 20);
  EXPECT_EQ(p.ioCostNs, 20u);
  // The file's units are converted to nanoseconds: 250 ms times 1,000,000, 30 s times
  // 1,000,000,000 and 500 us times 1,000. The budget no longer fits 32 bits.
  EXPECT_EQ(p.livelockWindowNs, 250'000'000u);
  EXPECT_EQ(p.budgetNs, 30'000'000'000u);
  EXPECT_EQ(p.timerTickNs, 500'000u);
  EXPECT_TRUE(p.strict);
  EXPECT_EQ(p.systemTableRevision, 0x0002004Bu);
  EXPECT_EQ(p.cpu.stepping, 9u);
  EXPECT_FALSE(p.cpu.mtrrSupported);

  EXPECT_EQ(config.peiImages, std::vector<std::string>{"SpiNvStorePei"});
  EXPECT_EQ(config.dxeImages, (std::vector<std::string>{"SpiNvStore", "BoardAddonDxe"}));
  EXPECT_EQ(fs::path(config.imageDirectory), fs::absolute(scratch.Path() / "images").lexically_normal());

  // The stock board's tokens stay, three are new.
  ASSERT_EQ(config.pcds.size(), PresetBoard(*FindPreset("stock")).pcds.size() + 3);
  // Token 41 is not in the file, so it can only come from the stock board. Of the four tokens the
  // file names, 0x50, 81 and 82 are new; 19 is already in stock and adds nothing to the count.
  EXPECT_TRUE(config.pcds.count(41));
  EXPECT_EQ(config.pcds[0x50].type, PcdType::U16);
  EXPECT_EQ(config.pcds[0x50].value, 0xBEEFu);
  EXPECT_EQ(config.pcds[81].type, PcdType::Pointer);
  EXPECT_EQ(config.pcds[81].buffer, (std::vector<std::uint8_t>{0x00, 0xFF, 0x10}));
  // 2^64 - 1 has no exact double, so this passes only if the number is read as an unsigned 64-bit
  // integer.
  EXPECT_EQ(config.pcds[82].value, UINT64_MAX);
  EXPECT_EQ(config.pcds[19].type, PcdType::U32);  // the stock board's type
  EXPECT_EQ(config.pcds[19].value, 42u);

  ASSERT_EQ(config.keys.size(), 4u);
  EXPECT_EQ(config.keys[0].boot, 2u);
  // at_ms is stored in microseconds: 1500 ms becomes 1,500,000.
  EXPECT_EQ(config.keys[0].key.atUs, 1'500'000u);
  EXPECT_EQ(config.keys[0].key.scanCode, 0x0003);
  EXPECT_EQ(config.keys[1].boot, 0u);
  // Scan code names are accepted in lower case as well.
  EXPECT_EQ(config.keys[1].key.scanCode, 0x0016);
  EXPECT_EQ(config.keys[2].key.scanCode, 0);
  // Two bytes in UTF-8 but one UTF-16 unit: "one character" is not counted in bytes.
  EXPECT_EQ(config.keys[2].key.unicodeChar, u'é');
  EXPECT_EQ(config.keys[3].key.scanCode, 0x0017);
  EXPECT_EQ(config.keys[3].key.unicodeChar, u'\r');

  ASSERT_EQ(config.faults.size(), 2u);
  EXPECT_EQ(config.faults[0].point, "AllocatePool");
  EXPECT_EQ(config.faults[0].nth, 3u);
  // Zero means no limit: the rule keeps failing calls from the nth on.
  EXPECT_EQ(config.faults[0].count, 0u);
  EXPECT_EQ(config.faults[0].status, EFI_OUT_OF_RESOURCES);
  // With "nth" and "count" left out, a rule fails just the first call.
  EXPECT_EQ(config.faults[1].nth, 1u);
  EXPECT_EQ(config.faults[1].count, 1u);
  EXPECT_EQ(config.faults[1].status, EFI_DEVICE_ERROR);

  ASSERT_EQ(config.osRuntime.size(), 2u);
  EXPECT_EQ(config.osRuntime[0].name, "BootNext");
  // Braces are dropped and letters raised to upper case, so differently written GUIDs end up as
  // the same string.
  EXPECT_EQ(config.osRuntime[0].guid, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C");
  EXPECT_EQ(config.osRuntime[0].attributes, 7u);
  EXPECT_EQ(config.osRuntime[0].data, (std::vector<std::uint8_t>{0x01, 0x00}));
  // Empty data is accepted, whereas leaving "data" out is an error. In UEFI, setting a variable
  // with no data deletes it.
  EXPECT_TRUE(config.osRuntime[1].data.empty());
  EXPECT_EQ(config.osRuntime[1].attributes, 7u);  // NV+BS+RT unless given
}

TEST(BoardFile, FaultRuleFromTheFileFailsTheCallsItNames) {
  BoardConfig config = Parse(R"({"faults": [
      {"point": "AllocatePool", "nth": 2, "count": 2, "status": "EFI_OUT_OF_RESOURCES"},
      {"point": "spi.erase", "nth": 3, "count": 0, "status": 2147483655}]})");
  FaultPlan plan;
  // The rules go into a bare plan, without a board, so the only calls counted are the ones made
  // below.
  for (const auto& rule : config.faults) plan.Add(rule);
  // call:                          1      2     3     4      5
  const bool poolFails[] = {false, true, true, false, false};
  const bool eraseFails[] = {false, false, true, true, true};
  for (int call = 0; call < 5; ++call) {
    SCOPED_TRACE(call + 1);
    // Hit both counts the call and returns the matching rule or null, so it is called once per
    // point and the result kept. The two points alternate here, which also shows that each has its
    // own count.
    const FaultRule* pool = plan.Hit("AllocatePool");
    EXPECT_EQ(pool != nullptr, poolFails[call]);
    if (pool) {
      EXPECT_EQ(pool->status, EFI_OUT_OF_RESOURCES);
    }
    const FaultRule* erase = plan.Hit("spi.erase");
    EXPECT_EQ(erase != nullptr, eraseFails[call]);
    if (erase) {
      EXPECT_EQ(erase->status, EFI_DEVICE_ERROR);
    }
  }
}

// A rule for boots 2 and 4, one "once" rule for boots 2 to 4 that fails two
// calls in the first of them, and one "once" rule that never fires: which
// calls fail in each of five power cycles of a board.
TEST(BoardFile, FaultRulesFireInTheirBootsAndOnceRulesInOneBootOfTheRun) {
  BoardConfig config = Parse(R"({"seed": 77, "faults": [
      {"point": "AllocatePool", "boots": [2, 4]},
      {"point": "AllocatePages", "boots": [2, 3, 4], "once": true, "count": 2},
      {"point": "FreePool", "nth": 1000, "once": true}]})");
  EXPECT_EQ(config.faultSeed, 77u);
  ASSERT_EQ(config.faults.size(), 3u);
  EXPECT_EQ(config.faults[0].boots, (std::vector<std::uint64_t>{2, 4}));
  EXPECT_TRUE(config.faults[1].once);
  // One Board for all five boots, because a "once" rule has to remember across power cycles that
  // it has fired.
  Board board(config);
  // boot:                       1      2      3      4      5
  const bool poolFails[] = {false, true, false, true, false};
  const int pagesFail[] = {0, 2, 0, 0, 0};  // of three calls
  for (unsigned boot = 1; boot <= 5; ++boot) {
    SCOPED_TRACE("boot " + std::to_string(boot));
    // RunPei and RunDxe are left out, so no firmware calls use up the rules' counts before the Hit
    // calls below.
    board.PowerOn();
    auto& plan = board.LastPlatform()->Faults();
    EXPECT_EQ(plan.Boot(), boot);
    EXPECT_EQ(plan.Seed(), 77u);
    EXPECT_EQ(plan.Hit("AllocatePool") != nullptr, poolFails[boot - 1]);
    int failed = 0;
    // Adds 1 for each failed call. In boot 2 the rule fails two of three calls (count 2); boots 3
    // and 4 are also on its list but get none, since "once" was spent in boot 2.
    for (int call = 0; call < 3; ++call) failed += plan.Hit("AllocatePages") != nullptr;
    EXPECT_EQ(failed, pagesFail[boot - 1]);
    EXPECT_EQ(plan.Hit("FreePool"), nullptr);
  }
}

TEST(BoardFile, ReadsABoardDirectoryAndNamesTheBoardAfterIt) {
  ScratchDirectory scratch;
  auto dir = scratch.Path() / "update-test";
  scratch.Write("update-test/board.json", R"({"boots": 2, "images": {"directory": "."}})");

  BoardConfig config = LoadBoardFile(dir);
  EXPECT_EQ(config.name, "update-test");
  EXPECT_EQ(config.maxBoots, 2u);
  EXPECT_EQ(fs::path(config.directory), fs::absolute(dir).lexically_normal());
  // "." must resolve to the directory without a trailing separator: plain normalization turns
  // "dir/." into "dir/", which does not compare equal to "dir".
  EXPECT_EQ(fs::path(config.imageDirectory), fs::absolute(dir).lexically_normal());  // relative to the board file

  auto file = scratch.Write("volume.json", R"({"description": "d"})");
  config = LoadBoardFile(file);
  EXPECT_EQ(config.name, "volume");
  // Only a board loaded as a directory gets one; a single file leaves it empty and gives its stem
  // as the name.
  EXPECT_TRUE(config.directory.empty());

  fs::create_directories(scratch.Path() / "empty");
  // Two ways to have no board file: a directory without board.json and a path that does not exist.
  // Either message must contain the name that was asked for.
  for (const auto& missing : {scratch.Path() / "empty", scratch.Path() / "none.json"}) {
    try {
      LoadBoardFile(missing);
      ADD_FAILURE() << missing << " accepted";
    } catch (const BoardFileError& e) {
      EXPECT_NE(std::string(e.what()).find(missing.filename().string()), std::string::npos) << e.what();
    }
  }
}

TEST(Presets, EachIsUsableAsTheBaseOfABoardFile) {
  // Without this an empty preset list would skip the loop and pass.
  ASSERT_FALSE(Presets().empty());
  ASSERT_NE(FindPreset(kDefaultPreset), nullptr);
  for (const auto& preset : Presets()) {
    SCOPED_TRACE(preset.name);
    EXPECT_FALSE(preset.description.empty());
    // Compares addresses, so the loop must bind by reference. A second preset with the same name
    // would find the first one's address and fail.
    EXPECT_EQ(FindPreset(preset.name), &preset);  // names are unique
    BoardConfig config = Parse(R"({"base": ")" + preset.name + R"("})");
    EXPECT_EQ(config.description, preset.description);
  }
  EXPECT_EQ(FindPreset("no-such-preset"), nullptr);
}

}  // namespace
}  // namespace vboard
