// The vboard tool: its reports, and the built program end to end (exit
// status, one JSON object on stdout with --json, the trace as JSON Lines,
// errors that name the key).
#include <gtest/gtest.h>
#include <Platform/PlatformMemoryMap.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "Core/ImageLoader.h"
#include "Core/StatusNames.h"
#include "Tool/Report.h"

namespace vboard {
namespace {

namespace fs = std::filesystem;

// ---- reports ----

TEST(Report, BootJsonCarriesWhatEachKindOfEndHas) {
  // The end is left at its default here, and the JSON below must call it "handoff". The three
  // images cover the three outcomes of an entry point: success, an error status, and no return at
  // all, which is the empty optional.
  BootResult handoff;
  handoff.boot = 1;
  handoff.virtualUs = 1234;
  handoff.images = {{"SpiNvStore", EFI_SUCCESS}, {"BoardAddonDxe", EFI_NOT_FOUND}, {"GfxOutputDxe", std::nullopt}};
  handoff.faults = {{"GfxOutputDxe", "write of unmapped address 0xFED00000"}};

  BootResult reset;
  reset.boot = 2;
  reset.end = EndKind::Reset;
  reset.resetType = "cold";
  reset.requester = "EcFwUpdateDxe";

  BootResult halt;
  halt.boot = 3;
  halt.end = EndKind::Halt;
  halt.text = "ASSERT Foo.c(12): !EFI_ERROR (Status)";
  halt.requester = "BoardAddonDxe";

  auto run = tool::RunJson("stock", {handoff, reset, halt});
  EXPECT_EQ(run["board"], "stock");
  ASSERT_EQ(run["boots"].size(), 3u);

  // Bound as const, so looking up a key cannot add it. Keys that may be absent are tested with
  // contains, because operator[] on a const object requires the key to exist.
  const auto& h = run["boots"][0];
  EXPECT_EQ(h["end"], "handoff");
  EXPECT_EQ(h["virtual_us"], 1234);
  EXPECT_FALSE(h.contains("reset"));
  EXPECT_FALSE(h.contains("text"));
  ASSERT_EQ(h["images"].size(), 3u);
  EXPECT_EQ(h["images"][0]["entry_status"], 0);
  EXPECT_EQ(h["images"][0]["entry_status_name"], "Success");
  EXPECT_EQ(h["images"][1]["entry_status"], EFI_NOT_FOUND);
  EXPECT_EQ(h["images"][1]["entry_status_name"], "Not Found");
  EXPECT_FALSE(h["images"][2].contains("entry_status"));  // the entry never returned
  EXPECT_FALSE(h["images"][2].contains("entry_status_name"));
  EXPECT_EQ(h["faults"][0]["who"], "GfxOutputDxe");

  // A reset has its requester nested under "reset", beside the type, while the halt below has it
  // at the top level of the boot. Readers of the JSON have to look in the place that fits the end.
  const auto& r = run["boots"][1];
  EXPECT_EQ(r["end"], "reset");
  EXPECT_EQ(r["reset"]["type"], "cold");
  EXPECT_EQ(r["reset"]["requester"], "EcFwUpdateDxe");
  EXPECT_FALSE(r.contains("text"));

  const auto& a = run["boots"][2];
  EXPECT_EQ(a["end"], "halt");
  EXPECT_EQ(a["text"], halt.text);
  EXPECT_EQ(a["requester"], "BoardAddonDxe");
  EXPECT_FALSE(a.contains("reset"));

  // Firmware text need not be UTF-8; the summary is still one JSON line.
  halt.text = "ASSERT \xFF";
  // Parsing the line back proves that it is valid JSON. The single bad byte comes out as one
  // U+FFFD replacement character, and the text before it is kept.
  EXPECT_EQ(Json::parse(tool::JsonLine(tool::RunJson("stock", {halt})))["boots"][0]["text"], "ASSERT \uFFFD");

  EXPECT_NE(tool::BootSummaryText(reset).find("reset (cold) by EcFwUpdateDxe"), std::string::npos);
  EXPECT_NE(tool::BootSummaryText(handoff).find("(entry did not return)"), std::string::npos);
}

// The time is in microseconds, printed as seconds in a field of 12 with six decimals: 12'345'678
// gives "   12.345678". The level name is padded to five characters, but the longer VERBOSE is not
// cut. When several level bits are set, error wins: 0x80000040 has both the error and the info bit
// and prints ERROR. A level with no known bit prints as hex, and an empty image name as "-".
TEST(Report, DebugLogLinesAreFixedFormat) {
  struct Case {
    DebugLine line;
    const char* expected;
  } cases[] = {
      {{12'345'678, 1, "BoardAddonDxe", 0x40, "Create RPMB NV var first time Success"},
       "[   12.345678] boot 1 BoardAddonDxe INFO  Create RPMB NV var first time Success"},
      {{5, 2, "SpiNvStore", 0x80000040, "both bits"}, "[    0.000005] boot 2 SpiNvStore ERROR both bits"},
      {{0, 1, "X", 0x00400000, "v"}, "[    0.000000] boot 1 X VERBOSE v"},
      {{0, 1, "X", 0x2, "w"}, "[    0.000000] boot 1 X WARN  w"},
      {{0, 1, "", 0, ""}, "[    0.000000] boot 1 - 0x0   "},
  };
  for (const auto& c : cases) EXPECT_EQ(tool::DebugLogLine(c.line), c.expected);
}

// ---- the program ----

struct ToolRun {
  // Stays -1 when the command did not exit normally, a value that no exit status can have.
  int status = -1;
  std::string out, err;
};

// Reads in binary, so that files can be compared byte for byte. A file that cannot be opened reads
// as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a scratch directory of its own. The name is made from the test's name and the
// process id, so tests running at the same time in different processes do not share files. SetUp
// clears what an earlier process with the same id may have left, and TearDown removes the
// directory with the output files that Run puts there.
class Tool : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vboard-tool-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path In(const std::string& name) const { return dir_ / name; }

  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before the tool is started on it. An existing file is overwritten. Parent directories are not
  // made: a test that writes "images/..." has to create the folder first.
  fs::path WriteFile(const std::string& name, const std::string& text) const {
    std::ofstream(In(name)) << text;
    return In(name);
  }

