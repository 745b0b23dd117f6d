// Events, TPL and timers: notify functions run at their TPL, at once when
// signalled from below, deferred while the TPL is raised, in TPL then signal
// order; timers fire as virtual time passes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/BootEnd.h"
#include "Core/Events.h"
#include "Support/TestPlatform.h"

namespace vboard {
namespace {

struct Recorder {
  std::vector<std::string> calls;
  EFI_BOOT_SERVICES* bs = nullptr;
};

struct Tagged {
  Recorder* recorder;
  std::string tag;
  EFI_EVENT signalFromInside = nullptr;  // signalled by this notify function
};

void EFIAPI Record(EFI_EVENT, void* context) {
  auto* t = static_cast<Tagged*>(context);
  EFI_TPL tpl = t->recorder->bs->RaiseTPL(TPL_HIGH_LEVEL);
  t->recorder->bs->RestoreTPL(tpl);
  t->recorder->calls.push_back(t->tag + "@" + std::to_string(tpl));
  if (t->signalFromInside) {
    t->recorder->bs->SignalEvent(t->signalFromInside);
    t->recorder->calls.push_back(t->tag + "-end");
  }
}

class EventsTest : public ::testing::Test {
 protected:
  test::TestPlatform tp;
  Recorder rec{{}, tp.bs()};

  EFI_EVENT Make(UINT32 type, EFI_TPL tpl, Tagged& tag, const EFI_GUID* group = nullptr) {
    EFI_EVENT e = nullptr;
    EFI_STATUS s = group ? tp.bs()->CreateEventEx(type, tpl, Record, &tag, group, &e)
                         : tp.bs()->CreateEvent(type, tpl, Record, &tag, &e);
    EXPECT_EQ(s, EFI_SUCCESS);
    return e;
  }
};

TEST_F(EventsTest, SignalFromLowerTplRunsAtOnceAtTheNotifyTpl) {
  Tagged a{&rec, "a"};
  EFI_EVENT e = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, a);
  ASSERT_EQ(tp.bs()->SignalEvent(e), EFI_SUCCESS);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"a@8"}));
  EXPECT_EQ(tp->Events().CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
}

TEST_F(EventsTest, RaisedTplDefersAndRestoreRunsHighestTplFirstThenSignalOrder) {
  Tagged c1{&rec, "c1"}, c2{&rec, "c2"}, n1{&rec, "n1"}, n2{&rec, "n2"};
  EFI_EVENT ec1 = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, c1);
  EFI_EVENT ec2 = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, c2);
  EFI_EVENT en1 = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, n1);
  EFI_EVENT en2 = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, n2);
  EFI_TPL old = tp.bs()->RaiseTPL(TPL_HIGH_LEVEL);
  for (EFI_EVENT e : {ec2, en2, ec1, en1}) tp.bs()->SignalEvent(e);
  EXPECT_TRUE(rec.calls.empty());
  tp.bs()->RestoreTPL(old);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"n2@16", "n1@16", "c2@8", "c1@8"}));
}

TEST_F(EventsTest, NotifyAtCallbackDoesNotRunWhileAtCallbackAndSignalTwiceRunsOnce) {
  Tagged a{&rec, "a"};
  EFI_EVENT e = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, a);
  EFI_TPL old = tp.bs()->RaiseTPL(TPL_CALLBACK);
  tp.bs()->SignalEvent(e);
  tp.bs()->SignalEvent(e);
  EXPECT_TRUE(rec.calls.empty());
  tp.bs()->RestoreTPL(old);
  EXPECT_EQ(rec.calls.size(), 1u);
  tp.bs()->SignalEvent(e);  // a notify-signal event can be signalled again once its notify ran
  EXPECT_EQ(rec.calls.size(), 2u);
}

TEST_F(EventsTest, NotifySignallingAHigherEventPreemptsItself) {
  Tagged n{&rec, "n"}, c{&rec, "c"};
  EFI_EVENT en = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, n);
  c.signalFromInside = en;
  EFI_EVENT ec = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, c);
  tp.bs()->SignalEvent(ec);
  // The TPL_NOTIFY notify runs inside the SignalEvent that the callback
  // makes, before the callback goes on.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"c@8", "n@16", "c-end"}));
}

