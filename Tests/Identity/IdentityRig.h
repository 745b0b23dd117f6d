// Boards for the identity backup scenarios: a stock board whose NVRAM store
// and backup area hold what a test names, and what a boot did to them, read
// from the flash itself and from the SPI trace.
#pragma once

#include <optional>
#include <Platform/PlatformMemoryMap.h>
#include <string>
#include <utility>
#include <vector>

#include "Board/Board.h"
#include "Board/Storage/IdentityBackupImage.h"
#include "Board/Storage/NvramImage.h"
#include "Board/Files/Presets.h"
#include "Core/Events.h"
#include "Core/GuidText.h"

namespace vboard::test {

using Bytes = std::vector<std::uint8_t>;

inline const identity::Entry& Id(const std::string& name) { return *identity::Find(name); }
inline Bytes Factory(const std::string& name) { return identity::FactoryValue(Id(name)); }

struct IdentitySetup {
  std::vector<std::pair<std::string, Bytes>> variables;  // identity names, or "CLEANOA3"
  std::vector<std::pair<std::string, Bytes>> backups;    // valid backup blocks
};

// A tablet as it leaves the factory and has booted once: every variable and
// every backup holds the factory value.
inline IdentitySetup FactoryTablet() {
  IdentitySetup setup;
  for (const auto& entry : identity::Table()) {
    setup.variables.push_back({entry.name, identity::FactoryValue(entry)});
    setup.backups.push_back({entry.name, identity::FactoryValue(entry)});
  }
  return setup;
}

inline void Replace(std::vector<std::pair<std::string, Bytes>>& list, const std::string& name,
                    std::optional<Bytes> value) {
  std::erase_if(list, [&](const auto& item) { return item.first == name; });
  if (value) list.push_back({name, *value});
}

// Without the configuration driver, whose variable and mailbox traffic at
// every boot would shift the fault plan's counts.
inline void WithoutConfigurationDriver(BoardConfig& config) {
  std::erase_if(config.dxeImages, [](const std::string& name) { return name == "RpmbDataDxe" || name == "BoardAddonDxe"; });
}

inline BoardConfig IdentityBoard(const IdentitySetup& setup) {
  BoardConfig config = PresetBoard(*FindPreset("stock"));
  WithoutConfigurationDriver(config);
  auto variables = nlohmann::json::array();
  for (const auto& [name, data] : setup.variables) {
    if (name == "CLEANOA3") {
      variables.push_back({{"name", name}, {"guid", GuidToString(identity::VariableGuid())}, {"data", HexBytes(data)}});
    } else {
      variables.push_back(identity::StoreVariable(Id(name), data));
    }
  }
  config.spiFlash.nvramStore = {{"variables", variables}};
  // No early NVRAM selection: the store stays as the test made it, and the
  // fault plan's counts begin with the DXE images.
  config.peiImages.clear();
  for (const auto& [name, data] : setup.backups) config.spiFlash.regions.push_back(identity::BackupRegion(Id(name), data));
  return config;
}

// A variable as the NVRAM store in the flash holds it after the boot.
inline std::optional<Bytes> Stored(Board& board, const std::string& name) {
  auto store = board.Flash().View(SPI_NVRAM_OFFSET, nvram::kStoreSize);
  EFI_GUID guid = name == "CLEANOA3" ? identity::VariableGuid() : Id(name).guid;
  for (const auto& v : nvram::Parse(store).Variables()) {
    if (ToUtf8(v.name) == name && v.guid == guid) return v.data;
  }
  return std::nullopt;
}

inline std::optional<Bytes> Backup(Board& board, const std::string& name) {
  // The flash up to the entry's block: the rest of it need not get its bytes.
  const auto& entry = Id(name);
  return identity::ReadBackup(board.Flash().View(0, entry.Offset() + identity::Entry::kBlockSize), entry);
}

struct SpiOp {
  std::string ev;  // read, program, erase
  std::uint64_t offset;
  std::uint64_t length;
  bool operator==(const SpiOp&) const = default;
};

inline void PrintTo(const SpiOp& op, std::ostream* os) {
  *os << op.ev << " 0x" << std::hex << op.offset << "+0x" << op.length << std::dec;
}

// The flash operations of one boot inside the backup area.
inline std::vector<SpiOp> BackupAreaOps(Board& board, unsigned boot) {
  std::vector<SpiOp> ops;
  for (const auto& e : board.Tracer().Events()) {
    if (e.boot != boot || e.src != "spi" || (e.ev != "read" && e.ev != "program" && e.ev != "erase")) continue;
    auto offset = e.U("offset");
    if (offset >= identity::kAreaBase && offset < identity::kAreaBase + identity::kAreaSize) {
      ops.push_back({e.ev, offset, e.U("length")});
    }
  }
  return ops;
}

// The eight block reads of a pass, in table order.
inline std::vector<SpiOp> EightReads() {
  std::vector<SpiOp> ops;
  for (const auto& entry : identity::Table()) ops.push_back({"read", entry.Offset(), 0x1000});
  return ops;
}

// What the driver decided in a boot: its "..._PRESENT" and "NOT EQUAL" lines.
inline std::vector<std::string> Decisions(const BootResult& boot) {
  std::vector<std::string> lines;
  for (const auto& line : boot.debug) {
    if (line.image != "NvIdentityBackup") continue;
    if (line.text.find("PRESENT :") != std::string::npos || line.text.find("NOT EQUAL :") != std::string::npos) {
      lines.push_back(line.text);
    }
  }
  return lines;
}

// Variables the driver wrote (restores) in a boot.
inline std::vector<std::string> VariablesSetBy(Board& board, unsigned boot, const std::string& who) {
  std::vector<std::string> names;
  for (const auto& e : board.Tracer().Events()) {
    if (e.boot == boot && e.src == "variable" && (e.ev == "set" || e.ev == "delete") && e.S("who") == who) {
      names.push_back(e.S("name"));
    }
  }
  return names;
}

}  // namespace vboard::test
