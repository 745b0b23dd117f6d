#include "Core/Events.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Core/BootEnd.h"
#include "Core/Cpu.h"
#include "Core/IoBus.h"
#include "Core/Platform.h"
#include "Core/Protocols.h"
#include "Core/GuidText.h"

#include <Guid/StandardGuids.h>

namespace vboard {

const EFI_GUID kReadyToBootGroup = EFI_EVENT_GROUP_READY_TO_BOOT;
const EFI_GUID kExitBootServicesGroup = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
const EFI_GUID kVirtualAddressChangeGroup = EFI_EVENT_GROUP_VIRTUAL_ADDRESS_CHANGE;

namespace {
// Event handles are opaque tokens: never dereferenced, never reused.
constexpr std::uintptr_t kHandleBase = 0xE7E00000;
constexpr std::uintptr_t kHandleStep = 0x10;

bool ValidNotifyTpl(EFI_TPL tpl) { return tpl == TPL_CALLBACK || tpl == TPL_NOTIFY; }
}  // namespace

EventSystem::EventSystem(Platform& platform) : platform_(platform) {
  platform_.Time().SetTimerSource({[this] { return NextTimerDeadline(); }, [this] { TimerInterrupt(); }});
}

EventSystem::~EventSystem() { platform_.Time().SetTimerSource({}); }

EFI_EVENT EventSystem::HandleOf(std::uint64_t id) {
  return reinterpret_cast<EFI_EVENT>(kHandleBase + id * kHandleStep);
}

EventSystem::Event* EventSystem::Find(EFI_EVENT event) {
  auto value = reinterpret_cast<std::uintptr_t>(event);
  if (value < kHandleBase || (value - kHandleBase) % kHandleStep) return nullptr;
  auto it = events_.find((value - kHandleBase) / kHandleStep);
  return it == events_.end() ? nullptr : &it->second;
}

const EventSystem::Event* EventSystem::Find(EFI_EVENT event) const {
  return const_cast<EventSystem*>(this)->Find(event);
}

bool EventSystem::IsEvent(EFI_EVENT event) const { return Find(event) != nullptr; }

std::string EventSystem::Describe(EFI_EVENT event) const {
  auto* e = Find(event);
  if (!e) return "invalid event";
  return "event " + std::to_string(e->id) + (e->owner.empty() ? "" : " of " + e->owner);
}

// ---------------------------------------------------------------- TPL

EFI_TPL EventSystem::RaiseTpl(EFI_TPL newTpl) {
  EFI_TPL old = tpl_;
  if (newTpl < old || newTpl > TPL_HIGH_LEVEL) {
    platform_.ReportFault("event", "RaiseTPL to " + std::to_string(newTpl) + " from " + std::to_string(old));
    if (newTpl > TPL_HIGH_LEVEL) return old;
  }
  if (newTpl >= old) tpl_ = newTpl;
  return old;
}

void EventSystem::RestoreTpl(EFI_TPL oldTpl) {
  if (oldTpl > tpl_) {
    platform_.ReportFault("event", "RestoreTPL to " + std::to_string(oldTpl) + " above " + std::to_string(tpl_));
    return;
  }
  bool wasHigh = tpl_ >= TPL_HIGH_LEVEL;
  DispatchAbove(oldTpl);
  tpl_ = oldTpl;
  // Lowering below TPL_HIGH_LEVEL re-enables interrupts: a timer that came
  // due meanwhile is taken now.
  if (wasHigh && oldTpl < TPL_HIGH_LEVEL) PollTimerInterrupt();
}

void EventSystem::DispatchAbove(EFI_TPL floor) {
  for (;;) {
    // Highest pending TPL above the floor.
    auto it = queue_.rbegin();
    while (it != queue_.rend() && it->second.empty()) ++it;
    if (it == queue_.rend() || it->first <= floor) return;
    EFI_TPL level = it->first;
    std::uint64_t id = it->second.front();
    it->second.pop_front();
    auto found = events_.find(id);
    if (found == events_.end()) continue;  // closed while queued
    Event& e = found->second;
    e.queued = false;
    if (e.type & EVT_NOTIFY_SIGNAL) e.signaled = false;
    EFI_TPL saved = tpl_;
    tpl_ = level;
    auto notify = e.notify;
    auto context = const_cast<void*>(e.context);
    platform_.Tracer().Emit("event", "notify", {{"id", id}, {"tpl", level}, {"owner", e.owner}});
    notify(HandleOf(id), context);
    tpl_ = saved;
  }
}

// ---------------------------------------------------------------- create/close

EFI_STATUS EventSystem::CreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const void* context,
                                    const EFI_GUID* group, EFI_EVENT* event, bool ex, std::string owner) {
  if (event == nullptr) return EFI_INVALID_PARAMETER;
  std::optional<EFI_GUID> eventGroup;
  if (group) eventGroup = *group;
  if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
    if (ex && group) return EFI_INVALID_PARAMETER;
    eventGroup = type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? kExitBootServicesGroup : kVirtualAddressChangeGroup;
    type = type == EVT_SIGNAL_EXIT_BOOT_SERVICES ? EVT_NOTIFY_SIGNAL : (EVT_NOTIFY_SIGNAL | EVT_RUNTIME);
  }
  constexpr UINT32 kKnown = EVT_TIMER | EVT_RUNTIME | EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL;
  if (type & ~kKnown) return EFI_INVALID_PARAMETER;
  if ((type & EVT_NOTIFY_SIGNAL) && (type & EVT_NOTIFY_WAIT)) return EFI_INVALID_PARAMETER;
  if (type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) {
    if (notify == nullptr || !ValidNotifyTpl(notifyTpl)) return EFI_INVALID_PARAMETER;
  }
  Event e;
  e.id = nextId_++;
  e.type = type;
  e.notifyTpl = notifyTpl;
  e.notify = notify;
  e.context = context;
  e.group = eventGroup;
  e.owner = std::move(owner);
  Json fields = {{"id", e.id}, {"type", type}, {"tpl", notifyTpl}, {"owner", e.owner}};
  if (eventGroup) fields["group"] = GuidToString(*eventGroup);
  events_.emplace(e.id, e);
  *event = HandleOf(e.id);
  platform_.Tracer().Emit("event", "create", std::move(fields));
  return EFI_SUCCESS;
}

