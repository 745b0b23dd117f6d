// Whole boards across boots: the RPMB clear requested in setup (confirmed,
// rejected, refused by the engine), a security engine that fails at every
// boot, and a capsule left on the system partition.
#include <gtest/gtest.h>

#include "Board/Board.h"
#include "Board/Files/Presets.h"
#include "Core/RuntimeServices.h"
#include "Core/Variables.h"
#include "Support/SetupStore.h"

namespace vboard {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr UINT16 kVolUp = 0x0003, kVolDown = 0x0002;
const std::string kPrompt = "\nPress <VOL_UP> to clear RPMB and <VOL_DOWN> to reject the request and continue.\n";
const std::string kProgress = "Clearing RPMB is in progress...\n";
// What the touch updater shows first in every boot of a board whose touch
// controller is up to date (its progress lines end in CR LF).
const std::string kTouch =
    "AtmelTouch Version : MXT1664S__APP_V1-1-AA_EXTID_20.ENC\r\nAtmelTouch Config Version : KP630X-WINTEK-1106_V1.1AA.RAW\r\n";

// The EC updater's version lines are not what these consoles are about.
BoardConfig Preset(const char* name) {
  BoardConfig config = PresetBoard(*FindPreset(name));
  std::erase(config.dxeImages, "EcFwUpdateDxe");
  return config;
}

// What a boot left in the NVRAM store.
struct Stored {
  std::optional<Bytes> rpmbData;
  // 0xFF stands for a Setup variable that was not found, so a missing one cannot pass for the 0
  // the test expects.
  std::uint8_t setupOption = 0xFF;
};
// Reads the variables of the platform that ran last, so it has to be called after a boot. A Setup
// variable too short to hold byte 0x6F makes at() throw.
Stored StoredAfter(Board& board) {
  Stored s;
  auto& vars = board.LastPlatform()->Variables();
  if (auto* v = vars.Find(u"RpmbData", test::kGlobalVariableGuid)) s.rpmbData = v->data;
  if (auto* v = vars.Find(u"Setup", test::kSetupVariableGuid)) s.setupOption = v->data.at(0x6F);
  return s;
}

// Adds up the comparison results as 0 or 1. Boots are counted from 1, as the calls below show.
std::size_t ClearMessages(Board& board, unsigned boot) {
  std::size_t n = 0;
  for (const auto& m : board.Engine().Messages()) n += m.boot == boot && m.code == 0x91;
  return n;
}

TEST(Scenario, RpmbClearConfirmedOnceThenWithdrawn) {
  Board board(Preset("rpmb-clear"));
  auto boot1 = board.Boot();
  EXPECT_EQ(boot1.end, EndKind::Reset);
  EXPECT_EQ(boot1.resetType, "cold");
  EXPECT_EQ(boot1.console, kTouch + kPrompt + kProgress + "RPMB got cleared successfully.\n");
  EXPECT_EQ(ClearMessages(board, 1), 1u);

  auto boot2 = board.Boot();
  EXPECT_EQ(boot2.end, EndKind::Handoff);
  EXPECT_EQ(boot2.console, kTouch);
  EXPECT_EQ(ClearMessages(board, 2), 0u);
  auto stored = StoredAfter(board);
  EXPECT_EQ(stored.rpmbData, Bytes{0});
  EXPECT_EQ(stored.setupOption, 0);

  auto boot3 = board.Boot();
  EXPECT_EQ(boot3.end, EndKind::Handoff);
  EXPECT_EQ(boot3.console, kTouch);
  EXPECT_EQ(board.Engine().Count(0x91), 1u);
}

TEST(Scenario, RpmbClearRejectedWithVolumeDown) {
  BoardConfig c = Preset("rpmb-clear");
  for (auto& key : c.keys) key.key.scanCode = kVolDown;
  Board board(c);
  auto boots = board.Run(3);
  ASSERT_EQ(boots.size(), 2u);
  EXPECT_EQ(boots[0].end, EndKind::Reset);
  EXPECT_EQ(boots[0].console, kTouch + kPrompt + "\n Request Rejected\n");
  EXPECT_EQ(board.Engine().Count(0x91), 0u);
  EXPECT_EQ(boots[1].end, EndKind::Handoff);
  EXPECT_EQ(boots[1].console, kTouch);
}

TEST(Scenario, RpmbClearRefusedByTheEngineResetsOnlyAfterVolumeUp) {
  BoardConfig c = Preset("rpmb-clear");
  c.securityEngine.rpmbClearResult = 0x10000031;
  // After the confirmation: volume down (ignored), then volume up at 8 s.
  c.keys.push_back({1, ScriptedKey{5'000'000, kVolDown, 0}});
  c.keys.push_back({1, ScriptedKey{8'000'000, kVolUp, 0}});
  Board board(c);
  auto boot1 = board.Boot();
  EXPECT_EQ(boot1.end, EndKind::Reset);
  EXPECT_GE(boot1.virtualUs, 8'000'000u);
  EXPECT_EQ(boot1.console, kTouch + kPrompt + kProgress + "Error occurred during Clearing RPMB  ResultCode = 0x10000031 \n" +
                               "\n Operation not allowed for clearing RPMB.\n" + "Press VOL_UP to proceed...\n");
  EXPECT_EQ(board.Boot().end, EndKind::Handoff);
}

TEST(Scenario, SecurityEngineErrorResetsEveryBootAfterThreeSeconds) {
  Board board(Preset("security-engine-error"));
  auto boots = board.Run(3);
  ASSERT_EQ(boots.size(), 3u);
  for (const auto& boot : boots) {
    EXPECT_EQ(boot.end, EndKind::Reset);
    EXPECT_EQ(boot.resetType, "cold");
    EXPECT_EQ(boot.console,
              kTouch + "Security engine initialization failed. Contact your support representative.\nError Code = 0x10000005\n"
              "Wait 3 Seconds to reset system\n");
    EXPECT_GE(boot.virtualUs, 3'000'000u);
  }
}

TEST(Scenario, CapsuleOnTheSystemPartitionIsSubmittedOnceThenTheBoardBootsOn) {
  Board board(Preset("capsule-on-esp"));
  auto boot1 = board.Boot();
  EXPECT_EQ(boot1.end, EndKind::Reset);
  EXPECT_EQ(boot1.resetType, "cold");
  auto* p = board.LastPlatform();
  auto* fotaavl = p->Variables().Find(u"FOTAAVL", test::kGlobalVariableGuid);
  ASSERT_NE(fotaavl, nullptr);
  // The four bytes are the 32-bit value 1, low byte first. Attributes 6 are boot service and
  // runtime access without the non-volatile bit, so the variable does not outlive the reset.
  EXPECT_EQ(fotaavl->data, (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(fotaavl->attributes, 6u);
  const auto& capsules = p->Runtime().Capsules();
  ASSERT_EQ(capsules.size(), 1u);
  EXPECT_EQ(capsules[0].bytes, board.Config().volumes.at(0).files.at("KP630X.CAP"));

  auto boot2 = board.Boot();
  EXPECT_EQ(boot2.end, EndKind::Handoff);
  // The second boot must not submit the file again, or the board would reset without end. The one
  // result checked below belongs to the capsule of boot 1.
  EXPECT_TRUE(board.LastPlatform()->Runtime().Capsules().empty());
  ASSERT_EQ(board.CapsuleResults().size(), 1u);
  EXPECT_TRUE(board.CapsuleResults()[0].valid);
}

}  // namespace
}  // namespace vboard