TEST_F(EventsTest, GroupSignalReachesEveryMemberAndClosedEventsAreGone) {
  static const EFI_GUID group = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  Tagged a{&rec, "a"}, b{&rec, "b"}, c{&rec, "c"};
  EFI_EVENT ea = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, a, &group);
  Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, b, &group);
  EFI_EVENT ec = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, c, &group);
  ASSERT_EQ(tp.bs()->CloseEvent(ec), EFI_SUCCESS);
  tp.bs()->SignalEvent(ea);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"b@16", "a@8"}));
  EXPECT_EQ(tp.bs()->SignalEvent(ec), EFI_INVALID_PARAMETER);
  EXPECT_EQ(tp.bs()->CloseEvent(ec), EFI_INVALID_PARAMETER);
}

TEST_F(EventsTest, ClosingAQueuedEventDropsItsNotification) {
  Tagged a{&rec, "a"};
  EFI_EVENT e = Make(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, a);
  EFI_TPL old = tp.bs()->RaiseTPL(TPL_NOTIFY);
  tp.bs()->SignalEvent(e);
  tp.bs()->CloseEvent(e);
  tp.bs()->RestoreTPL(old);
  EXPECT_TRUE(rec.calls.empty());
}

struct CreateCase {
  const char* name;
  UINT32 type;
  EFI_TPL tpl;
  bool notify;
  bool group;
  EFI_STATUS expected;
};

class CreateEventRules : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateEventRules, StatusMatchesTheRules) {
  test::TestPlatform tp;
  const auto& c = GetParam();
  static const EFI_GUID group = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  static Tagged tag{nullptr, "x"};
  EFI_EVENT e = nullptr;
  EFI_STATUS s = tp.bs()->CreateEventEx(c.type, c.tpl, c.notify ? Record : nullptr, &tag, c.group ? &group : nullptr, &e);
  EXPECT_EQ(s, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Events, CreateEventRules,
    ::testing::Values(CreateCase{"plain", 0, 0, false, false, EFI_SUCCESS},
                      CreateCase{"signal_callback", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, true, false, EFI_SUCCESS},
                      CreateCase{"signal_without_function", EVT_NOTIFY_SIGNAL, TPL_CALLBACK, false, false, EFI_INVALID_PARAMETER},
                      CreateCase{"signal_at_application", EVT_NOTIFY_SIGNAL, TPL_APPLICATION, true, false, EFI_INVALID_PARAMETER},
                      CreateCase{"signal_at_high", EVT_NOTIFY_SIGNAL, TPL_HIGH_LEVEL, true, false, EFI_INVALID_PARAMETER},
                      CreateCase{"signal_and_wait", EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT, TPL_NOTIFY, true, false, EFI_INVALID_PARAMETER},
                      CreateCase{"unknown_type_bit", 0x00000001, 0, false, false, EFI_INVALID_PARAMETER},
                      CreateCase{"exit_boot_services_type_with_group", EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY, true, true, EFI_INVALID_PARAMETER},
                      CreateCase{"timer_wait", EVT_TIMER | EVT_NOTIFY_WAIT, TPL_CALLBACK, true, false, EFI_SUCCESS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventsTest, TimersFireAsStallPassesTheirDeadline) {
  Tagged periodic{&rec, "p"}, once{&rec, "r"};
  EFI_EVENT p = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, periodic);
  EFI_EVENT r = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_NOTIFY, once);
  ASSERT_EQ(tp.bs()->SetTimer(p, TimerPeriodic, 200000), EFI_SUCCESS);  // 20 ms
  ASSERT_EQ(tp.bs()->SetTimer(r, TimerRelative, 500000), EFI_SUCCESS);  // 50 ms
  tp.bs()->Stall(19999);
  EXPECT_TRUE(rec.calls.empty());
  tp.bs()->Stall(1);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"p@8"}));
  tp.bs()->Stall(80000);  // to 100 ms: periodic at 40, 60, 80, 100; relative at 50
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"p@8", "p@8", "r@16", "p@8", "p@8", "p@8"}));
  ASSERT_EQ(tp.bs()->SetTimer(p, TimerCancel, 0), EFI_SUCCESS);
  tp.bs()->Stall(100000);
  EXPECT_EQ(rec.calls.size(), 6u);
}