EFI_STATUS EventSystem::CloseEvent(EFI_EVENT event) {
  auto* e = Find(event);
  if (!e) return EFI_INVALID_PARAMETER;
  std::uint64_t id = e->id;
  platform_.Tracer().Emit("event", "close", {{"id", id}});
  Disarm(*e);
  events_.erase(id);
  for (auto& [level, q] : queue_) {
    for (auto it = q.begin(); it != q.end();) it = (*it == id) ? q.erase(it) : it + 1;
  }
  platform_.Protocols().OnEventClosed(event);
  return EFI_SUCCESS;
}

// ---------------------------------------------------------------- signal

void EventSystem::QueueNotify(Event& e) {
  if (e.queued) return;
  e.queued = true;
  queue_[e.notifyTpl].push_back(e.id);
}

void EventSystem::SignalOne(Event& e) {
  if (e.signaled) return;
  e.signaled = true;
  if (e.type & EVT_NOTIFY_SIGNAL) QueueNotify(e);
}

EFI_STATUS EventSystem::SignalEvent(EFI_EVENT event) {
  auto* e = Find(event);
  if (!e) return EFI_INVALID_PARAMETER;
  Json fields = {{"id", e->id}};
  if (e->group) {
    auto group = *e->group;
    fields["group"] = GuidToString(group);
    platform_.Tracer().Emit("event", "signal", std::move(fields));
    for (auto& [id, other] : events_) {
      if (other.group && *other.group == group) SignalOne(other);
    }
  } else {
    platform_.Tracer().Emit("event", "signal", std::move(fields));
    SignalOne(*e);
  }
  DispatchAbove(tpl_);
  return EFI_SUCCESS;
}

void EventSystem::SignalGroup(const EFI_GUID& group) {
  platform_.Tracer().Emit("event", "signal-group", {{"group", GuidToString(group)}});
  for (auto& [id, e] : events_) {
    if (e.group && *e.group == group) SignalOne(e);
  }
  DispatchAbove(tpl_);
}

void EventSystem::NotifyGroupDirect(const EFI_GUID& group) {
  std::vector<std::uint64_t> ids;
  for (auto& [id, e] : events_) {
    if (e.group && *e.group == group && e.notify) ids.push_back(id);
  }
  // Higher TPL first, creation order within a TPL.
  std::stable_sort(ids.begin(), ids.end(),
                   [&](auto a, auto b) { return events_.at(a).notifyTpl > events_.at(b).notifyTpl; });
  for (auto id : ids) {
    auto it = events_.find(id);
    if (it == events_.end()) continue;
    platform_.Tracer().Emit("event", "notify", {{"id", id}, {"tpl", it->second.notifyTpl}, {"owner", it->second.owner}});
    it->second.notify(HandleOf(id), const_cast<void*>(it->second.context));
  }
}

