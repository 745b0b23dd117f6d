// The capsule from a file system: the first volume in handle order that
// opens "\KP630X.CAP" for reading and writing gives the capsule; it is read
// whole, "FOTAAVL" is raised, the capsule is submitted and the board is
// cold-reset. Volumes that are read-only, have no device path or lack the
// file are passed over; without any, the boot goes on.
#include <gtest/gtest.h>

#include <algorithm>

#include "AddonRig.h"
#include "Board/Storage/TestCapsule.h"
#include "Core/RuntimeServices.h"

namespace vboard {
namespace {

using test::AddonBoard;
using test::AddonRig;
using Bytes = std::vector<std::uint8_t>;

Bytes Capsule(std::uint32_t version) {
  std::string text = "payload " + std::to_string(version);
  return capsule::Build({version, Bytes(text.begin(), text.end())});
}

VolumeConfig Volume(std::string folder, std::optional<Bytes> file, bool readOnly = false, bool devicePath = true,
                    bool removable = false) {
  VolumeConfig v;
  v.folder = std::move(folder);
  v.readOnly = readOnly;
  v.devicePath = devicePath;
  v.removable = removable;
  if (file) v.files["KP630X.CAP"] = *file;
  return v;
}

struct Rig : AddonRig {
  explicit Rig(std::vector<VolumeConfig> volumes) : AddonRig(Config(std::move(volumes))) {}
  static BoardConfig Config(std::vector<VolumeConfig> volumes) {
    BoardConfig c = AddonBoard();
    c.volumes = std::move(volumes);
    return c;
  }
  const Variable* Fotaavl() { return Find(u"FOTAAVL", test::kGlobalVariableGuid); }
  std::vector<SubmittedCapsule> Submitted() { return platform().Runtime().Capsules(); }
};

struct OrderCase {
  const char* name;
  std::vector<VolumeConfig> volumes;
  std::optional<std::uint32_t> submitted;  // the version submitted; none: no capsule
};

class VolumeOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(VolumeOrder, TheFirstVolumeThatOpensTheFileForWritingGivesTheCapsule) {
  const auto& k = GetParam();
  Rig rig(k.volumes);
  auto end = rig.AllDriversConnected();
  auto submitted = rig.Submitted();
  EXPECT_EQ(rig.board().Volumes()->OpenHandles(), 0u);
  if (!k.submitted) {
    EXPECT_FALSE(end);
    EXPECT_TRUE(submitted.empty());
    EXPECT_EQ(rig.Fotaavl(), nullptr);
    auto log = rig.DebugOf("BoardAddonDxe");
    EXPECT_NE(std::find(log.begin(), log.end(), "[FotaOnReadyToBoot] FOTA() Done!!"), log.end());
    return;
  }
  ASSERT_TRUE(end);
  EXPECT_EQ(end->kind, EndKind::Reset);
  EXPECT_EQ(end->resetType, "cold");
  EXPECT_EQ(end->requester, "BoardAddonDxe");
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].bytes, Capsule(*k.submitted));
  EXPECT_FALSE(submitted[0].scatterGather);
  ASSERT_NE(rig.Fotaavl(), nullptr);
  EXPECT_EQ(rig.Fotaavl()->data, (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(rig.Fotaavl()->attributes, 6u);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, VolumeOrder,
    ::testing::Values(
        OrderCase{"Emmc", {Volume("esp", Capsule(1))}, 1},
        OrderCase{"RemovableListedFirstWins", {Volume("sd", Capsule(2), false, true, true), Volume("esp", Capsule(1))}, 2},
        OrderCase{"ReadOnlyIsSkipped", {Volume("ro", Capsule(2), true), Volume("esp", Capsule(1))}, 1},
        OrderCase{"NoDevicePathIsSkipped", {Volume("bare", Capsule(2), false, false), Volume("esp", Capsule(1))}, 1},
        OrderCase{"VolumeWithoutTheFileIsSkipped", {Volume("empty", std::nullopt), Volume("esp", Capsule(1))}, 1},
        OrderCase{"OnlyReadOnly", {Volume("ro", Capsule(2), true)}, std::nullopt},
        OrderCase{"NoFile", {Volume("esp", std::nullopt)}, std::nullopt},
        OrderCase{"NoVolumes", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Capsule, TheSearchLogsEveryStepAtItsLevel) {
  Rig rig({Volume("empty", std::nullopt), Volume("esp", Capsule(1))});
  ASSERT_TRUE(rig.AllDriversConnected());
  auto lines = rig.DebugLinesOf("BoardAddonDxe");
  auto from = std::find_if(lines.begin(), lines.end(), [](const DebugLine& l) { return l.text == "[FotaOnReadyToBoot] FOTA()"; });
  ASSERT_NE(from, lines.end());
  std::vector<std::pair<std::uint32_t, std::string>> got;
  for (auto it = from; it != lines.end(); ++it) got.emplace_back(it->level, it->text);
  const std::uint32_t I = kDebugInfo, E = kDebugError;
  const std::vector<std::pair<std::uint32_t, std::string>> expected = {
      {I, "[FotaOnReadyToBoot] FOTA()"},
      {I, ""},
      {I, "FOTA called"},
      {I, "Search capsule"},
      {E, " ===> AccessFwImageFromEmmcESP <=== "},
      {E, "Step 1 : Handle two Protocol "},
      {E, "Handle gEfiSimpleFileSystemProtocolGuid "},
      {E, "Handle gEfiDevicePathProtocolGuid "},
      {E, "OpenVolume okokokokokokok "},
      {E, "FOTA: OpenFile failed"},
      {E, "Handle gEfiSimpleFileSystemProtocolGuid "},
      {E, "Handle gEfiDevicePathProtocolGuid "},
      {E, "OpenVolume okokokokokokok "},
      {E, "Root->Open okokokokokokok "},
      {I, "UpdateCapsule1"},
      {I, "ResetSystem"},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(rig.platform().Con().Text(), "");
}

// A file too short to be a capsule is read and submitted; the capsule
// service refuses it (or the header gives another size than the file's and
// nothing is submitted): the failure is logged and the boot goes on.
TEST(Capsule, AFileTooShortForACapsuleHeaderIsRefusedAndTheBootGoesOn) {
  for (const Bytes& file : {Bytes{}, Bytes{1, 2, 3, 4, 5, 6, 7, 8}}) {
    Rig rig({Volume("esp", file)});
    auto end = rig.AllDriversConnected();
    EXPECT_FALSE(end) << file.size();
    EXPECT_TRUE(rig.Submitted().empty()) << file.size();
    ASSERT_NE(rig.Fotaavl(), nullptr);
    auto lines = rig.DebugOf("BoardAddonDxe");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("FOTA: ", 0) == 0 && l != "FOTA: OpenFile failed"; }), 1)
        << file.size();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[FotaOnReadyToBoot] FOTA() Done!!"), lines.end());
  }
}

}  // namespace
}  // namespace vboard
