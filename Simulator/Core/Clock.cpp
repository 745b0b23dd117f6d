#include "Core/Clock.h"

#include "Core/BootEnd.h"

namespace vboard {

std::uint64_t Clock::At(std::uint64_t timeNs, Callback callback) {
  if (timeNs < now_) timeNs = now_;
  auto id = nextId_++;
  events_.emplace(std::make_pair(timeNs, id), std::move(callback));
  idToTime_[id] = timeNs;
  return id;
}

void Clock::Cancel(std::uint64_t id) {
  auto it = idToTime_.find(id);
  if (it == idToTime_.end()) return;
  events_.erase({it->second, id});
  idToTime_.erase(it);
}

bool Clock::Pending(std::uint64_t id) const { return idToTime_.count(id) != 0; }

std::optional<std::uint64_t> Clock::NextDeadline() const {
  std::optional<std::uint64_t> next;
  if (!events_.empty()) next = events_.begin()->first.first;
  if (timers_.next && earliestTimer_ != kNever) {
    auto t = timers_.next();
    if (t && (!next || *t < *next)) next = t;
  }
  return next;
}

void Clock::RunUntil(std::uint64_t target) {
  // Nothing due by then (most register accesses and short stalls): only time moves.
  if ((events_.empty() || events_.begin()->first.first > target) && (!timers_.next || earliestTimer_ > target)) {
    if (target > now_) now_ = target;
    CheckBudget();
    return;
  }
  // Callbacks may advance the clock themselves (a notify function that stalls);
  // the loop re-reads the state after every callback.
  for (;;) {
    std::optional<std::uint64_t> deviceTime;
    if (!events_.empty()) deviceTime = events_.begin()->first.first;
    std::optional<std::uint64_t> timerTime;
    if (timers_.next && earliestTimer_ <= target) timerTime = timers_.next();
    bool device = deviceTime && *deviceTime <= target && (!timerTime || *deviceTime <= *timerTime);
    bool timer = !device && timerTime && *timerTime <= target;
    if (!device && !timer) break;
    if (device) {
      auto it = events_.begin();
      if (it->first.first > now_) now_ = it->first.first;
      auto callback = std::move(it->second);
      idToTime_.erase(it->first.second);
      events_.erase(it);
      CheckBudget();
      callback();
    } else {
      if (*timerTime > now_) now_ = *timerTime;
      CheckBudget();
      timers_.fire();
    }
  }
  if (target > now_) now_ = target;
  CheckBudget();
}

void Clock::Advance(std::uint64_t deltaNs) { RunUntil(now_ + deltaNs); }

bool Clock::IdleToNextDeadline() {
  auto next = NextDeadline();
  if (!next) return false;
  RunUntil(*next > now_ ? *next : now_);
  return true;
}

void Clock::CheckBudget() const {
  if (budget_ != 0 && now_ > budget_) {
    EndBoot(EndKind::Hang, "virtual-time budget of " + std::to_string(budget_ / 1000) + " us spent");
  }
}

void Clock::Reset() {
  now_ = 0;
  events_.clear();
  idToTime_.clear();
}

}  // namespace vboard
