#include "Presets.h"

#include "Board/BoardSchema.h"

namespace vboard {

namespace {
// The firmware of the stock board, in dispatch order. Each image joins its
// list here once it is built.
const std::vector<std::string> kStockPeiImages = {};
const std::vector<std::string> kStockDxeImages = {"SpiNvStore", "HashServiceDxe"};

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

const std::vector<Preset> kPresets = {
    {"stock", "the stock KP630X board: default platform, stock firmware, no scripted input or faults", Stock},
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
