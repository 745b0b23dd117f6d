// What device models accept from a board file, as the board-file parser
// reads it from the device registrations (Board/Registry/DeviceRegistry.h):
//  - the settings under "devices": a row names the device's key and the
//    function that validates its object and stores it in the BoardConfig;
//  - the parameters of device fault points: a row names the fault point and
//    the fields a fault rule for it may carry besides point, nth, count and
//    status.
// A key under "devices" or a rule parameter that no row accepts is an error.
// The field builders below are the ones the registrations share.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Board/BoardConfig.h"
#include "Board/Files/BoardSchema.h"
#include "Board/Registry/DeviceRegistry.h"

namespace vboard {

inline constexpr std::uint64_t kBoardU32Max = 0xFFFFFFFFull;

struct DeviceSchema {
  std::string name;  // key under "devices"
  std::function<void(const BoardValue& settings, BoardConfig& config)> apply;
};
std::vector<DeviceSchema> DeviceSchemas();
std::vector<FaultPointSchema> FaultPointSchemas();

// Fault-rule parameters: an integer up to `max` (hex in messages), a flag,
// and "mode", one of `modes`.
BoardField<nlohmann::json> FaultParamNumber(const char* name, std::uint64_t max);
BoardField<nlohmann::json> FaultParamFlag(const char* name);
BoardField<nlohmann::json> FaultParamMode(std::vector<std::string> modes);

}  // namespace vboard
