#include "system/lmutex.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/posix/named_lock.h"
#include "platform/posix/thread_id.h"
#include "platform/ui_hooks.h"
#include "system/debug.h"

// The lock behind an LMutex: a plain mutex guarding owner and count, a condition on which
// waiters sleep until the count drops to 0, and for named locks the lock file shared with other
// processes, held while the count is above 0.
struct LMutexSysLock {
  std::mutex m;
  std::condition_variable freed;
  bool named = false;
  plat::NamedLock file;
};

namespace {

// A named lock whose lock file could not be opened: refuses every acquisition until closed,
// rather than quietly becoming a lock of this process only.
constexpr uint32_t kBroken = 0x0BAD0140u;

// Serialises the first initialisation of every lock.
constinit std::mutex g_initLock;

// The BigLock's system lock lives in static storage, so creating it cannot fail, and it is
// never destroyed.
alignas(LMutexSysLock) unsigned char g_bigSysStorage[sizeof(LMutexSysLock)];

// Holds the BigLock without ever running its destructor.
union BigLockHolder {
  LMutex lock;
  constexpr BigLockHolder() : lock() {}
  ~BigLockHolder() {}
};
constinit BigLockHolder g_bigLock;

}  // namespace

constinit LMutex &BigLock = g_bigLock.lock;

namespace {
// The window layer gives the BigLock up while a thread waits for the window thread.
[[maybe_unused]] const bool g_waitLockRegistered = [] {
  plat::SetWaitLockHooks({[] { return static_cast<int>(BigLock.ReleaseAll()); },
                          [](int levels) { BigLock.RestoreAll(levels); }});
  return true;
}();
}  // namespace

LMutexSysLock *LMutex::EnsureBigLock() {
  LMutex &big = g_bigLock.lock;
  if (big.magic_.load(std::memory_order_acquire) != LMutex::kMagic) {
    std::lock_guard<std::mutex> guard(g_initLock);
    if (big.magic_.load(std::memory_order_relaxed) != LMutex::kMagic) {
      big.handle_.store(new (g_bigSysStorage) LMutexSysLock(), std::memory_order_relaxed);
      big.owner_.store(-1, std::memory_order_relaxed);
      big.count_.store(0, std::memory_order_relaxed);
      big.magic_.store(LMutex::kMagic, std::memory_order_release);
    }
  }
  return big.handle_.load(std::memory_order_relaxed);
}

LMutex::LMutex(const char *name) {
  // A lock that cannot be made now refuses acquisitions and is tried again on its next use.
  (void)Init(name);
}

LMutex::~LMutex() {
  Close();
}

bool LMutex::Init(const char *name) {
  EnsureBigLock();
  if (this == &g_bigLock.lock) return true;
  const char *failure = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_initLock);
    if (magic_.load(std::memory_order_relaxed) == kMagic) return true;
    auto *sys = new (std::nothrow) LMutexSysLock();
    if (!sys) {
      failure = "LMutex: out of memory for the lock";
    } else if (name && name[0]) {
      sys->named = true;
      if (!sys->file.Open(name)) {
        delete sys;
        sys = nullptr;
        magic_.store(kBroken, std::memory_order_release);
        failure = "LMutex: the lock file of a named lock cannot be opened";
      }
    }
    if (sys) {
      handle_.store(sys, std::memory_order_relaxed);
      owner_.store(-1, std::memory_order_relaxed);
      count_.store(0, std::memory_order_relaxed);
      magic_.store(kMagic, std::memory_order_release);
    }
  }
  // Reported outside the initialisation lock: the reporter may take locks of its own.
  if (failure) cDEBUG_FailT(__FILE__, __LINE__, failure);
  return failure == nullptr;
}

void LMutex::Close() {
  if (this == &g_bigLock.lock) return;
  std::lock_guard<std::mutex> guard(g_initLock);
  const uint32_t magic = magic_.load(std::memory_order_relaxed);
  if (magic == kBroken) magic_.store(0, std::memory_order_relaxed);
  if (magic != kMagic) return;
  magic_.store(0, std::memory_order_relaxed);
  delete handle_.exchange(nullptr, std::memory_order_relaxed);
  owner_.store(-1, std::memory_order_relaxed);
  count_.store(0, std::memory_order_relaxed);
}

LMutexSysLock *LMutex::Ready() {
  uint32_t magic = magic_.load(std::memory_order_acquire);
  if (magic == kBroken) return nullptr;
  if (magic != kMagic) {
    if (!Init(nullptr)) return nullptr;
    if (magic_.load(std::memory_order_acquire) != kMagic) return nullptr;
  }
  return handle_.load(std::memory_order_relaxed);
}

