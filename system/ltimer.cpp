#include "system/ltimer.h"

#include "system/debug.h"
#include "system/lmutex.h"
#include "system/ltask.h"
#include "system/sysclock.h"

LTimerService TimerService;

// ---- Task wait list -----------------------------------------------------------------------------

bool LTaskWaitList::Wait(int32_t ticks) {
  if (ticks < 1) return false;
  const uint64_t deadline = GetSysTicks64() + static_cast<uint64_t>(ticks);
  LMutexGuard lock(BigLock);
  LTaskWaiter waiter;
  waiter.task = LTask::Find(nullptr);
  waiter.bit = LTask::AllocSignal(waiter.task);
  if (waiter.bit < 0) return false;
  waiters_.AddTail(&waiter);
  waiter.linked = 1;
  const uint32_t arrived =
      LTask::WaitUntil(waiter.task, 1u << waiter.bit, static_cast<uint32_t>(deadline));
  if (waiter.linked) waiter.Remove();
  LTask::FreeSignal(waiter.task, waiter.bit);
  return arrived != 0;
}

void LTaskWaitList::WakeAll() {
  LMutexGuard lock(BigLock);
  while (LNode *node = waiters_.RemoveHead()) {
    LTaskWaiter *waiter = static_cast<LTaskWaiter *>(node);
    waiter->next = waiter->prev = nullptr;
    waiter->linked = 0;
    LTask::Signal(waiter->task, 1u << waiter->bit);
  }
}

// ---- Timer events -------------------------------------------------------------------------------

LTimerEvent::~LTimerEvent() {
  TimerService.Cancel(this);
  LMutexGuard lock(BigLock);
  Remove();
}

bool LTimerEvent::Start(int32_t delay, LTimerCallbackInterface *callback, bool runNow) {
  return TimerService.Schedule(this, GetSysTicks() + static_cast<uint32_t>(delay), callback,
                               runNow);
}

void LTimerEvent::Cancel() {
  TimerService.Cancel(this);
}

bool LTimerEvent::IsArmed() const {
  LMutexGuard lock(BigLock);
  return callback_ != nullptr;
}

uint32_t LTimerEvent::GetDue() const {
  LMutexGuard lock(BigLock);
  return due_;
}

// ---- Timer service ------------------------------------------------------------------------------

LTimerService::~LTimerService() {
  Stop();
  LMutexGuard lock(BigLock);
  waiters_.WakeAll();
  due_.DetachAll();
  // A schedule from a later destructor finds an empty list rather than stale links.
  due_.Init();
}

bool LTimerService::OnTimerThread() const {
  return thread_ != nullptr && LTask::Current() == thread_;
}

void LTimerService::WaitWhileRunning(const LTimerEvent *event) {
  if (OnTimerThread()) return;  // a callback handling its own event would wait for itself
  while (running_ == event) {
    // Only a caller without a free signal bit is refused at once; it polls instead.
    if (!waiters_.Wait(kIdleTicks) && running_ == event) SleepTicks(1);
  }
}

bool LTimerService::Schedule(LTimerEvent *event, uint32_t due, LTimerCallbackInterface *callback,
                             bool runNow) {
  LMutexGuard lock(BigLock);
  event->Remove();
  if (event->callback_) {
    WaitWhileRunning(event);
    // The callback may have scheduled its own event again meanwhile.
    event->Remove();
  }
  if (runNow && TickDiff(due, GetSysTicks()) < 1) {
    event->due_ = 0;
    event->callback_ = nullptr;
    // Only this call's level is given up: outer holds of the caller stay with it.
    BigLock.Unlock();
    if (callback) callback->OnTimer();
    (void)BigLock.Lock();  // the BigLock is static and always made
    return true;
  }
  event->due_ = due;
  event->callback_ = callback;

  // From the end backwards over every event due after the new one; equal ticks keep their order.
  LNode *before = nullptr;
  for (LNode *n = due_.Last(); n; n = due_.Before(n)) {
    if (TickDiff(due, static_cast<LTimerEvent *>(n)->due_) >= 0) break;
    before = n;
  }
  if (before) {
    event->InsertBefore(before);
  } else {
    due_.AddTail(event);
  }

  if (thread_) {
    if (due_.First() == event) LTask::Signal(thread_, mask_);
    return true;
  }
  return StartThread();
}

void LTimerService::Cancel(LTimerEvent *event) {
  LMutexGuard lock(BigLock);
  event->Remove();
  event->due_ = 0;
  event->callback_ = nullptr;
  // Also when the event was disarmed already: another thread's cancel may be waiting for the
  // same callback, and this caller may be about to free the event.
  WaitWhileRunning(event);
}

bool LTimerService::StartThread() {
  LMutexGuard lock(BigLock);
  if (thread_) return true;
  if (stop_) return false;
  thread_ = LTask::Create("Timer", 2, &LTimerService::ThreadMain, 4096, this, 0);
  return thread_ != nullptr;
}

void LTimerService::ThreadMain(void *service, int32_t) {
  static_cast<LTimerService *>(service)->Run();
}

void LTimerService::Run() {
  LMutexGuard lock(BigLock);
  LTask *self = LTask::Find(nullptr);
  const int32_t bit = LTask::AllocSignal(self);
  mask_ = bit >= 0 ? 1u << bit : 0;
  while (!stop_) {
    int32_t wait = kIdleTicks;
    while (!stop_) {
      LNode *first = due_.First();
      if (!first) break;
      LTimerEvent *event = static_cast<LTimerEvent *>(first);
      const int32_t left = TickDiff(event->due_, GetSysTicks());
      if (left > 0) {
        wait = left;
        break;
      }
      event->Remove();
      LTimerCallbackInterface *callback = event->callback_;
      if (!callback) continue;
      running_ = event;
      BigLock.Unlock();
      callback->OnTimer();
      (void)BigLock.Lock();  // the BigLock is static and always made
      running_ = nullptr;
      waiters_.WakeAll();
    }
    if (stop_) break;
    LTask::Wait(self, mask_, wait);
  }
  if (thread_ == self) thread_ = nullptr;
  mask_ = 0;
  LTask::FreeSignal(self, bit);
}

void LTimerService::Stop() {
  LMutexGuard lock(BigLock);
  stop_ = true;
  LTask *thread = thread_;
  if (!thread) return;
  LTask::Signal(thread, mask_);
  // A callback that stops the service ends its thread when it returns.
  if (OnTimerThread()) return;
  if (!LTask::WaitForEnd(thread, kStopTicks)) {
    printff("Timer: the thread did not end within %d ticks\n", kStopTicks);
  }
}
