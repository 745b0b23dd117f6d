// The tablet's identity variables as the board provisions them: the table
// of names, vendors, sizes and backup blocks, the factory values of a stock
// tablet, and the bytes of a backup block in the reserved SPI area
// (0x40000-0x5FFFF, one 4 KiB block per variable).
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Platform/IdentityBackup.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Board/BoardConfig.h"

namespace vboard::identity {

struct Entry {
  std::string name;
  EFI_GUID guid;
  std::uint32_t size;   // bytes the firmware reads and backs up
  std::uint32_t block;  // SPI offset block * 4 KiB
  std::uint64_t Offset() const { return std::uint64_t{block} * kBlockSize; }
  static constexpr std::uint64_t kBlockSize = 0x1000;
};

// The eight entries, in the order the firmware handles them.
const std::vector<Entry>& Table();
const Entry* Find(const std::string& name);
EFI_GUID VariableGuid();  // vendor of all but the OA3 record, and of "CLEANOA3"

inline constexpr std::uint64_t kAreaBase = IDENTITY_BACKUP_AREA_BASE;
inline constexpr std::uint64_t kAreaSize = IDENTITY_BACKUP_AREA_SIZE;
inline constexpr std::uint32_t kSignature = IDENTITY_BACKUP_SIGNATURE;

// The value the factory wrote into an entry, exactly its size.
std::vector<std::uint8_t> FactoryValue(const Entry& entry);

// A whole 4 KiB backup block holding `data` (at most 4080 bytes). The
// firmware writes such a block in two steps, the value with the signature
// dword still erased, then the signature: a block without the signature
// (torn by a power cut, or written over a failed erase) holds no backup.
std::vector<std::uint8_t> BackupBlock(std::span<const std::uint8_t> data);
// The data a block holds (its entry's size), or nothing when its signature is wrong.
std::optional<std::vector<std::uint8_t>> ReadBackup(std::span<const std::uint8_t> flash, const Entry& entry);

// A store description variable ({"name", "guid", "data"}) for an entry.
nlohmann::json StoreVariable(const Entry& entry, std::span<const std::uint8_t> data);
// A flash region holding the entry's backup block.
SpiFlashRegion BackupRegion(const Entry& entry, std::span<const std::uint8_t> data);

}  // namespace vboard::identity
