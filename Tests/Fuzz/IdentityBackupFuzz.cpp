// libFuzzer harness of the identity backup blocks: the driver's reading of a
// block (BlockFormat.cpp of the image, with its table of entries) against the
// board's reading of the same flash (IdentityBackupImage.cpp). The first byte
// chooses the entry; the rest is the block, padded with 0xFF as the erased
// flash after it reads.
//
// What must hold: the driver takes a block as a backup exactly when the board
// does, with the same bytes, and never touches more than the entry's backup
// copy; a block the builder makes for the entry's data is taken and holds
// exactly that data in the form the driver writes and verifies.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "Board/Storage/IdentityBackupImage.h"
#include "NvIdentityBackup.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto& table = vboard::identity::Table();
  Check(table.size() == gIdentityTableCount);
  std::size_t index = data[0] % gIdentityTableCount;
  const auto& boardEntry = table[index];
  IDENTITY_ENTRY entry = gIdentityTable[index];
  Check(boardEntry.size == entry.Size && boardEntry.block == entry.Block);

  // The flash as far as this block, the block from the input.
  std::vector<std::uint8_t> flash(boardEntry.Offset() + IDENTITY_BACKUP_BLOCK_SIZE, 0xFF);
  std::uint8_t* block = flash.data() + boardEntry.Offset();
  std::memcpy(block, data + 1, std::min<std::size_t>(size - 1, IDENTITY_BACKUP_BLOCK_SIZE));

  // The backup copy with a guard on each side.
  constexpr std::size_t kGuard = 16;
  std::vector<std::uint8_t> backup(entry.Size + 2 * kGuard, 0xC3);
  std::vector<std::uint8_t> variable(entry.Size, 0);
  entry.Backup = backup.data() + kGuard;
  entry.Variable = variable.data();
  entry.Flags = 0;

  // The block alone in an allocation of its size, as the driver reads it.
  std::unique_ptr<std::uint8_t[]> read(new std::uint8_t[IDENTITY_BACKUP_BLOCK_SIZE]);
  std::memcpy(read.get(), block, IDENTITY_BACKUP_BLOCK_SIZE);
  BOOLEAN taken = TakeBackupBlock(read.get(), &entry);
  auto board = vboard::identity::ReadBackup(flash, boardEntry);
  Check((taken != FALSE) == board.has_value());
  Check(((entry.Flags & IDENTITY_FLAG_BACKUP) != 0) == (taken != FALSE));
  for (std::size_t i = 0; i < kGuard; ++i) Check(backup[i] == 0xC3 && backup[kGuard + entry.Size + i] == 0xC3);
  if (taken) {
    Check(board->size() == entry.Size && std::memcmp(entry.Backup, board->data(), entry.Size) == 0);
    // The driver's verification: the block is exactly its own writing of the
    // backup copy only when every other byte is zero.
    std::memcpy(variable.data(), entry.Backup, entry.Size);
    bool zeros = true;
    for (std::size_t i = 4; i < IDENTITY_BACKUP_BLOCK_SIZE; ++i) {
      if ((i < IDENTITY_BACKUP_DATA_OFFSET || i >= IDENTITY_BACKUP_DATA_OFFSET + entry.Size) && read[i] != 0) zeros = false;
    }
    Check((BackupBlockHolds(read.get(), &entry, IDENTITY_BACKUP_SIGNATURE) != FALSE) == zeros);
  }

  // The builder's block for the input's bytes as the entry's data.
  std::vector<std::uint8_t> value(entry.Size, 0);
  std::memcpy(value.data(), data + 1, std::min<std::size_t>(size - 1, entry.Size));
  auto built = vboard::identity::BackupBlock(value);
  Check(built.size() == IDENTITY_BACKUP_BLOCK_SIZE);
  std::memcpy(variable.data(), value.data(), entry.Size);
  Check(BackupBlockHolds(built.data(), &entry, IDENTITY_BACKUP_SIGNATURE) != FALSE);
  entry.Flags = 0;
  Check(TakeBackupBlock(built.data(), &entry) && std::memcmp(entry.Backup, value.data(), entry.Size) == 0);
  return 0;
}
