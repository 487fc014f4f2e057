// Callbacks at given ticks, run on the task "Timer", and the task wait list, on which tasks wait
// until another thread wakes them all.
//
// The service keeps its events in a list ordered by due tick, guarded by the BigLock, and runs each
// callback with the BigLock released. After an event has been cancelled or destroyed its callback
// is neither running nor called again.
#pragma once

#include <cstdint>

#include "system/lnode.h"

class LTask;

// ---- Task wait list -----------------------------------------------------------------------------

// One waiting task; lives on the waiting thread's stack.
struct LTaskWaiter : LNode {
  LTask *task = nullptr;
  int32_t bit = -1;    // its signal bit, -1 when none
  int16_t linked = 0;  // still in the list (not yet woken)
};

class LTaskWaitList {
 public:
  // Waits at most ticks for WakeAll; true when woken by it. ticks < 1 answers false at once, as
  // does a caller without a free signal bit. Gives up the BigLock while it waits.
  bool Wait(int32_t ticks);
  // Wakes every task waiting right now.
  void WakeAll();

 private:
  LNodeList waiters_;  // of LTaskWaiter; BigLock
};

// ---- Timer events -------------------------------------------------------------------------------

class LTimerCallbackInterface {
 public:
  // Called once when the event is due: on the thread "Timer" without the BigLock, or with the
  // run-now flag in the arming thread.
  virtual void OnTimer() = 0;

 protected:
  ~LTimerCallbackInterface() = default;
};

class LTimerService;

// An event of the timer service (the global TimerService). Idle → armed and in the list → running
// (out of the list, callback under way) → armed, not in the list (ran) → armed again or cancelled.
class LTimerEvent : public LNode {
 public:
  LTimerEvent() = default;
  // Cancels (waiting for a callback that runs on the timer thread right now) and unlinks.
  // Callback objects that derive from their event should cancel in their own destructor, before
  // their own parts are gone.
  virtual ~LTimerEvent();
  LTimerEvent(const LTimerEvent &) = delete;
  LTimerEvent &operator=(const LTimerEvent &) = delete;

  // Schedules the callback delay ticks from now. With runNow and a delay below 1 the callback
  // runs at once in the caller's thread. False only when the timer thread could not be started
  // (the event stays scheduled and runs when a later schedule starts the thread).
  [[nodiscard]] bool Start(int32_t delay, LTimerCallbackInterface *callback, bool runNow);
  // Disarms the event; waits for a callback that runs on the timer thread right now.
  void Cancel();

  bool IsArmed() const;
  uint32_t GetDue() const;

 private:
  friend class LTimerService;
  uint32_t due_ = 0;                             // tick at which it is due; BigLock
  LTimerCallbackInterface *callback_ = nullptr;  // null when not armed; BigLock
};

class LTimerService {
 public:
  // Waits of the thread when nothing is due, and of callers for a running callback (ten hours).
  static constexpr int32_t kIdleTicks = 3600000;
  // How long Stop waits for the thread's end.
  static constexpr int32_t kStopTicks = 6000;

  LTimerService() = default;
  // Stops the thread (waiting for its end), wakes every waiter and detaches every event.
  ~LTimerService();
  LTimerService(const LTimerService &) = delete;
  LTimerService &operator=(const LTimerService &) = delete;

  // Arms event for the tick due with callback (see LTimerEvent::Start). Events of equal due ticks
  // run in the order in which they were scheduled.
  [[nodiscard]] bool Schedule(LTimerEvent *event, uint32_t due, LTimerCallbackInterface *callback,
                              bool runNow);
  // Disarms event and takes it out of the list; when its callback is running on the timer thread
  // and the caller is another thread, returns only after the callback has returned.
  void Cancel(LTimerEvent *event);

  // Starts the thread "Timer" unless it runs; false when stopping or the start failed.
  [[nodiscard]] bool StartThread();
  // Ends the thread for good (waits at most kStopTicks for it); later schedules start none.
  void Stop();

  // The record of the thread "Timer", or null. BigLock.
  LTask *GetThread() const { return thread_; }

 private:
  static void ThreadMain(void *service, int32_t);
  void Run();
  bool OnTimerThread() const;
  // Waits, BigLock held, until event's callback is no longer running (from other threads only).
  void WaitWhileRunning(const LTimerEvent *event);

  bool stop_ = false;
  LTask *thread_ = nullptr;
  uint32_t mask_ = 0;  // the signal that wakes the thread
  LNodeList due_;      // of LTimerEvent, ordered by due tick
  LTimerEvent *running_ = nullptr;
  LTaskWaitList waiters_;  // threads waiting for a callback to return
};

// The service behind every LTimerEvent; its thread is stopped when static objects are destroyed.
extern LTimerService TimerService;
