#include "system/ltask.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/posix/thread.h"
#include "platform/posix/thread_id.h"
#include "system/defines/amem.h"
#include "system/defines/xastring.h"
#include "system/lmutex.h"
#include "system/sysclock.h"

namespace {

// Someone waiting for a task's end; lives on the waiting thread's stack.
struct EndWaiter : LNode {
  LTask *task = nullptr;    // the task waited for
  LTask *waiter = nullptr;  // the waiting task
  uint32_t mask = 0;        // its signal
};

// The lists live in storage that is never destroyed: threads may still use them while the
// process runs its exit handlers.
alignas(LNodeList) unsigned char taskListStorage[sizeof(LNodeList)];
alignas(LNodeList) unsigned char endWaiterStorage[sizeof(LNodeList)];
std::atomic<bool> listsReady{false};

LNodeList &TaskList() {
  return *std::launder(reinterpret_cast<LNodeList *>(taskListStorage));
}
LNodeList &EndWaiters() {
  return *std::launder(reinterpret_cast<LNodeList *>(endWaiterStorage));
}

constinit thread_local LTask *currentTask = nullptr;

// Runs once, under the BigLock. Also starts the clock, whose resync task is itself a task.
void InitTaskLists() {
  if (listsReady.load(std::memory_order_acquire)) return;
  ::new (taskListStorage) LNodeList;
  ::new (endWaiterStorage) LNodeList;
  listsReady.store(true, std::memory_order_release);
  GetSysTimeUs(false);
}

}  // namespace

// Records made on demand for the first threads that need one; never destroyed.
struct LTaskPool {
  static constexpr int kSize = 10;
  alignas(LTask) static inline unsigned char storage[kSize][sizeof(LTask)];
  static inline int used = 0;  // BigLock

  static LTask *Take() {
    if (used < kSize) return ::new (storage[used++]) LTask;
    return new (std::nothrow) LTask;
  }
  // Gives back a record that was never entered in the task list.
  static void GiveBack(LTask *record) {
    if (used > 0 && static_cast<void *>(record) == storage[used - 1]) {
      record->~LTask();
      --used;
    } else {
      delete record;
    }
  }
};

LTask::~LTask() {
  if (!static_) FreeText(const_cast<char *>(name_));
}

bool LTask::Init(LTask *record, const char *name, int32_t value, EntryFunction entry,
                 uint32_t stackSize, void *userData, int32_t argument, bool isStatic) {
  record->static_ = isStatic;
  if (isStatic) {
    record->name_ = name;
  } else if (name) {
    record->name_ = DuplicateText(name);
    if (!record->name_) return false;
  }
  record->value_ = value;
  record->entry_ = entry;
  record->userData_ = userData;
  record->argument_ = argument;
  record->stackSize_ = stackSize;
  record->thread_ = -1;
  record->allocated_ = kReservedSignals;
  record->pending_ = 0;
  record->waited_ = 0;
  if (!record->event_.Create()) return false;
  record->listEntry_.task = record;
  if (!record->listEntry_.next) TaskList().AddTail(&record->listEntry_);
  return true;
}

bool LTask::IsLive(const LTask *task) {
  if (!listsReady.load(std::memory_order_acquire)) return false;
  LNodeList &list = TaskList();
  for (LNode *n = list.First(); n; n = list.After(n)) {
    if (static_cast<LTaskListEntry *>(n)->task == task) return true;
  }
  return false;
}

LTask *LTask::Create(const char *name, int32_t value, EntryFunction entry, uint32_t stackSize,
                     void *userData, int32_t argument) {
  if (!entry) return nullptr;
  // Held until the thread is started and known: the thread takes the BigLock before its entry.
  LMutexGuard lock(BigLock);
  InitTaskLists();
  LTask *record = new (std::nothrow) LTask;
  if (!record) return nullptr;
  if (!Init(record, name, value, entry, stackSize, userData, argument, false)) {
    delete record;
    return nullptr;
  }
  const size_t stack = stackSize >= kMinOwnStackSize ? stackSize : 0;
  if (!plat::Thread::StartDetached(&LTask::ThreadEntry, record, stack, name)) {
    // Nobody must wait for a thread that never runs: the record goes at once.
    record->listEntry_.Remove();
    delete record;
    return nullptr;
  }
  return record;
}

void LTask::ThreadEntry(void *p) {
  LTask *record = static_cast<LTask *>(p);
  currentTask = record;
  {
    // The creator's section has ended once we hold the lock.
    LMutexGuard lock(BigLock);
    record->thread_ = plat::CurrentThreadId();
  }
  record->entry_(record->userData_, record->argument_);
  End(record);
}

void LTask::End(LTask *record) {
  if (record->static_) return;
  LMutexGuard lock(BigLock);
  LNodeList &waiters = EndWaiters();
  for (LNode *n = waiters.First(); n; n = waiters.After(n)) {
    EndWaiter *w = static_cast<EndWaiter *>(n);
    if (w->task == record) Signal(w->waiter, w->mask);
  }
  record->listEntry_.Remove();
  record->thread_ = -1;
  if (currentTask == record) currentTask = nullptr;
  delete record;
}

