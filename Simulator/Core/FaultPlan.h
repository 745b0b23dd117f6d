// Faults are data: "the Nth call of X fails with Y". Platform services and
// device models ask the plan at each of their fault points; a rule names the
// point, which calls it hits, and what happens (a status, or a device action
// with parameters). Tests sweep N over a table; a board file can carry rules.
//
// A rule may fire in chosen boots only: `boots` lists the boot numbers it
// counts in (from 1), and `once` keeps it to the first boot in which it fires
// (the board remembers that across its power cycles). Faults with a random
// outcome (which bits an interrupted erase left) draw it from the plan's seed,
// the boot, the point and the call, so a seed gives the same outcome again.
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
  std::vector<std::uint64_t> boots;  // boots it may fire in (empty: every boot)
  bool once = false;                 // only in the first boot it fires in
  nlohmann::json params = nlohmann::json::object();  // device-specific details
};

class FaultPlan {
 public:
  void Add(FaultRule rule) {
    rules_.push_back(std::move(rule));
    fired_.push_back(false);
    spent_.push_back(false);
  }
  void Clear() {
    rules_.clear();
    fired_.clear();
    spent_.clear();
    calls_.clear();
  }
  const std::vector<FaultRule>& Rules() const { return rules_; }

  // The boot this plan counts in (from 1), and the seed of random outcomes.
  void SetBoot(std::uint64_t boot) { boot_ = boot; }
  std::uint64_t Boot() const { return boot_; }
  void SetSeed(std::uint64_t seed) { seed_ = seed; }
  std::uint64_t Seed() const { return seed_; }
  // Rule `index` fired in this plan's boot; a rule marked spent never fires
  // (a "once" rule that fired in an earlier boot).
  bool Fired(std::size_t index) const { return index < fired_.size() && fired_[index]; }
  void MarkSpent(std::size_t index) {
    if (index < spent_.size()) spent_[index] = true;
  }
  // A random value for the current call of `point` (the call Hit counted
  // last), from the seed, the boot and `salt`: the same inputs give the same
  // value, whatever else the boot did.
  std::uint64_t Draw(const std::string& point, std::uint64_t salt = 0) const;

  // Count one call of `point`; the matching rule, if this call fails.
  const FaultRule* Hit(const std::string& point);
  std::uint64_t Calls(const std::string& point) const;
  // Forget the call counts (a new boot counts from one again).
  void ResetCounts() { calls_.clear(); }

  // Parse a rule from JSON ({"point":..,"nth":..,"count":..,"status":..,...}).
  static FaultRule FromJson(const nlohmann::json& j);

 private:
  std::vector<FaultRule> rules_;
  std::vector<bool> fired_;
  std::vector<bool> spent_;
  std::map<std::string, std::uint64_t> calls_;
  std::uint64_t boot_ = 1;
  std::uint64_t seed_ = 0;
};

}  // namespace vboard
