// Test support: the child-program stand-in (tests/standin/child_standin.cpp) as the tests see it:
// the processes it logged, and whether a process has ended.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vztest {

// One line of the stand-in's log: "run" or "grandchild", the process and its group.
struct StandinProcess {
  std::string what;
  pid_t pid = -1;
  pid_t group = -1;
};

// The log's lines in order; empty when there is no log.
std::vector<StandinProcess> ReadStandinLog(const std::string &path);
// How many lines of the log are of that kind.
size_t CountStandin(const std::string &path, const char *what);

// Whether the process has ended: gone, or a zombie that nobody reaped yet (an orphan waits for
// the system's reaper; it runs nothing any more).
bool ProcessEnded(pid_t pid);
// Whether every process the log names has ended.
bool StandinProcessesEnded(const std::string &path);

}  // namespace vztest
