/*
 * Asks the kernel for both ids, caching the thread's own in a thread_local.
 */
#include "platform/posix/thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

int32_t CurrentThreadId() {
  thread_local int32_t id = static_cast<int32_t>(::syscall(SYS_gettid));
  return id;
}

int32_t CurrentProcessId() {
  return static_cast<int32_t>(::getpid());
}

}  // namespace plat
