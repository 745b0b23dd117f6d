#include "Presets.h"

#include "Board/BoardSchema.h"
#include "Board/IdentityBackupImage.h"
#include "Core/Events.h"
#include "Core/Trace.h"

namespace vboard {

namespace {
// The firmware of the stock board, in dispatch order. Each image joins its
// list here once it is built.
const std::vector<std::string> kStockPeiImages = {};
const std::vector<std::string> kStockDxeImages = {"SpiNvStore", "NvIdentityBackup", "EsrtPublishDxe", "RomImageCheckDxe", "HashServiceDxe"};

BoardConfig Stock() {
  BoardConfig config;
  config.peiImages = kStockPeiImages;
  config.dxeImages = kStockDxeImages;
  // A firmware update or a setting change resets the board; let it come up
  // again a few times before the run stops.
  config.maxBoots = 4;
  // The platform's configuration database: token 41 holds the address of
  // the security engine's status page.
  config.pcds[41] = PcdToken{PcdType::U64, config.securityEngine.statusPage, {}};
  return config;
}

// After an NVRAM wipe: the store lost the identity variables, the SPI
// backup area still holds the factory values.
BoardConfig NvramWipe() {
  BoardConfig config = Stock();
  for (const auto& entry : identity::Table()) {
    config.spiFlash.regions.push_back(identity::BackupRegion(entry, identity::FactoryValue(entry)));
  }
  return config;
}

// A new SKU written for good: the store holds the factory identity with the
// new SKU and "CLEANOA3" = 1, the backups still hold the old SKU.
BoardConfig IdentityReset() {
  BoardConfig config = Stock();
  auto variables = nlohmann::json::array();
  for (const auto& entry : identity::Table()) {
    auto value = identity::FactoryValue(entry);
    config.spiFlash.regions.push_back(identity::BackupRegion(entry, value));
    if (entry.name == "KOVASKU") {
      std::fill(value.begin(), value.end(), 0);
      const std::string sku = "KP630X-W128-EU";
      std::copy(sku.begin(), sku.end(), value.begin());
    }
    variables.push_back(identity::StoreVariable(entry, value));
  }
  const std::uint8_t request[] = {1, 0, 0, 0};
  variables.push_back({{"name", "CLEANOA3"}, {"guid", GuidToString(identity::VariableGuid())}, {"data", HexBytes(request)}});
  config.spiFlash.nvramStore = {{"variables", variables}};
  return config;
}

const std::vector<Preset> kPresets = {
    {"stock", "the stock KP630X board: default platform, stock firmware, no scripted input or faults", Stock},
    {"nvram-wipe", "identity variables wiped from the NVRAM store, their backups still in SPI: restored at ready-to-boot",
     NvramWipe},
    {"identity-reset",
     "a new SKU with \"CLEANOA3\" = 1: the identity backups are erased at ready-to-boot, backed up anew at the next boot",
     IdentityReset},
};
}  // namespace

const std::vector<Preset>& Presets() { return kPresets; }

const Preset* FindPreset(std::string_view name) {
  for (const auto& preset : kPresets) {
    if (preset.name == name) return &preset;
  }
  return nullptr;
}

BoardConfig PresetBoard(const Preset& preset) {
  BoardConfig config = preset.make();
  config.name = preset.name;
  config.description = preset.description;
  return config;
}

std::string PresetNames() {
  std::vector<std::string> names;
  for (const auto& preset : kPresets) names.push_back(preset.name);
  return JoinNames(names);
}

}  // namespace vboard
