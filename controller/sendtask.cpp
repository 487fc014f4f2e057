/*
 * Hands pictures from the converting thread to one background task through a single slot guarded
 * by jobLock. QueueSendJob starts the task if needed, copies the picture, fills the slot and
 * signals; SendTaskMain wakes, empties the slot and sends with no lock held, so a slow controller
 * does not block the next queueing. Errors travel the other way: the task stores them and a later
 * QueueSendJob collects them. ShutdownSendAndDsp raises a flag that is never lowered, aborts the
 * running transfer and waits for the task before closing the link.
 */
#include "controller/sendtask.h"

#include <atomic>

#include "controller/lcvtconnection.h"
#include "picture/lpic.h"
#include "system/defines/amem.h"
#include "system/defines/xastring.h"
#include "system/lmutex.h"
#include "system/sysclock.h"

namespace {

constexpr int32_t kWaitForEver = 0x7FFFFFFF;

// One pending send.
struct LCvtSendJob {
  XAString controller;
  AMem<LPic> picture;
  bool colors = false;
  XAString catalog;
  XAString pictureName;
  bool pending = false;
};

// The task's state. It is never destroyed: the task may still run while the process ends.
struct SendTaskState {
  LMutex jobLock;  // guards slot, busy, lastError, lastErrorTime, connection
  LCvtSendJob slot;
  bool busy = false;  // a job has been taken and is being sent
  CError lastError;
  uint32_t lastErrorTime = 0;
  AMem<LCvtConnection> connection;  // the task's own, for the cut-off at shutdown
  LTask *task = nullptr;            // BigLock
  uint32_t signalMask = 0;          // BigLock
  bool created = false;             // BigLock
  std::atomic<bool> shutDown{false};
  std::atomic<int32_t> finished{0};
  std::atomic<SendTaskClock> clock{nullptr};
  std::atomic<SendTaskCreate> create{nullptr};
};

SendTaskState &State() {
  static SendTaskState *state = new SendTaskState;
  return *state;
}

uint32_t Now(SendTaskState &s) {
  const SendTaskClock clock = s.clock.load();
  return clock ? clock() : GetSysTicks();
}

void SendTaskMain(void * /*userData*/, int32_t /*argument*/) {
  SendTaskState &s = State();
  LTask *self;
  uint32_t mask;
  {
    LMutexGuard big(BigLock);
    self = LTask::Find(nullptr);
    const int32_t bit = LTask::AllocSignal(self);
    // A negative bit means no signal was available and leaves the mask 0; bit 3 would give mask 8.
    // The mask is stored before the task pointer, and both under BigLock, so whoever sees the task
    // also has its mask.
    mask = bit >= 0 ? 1u << bit : 0;
    s.signalMask = mask;
    s.task = self;
  }
  AMem<LCvtConnection> connection;
  (void)connection.New();
  {
    LMutexGuard hold(s.jobLock);
    s.connection = connection;
  }
  // Shutdown sets the flag before it looks for the connection under jobLock. If it looked before
  // the connection was published above, the flag is already visible here and the task aborts the
  // link itself.
  if (s.shutDown && connection) connection->link.Abort();
  while (!s.shutDown) {
    for (;;) {
      LCvtSendJob job;
      {
        LMutexGuard hold(s.jobLock);
        // The slot is checked again after each send, so a picture queued during a transfer goes
        // out without another wait.
        if (!s.slot.pending || s.shutDown) break;
        job = s.slot;
        // Emptying the slot and setting busy under one lock leaves no moment in which
        // SendTaskIsIdle could report idle with a job in hand.
        s.slot.pending = false;
        s.busy = true;
      }
      CError local;
      if (connection && job.picture) {
        connection->SetDspName(job.controller.Text());
        (void)job.picture->SendToDsp(connection.Get(), local, job.colors, true, false, false,
                                     job.catalog.Text(), job.pictureName.Text());
      }
      {
        LMutexGuard hold(s.jobLock);
        if (local.IsError()) {
          s.lastError.Merge(local);
          s.lastErrorTime = Now(s);
        }
        s.busy = false;
      }
      ++s.finished;
    }
    if (mask == 0) break;  // nothing could wake it
    (void)LTask::WaitForever(self, mask);
  }
  {
    LMutexGuard hold(s.jobLock);
    s.connection.Reset();
  }
  connection.Reset();
  LMutexGuard big(BigLock);
  s.task = nullptr;
}

// The task, started when there is none; false with "Cannot start send task!" when it does not
// come up within kSendTaskStartTicks.
bool EnsureTask(SendTaskState &s, CError *error) {
  LMutexGuard big(BigLock);
  if (s.task) return true;
  // created stays set once a creation succeeds, so at most one task is ever made. After a failed
  // creation it is false, the wait below is skipped, and the next call tries again.
  if (!s.created) {
    const SendTaskCreate create = s.create.load();
    LTask *task =
        create ? create("Send Task", 0, &SendTaskMain, kSendTaskStackSize, nullptr, 0)
               : LTask::Create("Send Task", 0, &SendTaskMain, kSendTaskStackSize, nullptr, 0);
    s.created = task != nullptr;
  }
  for (int32_t waited = 0; s.created && !s.task && waited < kSendTaskStartTicks; ++waited)
    SleepTicks(1);
  if (s.task) return true;
  if (error) error->SetError("Cannot start send task!", 0);
  return false;
}

}  // namespace