  // Runs the built tool through the shell. The arguments are pasted in as they are, so callers put
  // single quotes around paths. Output goes to two files in the scratch directory that the next
  // Run overwrites, which is why both are read into the result before returning.
  ToolRun Run(const std::string& args) const {
    std::string command = std::string("'") + VBOARD_TOOL + "' " + args + " >'" + In("stdout").string() + "' 2>'" +
                          In("stderr").string() + "'";
    int raw = std::system(command.c_str());
    ToolRun run;
    // system returns a wait status, not an exit code: an exit with 2 has to be unpacked by
    // WEXITSTATUS, which is meaningful only after WIFEXITED.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadFile(In("stdout"));
    run.err = ReadFile(In("stderr"));
    return run;
  }

 private:
  fs::path dir_;
};

TEST_F(Tool, JsonPrintsExactlyOneObjectForTheStockBoard) {
  auto run = Run("boot --json");
  ASSERT_EQ(run.status, 0) << run.err;
  Json summary;
  // The parser throws on anything but whitespace after the first value, so a stray log line before
  // or after the object fails here.
  ASSERT_NO_THROW(summary = Json::parse(run.out)) << run.out;  // one JSON value and nothing else
  ASSERT_TRUE(summary.is_object());
  EXPECT_EQ(summary["board"], "stock");
  ASSERT_EQ(summary["boots"].size(), 1u);
  EXPECT_EQ(summary["boots"][0]["boot"], 1);
  EXPECT_EQ(summary["boots"][0]["end"], "handoff");
  EXPECT_TRUE(summary["boots"][0]["virtual_us"].is_number());
}

TEST_F(Tool, BootsABoardFileWithAnImageAndReportsItsEntryStatus) {
  // Only the DXE list is replaced. What the file does not mention comes from the stock board,
  // which is why a PEI module is still in the result below.
  auto board = WriteFile("probe.json", R"({"images": {"dxe": ["LoaderProbe"]}})");
  auto run = Run("boot --json --board '" + board.string() + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  auto summary = Json::parse(run.out);
  // The board takes its name from the file name without the extension.
  EXPECT_EQ(summary["board"], "probe");
  const auto& images = summary["boots"][0]["images"];
  ASSERT_EQ(images.size(), 2u);  // the stock board's PEI module, then the file's DXE image
  EXPECT_EQ(images[1]["name"], "LoaderProbe");
  ASSERT_TRUE(images[1]["entry_status"].is_number());
  // The name is checked against the tool's own status table, so the test does not fix which status
  // the probe returns, only that number and name agree.
  EXPECT_EQ(images[1]["entry_status_name"], StatusText(images[1]["entry_status"].get<std::uint32_t>()));

  // The human form says the same.
  run = Run("boot --board '" + board.string() + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("== boot 1: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("LoaderProbe"), std::string::npos) << run.out;
}

TEST_F(Tool, TraceFileIsJsonLinesWithTimeBootSourceAndEvent) {
  auto run = Run("boot --trace '" + In("trace.jsonl").string() + "' --console '" + In("console.txt").string() +
                 "' --debug-log '" + In("debug.txt").string() + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("== boot 1: handed off to the OS"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::exists(In("console.txt")));
  EXPECT_TRUE(fs::exists(In("debug.txt")));

  std::ifstream trace(In("trace.jsonl"));
  std::string line, last;
  std::size_t lines = 0;
  while (std::getline(trace, line)) {
    ++lines;
    SCOPED_TRACE(line);
    Json event;
    ASSERT_NO_THROW(event = Json::parse(line));
    ASSERT_TRUE(event.is_object());
    EXPECT_TRUE(event["t_us"].is_number_unsigned());
    EXPECT_EQ(event["boot"], 1);
    EXPECT_TRUE(event["src"].is_string());
    EXPECT_TRUE(event["ev"].is_string());
    // The four come first, in this order.
    auto it = event.begin();
    // Iteration shows the order in which the keys were written, provided that Json keeps it. A
    // type that sorts its keys would give boot, ev, src, t_us and fail here.
    EXPECT_EQ(it.key(), "t_us");
    EXPECT_EQ((++it).key(), "boot");
    EXPECT_EQ((++it).key(), "src");
    EXPECT_EQ((++it).key(), "ev");
    // Keeps the newest line, so that after the loop it holds the final event, which must be the
    // board's boot-end.
    last = line;
  }
  // Without at least one line the checks in the loop would pass unnoticed, and parsing the empty
  // string below would throw.
  ASSERT_GT(lines, 0u);
  auto end = Json::parse(last);
  EXPECT_EQ(end["src"], "board");
  EXPECT_EQ(end["ev"], "boot-end");
  EXPECT_EQ(end["end"], "handoff");
}

TEST_F(Tool, TraceFileStaysJsonWhenFirmwareTextIsNotUtf8) {
  // Uses the Trace class directly, without starting the tool, so that the bad bytes can be put in
  // by hand.
  Trace trace;
  trace.OpenFile(In("trace.jsonl").string());
  trace.Emit("debug", "line", {{"image", "X"}, {"level", 0x40}, {"text", std::string("bad \xFF\xFE byte")}});
  trace.Emit("board", "boot-end", {{"end", "handoff"}, {"virtual_us", 0}});
  // Closing flushes the events, so the reader below sees both lines whole.
  trace.CloseFile();
  std::ifstream in(In("trace.jsonl"));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // Two invalid bytes give two replacement characters, one for each. The event after it must still
  // be readable on its own line.
  EXPECT_EQ(Json::parse(line)["text"], "bad \uFFFD\uFFFD byte");
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(Json::parse(line)["ev"], "boot-end");
}

TEST_F(Tool, MalformedBoardFileExitsTwoNamingTheKey) {
  auto board = WriteFile("bad.json", R"({"platform": {"io_cost_ns": "fast"}})");
  // Both prefixes end in a space, ready for the quoted path. The error must be the same with and
  // without --json, and standard output stays empty in both: a caller that parses it gets no
  // partial object.
  for (const std::string args : {"boot --json --board ", "boot --board "}) {
    auto run = Run(args + "'" + board.string() + "'");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(R"(key "platform.io_cost_ns": expected an integer from 1 to 1000000, got "fast")"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("bad.json"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// Hostile board directories: boot and inspect refuse each alike, with exit 2
// and the problem named, before reading a file that is not a regular one.
TEST_F(Tool, HostileBoardDirectoriesExitTwoNamingTheProblem) {
  // One way to damage a directory that init has just made: a label for the failure trace, the
  // function that does the damage, and a piece of the message expected on standard error.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    const char* problem;
  };
  // Returns a function that replaces the content of board.json. The text is captured by value
  // because the function is stored in the table and runs long after the argument is gone.
  auto board = [](const std::string& text) {
    return [text](const fs::path& dir) { std::ofstream(dir / "board.json", std::ios::trunc) << text; };
  };
  auto replace = [](const char* name, std::function<void(const fs::path&)> with) {
    return [name, with](const fs::path& dir) {
      // The original has to go first, because mkfifo and the symlink call fail on a name that
      // exists.
      fs::remove(dir / name);
      with(dir / name);
    };
  };
  // A failed ASSERT returns from this lambda only. The failure is recorded, but the case goes on
  // to run the tool.
  auto fifo = [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); };
  // Links a name in the board directory to a sibling of it, outside the board. The name must not
  // exist there yet, as creating the symlink would throw.
  auto symlinkOut = [this](const char* name) {
    return [this, name](const fs::path& dir) {
      fs::create_directories(In("outside"));
      fs::create_directory_symlink(In("outside"), dir / name);
    };
  };
  // Twenty variables of 4000 bytes are 80,000 bytes of data before any headers, more than the
  // store can take and still reclaim. The comma goes in front of each entry but the first, to keep
  // the list valid JSON.
  auto tooFullStore = [] {
    std::string variables;
    for (int i = 0; i < 20; ++i) {
      variables += std::string(i ? "," : "") + R"({"name": "V)" + std::to_string(i) +
                   R"(", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "data": {"size": 4000}})";
    }
    return R"({"devices": {"spi_flash": {"nvram": {"variables": [)" + variables + "]}}}}";
  };
  // Each entry is meant to fail for one reason only, so its message can be told from the others.
  // The number 1e400 is beyond the largest double, about 1.8e308, and 200 brackets are well over
  // the limit of 64 levels. Reading /dev/zero has no end, and opening a FIFO for reading waits for
  // a writer, so a tool that read before checking the kind of file would hang here, not fail. The
  // 64 KiB and 256 KiB flashes are both too small, but are refused with different messages.
  const Case cases[] = {
      {"a number out of range", board(R"({"boots": 1e400})"), "number overflow parsing '1e400'"},
      {"a negative one", board(R"({"platform": {"ram_mb": -1e400}})"), "number overflow parsing '-1e400'"},
      {"nesting without end", board(std::string(200, '[') + std::string(200, ']')), "nested deeper than 64 levels"},
      {"board.json a directory", replace("board.json", [](const fs::path& p) { fs::create_directory(p); }),
       "cannot read the board file: it is a directory, not a file"},
      {"board.json a device", replace("board.json", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }),
       "cannot read the board file: it is a character device, not a file"},
      {"board.json a FIFO", replace("board.json", fifo), "cannot read the board file: it is a FIFO, not a file"},
      {"board.json far too large",
       [](const fs::path& dir) { fs::resize_file(dir / "board.json", 64ull << 20); }, "larger than"},
      {"an eMMC image that is a device", board(R"({"devices": {"emmc": {"nvram": "/dev/zero"}}})"),
       "cannot read the eMMC NVRAM image '/dev/zero': it is a character device"},
      {"an eMMC image that is a directory", board(R"({"devices": {"emmc": {"nvram": "."}}})"),
       "it is a directory, not a file"},
      {"a flash too small for the store", board(R"({"devices": {"spi_flash": {"size_kb": 64}}})"),
       "needs at least 384 KiB"},
      {"a flash too small for the identity backups", board(R"({"devices": {"spi_flash": {"size_kb": 256}}})"),
       "a flash of 256 KiB is too small"},
      {"spi.bin a directory", replace("spi.bin", [](const fs::path& p) { fs::create_directory(p); }),
       "cannot read the SPI image"},
      {"spi.bin a FIFO", replace("spi.bin", fifo), "it is a FIFO, not a file"},
      {"spi.bin of another size", [](const fs::path& dir) { fs::resize_file(dir / "spi.bin", 4096); },
       "holds 4096 bytes"},
      {"emmc-nvram.bin a device",
       replace("emmc-nvram.bin", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }),
       "cannot read the eMMC NVRAM image"},
      {"a volume folder that leads out",
       [&](const fs::path& dir) {
         // This case needs both steps: the link that leads out, and a board.json that names it as
         // a volume's folder. The link goes in first, then the board file is overwritten.
         symlinkOut("esp")(dir);
         board(R"({"volumes": [{"folder": "esp"}]})")(dir);
       },
       "leads out of the board directory"},
      {"a capsules folder that leads out", symlinkOut("capsules"), "capsules folder leads out of it"},
      {"a status page outside RAM", board(R"({"platform": {"ram_mb": 64}, "pcd": {"41": "0x8000000"}})"),
       "the security engine's status page must lie in RAM"},
      {"a store with more variables than a bank holds", board(tooFullStore()), "no spare half to reclaim into"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dir = In("board");
    // Every case starts from a new board. remove_all deletes a symlink itself and does not follow
    // it, so "outside" is removed separately below.
    fs::remove_all(dir);
    fs::remove_all(In("outside"));
    ASSERT_EQ(Run("init '" + dir.string() + "'").status, 0);
    c.spoil(dir);
    // The second command runs on the directory as the first left it, so a refusal must leave the
    // problem in place. Both prefixes end in a space for the quoted path.
    for (const std::string command : {"boot --json --board ", "inspect "}) {
      auto run = Run(command + "'" + dir.string() + "'");
      EXPECT_EQ(run.status, 2) << command << run.err;
      EXPECT_NE(run.err.find(c.problem), std::string::npos) << command << run.err;
      EXPECT_EQ(run.out, "") << command;
    }
  }
  // A board file given directly that is a device or a FIFO.
  ASSERT_EQ(mkfifo(In("fifo.json").c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), In("fifo.json").string()}) {
    auto run = Run("boot --board '" + path + "'");
    EXPECT_EQ(run.status, 2) << run.err;
    // The message is cut off before the kind of file, because the two paths are of different
    // kinds.
    EXPECT_NE(run.err.find("cannot read the board file: it is a"), std::string::npos) << run.err;
  }
}

// Saving a board directory never writes through a symlink planted in it: the
// state files are replaced by new files, and the file a link pointed at is
// left alone.
TEST_F(Tool, SavingABoardDirectoryFollowsNoPlantedSymlink) {
  auto dir = In("board");
  ASSERT_EQ(Run("init '" + dir.string() + "'").status, 0);
  WriteFile("victim", "untouched");
  // The real image is moved aside as the reference, and a second copy takes its place behind a
  // symlink. The boot thus reads a valid image through the link, and only the saving is put to the
  // test.
  fs::rename(dir / "emmc-nvram.bin", In("emmc-copy"));
  fs::copy_file(In("emmc-copy"), In("victim-emmc"));
  fs::create_symlink(In("victim-emmc"), dir / "emmc-nvram.bin");
  // These are names that a plain write-then-rename would use for its temporary files. Opening one
  // of them for writing would follow the link and overwrite the victim.
  for (const char* name : {"spi.bin.tmp", "emmc-nvram.bin.tmp", "board.json.tmp"}) {
    fs::create_symlink(In("victim"), dir / name);
  }
  auto run = Run("boot --json --boots 1 --board '" + dir.string() + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(In("victim")), "untouched");
  // The file behind the link must still equal the reference, while the entry in the directory has
  // become a regular file: the link was replaced, not followed.
  EXPECT_EQ(ReadFile(In("victim-emmc")), ReadFile(In("emmc-copy")));
  EXPECT_FALSE(fs::is_symlink(dir / "emmc-nvram.bin"));
  EXPECT_TRUE(fs::is_regular_file(dir / "emmc-nvram.bin"));
  // The planted links may stay, so names with ".tmp" are accepted. Of the rest, a name that starts
  // with a dot counts as a leftover: "spi.bin" passes, ".spi.bin-1" would not.
  for (const auto& entry : fs::directory_iterator(dir)) {
    auto name = entry.path().filename().string();
    EXPECT_TRUE(name.find(".tmp") != std::string::npos || !name.starts_with(".")) << "left behind: " << name;
  }
}

// Status 2 stands for a command line or board that is refused. Trouble met later, such as an image
// that does not load, gives 1 in the tests below. Something must be said on standard error in each
// case.
TEST_F(Tool, BadCommandLinesExitTwo) {
  for (const char* args :
       {"", "frobnicate", "boot --boots 0", "boot --boots many", "boot --no-such-option",
        "boot --preset no-such-preset", "boot --preset stock --board x.json", "boot --board /no/such/board.json"}) {
    SCOPED_TRACE(args);
    auto run = Run(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err, "");
  }
}

// --screenshot on the stock board: the panel's plane as the graphics driver
// programs it (1368 x 768 for the 1366-pixel panel) with the console's text
// drawn on it, the summary and the JSON saying what each display shows; the
// boot chosen; paths and boots that cannot be.
TEST_F(Tool, ScreenshotWritesThePanelsPictureAndSaysWhatItShows) {
  auto shot = In("panel.png");
  // The first boot of this preset prints a prompt and ends in a reset, so the picture has to be of
  // that boot and not of whichever comes last.
  auto run = Run("boot --preset rpmb-clear --screenshot '" + shot.string() + "' --screenshot-boot 1");
  ASSERT_EQ(run.status, 0) << run.err;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.c_str()));
  // The format has to be set between the two read calls: PNG_IMAGE_SIZE works from it and from the
  // size that the first call found, and the second call converts to it.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  EXPECT_EQ(image.width, 1368u);
  EXPECT_EQ(image.height, 768u);
  // The console's text is on it: some pixels lit, most of the screen black.
  const auto lit = std::count_if(rgb.begin(), rgb.end(), [](std::uint8_t b) { return b != 0; });
  EXPECT_GT(lit, 0);
  EXPECT_LT(static_cast<std::size_t>(lit), rgb.size() / 10);
  // The 5504 bytes a row are 1368 pixels of 4 bytes, 5472, taken up to the next multiple of 64.
  EXPECT_NE(run.out.find("   screen  panel  plane A shows 1368 x 768 from graphics address 0x00000000, 5504 bytes a row\n"),
            std::string::npos)
      << run.out;
  // No HDMI monitor is driven: the summary leaves it out.
  EXPECT_EQ(run.out.find("   screen  hdmi"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("== screenshot of the panel in boot 1: " + shot.string() + " (1368 x 768)\n"), std::string::npos)
      << run.out;

  auto json = Run("boot --screenshot '" + shot.string() + "' --json");
  ASSERT_EQ(json.status, 0) << json.err;
  auto screens = Json::parse(json.out)["boots"][0]["screens"];
  // Unlike the text summary, the JSON lists a display that is not driven, with "shown" false.
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0]["display"], "panel");
  EXPECT_EQ(screens[0]["shown"], true);
  EXPECT_EQ(screens[0]["width"], 1368);
  EXPECT_EQ(screens[1]["display"], "hdmi");
  EXPECT_EQ(screens[1]["shown"], false);
  // Without --screenshot the summary has no screen lines.
  EXPECT_EQ(Run("boot").out.find("   screen  "), std::string::npos);

  struct Bad {
    std::string args;
    int status;
    const char* says;
  };
  // The table is built in full before the first run, so nopanel.json exists by then. What can be
  // seen from the command line alone gives 2. What comes out only with the board or the run gives
  // 1: a path that cannot be written, a boot 3 that did not happen, a board with no panel.
  for (const Bad& bad : {Bad{"boot --screenshot /no/such/dir/x.png", 1, "cannot write the screenshot '/no/such/dir/x.png'"},
                         Bad{"boot --screenshot -", 2, "not to standard output"},
                         Bad{"boot --screenshot-boot 1", 2, "neither is given"},
                         Bad{"boot --screenshot '" + shot.string() + "' --screenshot-boot 3", 1, "the run had 1 boot"},
                         Bad{"boot --board '" + WriteFile("nopanel.json", R"({"devices": {"display": {"vbt": {"panel": null}}}})").string() +
                                 "' --screenshot '" + shot.string() + "'",
                             1, "no built-in panel"}}) {
    SCOPED_TRACE(bad.args);
    auto refused = Run(bad.args);
    EXPECT_EQ(refused.status, bad.status);
    EXPECT_NE(refused.err.find(bad.says), std::string::npos) << refused.err;
  }
}

