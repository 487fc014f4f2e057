#include "system/ltimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/thread_id.h"
#include "system/lmutex.h"
#include "system/ltask.h"
#include "system/sysclock.h"
#include "tests/support/wait_for.h"

namespace {
namespace file_ltimer_test {

using vztest::WaitFor;

// Records the order of the calls and the thread they ran on.
struct Journal {
  std::mutex m;
  std::string order;
  std::vector<LTask *> threads;
  size_t Count() {
    std::lock_guard<std::mutex> lock(m);
    return order.size();
  }
};

struct Mark : LTimerCallbackInterface {
  Mark(Journal *j, char l) : journal(j), letter(l) {}
  Journal *journal;
  char letter;
  void OnTimer() override {
    std::lock_guard<std::mutex> lock(journal->m);
    journal->order += letter;
    journal->threads.push_back(LTask::Current());
  }
};

LTask *TimerThread() {
  LMutexGuard lock(BigLock);
  return TimerService.GetThread();
}

TEST(LTimerService, EventsRunByDueTickAndInScheduleOrder) {
  Journal journal;
  Mark marks[4] = {{&journal, 'A'}, {&journal, 'B'}, {&journal, 'C'}, {&journal, 'D'}};
  LTimerEvent events[4];
  {
    // Scheduled under one hold of the BigLock, so none runs before all are in the list.
    LMutexGuard lock(BigLock);
    const uint32_t now = GetSysTicks();
    EXPECT_TRUE(TimerService.Schedule(&events[0], now + 5, &marks[0], false));
    EXPECT_TRUE(TimerService.Schedule(&events[1], now + 5, &marks[1], false));
    EXPECT_TRUE(TimerService.Schedule(&events[2], now + 2, &marks[2], false));
    EXPECT_TRUE(TimerService.Schedule(&events[3], now + 5, &marks[3], false));
    EXPECT_TRUE(events[0].IsArmed());
    EXPECT_EQ(events[2].GetDue(), now + 2);
  }
  ASSERT_TRUE(WaitFor([&] { return journal.Count() == 4; }));
  EXPECT_EQ(journal.order, "CABD");
  LTask *timer = TimerThread();
  ASSERT_NE(timer, nullptr);
  EXPECT_STREQ(timer->GetName(), "Timer");
  EXPECT_EQ(timer->GetValue(), 2);
  for (LTask *t : journal.threads) EXPECT_EQ(t, timer);
  // A run event stays armed until it is scheduled again or cancelled.
  EXPECT_TRUE(events[0].IsArmed());
  events[0].Cancel();
  EXPECT_FALSE(events[0].IsArmed());
}

TEST(LTimerService, RunNowCallsBackInTheCallersThread) {
  Journal journal;
  Mark mark(&journal, 'N');
  LTimerEvent event;
  EXPECT_GT(BigLock.Lock(), 0);  // an outer hold stays with the caller during the callback
  EXPECT_TRUE(event.Start(0, &mark, true));
  EXPECT_EQ(BigLock.GetCount(), 1);
  BigLock.Unlock();
  ASSERT_EQ(journal.Count(), 1u);
  EXPECT_EQ(journal.threads[0], LTask::Current());
  EXPECT_FALSE(event.IsArmed());

  // A later due tick is scheduled even with the flag (far enough ahead that no tick passes
  // between the reading of the clock in Start and the test in the service).
  EXPECT_TRUE(event.Start(50, &mark, true));
  ASSERT_TRUE(WaitFor([&] { return journal.Count() == 2; }));
  EXPECT_EQ(journal.threads[1], TimerThread());
}

TEST(LTimerService, CancelledEventsDoNotRun) {
  Journal journal;
  Mark late(&journal, 'L'), soon(&journal, 'S');
  LTimerEvent cancelled, kept;
  {
    // Under one hold of the BigLock, so the cancelled event cannot come due on a slow machine.
    LMutexGuard lock(BigLock);
    EXPECT_TRUE(cancelled.Start(2, &late, false));
    EXPECT_TRUE(kept.Start(5, &soon, false));
    cancelled.Cancel();
  }
  ASSERT_TRUE(WaitFor([&] { return journal.Count() == 1; }));
  EXPECT_EQ(journal.order, "S");
  // Rescheduling an armed event moves it rather than adding it twice.
  EXPECT_TRUE(kept.Start(100000, &soon, false));
  EXPECT_TRUE(kept.Start(1, &soon, false));
  ASSERT_TRUE(WaitFor([&] { return journal.Count() == 2; }));
  SleepTicks(5);
  EXPECT_EQ(journal.order, "SS");
}

// Reschedules itself until it has run three times.
struct Repeater : LTimerCallbackInterface {
  LTimerEvent event;
  std::atomic<int> runs{0};
  void OnTimer() override {
    if (++runs < 3) {
      EXPECT_TRUE(event.Start(1, this, false));
    }
  }
};

// Blocks inside its callback until released.
struct Blocker : LTimerCallbackInterface {
  std::atomic<bool> entered{false}, release{false}, returned{false};
  void OnTimer() override {
    entered = true;
    WaitFor([&] { return release.load(); });
    returned = true;
  }
};

TEST(LTimerService, CallbacksMayRescheduleTheirOwnEvent) {
  Repeater r;
  EXPECT_TRUE(r.event.Start(0, &r, false));
  ASSERT_TRUE(WaitFor([&] { return r.runs == 3; }));
  r.event.Cancel();
  EXPECT_EQ(r.runs, 3);
}

TEST(LTimerService, DestroyingAnEventWaitsForItsRunningCallback) {
  Blocker blocker;
  auto event = std::make_unique<LTimerEvent>();
  EXPECT_TRUE(event->Start(0, &blocker, false));
  ASSERT_TRUE(WaitFor([&] { return blocker.entered.load(); }));

  std::atomic<int32_t> destroyerId{0};
  std::atomic<bool> returnedBeforeDestroyed{false};
  std::thread destroyer([&] {
    destroyerId = plat::CurrentThreadId();
    event.reset();
    returnedBeforeDestroyed = blocker.returned.load();
  });
  ASSERT_TRUE(WaitFor([&] { return destroyerId != 0; }));
  EXPECT_TRUE(vztest::WaitUntilAsleep(destroyerId));  // blocked until the running call returns
  blocker.release = true;
  destroyer.join();
  EXPECT_TRUE(returnedBeforeDestroyed);
}

TEST(LTimerService, DestructorStopsItsThread) {
  Journal journal;
  Mark mark(&journal, 'X');
  LTimerEvent event;
  auto service = std::make_unique<LTimerService>();
  EXPECT_TRUE(service->Schedule(&event, GetSysTicks(), &mark, false));
  ASSERT_TRUE(WaitFor([&] { return journal.Count() == 1; }));
  LTask *thread = nullptr;
  {
    LMutexGuard lock(BigLock);
    thread = service->GetThread();
  }
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(thread, TimerThread());
  EXPECT_FALSE(LTask::WaitForEnd(thread, 0));
  service.reset();
  EXPECT_TRUE(LTask::WaitForEnd(thread, 0));
}

TEST(LTimerService, StoppedServiceStartsNoThread) {
  Journal journal;
  Mark mark(&journal, 'Z');
  LTimerEvent event;
  LTimerService service;
  service.Stop();
  EXPECT_FALSE(service.Schedule(&event, GetSysTicks() + 1, &mark, false));
  EXPECT_FALSE(service.StartThread());
  service.Cancel(&event);
}

TEST(LTaskWaitList, WakeAllWakesEveryWaiter) {
  LTaskWaitList list;
  EXPECT_FALSE(list.Wait(0));
  EXPECT_FALSE(list.Wait(-3));
  EXPECT_FALSE(list.Wait(2));  // nobody wakes it: the time-out

  constexpr int kWaiters = 3;
  std::atomic<int> woken{0};
  int waiting = 0;  // BigLock
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&] {
      // Counted and listed under one hold of the BigLock, so the count shows who is in the list.
      LMutexGuard lock(BigLock);
      ++waiting;
      if (list.Wait(30000)) ++woken;
    });
  }
  ASSERT_TRUE(WaitFor([&] {
    LMutexGuard lock(BigLock);
    return waiting == kWaiters;
  }));
  list.WakeAll();
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(woken, kWaiters);
}

}  // namespace file_ltimer_test
}  // namespace
