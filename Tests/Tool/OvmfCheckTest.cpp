// The check application of the QEMU run on the board (preset ovmf-check):
// it passes on the stock board, returning to the boot manager, and a broken
// image on its partition fails the run with a line that names the group and
// the check, the failure count as exit data, and the board going on to the OS.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "Core/ImageLoader.h"
#include "ToolRig.h"

namespace vboard::tooltest {
namespace {

using Json = nlohmann::json;

class OvmfCheckBoard : public ToolRig {
 protected:
  void SetUp() override {
    ToolRig::SetUp();
    auto made = Run("init --preset ovmf-check b");
    ASSERT_EQ(made.status, 0) << made.err;
  }
  Json Boot() {
    auto run = Run("boot --board b --json");
    EXPECT_EQ(run.status, 0) << run.err;
    Json boot = Json::parse(run.out)["boots"][0];
    if (boot.contains("application")) {
      std::string text = boot["application"]["console"];
      std::erase(text, '\r');
      boot["application"]["console"] = text;
    }
    return boot;
  }
  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(OvmfCheckBoard, EveryGroupPassesOnTheStockBoardAndTheBoardGoesOn) {
  Json boot = Boot();
  ASSERT_TRUE(boot.contains("application")) << boot.dump();
  const Json& app = boot["application"];
  std::string console = app["console"];
  EXPECT_EQ(app["exit_status_name"], "Success") << console;
  EXPECT_FALSE(app.contains("exit_data"));
  EXPECT_NE(console.find("KP-CHECK-BEGIN\n"), std::string::npos) << console;
  EXPECT_NE(console.find("KP-CHECK-END\n"), std::string::npos) << console;
  EXPECT_EQ(Count(console, " FAIL"), 0u) << console;
  EXPECT_EQ(Count(console, " SKIP "), 0u) << console;
  // Every group ran, each with a line that shows its image was started.
  for (const char* line : {"KP-CHECK base unsigned-division PASS\n", "KP-CHECK io mmio PASS\n",
                           "KP-CHECK spinvstore hob-copy PASS\n", "KP-CHECK romimagecheck name-tail-last PASS\n",
                           "KP-CHECK esrt older-last-attempt-table PASS\n", "KP-CHECK setuppolicy ftpm-update-stored PASS\n",
                           "KP-CHECK hash driver-stop PASS\n"}) {
    EXPECT_NE(console.find(line), std::string::npos) << line << console;
  }
  EXPECT_EQ(boot["end"], "handoff");
  EXPECT_TRUE(boot["faults"].empty()) << boot["faults"].dump();
}

TEST_F(OvmfCheckBoard, TheVariablesTheChecksChangeArePutBack) {
  // The same board without the application: after a boot each holds the
  // same variables (a rewritten variable moves to the end of the store, so
  // they are compared as a set).
  ASSERT_EQ(Run("init --preset ovmf-check plain").status, 0);
  fs::remove_all(In("plain/esp/EFI"));
  auto variables = [this](const std::string& board) {
    EXPECT_EQ(Run("boot --board " + board + " -q").status, 0);
    auto view = Run("inspect " + board + " --view variables");
    EXPECT_EQ(view.status, 0) << view.err;
    std::vector<std::string> blocks;
    for (std::size_t at = view.out.find("Variable "); at != std::string::npos;) {
      std::size_t next = view.out.find("\nVariable ", at);
      blocks.push_back(view.out.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = next == std::string::npos ? next : next + 1;
      while (!blocks.back().empty() && blocks.back().back() == '\n') blocks.back().pop_back();
    }
    std::sort(blocks.begin(), blocks.end());
    return blocks;
  };
  auto plain = variables("plain");
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(variables("b"), plain);
}

TEST_F(OvmfCheckBoard, ABrokenImageFailsItsGroupWithAClearLine) {
  struct Case {
    const char* name;
    const char* file;         // replaced on the partition
    std::string bytes;        // by these bytes, or (empty) by another image
    const char* image;        // that image
    const char* line;         // the failure line the console shows (its start)
  };
  const Case cases[] = {
      {"not an image", "RomImageCheckDxe.efi", "MZ truncated", nullptr,
       "KP-CHECK romimagecheck start FAIL Unsupported, expected Success\n"},
      {"garbage", "HashServiceDxe.efi", "garbage", nullptr, "KP-CHECK hash start FAIL Load Error, expected Success\n"},
      {"another image", "EsrtPublishDxe.efi", "", "RomImageCheckDxe",
       "KP-CHECK esrt no-last-attempt-table FAIL the ESRT at 0x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(In("b"));
    ASSERT_EQ(Run("init --preset ovmf-check b").status, 0);
    if (c.image) {
      fs::copy_file(ImageLoader::PathOf(c.image), In(std::string("b/esp/") + c.file), fs::copy_options::overwrite_existing);
    } else {
      WriteFile(std::string("b/esp/") + c.file, c.bytes);
    }
    Json boot = Boot();
    ASSERT_TRUE(boot.contains("application")) << boot.dump();
    const Json& app = boot["application"];
    std::string console = app["console"];
    EXPECT_NE(console.find(c.line), std::string::npos) << console;
    EXPECT_NE(console.find("KP-CHECK-END\n"), std::string::npos) << console;
    EXPECT_EQ(app["exit_status_name"], "Aborted");
    ASSERT_TRUE(app.contains("exit_data"));
    EXPECT_NE(app["exit_data"].get<std::string>().find(std::to_string(Count(console, " FAIL")) + " of "),
              std::string::npos)
        << app["exit_data"];
    EXPECT_EQ(boot["end"], "handoff");
  }
  // The text summary shows the status and the exit data on the app line.
  auto text = Run("boot --board b");
  EXPECT_NE(text.out.find("   app     \\EFI\\BOOT\\BOOTIA32.EFI on volume esp: Aborted ("), std::string::npos)
      << text.out;
}

}  // namespace
}  // namespace vboard::tooltest