LTask *LTask::MakeOnDemand() {
  LTask *record = LTaskPool::Take();
  if (!record) return nullptr;
  if (!Init(record, kAutoName, 0, nullptr, 0, nullptr, 0, true)) {
    LTaskPool::GiveBack(record);
    return nullptr;
  }
  record->thread_ = plat::CurrentThreadId();
  return record;
}

LTask *LTask::Find(const char *name) {
  LMutexGuard lock(BigLock);
  InitTaskLists();
  if (name && *name) {
    LNodeList &list = TaskList();
    for (LNode *n = list.First(); n; n = list.After(n)) {
      LTask *task = static_cast<LTaskListEntry *>(n)->task;
      if (EqualNoCase(task->name_, name)) return task;
    }
    return nullptr;
  }
  if (!currentTask) currentTask = MakeOnDemand();
  return currentTask;
}

LTask *LTask::Current() {
  return currentTask;
}

int32_t LTask::AllocSignal(LTask *task) {
  if (!task) return -1;
  LMutexGuard lock(BigLock);
  for (int32_t bit = 0; bit < 32; ++bit) {
    const uint32_t b = 1u << bit;
    if (!(task->allocated_ & b)) {
      task->allocated_ |= b;
      task->pending_ &= ~b;
      return bit;
    }
  }
  return -1;
}

void LTask::FreeSignal(LTask *task, int32_t bit) {
  if (!task || bit < 0 || bit > 31) return;
  LMutexGuard lock(BigLock);
  task->allocated_ &= ~(1u << bit);
}

void LTask::Signal(LTask *task, uint32_t bits) {
  if (!task) return;
  LMutexGuard lock(BigLock);
  task->pending_ |= bits;
  // Every live task's event was created by Init, and setting a created event cannot fail.
  if (task->waited_ & task->pending_) (void)task->event_.Set();
}

uint32_t LTask::Wait(LTask *task, uint32_t mask, int32_t ticks, int32_t count,
                     const int *extraFds) {
  if (!task) return 0;
  if (count < 0 || !extraFds) count = 0;
  LMutexGuard lock(BigLock);
  uint32_t arrived = task->pending_ & mask;
  if (arrived) {
    task->pending_ &= ~arrived;
    return arrived;
  }
  if (count > 0 && plat::WaitAny(extraFds, count, 0) >= 0) return 0;
  if (ticks <= 0) return 0;

  constexpr int32_t kLocalFds = 8;
  int local[kLocalFds];
  AMem<int> block;
  int *fds = local;
  if (count + 1 > kLocalFds) {
    fds = block.AllocArray(count + 1);
    if (!fds) return 0;
  }
  fds[0] = task->event_.Fd();
  if (count > 0) std::memcpy(fds + 1, extraFds, sizeof(int) * static_cast<size_t>(count));

  // Publishing the waited mask under the BigLock that the check above ran under means a signal
  // sent from now on sets the event: none is lost between the check and the wait.
  task->event_.Reset();
  task->waited_ = mask;
  (void)WaitForObjectsReleasingBigLock(count + 1, fds, TicksToMs(ticks));
  task->waited_ = 0;
  arrived = task->pending_ & mask;
  task->pending_ &= ~arrived;
  return arrived;
}

uint32_t LTask::WaitUntil(LTask *task, uint32_t mask, uint32_t deadline, int32_t count,
                          const int *extraFds) {
  return Wait(task, mask, TickDiff(deadline, GetSysTicks()), count, extraFds);
}

uint32_t LTask::WaitForever(LTask *task, uint32_t mask) {
  return Wait(task, mask, 0x7fffffff, 0, nullptr);
}

bool LTask::WaitForEnd(LTask *task, int32_t ticks) {
  if (!task) return false;
  LMutexGuard lock(BigLock);
  if (!IsLive(task)) return true;
  LTask *self = Find(nullptr);
  const int32_t bit = AllocSignal(self);
  if (bit < 0) return false;

  EndWaiter entry;
  entry.task = task;
  entry.waiter = self;
  entry.mask = 1u << bit;
  EndWaiters().AddTail(&entry);
  const uint32_t deadline = GetSysTicks() + static_cast<uint32_t>(ticks > 0 ? ticks : 0);
  bool ended = false;
  for (;;) {
    const int32_t remaining = TickDiff(deadline, GetSysTicks());
    if (remaining < 1) break;
    if (Wait(self, entry.mask, remaining < 10 ? remaining : 10)) {
      ended = true;
      break;
    }
    // End signals us; the list is asked as well, and only under the BigLock, because the
    // record is freed at the end of its thread.
    if (!IsLive(task)) {
      ended = true;
      break;
    }
  }
  entry.Remove();
  FreeSignal(self, bit);
  return ended;
}
