// The boot application: the boot manager starts \EFI\BOOT\BOOTIA32.EFI of
// the first volume that has it before the hand-off; the script runner
// shipped as one hashes files with the hash service (the digest equals
// sha256sum's), reads variables and lists handles; its console output and
// exit status are in the summary.
#include <nlohmann/json.hpp>

#include <sstream>

#include "Core/ImageLoader.h"
#include "ToolRig.h"

namespace vboard::tooltest {
namespace {

using Json = nlohmann::json;
// A board directory whose volumes are these folders (made here, so the board
// uses them as they are), and the script runner copied where a test puts it.
class AppBoard : public ToolRig {
 protected:
  void Board(const std::vector<std::string>& folders) {
    Json volumes = Json::array();
    for (const auto& folder : folders) {
      fs::create_directories(In("b/" + folder));
      volumes.push_back({{"folder", folder}});
    }
    fs::create_directories(In("b"));
    WriteFile("b/board.json", Json{{"base", "stock"}, {"volumes", volumes}}.dump());
  }
  void Runner(const std::string& at) {
    fs::create_directories(In(at).parent_path());
    fs::copy_file(ImageLoader::PathOf("ScriptRunner"), In(at), fs::copy_options::overwrite_existing);
  }
  Json Boot() {
    auto run = Run("boot --board b --json");
    EXPECT_EQ(run.status, 0) << run.err;
    Json boot = Json::parse(run.out)["boots"][0];
    // The console keeps the firmware's CR LF line ends; compare by lines.
    if (boot.contains("application")) {
      std::string text = boot["application"]["console"];
      std::erase(text, '\r');
      boot["application"]["console"] = text;
    }
    return boot;
  }
};

TEST_F(AppBoard, TheHashOfAFileEqualsSha256sums) {
  Board({"esp"});
  Runner("b/esp/EFI/BOOT/BOOTIA32.EFI");
  // Files around the digest's block size, and one of some size.
  std::string script;
  const std::size_t sizes[] = {0, 1, 55, 56, 64, 65, 100000};
  for (std::size_t size : sizes) {
    std::string data;
    for (std::size_t i = 0; i < size; ++i) data.push_back(static_cast<char>((i * 131 + size) & 0xFF));
    std::string name = "data/f" + std::to_string(size) + ".bin";
    fs::create_directories(In("b/esp/data"));
    WriteFile("b/esp/" + name, data);
    script += "hash " + name + "\n";
  }
  WriteFile("b/esp/startup.nsh", script);
  Json boot = Boot();
  ASSERT_TRUE(boot.contains("application")) << boot.dump();
  EXPECT_EQ(boot["application"]["exit_status_name"], "Success") << boot["application"]["console"];
  auto expected = Shell("cd b/esp && sha256sum data/*.bin");
  ASSERT_EQ(expected.status, 0);
  std::istringstream lines(expected.out);
  unsigned checked = 0;
  for (std::string line; std::getline(lines, line); ++checked) {
    EXPECT_NE(boot["application"]["console"].get<std::string>().find(line + "\n"), std::string::npos)
        << line << "\n" << boot["application"]["console"];
  }
  EXPECT_EQ(checked, std::size(sizes));
  EXPECT_EQ(boot["end"], "handoff");
}

TEST_F(AppBoard, ScriptCommandsReportWhatTheyFoundAndTheFirstFailureIsTheExitStatus) {
  Board({"esp"});
  Runner("b/esp/EFI/BOOT/BOOTIA32.EFI");
  WriteFile("b/esp/startup.nsh",
            "# a comment\r\n"
            "echo one two\r\n"
            "getvar RpmbData\r\n"
            "getvar Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9\r\n"
            "getvar Setup EC87D643\r\n"
            "hash nothing.bin\r\n"
            "handles\r\n"
            "format c:\r\n");
  Json app = Boot()["application"];
  std::string console = app["console"];
  EXPECT_EQ(app["exit_status_name"], "Invalid Parameter");  // the first failure: the short GUID
  for (const char* line : {"one two\n", "RpmbData 8BE4DF61-93CA-11D2-AA0D-00E098032B8C attributes 0x7 size 1 data 00\n",
                           "Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 attributes 0x7 size 112 data 00",
                           "getvar: \"EC87D643\" is not a GUID\n", "hash: cannot read \\nothing.bin: Not Found\n",
                           "script: unknown command \"format\"", "script: done: Invalid Parameter\n"}) {
    EXPECT_NE(console.find(line), std::string::npos) << line << "\n" << console;
  }
  // handles: the count, then a line per handle, the first the security engine's controller.
  EXPECT_NE(console.find("handles: "), std::string::npos);
  EXPECT_NE(console.find("  1: 09576E91-6D3F-11D2-8E39-00A0C969723B 42881C98-A4F3-44B0-A39D-DFA18667D8CD\n"),
            std::string::npos)
      << console;
  // Also in the text summary.
  auto text = Run("boot --board b");
  EXPECT_NE(text.out.find("   app     \\EFI\\BOOT\\BOOTIA32.EFI on volume esp: Invalid Parameter\n"), std::string::npos)
      << text.out;
}

TEST_F(AppBoard, TheFirstVolumeWithTheFileIsBootedWhateverTheCaseOfItsNames) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    std::vector<std::string> runners;  // where the runner lies
    const char* booted;                // the volume; "" none
  };
  const Case cases[] = {
      {"none", {"sd", "esp"}, {}, ""},
      {"second", {"sd", "esp"}, {"esp/EFI/BOOT/BOOTIA32.EFI"}, "esp"},
      {"both", {"sd", "esp"}, {"esp/EFI/BOOT/BOOTIA32.EFI", "sd/EFI/BOOT/BOOTIA32.EFI"}, "sd"},
      {"lower case", {"esp"}, {"esp/efi/boot/bootia32.efi"}, "esp"},
      {"elsewhere", {"esp"}, {"esp/EFI/BOOTIA32.EFI"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(In("b"));
    Board(c.folders);
    for (const auto& at : c.runners) Runner("b/" + at);
    for (const auto& folder : c.folders) WriteFile("b/" + folder + "/startup.nsh", "echo from " + folder + "\n");
    Json boot = Boot();
    EXPECT_EQ(boot["end"], "handoff");
    if (std::string(c.booted).empty()) {
      EXPECT_FALSE(boot.contains("application")) << boot.dump();
      continue;
    }
    ASSERT_TRUE(boot.contains("application"));
    EXPECT_EQ(boot["application"]["volume"], c.booted);
    EXPECT_EQ(boot["application"]["console"], "from " + std::string(c.booted) + "\nscript: done: Success\n");
  }
  // A file there that is no image: a fault, and the boot goes on to the OS.
  fs::remove_all(In("b"));
  Board({"esp"});
  fs::create_directories(In("b/esp/EFI/BOOT"));
  WriteFile("b/esp/EFI/BOOT/BOOTIA32.EFI", "MZ not an image");
  Json boot = Boot();
  EXPECT_EQ(boot["end"], "handoff");
  EXPECT_FALSE(boot["application"].contains("exit_status"));
  ASSERT_FALSE(boot["faults"].empty());
  EXPECT_NE(boot["faults"][0]["what"].get<std::string>().find("cannot load \\EFI\\BOOT\\BOOTIA32.EFI of volume esp"),
            std::string::npos);
}

}  // namespace
}  // namespace vboard::tooltest
