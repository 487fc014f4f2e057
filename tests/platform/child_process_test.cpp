// Child programs end with their child: the program and what it started, however the child ends,
// with the keeper run from memory and as a fork of the caller alike. The program is the stand-in
// of tests/standin, told what to do through its environment.
#include "platform/posix/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_standin.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

namespace {
namespace file_child_process_test {

// True where the system's setting refuses to run any program from a memory file.
bool MemoryFilesCannotRun() {
  std::ifstream setting("/proc/sys/vm/memfd_noexec");
  int level = 0;
  return setting >> level && level >= 2;
}

// Why this system's policy lets no program run from a memory file (its setting, or a security
// module or filter that refuses the calls); empty where the keeper must run from memory, so that a
// keeper image of ours that cannot run fails the tests.
std::string PolicyRefusal() {
  if (MemoryFilesCannotRun()) return "vm.memfd_noexec is 2";
  const int why = plat::KeeperMemoryRefusal();
  if (why == EACCES || why == EPERM || why == ENOSYS) return std::strerror(why);
  return std::string();
}

class ChildProcessTest : public ::testing::TestWithParam<plat::KeeperRoad> {
 protected:
  void SetUp() override {
    plat::ChooseKeeperRoad(GetParam());
    if (GetParam() == plat::KeeperRoad::kFromMemory && !plat::KeeperRunsFromMemory()) {
      if (const std::string why = PolicyRefusal(); !why.empty()) {
        GTEST_SKIP() << "this system runs no program from memory: " << why;
      }
      FAIL() << "the keeper cannot run from memory: " << std::strerror(plat::KeeperMemoryRefusal());
    }
  }
  void TearDown() override {
    if (GetParam() == plat::KeeperRoad::kFromMemory && !IsSkipped() &&
        !plat::KeeperRunsFromMemory() && PolicyRefusal().empty()) {
      ADD_FAILURE() << "a start fell back to a fork: "
                    << std::strerror(plat::KeeperMemoryRefusal());
    }
    plat::ChooseKeeperRoad(plat::KeeperRoad::kFromMemory);
  }

  bool Start(plat::ChildProcess &child, const char *plan, const plat::ChildLimits &limits = {}) {
    const vztest::ScopedEnv p("VZ_STANDIN_PLAN", plan);
    const vztest::ScopedEnv l("VZ_STANDIN_LOG", log_.c_str());
    return child.Start(kProgram, {kProgram, "drawing.svg"}, limits);
  }
  // Waits until the stand-in's grandchild has logged itself, so that there is a group to end.
  bool GrandchildRuns() {
    return vztest::WaitFor([&] { return vztest::CountStandin(log_, "grandchild") == 1; });
  }
  bool AllEnded() {
    return vztest::WaitFor([&] { return vztest::StandinProcessesEnded(log_); });
  }

