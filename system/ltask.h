// Named threads woken by signal bits.
//
// Every worker thread is created by LTask::Create; any other thread that uses the framework gets a
// record made on demand (LTask::Find(nullptr)). A task has 32 signal bits; bits 0 to 7 are
// reserved, the others are handed out one at a time (AllocSignal) to the code that wants to wake
// the task. Nothing stops a task by force: its owner sets a stop flag of its own, signals the bit
// the task allocated for itself and waits a bounded time for its end (WaitForEnd).
//
// All records and lists are guarded by the BigLock; every operation takes it itself, and every
// wait gives it up completely while it blocks (a caller's outer holds included) and takes it back
// with the same count.
#pragma once

#include <cstdint>

#include "platform/posix/event.h"
#include "system/lnode.h"

class LTask;

// Entry of the task list; embedded in its record.
struct LTaskListEntry : LNode {
  LTask *task = nullptr;
};

class LTask {
 public:
  using EntryFunction = void (*)(void *userData, int32_t argument);

  // Thread stacks below this size are the system's default stack.
  static constexpr uint32_t kMinOwnStackSize = 0x100000;
  // Bits never handed out by AllocSignal.
  static constexpr uint32_t kReservedSignals = 0xFF;
  // Name of the records made on demand.
  static constexpr const char *kAutoName = "Auto generated Task";

  // Makes a record and starts a thread that calls entry(userData, argument) and then ends the
  // record. The stack is stackSize bytes when that is at least kMinOwnStackSize, else the
  // default stack. Null when memory, the event or the thread start failed (then nothing runs and
  // no record remains). A creator that holds the BigLock may set ownerData before releasing it:
  // the thread cannot run its entry before.
  [[nodiscard]] static LTask *Create(const char *name, int32_t value, EntryFunction entry,
                                     uint32_t stackSize, void *userData, int32_t argument);

  // With a non-empty name: the live task of that name in any letter case, or null. With null or
  // "": the calling thread's record, made on demand ("Auto generated Task", never freed); null
  // only when that record could not be made.
  static LTask *Find(const char *name);
  // The calling thread's record when it has one; never makes one.
  static LTask *Current();

  // The lowest signal bit not yet handed out (8 to 31), its pending signal cleared; -1 when none
  // is free or task is null.
  [[nodiscard]] static int32_t AllocSignal(LTask *task);
  // Hands bit (0 to 31, others ignored) back.
  static void FreeSignal(LTask *task, int32_t bit);
  // Adds bits to the task's pending signals and wakes it when it waits for one of them.
  static void Signal(LTask *task, uint32_t bits);

  // Returns the bits of mask that are pending or arrive within ticks (taking them from the
  // pending signals), or 0 after the time-out, when one of the extra descriptors became readable
  // or when memory for the descriptor list was lacking. Extra descriptors are only looked at, not
  // read: their owner consumes what made them readable. ticks above kMaxTicksAsTicks count as
  // milliseconds (see TicksToMs). Call it on the caller's own record.
  static uint32_t Wait(LTask *task, uint32_t mask, int32_t ticks, int32_t count = 0,
                       const int *extraFds = nullptr);
  // Wait until the tick deadline (GetSysTicks time).
  static uint32_t WaitUntil(LTask *task, uint32_t mask, uint32_t deadline, int32_t count = 0,
                            const int *extraFds = nullptr);
  // Wait with 0x7fffffff ticks, i.e. at most 2147483647 ms.
  static uint32_t WaitForever(LTask *task, uint32_t mask);
  // True when task has ended (or is no live task), false after ticks, for a null task or when
  // the caller has no free signal bit. Records made on demand never end.
  [[nodiscard]] static bool WaitForEnd(LTask *task, int32_t ticks);

  // Creator's data, null at creation; the task reads it through Find(nullptr). BigLock.
  void *ownerData = nullptr;

  const char *GetName() const { return name_; }
  int32_t GetValue() const { return value_; }
  uint32_t GetStackSize() const { return stackSize_; }
  bool IsStatic() const { return static_; }

 private:
  LTask() = default;
  ~LTask();
  LTask(const LTask &) = delete;
  LTask &operator=(const LTask &) = delete;

  // Fills a fresh record and enters it in the task list; false (record not entered) when the
  // name copy or the event could not be made.
  [[nodiscard]] static bool Init(LTask *record, const char *name, int32_t value,
                                 EntryFunction entry, uint32_t stackSize, void *userData,
                                 int32_t argument, bool isStatic);
  static LTask *MakeOnDemand();
  static bool IsLive(const LTask *task);
  // Start function of every created thread, and its end.
  static void ThreadEntry(void *record);
  static void End(LTask *record);

  friend struct LTaskPool;

  LTaskListEntry listEntry_;
  const char *name_ = nullptr;  // own copy, or the caller's text for static records
  int32_t value_ = 0;
  EntryFunction entry_ = nullptr;
  void *userData_ = nullptr;
  int32_t argument_ = 0;
  uint32_t stackSize_ = 0;
  bool static_ = false;
  int32_t thread_ = -1;  // the thread's system id while it runs its entry, else -1
  plat::Event event_;    // auto-reset; set when a waited-for signal arrives
  uint32_t allocated_ = kReservedSignals;
  uint32_t pending_ = 0;
  uint32_t waited_ = 0;  // bits the task waits for right now
};
