#include "Core/FaultPlan.h"

#include <algorithm>
#include <stdexcept>

namespace vboard {

const FaultRule* FaultPlan::Hit(const std::string& point) {
  auto n = ++calls_[point];
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const auto& rule = rules_[i];
    if (rule.point != point || n < rule.nth || spent_[i]) continue;
    if (!rule.boots.empty() && std::find(rule.boots.begin(), rule.boots.end(), boot_) == rule.boots.end()) continue;
    if (rule.count == 0 || n < rule.nth + rule.count) {
      fired_[i] = true;
      return &rule;
    }
  }
  return nullptr;
}

namespace {
// SplitMix64: a well-mixed 64-bit value from each input.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
}  // namespace

std::uint64_t FaultPlan::Draw(const std::string& point, std::uint64_t salt) const {
  std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a over the point's name
  for (unsigned char c : point) h = (h ^ c) * 0x100000001B3ull;
  return Mix(Mix(Mix(Mix(seed_) ^ boot_) ^ h) ^ Calls(point)) ^ Mix(salt);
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
    if (it.key() == "boots") {
      if (!it.value().is_array()) throw std::invalid_argument("fault rule '" + rule.point + "': \"boots\" is a list");
      for (const auto& b : it.value()) {
        if (!b.is_number_unsigned() || b.get<std::uint64_t>() == 0) {
          throw std::invalid_argument("fault rule '" + rule.point + "': boots count from 1");
        }
        rule.boots.push_back(b.get<std::uint64_t>());
      }
    } else if (it.key() == "once") {
      if (!it.value().is_boolean()) throw std::invalid_argument("fault rule '" + rule.point + "': \"once\" is true or false");
      rule.once = it.value().get<bool>();
    } else if (it.key() != "point" && it.key() != "nth" && it.key() != "count" && it.key() != "status") {
      rule.params[it.key()] = it.value();
    }
  }
  if (rule.nth == 0) throw std::invalid_argument("fault rule '" + rule.point + "': nth counts from 1");
  return rule;
}

}  // namespace vboard
