/*
 * Runs a caller's function on a new pthread and answers questions about the calling thread. Start
 * and StartDetached both go through StartThread, which hands a heap record to Trampoline; that
 * names the new thread, then calls the entry. A Thread object owns its pthread while joinable_ is
 * set, and Join, Detach or a move away ends that ownership. The object has no lock, so calls on
 * one Thread must not overlap.
 */
#include "platform/posix/thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace plat {

// The handle is kept as an unsigned long and cast back for each pthread call; a wider pthread_t
// would lose bits on the way.
static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "pthread_t must fit the handle field");

namespace {

// Belongs to StartThread until pthread_create succeeds, and from then on to the new thread, which
// deletes it.
struct StartRecord {
  ThreadEntry entry;
  void *arg;
  char name[kThreadNameMax + 1];
};

void CopyName(const char *name, char *out) {
  size_t n = 0;
  if (name) {
    for (; n < kThreadNameMax && name[n]; ++n) {
      const unsigned char c = static_cast<unsigned char>(name[n]);
      // Works on bytes, so a two-byte UTF-8 letter turns into two question marks.
      out[n] = (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
  }
  out[n] = '\0';
}

void *Trampoline(void *p) {
  // Copied and freed before the entry runs, so nothing leaks if the entry ends the thread with
  // pthread_exit and never returns here.
  StartRecord record = *static_cast<StartRecord *>(p);
  delete static_cast<StartRecord *>(p);
  // The thread names itself, so the name is in place before any of its own code runs.
  if (record.name[0]) ::pthread_setname_np(::pthread_self(), record.name);
  record.entry(record.arg);
  return nullptr;
}

bool StartThread(ThreadEntry entry, void *arg, size_t stackSize, const char *name, bool detached,
                 pthread_t *out) {
  if (!entry) {
    errno = EINVAL;
    return false;
  }
  auto *record = new (std::nothrow) StartRecord{entry, arg, {}};
  if (!record) {
    errno = ENOMEM;
    return false;
  }
  CopyName(name, record->name);

  pthread_attr_t attr;
  int rc = ::pthread_attr_init(&attr);
  if (rc == 0 && stackSize > 0) {
    size_t size = stackSize < static_cast<size_t>(PTHREAD_STACK_MIN)
                      ? static_cast<size_t>(PTHREAD_STACK_MIN)
                      : stackSize;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const size_t page = pageSize > 0 ? static_cast<size_t>(pageSize) : 4096u;
    // Rounding up adds almost a page, which would wrap around for sizes near SIZE_MAX.
    if (size > SIZE_MAX - page) {
      rc = EINVAL;
    } else {
      // With 4096-byte pages, 200000 becomes 204095 / 4096 = 49 pages, or 200704 bytes.
      size = (size + page - 1) / page * page;
      rc = ::pthread_attr_setstacksize(&attr, size);
    }
  }
  if (rc == 0 && detached) rc = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread{};
  if (rc == 0) rc = ::pthread_create(&thread, &attr, Trampoline, record);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread took over the record, so it is still ours to free.
    delete record;
    // pthread calls return their error code and do not set errno, so it is copied for the caller.
    errno = rc;
    return false;
  }
  if (out) *out = thread;
  return true;
}

}  // namespace

Thread::Thread(Thread &&other) noexcept : handle_(other.handle_), joinable_(other.joinable_) {
  // Clearing the flag is enough: the old handle stays behind but is not used while joinable_ is
  // false.
  other.joinable_ = false;
}

Thread &Thread::operator=(Thread &&other) noexcept {
  if (this != &other) {
    // The thread held so far runs on by itself. On self-assignment this would give up our own
    // thread, hence the test above.
    Detach();
    handle_ = other.handle_;
    joinable_ = other.joinable_;
    other.joinable_ = false;
  }
  return *this;
}

bool Thread::Start(ThreadEntry entry, void *arg, size_t stackSize, const char *name) {
  if (joinable_) {
    errno = EBUSY;
    return false;
  }
  pthread_t thread{};
  if (!StartThread(entry, arg, stackSize, name, false, &thread)) return false;
  handle_ = static_cast<unsigned long>(thread);
  joinable_ = true;
  return true;
}

bool Thread::StartDetached(ThreadEntry entry, void *arg, size_t stackSize, const char *name) {
  return StartThread(entry, arg, stackSize, name, true, nullptr);
}

bool Thread::Join() {
  if (!joinable_) return false;
  const pthread_t thread = static_cast<pthread_t>(handle_);
  // A thread waiting for its own end would never finish. This returns false without setting errno.
  if (::pthread_equal(thread, ::pthread_self())) return false;
  const int rc = ::pthread_join(thread, nullptr);
  // joinable_ stays set on failure, so the thread can still be detached.
  if (rc != 0) {
    errno = rc;
    return false;
  }
  joinable_ = false;
  return true;
}

void Thread::Detach() {
  if (!joinable_) return;
  ::pthread_detach(static_cast<pthread_t>(handle_));
  joinable_ = false;
}

void SetCurrentThreadName(const char *name) {
  char buffer[kThreadNameMax + 1];
  CopyName(name, buffer);
  ::pthread_setname_np(::pthread_self(), buffer);
}

void GetCurrentThreadName(char *buffer, size_t size) {
  if (!buffer || size == 0) return;
  char name[kThreadNameMax + 1] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) name[0] = '\0';
  const size_t n = std::min(std::strlen(name), size - 1);
  std::memcpy(buffer, name, n);
  buffer[n] = '\0';
}

size_t CurrentThreadStackSize() {
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return 0;
  size_t size = 0;
  if (::pthread_attr_getstacksize(&attr, &size) != 0) size = 0;
  ::pthread_attr_destroy(&attr);
  return size;
}

int UsableProcessorCount() {
  // The processors this thread may run on (a container's or taskset's limit), else those online.
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails when the kernel's processor mask is larger than cpu_set_t; the count of online
  // processors is used then.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(std::min<long>(online, 1 << 16)) : 1;
}

}  // namespace plat
