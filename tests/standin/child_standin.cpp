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
//                      spin        take CPU time for ever (until a CPU limit ends it)
//                      export      copy the file VZ_STANDIN_EXPORT to the path of the argument
//                                  "--export-filename=PATH", as Inkscape writes its export
//                      descriptors log "fd<N> <pid> <group>" for every descriptor N it holds
//                    and then ends with status 0.
//
// Built without the sanitizers: their address-space reservations would count against a data limit.
#include <dirent.h>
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

// Every descriptor the program was started with, but the one that lists them.
void LogDescriptors() {
  std::vector<int> held;
  DIR *folder = ::opendir("/proc/self/fd");
  if (!folder) return;
  while (const dirent *entry = ::readdir(folder)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(folder)) held.push_back(fd);
  }
  ::closedir(folder);
  for (const int fd : held) Log(("fd" + std::to_string(fd)).c_str());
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

// Copies from to the path of the "--export-filename=" argument; false when any step fails.
bool Export(int argc, char **argv) {
  const char *from = std::getenv("VZ_STANDIN_EXPORT");
  const std::string option = "--export-filename=";
  const char *to = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], option.c_str(), option.size()) == 0) to = argv[i] + option.size();
  }
  if (!from || !to) return false;
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  char buffer[1 << 16];
  ssize_t n = 0;
  while (ok && (n = ::read(in, buffer, sizeof buffer)) > 0) {
    ok = ::write(out, buffer, static_cast<size_t>(n)) == n;
  }
  ::close(in);
  if (out >= 0) ok = ::close(out) == 0 && ok;
  return ok && n == 0;
}

}  // namespace

int main(int argc, char **argv) {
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
    } else if (step == "spin") {
      volatile unsigned long turns = 0;
      for (;;) turns = turns + 1;
    } else if (step == "export") {
      if (!Export(argc, argv)) return 3;
    } else if (step == "descriptors") {
      LogDescriptors();
    }
  }
  return 0;
}
