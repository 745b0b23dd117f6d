// The presets of the configuration driver's platform: what each puts on the
// board (the stored Setup, the keys, the security engine's status, the
// capsule on the system partition), and their boots once the firmware
// images are built.
#include <gtest/gtest.h>

#include "Devices/DsiPanel.h"
#include <Platform/SetupPolicy.h>
#include <Platform/PlatformPcds.h>
#include <Platform/PlatformMemoryMap.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "Board/Board.h"
#include "Board/Services/CapsuleUpdater.h"
#include "Board/Storage/NvramImage.h"
#include "Board/Files/Presets.h"
#include "Board/Storage/TestCapsule.h"
#include "Core/Console.h"
#include "Core/ImageLoader.h"
#include "Core/Platform.h"
#include "Core/Variables.h"

namespace vboard {
namespace {

// StoredSetup matches this GUID as well as the name, since a UEFI variable is identified by the
// pair and another vendor may own a "Setup" too.
const EFI_GUID kSetupGuid = SETUP_VARIABLE_GUID;

BoardConfig Preset(const char* name) {
  const auto* preset = FindPreset(name);
  EXPECT_NE(preset, nullptr) << name;
  return PresetBoard(*preset);
}

// Parses the store straight from the flash bytes, not through the firmware's variable services, so
// it works on a board that has not been powered on as well as after its boots. The expected
// attributes, 7, are non-volatile (1), boot service (2) and runtime access (4). With no match it
// records a failure and returns an empty vector.
std::vector<std::uint8_t> StoredSetup(Board& board) {
  auto parsed = nvram::Parse(board.Flash().Bytes().subspan(SPI_NVRAM_OFFSET, nvram::kStoreSize));
  for (const auto& v : parsed.Variables()) {
    if (v.name == u"Setup" && !std::memcmp(&v.guid, &kSetupGuid, sizeof kSetupGuid)) {
      EXPECT_EQ(v.attributes, 7u);
      return v.data;
    }
  }
  ADD_FAILURE() << "no Setup in the store";
  return {};
}

// The name of the first firmware image of the board that is not built, or "".
std::string MissingImage(const BoardConfig& config) {
  // Looks at the DXE list only, in its order, and in the board's own image directory. The boot
  // tests skip on a non-empty answer.
  for (const auto& name : config.dxeImages) {
    if (!std::filesystem::exists(ImageLoader::PathOf(name, config.imageDirectory))) return name;
  }
  return {};
}

TEST(Presets, PutTheirSettingsOnTheBoard) {
  {
    Board stock(Preset("stock"));
    EXPECT_EQ(StoredSetup(stock), std::vector<std::uint8_t>(nvram::kSetupSize, 0));
  }
  for (const char* name : {"rpmb-clear", "security-engine-error", "capsule-on-esp"}) {
    SCOPED_TRACE(name);
    // The list is taken out of the temporary configuration, so the iterators below stay valid.
    auto dxe = Preset(name).dxeImages;
    auto store = std::find(dxe.begin(), dxe.end(), "SpiNvStore");
    ASSERT_NE(store, dxe.end());
    // Guards store[1] and store[2]: were SpiNvStore the last but one entry, the distance would be
    // 2 and store[2] would lie past the end.
    ASSERT_GE(dxe.end() - store, 3);
    EXPECT_EQ(store[1], "RpmbDataDxe");
    EXPECT_EQ(store[2], "BoardAddonDxe");
  }

  BoardConfig rpmb = Preset("rpmb-clear");
  Board rpmbBoard(rpmb);
  auto setup = StoredSetup(rpmbBoard);
  ASSERT_EQ(setup.size(), nvram::kSetupSize);
  std::vector<std::uint8_t> expected(nvram::kSetupSize, 0);
  // The one byte in which this preset differs from the stock board's zeroed Setup. Comparing the
  // whole vector also shows that no neighbouring byte was touched.
  expected[0x6F] = 1;
  EXPECT_EQ(setup, expected);
  ASSERT_EQ(rpmb.keys.size(), 1u);
  EXPECT_EQ(rpmb.keys[0].boot, 1u);
  EXPECT_EQ(rpmb.keys[0].key.scanCode, 0x0003);  // VOL_UP
  EXPECT_GE(rpmb.keys[0].key.atUs, 1'000'000u);

  Board engine(Preset("security-engine-error"));
  // PowerOn is enough for the status to be in memory, so this test needs no check for built
  // images. The PCD holds the address of the page, and the status is read from the platform's
  // memory at an offset within it.
  engine.PowerOn();
  auto& p = *engine.LastPlatform();
  ASSERT_NE(p.Pcd().Get(PCD_TOKEN_SECURITY_ENGINE_STATUS_PAGE), nullptr);
  auto page = p.Pcd().Get(PCD_TOKEN_SECURITY_ENGINE_STATUS_PAGE)->value;
  EXPECT_EQ(p.Memory().Load<std::uint32_t>(page + SECURITY_ENGINE_STATUS_OFFSET), 0x10000005u);

  Board esp(Preset("capsule-on-esp"));
  auto file = esp.VolumeRoot(0) / "KP630X.CAP";
  std::ifstream in(file, std::ios::binary);
  // The stream buffer iterators take the bytes raw, whitespace included. A file that does not open
  // gives an empty vector, not an exception.
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto reading = capsule::Read(bytes);
  EXPECT_TRUE(reading.valid()) << reading.problem;
  EXPECT_EQ(reading.version, kCapsuleOnEspVersion);
}

TEST(Presets, RpmbClearAsksOnceClearsAndResetsThenIsWithdrawn) {
  BoardConfig config = Preset("rpmb-clear");
  if (auto missing = MissingImage(config); !missing.empty()) GTEST_SKIP() << "image " << missing << " is not built yet";
  Board board(config);
  auto boots = board.Run(2);
  ASSERT_EQ(boots.size(), 2u);
  EXPECT_EQ(boots[0].end, EndKind::Reset);
  EXPECT_EQ(boots[0].resetType, "cold");
  EXPECT_NE(boots[0].console.find("Press <VOL_UP> to clear RPMB"), std::string::npos);
  EXPECT_NE(boots[0].console.find("RPMB got cleared successfully."), std::string::npos);
  // Read after both boots, so a count of 1 also means that the second boot did not send the
  // command again.
  EXPECT_EQ(board.Engine().Count(0x91), 1u);
  EXPECT_EQ(boots[1].end, EndKind::Handoff);
  EXPECT_EQ(boots[1].console.find("Press <VOL_UP>"), std::string::npos);
  std::vector<std::uint8_t> cleared(nvram::kSetupSize, 0);
  EXPECT_EQ(StoredSetup(board), cleared);  // the latch took the option back
}

TEST(Presets, SecurityEngineErrorResetsEveryBootAfterItsMessage) {
  BoardConfig config = Preset("security-engine-error");
  if (auto missing = MissingImage(config); !missing.empty()) GTEST_SKIP() << "image " << missing << " is not built yet";
  Board board(config);
  // Nothing takes the error away between boots, so the second must end like the first. The code in
  // the message is the value that PutTheirSettingsOnTheBoard reads from the status page.
  for (const auto& boot : board.Run(2)) {
    SCOPED_TRACE(boot.boot);
    EXPECT_EQ(boot.end, EndKind::Reset);
    EXPECT_NE(boot.console.find("Security engine initialization failed."), std::string::npos);
    EXPECT_NE(boot.console.find("Error Code = 0x10000005"), std::string::npos);
  }
}

TEST(Presets, CapsuleOnEspIsSubmittedThenConsumedAtTheNextBoot) {
  BoardConfig config = Preset("capsule-on-esp");
  if (auto missing = MissingImage(config); !missing.empty()) GTEST_SKIP() << "image " << missing << " is not built yet";
  Board board(config);
  auto boots = board.Run(2);
  ASSERT_EQ(boots.size(), 2u);
  EXPECT_EQ(boots[0].end, EndKind::Reset);
  // One result after two boots shows that the capsule was not submitted again. The assertion also
  // guards the index below.
  ASSERT_EQ(board.CapsuleResults().size(), 1u);
  EXPECT_EQ(board.CapsuleResults()[0].recorded, kCapsuleOnEspVersion);
  EXPECT_FALSE(std::filesystem::exists(board.VolumeRoot(0) / "KP630X.CAP"));
  EXPECT_EQ(boots[1].end, EndKind::Handoff);  // nothing left to submit
}

}  // namespace
}  // namespace vboard

