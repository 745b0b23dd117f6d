// The board's one clock: virtual, deterministic, in nanoseconds since power-on.
// It moves only when something advances it (a Stall, the fixed cost of a
// device-register access, an idle jump to the next deadline, a test). Device
// latencies are callbacks scheduled on it; UEFI timers are a second deadline
// source that the event system plugs in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vboard {

class Clock {
 public:
  using Callback = std::function<void()>;

  std::uint64_t NowNs() const { return now_; }
  std::uint64_t NowUs() const { return now_ / 1000; }

  // Device events: run `callback` when the clock reaches `timeNs`.
  std::uint64_t At(std::uint64_t timeNs, Callback callback);
  std::uint64_t After(std::uint64_t delayNs, Callback callback) { return At(now_ + delayNs, std::move(callback)); }
  void Cancel(std::uint64_t id);
  bool Pending(std::uint64_t id) const;

  // Move time forward by `deltaNs`, running every device callback and timer
  // deadline that falls inside the interval in time order.
  void Advance(std::uint64_t deltaNs);
  // Move to the earliest deadline (idle); false when nothing is scheduled.
  bool IdleToNextDeadline();
  std::optional<std::uint64_t> NextDeadline() const;

  // UEFI timers plug in here: `next` reports their earliest deadline, `fire`
  // is called when the clock reaches it.
  struct TimerSource {
    std::function<std::optional<std::uint64_t>()> next;
    std::function<void()> fire;
  };
  void SetTimerSource(TimerSource source) {
    timers_ = std::move(source);
    earliestTimer_ = kNever;
  }
  // The source's earliest armed deadline, whether or not its interrupt may be
  // taken now (kNever: none armed). No timer can fire before it, so an
  // advance that ends earlier does not ask the source.
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  void SetEarliestTimer(std::uint64_t timeNs) { earliestTimer_ = timeNs; }

  // Per-boot virtual-time budget; passing it ends the boot as a hang.
  void SetBudgetNs(std::uint64_t budget) { budget_ = budget; }
  std::uint64_t BudgetNs() const { return budget_; }

  // Power-on: time 0, nothing scheduled.
  void Reset();

 private:
  void RunUntil(std::uint64_t target);
  void CheckBudget() const;

  std::uint64_t now_ = 0;
  std::uint64_t nextId_ = 1;
  std::uint64_t budget_ = 0;  // 0: unlimited
  // Ordered by (time, id) so that equal times run in scheduling order.
  std::map<std::pair<std::uint64_t, std::uint64_t>, Callback> events_;
  std::map<std::uint64_t, std::uint64_t> idToTime_;
  TimerSource timers_;
  std::uint64_t earliestTimer_ = kNever;
};

}  // namespace vboard
