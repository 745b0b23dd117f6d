// Board directories: a board file (board.json) beside the state the board's
// persistent devices keep across power cycles and runs, one file per device
// as its registration names it (Board/Registry/DeviceRegistry.h): spi.bin
// (the SPI flash, raw) and emmc-nvram.bin (the eMMC's default NVRAM image,
// raw), among others.
// `vboard boot --board DIR` loads them at the start and saves them after
// every boot; `vboard init` makes a directory, `vboard inspect` reads one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "Board/Storage/NvramImage.h"
#include "Board/Files/Presets.h"

namespace vboard {

inline constexpr const char* kBoardFileName = "board.json";
inline constexpr const char* kSpiImageName = "spi.bin";
inline constexpr const char* kEmmcNvramName = "emmc-nvram.bin";

// A new board directory for a preset: board.json naming the preset, and the
// devices as a new board of that preset has them. Throws std::runtime_error
// when the directory already holds a board or cannot be written.
void CreateBoardDirectory(const Preset& preset, const std::filesystem::path& directory);

struct FlashRegion {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::string name;
  std::uint64_t programmed = 0;  // bytes that are not 0xFF
};

struct BoardInspection {
  std::filesystem::path directory;
  std::uint64_t flashSize = 0;
  std::vector<FlashRegion> flashMap;  // blocks 0-1, the NVRAM store, the rest
  nvram::ParseResult store;           // the NVRAM store at SPI offset 0x2000
  std::vector<Variable> variables;    // its valid variables, latest copies, in store order
  bool storeErased = false;           // the store's blocks are blank
};

// Read a board directory's flash. Throws std::runtime_error when it has no
// spi.bin or the file cannot be read.
BoardInspection InspectBoardDirectory(const std::filesystem::path& directory);
// The same reading of a flash image in memory (the live board's flash);
// `directory` stays empty.
BoardInspection InspectFlash(std::span<const std::uint8_t> flash);
// What a region of the flash holds, in a few words: "erased", the NVRAM
// store's variables and bytes used, or how many bytes are programmed.
std::string DescribeRegion(const BoardInspection& inspection, const FlashRegion& region);
// {"size", "flash_map": [{"offset", "size", "name", "programmed", "state"}],
//  "store": {"header_valid", "erased", "used", "problems"}}: the flash as the
// devices view shows it.
nlohmann::ordered_json FlashStateJson(const BoardInspection& inspection);

}  // namespace vboard