  const std::string kProgram = VZ_CHILD_STANDIN;
  vztest::TempDir dir_;
  const std::string log_ = dir_.File("processes.txt");
};

// The program runs in a group of its own, and the group ends with it: stopped, ended by itself
// with a grandchild left running, or destroyed while it runs.
TEST_P(ChildProcessTest, TheProgramAndWhatItStartedEndWithTheChild) {
  {
    plat::ChildProcess child;
    ASSERT_TRUE(Start(child, "grandchild,sleep"));
    ASSERT_TRUE(GrandchildRuns());
    const auto logged = vztest::ReadStandinLog(log_);
    EXPECT_EQ(child.ProcessGroup(), logged[0].pid);
    EXPECT_EQ(logged[0].group, logged[0].pid);
    EXPECT_EQ(logged[1].group, logged[0].pid);
    EXPECT_NE(logged[0].group, ::getpgrp());
    child.Stop();
    EXPECT_FALSE(child.Running());
    EXPECT_EQ(child.ExitStatus(), -1);
    EXPECT_TRUE(AllEnded());
  }
  std::remove(log_.c_str());
  {
    plat::ChildProcess child;
    ASSERT_TRUE(Start(child, "grandchild"));
    ASSERT_TRUE(GrandchildRuns());
    // The wait wakes at the program's end, not at its timeout (a day: a wait that slept through
    // the end would hang the test).
    ASSERT_TRUE(child.Wait(int64_t{24} * 60 * 60 * 1000));
    ASSERT_TRUE(WIFEXITED(child.ExitStatus()));
    EXPECT_EQ(WEXITSTATUS(child.ExitStatus()), 0);
    EXPECT_TRUE(AllEnded());
  }
  std::remove(log_.c_str());
  {
    plat::ChildProcess child;
    ASSERT_TRUE(Start(child, "grandchild,sleep"));
    ASSERT_TRUE(GrandchildRuns());
  }
  EXPECT_TRUE(AllEnded());
}

// The program's data limit holds: the stand-in's allocations fail at it, and the peak memory told
// is the program's own, not the caller's (an exec keeps the caller's in ru_maxrss).
TEST_P(ChildProcessTest, TheDataLimitBindsTheProgram) {
  plat::ChildProcess child;
  plat::ChildLimits limits;
  limits.dataBytes = 64u << 20;
  const std::string go = dir_.File("go");
  const vztest::ScopedEnv g("VZ_STANDIN_GO", go.c_str());
  ASSERT_TRUE(Start(child, "grow", limits));
  // The stand-in holds at its peak until told to go on: a Poll there reads the peak.
  ASSERT_TRUE(vztest::WaitFor([&] { return vztest::CountStandin(log_, "full") == 1; }));
  EXPECT_FALSE(child.Poll());
  EXPECT_FALSE(child.Wait(1));  // a wait that times out reads the peak too
  vztest::PutFile(go);
  ASSERT_TRUE(vztest::WaitFor([&] { return child.Poll(); }));
  ASSERT_TRUE(WIFSIGNALED(child.ExitStatus()));
  EXPECT_EQ(WTERMSIG(child.ExitStatus()), SIGTRAP);
  EXPECT_GE(child.PeakResidentBytes(), limits.dataBytes / 2);
  EXPECT_LE(child.PeakResidentBytes(), 2 * limits.dataBytes);
}

// The program's CPU limit holds (SIGXCPU at it), and the CPU time it took is told at its end.
TEST_P(ChildProcessTest, TheCpuLimitBindsTheProgramAndItsTimeIsTold) {
  plat::ChildProcess child;
  plat::ChildLimits limits;
  limits.cpuSeconds = 1;
  ASSERT_TRUE(Start(child, "spin", limits));
  ASSERT_TRUE(child.Wait(int64_t{24} * 60 * 60 * 1000));
  ASSERT_TRUE(WIFSIGNALED(child.ExitStatus()));
  EXPECT_EQ(WTERMSIG(child.ExitStatus()), SIGXCPU);
  EXPECT_GE(child.CpuMs(), 900);
  EXPECT_LE(child.CpuMs(), 2500);
  plat::ChildProcess quick;
  ASSERT_TRUE(Start(quick, ""));
  EXPECT_EQ(quick.CpuMs(), -1);  // not ended yet
  ASSERT_TRUE(quick.Wait(int64_t{24} * 60 * 60 * 1000));
  EXPECT_GE(quick.CpuMs(), 0);
  EXPECT_LT(quick.CpuMs(), 900);
}

// The program ends when the thread that started it ends, and when the process that started it
// dies: the parent-death signal reaches the keeper, which ends the group.
TEST_P(ChildProcessTest, TheProgramEndsWithTheThreadOrProcessThatStartedIt) {
  plat::ChildProcess left;
  bool started = false;
  std::thread starter([&] { started = Start(left, "grandchild,sleep") && GrandchildRuns(); });
  starter.join();
  ASSERT_TRUE(started);
  EXPECT_TRUE(AllEnded());
  EXPECT_TRUE(vztest::WaitFor([&] { return left.Poll(); }));

  std::remove(log_.c_str());
  const pid_t converter = ::fork();
  ASSERT_GE(converter, 0);
  if (converter == 0) {
    // The fork is one thread, like a converting worker; it waits for its kill.
    plat::ChildProcess child;
    if (!Start(child, "grandchild,sleep")) ::_exit(1);
    for (;;) ::pause();
  }
  ASSERT_TRUE(GrandchildRuns());
  ASSERT_EQ(::kill(converter, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(converter, &status, 0), converter);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(AllEnded());
}

// The program holds the standard descriptors alone: none of the caller's, none of the keeper's
// (its report pipe came open through the keeper's own exec).
TEST_P(ChildProcessTest, TheProgramHoldsTheStandardDescriptorsAlone) {
  // A descriptor of the caller that is not close-on-exec is not the program's either.
  const int inherited = ::dup(1);
  ASSERT_GE(inherited, 3);
  plat::ChildProcess child;
  const bool started = Start(child, "descriptors");
  ::close(inherited);
  ASSERT_TRUE(started);
  ASSERT_TRUE(child.Wait(int64_t{24} * 60 * 60 * 1000));
  ASSERT_TRUE(WIFEXITED(child.ExitStatus()));
  std::vector<std::string> held;
  for (const vztest::StandinProcess &p : vztest::ReadStandinLog(log_)) {
    if (p.what.rfind("fd", 0) == 0) held.push_back(p.what);
  }
  // The stand-in listed what it holds (at least its output) and nothing past 2.
  ASSERT_FALSE(held.empty());
  for (const std::string &fd : held) EXPECT_LE(std::stoi(fd.substr(2)), 2) << fd;
}

TEST_P(ChildProcessTest, AProgramThatCannotRunIsNotStarted) {
  plat::ChildProcess child;
  const std::string missing = dir_.File("no-such-program");
  EXPECT_FALSE(child.Start(missing, {missing}));
  EXPECT_FALSE(child.Running());
  const std::string folder = dir_.Path();
  EXPECT_FALSE(child.Start(folder, {folder}));
}

INSTANTIATE_TEST_SUITE_P(Roads, ChildProcessTest,
                         ::testing::Values(plat::KeeperRoad::kFromMemory, plat::KeeperRoad::kFork),
                         [](const ::testing::TestParamInfo<plat::KeeperRoad> &road) {
                           return road.param == plat::KeeperRoad::kFork ? "Fork" : "FromMemory";
                         });

}  // namespace file_child_process_test
}  // namespace
