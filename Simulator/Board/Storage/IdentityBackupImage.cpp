/*
 * Converts the board's identity items between their values, their variable store entries and their
 * backup blocks in flash. Table ties each name to a GUID, a size and a block, and the other
 * functions work from such an entry. BackupBlock and ReadBackup must agree on the layout:
 * signature at the start, data at IDENTITY_BACKUP_DATA_OFFSET.
 */
#include "Board/Storage/IdentityBackupImage.h"

#include <cstring>
#include <stdexcept>

#include "Core/Events.h"
#include "Core/Trace.h"
#include "Core/GuidText.h"

#include <Platform/IdentityBackup.h>

namespace vboard::identity {

namespace {
constexpr EFI_GUID kIdentityGuid = IDENTITY_VARIABLE_GUID;
constexpr EFI_GUID kOa3Guid = OA3_RECORD_VARIABLE_GUID;

// Gives exactly size bytes: shorter text is padded with zeros, longer text is cut, and text that
// fills the size has no terminator.
std::vector<std::uint8_t> Text(const char* text, std::uint32_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  std::memcpy(bytes.data(), text, std::min<std::size_t>(std::strlen(text), size));
  return bytes;
}
}  // namespace

const std::vector<Entry>& Table() {
  // Built on the first call and kept until the program ends, so the pointers Find returns stay
  // valid.
  static const std::vector<Entry> table = {
      {"KOVAUUID", kIdentityGuid, IDENTITY_UUID_SIZE, IDENTITY_BLOCK_UUID},
      {"KOVASSN", kIdentityGuid, IDENTITY_STRING_SIZE, IDENTITY_BLOCK_SSN},
      {"KOVASKU", kIdentityGuid, IDENTITY_STRING_SIZE, IDENTITY_BLOCK_SKU},
      {"KOVAT11STR1", kIdentityGuid, IDENTITY_STRING_SIZE, IDENTITY_BLOCK_STR1},
      {"KOVAT11STR2", kIdentityGuid, IDENTITY_STRING_SIZE, IDENTITY_BLOCK_STR2},
      {"KOVAT11STR3", kIdentityGuid, IDENTITY_STRING_SIZE, IDENTITY_BLOCK_STR3},
      {"KOVAT11STR4", kIdentityGuid, IDENTITY_STRING_SIZE, IDENTITY_BLOCK_STR4},
      {"KOVAOA30KEY", kOa3Guid, IDENTITY_OA3_SIZE, IDENTITY_BLOCK_OA3},
  };
  return table;
}

// The name must match exactly, including case; an unknown one gives null.
const Entry* Find(const std::string& name) {
  for (const auto& entry : Table()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

EFI_GUID VariableGuid() { return kIdentityGuid; }

std::vector<std::uint8_t> FactoryValue(const Entry& entry) {
  if (entry.block == IDENTITY_BLOCK_UUID) {
    return {0x6B, 0x1D, 0x52, 0x9E, 0x4F, 0x07, 0x4C, 0x1A, 0x9B, 0x33, 0x5E, 0x60, 0x30, 0x58, 0x24, 0x11};
  }
  if (entry.block == IDENTITY_BLOCK_OA3) {
    // An opaque activation record: a short header, then key material.
    std::vector<std::uint8_t> record(entry.size);
    // A repeatable pattern in which the cast keeps the low byte: index 7 gives 7 * 37 + 11 = 270,
    // stored as 14. The first four bytes are then replaced by the header.
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 37 + 11);
    record[0] = 0x01, record[1] = 0x00, record[2] = 0x55, record[3] = 0x00;
    return record;
  }
  switch (entry.block) {
    case IDENTITY_BLOCK_SSN:
      return Text("KP630X2411000123", entry.size);
    case IDENTITY_BLOCK_SKU:
      return Text("KP630X-W64-EU", entry.size);
    case IDENTITY_BLOCK_STR1:
      return Text("Board revision B2", entry.size);
    case IDENTITY_BLOCK_STR2:
      return Text("Panel 10.1 WUXGA", entry.size);
    case IDENTITY_BLOCK_STR3:
      return Text("Pen digitizer rev 3", entry.size);
    // Of the entries in Table, only IDENTITY_BLOCK_STR4 gets here.
    default:
      return Text("Factory line 7", entry.size);
  }
}

std::vector<std::uint8_t> BackupBlock(std::span<const std::uint8_t> data) {
  // The data shares the block with the header before it, so the limit is the block size less the
  // data offset.
  if (data.size() > Entry::kBlockSize - IDENTITY_BACKUP_DATA_OFFSET) {
    throw std::invalid_argument("backup data of " + std::to_string(data.size()) + " bytes does not fit in a block");
  }
  std::vector<std::uint8_t> block(Entry::kBlockSize, 0);
  std::uint32_t signature = kSignature;
  // Stored in the host's byte order, which ReadBackup uses as well.
  std::memcpy(block.data(), &signature, sizeof signature);
  std::copy(data.begin(), data.end(), block.begin() + IDENTITY_BACKUP_DATA_OFFSET);
  return block;
}

std::optional<std::vector<std::uint8_t>> ReadBackup(std::span<const std::uint8_t> flash, const Entry& entry) {
  // Checked first because taking a subspan beyond the image is undefined. An image too short for
  // the block reads as having no backup, just like a block without the signature.
  if (entry.Offset() + Entry::kBlockSize > flash.size()) return std::nullopt;
  auto block = flash.subspan(entry.Offset(), Entry::kBlockSize);
  std::uint32_t signature = 0;
  std::memcpy(&signature, block.data(), sizeof signature);
  if (signature != kSignature) return std::nullopt;
  // The block stores no data length, so entry.size bytes come back whatever was written; shorter
  // data returns with the block's zero padding.
  auto data = block.subspan(IDENTITY_BACKUP_DATA_OFFSET, entry.size);
  return std::vector<std::uint8_t>(data.begin(), data.end());
}

nlohmann::json StoreVariable(const Entry& entry, std::span<const std::uint8_t> data) {
  return {{"name", entry.name}, {"guid", GuidToString(entry.guid)}, {"data", HexBytes(data)}};
}

SpiFlashRegion BackupRegion(const Entry& entry, std::span<const std::uint8_t> data) {
  // The region spans the whole block, padding included, and data too large for it throws from
  // BackupBlock.
  return {entry.Offset(), BackupBlock(data)};
}

}  // namespace vboard::identity
