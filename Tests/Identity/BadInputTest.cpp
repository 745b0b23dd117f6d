// What the identity backup makes of variables stored at another size than
// the table's, of blocks without the signature, of failing flash and
// variable services, and of a platform too old for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "Core/FaultPlan.h"
#include "Core/ImageLoader.h"
#include "Identity/IdentityRig.h"

namespace vboard {
namespace {

using test::Bytes;

Bytes Serial(const std::string& text, std::size_t size = 65) {
  Bytes bytes(size, 0);
  std::copy(text.begin(), text.begin() + std::min(text.size(), size), bytes.begin());
  return bytes;
}

struct SizeCase {
  const char* what;
  Bytes stored;                  // the serial number in the store
  std::optional<Bytes> backup;   // its backup block
  std::optional<Bytes> after;    // in the store after the boot
  std::vector<std::string> decisions;
  std::optional<Bytes> backupAfter;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }

class StoredSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(StoredSize, IsComparedAtTheTableSize) {
  const auto& c = GetParam();
  auto setup = test::FactoryTablet();
  test::Replace(setup.variables, "KOVASSN", c.stored);
  test::Replace(setup.backups, "KOVASSN", c.backup);
  Board board(test::IdentityBoard(setup));
  auto boot = board.Run().at(0);
  ASSERT_EQ(boot.end, EndKind::Handoff) << boot.text;
  EXPECT_TRUE(boot.faults.empty());
  EXPECT_EQ(test::Stored(board, "KOVASSN"), c.after);
  EXPECT_EQ(test::Decisions(boot), c.decisions);
  EXPECT_EQ(test::Backup(board, "KOVASSN"), c.backupAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Serial, StoredSize,
    ::testing::Values(
        // Shorter: read into a zero-filled copy, so a backup with more bytes differs.
        SizeCase{"shorter_backup_longer", Serial("KP630X24", 8), Serial("KP630X2411000123"),
                 Serial("KP630X2411000123"), {"BACKUP/VARIABLE NOT EQUAL : write variable 1"},
                 Serial("KP630X2411000123")},
        // Shorter, but the backup has only zeros past it: the two agree.
        SizeCase{"shorter_backup_same", Serial("KP630X24", 8), Serial("KP630X24"), Serial("KP630X24", 8), {},
                 Serial("KP630X24")},
        // Shorter without a backup: backed up at the table size.
        SizeCase{"shorter_no_backup", Serial("KP630X24", 8), std::nullopt, Serial("KP630X24", 8),
                 {"NVRAM_PRESENT : write index 1"}, Serial("KP630X24")},
        // Larger: it cannot be read into the table size and counts as absent.
        SizeCase{"larger_with_backup", Serial("KP630X2411000123-EXTRA", 80), Serial("KP630X2411000123"),
                 Serial("KP630X2411000123"), {"BACKUP_PRESENT : write variable 1"}, Serial("KP630X2411000123")},
        SizeCase{"larger_no_backup", Serial("KP630X2411000123-EXTRA", 80), std::nullopt,
                 Serial("KP630X2411000123-EXTRA", 80), {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.what); });

// A block is a backup only with the signature in its first dword; the rest
// of the block does not count.
struct SignatureCase {
  const char* what;
  std::uint32_t signature;
  bool variable;
};
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.what; }

class BackupSignature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(BackupSignature, WrongOneMeansNoBackup) {
  const auto& c = GetParam();
  auto setup = test::FactoryTablet();
  Bytes changed = Serial("KP630X-CHANGED");
  if (c.variable) {
    test::Replace(setup.variables, "KOVASKU", changed);
  } else {
    test::Replace(setup.variables, "KOVASKU", std::nullopt);
  }
  Board board(test::IdentityBoard(setup));
  auto block = board.Flash().Bytes().subspan(test::Id("KOVASKU").Offset(), 4);
  std::memcpy(block.data(), &c.signature, 4);
  auto boot = board.Run().at(0);
  ASSERT_EQ(boot.end, EndKind::Handoff) << boot.text;
  if (c.variable) {
    // The variable is kept and backed up, with the right signature now.
    EXPECT_EQ(test::Decisions(boot), std::vector<std::string>{"NVRAM_PRESENT : write index 2"});
    EXPECT_EQ(test::Stored(board, "KOVASKU"), changed);
    EXPECT_EQ(test::Backup(board, "KOVASKU"), changed);
  } else {
    // Nothing to restore from.
    EXPECT_TRUE(test::Decisions(boot).empty());
    EXPECT_FALSE(test::Stored(board, "KOVASKU"));
    EXPECT_FALSE(test::Backup(board, "KOVASKU"));
  }
}

INSTANTIATE_TEST_SUITE_P(Signatures, BackupSignature,
                         ::testing::Values(SignatureCase{"byte_order_swapped", 0x41564F4B, true},
                                           SignatureCase{"one_bit_off", 0x4B4F5640, true},
                                           SignatureCase{"erased", 0xFFFFFFFF, true},
                                           SignatureCase{"byte_order_swapped_no_variable", 0x41564F4B, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// Flash reads and writes of backup blocks and restores must not fail
// quietly: the boot stops in the driver.
struct FatalCase {
  const char* what;
  const char* preset;
  bool withBackups;
  nlohmann::json rule;
};
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.what; }

class FatalFailure : public ::testing::TestWithParam<FatalCase> {};

TEST_P(FatalFailure, HaltsTheBootInTheDriver) {
  const auto& c = GetParam();
  auto setup = test::FactoryTablet();
  if (!c.withBackups) setup.backups.clear();
  BoardConfig config = c.preset ? PresetBoard(*FindPreset(c.preset)) : test::IdentityBoard(setup);
  test::WithoutConfigurationDriver(config);
  config.faults.push_back(FaultPlan::FromJson(c.rule));
  Board board(config);
  auto boot = board.Run().at(0);
  EXPECT_EQ(boot.end, EndKind::Halt);
  EXPECT_EQ(boot.requester, "NvIdentityBackup");
  EXPECT_NE(boot.text.find("ASSERT"), std::string::npos) << boot.text;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FatalFailure,
    ::testing::Values(
        // The first read sets the completion flag, so the failing second one returns at once.
        FatalCase{"block_read", nullptr, true,
                  {{"point", "mailbox.error"}, {"nth", 2}, {"command", 0xE2}, {"sub", 0}}},
        FatalCase{"block_write", nullptr, false,
                  {{"point", "mailbox.error"}, {"nth", 2}, {"command", 0xE2}, {"sub", 1}}},
        FatalCase{"restore", "nvram-wipe", true, {{"point", "SetVariable"}, {"status", EFI_DEVICE_ERROR}}}),
    [](const auto& info) { return std::string(info.param.what); });

struct RevisionCase {
  std::uint32_t revision;
  EFI_STATUS entry;
  std::size_t reads;
};
class SystemTableRevision : public ::testing::TestWithParam<RevisionCase> {};

TEST_P(SystemTableRevision, BelowTwoZeroNothingIsRegistered) {
  auto setup = test::FactoryTablet();
  setup.variables.clear();  // every block would be restored by a pass
  BoardConfig config = test::IdentityBoard(setup);
  config.platform.systemTableRevision = GetParam().revision;
  Board board(config);
  auto boot = board.Run().at(0);
  ASSERT_EQ(boot.end, EndKind::Handoff) << boot.text;
  auto image = std::find_if(boot.images.begin(), boot.images.end(),
                            [](const ImageResult& i) { return i.name == "NvIdentityBackup"; });
  ASSERT_NE(image, boot.images.end());
  EXPECT_EQ(image->entryStatus, GetParam().entry);
  EXPECT_EQ(test::BackupAreaOps(board, 1).size(), GetParam().reads);
}

INSTANTIATE_TEST_SUITE_P(Revisions, SystemTableRevision,
                         ::testing::Values(RevisionCase{0x0001000A, EFI_UNSUPPORTED, 0},
                                           RevisionCase{0x0001FFFF, EFI_UNSUPPORTED, 0},
                                           RevisionCase{0x00020000, EFI_SUCCESS, 8}),
                         [](const auto& info) {
                           char name[24];
                           std::snprintf(name, sizeof name, "Revision0x%08X", info.param.revision);
                           return std::string(name);
                         });

}  // namespace
}  // namespace vboard
