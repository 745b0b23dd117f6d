// The SPI NOR flash behind the system controller (chip select 0 of its SPI
// bus). Its array is the board's persistent spi.bin; a new board's flash is
// provisioned with the NVRAM store at its SPI offset and the regions the
// board names outside it.
#include <algorithm>

#include "Board/Files/BoardDirectory.h"
#include "Board/Files/DeviceSchemas.h"
#include "Board/Storage/NvramImage.h"
#include "Core/Hex.h"
#include "Devices/SpiNorFlash.h"

namespace vboard {

namespace {

const BoardSchema<SpiFlashSettings> kSpiFlashSchema(
    "the SPI flash settings",
    {
        {"size_kb",
         [](const BoardValue& v, SpiFlashSettings& s) {
           auto kb = v.Unsigned(64, 64 * 1024);
           if (kb % 4) v.Fail("the flash size must be a multiple of 4 KiB");
           // The firmware keeps the NVRAM store and, above it, the identity
           // backup area at fixed offsets; a smaller flash holds neither.
           constexpr std::uint64_t kStoreEnd = SPI_NVRAM_OFFSET + NVRAM_STORE_SIZE;
           constexpr std::uint64_t kNeeded =
               std::max<std::uint64_t>(kStoreEnd, IDENTITY_BACKUP_AREA_BASE + IDENTITY_BACKUP_AREA_SIZE);
           const std::string need = "it needs at least " + std::to_string(kNeeded / 1024) +
                                    " KiB for the NVRAM store and the identity backup area (" +
                                    Hex(IDENTITY_BACKUP_AREA_BASE) + "-" +
                                    Hex(IDENTITY_BACKUP_AREA_BASE + IDENTITY_BACKUP_AREA_SIZE - 1) + ")";
           if (kb * 1024 < kStoreEnd) {
             v.Fail("the NVRAM store of " + std::to_string(NVRAM_STORE_SIZE) + " bytes at offset " +
                    std::to_string(SPI_NVRAM_OFFSET) + " does not fit a flash of " + std::to_string(kb * 1024) +
                    " bytes; " + need);
           }
           if (kb * 1024 < kNeeded) v.Fail("a flash of " + std::to_string(kb) + " KiB is too small; " + need);
           s.size = kb * 1024;
         }},
        {"nvram",
         [](const BoardValue& v, SpiFlashSettings& s) {
           if (v.Json().is_null()) {
             s.nvramStore = nullptr;
             return;
           }
           try {
             nvram::BuildFromJson(nlohmann::json::parse(v.Json().dump()));
           } catch (const std::exception& e) {
             v.Fail(e.what());
           }
           s.nvramStore = nlohmann::json::parse(v.Json().dump());
         }},
    });

// The state file: a regular file of the flash's size (the flash reads and
// writes it itself, and saves only what changed).
void Load(SpiNorFlash& flash, const std::filesystem::path& file) { flash.Load(file); }

void Save(const SpiNorFlash& flash, const std::filesystem::path& file) { flash.Save(file); }

void Provision(SpiNorFlash& flash, const BoardConfig& config) {
  if (!config.spiFlash.nvramStore.is_null()) {
    auto store = nvram::BuildFromJson(config.spiFlash.nvramStore);
    if (!flash.Contains(SPI_NVRAM_OFFSET, store.size())) {
      throw std::invalid_argument("the NVRAM store of " + std::to_string(store.size()) + " bytes at offset " +
                                  std::to_string(SPI_NVRAM_OFFSET) + " does not fit a flash of " +
                                  std::to_string(flash.Size()) + " bytes");
    }
    flash.Write(SPI_NVRAM_OFFSET, store);
  }
  for (const auto& region : config.spiFlash.regions) {
    if (!flash.Contains(region.offset, region.bytes.size())) {
      throw std::invalid_argument("SPI flash region at offset " + std::to_string(region.offset) + " of " +
                                  std::to_string(region.bytes.size()) + " bytes lies outside the flash");
    }
    flash.Write(region.offset, region.bytes);
  }
}
}  // namespace

DeviceRegistration SpiFlashDevice() {
  return {
      .name = "spi_flash",
      .settings = SettingsIn(&BoardConfig::spiFlash, kSpiFlashSchema),
      .make =
          [](const BoardConfig& config, BoardDevices&) {
            return MakeDevice(std::make_unique<SpiNorFlash>(config.spiFlash.size),
                              {.provision = Provision,
                               .load = Load,
                               .save = Save,
                               .state = [](const SpiNorFlash& flash) { return FlashStateJson(InspectFlash(flash.Bytes())); }});
          },
      .stateFile = kSpiImageName,
      .wiring = {.buses = {{"spi", 0, 0}}},
      .faults = {{"spi.program",
                  {"an SPI program fault",
                   {FaultParamMode({"ignore", "power-cut"}), FaultParamNumber("after_bytes", kBoardU32Max),
                    FaultParamFlag("random")}}},
                 {"spi.read",
                  {"an SPI read fault",
                   {FaultParamMode({"corrupt", "flip"}), FaultParamNumber("xor", 0xFF), FaultParamNumber("bits", 4096)}}},
                 {"spi.erase", {"an SPI erase fault", {FaultParamMode({"ignore", "power-cut"}), FaultParamFlag("random")}}}},
  };
}

}  // namespace vboard
