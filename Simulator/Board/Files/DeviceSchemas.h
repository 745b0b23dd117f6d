// What device models accept from a board file, one table each:
//  - the settings under "devices": a row names the device's key and the
//    function that validates its object and stores it in the BoardConfig
//    (usually a BoardSchema applied to the device's settings);
//  - the parameters of device fault points: a row names the fault point and
//    the fields a fault rule for it may carry besides point, nth, count and
//    status.
// A key under "devices" or a rule parameter that no row accepts is an error.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Board/BoardConfig.h"
#include "Board/Files/BoardSchema.h"

namespace vboard {

struct DeviceSchema {
  std::string name;  // key under "devices"
  std::function<void(const BoardValue& settings, BoardConfig& config)> apply;
};
const std::vector<DeviceSchema>& DeviceSchemas();

struct FaultPointSchema {
  std::string point;                   // FaultRule::point
  BoardSchema<nlohmann::json> params;  // fields stored into FaultRule::params
};
const std::vector<FaultPointSchema>& FaultPointSchemas();

}  // namespace vboard
