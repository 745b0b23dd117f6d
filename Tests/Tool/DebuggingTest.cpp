// The gdb walkthrough of docs/debugging.md, run in gdb's batch mode as the
// document has it: a breakpoint in an image function hits in each boot, with
// the image's source lines; the images load from real files of their own.
#include <cstdlib>
#include <cctype>
#include <sstream>

#include "ToolRig.h"

namespace vboard::tooltest {
namespace {

using Debugging = ToolRig;

// The gdb commands between the walkthrough markers of the document.
std::string WalkthroughCommands() {
  std::string doc = ReadText(fs::path(VBOARD_SOURCE_DIR) / "docs" / "debugging.md");
  auto begin = doc.find("<!-- gdb-walkthrough: begin -->");
  auto end = doc.find("<!-- gdb-walkthrough: end -->");
  if (begin == std::string::npos || end == std::string::npos) return {};
  std::string block = doc.substr(begin, end - begin);
  auto open = block.find("```gdb\n");
  auto close = block.rfind("```");
  if (open == std::string::npos || close <= open) return {};
  return block.substr(open + 7, close - open - 7);
}

TEST_F(Debugging, TheGdbWalkthroughStopsInTheImageInEveryBoot) {
  if (std::system("gdb --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "gdb is not installed";
  std::string commands = WalkthroughCommands();
  ASSERT_NE(commands.find("break HashServiceDxeEntryPoint"), std::string::npos) << commands;
  WriteFile("walkthrough.gdb", commands);
  auto run = Shell(std::string("gdb -q -batch -x walkthrough.gdb --args '") + VBOARD_TOOL +
                   "' boot --boots 2 --debug-images images");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string& out = run.out;
  // One stop per boot, at the function's first line, with its source file.
  std::istringstream lines(out);
  unsigned stops = 0;
  bool printed = false;
  for (std::string line; std::getline(lines, line);) {
    // An optimised build shows the arguments as "ImageHandle=ImageHandle@entry=0x...".
    if (line.rfind("Breakpoint 1, HashServiceDxeEntryPoint (ImageHandle=", 0) == 0) {
      ++stops;
      EXPECT_NE(line.find("SystemTable="), std::string::npos) << line;
      EXPECT_NE(line.find("HashServiceDxeEntry.cpp:"), std::string::npos) << line;
    }
    // The system table the firmware was handed, read through its pointer.
    if (line.rfind("$1 = ", 0) == 0 && line.size() > 5 && std::isdigit(static_cast<unsigned char>(line[5]))) printed = true;
  }
  EXPECT_EQ(stops, 2u) << out;
  EXPECT_TRUE(printed) << out;
  EXPECT_NE(out.find("in _ModuleEntryPoint"), std::string::npos) << out;
  EXPECT_NE(out.find("Current source file is "), std::string::npos) << out;
  EXPECT_NE(out.find("Platform/Security/HashServiceDxe/HashServiceDxeEntry.cpp"), std::string::npos);
  // The board ran to its end under the debugger: two boots, each its own copy.
  EXPECT_NE(out.find("== boot 2: handed off to the OS"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(In("images/boot1/HashServiceDxe.so")));
  EXPECT_TRUE(fs::exists(In("images/boot2/HashServiceDxe.so")));
}

TEST_F(Debugging, DebugImagesAreRealFilesOfTheirOwnAndTheBootIsTheSame) {
  auto plain = Run("boot --boots 2 --json");
  auto debug = Run("boot --boots 2 --json --debug-images images --trace t.jsonl");
  ASSERT_EQ(debug.status, 0) << debug.err;
  EXPECT_EQ(plain.out, debug.out);  // the same boots, to the microsecond
  std::istringstream trace(ReadText(In("t.jsonl")));
  unsigned loads = 0;
  for (std::string line; std::getline(trace, line);) {
    if (line.find("\"src\":\"loader\",\"ev\":\"load\"") == std::string::npos) continue;
    ++loads;
    EXPECT_NE(line.find("\"file\":\"" + In("images").string() + "/boot"), std::string::npos) << line;
  }
  EXPECT_GT(loads, 2u);
  EXPECT_EQ(Run("boot --debug-images /proc/nowhere -q").status, 1);
}

}  // namespace
}  // namespace vboard::tooltest
