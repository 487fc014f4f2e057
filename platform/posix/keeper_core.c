#define _GNU_SOURCE
#include "platform/posix/keeper_core.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// What the keeper hands the program's side of its clone, and what comes back.
struct ProgramStart {
  const char *program;
  char *const *argv;
  char *const *envp;
  uint64_t dataBytes;
  uint64_t cpuSeconds;
  pid_t keeper;
  int error;  // errno of the step that failed before the exec; written by the program's side
};

int vz_write_all(int fd, const void *data, size_t size) {
  const char *p = (const char *)data;
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    p += n;
    size -= (size_t)n;
  }
  return 1;
}

static void Reap(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// Closes every descriptor but the standard three and keep: the keeper would otherwise hold the
// caller's sockets and files open as long as the program runs.
static void CloseOtherDescriptors(int keep) {
  if (keep > 3) (void)close_range(3, (unsigned)(keep - 1), 0);
  if (close_range((unsigned)(keep + 1), ~0U, 0) == 0) return;
  struct rlimit files;
  rlim_t top = 4096;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    top = files.rlim_cur < ((rlim_t)1 << 20) ? files.rlim_cur : ((rlim_t)1 << 20);
  }
  for (rlim_t fd = 3; fd < top; ++fd) {
    if ((int)fd != keep) (void)close((int)fd);
  }
}

// The program's side of the keeper's clone: its own group, its death signal, its limit, exec. It
// shares the keeper's memory (the keeper waits meanwhile), so a failure before the program runs
// is left in start->error. Not instrumented: it runs on a stack of its own that the sanitizers do
// not know.
__attribute__((no_sanitize("address", "undefined"))) static int RunProgram(void *arg) {
  struct ProgramStart *start = (struct ProgramStart *)arg;
  (void)setpgid(0, 0);
  // The keeper has one thread: its end, however it comes, ends the program.
  (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != start->keeper) _exit(127);
  struct rlimit limit;
  if (start->dataBytes != 0 && getrlimit(RLIMIT_DATA, &limit) == 0) {
    // Soft and hard alike, so that the program cannot raise it; a lower hard limit stands.
    const rlim_t bytes = (rlim_t)start->dataBytes;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > bytes) limit.rlim_max = bytes;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_DATA, &limit) != 0) {
      start->error = errno;
      _exit(127);
    }
  }
  if (start->cpuSeconds != 0 && getrlimit(RLIMIT_CPU, &limit) == 0) {
    // The soft limit sends SIGXCPU; one that is caught or ignored meets the hard one a second on.
    const rlim_t seconds = (rlim_t)start->cpuSeconds;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > seconds + 1)
      limit.rlim_max = seconds + 1;
    limit.rlim_cur = seconds < limit.rlim_max ? seconds : limit.rlim_max;
    if (setrlimit(RLIMIT_CPU, &limit) != 0) {
      start->error = errno;
      _exit(127);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  (void)sigprocmask(SIG_SETMASK, &none, NULL);
  execve(start->program, start->argv, start->envp);
  start->error = errno != 0 ? errno : EIO;
  _exit(127);
}

// The program's stack until its exec. Every keeper is a process of its own, so each has its own.
_Alignas(64) static char programStack[64 * 1024];

void vz_keeper_run(int report, pid_t caller, uint64_t dataBytes, uint64_t cpuSeconds,
                   const char *program, char *const *argv, char *const *envp) {
  CloseOtherDescriptors(report);
  struct sigaction dfl = {0};
  dfl.sa_handler = SIG_DFL;
  // An ignored SIGCHLD would have the kernel reap the program before its status is read.
  (void)sigaction(SIGCHLD, &dfl, NULL);
  (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != caller)
    _exit(kVzKeeperNotStarted);  // the caller's thread ended before the prctl
  struct VzKeeperStartReport start = {0, -1};
  // The report pipe came open through the keeper's own exec; the program gets the standard three
  // alone: holding the pipe, it could write into the report, and what it left outside its group
  // would keep the caller's wait from seeing the keeper's end.
  if (fcntl(report, F_SETFD, FD_CLOEXEC) != 0) {
    start.error = errno;
    (void)vz_write_all(report, &start, sizeof start);
    _exit(kVzKeeperNotStarted);
  }
  // The program is cloned sharing the keeper's memory, and the keeper waits until it has run its
  // exec (or failed): the exec's outcome is known when the clone returns.
  struct ProgramStart run = {program, argv, envp, dataBytes, cpuSeconds, getpid(), 0};
  const pid_t child =
      clone(RunProgram, programStack + sizeof programStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &run);
  if (child < 0) {
    start.error = errno;
    (void)vz_write_all(report, &start, sizeof start);
    _exit(kVzKeeperNotStarted);
  }
  if (run.error != 0) {
    Reap(child);
    start.error = run.error;
    (void)vz_write_all(report, &start, sizeof start);
    _exit(kVzKeeperNotStarted);
  }
  start.pid = child;
  (void)vz_write_all(report, &start, sizeof start);
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGCHLD);
  sigaddset(&wanted, SIGTERM);
  for (;;) {
    siginfo_t info;
    const int sig = sigwaitinfo(&wanted, &info);
    if (sig == SIGTERM) {
      // The program is reaped only after the kill: until then its number, the group's, cannot
      // be reused.
      (void)kill(-child, SIGKILL);
      Reap(child);
      _exit(kVzKeeperStopped);
    }
    if (sig != SIGCHLD) continue;
    siginfo_t ended = {0};
    if (waitid(P_PID, (id_t)child, &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        ended.si_pid != child) {
      continue;  // stopped or continued, not ended
    }
    (void)kill(-child, SIGKILL);  // what the program left running, before its number is free
    int status = 0;
    struct rusage usage = {0};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const uint64_t cpuUs =
        (uint64_t)usage.ru_utime.tv_sec * 1000000u + (uint64_t)usage.ru_utime.tv_usec +
        (uint64_t)usage.ru_stime.tv_sec * 1000000u + (uint64_t)usage.ru_stime.tv_usec;
    (void)vz_write_all(report, &status, sizeof status);
    (void)vz_write_all(report, &cpuUs, sizeof cpuUs);
    _exit(kVzKeeperProgramEnded);
  }
}

// A decimal number from first to its end, at most top; 0 when it is not one.
static int ReadNumber(const char *text, unsigned long long top, unsigned long long *value) {
  if (!text || *text < '0' || *text > '9') return 0;
  char *end = NULL;
  errno = 0;
  const unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > top) return 0;
  *value = v;
  return 1;
}

int vz_keeper_main(int argc, char **argv, char **envp) {
  // Blocked already (the caller starts the keeper with every signal blocked, and an exec keeps
  // the mask); said again so that the keeper never depends on it.
  sigset_t all;
  sigfillset(&all);
  (void)sigprocmask(SIG_SETMASK, &all, NULL);
  unsigned long long report = 0;
  unsigned long long caller = 0;
  unsigned long long dataBytes = 0;
  unsigned long long cpuSeconds = 0;
  if (argc < 7 || !ReadNumber(argv[1], INT_MAX, &report) ||
      !ReadNumber(argv[2], INT_MAX, &caller) || !ReadNumber(argv[3], UINT64_MAX, &dataBytes) ||
      !ReadNumber(argv[4], UINT64_MAX, &cpuSeconds)) {
    return kVzKeeperBadArguments;
  }
  vz_keeper_run((int)report, (pid_t)caller, (uint64_t)dataBytes, (uint64_t)cpuSeconds, argv[5],
                argv + 6, envp);
}
