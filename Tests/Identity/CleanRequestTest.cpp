// "CLEANOA3": a request of 1 erases the whole backup area and ends the pass;
// the next pass backs up the values of that time. Anything else leaves the
// area and the variable alone. The request is deleted only after the erase,
// so that a power cut during it cannot leave old backups to revert the new
// values to.
#include <gtest/gtest.h>
#include <Platform/PlatformMemoryMap.h>

#include <optional>

#include "Core/Events.h"
#include "Core/FaultPlan.h"
#include "Identity/IdentityRig.h"
#include "Support/BoardRig.h"

namespace vboard {
namespace {

using test::Bytes;

// Erasing the area takes 32 block erases; a quicker part keeps the polling
// of the mailbox short without changing what happens.
constexpr std::uint64_t kQuickEraseNs = 1'000'000;

Bytes NewSku() {
  Bytes sku(65, 0);
  const std::string text = "KP630X-W128-EU";
  std::copy(text.begin(), text.end(), sku.begin());
  return sku;
}

std::vector<test::SpiOp> EraseOfTheArea() {
  std::vector<test::SpiOp> ops;
  for (std::uint64_t offset = IDENTITY_BACKUP_AREA_BASE; offset < IDENTITY_BACKUP_AREA_BASE + IDENTITY_BACKUP_AREA_SIZE; offset += 0x1000) ops.push_back({"erase", offset, 0x1000});
  return ops;
}

TEST(CleanRequest, ErasesTheAreaThenTheNextPassBacksUpTheCurrentValues) {
  BoardConfig config = PresetBoard(*FindPreset("identity-reset"));
  config.systemController.spiEraseNs = kQuickEraseNs;
  Board board(config);
  // Block 0x43 belongs to no entry but lies inside the area.
  std::fill_n(board.Flash().Bytes().begin() + 0x43000, 0x1000, 0x5A);
  ASSERT_EQ(test::Stored(board, "CLEANOA3"), (Bytes{1, 0, 0, 0}));

  auto first = board.Run().at(0);
  ASSERT_EQ(first.end, EndKind::Handoff) << first.text;
  EXPECT_TRUE(first.faults.empty());
  EXPECT_EQ(test::BackupAreaOps(board, 1), EraseOfTheArea());
  auto area = board.Flash().Bytes().subspan(IDENTITY_BACKUP_AREA_BASE, IDENTITY_BACKUP_AREA_SIZE);
  EXPECT_TRUE(std::all_of(area.begin(), area.end(), [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_FALSE(test::Stored(board, "CLEANOA3"));
  // Nothing was backed up or restored: the new SKU stays.
  EXPECT_TRUE(test::Decisions(first).empty());
  EXPECT_EQ(test::Stored(board, "KOVASKU"), NewSku());
  EXPECT_EQ(test::VariablesSetBy(board, 1, "NvIdentityBackup"), std::vector<std::string>{"CLEANOA3"});

  auto second = board.Run().at(0);
  ASSERT_EQ(second.end, EndKind::Handoff) << second.text;
  std::vector<std::string> written;
  for (std::size_t i = 0; i < identity::Table().size(); ++i) {
    written.push_back("NVRAM_PRESENT : write index " + std::to_string(i));
  }
  EXPECT_EQ(test::Decisions(second), written);
  EXPECT_EQ(test::Backup(board, "KOVASKU"), NewSku());
  EXPECT_EQ(test::Backup(board, "KOVAUUID"), test::Factory("KOVAUUID"));
}

struct OtherRequest {
  const char* what;
  Bytes data;
};
void PrintTo(const OtherRequest& c, std::ostream* os) { *os << c.what; }

class CleanRequestIgnored : public ::testing::TestWithParam<OtherRequest> {};

TEST_P(CleanRequestIgnored, LeavesTheAreaAndTheVariable) {
  auto setup = test::FactoryTablet();
  setup.variables.push_back({"CLEANOA3", GetParam().data});
  Board board(test::IdentityBoard(setup));
  auto boot = board.Run().at(0);
  ASSERT_EQ(boot.end, EndKind::Handoff) << boot.text;
  // The normal pass ran: eight reads, and nothing to do.
  EXPECT_EQ(test::BackupAreaOps(board, 1), test::EightReads());
  EXPECT_TRUE(test::Decisions(boot).empty());
  EXPECT_EQ(test::Stored(board, "CLEANOA3"), GetParam().data);
}

INSTANTIATE_TEST_SUITE_P(Requests, CleanRequestIgnored,
                         ::testing::Values(OtherRequest{"value_2", {2, 0, 0, 0}},
                                           OtherRequest{"value_0x101", {1, 1, 0, 0}},
                                           OtherRequest{"one_byte", {1}},
                                           OtherRequest{"eight_bytes", {1, 0, 0, 0, 0, 0, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.what); });

// A request the store will not delete: the area is erased all the same, and
// the pass goes on to back the current values up into it, so the new values
// are what the backups hold; the request stays for the next boot.
TEST(CleanRequest, ThatCannotBeDeletedStillErasesAndThePassBacksUpTheCurrentValues) {
  auto setup = test::FactoryTablet();
  test::Replace(setup.variables, "KOVASKU", NewSku());
  setup.variables.push_back({"CLEANOA3", {1, 0, 0, 0}});
  BoardConfig config = test::IdentityBoard(setup);
  config.systemController.spiEraseNs = kQuickEraseNs;
  config.faults.push_back(FaultPlan::FromJson({{"point", "SetVariable"}, {"status", EFI_WRITE_PROTECTED}}));
  Board board(config);
  auto boot = board.Run().at(0);
  ASSERT_EQ(boot.end, EndKind::Handoff) << boot.text;
  auto ops = test::BackupAreaOps(board, 1);
  auto erases = EraseOfTheArea();
  ASSERT_GE(ops.size(), erases.size());
  EXPECT_TRUE(std::equal(erases.begin(), erases.end(), ops.begin()));
  EXPECT_EQ(test::Stored(board, "CLEANOA3"), (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(test::Stored(board, "KOVASKU"), NewSku());
  for (const auto& entry : identity::Table()) {
    EXPECT_EQ(test::Backup(board, entry.name), test::Stored(board, entry.name)) << entry.name;
  }
}

// A power cut during any of the 32 erases (the block left with some of its
// bits erased): the boots after it end with the new SKU in the store and in
// its backup, as a boot without the cut does.
TEST(CleanRequest, APowerCutDuringTheEraseNeverRevertsTheNewValues) {
  BoardConfig clean = PresetBoard(*FindPreset("identity-reset"));
  clean.systemController.spiEraseNs = kQuickEraseNs;
  // Which of boot 1's erases are the area's.
  std::vector<std::uint64_t> areaErases;
  {
    Board board(clean);
    board.Run(1);
    std::uint64_t n = 0;
    for (const auto& e : board.Tracer().Events()) {
      if (e.boot != 1 || e.src != "spi" || e.ev != "erase") continue;
      ++n;
      if (e.U("offset") >= IDENTITY_BACKUP_AREA_BASE && e.U("offset") < IDENTITY_BACKUP_AREA_BASE + IDENTITY_BACKUP_AREA_SIZE) areaErases.push_back(n);
    }
  }
  ASSERT_EQ(areaErases.size(), 32u);
  // The SKU's block, the first and the last of the area, and the one after
  // the SKU's.
  const auto skuBlock = (test::Id("KOVASKU").Offset() - IDENTITY_BACKUP_AREA_BASE) / 0x1000;
  for (std::size_t k : {std::size_t{0}, std::size_t(skuBlock), std::size_t(skuBlock + 1), std::size_t{31}}) {
    SCOPED_TRACE("cut in erase " + std::to_string(k + 1) + " of the area");
    BoardConfig config = clean;
    config.faultSeed = 0xE2A5E + k;
    config.faults.push_back(FaultPlan::FromJson(
        {{"point", "spi.erase"}, {"nth", areaErases[k]}, {"mode", "power-cut"}, {"random", true}, {"boots", nlohmann::json::array({1u})}}));
    Board board(config);
    auto cut = board.Run(1).at(0);
    ASSERT_EQ(cut.resetType, "power-cut") << cut.text;
    for (unsigned b = 2; b <= 3; ++b) {
      auto boot = board.Run(1).at(0);
      ASSERT_EQ(boot.end, EndKind::Handoff) << boot.text;
    }
    EXPECT_FALSE(test::Stored(board, "CLEANOA3"));
    EXPECT_EQ(test::Stored(board, "KOVASKU"), NewSku());
    EXPECT_EQ(test::Backup(board, "KOVASKU"), NewSku());
  }
}

// Within one boot every ready-to-boot signal runs a whole pass. A pass that
// follows an erase finds no backups: it backs the variables up and never
// takes what an earlier pass found for what is there now.
TEST(CleanRequest, EachReadyToBootSignalRunsAPassOfItsOwn) {
  BoardConfig config = test::IdentityBoard(test::FactoryTablet());
  config.systemController.spiEraseNs = kQuickEraseNs;
  test::BoardRig rig(config);
  auto& board = rig.board();
  board.RunBds();  // the first pass: all agree
  EXPECT_EQ(test::BackupAreaOps(board, 1), test::EightReads());

  auto& p = rig.platform();
  const EFI_GUID guid = identity::VariableGuid();
  const std::uint32_t request = 1;
  ASSERT_EQ(p.Variables().SetVariable(u"CLEANOA3", &guid, 7, sizeof request, &request), EFI_SUCCESS);
  p.Events().SignalGroup(kReadyToBootGroup);  // the erase
  for (const auto& entry : identity::Table()) ASSERT_FALSE(test::Backup(board, entry.name)) << entry.name;

  p.Events().SignalGroup(kReadyToBootGroup);  // backs up anew
  for (const auto& entry : identity::Table()) {
    EXPECT_EQ(test::Backup(board, entry.name), identity::FactoryValue(entry)) << entry.name;
    const Variable* v = p.Variables().Find(FromUtf8(entry.name), entry.guid);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->data, identity::FactoryValue(entry)) << entry.name;
  }
  EXPECT_TRUE(test::VariablesSetBy(board, 1, "NvIdentityBackup") == std::vector<std::string>{"CLEANOA3"});
}

}  // namespace
}  // namespace vboard