TEST_F(Tool, ImageThatCannotBeLoadedExitsOne) {
  // Its manifest is in order; the image file is not an image.
  fs::create_directories(In("images"));
  // A proper manifest takes the board past the check of its dispatch lists, which would exit with
  // 2, so the failure comes from loading the image itself and gives 1.
  WriteFile("images/BrokenImage.json", R"({"name": "BrokenImage", "kind": "DXE_DRIVER", "entry": "Entry",
    "libraries": [], "constructors": [], "destructors": [], "pcds": [], "consumes": [], "produces": []})");
  WriteFile("images/BrokenImage.so", "not an image");
  // The image directory is relative to the board file, not to where the tool is started. The PEI
  // list is emptied because the stock module is not in that directory.
  auto board = WriteFile("missing.json", R"({"images": {"pei": [], "dxe": ["BrokenImage"], "directory": "images"}})");
  auto run = Run("boot --json --board '" + board.string() + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("BrokenImage"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

// The dispatch lists are checked against the images' manifests before the
// board powers on: a board error, like a bad board file.
TEST_F(Tool, ImageTheBoardCannotDispatchExitsTwo) {
  fs::create_directories(In("images"));
  fs::copy_file(ImageLoader::PathOf("LoaderProbe"), In("images/LoaderProbe.so"));  // without its manifest
  // Each pair holds the value of the board file's "images" key and the message expected for it.
  // The first three look in the default image directory. The last points at the folder made above,
  // where the image file is present and only its manifest is lacking.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"dxe": ["SpiNvStorePei"]})", "image SpiNvStorePei is a PEIM, so it cannot be listed among the DXE images"},
      {R"({"pei": ["SpiNvStore"]})", "image SpiNvStore is a DXE_RUNTIME_DRIVER, so it cannot be listed among the PEI"},
      {R"({"dxe": ["NoSuchImage"]})", "image NoSuchImage: no manifest"},
      {R"({"pei": [], "dxe": ["LoaderProbe"], "directory": "images"})", "image LoaderProbe: no manifest"},
  };
  for (const auto& [images, message] : cases) {
    SCOPED_TRACE(images);
    auto board = WriteFile("board.json", std::string(R"({"images": )") + images + "}");
    auto run = Run("boot --json --board '" + board.string() + "'");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// An image or a manifest that is a FIFO is refused before anything is read
// from it: the boot neither waits for a writer nor loads half a file.
TEST_F(Tool, AnImageOrManifestThatIsNotAFileIsRefusedWithoutWaiting) {
  fs::create_directories(In("images"));
  // PathOf gives the path of the image file, and its manifest lies beside it with the extension
  // .json.
  fs::copy_file(fs::path(ImageLoader::PathOf("LoaderProbe")).replace_extension(".json"), In("images/LoaderProbe.json"));
  ASSERT_EQ(mkfifo(In("images/LoaderProbe.so").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(In("images/DebugProbe.json").c_str(), 0600), 0);
  // The two differ in where the boot stops. LoaderProbe has a real manifest and passes the
  // dispatch check, so its FIFO is met on loading, with status 1. DebugProbe's manifest is itself
  // the FIFO, so the board is refused with 2 before any image is loaded.
  const std::tuple<const char*, int, const char*> cases[] = {
      {"LoaderProbe", 1, "image LoaderProbe: cannot read"},
      {"DebugProbe", 2, "it is a FIFO, not a file"},
  };
  for (const auto& [image, status, message] : cases) {
    SCOPED_TRACE(image);
    auto board = WriteFile("board.json", std::string(R"({"images": {"pei": [], "dxe": [")") + image +
                                             R"("], "directory": "images"}})");
    auto run = Run("boot --json --board '" + board.string() + "'");
    EXPECT_EQ(run.status, status);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
  }
}

// `vboard images`: every built image's manifest, as its declaration gives it.
TEST_F(Tool, ImagesListsTheManifestsOfTheBuiltImages) {
  auto run = Run("images --json");
  ASSERT_EQ(run.status, 0) << run.err;
  Json listing = Json::parse(run.out);
  std::map<std::string, Json> byName;
  for (const auto& image : listing["images"]) byName[image["name"]] = image;
  for (const char* name : {"SpiNvStorePei", "SpiNvStore", "RpmbDataDxe", "BoardAddonDxe", "NvIdentityBackup",
                           "EsrtPublishDxe", "RomImageCheckDxe", "HashServiceDxe"}) {
    // These checks come before the lookups below, because operator[] on the map adds an empty
    // entry for a name that is not there.
    EXPECT_TRUE(byName.count(name)) << name;
  }
  EXPECT_EQ(byName["SpiNvStorePei"]["kind"], "PEIM");
  // A Json made from a list of strings is an array even with one element, so this compares the
  // whole list, its order included.
  EXPECT_EQ(byName["SpiNvStorePei"]["constructors"], Json({"PeiServicesTablePointerLibConstructor"}));
  EXPECT_EQ(byName["HashServiceDxe"]["kind"], "UEFI_DRIVER");

  const auto& store = byName["SpiNvStore"];
  EXPECT_EQ(store["kind"], "DXE_RUNTIME_DRIVER");
  EXPECT_EQ(store["entry"], "SpiNvStoreEntryPoint");
  EXPECT_EQ(store["constructors"],
            Json({"UefiBootServicesTableLibConstructor", "UefiRuntimeServicesTableLibConstructor",
                  "DxeServicesTableLibConstructor", "DxePcdLibConstructor", "DxeHobLibConstructor",
                  "UefiRuntimeLibConstructor", "IpcMailboxRuntimeLibConstructor"}));
  // The destructors run in the reverse order of their constructors above: the mailbox library was
  // set up after the runtime library and is taken down before it.
  EXPECT_EQ(store["destructors"], Json({"IpcMailboxRuntimeLibDestructor", "UefiRuntimeLibDestructor"}));
  EXPECT_EQ(store["produces"], Json({"gSpiNvStoreProtocolGuid"}));
  EXPECT_EQ(store["consumes"], Json({"gPcdProtocolGuid", "gEfiPcdProtocolGuid"}));  // by its PCD library
  // The board's enable register is written between the PCD protocols and
  // the DXE services table.
  EXPECT_EQ(byName["BoardAddonDxe"]["constructors"],
            Json({"UefiBootServicesTableLibConstructor", "UefiRuntimeServicesTableLibConstructor",
                  "DxePcdLibConstructor", "HostReadyLibConstructor", "DxeServicesTableLibConstructor"}));

  auto text = Run("images");
  ASSERT_EQ(text.status, 0) << text.err;
  // With a start position of 0, rfind tries only the beginning of the text, so this means "starts
  // with".
  EXPECT_EQ(text.out.rfind("NAME", 0), 0u) << text.out;
  std::istringstream lines(text.out);
  std::string line;
  bool found = false;
  while (std::getline(lines, line)) {
    found = found || line.rfind("SpiNvStorePei ", 0) == 0;
    // The trailing space ends the name column, so an image whose name merely begins with
    // SpiNvStorePei does not match.
    if (line.rfind("SpiNvStorePei ", 0) == 0) {
      EXPECT_NE(line.find(" PEIM "), std::string::npos) << line;
      EXPECT_NE(line.find(" SpiNvStorePeiEntryPoint "), std::string::npos) << line;
      EXPECT_NE(line.find(" gSpiNvStorePpiGuid"), std::string::npos) << line;
    }
  }
  // Without this, a listing that lacks the image would pass, since the column checks run only on
  // its line.
  EXPECT_TRUE(found) << text.out;
}

TEST_F(Tool, InitBootAndInspectABoardDirectory) {
  auto dir = In("board").string();
  auto run = Run("init --preset factory-fresh '" + dir + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* file : {"board.json", "spi.bin", "emmc-nvram.bin"}) EXPECT_TRUE(fs::exists(In("board") / file)) << file;
  // It names every file it made, the devices' state files too.
  std::string listed = "board.json, spi.bin, emmc-nvram.bin";
  // The set of state files depends on the devices, so the directory itself is the reference:
  // whatever init put there has to be named in its output.
  for (const auto& entry : fs::directory_iterator(In("board"))) {
    auto name = entry.path().filename().string();
    if (name != "board.json" && name != "spi.bin" && name != "emmc-nvram.bin") {
      EXPECT_NE(run.out.find(name), std::string::npos) << name << " not named in: " << run.out;
    }
  }
  EXPECT_NE(run.out.find(listed), std::string::npos) << run.out;
  // The directory's board file is the user's to change: quick erases here.
  WriteFile("board/board.json",
            R"({"base": "factory-fresh", "devices": {"system_controller": {"spi_erase_ns": 100000}}})");

  run = Run("inspect --json '" + dir + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  auto fresh = Json::parse(run.out);
  // Nothing has booted yet, so the store is still blank. This is the starting point for the
  // comparison after the three boots.
  EXPECT_TRUE(fresh["store"]["erased"].get<bool>());
  EXPECT_TRUE(fresh["variables"].empty());

  run = Run("boot --json --boots 3 --board '" + dir + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  auto summary = Json::parse(run.out);
  ASSERT_EQ(summary["boots"].size(), 3u);
  // The blank store makes the first boot end in a reset. The later two find what it wrote and
  // reach the OS, which shows that state is carried from boot to boot.
  EXPECT_EQ(summary["boots"][0]["end"], "reset");
  EXPECT_EQ(summary["boots"][1]["end"], "handoff");
  EXPECT_EQ(summary["boots"][2]["end"], "handoff");

  run = Run("inspect --json '" + dir + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  auto after = Json::parse(run.out);
  EXPECT_FALSE(after["store"]["erased"].get<bool>());
  // The listing follows the order in the store, so the indexes below depend on which variable was
  // written first. The exact count also catches a variable that was written twice.
  ASSERT_EQ(after["variables"].size(), 4u);
  EXPECT_EQ(after["variables"][0]["name"], "Setup");
  EXPECT_EQ(after["variables"][1]["name"], "ZOLPVESetup");  // the setup engine's
  EXPECT_EQ(after["variables"][1]["size"], 81);
  EXPECT_EQ(after["variables"][2]["name"], "RpmbData");  // the configuration driver's
  EXPECT_EQ(after["variables"][3]["name"], "OsRunMark");
  EXPECT_EQ(after["variables"][3]["guid"], "5B6D1C0E-7A2F-4E39-9C41-2D8E6F3A1B70");
  EXPECT_EQ(after["variables"][3]["attributes"], 7);
  EXPECT_EQ(after["variables"][3]["size"], 1);
  // Data is printed as hex, two digits a byte, so a size of 1 gives two characters.
  EXPECT_EQ(after["variables"][3]["data"], "01");
  ASSERT_EQ(after["flash_map"].size(), 3u);
  EXPECT_EQ(after["flash_map"][1]["name"], "NVRAM store");
  EXPECT_EQ(after["flash_map"][1]["offset"], 0x2000);
  EXPECT_EQ(after["flash_map"][1]["size"], NVRAM_STORE_SIZE);
  auto text = Run("inspect '" + dir + "'").out;
  EXPECT_NE(text.find("OsRunMark    5B6D1C0E-7A2F-4E39-9C41-2D8E6F3A1B70"), std::string::npos) << text;

  // Never over an existing board; a directory without a flash; a preset that does not exist.
  run = Run("init '" + dir + "'");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("already holds a board"), std::string::npos) << run.err;
  EXPECT_EQ(Run("inspect '" + In("nothing").string() + "'").status, 1);
  EXPECT_EQ(Run("init --preset deluxe '" + In("other").string() + "'").status, 2);
  // The preset is looked up before anything is created, so a wrong name leaves no directory
  // behind.
  EXPECT_FALSE(fs::exists(In("other")));
}

TEST_F(Tool, HelpDocumentsEveryOptionAndPresetsAreListed) {
  auto help = Run("boot --help");
  ASSERT_EQ(help.status, 0);
  for (const char* option :
       {"--board", "--preset", "--boots", "--trace", "--console", "--debug-log", "--json", "Examples"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(Run("--help").status, 0);

  auto presets = Run("presets --json");
  ASSERT_EQ(presets.status, 0);
  auto list = Json::parse(presets.out);
  ASSERT_FALSE(list["presets"].empty());
  // The first place in the list is part of what is checked, not just that the preset is present.
  EXPECT_EQ(list["presets"][0]["name"], "stock");
  EXPECT_NE(Run("presets").out.find("stock"), std::string::npos);
}

// A campaign over the stock board: one or two rules per trial, in boot 1 or
// 2, every break with the board file that reproduces it, and the same
// result from the same seed; a board directory is left as it was.
TEST_F(Tool, CampaignIsReproducibleFromItsSeedAndLeavesTheBoardDirectoryAlone) {
  auto first = Run("campaign --preset stock --boots 12 --seed 5 --json");
  // Both are proper ends of a campaign: 1 means that some trial broke an invariant. Which one it
  // is gets tied to the report's own count below.
  ASSERT_TRUE(first.status == 0 || first.status == 1) << first.err;
  Json report;
  ASSERT_NO_THROW(report = Json::parse(first.out)) << first.out;
  EXPECT_EQ(report["trials"], 12);
  ASSERT_EQ(report["rows"].size(), 12u);
  EXPECT_EQ(first.status, report["broken"] == 0 ? 0 : 1);
  for (const auto& row : report["rows"]) {
    ASSERT_GE(row["rules"].size(), 1u);
    ASSERT_LE(row["rules"].size(), 2u);
    // There is one "fired" entry for each rule, so a reader can pair the two lists by index.
    EXPECT_EQ(row["fired"].size(), row["rules"].size());
    for (const auto& rule : row["rules"]) {
      ASSERT_EQ(rule["boots"].size(), 1u);
      EXPECT_TRUE(rule["boots"][0] == 1 || rule["boots"][0] == 2) << rule.dump();
    }
    EXPECT_EQ(row["boots"].size(), 5u);
    // Only a trial with breaks has to have a board file. It carries the trial's own seed and its
    // rules as faults, which is what replaying that trial alone takes.
    if (!row["breaks"].empty()) {
      EXPECT_EQ(row["board_file"]["seed"], row["seed"]);
      EXPECT_EQ(row["board_file"]["faults"], row["rules"]);
    }
  }
  auto again = Run("campaign --preset stock --boots 12 --seed 5 --json");
  // Compares the complete output, so nothing that changes from run to run, such as a wall-clock
  // time, may be printed in the report.
  EXPECT_EQ(again.out, first.out);
  auto other = Run("campaign --preset stock --boots 12 --seed 6 --json");
  // Only the rows are compared, so a difference has to come from the trials themselves and not
  // from a seed repeated elsewhere in the report.
  EXPECT_NE(Json::parse(other.out)["rows"], report["rows"]);

  ASSERT_EQ(Run("init --preset stock " + In("b").string()).status, 0);
  auto before = ReadFile(In("b") / "spi.bin");
  auto run = Run("campaign --board " + In("b").string() + " --boots 3 --seed 5");
  EXPECT_TRUE(run.status == 0 || run.status == 1) << run.err;
  EXPECT_NE(run.out.find("trials that broke an invariant"), std::string::npos) << run.out;
  // The campaign's boots work on the flash, so unchanged bytes mean that none of them was saved
  // back to the directory.
  EXPECT_EQ(ReadFile(In("b") / "spi.bin"), before);
  EXPECT_EQ(Run("campaign --preset stock --board " + In("b").string()).status, 2);
}

}  // namespace
}  // namespace vboard
