#include "Board/Files/BoardDirectory.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <Platform/PlatformMemoryMap.h>

#include "Board/Board.h"
#include "Board/Files/BoardFile.h"
#include "Board/Files/BoardSchema.h"
#include "Core/Hex.h"
#include "Core/HostFile.h"
#include "Board/Registry/DeviceRegistry.h"
#include "Devices/SpiNorFlash.h"

namespace vboard {

namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t kStoreOffset = SPI_NVRAM_OFFSET;
}

void CreateBoardDirectory(const Preset& preset, const fs::path& directory) {
  std::error_code error;
  std::vector<std::string> files = {kBoardFileName};
  for (const auto& device : BoardDeviceRegistry().All()) {
    if (!device.stateFile.empty()) files.push_back(device.stateFile);
  }
  for (const auto& name : files) {
    if (fs::exists(directory / name, error)) {
      throw std::runtime_error("'" + directory.string() + "' already holds a board (" + name +
                               "); choose a new directory");
    }
  }
  fs::create_directories(directory, error);
  if (error) throw std::runtime_error("cannot create '" + directory.string() + "': " + error.message());

  BoardConfig config = PresetBoard(preset);
  config.directory = NormalDirectory(directory).string();
  Board board(config);
  board.Save();

  std::string text = nlohmann::ordered_json{{"base", preset.name}, {"description", preset.description}}.dump(2) + "\n";
  ReplaceFile(directory, kBoardFileName,
              {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, "the board file");
}

BoardInspection InspectBoardDirectory(const fs::path& directory) {
  std::error_code error;
  if (!fs::is_directory(directory, error) || !fs::exists(directory / kSpiImageName, error)) {
    throw std::runtime_error("'" + directory.string() + "' has no readable " + kSpiImageName +
                             " (make a board directory with vboard init)");
  }
  // Read as a boot reads it: the board file and every device's state file,
  // with the same checks, so that inspect refuses what boot refuses.
  BoardConfig config = LoadBoardFile(directory);
  BoardDevices devices(BoardDeviceRegistry(), config);
  devices.Restore(config, config.directory);
  auto result = InspectFlash(std::as_const(devices.Get<SpiNorFlash>("spi_flash")).Bytes());
  result.directory = directory;
  return result;
}

BoardInspection InspectFlash(std::span<const std::uint8_t> flash) {
  BoardInspection result;
  result.flashSize = flash.size();
  auto region = [&](std::uint64_t offset, std::uint64_t size, std::string name) {
    if (offset >= flash.size()) return;
    size = std::min<std::uint64_t>(size, flash.size() - offset);
    auto begin = flash.begin() + static_cast<std::ptrdiff_t>(offset);
    auto programmed = static_cast<std::uint64_t>(std::count_if(begin, begin + static_cast<std::ptrdiff_t>(size),
                                                               [](std::uint8_t b) { return b != 0xFF; }));
    result.flashMap.push_back({offset, size, std::move(name), programmed});
  };
  region(0, kStoreOffset, "blocks 0-1");
  region(kStoreOffset, nvram::kStoreSize, "NVRAM store");
  region(kStoreOffset + nvram::kStoreSize, flash.size(), "rest");

  if (flash.size() > kStoreOffset) {
    auto size = std::min<std::uint64_t>(nvram::kStoreSize, flash.size() - kStoreOffset);
    std::span<const std::uint8_t> store(flash.data() + kStoreOffset, size);
    result.storeErased = std::all_of(store.begin(), store.end(), [](std::uint8_t b) { return b == 0xFF; });
    result.store = nvram::Parse(store);
    result.variables = result.store.Variables();
  } else {
    result.storeErased = true;
  }
  return result;
}

std::string DescribeRegion(const BoardInspection& inspection, const FlashRegion& region) {
  if (region.programmed == 0) return "erased";
  if (region.name == "NVRAM store") {
    const auto& store = inspection.store;
    if (!store.headerValid) return "not an NVRAM store (" + std::to_string(region.programmed) + " bytes programmed)";
    std::string text = std::to_string(inspection.variables.size()) +
                       (inspection.variables.size() == 1 ? " variable, " : " variables, ") + Hex(store.freeOffset) +
                       " of " + Hex(region.size) + " bytes used";
    if (!store.problems.empty()) text += "; " + store.problems.front();
    return text;
  }
  return std::to_string(region.programmed) + " bytes programmed";
}

nlohmann::ordered_json FlashStateJson(const BoardInspection& inspection) {
  auto map = nlohmann::ordered_json::array();
  for (const auto& region : inspection.flashMap) {
    map.push_back({{"offset", region.offset},
                   {"size", region.size},
                   {"name", region.name},
                   {"programmed", region.programmed},
                   {"state", DescribeRegion(inspection, region)}});
  }
  return {{"size", inspection.flashSize},
          {"flash_map", map},
          {"store",
           {{"header_valid", inspection.store.headerValid},
            {"erased", inspection.storeErased},
            {"used", inspection.store.freeOffset},
            {"problems", inspection.store.problems}}}};
}

}  // namespace vboard
