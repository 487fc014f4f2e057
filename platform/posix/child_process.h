// Starting, watching, stopping and reaping a child program. The program is started from an
// argument vector (never through a shell), with the caller's environment and folder.
#pragma once

#include <string>
#include <vector>

namespace plat {

// The full path of a program: a name with '/' as it stands when it is an executable file, else
// the first executable file of that name in the folders of PATH; empty when there is none.
std::string FindProgram(const std::string &name);

class ChildProcess {
 public:
  ChildProcess() = default;
  // Stops and reaps a child that still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // Starts program with argv (argv[0] included); false when it could not be started.
  [[nodiscard]] bool Start(const std::string &program, const std::vector<std::string> &argv);
  // True once the child has ended (and was reaped); never blocks.
  [[nodiscard]] bool Poll();
  // Asks the child to end (SIGTERM), kills it when it has not ended within a grace period, and
  // reaps it.
  void Stop();
  bool Running() const { return pid_ > 0; }
  int ExitStatus() const { return status_; }

 private:
  int pid_ = -1;
  int status_ = -1;
};

// Waits one polling period of a child watcher (10 ms).
void PollPause();

}  // namespace plat
