// Starting, watching, stopping and reaping a child program. The program is started from an
// argument vector (never through a shell), with the caller's environment and folder.
//
// The program and every process it starts end with the child: when the program ends (its
// leftovers are killed then), when Stop is called or the ChildProcess is destroyed, and when the
// thread that started it ends, the program's own death included. To that end the program runs in
// a process group of its own under a small keeper process (keeper_core.h): the keeper takes the
// parent-death signal and kills the group, and reports the program's status. The keeper is a
// static program the library carries, run from memory; where the system refuses that, a fork of
// the caller that runs no code of ours but system calls. Start the child from the thread that
// waits for it: the parent-death signal follows the thread, not the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// The full path of a program: a name with '/' as it stands when it is an executable file, else
// the first executable file of that name in the folders of PATH; empty when there is none.
std::string FindProgram(const std::string &name);

struct ChildLimits {
  // The program's data limit (RLIMIT_DATA: heap and private writable mappings, what a runaway
  // allocation grows; shared libraries and their address-space reservations do not count); 0
  // leaves the caller's limit. Inherited by the processes the program starts.
  uint64_t dataBytes = 0;
  // The program's CPU time limit in seconds (RLIMIT_CPU: SIGXCPU at it, SIGKILL a second later);
  // 0 leaves the caller's limit. Each process the program starts has a limit of its own.
  uint64_t cpuSeconds = 0;
};

// How Start runs the keeper: from memory where the system allows it (an exec of a few pages), or
// always as a fork of the caller (a copy of its address space). For tests of both roads.
enum class KeeperRoad { kFromMemory, kFork };
void ChooseKeeperRoad(KeeperRoad road);
// True when the next Start runs the keeper from memory: chosen, and not refused by the system.
[[nodiscard]] bool KeeperRunsFromMemory();
// The errno with which the system refused to run the keeper from memory; 0 while it has not.
[[nodiscard]] int KeeperMemoryRefusal();

class ChildProcess {
 public:
  ChildProcess() = default;
  // Stops and reaps a child that still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // Starts program with argv (argv[0] included); false when it could not be started (no keeper,
  // or the program could not be executed).
  [[nodiscard]] bool Start(const std::string &program, const std::vector<std::string> &argv,
                           const ChildLimits &limits = {});
  // True once the child has ended (and was reaped); never blocks.
  [[nodiscard]] bool Poll();
  // As Poll, but waits up to timeoutMs for the end; returns as soon as the child ends (a blocking
  // wait on the keeper's report, no sleeping and asking).
  [[nodiscard]] bool Wait(int64_t timeoutMs);
  // Kills the program and every process of its group at once, and reaps the child.
  void Stop();
  bool Running() const { return keeper_ > 0; }
  // The program's wait status; -1 when it was stopped or its status was lost.
  int ExitStatus() const { return status_; }
  // The program's resident high-water mark in bytes as last seen by Poll or Wait (each reads it
  // when it finds the program running); 0 when unknown.
  uint64_t PeakResidentBytes() const { return peakResident_; }
  // The CPU time (user and system) the program and the processes it waited for took, in
  // milliseconds, once it has ended; -1 when unknown (stopped, or not ended).
  int64_t CpuMs() const { return cpuMs_; }
  // The program's process group while it runs (its process id); -1 otherwise. For tests.
  int ProcessGroup() const { return Running() ? group_ : -1; }

 private:
  void Collect();

  int keeper_ = -1;  // the keeper process, our child
  int group_ = -1;   // the program's process id and group
  int report_ = -1;  // read end of the keeper's report pipe
  int status_ = -1;
  int64_t cpuMs_ = -1;
  uint64_t peakResident_ = 0;
};

}  // namespace plat
