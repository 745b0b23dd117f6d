// Events, task priority levels and timers with UEFI semantics.
//
// A notify function runs at its own TPL: signalled from a lower TPL it runs at
// once; while the TPL is raised it waits until RestoreTPL lowers the TPL below
// it. Pending notifications run highest TPL first, in signal order within a
// TPL. Timers are armed on the board's clock and fire through a simulated
// timer interrupt, which is taken only below TPL_HIGH_LEVEL with interrupts
// enabled.
#pragma once

#include <Uefi/Uefi.h>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vboard {

class Platform;

extern const EFI_GUID kReadyToBootGroup;
extern const EFI_GUID kExitBootServicesGroup;
extern const EFI_GUID kVirtualAddressChangeGroup;

class EventSystem {
 public:
  explicit EventSystem(Platform& platform);
  ~EventSystem();

  // ---- boot services ----
  EFI_TPL RaiseTpl(EFI_TPL newTpl);
  void RestoreTpl(EFI_TPL oldTpl);
  EFI_STATUS CreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, const void* context,
                         const EFI_GUID* group, EFI_EVENT* event, bool ex, std::string owner = {});
  EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime);
  EFI_STATUS WaitForEvent(UINTN count, EFI_EVENT* events, UINTN* index);
  EFI_STATUS SignalEvent(EFI_EVENT event);
  EFI_STATUS CloseEvent(EFI_EVENT event);
  EFI_STATUS CheckEvent(EFI_EVENT event);

  // ---- platform side ----
  EFI_TPL CurrentTpl() const { return tpl_; }
  bool IsEvent(EFI_EVENT event) const;
  // Signal every event of a group (ready-to-boot, exit-boot-services, ...).
  void SignalGroup(const EFI_GUID& group);
  // Run the notify functions of a group directly, as the runtime core does
  // for the virtual-address change (no event machinery after ExitBootServices).
  void NotifyGroupDirect(const EFI_GUID& group);
  // Events created for a group, in creation order (for inspection).
  std::vector<EFI_EVENT> GroupMembers(const EFI_GUID& group) const;
  std::size_t OpenEventCount() const { return events_.size(); }
  // After ExitBootServices no timer interrupt is taken any more.
  void StopTimers() { timersStopped_ = true; }
  // Deliver a due timer interrupt now if it may be taken (used after the CPU
  // re-enables interrupts).
  void PollTimerInterrupt();
  std::string Describe(EFI_EVENT event) const;

 private:
  struct Event {
    std::uint64_t id = 0;
    UINT32 type = 0;
    EFI_TPL notifyTpl = 0;
    EFI_EVENT_NOTIFY notify = nullptr;
    const void* context = nullptr;
    std::optional<EFI_GUID> group;
    bool signaled = false;
    bool queued = false;
    bool timerArmed = false;
    std::uint64_t triggerNs = 0;
    std::uint64_t periodNs = 0;
    std::string owner;
  };
  Event* Find(EFI_EVENT event);
  const Event* Find(EFI_EVENT event) const;
  static EFI_EVENT HandleOf(std::uint64_t id);
  void SignalOne(Event& e);
  void QueueNotify(Event& e);
  void DispatchAbove(EFI_TPL tpl);
  bool InterruptDeliverable() const;
  std::optional<std::uint64_t> NextTimerDeadline() const;
  // Arm or disarm an event's timer, keeping `armed_` in step.
  void Arm(Event& e, std::uint64_t triggerNs);
  void Disarm(Event& e);
  void TimerInterrupt();

  Platform& platform_;
  EFI_TPL tpl_ = TPL_APPLICATION;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, Event> events_;
  std::map<EFI_TPL, std::deque<std::uint64_t>> queue_;
  // Armed timers by (deadline, event id): the earliest deadline is the first.
  std::set<std::pair<std::uint64_t, std::uint64_t>> armed_;
  bool timersStopped_ = false;
  bool inTimerInterrupt_ = false;
};

}  // namespace vboard
