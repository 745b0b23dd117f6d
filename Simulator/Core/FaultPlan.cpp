#include "Core/FaultPlan.h"

#include <stdexcept>

namespace vboard {

const FaultRule* FaultPlan::Hit(const std::string& point) {
  auto n = ++calls_[point];
  for (const auto& rule : rules_) {
    if (rule.point != point || n < rule.nth) continue;
    if (rule.count == 0 || n < rule.nth + rule.count) return &rule;
  }
  return nullptr;
}

std::uint64_t FaultPlan::Calls(const std::string& point) const {
  auto it = calls_.find(point);
  return it == calls_.end() ? 0 : it->second;
}

FaultRule FaultPlan::FromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw std::invalid_argument("a fault rule must be an object");
  FaultRule rule;
  rule.point = j.at("point").get<std::string>();
  if (j.contains("nth")) rule.nth = j.at("nth").get<std::uint64_t>();
  if (j.contains("count")) rule.count = j.at("count").get<std::uint64_t>();
  if (j.contains("status")) rule.status = j.at("status").get<std::uint32_t>();
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (it.key() != "point" && it.key() != "nth" && it.key() != "count" && it.key() != "status") {
      rule.params[it.key()] = it.value();
    }
  }
  if (rule.nth == 0) throw std::invalid_argument("fault rule '" + rule.point + "': nth counts from 1");
  return rule;
}

}  // namespace vboard