void QueueSendJob(const LPic &picture, CError *error, bool colors, int32_t override,
                  const char *controller, const char *catalog, const char *pictureName) {
  SendTaskState &s = State();
  if (s.shutDown) return;
  if (!EnsureTask(s, error)) return;
  LCvtSendJob job;
  if (!job.picture.New()) {
    if (error) error->SetOutOfMemory();
    return;
  }
  job.picture->Assign(picture);
  // A point count that differs from the source shows that the copy is incomplete, which is
  // reported as lack of memory instead of sending part of a picture.
  if (job.picture->pointCount != picture.pointCount) {
    if (error) error->SetOutOfMemory();
    return;
  }
  if (override > 0) job.picture->outputPoints = override;
  job.controller = controller;
  job.colors = colors;
  job.catalog = catalog;
  job.pictureName = pictureName;
  job.pending = true;
  {
    LMutexGuard hold(s.jobLock);
    s.slot = job;
    if (error && s.lastError.IsError()) {
      // A failure 999 ticks old is still passed on, one of 1000 is not. Both are cleared, so a
      // failure reaches one caller at most; without an error record it stays stored.
      if (TickDiff(Now(s), s.lastErrorTime) < kSendTaskErrorAgeTicks) error->Merge(s.lastError);
      s.lastError.Clear();
    }
  }
  LMutexGuard big(BigLock);
  if (s.task) LTask::Signal(s.task, s.signalMask);
}

void ShutdownSendAndDsp() {
  SendTaskState &s = State();
  // Must come before the abort and the signal: the task tests this flag when it wakes or finishes
  // a send, and would otherwise wait again.
  s.shutDown = true;
  {
    // The task's transfer under way is cut off, so that it ends soon.
    LMutexGuard hold(s.jobLock);
    if (s.connection) s.connection->link.Abort();
  }
  {
    LMutexGuard big(BigLock);
    if (s.task) {
      LTask *task = s.task;
      LTask::Signal(task, s.signalMask);
      (void)LTask::WaitForEnd(task, kWaitForEver);
    }
  }
  LCvtConnection temporary;
  temporary.ShutdownAll();
}

void SetSendTaskClockForTest(SendTaskClock clock) {
  State().clock = clock;
}

void SetSendTaskCreateForTest(SendTaskCreate create) {
  State().create = create;
}

bool SendTaskIsIdle() {
  SendTaskState &s = State();
  LMutexGuard hold(s.jobLock);
  return !s.slot.pending && !s.busy;
}

// Counts each job taken from the slot, failed ones included, but not pictures replaced before the
// task took them.
int32_t SendTaskFinishedCount() {
  return State().finished.load();
}
