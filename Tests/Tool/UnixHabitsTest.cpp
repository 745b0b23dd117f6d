// vboard as a shell user drives it: "-" for standard output, --boots N as N
// power-ons, --expect and the exit status of hung runs, --quiet, --version
// and the generated bash completion.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <sstream>
#include <vector>

#include "ToolRig.h"

namespace vboard::tooltest {
namespace {

using Json = nlohmann::ordered_json;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Ends(const std::string& jsonText) {
  std::vector<std::string> ends;
  Json summary = Json::parse(jsonText);
  for (const auto& boot : summary["boots"]) ends.push_back(boot["end"]);
  return ends;
}

using Habits = ToolRig;

// Each output named "-" is written to stdout, alone there; the report moves
// to stderr, and no file called "-" appears.
TEST_F(Habits, DashIsStandardOutputForEachOutput) {
  struct Case {
    const char* option;
    std::function<void(const std::string&)> check;
  };
  const Case cases[] = {
      {"--console", [](const std::string& out) {
         EXPECT_NE(out.find("Security engine initialization failed."), std::string::npos) << out;
         EXPECT_EQ(out.find("== boot"), std::string::npos) << out;
       }},
      {"--debug-log", [](const std::string& out) {
         auto lines = Lines(out);
         ASSERT_FALSE(lines.empty());
         for (const auto& line : lines) EXPECT_EQ(line.rfind("[", 0), 0u) << line;
       }},
      {"--trace", [](const std::string& out) {
         auto lines = Lines(out);
         ASSERT_GT(lines.size(), 10u);
         for (const auto& line : lines) EXPECT_TRUE(Json::parse(line).contains("ev")) << line;
         EXPECT_EQ(Json::parse(lines.back())["ev"], "boot-end");
       }},
      {"--json", [](const std::string& out) { EXPECT_EQ(Ends(out).front(), "reset"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    auto run = Run("boot --preset security-engine-error --boots 1 " + std::string(c.option) + " -");
    EXPECT_EQ(run.status, 0) << run.err;
    c.check(run.out);
    if (std::string(c.option) != "--json") {
      EXPECT_NE(run.err.find("== boot 1: reset"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(In("-")));
  }
  // Two outputs cannot share stdout.
  auto both = Run("boot --trace - --console -");
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("only one of"), std::string::npos) << both.err;
  // --json FILE keeps the report on stdout.
  auto toFile = Run("boot --json summary.json");
  EXPECT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_NE(toFile.out.find("== boot 1: handed off"), std::string::npos);
  EXPECT_EQ(Ends(ReadText(In("summary.json"))), std::vector<std::string>{"handoff"});
}

// --boots N powers the board on N times however the boots end; without it
// the board's own rule holds (stop at the first boot that is not a reset).
TEST_F(Habits, BootsCountsPowerOns) {
  WriteFile("running.json", R"({"base": "stock", "os": {"keep_running": true}})");
  WriteFile("hang.json",
            R"({"base": "stock", "faults": [{"point": "mailbox.busy", "forever": true}], "platform": {"livelock_ms": 50}})");
  struct Case {
    const char* args;
    std::vector<std::string> ends;
  };
  const Case cases[] = {
      {"--preset stock", {"handoff"}},
      {"--preset stock --boots 2", {"handoff", "handoff"}},
      {"--preset factory-fresh --boots 3", {"reset", "handoff", "handoff"}},
      {"--preset factory-fresh --boots 1", {"reset"}},
      {"--preset security-engine-error --boots 2", {"reset", "reset"}},
      {"--board running.json --boots 3", {"handoff"}},
      {"--board hang.json --boots 2 --expect hang", {"hang", "hang"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto run = Run(std::string("boot --json ") + c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Ends(run.out), c.ends);
  }
}

TEST_F(Habits, ExitStatusTellsHowTheBootsEnded) {
  WriteFile("hang.json",
            R"({"base": "stock", "faults": [{"point": "mailbox.busy", "forever": true}], "platform": {"livelock_ms": 50}})");
  struct Case {
    const char* args;
    int status;
    const char* err;  // in stderr
  };
  const Case cases[] = {
      {"--expect handoff", 0, ""},
      {"--expect reset", 1, "boot 1 ended handoff (handed off to the OS), not as --expect reset asks"},
      {"--preset factory-fresh --boots 2 --expect reset,handoff", 0, ""},
      {"--preset factory-fresh --boots 2 --expect handoff", 1, "boot 1 ended reset"},
      {"--expect handoff --expect reset --preset factory-fresh --boots 3", 0, ""},
      {"--expect handof", 2, "--expect"},
      {"--board hang.json", 1, "vboard: the boot hung"},
      {"--board hang.json --boots 3", 1, "vboard: every boot hung"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto run = Run(std::string("boot --quiet ") + c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");  // --quiet
  }
}

TEST_F(Habits, VersionAndBashCompletion) {
  auto version = Run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("vboard ", 0), 0u) << version.out;

  auto script = Run("completion bash");
  ASSERT_EQ(script.status, 0) << script.err;
  WriteFile("vboard.bash", script.out);
  EXPECT_EQ(Run("completion zsh").status, 2);

  // The completion function run as bash runs it on <TAB>.
  struct Case {
    const char* words;  // the command line so far; the last word is completed
    std::vector<std::string> offered;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"vboard \"\"", {"boot", "init", "inspect", "presets", "images", "completion", "--version"}, {"trace-events"}},
      {"vboard boot --pre", {"--preset"}, {"--board"}},
      {"vboard boot --q", {"--quiet"}, {}},
      {"vboard boot --preset fac", {"factory-fresh"}, {"stock"}},
      {"vboard init --preset \"\"", {"stock", "nvram-wipe"}, {}},
      {"vboard boot --expect handoff,re", {"handoff,reset"}, {"handoff"}},
      {"vboard boot --json x --ex", {"--expect"}, {}},
      {"vboard completion \"\"", {"bash"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    auto run = Shell("bash -c 'source vboard.bash; COMP_WORDS=(" + std::string(c.words) +
                     "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _vboard; printf \"%s\\n\" \"${COMPREPLY[@]}\"'");
    ASSERT_EQ(run.status, 0) << run.err;
    auto offered = Lines(run.out);
    for (const auto& word : c.offered) EXPECT_NE(std::find(offered.begin(), offered.end(), word), offered.end()) << word << "\n" << run.out;
    for (const auto& word : c.absent) EXPECT_EQ(std::find(offered.begin(), offered.end(), word), offered.end()) << word;
  }
}

}  // namespace
}  // namespace vboard::tooltest