// Acquires for the calling thread: recursively when it holds the lock already, else waiting up
// to waitMs (0: only tries; negative: without limit) for the count to drop to 0 and then, for a
// named lock, for the lock file within what is left of the time. Returns the new count or 0.
int32_t LMutex::Acquire(LMutexSysLock *sys, int32_t self, int64_t waitMs) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
  {
    std::unique_lock<std::mutex> lk(sys->m);
    if (owner_.load(std::memory_order_relaxed) == self) {
      const int32_t count = count_.load(std::memory_order_relaxed) + 1;
      count_.store(count, std::memory_order_relaxed);
      return count;
    }
    auto isFree = [this] { return count_.load(std::memory_order_relaxed) == 0; };
    if (!isFree()) {
      if (waitMs == 0) return 0;
      if (waitMs < 0) {
        sys->freed.wait(lk, isFree);
      } else if (!sys->freed.wait_until(lk, deadline, isFree)) {
        return 0;
      }
    }
    owner_.store(self, std::memory_order_relaxed);
    count_.store(1, std::memory_order_relaxed);
  }
  if (!sys->named) return 1;

  // The other threads of this process wait on the count while we wait for the lock file.
  int64_t left = -1;
  if (waitMs >= 0) {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    left = rest.count() > 0 ? rest.count() : 0;
  }
  if (sys->file.Lock(left)) return 1;
  std::lock_guard<std::mutex> lk(sys->m);
  owner_.store(-1, std::memory_order_relaxed);
  count_.store(0, std::memory_order_relaxed);
  sys->freed.notify_one();
  return 0;
}

int32_t LMutex::LockTimed(int32_t ticks) {
  LMutexSysLock *sys = Ready();
  if (!sys) return 0;
  const int32_t self = plat::CurrentThreadId();
  const int32_t count = Acquire(sys, self, 0);
  if (count != 0 || ticks <= 0) return count;

  const int64_t waitMs = ticks > kMaxTimedTicks ? -1 : static_cast<int64_t>(ticks) * 10;
  LMutex &big = g_bigLock.lock;
  if (this != &big && big.owner_.load(std::memory_order_relaxed) == self) {
    // Wait for this lock alone with the BigLock given up, then take the BigLock back: we hold
    // this lock while waiting for the BigLock, the order that is allowed, and get both or, on a
    // time-out, just the BigLock as before.
    LMutexUnlockAll unlockBig(big);
    return Acquire(sys, self, waitMs);
  }
  return Acquire(sys, self, waitMs);
}

int32_t LMutex::Lock() {
  return LockTimed(0x7fffffff);
}

int32_t LMutex::Unlock() {
  if (magic_.load(std::memory_order_acquire) != kMagic) return 0;
  LMutexSysLock *sys = handle_.load(std::memory_order_relaxed);
  const int32_t self = plat::CurrentThreadId();
  {
    std::lock_guard<std::mutex> lk(sys->m);
    const int32_t count = count_.load(std::memory_order_relaxed);
    if (owner_.load(std::memory_order_relaxed) == self && count > 0) {
      count_.store(count - 1, std::memory_order_relaxed);
      if (count == 1) {
        if (sys->named) sys->file.Unlock();
        owner_.store(-1, std::memory_order_relaxed);
        // Notified under the mutex: once it is released, a woken thread may destroy the lock.
        sys->freed.notify_one();
      }
      return count - 1;
    }
  }
  cDEBUG_FailT(__FILE__, __LINE__, "LMutex::Unlock by a thread that does not hold the lock");
  return 0;
}

int32_t LMutex::ReleaseAll() {
  LMutexSysLock *sys = Ready();
  if (!sys) return 0;
  if (owner_.load(std::memory_order_relaxed) != plat::CurrentThreadId()) return 0;
  std::lock_guard<std::mutex> lk(sys->m);
  const int32_t saved = count_.load(std::memory_order_relaxed);
  if (sys->named) sys->file.Unlock();
  count_.store(0, std::memory_order_relaxed);
  owner_.store(-1, std::memory_order_relaxed);
  sys->freed.notify_one();
  return saved;
}

void LMutex::RestoreAll(int32_t saved) {
  if (saved <= 0) return;
  if (Lock() == 0) return;
  if (saved == 1) return;
  LMutexSysLock *sys = handle_.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> lk(sys->m);
  count_.store(count_.load(std::memory_order_relaxed) + saved - 1, std::memory_order_relaxed);
}

bool LMutex::IsHeldByCurrentThread() const {
  return magic_.load(std::memory_order_acquire) == kMagic &&
         owner_.load(std::memory_order_relaxed) == plat::CurrentThreadId();
}

void UnlockBigLock() {
  BigLock.Unlock();
}

int32_t WaitForObjectsReleasingBigLock(int32_t count, const int *fds, int64_t milliseconds) {
  if (milliseconds == 0) return plat::WaitAny(fds, count, 0);
  LMutexUnlockAll unlockBig(BigLock);
  return plat::WaitAny(fds, count, milliseconds);
}
