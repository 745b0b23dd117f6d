// Reading the device-specific parameters of a fault rule, with a clear
// message when a board file or a test gives a parameter of the wrong kind.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "Core/FaultPlan.h"

namespace vboard {

// A non-negative integer parameter; nullopt when the rule does not give it.
inline std::optional<std::uint64_t> FaultNumber(const FaultRule& rule, const char* key) {
  auto it = rule.params.find(key);
  if (it == rule.params.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  throw std::invalid_argument("fault rule '" + rule.point + "': \"" + key + "\" must be a non-negative integer");
}

inline bool FaultFlag(const FaultRule& rule, const char* key) {
  auto it = rule.params.find(key);
  if (it == rule.params.end()) return false;
  if (!it->is_boolean()) throw std::invalid_argument("fault rule '" + rule.point + "': \"" + key + "\" must be true or false");
  return it->get<bool>();
}

inline std::string FaultMode(const FaultRule& rule) {
  auto it = rule.params.find("mode");
  if (it == rule.params.end() || !it->is_string()) {
    throw std::invalid_argument("fault rule '" + rule.point + "' needs a \"mode\" string");
  }
  return it->get<std::string>();
}

}  // namespace vboard