TEST_F(EventsTest, ReArmedClosedAndCancelledTimersLeaveNoStaleDeadline) {
  Tagged a{&rec, "a"}, b{&rec, "b"}, c{&rec, "c"};
  EFI_EVENT ea = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, a);
  EFI_EVENT eb = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, b);
  EFI_EVENT ec = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, c);
  auto& clock = tp->Time();
  const auto start = clock.NowNs();
  tp.bs()->SetTimer(ea, TimerRelative, 300);  // 30 us, then moved out to 90 us
  tp.bs()->SetTimer(ea, TimerRelative, 900);
  tp.bs()->SetTimer(eb, TimerRelative, 100);  // 10 us, then cancelled
  tp.bs()->SetTimer(eb, TimerCancel, 0);
  tp.bs()->SetTimer(ec, TimerRelative, 200);  // 20 us, then closed
  EXPECT_EQ(clock.NextDeadline(), start + 20'000);
  tp.bs()->CloseEvent(ec);
  EXPECT_EQ(clock.NextDeadline(), start + 90'000);
  // b comes due before a but was created after it: one interrupt that finds
  // both expired signals them in creation order.
  tp.bs()->SetTimer(eb, TimerRelative, 500);
  EFI_TPL old = tp.bs()->RaiseTPL(TPL_HIGH_LEVEL);
  tp.bs()->Stall(100);
  tp.bs()->RestoreTPL(old);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"a@8", "b@8"}));
  EXPECT_EQ(clock.NextDeadline(), std::nullopt);
}

TEST_F(EventsTest, TimerIsNotTakenWhileTplIsHighAndIsTakenOnRestore) {
  Tagged a{&rec, "a"};
  EFI_EVENT e = Make(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, a);
  tp.bs()->SetTimer(e, TimerRelative, 10);  // 1 us
  EFI_TPL old = tp.bs()->RaiseTPL(TPL_HIGH_LEVEL);
  tp.bs()->Stall(100);
  EXPECT_TRUE(rec.calls.empty());
  tp.bs()->RestoreTPL(old);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"a@8"}));
}

TEST_F(EventsTest, WaitForEventIdlesToTheTimerAndChecksWaitEvents) {
  EFI_EVENT timer = nullptr;
  ASSERT_EQ(tp.bs()->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
  tp.bs()->SetTimer(timer, TimerRelative, 30000000);  // 3 s
  UINTN index = 99;
  auto before = tp->Time().NowUs();
  ASSERT_EQ(tp.bs()->WaitForEvent(1, &timer, &index), EFI_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(tp->Time().NowUs() - before, 3000000u);
  EXPECT_EQ(tp.bs()->CheckEvent(timer), EFI_NOT_READY);  // the wait consumed the signal

  Tagged w{&rec, "w"};
  EFI_EVENT waitEvent = Make(EVT_NOTIFY_WAIT, TPL_NOTIFY, w);
  EXPECT_EQ(tp.bs()->CheckEvent(waitEvent), EFI_NOT_READY);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"w@16"}));  // checking runs its notify function

  Tagged s{&rec, "s"};
  EFI_EVENT signalEvent = Make(EVT_NOTIFY_SIGNAL, TPL_NOTIFY, s);
  EXPECT_EQ(tp.bs()->CheckEvent(signalEvent), EFI_INVALID_PARAMETER);

  EFI_TPL old = tp.bs()->RaiseTPL(TPL_CALLBACK);
  EXPECT_EQ(tp.bs()->WaitForEvent(1, &timer, &index), EFI_UNSUPPORTED);
  tp.bs()->RestoreTPL(old);
}

TEST_F(EventsTest, WaitingForWhatNothingCanSignalEndsTheBootAsAHang) {
  EFI_EVENT lonely = nullptr;
  ASSERT_EQ(tp.bs()->CreateEvent(0, 0, nullptr, nullptr, &lonely), EFI_SUCCESS);
  UINTN index = 0;
  try {
    tp.bs()->WaitForEvent(1, &lonely, &index);
    FAIL() << "WaitForEvent returned";
  } catch (const BootEnded& end) {
    EXPECT_EQ(end.kind, EndKind::Hang);
  }
}

TEST_F(EventsTest, TplMisuseIsReportedNotObeyed) {
  EFI_TPL old = tp.bs()->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(tp.bs()->RaiseTPL(TPL_CALLBACK), static_cast<EFI_TPL>(TPL_NOTIFY));  // lowering through RaiseTPL
  EXPECT_EQ(tp->Events().CurrentTpl(), static_cast<EFI_TPL>(TPL_NOTIFY));
  tp.bs()->RestoreTPL(old);
  tp.bs()->RestoreTPL(TPL_NOTIFY);  // raising through RestoreTPL
  EXPECT_EQ(tp->Events().CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));
  EXPECT_EQ(tp->FaultReports().size(), 2u);
}

}  // namespace
}  // namespace vboard
