// The identity variables and their SPI backups across boots: restore after
// an NVRAM wipe, the first backup after manufacturing, a steady state that
// only reads, a changed value reverted, and what each pass logs.
#include <gtest/gtest.h>

#include <cstdio>

#include "Identity/IdentityRig.h"

namespace vboard {
namespace {

using test::Bytes;

std::string Indexed(const char* format, std::size_t index) {
  char line[80];
  std::snprintf(line, sizeof line, format, static_cast<unsigned>(index));
  return line;
}

TEST(IdentityBackup, NvramWipeRestoresEveryVariableInOneBootThenOnlyReads) {
  Board board(PresetBoard(*FindPreset("nvram-wipe")));
  for (const auto& entry : identity::Table()) ASSERT_FALSE(test::Stored(board, entry.name)) << entry.name;

  auto first = board.Run();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first[0].end, EndKind::Handoff) << first[0].text;
  EXPECT_TRUE(first[0].faults.empty());
  std::vector<std::string> restored;
  for (std::size_t i = 0; i < identity::Table().size(); ++i) {
    const auto& entry = identity::Table()[i];
    EXPECT_EQ(test::Stored(board, entry.name), identity::FactoryValue(entry)) << entry.name;
    restored.push_back(Indexed("BACKUP_PRESENT : write variable %x", i));
  }
  EXPECT_EQ(test::Decisions(first[0]), restored);
  // The eight blocks were read; nothing in the area was written.
  EXPECT_EQ(test::BackupAreaOps(board, 1), test::EightReads());

  // Variables and backups agree now: the next boot costs eight reads only.
  auto second = board.Run();
  ASSERT_EQ(second.at(0).end, EndKind::Handoff);
  EXPECT_EQ(test::BackupAreaOps(board, 2), test::EightReads());
  EXPECT_TRUE(test::Decisions(second[0]).empty());
  EXPECT_TRUE(test::VariablesSetBy(board, 2, "NvIdentityBackup").empty());
}

TEST(IdentityBackup, FirstBootAfterManufacturingBacksUpEveryVariable) {
  auto setup = test::FactoryTablet();
  setup.backups.clear();
  Board board(test::IdentityBoard(setup));
  auto boot = board.Run().at(0);
  ASSERT_EQ(boot.end, EndKind::Handoff) << boot.text;
  EXPECT_TRUE(boot.faults.empty());

  std::vector<std::string> written;
  std::vector<test::SpiOp> ops;
  for (std::size_t i = 0; i < identity::Table().size(); ++i) {
    const auto& entry = identity::Table()[i];
    written.push_back(Indexed("NVRAM_PRESENT : write index %x", i));
    // Erased, the value written with the signature dword left erased and
    // read back, then the signature written and the block read back.
    ops.push_back({"read", entry.Offset(), 0x1000});
    ops.push_back({"erase", entry.Offset(), 0x1000});
    ops.push_back({"program", entry.Offset(), 0x1000});
    ops.push_back({"read", entry.Offset(), 0x1000});
    ops.push_back({"program", entry.Offset(), 4});
    ops.push_back({"read", entry.Offset(), 0x1000});
    // The whole block: signature, zeros, the value, zeros to the end.
    auto block = board.Flash().Bytes().subspan(entry.Offset(), 0x1000);
    Bytes expected(0x1000, 0);
    expected[0] = 0x41, expected[1] = 0x56, expected[2] = 0x4F, expected[3] = 0x4B;
    auto value = identity::FactoryValue(entry);
    std::copy(value.begin(), value.end(), expected.begin() + 16);
    EXPECT_EQ(Bytes(block.begin(), block.end()), expected) << entry.name;
  }
  EXPECT_EQ(test::Decisions(boot), written);
  EXPECT_EQ(test::BackupAreaOps(board, 1), ops);
  EXPECT_TRUE(test::VariablesSetBy(board, 1, "NvIdentityBackup").empty());

  board.Run();
  EXPECT_EQ(test::BackupAreaOps(board, 2), test::EightReads());
}

TEST(IdentityBackup, ChangedValueIsRevertedToItsBackup) {
  auto setup = test::FactoryTablet();
  Bytes other = test::Factory("KOVAT11STR3");
  other[0] ^= 0x20;
  test::Replace(setup.variables, "KOVAT11STR3", other);
  Board board(test::IdentityBoard(setup));
  auto boot = board.Run().at(0);
  EXPECT_EQ(test::Decisions(boot), std::vector<std::string>{"BACKUP/VARIABLE NOT EQUAL : write variable 5"});
  EXPECT_EQ(test::Stored(board, "KOVAT11STR3"), test::Factory("KOVAT11STR3"));
  EXPECT_EQ(test::BackupAreaOps(board, 1), test::EightReads());  // the backup is not touched
}

TEST(IdentityBackup, EachEntryIsLoggedWithBothCopies) {
  Board board(PresetBoard(*FindPreset("nvram-wipe")));
  auto boot = board.Run().at(0);
  std::vector<std::string> lines;
  for (const auto& line : boot.debug) {
    if (line.image == "NvIdentityBackup") {
      lines.push_back(line.text);
      EXPECT_EQ(line.level, 0x80000000u) << line.text;
    }
  }
  // The UUID entry first (16 bytes: one full line), then the serial number
  // (65 bytes: four full lines and one byte).
  std::vector<std::string> expected = {
      "index : I:0x42, S:KOVAUUID, L:0x10, T:0x2",
      "nvram",
      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ",
      "",
      "backup",
      "6B 1D 52 9E 4F 07 4C 1A 9B 33 5E 60 30 58 24 11 ",
      "",
      "",
      "BACKUP_PRESENT : write variable 0",
      "index : I:0x41, S:KOVASSN, L:0x41, T:0x2",
      "nvram",
  };
  ASSERT_GE(lines.size(), expected.size() + 7);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
  auto tail = lines.begin() + expected.size();
  EXPECT_EQ(tail[0], "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ");
  EXPECT_EQ(tail[4], "00 ");
  EXPECT_EQ(tail[5], "backup");
  EXPECT_EQ(tail[6], "4B 50 36 33 30 58 32 34 31 31 30 30 30 31 32 33 ");  // "KP630X2411000123"
}

}  // namespace
}  // namespace vboard
