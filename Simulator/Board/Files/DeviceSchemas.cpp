/*
 * Collects the settings and fault schemas that registered devices supply, and builds ready-made
 * fields for fault parameters. Those fields check a value through BoardValue and store it in a
 * JSON object under the parameter's name.
 */
#include "Board/Files/DeviceSchemas.h"

namespace vboard {

std::vector<DeviceSchema> DeviceSchemas() {
  std::vector<DeviceSchema> schemas;
  for (const auto& r : BoardDeviceRegistry().All()) {
    // Devices without settings are left out, though their faults are still collected below.
    if (r.settings) schemas.push_back({r.name, r.settings});
  }
  return schemas;
}

std::vector<FaultPointSchema> FaultPointSchemas() {
  std::vector<FaultPointSchema> schemas;
  for (const auto& r : BoardDeviceRegistry().All()) schemas.insert(schemas.end(), r.faults.begin(), r.faults.end());
  return schemas;
}

BoardField<nlohmann::json> FaultParamNumber(const char* name, std::uint64_t max) {
  // The lambda keeps the pointer, not a copy, so the name must outlive the field; a string literal
  // does.
  return {name, [name, max](const BoardValue& v, nlohmann::json& p) { p[name] = v.Unsigned(0, max, true); }};
}

BoardField<nlohmann::json> FaultParamFlag(const char* name) {
  return {name, [name](const BoardValue& v, nlohmann::json& p) { p[name] = v.Bool(); }};
}

BoardField<nlohmann::json> FaultParamMode(std::vector<std::string> modes) {
  return {"mode", [modes](const BoardValue& v, nlohmann::json& p) {
            auto mode = v.String();
            for (const auto& m : modes) {
              if (m == mode) {
                p["mode"] = mode;
                return;
              }
            }
            v.Expected("one of " + JoinNames(modes));
          }};
}

}  // namespace vboard