namespace vboard {
namespace {

// The display presets boot to the OS; BDS finds the output each one sets.
TEST(Presets, DisplayPresetsBootWithTheirGraphicsOutput) {
  struct Case {
    const char* preset;
    std::uint64_t children, width, height;
  };
  for (const Case& c : {Case{"stock", 1, 1366, 768}, Case{"hdmi-monitor", 3, 1366, 768}, Case{"dual-display", 3, 1366, 768},
                        Case{"dsi-command-panel", 1, 1366, 768}, Case{"bridge-panel", 1, 1366, 768}}) {
    SCOPED_TRACE(c.preset);
    BoardConfig config = Preset(c.preset);
    // GTEST_SKIP returns from the whole test, so an image missing for one preset also skips the
    // presets after it in the table.
    if (auto missing = MissingImage(config); !missing.empty()) GTEST_SKIP() << "image " << missing << " is not built yet";
    Board board(config);
    auto boots = board.Run(1);
    ASSERT_EQ(boots.size(), 1u);
    EXPECT_EQ(boots[0].end, EndKind::Handoff) << boots[0].text;
    EXPECT_TRUE(boots[0].faults.empty());
    auto outputs = board.Tracer().Find("bds", "graphics-output");
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0]->fields["children"], c.children);
    EXPECT_EQ(outputs[0]->fields["width"], c.width);
    EXPECT_EQ(outputs[0]->fields["height"], c.height);
    // The monitor's EDID is read over bus 3 only where one is plugged.
    std::size_t bytesRead = 0;
    for (const auto* xfer : board.Tracer().Find("i2c", "xfer")) {
      // Each read event counts as one byte. An EDID base block is 128 bytes, hence the threshold
      // below.
      if (xfer->fields["bus"] == 3 && xfer->fields["dir"] == "r") ++bytesRead;
    }
    // An equality of two conditions, so it checks both ways: hdmi-monitor and dual-display must
    // reach 128 bytes, and the other three must stay below. "-monitor" does not occur in
    // "dual-display", which is why that preset is named separately.
    EXPECT_EQ(bytesRead >= 128, std::string(c.preset).find("-monitor") != std::string::npos ||
                                    std::string(c.preset) == "dual-display")
        << bytesRead;
    // Whatever its interface, the built-in panel took its whole DSI sequence and lit up.
    const auto& panel = board.Devices().Get<DsiPanel>("dsi_panel");
    EXPECT_TRUE(panel.Lit()) << panel.Mismatch().value_or("incomplete");
    EXPECT_EQ(panel.PanelInterface(), config.devices.Value<DisplaySettings>("display").vbt["panel"]["interface"].get<unsigned>());
  }
}

}  // namespace
}  // namespace vboard
