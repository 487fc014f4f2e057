// The system's recursive lock LMutex and its process-wide instance BigLock.
//
// Rule for every blocking wait: a thread that holds the BigLock gives it up completely for the
// time it blocks (ReleaseAll) and takes it back with the same count afterwards (RestoreAll).
// A thread that holds the BigLock and wants another LMutex gets it through LockTimed, which waits
// for the other lock with the BigLock released; while holding another LMutex a thread may take
// the BigLock normally.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/posix/event.h"

struct LMutexSysLock;

class LMutex {
 public:
  // Marks an initialised lock.
  static constexpr uint32_t kMagic = 0x37465711;
  // Waits of more ticks than this (10 ms each) wait without limit.
  static constexpr int32_t kMaxTimedTicks = 429496729;

  // Leaves the lock uninitialised: nothing is created before its first use, so a lock with
  // static storage works before, during and after static construction.
  constexpr LMutex() noexcept {}
  // Initialises at once; a non-empty name makes the lock shared by name with the other
  // processes of this user (a named lock is held by one process at a time).
  explicit LMutex(const char *name);
  ~LMutex();
  LMutex(const LMutex &) = delete;
  LMutex &operator=(const LMutex &) = delete;

  // Initialises the lock (null or empty name: unnamed). Does nothing on an initialised lock.
  // False when the lock could not be created; a named lock whose lock file cannot be opened then
  // refuses every acquisition until it is closed.
  [[nodiscard]] bool Init(const char *name = nullptr);
  // Frees the lock; its next use initialises it again (unnamed). Never closes the BigLock.
  void Close();

  // Acquires the lock and returns the new recursion count (1 or more), or 0 when it was not
  // acquired. ticks <= 0 only tries; more than kMaxTimedTicks waits without limit. A caller that
  // holds the BigLock waits with the BigLock released and holds it as before on return.
  [[nodiscard]] int32_t LockTimed(int32_t ticks);
  // LockTimed without limit; 0 only when the lock could not be created.
  [[nodiscard]] int32_t Lock();
  // Gives one level back and returns the remaining count. 0 and nothing else on an uninitialised
  // lock or when the caller does not hold it.
  int32_t Unlock();

  // When the caller holds the lock, releases every level and returns their number; else 0.
  [[nodiscard]] int32_t ReleaseAll();
  void ReleaseAll(int32_t &saved) { saved = ReleaseAll(); }
  // Takes the lock saved times (waiting without limit); saved <= 0 does nothing.
  void RestoreAll(int32_t saved);

  bool IsHeldByCurrentThread() const;
  // The recursion count; only the holder sees a value that cannot change under it.
  int32_t GetCount() const { return count_.load(std::memory_order_relaxed); }

 private:
  LMutexSysLock *Ready();
  int32_t Acquire(LMutexSysLock *sys, int32_t self, int64_t waitMs);

  // Creates the BigLock's system lock once; every initialisation starts here.
  static LMutexSysLock *EnsureBigLock();

  std::atomic<uint32_t> magic_{0};
  std::atomic<LMutexSysLock *> handle_{nullptr};
  std::atomic<int32_t> owner_{-1};  // thread id of the holder, -1 when free
  std::atomic<int32_t> count_{0};   // recursion count, 0 when free
};

// The process-wide lock. Usable from any static initialiser and until the process ends: it is
// constant-initialised and never destroyed.
extern LMutex &BigLock;

// LMutex::Unlock on the BigLock.
void UnlockBigLock();

// Locks for the lifetime of the record (waiting without limit) and unlocks once at its end.
struct LMutexGuard {
  LMutex *mutex;  // null when the lock could not be taken

  explicit LMutexGuard(LMutex *m) : mutex(m && m->Lock() ? m : nullptr) {}
  explicit LMutexGuard(LMutex &m) : LMutexGuard(&m) {}
  ~LMutexGuard() {
    if (mutex) mutex->Unlock();
  }
  LMutexGuard(const LMutexGuard &) = delete;
  LMutexGuard &operator=(const LMutexGuard &) = delete;
};

// Releases every level the caller holds; Restore, or the end of the record, takes them back.
// Do not also call RestoreAll with saved by hand.
struct LMutexUnlockAll {
  LMutex *mutex;  // null once restored
  int32_t saved;  // the levels released

  explicit LMutexUnlockAll(LMutex *m) : mutex(m), saved(m ? m->ReleaseAll() : 0) {}
  explicit LMutexUnlockAll(LMutex &m) : LMutexUnlockAll(&m) {}
  ~LMutexUnlockAll() { Restore(); }
  void Restore() {
    if (mutex) mutex->RestoreAll(saved);
    mutex = nullptr;
  }
  LMutexUnlockAll(const LMutexUnlockAll &) = delete;
  LMutexUnlockAll &operator=(const LMutexUnlockAll &) = delete;
};

// Waits until one of fds[0..count) is readable (plat::WaitAny) for at most milliseconds
// (negative: without limit). With 0 it only looks and keeps the BigLock; otherwise the caller's
// hold of the BigLock is released for the time of the wait and restored before returning.
// Returns the index of the first ready descriptor, plat::kWaitTimedOut or plat::kWaitFailed.
[[nodiscard]] int32_t WaitForObjectsReleasingBigLock(int32_t count, const int *fds,
                                                     int64_t milliseconds);
