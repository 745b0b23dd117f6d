// docs/guide.md as a user follows it: every block of commands runs as
// written, in one directory, in order, and prints what the block of output
// under it shows ("..." stands for lines left out).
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
  auto steps = GuideSteps(ReadText(fs::path(VBOARD_SOURCE_DIR) / "docs" / "guide.md"));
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
}

}  // namespace
}  // namespace vboard::tooltest
