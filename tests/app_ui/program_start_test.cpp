// The program itself, started as a user starts it while a copy runs: the files go to the running
// copy before a display is opened. The display here answers on its socket but refuses every
// client, as one does for a user without its authority: the window system's connection would
// abort the program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/handover.h"
#include "platform/posix/named_lock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

extern char **environ;

namespace {
namespace file_program_start_test {

// An X display of this machine in the abstract namespace that takes each connection and closes
// it at once.
class RefusingDisplay {
 public:
  RefusingDisplay() {
    for (int n = 4700; n < 4800 && number_ < 0; ++n) {
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(path.c_str(), F_OK) == 0) continue;
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path + 1, path.data(), path.size());
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 && ::listen(fd, 8) == 0) {
        fd_ = fd;
        number_ = n;
      } else {
        ::close(fd);
      }
    }
    if (fd_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~RefusingDisplay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return number_ >= 0; }
  std::string Name() const { return ":" + std::to_string(number_); }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) ::close(client);
    }
  }
  int fd_ = -1;
  int number_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Ended {
  bool exited = false;
  int status = -1;  // the exit status, or 128 + the signal
  std::string said;
};

// Runs the program with the arguments and the environment changed as given ("NAME=value", or
// "NAME" to remove it); waits for its end (it is killed when it does not end).
Ended RunProgram(const std::vector<std::string> &arguments, const std::vector<std::string> &set) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string &s : set) replaced = replaced || s.substr(0, s.find('=')) == name;
    if (!replaced) env.push_back(entry);
  }
  for (const std::string &s : set) {
    if (s.find('=') != std::string::npos) env.push_back(s);
  }
  std::vector<char *> envp;
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{VZ_PROGRAM};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  Ended ended;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return ended;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return ended;
  }
  int status = 0;
  std::string said;
  const bool done = vztest::WaitFor([&] {
    char buffer[4096];
    pollfd p{pipeFds[0], POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<size_t>(n));
    }
    return ::waitpid(pid, &status, WNOHANG) == pid;
  });
  if (!done) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  ended.exited = done;
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ended.said = said;
  return ended;
}

TEST(ProgramStart, ASecondStartHandsOverBeforeItOpensADisplay) {
  RefusingDisplay display;
  ASSERT_TRUE(display.Ok());
  vztest::TempDir dir;
  const std::string file = dir.File("drawing.emf");
  vztest::PutFile(file, "not read here");
  // A folder with no file the converter reads.
  const std::string others = dir.File("others");
  std::filesystem::create_directories(others);
  vztest::PutFile(others + "/photo.webp");
  // The running copy: its instance lock (in the per-user lock folder this process and the
  // program share) and its hand-over server.
  std::mutex m;
  std::vector<std::string> handed;
  LCommandlineServerTask server{[&](const LHandoverMessage &msg) {
    std::lock_guard g(m);
    for (const LCommandLineEntry &e : msg.entries) handed.emplace_back(e.path.Text());
  }};
  ASSERT_TRUE(server.Start(0));
  plat::NamedLock running;
  ASSERT_TRUE(running.Open(LVedidozApp::kInstanceLockName));
  ASSERT_TRUE(running.Lock(0));
  const std::vector<std::string> environment = {
      "DISPLAY=" + display.Name(), "XAUTHORITY=/dev/null", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY",
      "VEDIDOZ_HANDOVER_PORT=" + std::to_string(server.Port())};

  const struct {
    const char *label;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> handed;
    const char *said;  // what stderr holds ("" for nothing)
  } cases[] = {
      {"a file", {file}, 0, {file}, ""},
      {"only a path that names nothing", {dir.File("gone.emf")}, 1, {}, "This file was not found"},
      {"only a folder with nothing to read",
       {others},
       1,
       {},
       "This folder holds no file the converter reads"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    {
      std::lock_guard g(m);
      handed.clear();
    }
    const Ended ended = RunProgram(c.arguments, environment);
    ASSERT_TRUE(ended.exited) << "the start did not end: " << ended.said;
    EXPECT_EQ(ended.status, c.status) << ended.said;
    if (*c.said == 0) {
      EXPECT_EQ(ended.said, "");
    } else {
      EXPECT_NE(ended.said.find(c.said), std::string::npos) << ended.said;
    }
    std::lock_guard g(m);
    EXPECT_EQ(handed, c.handed);
  }
}

}  // namespace file_program_start_test
}  // namespace
