// Faults are data: "the Nth call of X fails with Y". Platform services and
// device models ask the plan at each of their fault points; a rule names the
// point, which calls it hits, and what happens (a status, or a device action
// with parameters). Tests sweep N over a table; a board file can carry rules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vboard {

struct FaultRule {
  std::string point;            // "AllocatePool", "spi.program", ...
  std::uint64_t nth = 1;        // first call that fails (1-based)
  std::uint64_t count = 1;      // how many calls from there (0: every later call)
  std::uint32_t status = 0;     // EFI_STATUS to return, when the point returns one
  nlohmann::json params = nlohmann::json::object();  // device-specific details
};

class FaultPlan {
 public:
  void Add(FaultRule rule) { rules_.push_back(std::move(rule)); }
  void Clear() { rules_.clear(); calls_.clear(); }
  const std::vector<FaultRule>& Rules() const { return rules_; }

  // Count one call of `point`; the matching rule, if this call fails.
  const FaultRule* Hit(const std::string& point);
  std::uint64_t Calls(const std::string& point) const;
  // Forget the call counts (a new boot counts from one again).
  void ResetCounts() { calls_.clear(); }

  // Parse a rule from JSON ({"point":..,"nth":..,"count":..,"status":..,...}).
  static FaultRule FromJson(const nlohmann::json& j);

 private:
  std::vector<FaultRule> rules_;
  std::map<std::string, std::uint64_t> calls_;
};

}  // namespace vboard
