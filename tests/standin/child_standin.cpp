// A program that plays Inkscape (or any child program) in tests: what it does is read from the
// environment, so that it takes Inkscape's arguments unchanged.
//
//   VZ_STANDIN_LOG   file that gets one line per process: "run <pid> <group>" at the start of
//                    every run, "grandchild <pid> <group>" from a grandchild it started
//   VZ_STANDIN_PLAN  what the run does, in order, any of:
//                      grandchild  start a grandchild that sleeps for ever (and has logged itself
//                                  when the step ends)
//                      grow        allocate and touch memory until an allocation fails, log
//                                  "full", wait until the file VZ_STANDIN_GO exists (when that is
//                                  set), then end by SIGTRAP, as GLib's g_error does
//                      sleep       sleep for ever
//                    and then ends with status 0.
//
// Built without the sanitizers: their address-space reservations would count against a data limit.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

namespace {

void Log(const char *what) {
  const char *path = std::getenv("VZ_STANDIN_LOG");
  if (!path || !*path) return;
  char line[96];
  const int n = std::snprintf(line, sizeof line, "%s %d %d\n", what, static_cast<int>(::getpid()),
                              static_cast<int>(::getpgrp()));
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line, static_cast<size_t>(n));
  ::close(fd);
}

[[noreturn]] void SleepForEver() {
  for (;;) ::pause();
}

[[noreturn]] void Grow() {
  std::vector<char *> blocks;
  blocks.reserve(1 << 16);
  for (;;) {
    char *block = new (std::nothrow) char[1 << 20];
    if (!block) {
      Log("full");
      const char *go = std::getenv("VZ_STANDIN_GO");
      while (go && *go && ::access(go, F_OK) != 0) {
        timespec t{0, 1000 * 1000};
        ::nanosleep(&t, nullptr);
      }
      ::raise(SIGTRAP);
    }
    std::memset(block, 1, 1 << 20);
    blocks.push_back(block);
  }
}

}  // namespace

int main() {
  Log("run");
  const char *plan = std::getenv("VZ_STANDIN_PLAN");
  const std::string steps = plan ? plan : "";
  size_t start = 0;
  while (start < steps.size()) {
    size_t end = steps.find(',', start);
    if (end == std::string::npos) end = steps.size();
    const std::string step = steps.substr(start, end - start);
    start = end + 1;
    if (step == "grandchild") {
      int logged[2];
      if (::pipe(logged) != 0) return 2;
      const pid_t pid = ::fork();
      if (pid == 0) {
        Log("grandchild");
        ::close(logged[1]);
        SleepForEver();
      }
      ::close(logged[1]);
      char byte;
      (void)!::read(logged[0], &byte, 1);  // returns when the grandchild closed its end
      ::close(logged[0]);
    } else if (step == "grow") {
      Grow();
    } else if (step == "sleep") {
      SleepForEver();
    }
  }
  return 0;
}
