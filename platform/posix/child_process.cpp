#include "platform/posix/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace plat {

namespace {

// The grace period the keeper has to end after the stop request; it only kills the program's
// group and ends.
constexpr int64_t kStopGraceMs = 1000;

// The keeper's reports on its pipe: this one when the program runs or could not be started, then
// the program's wait status (an int) at its end.
struct StartReport {
  int32_t error;  // errno of the failed step, 0 when the program runs
  int32_t pid;
};

// The resident high-water mark of a running process (VmHWM), 0 when it cannot be read. It is its
// own memory's since its exec; the kernel's ru_maxrss is not: exec keeps the larger of the
// program's and the forked caller's.
uint64_t ResidentHighWater(pid_t pid) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char *line = std::strstr(text, "\nVmHWM:");
  if (!line) return 0;
  return std::strtoull(line + 7, nullptr, 10) * 1024;  // "VmHWM:   1234 kB"
}

bool IsExecutableFile(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// What follows up to ChildProcess runs in the forked keeper and in the program before its exec:
// system calls only, no allocation (the fork of a process with threads may hold any lock of the C
// library and of ours).

bool WriteAll(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads up to size bytes, fewer only at the end of the pipe; -1 on failure.
ssize_t ReadFull(int fd, void *data, size_t size) {
  char *p = static_cast<char *>(data);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, p + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Closes every descriptor but the standard three and keep: the keeper would otherwise hold the
// caller's sockets and files open as long as the program runs.
void CloseOtherDescriptors(int keep) {
  if (keep > 3) (void)::close_range(3, static_cast<unsigned>(keep - 1), 0);
  if (::close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0) return;
  rlimit files{};
  const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                         ? std::min<rlim_t>(files.rlim_cur, rlim_t{1} << 20)
                         : rlim_t{4096};
  for (rlim_t fd = 3; fd < top; ++fd) {
    if (static_cast<int>(fd) != keep) (void)::close(static_cast<int>(fd));
  }
}

// What the keeper hands the program's side of its clone, and what comes back.
struct ProgramStart {
  const char *program;
  char *const *argv;
  char *const *envp;
  uint64_t dataBytes;
  pid_t keeper;
  int error;  // errno of the step that failed before the exec; written by the program's side
};

// The program's side of the keeper's clone: its own group, its death signal, its limit, exec. It
// shares the keeper's memory (the keeper waits meanwhile), so a failure before the program runs
// is left in start->error. Not instrumented: it runs on a stack of its own that the sanitizers do
// not know.
__attribute__((no_sanitize("address", "undefined"))) int RunProgram(void *arg) {
  ProgramStart *start = static_cast<ProgramStart *>(arg);
  (void)::setpgid(0, 0);
  // The keeper has one thread: its end, however it comes, ends the program.
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != start->keeper) ::_exit(127);
  rlimit limit{};
  if (start->dataBytes != 0 && ::getrlimit(RLIMIT_DATA, &limit) == 0) {
    // Soft and hard alike, so that the program cannot raise it; a lower hard limit stands.
    const rlim_t bytes = static_cast<rlim_t>(start->dataBytes);
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > bytes) limit.rlim_max = bytes;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) {
      start->error = errno;
      ::_exit(127);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(start->program, start->argv, start->envp);
  start->error = errno != 0 ? errno : EIO;
  ::_exit(127);
}

// The program's stack until its exec. The keeper is a process of its own (a copy of the caller's
// memory), so every keeper has its own.
alignas(64) char programStack[64 * 1024];

// The keeper: starts the program in a group of its own and kills that group when asked (SIGTERM),
// when the caller's thread ends (the parent-death signal, SIGTERM too) and when the program ends
// (what it left running); it reports on its pipe. Every signal is blocked from the fork on, so
// that no handler of the caller ever runs here; the keeper takes its two with sigwaitinfo.
[[noreturn]] void RunKeeper(const char *programName, char *const *argv, char *const *envp,
                            uint64_t dataBytes, pid_t caller, int report) {
  CloseOtherDescriptors(report);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // An ignored SIGCHLD would have the kernel reap the program before its status is read.
  (void)::sigaction(SIGCHLD, &dfl, nullptr);
  (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != caller) ::_exit(126);  // the caller's thread ended before the prctl
  StartReport start{0, -1};
  // The program is cloned sharing the keeper's memory, and the keeper waits until it has run its
  // exec (or failed): no copy of the caller's whole memory a second time, and the exec's outcome
  // is known when the clone returns.
  ProgramStart program{programName, argv, envp, dataBytes, ::getpid(), 0};
  const pid_t child = ::clone(RunProgram, programStack + sizeof programStack,
                              CLONE_VM | CLONE_VFORK | SIGCHLD, &program);
  if (child < 0) {
    start.error = errno;
    (void)WriteAll(report, &start, sizeof start);
    ::_exit(126);
  }
  if (program.error != 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    start.error = program.error;
    (void)WriteAll(report, &start, sizeof start);
    ::_exit(126);
  }
  start.pid = child;
  (void)WriteAll(report, &start, sizeof start);
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGCHLD);
  sigaddset(&wanted, SIGTERM);
  for (;;) {
    siginfo_t info{};
    const int sig = ::sigwaitinfo(&wanted, &info);
    if (sig == SIGTERM) {
      // The program is reaped only after the kill: until then its number, the group's, cannot
      // be reused.
      (void)::kill(-child, SIGKILL);
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      ::_exit(125);
    }
    if (sig != SIGCHLD) continue;
    siginfo_t ended{};
    if (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        ended.si_pid != child) {
      continue;  // stopped or continued, not ended
    }
    (void)::kill(-child, SIGKILL);  // what the program left running, before its number is free
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    (void)WriteAll(report, &status, sizeof status);
    ::_exit(0);
  }
}

}  // namespace

