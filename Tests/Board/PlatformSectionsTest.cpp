// Board-file keys of the platform around the configuration driver: volumes,
// the boot manager's step, the TPM, and the system controller's answers and
// PMIC registers. What each reads into, and the mistakes each names.
#include <gtest/gtest.h>

#include "Board/Files/BoardFile.h"
#include "Board/Files/Presets.h"
#include "Board/Storage/TestCapsule.h"

namespace vboard {
namespace {

// Feeds board-file text to ParseBoardFile and checks either the BoardConfig it returns or the
// BoardFileError it throws. Parse passes the same file name and folder each time, so the cases
// differ only in their JSON. The first test reads one board that sets many keys, then an empty
// object to pin the defaults. The second walks a table of faulty texts and compares the key and
// the problem carried by the exception. Nothing is shared between calls, since each gets its own
// config.
BoardConfig Parse(const std::string& text) { return ParseBoardFile(text, "board.json", "."); }

TEST(PlatformSections, ReadIntoTheBoard) {
  // Numbers appear both as JSON integers and as hex strings, since JSON has no hex literals; both
  // spellings must reach the same fields.
  BoardConfig config = Parse(R"({
    "volumes": [
      {"folder": "sd", "removable": true, "read_only": true, "label": "CARD"},
      {"folder": "esp", "device_path": false,
       "files": {"KP630X.CAP": {"test_capsule": {"version": "0x00010005", "payload": "0102"}},
                 "EFI/BOOT/note.txt": "6869"}}
    ],
    "bds": {"all_drivers_connected": "before_dxe"},
    "devices": {
      "tpm": {"present": true},
      "system_controller": {
        "answers": {"0xC7": {"read_buffer": [1, "0x2"], "code": 4},
                    "EF:3": {"error": true, "latency_ns": 5000}},
        "pmic_registers": {"0x0050": "0x12"}
      }
    }
  })");
  ASSERT_EQ(config.volumes.size(), 2u);
  EXPECT_EQ(config.volumes[0].folder, "sd");
  EXPECT_TRUE(config.volumes[0].removable);
  EXPECT_TRUE(config.volumes[0].readOnly);
  // The first volume leaves device_path out, so this pins its default of true; the second volume
  // turns it off.
  EXPECT_TRUE(config.volumes[0].devicePath);
  EXPECT_EQ(config.volumes[0].label, "CARD");
  EXPECT_FALSE(config.volumes[1].devicePath);
  // The file's bytes were built from a version and a payload, so they are checked by reading them
  // back rather than against a fixed layout.
  auto reading = capsule::Read(config.volumes[1].files.at("KP630X.CAP"));
  EXPECT_TRUE(reading.valid()) << reading.problem;
  EXPECT_EQ(reading.version, 0x00010005u);
  // A plain string holds hex digits, two to a byte: "6869" becomes 0x68 0x69, which is "hi".
  EXPECT_EQ(config.volumes[1].files.at("EFI/BOOT/note.txt"), (std::vector<std::uint8_t>{'h', 'i'}));
  EXPECT_EQ(config.bds.allDriversConnected, AllDriversConnected::BeforeDxe);
  EXPECT_TRUE(config.tpm.present);
  const auto& answers = config.systemController.answers;
  ASSERT_EQ(answers.size(), 2u);
  // An answer's key is a command with an optional second number after a colon: "0xC7" gives {0xC7,
  // nullopt}, while "EF:3" gives {0xEF, 3}, hex even without the 0x.
  const auto& c7 = answers.at({0xC7, std::nullopt});
  // Two words were given for a buffer of four, so the rest must be zero.
  EXPECT_EQ(c7.readBuffer, (std::array<std::uint32_t, 4>{1, 2, 0, 0}));
  EXPECT_EQ(c7.code, 4);
  EXPECT_FALSE(c7.error);
  EXPECT_TRUE(answers.at({0xEF, 3}).error);
  EXPECT_EQ(answers.at({0xEF, 3}).latencyNs, 5000u);
  EXPECT_EQ(config.systemController.pmicRegisters.at(0x50), 0x12);

  // The stock board: no volumes, no TPM, the protocol after connecting.
  BoardConfig stock = Parse("{}");
  EXPECT_TRUE(stock.volumes.empty());
  EXPECT_FALSE(stock.tpm.present);
  EXPECT_EQ(stock.bds.allDriversConnected, AllDriversConnected::AfterConnect);
}

TEST(PlatformSections, MistakesNameTheirKey) {
  struct Case {
    const char* text;
    const char* key;
    const char* problem;
  };
  // Keys are dotted paths with array positions in brackets. A file name is appended as it stands,
  // so "../x" after "files." reads "files.../x". Several cases sit just past a limit: five words
  // for a buffer of four, code 256 after 0xFF, register 0x10000 after 0xFFFF.
  for (const auto& c : std::vector<Case>{
           {R"({"volumes": {"folder": "esp"}})", "volumes", "expected an array of volumes"},
           {R"({"volumes": [{"read_only": true}]})", "volumes[0].folder", "missing"},
           {R"({"volumes": [{"folder": "../outside"}]})", "volumes[0].folder", "no . or .."},
           {R"({"volumes": [{"folder": "esp", "size": 3}]})", "volumes[0].size", "unknown key"},
           {R"({"volumes": [{"folder": "esp", "files": {"../x": ""}}]})", "volumes[0].files.../x", "a file path inside"},
           {R"({"volumes": [{"folder": "esp", "files": {"a": {"test_capsule": {}}}}]})",
            "volumes[0].files.a.test_capsule.version", "missing"},
           {R"({"volumes": [{"folder": "esp", "files": {"a": "0g"}}]})", "volumes[0].files.a", "hex digits only"},
           {R"({"bds": {"all_drivers_connected": "later"}})", "bds.all_drivers_connected",
            "one of after_connect, before_dxe and never"},
           {R"({"devices": {"tpm": {"present": 1}}})", "devices.tpm.present", "expected true or false"},
           {R"({"devices": {"system_controller": {"answers": {"0xE2": {}}}}})", "devices.system_controller.answers.0xE2",
            "takes answers for the commands"},
           {R"({"devices": {"system_controller": {"answers": {"0xC7:16": {}}}}})",
            "devices.system_controller.answers.0xC7:16", "not a command"},
           {R"({"devices": {"system_controller": {"answers": {"0xC7": {"read_buffer": [1, 2, 3, 4, 5]}}}}})",
            "devices.system_controller.answers.0xC7.read_buffer", "four 32-bit words"},
           {R"({"devices": {"system_controller": {"answers": {"0xC7": {"code": 256}}}}})",
            "devices.system_controller.answers.0xC7.code", "from 0 to 0xFF"},
           {R"({"devices": {"system_controller": {"pmic_registers": {"0x10000": 1}}}})",
            "devices.system_controller.pmic_registers.0x10000", "not a PMIC register"},
       }) {
    SCOPED_TRACE(c.text);
    try {
      Parse(c.text);
      // Reached only when Parse returns. The expectations live in the handler, so without this
      // line an accepted mistake would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const BoardFileError& e) {
      EXPECT_EQ(e.Key(), c.key);
      // The key must match whole, but the problem only has to contain the phrase, which leaves the
      // rest of the wording free to change.
      EXPECT_NE(e.Problem().find(c.problem), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vboard
