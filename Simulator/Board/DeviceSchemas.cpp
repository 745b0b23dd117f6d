#include "DeviceSchemas.h"

namespace vboard {

// No device model takes board-file settings yet. A row looks like
//   {"ec", [](const BoardValue& v, BoardConfig& c) { kEcSchema.Apply(v, c.ec); }},
const std::vector<DeviceSchema>& DeviceSchemas() {
  static const std::vector<DeviceSchema> schemas = {};
  return schemas;
}

// No fault point takes parameters yet. A row looks like
//   {"spi.program", {"an SPI program fault", {{"after_bytes", [](const BoardValue& v, nlohmann::json& p) {
//        p["after_bytes"] = v.Unsigned(1, 0x1000000); }}}}},
const std::vector<FaultPointSchema>& FaultPointSchemas() {
  static const std::vector<FaultPointSchema> schemas = {};
  return schemas;
}

}  // namespace vboard