std::string FindProgram(const std::string &name) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  const char *path = std::getenv("PATH");
  if (!path) return std::string();
  const std::string folders(path);
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty()) {
      const std::string candidate = folder + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

ChildProcess::~ChildProcess() {
  if (Running()) Stop();
}

bool ChildProcess::Start(const std::string &program, const std::vector<std::string> &argv,
                         const ChildLimits &limits) {
  if (Running() || argv.empty()) return false;
  std::vector<char *> args;
  args.reserve(argv.size() + 1);
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  // Blocked in the keeper from its first instruction: a signal that came before it took them in
  // hand would run a handler of ours in the fork. The caller's thread gets its mask back at once.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  (void)::pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t caller = ::getpid();
  const pid_t keeper = ::fork();
  if (keeper == 0) {
    ::close(pipeFds[0]);
    RunKeeper(program.c_str(), args.data(), environ, limits.dataBytes, caller, pipeFds[1]);
  }
  (void)::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::close(pipeFds[1]);
  if (keeper < 0) {
    ::close(pipeFds[0]);
    return false;
  }
  StartReport start{EIO, -1};
  if (ReadFull(pipeFds[0], &start, sizeof start) != static_cast<ssize_t>(sizeof start)) {
    start = StartReport{EIO, -1};
  }
  if (start.error != 0 || start.pid <= 0) {
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
    }
    return false;
  }
  keeper_ = keeper;
  group_ = start.pid;
  report_ = pipeFds[0];
  status_ = -1;
  peakResident_ = 0;
  return true;
}

void ChildProcess::Collect() {
  int status = -1;
  if (ReadFull(report_, &status, sizeof status) == static_cast<ssize_t>(sizeof status)) {
    status_ = status;
  }
  ::close(report_);
  report_ = -1;
  keeper_ = -1;
  group_ = -1;
}

bool ChildProcess::Poll() {
  return Wait(0);
}

bool ChildProcess::Wait(int64_t timeoutMs) {
  if (!Running()) return true;
  // The report pipe becomes readable when the keeper writes the program's status (its last act)
  // or ends without it: either way the child has ended, and the wait wakes at once.
  pollfd report{report_, POLLIN, 0};
  const int ms = static_cast<int>(std::clamp<int64_t>(timeoutMs, 0, 24 * 60 * 60 * 1000));
  const int ready = ::poll(&report, 1, ms);
  if (ready <= 0) {
    // Still running (or a signal came): its memory's high-water mark while it can be read.
    peakResident_ = std::max(peakResident_, ResidentHighWater(group_));
    return false;
  }
  // The keeper ends right after its report (or has ended); reaped here or by another reaper.
  int status = 0;
  while (::waitpid(keeper_, &status, 0) < 0 && errno == EINTR) {
  }
  Collect();
  return true;
}

void ChildProcess::Stop() {
  if (!Running()) return;
  (void)::kill(keeper_, SIGTERM);
  if (Wait(kStopGraceMs)) return;
  // The program takes its own death signal from the keeper's end.
  (void)::kill(keeper_, SIGKILL);
  int status = 0;
  while (::waitpid(keeper_, &status, 0) < 0 && errno == EINTR) {
  }
  Collect();
}

}  // namespace plat
