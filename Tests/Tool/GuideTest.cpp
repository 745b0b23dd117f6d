// docs/guide.md as a user follows it: every block of commands runs as
// written, in one directory, in order, and prints what the block of output
// under it shows ("..." stands for lines left out); every picture the guide
// shows (images/NAME) is, byte for byte, the NAME its commands wrote.
#include <sstream>

#include "ToolRig.h"

namespace vboard::tooltest {
namespace {

struct Step {
  std::string commands;
  std::vector<std::string> expected;  // lines of the output block, in order
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The ```sh blocks, each with the ```text block that follows it, if any.
std::vector<Step> GuideSteps(const std::string& guide) {
  std::vector<Step> steps;
  auto lines = Lines(guide);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "```sh" && lines[i] != "```text") continue;
    bool commands = lines[i] == "```sh";
    std::string block;
    std::vector<std::string> blockLines;
    for (++i; i < lines.size() && lines[i] != "```"; ++i) {
      block += lines[i] + "\n";
      blockLines.push_back(lines[i]);
    }
    if (commands) steps.push_back({block, {}});
    else if (!steps.empty() && steps.back().expected.empty()) steps.back().expected = blockLines;
  }
  return steps;
}

using Guide = ToolRig;

TEST_F(Guide, EveryCommandRunsAsWrittenAndPrintsWhatTheGuideShows) {
  if (std::system("jq --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "jq is not installed";
  const auto docs = fs::path(VBOARD_SOURCE_DIR) / "docs";
  const std::string guide = ReadText(docs / "guide.md");
  auto steps = GuideSteps(guide);
  ASSERT_GE(steps.size(), 8u);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.commands);
    WriteFile("step.sh", "set -eo pipefail\n" + step.commands);
    auto run = Shell("bash step.sh");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The output shows the guide's lines in the guide's order; "..." skips any.
    auto actual = Lines(run.out);
    std::size_t at = 0;
    bool gap = false;
    for (const auto& line : step.expected) {
      if (line == "...") {
        gap = true;
        continue;
      }
      std::size_t found = at;
      while (found < actual.size() && actual[found] != line && gap) ++found;
      ASSERT_TRUE(found < actual.size() && actual[found] == line) << "missing: " << line << "\nafter line " << at
                                                                    << " of:\n" << run.out;
      at = found + 1;
      gap = false;
    }
    if (!gap && !step.expected.empty()) {
      EXPECT_EQ(at, actual.size()) << "more output than the guide shows:\n" << run.out;
    }
  }
  const std::string picture = "](images/";
  unsigned pictures = 0;
  for (auto at = guide.find(picture); at != std::string::npos; at = guide.find(picture, at + 1)) {
    auto from = at + picture.size();
    auto name = guide.substr(from, guide.find(')', from) - from);
    SCOPED_TRACE("picture " + name);
    ++pictures;
    ASSERT_TRUE(fs::exists(In(name))) << "no command of the guide writes " << name;
    EXPECT_TRUE(ReadText(In(name)) == ReadText(docs / "images" / name))
        << "docs/images/" << name << " is not what the guide's commands write now: copy the new one over it";
  }
  EXPECT_GE(pictures, 1u);
}

}  // namespace
}  // namespace vboard::tooltest
