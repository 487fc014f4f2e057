// The worker thread's priority. Low is the idle scheduling class: the worker converts only when
// nothing else wants the processor. Leaving it for the normal class at nice 0 is allowed to an
// unprivileged thread only within RLIMIT_NICE (the limit must allow nice 0, that is be 20 or
// more), so low is taken only when the way back is open.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "app/converter_task.h"

namespace {
// RLIMIT_NICE's value v allows nice values down to 20 - v.
constexpr rlim_t kNiceZeroLimit = 20;
bool (*gReturnCheck)() = nullptr;
}  // namespace

void SetReturnToNormalPriorityCheck(bool (*check)()) {
  gReturnCheck = check;
}

bool CanReturnToNormalPriority() {
  if (gReturnCheck) return gReturnCheck();
  if (geteuid() == 0) return true;
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return false;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kNiceZeroLimit) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kNiceZeroLimit) return false;
  // The soft limit may be raised up to the hard limit.
  limit.rlim_cur = kNiceZeroLimit;
  return setrlimit(RLIMIT_NICE, &limit) == 0;
}

bool SetCurrentThreadPriority(LWorkerPriority priority) {
  sched_param param{};
  param.sched_priority = 0;
  const int policy = priority == LWorkerPriority::kLow ? SCHED_IDLE : SCHED_OTHER;
  // 0 is the calling thread.
  return sched_setscheduler(0, policy, &param) == 0;
}
