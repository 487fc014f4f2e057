#include "platform/posix/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char **environ;

namespace plat {

namespace {

constexpr long kPollNanoseconds = 10L * 1000 * 1000;
// Polls of the grace period between SIGTERM and SIGKILL (one second).
constexpr int kStopGracePolls = 100;

bool IsExecutableFile(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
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

bool ChildProcess::Start(const std::string &program, const std::vector<std::string> &argv) {
  if (Running() || argv.empty()) return false;
  std::vector<char *> args;
  args.reserve(argv.size() + 1);
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ) != 0) {
    return false;
  }
  pid_ = pid;
  status_ = -1;
  return true;
}

bool ChildProcess::Poll() {
  if (!Running()) return true;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return false;
  if (r < 0 && errno == EINTR) return false;
  status_ = r == pid_ ? status : -1;
  pid_ = -1;
  return true;
}

void ChildProcess::Stop() {
  if (!Running()) return;
  (void)::kill(pid_, SIGTERM);
  for (int i = 0; i < kStopGracePolls; ++i) {
    if (Poll()) return;
    PollPause();
  }
  (void)::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
  pid_ = -1;
}

void PollPause() {
  timespec t{0, kPollNanoseconds};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace plat