std::vector<EFI_EVENT> EventSystem::GroupMembers(const EFI_GUID& group) const {
  std::vector<EFI_EVENT> out;
  for (auto& [id, e] : events_) {
    if (e.group && *e.group == group) out.push_back(HandleOf(id));
  }
  return out;
}

EFI_STATUS EventSystem::CheckEvent(EFI_EVENT event) {
  auto* e = Find(event);
  if (!e) return EFI_INVALID_PARAMETER;
  if (e->type & EVT_NOTIFY_SIGNAL) return EFI_INVALID_PARAMETER;
  std::uint64_t id = e->id;
  if (!e->signaled && (e->type & EVT_NOTIFY_WAIT)) {
    QueueNotify(*e);
    DispatchAbove(tpl_);
  }
  auto it = events_.find(id);
  if (it != events_.end() && it->second.signaled) {
    it->second.signaled = false;
    return EFI_SUCCESS;
  }
  return EFI_NOT_READY;
}

EFI_STATUS EventSystem::WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index) {
  if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  if (tpl_ != TPL_APPLICATION) return EFI_UNSUPPORTED;
  for (;;) {
    for (UINTN i = 0; i < count; ++i) {
      EFI_STATUS status = CheckEvent(events[i]);
      if (status != EFI_NOT_READY) {
        *index = i;
        return status;
      }
    }
    if (!platform_.Time().IdleToNextDeadline()) {
      EndBoot(EndKind::Hang, "WaitForEvent: nothing is left that could signal the awaited events");
    }
  }
}

// ---------------------------------------------------------------- timers

EFI_STATUS EventSystem::SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  auto* e = Find(event);
  if (!e || !(e->type & EVT_TIMER)) return EFI_INVALID_PARAMETER;
  if (type != TimerCancel && type != TimerPeriodic && type != TimerRelative) return EFI_INVALID_PARAMETER;
  Disarm(*e);
  if (type == TimerCancel) return EFI_SUCCESS;
  // 100 ns units; a zero delay means the next timer tick.
  std::uint64_t delay = triggerTime * 100;
  if (delay == 0) delay = platform_.Config().timerTickNs;
  e->periodNs = type == TimerPeriodic ? delay : 0;
  Arm(*e, platform_.Time().NowNs() + delay);
  return EFI_SUCCESS;
}

void EventSystem::Arm(Event& e, std::uint64_t triggerNs) {
  Disarm(e);
  e.timerArmed = true;
  e.triggerNs = triggerNs;
  armed_.emplace(triggerNs, e.id);
  platform_.Time().SetEarliestTimer(armed_.begin()->first);
}

void EventSystem::Disarm(Event& e) {
  if (e.timerArmed) {
    armed_.erase({e.triggerNs, e.id});
    platform_.Time().SetEarliestTimer(armed_.empty() ? Clock::kNever : armed_.begin()->first);
  }
  e.timerArmed = false;
}

bool EventSystem::InterruptDeliverable() const {
  return !timersStopped_ && !inTimerInterrupt_ && tpl_ < TPL_HIGH_LEVEL && platform_.Processor().InterruptsEnabled();
}

std::optional<std::uint64_t> EventSystem::NextTimerDeadline() const {
  if (armed_.empty() || !InterruptDeliverable()) return std::nullopt;
  return armed_.begin()->first;
}

void EventSystem::TimerInterrupt() {
  // The interrupt handler runs at TPL_HIGH_LEVEL, signals every expired
  // timer, and returns to the interrupted TPL, which dispatches the
  // notifications above it.
  inTimerInterrupt_ = true;
  EFI_TPL interrupted = tpl_;
  tpl_ = TPL_HIGH_LEVEL;
  std::uint64_t now = platform_.Time().NowNs();
  // The expired timers are signalled in creation order, whatever their
  // deadlines, so that notifications of one TPL queue in that order.
  std::vector<std::uint64_t> expired;
  for (auto it = armed_.begin(); it != armed_.end() && it->first <= now; ++it) expired.push_back(it->second);
  std::sort(expired.begin(), expired.end());
  for (auto id : expired) {
    Event& e = events_.at(id);
    if (e.periodNs) {
      std::uint64_t next = e.triggerNs;
      while (next <= now) next += e.periodNs;
      Arm(e, next);
    } else {
      Disarm(e);
    }
    SignalOne(e);
  }
  inTimerInterrupt_ = false;
  DispatchAbove(interrupted);
  tpl_ = interrupted;
}

void EventSystem::PollTimerInterrupt() {
  auto next = NextTimerDeadline();
  if (next && *next <= platform_.Time().NowNs()) TimerInterrupt();
}

}  // namespace vboard
