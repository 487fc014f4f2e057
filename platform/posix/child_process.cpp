#include "platform/posix/child_process.h"

#include "platform/posix/keeper_core.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

void Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::atomic<KeeperRoad> chosenRoad{KeeperRoad::kFromMemory};
// The errno with which the system refused to run the keeper from memory (making its file, or the
// exec), 0 while it has not: once refused, every later start forks.
std::atomic<int> memoryRefusal{0};

// The keeper program in a sealed memory file, made once; -1 when the system cannot make one.
int MakeKeeperImage() {
#ifndef MFD_EXEC
  constexpr unsigned MFD_EXEC = 0x10;  // systems that refuse executable memory files unasked
#endif
  int fd = ::memfd_create("vz-keeper", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC);
  if (fd < 0 && errno == EINVAL) fd = ::memfd_create("vz-keeper", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    memoryRefusal.store(errno != 0 ? errno : EIO);
    return -1;
  }
  if (!vz_write_all(fd, vz_keeper_image, vz_keeper_image_size) ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    memoryRefusal.store(errno != 0 ? errno : EIO);
    ::close(fd);
    return -1;
  }
  return fd;
}

int KeeperImage() {
  static const int image = MakeKeeperImage();
  return image;
}

// What the caller hands its clone that becomes the keeper program, and what comes back.
struct KeeperExec {
  int image;
  int report;
  char *const *argv;
  char *const *envp;
  int error;  // errno of the exec, written by the clone when it failed
};

// The clone's side: the report's write end is kept open through the exec in its own copy of the
// descriptor table, then the keeper program runs. It shares the caller's memory while the caller's
// thread waits (a vfork), with every signal blocked. Raw system calls: no wrapper that a sanitizer
// intercepts runs on this stack, which the sanitizers do not know.
__attribute__((no_sanitize("address", "undefined"))) int ExecKeeper(void *arg) {
  KeeperExec *keeper = static_cast<KeeperExec *>(arg);
  if (::syscall(SYS_fcntl, keeper->report, F_SETFD, 0) == 0) {
    ::syscall(SYS_execveat, keeper->image, "", keeper->argv, keeper->envp, AT_EMPTY_PATH);
  }
  keeper->error = errno != 0 ? errno : EIO;
  ::_exit(127);
}

// Starts the keeper program from memory, its command line as keeper_core.h says; the keeper's
// process id, or -1 when it could not (nothing is left running then; a refused exec is kept in
// memoryRefusal, a clone that failed is not). Every signal must be blocked in the calling thread.
pid_t ExecKeeperFromMemory(char *const *keeperArgv, int report) {
  const int image = KeeperImage();
  if (image < 0) return -1;
  KeeperExec exec{image, report, keeperArgv, environ, 0};
  // Until the exec the clone runs on this frame's block, while this thread waits.
  alignas(64) char stack[16 * 1024];
  const pid_t keeper =
      ::clone(ExecKeeper, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &exec);
  if (keeper < 0) return -1;
  if (exec.error != 0) {
    Reap(keeper);
    memoryRefusal.store(exec.error);
    return -1;
  }
  return keeper;
}

}  // namespace

void ChooseKeeperRoad(KeeperRoad road) {
  chosenRoad.store(road);
}

bool KeeperRunsFromMemory() {
  return chosenRoad.load() == KeeperRoad::kFromMemory && KeeperImage() >= 0 &&
         memoryRefusal.load() == 0;
}

int KeeperMemoryRefusal() {
  (void)KeeperImage();
  return memoryRefusal.load();
}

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
  const pid_t caller = ::getpid();
  // The keeper program's command line (keeper_core.h), made before the start: nothing may be
  // allocated between the clone and the exec.
  const std::vector<std::string> numbers = {std::to_string(pipeFds[1]), std::to_string(caller),
                                            std::to_string(limits.dataBytes),
                                            std::to_string(limits.cpuSeconds)};
  std::vector<char *> keeperArgs = {
      const_cast<char *>("vz-keeper"),        const_cast<char *>(numbers[0].c_str()),
      const_cast<char *>(numbers[1].c_str()), const_cast<char *>(numbers[2].c_str()),
      const_cast<char *>(numbers[3].c_str()), const_cast<char *>(program.c_str())};
  keeperArgs.insert(keeperArgs.end(), args.begin(), args.end());
  // Blocked in the keeper from its first instruction: a signal that came before it took them in
  // hand would run a handler of ours in the fork (the keeper program keeps the mask through its
  // exec and takes its signals with sigwaitinfo). The caller's thread gets its mask back at once.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  (void)::pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid_t keeper = -1;
  if (chosenRoad.load() == KeeperRoad::kFromMemory && memoryRefusal.load() == 0) {
    keeper = ExecKeeperFromMemory(keeperArgs.data(), pipeFds[1]);
  }
  if (keeper < 0) {
    keeper = ::fork();
    if (keeper == 0) {
      ::close(pipeFds[0]);
      vz_keeper_run(pipeFds[1], caller, limits.dataBytes, limits.cpuSeconds, program.c_str(),
                    args.data(), environ);
    }
  }
  (void)::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  ::close(pipeFds[1]);
  if (keeper < 0) {
    ::close(pipeFds[0]);
    return false;
  }
  // The keeper's reports (keeper_core.h): this one when the program runs or could not be started,
  // then the program's wait status at its end.
  VzKeeperStartReport start{EIO, -1};
  if (ReadFull(pipeFds[0], &start, sizeof start) != static_cast<ssize_t>(sizeof start)) {
    start = VzKeeperStartReport{EIO, -1};
  }
  if (start.error != 0 || start.pid <= 0) {
    ::close(pipeFds[0]);
    Reap(keeper);
    return false;
  }
  keeper_ = keeper;
  group_ = start.pid;
  report_ = pipeFds[0];
  status_ = -1;
  cpuMs_ = -1;
  peakResident_ = 0;
  return true;
}

void ChildProcess::Collect() {
  int status = -1;
  if (ReadFull(report_, &status, sizeof status) == static_cast<ssize_t>(sizeof status)) {
    status_ = status;
    uint64_t cpuUs = 0;
    if (ReadFull(report_, &cpuUs, sizeof cpuUs) == static_cast<ssize_t>(sizeof cpuUs)) {
      cpuMs_ = static_cast<int64_t>(cpuUs / 1000);
    }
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
  Reap(keeper_);
  Collect();
  return true;
}

void ChildProcess::Stop() {
  if (!Running()) return;
  (void)::kill(keeper_, SIGTERM);
  if (Wait(kStopGraceMs)) return;
  // The program takes its own death signal from the keeper's end.
  (void)::kill(keeper_, SIGKILL);
  Reap(keeper_);
  Collect();
}

}  // namespace plat
