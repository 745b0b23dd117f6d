// A backup write cut by power at any byte, or failing in the flash (an erase
// that fails over stale data, a program that does nothing, a read-back that
// differs), never leaves a block that passes for a backup of another value:
// the factory values stay as they are, and the next boot writes the backup
// whole. A restore the variable service refuses is logged and the boot goes on.
#include <gtest/gtest.h>

#include <algorithm>

#include "Core/FaultPlan.h"
#include "Identity/IdentityRig.h"

namespace vboard {
namespace {

using test::Bytes;

// The board of these tests: a factory tablet whose UUID and serial number
// have no backup yet, so that its first boot writes two blocks; the faults
// are in the second write, the serial number's (a failed request leaves
// the controller's done flags alone: the first write sets them).
// Built once: the sweeps make hundreds of boards of it.
BoardConfig SerialWithoutBackup() {
  static const BoardConfig config = [] {
    auto setup = test::FactoryTablet();
    test::Replace(setup.backups, "KOVAUUID", std::nullopt);
    test::Replace(setup.backups, "KOVASSN", std::nullopt);
    return test::IdentityBoard(setup);
  }();
  return config;
}

// The 1-based index, among the boot's flash operations `ev`, of the
// `which`-th one at the serial number's block, in a boot without faults.
std::uint64_t NthAtSerialBlock(const std::string& ev, unsigned which) {
  Board board(SerialWithoutBackup());
  board.Run(1);
  std::uint64_t n = 0;
  for (const auto& e : board.Tracer().Events()) {
    if (e.src != "spi" || e.ev != ev) continue;
    ++n;
    if (e.U("offset") == test::Id("KOVASSN").Offset() && --which == 0) return n;
  }
  ADD_FAILURE() << "no " << ev << " at the block";
  return 0;
}

// Boot a board holding `flash` without faults; every identity value and
// every backup must be the factory's afterwards.
void NextBootKeepsTheFactoryValues(const SpiNorFlash& flash) {
  Board board(SerialWithoutBackup());
  board.Flash().CopyFrom(flash);
  auto boot = board.Run(1).at(0);
  ASSERT_EQ(boot.end, EndKind::Handoff) << boot.text;
  EXPECT_TRUE(test::VariablesSetBy(board, 1, "NvIdentityBackup").empty());
  for (const auto& entry : identity::Table()) {
    EXPECT_EQ(test::Stored(board, entry.name), identity::FactoryValue(entry)) << entry.name;
    EXPECT_EQ(test::Backup(board, entry.name), identity::FactoryValue(entry)) << entry.name;
  }
}

TEST(IdentityBackupPowerCut, AtAnyByteOfABackupWriteLeavesNoBlockWithAPartialValue) {
  const auto nth = NthAtSerialBlock("program", 1);
  const auto value = test::Factory("KOVASSN");
  // The write programs 4096 bytes (the value, signature dword erased), then
  // the 4 signature bytes: 4100 bytes. Cuts at every byte around the edges
  // of the value (16 to 81) and of the block, at every 5th byte of the head
  // and every 128th of the rest, and at every byte of the signature and
  // after it: 70 cuts, each followed by a boot.
  std::vector<std::uint64_t> cuts;
  for (std::uint64_t n = 0; n <= 4100; ++n) {
    bool edge = n <= 4 || (n >= 14 && n <= 18) || (n >= 79 && n <= 83) || n >= 4094;
    if (edge || (n < 100 && n % 5 == 0) || n % 128 == 0) cuts.push_back(n);
  }
  // At the exact byte, or in the program of the page that holds it, which
  // then holds a random subset of its bits (the seed drawn from the cut).
  for (bool random : {false, true}) {
    for (auto n : cuts) {
      SCOPED_TRACE(std::string(random ? "random bits of the page, " : "") + "cut after " + std::to_string(n) + " bytes");
      BoardConfig config = SerialWithoutBackup();
      config.faultSeed = 0xC0DE + n;
      config.faults.push_back(FaultPlan::FromJson(
          {{"point", "spi.program"}, {"nth", nth}, {"mode", "power-cut"}, {"after_bytes", n}, {"random", random}}));
      Board board(config);
      auto boot = board.Run(1).at(0);
      ASSERT_EQ(boot.end, EndKind::Reset) << boot.text;
      ASSERT_EQ(boot.resetType, "power-cut");
      // No backup, or the whole one: a signed block only once the signature
      // is all there.
      auto left = test::Backup(board, "KOVASSN");
      if (n < 4100) {
        EXPECT_FALSE(left) << "a signed block before the signature was written";
      } else {
        EXPECT_EQ(left, value);
      }
      EXPECT_EQ(test::Stored(board, "KOVASSN"), value);
      NextBootKeepsTheFactoryValues(board.Flash());
    }
  }
}

struct FailureCase {
  const char* what;
  nlohmann::json rule;
  const char* logged;  // the driver's line about it
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.what; }

class IdentityBackupWriteFailure : public ::testing::TestWithParam<FailureCase> {};

// The block of the serial number holds stale data: an older value written
// up to its signature, which was never written. A write that fails leaves
// it without a signature, the variable as it is, and the next boot writes
// the backup.
TEST_P(IdentityBackupWriteFailure, LeavesNoBackupAndTheNextBootWritesIt) {
  const auto& c = GetParam();
  BoardConfig config = SerialWithoutBackup();
  std::string older = "KP630X2399000777";
  Bytes olderValue(65, 0);
  std::copy(older.begin(), older.end(), olderValue.begin());
  auto stale = identity::BackupBlock(olderValue);
  std::fill_n(stale.begin(), 4, 0xFF);
  config.spiFlash.regions.push_back({test::Id("KOVASSN").Offset(), stale});
  auto rule = c.rule;
  if (rule.contains("nth") && rule["nth"].is_string()) {
    std::string at = rule["nth"];
    rule["nth"] = at == "value" ? NthAtSerialBlock("program", 1)
                  : at == "signature" ? NthAtSerialBlock("program", 2)
                                      : NthAtSerialBlock("read", at == "first read-back" ? 2 : 3);
  }
  config.faults.push_back(FaultPlan::FromJson(rule));
  Board board(config);
  auto boot = board.Run(1).at(0);
  ASSERT_EQ(boot.end, EndKind::Handoff) << boot.text;
  EXPECT_FALSE(test::Backup(board, "KOVASSN"));
  EXPECT_EQ(test::Stored(board, "KOVASSN"), test::Factory("KOVASSN"));
  EXPECT_TRUE(std::any_of(boot.debug.begin(), boot.debug.end(), [&](const DebugLine& l) {
    return l.image == "NvIdentityBackup" && l.text.find(c.logged) != std::string::npos;
  })) << c.logged;
  NextBootKeepsTheFactoryValues(board.Flash());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, IdentityBackupWriteFailure,
    ::testing::Values(
        FailureCase{"erase_fails_over_stale_data",
                    {{"point", "mailbox.error"}, {"command", 0xE2}, {"sub", 2}, {"nth", 2}},
                    "erase of block 0x41 failed: Aborted, no backup written"},
        FailureCase{"value_program_does_nothing",
                    {{"point", "spi.program"}, {"nth", "value"}, {"mode", "ignore"}},
                    "block 0x41 reads back other data"},
        FailureCase{"signature_program_does_nothing",
                    {{"point", "spi.program"}, {"nth", "signature"}, {"mode", "ignore"}},
                    "block 0x41 reads back other data"},
        FailureCase{"first_read_back_differs",
                    {{"point", "spi.read"}, {"nth", "first read-back"}, {"mode", "corrupt"}},
                    "block 0x41 reads back other data"},
        FailureCase{"last_read_back_differs",
                    {{"point", "spi.read"}, {"nth", "last read-back"}, {"mode", "corrupt"}},
                    "block 0x41 reads back other data"},
        // Every read of the board is an SPI read command: the counts agree.
        FailureCase{"first_read_back_refused",
                    {{"point", "mailbox.error"}, {"command", 0xE2}, {"sub", 0}, {"nth", "first read-back"}},
                    "read of block 0x41 failed: Aborted"},
        FailureCase{"last_read_back_refused",
                    {{"point", "mailbox.error"}, {"command", 0xE2}, {"sub", 0}, {"nth", "last read-back"}},
                    "read of block 0x41 failed: Aborted"}),
    [](const auto& info) { return std::string(info.param.what); });

// A stored serial number with other attributes than the driver writes: the
// variable service refuses the restore at every boot; each boot logs it and
// hands off, and the variable is left as it is.
TEST(IdentityBackupRestore, RefusedByTheVariableServiceIsLoggedAndTheBootGoesOn) {
  auto setup = test::FactoryTablet();
  Bytes other = test::Factory("KOVASSN");
  other[0] ^= 0x20;
  test::Replace(setup.variables, "KOVASSN", other);
  BoardConfig config = test::IdentityBoard(setup);
  for (auto& v : config.spiFlash.nvramStore["variables"]) {
    if (v["name"] == "KOVASSN") v["attributes"] = 3u;  // non-volatile, boot-service access
  }
  Board board(config);
  for (unsigned n = 1; n <= 2; ++n) {
    auto boot = board.Run(1).at(0);
    ASSERT_EQ(boot.end, EndKind::Handoff) << boot.text;
    EXPECT_TRUE(boot.faults.empty());
    std::vector<std::string> lines;
    for (const auto& l : boot.debug) {
      if (l.image == "NvIdentityBackup" && l.text.rfind("NvIdentityBackup: ", 0) == 0) lines.push_back(l.text);
    }
    EXPECT_EQ(lines, std::vector<std::string>{"NvIdentityBackup: restore of KOVASSN refused: Invalid Parameter"});
    EXPECT_EQ(test::Decisions(boot), std::vector<std::string>{"BACKUP/VARIABLE NOT EQUAL : write variable 1"});
    EXPECT_EQ(test::Stored(board, "KOVASSN"), other);
    EXPECT_EQ(test::Backup(board, "KOVASSN"), test::Factory("KOVASSN"));
    // The entries after it were still handled.
    EXPECT_EQ(test::BackupAreaOps(board, n), test::EightReads());
  }
}

}  // namespace
}  // namespace vboard
