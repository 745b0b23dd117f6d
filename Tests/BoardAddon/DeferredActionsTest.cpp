// When the board configuration driver's deferred actions run: the two
// all-drivers-connected actions only at the boot manager's installation of
// that protocol (never at their own registration, never when the protocol
// was there before the driver), in registration order and once; and the
// device disable at ready-to-boot, with the mask of every flagged device.
#include <gtest/gtest.h>

#include <algorithm>

#include "AddonRig.h"

namespace vboard {
namespace {

using test::AddonBoard;
using test::AddonRig;
using test::SetupStore;

const char kRpmbLine[] = "[RPMB Provison on BDS all driver connected]";
const char kFotaLine[] = "[FotaOnReadyToBoot] FOTA()";
const char kFotaDoneLine[] = "[FotaOnReadyToBoot] FOTA() Done!!";

std::ptrdiff_t IndexOf(const std::vector<std::string>& log, const std::string& line) {
  auto it = std::find(log.begin(), log.end(), line);
  return it == log.end() ? -1 : it - log.begin();
}

TEST(AllDriversConnected, BothActionsRunAtTheInstallationInRegistrationOrderAndOnce) {
  AddonRig rig(AddonBoard());
  auto log = rig.DebugOf("BoardAddonDxe");
  EXPECT_EQ(IndexOf(log, kRpmbLine), -1) << "ran at its own registration";
  EXPECT_EQ(IndexOf(log, kFotaLine), -1) << "ran at its own registration";

  ASSERT_FALSE(rig.AllDriversConnected());
  log = rig.DebugOf("BoardAddonDxe");
  auto rpmb = IndexOf(log, kRpmbLine), fota = IndexOf(log, kFotaLine), done = IndexOf(log, kFotaDoneLine);
  ASSERT_GE(rpmb, 0);
  EXPECT_GT(fota, rpmb);
  EXPECT_GT(done, fota);

  // Both events are closed: another installation runs nothing.
  auto lines = log.size();
  ASSERT_FALSE(rig.AllDriversConnected());
  EXPECT_EQ(rig.DebugOf("BoardAddonDxe").size(), lines);
}

TEST(AllDriversConnected, AProtocolInstalledBeforeTheDriverStartedRunsNeitherAction) {
  BoardConfig c = AddonBoard();
  c.securityEngine.firmwareShadowStatus = 0x10000010;  // the status check would reset
  c.bds.allDriversConnected = AllDriversConnected::BeforeDxe;
  Board board(c);
  auto boot = board.Boot();
  EXPECT_EQ(boot.end, EndKind::Handoff) << boot.text;
  EXPECT_EQ(boot.console, "");
  auto text = board.LastPlatform()->Debug().TextOf("BoardAddonDxe");
  EXPECT_EQ(text.find("[RPMB"), std::string::npos);
  EXPECT_EQ(text.find("[FotaOnReadyToBoot]"), std::string::npos);
}

// Setup bytes of the thirteen disable flags and their mask bits.
struct Flag {
  std::size_t setup;
  unsigned bit;
};
const Flag kFlags[] = {{0x51, 0},  {0x50, 3},  {0x4F, 6},  {0x4E, 7},  {0x47, 8},  {0x53, 14}, {0x48, 21},
                       {0x52, 30}, {0x4D, 33}, {0x49, 34}, {0x4A, 35}, {0x54, 36}, {0x55, 44}};

struct LssCase {
  const char* name;
  std::vector<std::size_t> disabled;  // Setup bytes set
  bool setupPolicy = true;
  std::uint32_t systemTableRevision = 0x00020046;
  std::optional<std::uint64_t> mask;  // none: no mailbox traffic
};

class DeviceDisable : public ::testing::TestWithParam<LssCase> {};

TEST_P(DeviceDisable, ReadyToBootSendsTheMaskOfTheFlaggedDevicesOnce) {
  const auto& k = GetParam();
  SetupStore store;
  std::uint8_t value = 1;
  for (auto setup : k.disabled) store.bytes[setup] = value++;  // any nonzero byte is a flag
  BoardConfig c = AddonBoard(store, k.setupPolicy);
  c.platform.systemTableRevision = k.systemTableRevision;
  AddonRig rig(c);
  rig.Mark();
  ASSERT_FALSE(rig.ReadyToBoot());
  ASSERT_FALSE(rig.ReadyToBoot());  // a second boot attempt repeats nothing
  const auto& log = rig.board().Controller().Commands();
  ASSERT_EQ(rig.CommandsSince(), k.mask ? 1u : 0u);
  if (!k.mask) return;
  const auto& r = log.back().request;
  EXPECT_EQ(r.word, 0x00080006u);
  EXPECT_EQ(r.writeBuffer[0] | std::uint64_t{r.writeBuffer[1]} << 32, *k.mask);
  EXPECT_EQ(rig.board().ControllerCommands().DisabledDevices(), *k.mask);
}

std::uint64_t AllFlags() {
  std::uint64_t m = 0;
  for (auto f : kFlags) m |= 1ull << f.bit;
  return m;
}
std::vector<std::size_t> AllSetupBytes() {
  std::vector<std::size_t> v;
  for (auto f : kFlags) v.push_back(f.setup);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Flags, DeviceDisable,
    ::testing::Values(LssCase{"NoneSet", {}, true, 0x00020046, std::nullopt},
                      LssCase{"CameraAndUart", {0x49, 0x55}, true, 0x00020046, 0x0000100400000000ull},
                      LssCase{"Sdio0Only", {0x51}, true, 0x00020046, 0x0000000000000001ull},
                      LssCase{"Every", AllSetupBytes(), true, 0x00020046, AllFlags()},
                      LssCase{"NoSetupPolicyDisablesTheSphPort", {}, false, 0x00020046, 0x80},
                      LssCase{"SystemTableBefore2_0HasNoReadyToBootAction", {0x49}, true, 0x0001000A, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceDisable, ReadyToBootLogsEveryFlagThenTheDisable) {
  SetupStore store;
  std::uint8_t value = 0x11;
  for (auto f : kFlags) store.bytes[f.setup] = value++;
  AddonRig rig(AddonBoard(store));
  auto before = rig.DebugOf("BoardAddonDxe").size();
  ASSERT_FALSE(rig.ReadyToBoot());
  auto log = rig.DebugOf("BoardAddonDxe");
  std::vector<std::string> lines(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
  const std::vector<std::string> expected = {
      "NFC Status is 17",           "Camera Status is 1A",         "Audio Engine status is 15",
      "LssI2c5 Codec status is 1B", "LssI2c3 Codec status is 19",  "LssSSP Codec status is 1C",
      "LssUART Codec status is 1D", "LssSDIO0 Codec status is 11", "LssSDIO1 Codec status is 18",
      "LssSDIO2 Codec status is 16", "LssUSBSPH Codec status is 14", "LssUSBOTG Codec status is 13",
      "LssMIPI Codec status is 12", "[BoardAddonDxe] LssDisable()", "[BoardAddonDxe] LssDisable() Done!!",
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace vboard
