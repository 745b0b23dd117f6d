// The device registry: a model registered from outside the board's own files
// takes board-file settings, keeps its state in the board directory across
// boards and boots, and has a fault point board files know; registrations
// that claim what another device has are refused.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Board/Board.h"
#include "Board/Files/BoardFile.h"
#include "Board/Files/DeviceSchemas.h"
#include "Board/Registry/DeviceRegistry.h"
#include "Core/FaultPlan.h"
#include "Core/Platform.h"
#include "Support/ScratchDir.h"

namespace vboard {
namespace {

struct ProbeSettings {
  unsigned level = 1;
};

// A device that counts its power-ons in its state file and asks its fault
// point at each one.
struct ProbeModel {
  unsigned level = 0;
  unsigned powerOns = 0;
  bool provisioned = false;
  std::vector<std::uint64_t> glitches;  // the "xor" of each rule that hit
};

DeviceRegistration Probe() {
  return {
      .name = "probe",
      .settings = SettingsIn("probe", BoardSchema<ProbeSettings>(
                                          "the probe settings",
                                          {{"level", [](const BoardValue& v, ProbeSettings& s) {
                                              s.level = static_cast<unsigned>(v.Unsigned(1, 9));
                                            }}})),
      .make =
          [](const BoardConfig& config, BoardDevices&) {
            auto model = std::make_unique<ProbeModel>();
            model->level = config.devices.Value<ProbeSettings>("probe").level;
            return MakeDevice(std::move(model),
                              {.provision = [](ProbeModel& m, const BoardConfig&) { m.provisioned = true; },
                               .load = [](ProbeModel& m, const std::filesystem::path& file) { std::ifstream(file) >> m.powerOns; },
                               .save = [](const ProbeModel& m, const std::filesystem::path& file) {
                                 std::ofstream(file) << m.powerOns;
                               },
                               .powerOn = [](ProbeModel& m, Platform& p) {
                                 ++m.powerOns;
                                 if (const auto* rule = p.Faults().Hit("probe.glitch")) {
                                   m.glitches.push_back(rule->params.value("xor", 0u));
                                 }
                               }});
          },
      .stateFile = "probe.txt",
      .wiring = {.buses = {{"i2c", 6, 0x50}}, .lines = {{"gpio", 12, "interrupt"}}},
      .faults = {{"probe.glitch", {"a probe glitch", {FaultParamNumber("xor", 0xFF)}}}},
  };
}

TEST(DeviceRegistry, ARegisteredDeviceIsConfiguredSavedReloadedAndFaulted) {
  ScopedDeviceRegistration registered(Probe());
  test::ScratchDir dir;
  dir.Put("board.json", std::string(R"({"devices": {"probe": {"level": 7}},
                                        "faults": [{"point": "probe.glitch", "xor": 5}]})"));

  unsigned expected = 0;
  for (int board = 0; board < 2; ++board) {
    SCOPED_TRACE(board);
    Board b(LoadBoardFile(dir.path()));
    auto& probe = b.Devices().Get<ProbeModel>("probe");
    EXPECT_EQ(probe.level, 7u);
    EXPECT_EQ(probe.provisioned, board == 0);  // the second board finds the saved state
    EXPECT_EQ(probe.powerOns, expected);
    b.Run(2);
    expected += b.BootCount();
    EXPECT_EQ(probe.powerOns, expected);
    EXPECT_EQ(probe.glitches, std::vector<std::uint64_t>(b.BootCount(), 5));  // the rule hits once per power-on
    std::string saved(reinterpret_cast<const char*>(dir.Get("probe.txt").data()), dir.Get("probe.txt").size());
    EXPECT_EQ(saved, std::to_string(expected));
    ASSERT_TRUE(dir.Has("spi.bin"));  // the board's own devices beside it
  }
}

TEST(DeviceRegistry, BoardFilesValidateARegisteredDeviceAndForgetItWhenItGoes) {
  struct Case {
    const char* text;
    const char* key;
    const char* problem;
  };
  const Case cases[] = {
      {R"({"devices": {"probe": {"levle": 3}}})", "devices.probe.levle", "unknown key; the probe settings takes level"},
      {R"({"devices": {"probe": {"level": 10}}})", "devices.probe.level", "from 1 to 9, got 10"},
      {R"({"faults": [{"point": "probe.glitch", "xor": 256}]})", "faults[0].xor", "from 0 to 0xFF, got 256"},
      {R"({"faults": [{"point": "probe.glitch", "mode": "ignore"}]})", "faults[0].mode",
       "unknown key; a fault rule for probe.glitch takes point, nth, count, status, boots, once and xor"},
  };
  auto problem = [](const char* text) -> std::pair<std::string, std::string> {
    try {
      ParseBoardFile(text, "board.json", ".");
    } catch (const BoardFileError& e) {
      return {e.Key(), e.Problem()};
    }
    return {};
  };
  {
    ScopedDeviceRegistration registered(Probe());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      auto [key, text] = problem(c.text);
      EXPECT_EQ(key, c.key);
      EXPECT_NE(text.find(c.problem), std::string::npos) << text;
    }
    EXPECT_EQ(problem(R"({"devices": {"probe": {"level": 2}}})").first, "");
  }
  auto [key, text] = problem(R"({"devices": {"probe": {"level": 2}}})");
  EXPECT_EQ(key, "devices.probe");
  // The board's devices with settings, in table order (later devices join the end).
  EXPECT_NE(text.find("unknown device; devices are spi_flash, emmc, pcie, security_engine, system_controller"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("gpio"), std::string::npos) << text;
  EXPECT_EQ(text.find("probe"), std::string::npos) << text;
}

TEST(DeviceRegistry, RefusesARegistrationThatClaimsWhatAnotherDeviceHas) {
  struct Case {
    const char* what;
    void (*change)(DeviceRegistration&);
    const char* message;
  };
  const Case cases[] = {
      {"name", [](DeviceRegistration& r) { r.name = "pcie"; }, "the name is taken by device 'pcie'"},
      {"state file", [](DeviceRegistration& r) { r.stateFile = "spi.bin"; },
       "the state file 'spi.bin' is taken by device 'spi_flash'"},
      {"fault point", [](DeviceRegistration& r) { r.faults[0].point = "spi.read"; },
       "the fault point 'spi.read' is taken by device 'spi_flash'"},
      {"MMIO", [](DeviceRegistration& r) { r.wiring.mmio = {{0xFF11CFF0, 0x20}}; },
       "system_controller and probe both map 0xFF11CFF0"},
      {"mailbox command", [](DeviceRegistration& r) { r.wiring.mailboxCommands = {0xE8}; },
       "security_engine and probe both serve mailbox command 0xE8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceRegistry registry(BoardDeviceTable());
    auto probe = Probe();
    c.change(probe);
    try {
      registry.Add(probe);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Two devices on one bus and line conflict; on other addresses they do not.
  DeviceRegistry registry;
  registry.Add(Probe());
  auto twin = Probe();
  twin.name = "twin";
  twin.stateFile = "twin.txt";
  twin.faults.clear();
  auto conflicts = WiringConflicts(*registry.Find("probe"), twin);
  EXPECT_EQ(conflicts, (std::vector<std::string>{"probe and twin both sit at 0x50 on i2c bus 6",
                                                 "probe and twin both use gpio line 12"}));
  twin.wiring = {.buses = {{"i2c", 6, 0x51}}, .lines = {{"gpio", 13, "interrupt"}}};
  EXPECT_NO_THROW(registry.Add(twin));
}

TEST(DeviceRegistry, StateThatDoesNotFitItsDeviceIsAClearError) {
  struct Case {
    const char* board;
    std::size_t emmcBytes;  // 0: no saved eMMC image
    const char* message;
  };
  const Case cases[] = {
      {"{}", 100, "emmc-nvram.bin' has 100 bytes; it must have 126976"},
      {R"({"devices": {"spi_flash": {"size_kb": 64}}})", 0,
       "the NVRAM store of 126976 bytes at offset 8192 does not fit a flash of 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board);
    test::ScratchDir dir;
    dir.Put("board.json", std::string(c.board));
    if (c.emmcBytes) dir.Put("emmc-nvram.bin", std::vector<std::uint8_t>(c.emmcBytes, 0xFF));
    try {
      Board board(LoadBoardFile(dir.path()));
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vboard
