#include "platform/posix/named_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "platform/posix/clock.h"
#include "platform/posix/thread_id.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

namespace {
namespace file_named_lock_test {

// In the child after fork only async-signal-safe calls: open and flock the file, report through a
// pipe, then either exit with the result or hold the lock until killed.
pid_t ForkLocker(const char *path, bool hold, int reportFd) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  const bool got = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  const char answer = got ? 'L' : 'N';
  if (::write(reportFd, &answer, 1) != 1) ::_exit(3);
  if (!hold) ::_exit(got ? 0 : 1);
  for (;;) ::pause();
}

char ReadAnswer(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : '?';
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NamedLock, ExclusiveBetweenProcessesAndFreedWhenHolderDies) {
  vztest::TempDir dir;
  plat::NamedLock lock;
  ASSERT_TRUE(lock.Open("Vedidoz converter DSP Global Mutex", dir.Path().c_str()));
  char path[plat::kLockPathMax];
  ASSERT_TRUE(plat::NamedLock::LockFilePath("Vedidoz converter DSP Global Mutex",
                                            dir.Path().c_str(), path, sizeof path));
  int report[2];
  ASSERT_EQ(::pipe(report), 0);

  // Another process holds it: we cannot take it, neither at once nor within a while.
  const pid_t holder = ForkLocker(path, true, report[1]);
  ASSERT_GT(holder, 0);
  ASSERT_EQ(ReadAnswer(report[0]), 'L');
  EXPECT_FALSE(lock.Lock(0));
  const uint64_t start = plat::MonotonicMs();
  EXPECT_FALSE(lock.Lock(60));
  EXPECT_GE(plat::MonotonicMs() - start, 60u);
  EXPECT_FALSE(lock.IsLocked());

  // The holder dies without unlocking: the kernel frees the lock.
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  EXPECT_EQ(ExitCode(holder), -1);
  EXPECT_TRUE(lock.Lock(30000));
  EXPECT_TRUE(lock.IsLocked());
  EXPECT_TRUE(lock.Lock(0));  // held already

  // While we hold it another process cannot take it; after Unlock it can.
  const pid_t refused = ForkLocker(path, false, report[1]);
  ASSERT_GT(refused, 0);
  EXPECT_EQ(ReadAnswer(report[0]), 'N');
  EXPECT_EQ(ExitCode(refused), 1);
  lock.Unlock();
  const pid_t taker = ForkLocker(path, false, report[1]);
  ASSERT_GT(taker, 0);
  EXPECT_EQ(ReadAnswer(report[0]), 'L');
  EXPECT_EQ(ExitCode(taker), 0);
  ::close(report[0]);
  ::close(report[1]);
}

TEST(NamedLock, WaiterGetsTheLockOnceReleased) {
  vztest::TempDir dir;
  plat::NamedLock first, second;
  ASSERT_TRUE(first.Open("instance", dir.Path().c_str()));
  ASSERT_TRUE(second.Open("instance", dir.Path().c_str()));
  ASSERT_TRUE(first.Lock(0));
  EXPECT_FALSE(second.Lock(0));
  const int32_t waiter = plat::CurrentThreadId();
  std::thread releaser([&] {
    EXPECT_TRUE(vztest::WaitUntilAsleep(waiter));
    first.Close();
  });
  EXPECT_TRUE(second.Lock(30000));
  releaser.join();
  EXPECT_FALSE(first.IsOpen());
  EXPECT_FALSE(first.Lock(0));
}

// The start before the windows takes the lock and hands it to the windows' start: the lock stays
// held through the move, and goes with its last holder.
TEST(NamedLock, AHeldLockMovesOn) {
  vztest::TempDir dir;
  plat::NamedLock other;
  ASSERT_TRUE(other.Open("instance", dir.Path().c_str()));
  plat::NamedLock kept;
  {
    plat::NamedLock first;
    ASSERT_TRUE(first.Open("instance", dir.Path().c_str()));
    ASSERT_TRUE(first.Lock(0));
    plat::NamedLock moved(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    kept = std::move(moved);
    EXPECT_FALSE(moved.IsOpen());
  }
  EXPECT_TRUE(kept.IsLocked());
  EXPECT_FALSE(other.Lock(0));
  kept = plat::NamedLock();
  EXPECT_TRUE(other.Lock(0));
}

TEST(NamedLock, NamesStayInsideTheFolder) {
  char path[plat::kLockPathMax];
  ASSERT_TRUE(
      plat::NamedLock::LockFilePath("Vedidoz converter DSP Global Mutex", "/f", path, sizeof path));
  EXPECT_STREQ(path, "/f/Vedidoz%20converter%20DSP%20Global%20Mutex.lock");
  ASSERT_TRUE(plat::NamedLock::LockFilePath("../a/b\\c.d", "/f", path, sizeof path));
  EXPECT_STREQ(path, "/f/%2E.%2Fa%2Fb%5Cc.d.lock");
  ASSERT_TRUE(plat::NamedLock::LockFilePath("Global\\x\xe9", "/f", path, sizeof path));
  EXPECT_STREQ(path, "/f/Global%5Cx%E9.lock");

  EXPECT_FALSE(plat::NamedLock::LockFilePath(nullptr, "/f", path, sizeof path));
  EXPECT_FALSE(plat::NamedLock::LockFilePath("", "/f", path, sizeof path));
  // A file name may have 255 bytes, ".lock" included.
  EXPECT_TRUE(
      plat::NamedLock::LockFilePath(std::string(250, 'a').c_str(), "/f", path, sizeof path));
  EXPECT_FALSE(
      plat::NamedLock::LockFilePath(std::string(251, 'a').c_str(), "/f", path, sizeof path));
  EXPECT_FALSE(
      plat::NamedLock::LockFilePath(std::string(90, ' ').c_str(), "/f", path, sizeof path));
  EXPECT_FALSE(plat::NamedLock::LockFilePath("x", "/f", path, 8));
}

TEST(NamedLock, PerUserFolderMustBePrivate) {
  namespace fs = std::filesystem;
  vztest::TempDir dir;
  vztest::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
  char folder[plat::kLockPathMax];
  ASSERT_TRUE(plat::NamedLock::DefaultFolder(folder, sizeof folder));
  EXPECT_EQ(std::string(folder), dir.Path() + "/vedidoz");
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  plat::NamedLock lock;
  ASSERT_TRUE(lock.Open("single"));
  EXPECT_TRUE(fs::exists(dir.Path() + "/vedidoz/single.lock"));
  lock.Close();

  // A folder that others may write to is refused, and so is a link in its place.
  fs::permissions(folder, fs::perms::all);
  EXPECT_FALSE(lock.Open("single"));
  fs::remove_all(folder);
  fs::create_directory(dir.Path() + "/elsewhere");
  fs::create_directory_symlink(dir.Path() + "/elsewhere", folder);
  EXPECT_FALSE(lock.Open("single"));
  fs::remove(folder);

  // A lock file that is a link is not followed.
  ASSERT_TRUE(plat::NamedLock::DefaultFolder(folder, sizeof folder));
  fs::create_symlink(dir.Path() + "/target", std::string(folder) + "/linked.lock");
  EXPECT_FALSE(lock.Open("linked"));
  EXPECT_FALSE(fs::exists(dir.Path() + "/target"));
}

}  // namespace file_named_lock_test
}  // namespace
