/*
 * Checks file calls that take Windows-style names and report Windows error numbers on a POSIX
 * system, using real files in temporary folders. A failing call leaves its reason in the last
 * error, which the tests read before making another call that could change it. Safe saves go
 * through Begin, Write and Commit: new bytes stay apart from the target until Commit swaps them
 * in, so a failed or abandoned save leaves the old file as it was. Injected faults and a file-size
 * limit bring about the failures, and folder listings show whether stray files remain.
 */
#include "platform/posix/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/posix/last_error.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using plat::FileOpenMode;

namespace {
namespace file_file_test {

using vztest::FileBytes;
using vztest::PutFile;

// Checks the count as well as the result, so a short write cannot slip by. The bytes go to the
// handle's current position, or to the end for an append handle.
std::string WriteAll(plat::FileHandle f, const std::string &data) {
  size_t done = 0;
  EXPECT_TRUE(plat::WriteFile(f, data.data(), data.size(), &done));
  EXPECT_EQ(done, data.size());
  return data;
}

// Names of the entries of a folder, as the system spells them.
std::string Listing(const std::string &dir) {
  std::string names;
  // The iterator promises no order, so listings of several entries are compared by length and only
  // those of a single entry by text.
  for (const auto &e : fs::directory_iterator(dir)) names += e.path().filename().string() + "|";
  return names;
}

TEST(File, OpenModesCreateTruncateKeepAndAppend) {
  vztest::TempDir tmp;
  const std::string name = tmp.File("a.bin");

  EXPECT_EQ(plat::OpenFile(name, FileOpenMode::kRead), plat::kInvalidFileHandle);
  EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
  EXPECT_EQ(plat::OpenFile(name, FileOpenMode::kReadWrite), plat::kInvalidFileHandle);
  EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);

  plat::FileHandle f = plat::OpenFile(name, FileOpenMode::kCreateNew);
  ASSERT_NE(f, plat::kInvalidFileHandle);
  WriteAll(f, "0123456789");
  EXPECT_TRUE(plat::CloseFile(f));
  EXPECT_EQ(plat::OpenFile(name, FileOpenMode::kCreateNew), plat::kInvalidFileHandle);
  EXPECT_EQ(plat::GetLastError(), plat::kErrorAlreadyExists);

  // Open-always keeps the data and starts at 0.
  f = plat::OpenFile(name, FileOpenMode::kOpenAlways);
  ASSERT_NE(f, plat::kInvalidFileHandle);
  WriteAll(f, "ab");
  EXPECT_TRUE(plat::CloseFile(f));
  EXPECT_EQ(FileBytes(name), "ab23456789");

  // Append writes at the end wherever the position was moved.
  f = plat::OpenFile(name, FileOpenMode::kAppend);
  ASSERT_NE(f, plat::kInvalidFileHandle);
  ASSERT_TRUE(plat::SeekFile(f, 0, plat::SeekOrigin::kBegin, nullptr));
  WriteAll(f, "XY");
  EXPECT_TRUE(plat::CloseFile(f));
  EXPECT_EQ(FileBytes(name), "ab23456789XY");

  // Read-only handles refuse writes.
  f = plat::OpenFile(name, FileOpenMode::kRead);
  ASSERT_NE(f, plat::kInvalidFileHandle);
  // Starts at 1 so that the 0 expected below must have been set by the failed write.
  size_t done = 1;
  EXPECT_FALSE(plat::WriteFile(f, "z", 1, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
  EXPECT_TRUE(plat::CloseFile(f));

  // The file holds 12 bytes at this point, so a size of 0 shows that opening it this way emptied
  // it.
  f = plat::OpenFile(name, FileOpenMode::kCreateAlways);
  ASSERT_NE(f, plat::kInvalidFileHandle);
  int64_t size = -1;
  EXPECT_TRUE(plat::GetFileSize(f, &size));
  EXPECT_EQ(size, 0);
  EXPECT_TRUE(plat::CloseFile(f));
  EXPECT_FALSE(plat::CloseFile(plat::kInvalidFileHandle));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
}

TEST(File, FailuresGiveWindowsErrorNumbers) {
  vztest::TempDir tmp;
  PutFile(tmp.File("file"), "x");
  fs::create_directory(tmp.File("dir"));
  fs::create_symlink(tmp.File("file"), tmp.File("link"));
  // One open that has to fail: the name, mode and flags to try, and the last error expected. The
  // what text labels a failed check.
  struct Case {
    const char *what;
    std::string name;
    FileOpenMode mode;
    unsigned flags;
    uint32_t error;
  };
  // The numbers are spelled out to pin the real Windows values: 2 file not found, 3 path not
  // found, 5 access denied, 123 invalid name, 161 bad path name, 206 name too long. A missing
  // folder gives 2, while 3 is for a plain file standing where a folder is needed. The name with a
  // zero byte needs its explicit length of 3, or the string would stop at "a".
  const Case cases[] = {
      {"missing file", tmp.File("none"), FileOpenMode::kRead, 0, 2},
      {"missing folder", tmp.File("none/x"), FileOpenMode::kCreateAlways, 0, 2},
      {"file used as folder", tmp.File("file/x"), FileOpenMode::kRead, 0, 3},
      {"folder read as file", tmp.File("dir"), FileOpenMode::kRead, 0, 5},
      {"folder written as file", tmp.File("dir"), FileOpenMode::kCreateAlways, 0, 5},
      {"folder appended to", tmp.File("dir"), FileOpenMode::kAppend, 0, 5},
      {"drive letter", "c:\\data\\x.pic", FileOpenMode::kRead, 0, 161},
      {"drive-relative", "c:x.pic", FileOpenMode::kCreateAlways, 0, 161},
      {"network share", "\\\\server\\share\\x.pic", FileOpenMode::kRead, 0, 161},
      {"network share, slashes", "//server/share/x.pic", FileOpenMode::kRead, 0, 161},
      {"zero byte inside", std::string("a\0b", 3), FileOpenMode::kCreateAlways, 0, 123},
      {"link refused", tmp.File("link"), FileOpenMode::kAppend, plat::kOpenNoFollow, 123},
      {"name too long", tmp.File(std::string(300, 'n')), FileOpenMode::kCreateAlways, 0, 206},
  };
  for (const Case &c : cases) {
    // Cleared so that the error of the previous case cannot pass for this one.
    plat::SetLastError(0);
    EXPECT_EQ(plat::OpenFile(c.name, c.mode, c.flags), plat::kInvalidFileHandle) << c.what;
    EXPECT_EQ(plat::GetLastError(), c.error) << c.what;
  }
  // Nothing was created by the failed opens.
  EXPECT_EQ(Listing(tmp.Path()).size(), std::string("file|dir|link|").size());

  EXPECT_FALSE(plat::DeleteFile(tmp.File("none")));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
  EXPECT_FALSE(plat::DeleteFile(tmp.File("dir")));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
  EXPECT_FALSE(plat::DeleteFile("c:\\x"));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorBadPathname);
}

TEST(File, BackslashesAndWindows1252NamesReachTheSystemAsUtf8) {
  vztest::TempDir tmp;
  fs::create_directory(tmp.File("sub"));
  // e acute, euro sign and the unassigned byte 0x81.
  const std::string name = tmp.Path() + "\\sub\\caf\xE9 \x80\x81.txt";
  plat::FileHandle f = plat::OpenFile(name, FileOpenMode::kCreateNew);
  ASSERT_NE(f, plat::kInvalidFileHandle);
  WriteAll(f, "data");
  EXPECT_TRUE(plat::CloseFile(f));
  // E9 is U+00E9, which is C3 A9 in UTF-8; 80 is the euro sign U+20AC, E2 82 AC. The unassigned 81
  // is kept as U+0081, C2 81, so even such a name can be found again, as the delete below shows.
  EXPECT_EQ(Listing(tmp.File("sub")), "caf\xC3\xA9 \xE2\x82\xAC\xC2\x81.txt|");
  EXPECT_EQ(FileBytes(tmp.File("sub/caf\xC3\xA9 \xE2\x82\xAC\xC2\x81.txt")), "data");
  EXPECT_TRUE(plat::DeleteFile(name));
  EXPECT_EQ(Listing(tmp.File("sub")), "");
}

TEST(File, ReadSeekAndSizeUse64BitPositions) {
  vztest::TempDir tmp;
  plat::FileHandle f = plat::OpenFile(tmp.File("big"), FileOpenMode::kCreateAlways);
  ASSERT_NE(f, plat::kInvalidFileHandle);
  // That is 5 GiB + 7. A position cut to 32 bits would come back as 1 GiB + 7 and fail the checks.
  const int64_t far = (int64_t{5} << 30) + 7;  // past 4 GiB; the file stays sparse
  int64_t pos = 0;
  ASSERT_TRUE(plat::SeekFile(f, far, plat::SeekOrigin::kBegin, &pos));
  EXPECT_EQ(pos, far);
  WriteAll(f, "end");
  int64_t size = 0;
  ASSERT_TRUE(plat::GetFileSize(f, &size));
  EXPECT_EQ(size, far + 3);
  ASSERT_TRUE(plat::SeekFile(f, -3, plat::SeekOrigin::kEnd, &pos));
  EXPECT_EQ(pos, far);

  char buf[8] = {};
  size_t done = 0;
  ASSERT_TRUE(plat::ReadFile(f, buf, sizeof buf, &done));  // short read at the end is success
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(std::string(buf, 3), "end");
  // At the end of the file a read succeeds with 0 bytes, so callers must test the count to notice
  // the end.
  ASSERT_TRUE(plat::ReadFile(f, buf, sizeof buf, &done));
  EXPECT_EQ(done, 0u);

  // Before the start: refused, position kept.
  EXPECT_FALSE(plat::SeekFile(f, -1, plat::SeekOrigin::kBegin, &pos));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidParameter);
  // Moving by 0 from the current place only reads the position back: still far + 3, where the
  // reads stopped.
  ASSERT_TRUE(plat::SeekFile(f, 0, plat::SeekOrigin::kCurrent, &pos));
  EXPECT_EQ(pos, far + 3);
  EXPECT_TRUE(plat::FlushFile(f));
  EXPECT_TRUE(plat::CloseFile(f));
}

TEST(File, TimesAndInformation) {
  // File times count units of 100 ns from the start of 1601, and the large constant is the Unix
  // epoch on that scale. One second adds 10000000 and 500 ns adds 5. The last case lies one second
  // before 1601 and is held at 0 instead of wrapping to a huge unsigned value.
  EXPECT_EQ(plat::FileTimeFromUnix(0, 0), 116444736000000000ull);
  EXPECT_EQ(plat::FileTimeFromUnix(1, 500), 116444736010000005ull);
  EXPECT_EQ(plat::FileTimeFromUnix(-11644473601, 0), 0u);

  vztest::TempDir tmp;
  PutFile(tmp.File("f"), "12345");
  // utimensat takes the access time first, then the modification time. They differ so that swapped
  // fields would show.
  const timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tmp.File("f").c_str(), times, 0), 0);
  ::chmod(tmp.File("f").c_str(), 0444);
  plat::FileHandle f = plat::OpenFile(tmp.File("f"), FileOpenMode::kRead);
  ASSERT_NE(f, plat::kInvalidFileHandle);
  plat::FileInfo info;
  ASSERT_TRUE(plat::GetFileInfo(f, &info));
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.lastWrite, plat::FileTimeFromUnix(1234567890, 123456789));
  EXPECT_EQ(info.lastAccess, plat::FileTimeFromUnix(1000000000, 0));
  EXPECT_TRUE(info.isReadOnly);
  EXPECT_FALSE(info.isDirectory);
  EXPECT_TRUE(plat::CloseFile(f));
}

TEST(File, RenameReplacesMoveDoesNotCopyKeepsDataAndTime) {
  vztest::TempDir tmp;
  PutFile(tmp.File("a"), "A");
  PutFile(tmp.File("b"), "B");
  // MoveFile refuses a target that exists, while RenameFile with the same two names replaces it.
  EXPECT_FALSE(plat::MoveFile(tmp.File("a"), tmp.File("b")));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorAlreadyExists);
  EXPECT_EQ(FileBytes(tmp.File("b")), "B");
  EXPECT_TRUE(plat::RenameFile(tmp.File("a"), tmp.File("b")));
  EXPECT_EQ(FileBytes(tmp.File("b")), "A");
  EXPECT_FALSE(fs::exists(tmp.File("a")));
  EXPECT_TRUE(plat::MoveFile(tmp.File("b"), tmp.File("c")));
  EXPECT_EQ(FileBytes(tmp.File("c")), "A");
  EXPECT_FALSE(plat::RenameFile(tmp.File("none"), tmp.File("d")));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);

  const timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tmp.File("c").c_str(), times, 0), 0);
  ::chmod(tmp.File("c").c_str(), 0640);
  PutFile(tmp.File("d"), "old");
  // The last argument true means fail if the target exists; with false, below, it is overwritten.
  EXPECT_FALSE(plat::CopyFile(tmp.File("c"), tmp.File("d"), true));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorAlreadyExists);
  EXPECT_EQ(FileBytes(tmp.File("d")), "old");
  EXPECT_TRUE(plat::CopyFile(tmp.File("c"), tmp.File("d"), false));
  EXPECT_EQ(FileBytes(tmp.File("d")), "A");
  struct stat st;
  ASSERT_EQ(::stat(tmp.File("d").c_str(), &st), 0);
  // The copy takes over the source's modification time and mode. The time set on the source lies
  // far in the past, so a freshly stamped file could not match it.
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_FALSE(plat::CopyFile(tmp.Path(), tmp.File("e"), false));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
  EXPECT_EQ(Listing(tmp.Path()).size(), std::string("c|d|").size());  // no temporary files left
}

// Makes the system look as if it had no unnamed files: the open of a folder for one fails.
class NoUnnamedFiles final : public plat::FaultInjector {
 public:
  // Takes effect for the current thread at once and remembers the injector it displaced, which the
  // destructor puts back. Nested injectors therefore have to be destroyed in reverse order.
  explicit NoUnnamedFiles(std::string folder) : folder_(std::move(folder)) {
    previous_ = plat::SetThreadFaultInjector(this);
  }
  ~NoUnnamedFiles() override { plat::SetThreadFaultInjector(previous_); }
  // Returns the errno to report, or 0 to let the call through. An unnamed file is created by
  // opening the folder itself, so only an exact match on the folder path fails; a named file has a
  // longer path and still succeeds, which lets the fallback run.
  int Fault(plat::FaultPoint point, const char *osPath) override {
    return point == plat::FaultPoint::kCreateFile && folder_ == osPath ? EOPNOTSUPP : 0;
  }

 private:
  std::string folder_;
  plat::FaultInjector *previous_ = nullptr;
};

TEST(SafeFileWriter, ReplacesOnlyAfterACompleteWrite) {
  vztest::TempDir tmp;
  const std::string target = tmp.File("settings.txt");
  PutFile(target, "old contents");
  ::chmod(target.c_str(), 0600);

  // Not committed: the old file stays, nothing is left behind. The data is in an unnamed file, so
  // a process killed now leaves nothing either; without unnamed files a hidden one stands in.
  for (const bool unnamed : {true, false}) {
    // Null on the first pass, so the ordinary route runs. On the second pass it lasts to the end
    // of the loop body and covers both writers.
    std::unique_ptr<NoUnnamedFiles> without(unnamed ? nullptr : new NoUnnamedFiles(tmp.Path()));
    {
      plat::SafeFileWriter w;
      ASSERT_TRUE(w.Begin(target));
      ASSERT_TRUE(w.Write("new", 3));
      // An unnamed file does not show, so the listing matches on the first pass; on the second the
      // hidden file adds an entry and the comparison has to be false.
      EXPECT_EQ(Listing(tmp.Path()) == "settings.txt|", unnamed);
    }
    // The writer went out of scope without a commit, and its destructor discarded the new data.
    EXPECT_EQ(FileBytes(target), "old contents");
    EXPECT_EQ(Listing(tmp.Path()), "settings.txt|");
    {
      plat::SafeFileWriter w;
      ASSERT_TRUE(w.Begin(target));
      ASSERT_TRUE(w.Write("new", 3));
      ASSERT_TRUE(w.Commit());
    }
    EXPECT_EQ(FileBytes(target), "new");
    EXPECT_EQ(Listing(tmp.Path()), "settings.txt|");
    // Puts the starting state back for the second pass and for the checks after the loop.
    PutFile(target, "old contents");
  }

  plat::SafeFileWriter w;
  ASSERT_TRUE(w.Begin(target));
  ASSERT_TRUE(w.Write("new contents", 12));
  EXPECT_EQ(FileBytes(target), "old contents");  // not yet
  ASSERT_TRUE(w.Commit());
  EXPECT_EQ(FileBytes(target), "new contents");
  EXPECT_EQ(Listing(tmp.Path()), "settings.txt|");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the old file's permissions carry over

  // Keeping an existing target: the commit fails and both stay as they were.
  ASSERT_TRUE(w.Begin(target));
  ASSERT_TRUE(w.Write("x", 1));
  EXPECT_FALSE(w.Commit(false));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorAlreadyExists);
  EXPECT_EQ(FileBytes(target), "new contents");
  EXPECT_EQ(Listing(tmp.Path()), "settings.txt|");

  // A new file is created by the same route.
  EXPECT_TRUE(plat::WriteFileSafely(tmp.File("fresh"), "f", 1));
  EXPECT_EQ(FileBytes(tmp.File("fresh")), "f");
  // A missing folder: nothing to write into.
  EXPECT_FALSE(plat::WriteFileSafely(tmp.File("none/x"), "f", 1));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
  EXPECT_FALSE(plat::WriteFileSafely(tmp.Path(), "f", 1));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
}

TEST(SafeFileWriter, ASaveKilledMidwayLeavesNothingBehind) {
  vztest::TempDir tmp;
  const std::string target = tmp.File("show.cvp");
  PutFile(target, "old");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child answers through its exit status, because a failed check inside it would not reach
  // the parent's test results. Status 0 means that both Begin and Write worked, so the save really
  // was under way.
  if (pid == 0) {
    plat::SafeFileWriter w;
    const bool begun = w.Begin(target) && w.Write("half", 4);
    ::_exit(begun ? 0 : 1);  // as a signal would end it: no destructor, no Abort
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(FileBytes(target), "old");
  // An unnamed file disappears when its last descriptor closes, so the kernel cleans up when the
  // child ends and no code of the writer has to run.
  EXPECT_EQ(Listing(tmp.Path()), "show.cvp|");
}

TEST(SafeFileWriter, KeepsTheOldFileWhenTheSystemRefusesTheWrite) {
  vztest::TempDir tmp;
  const std::string target = tmp.File("list.dat");
  PutFile(target, std::string(100, 'o'));
  // A file-size limit makes the system refuse the write halfway.
  struct rlimit old;
  // Passing the limit raises a signal that ends the process by default. Ignoring it turns the
  // event into an ordinary write error, which the writer can report.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  ::signal(SIGXFSZ, SIG_IGN);
  plat::SafeFileWriter w;
  ASSERT_TRUE(w.Begin(target));
  struct rlimit small = old;
  // The 4000 bytes below run into this limit after 1000, so the failure comes with part of the
  // data already written. Only the soft limit is lowered, which lets the process raise it again.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string data(4000, 'n');
  const bool wrote = w.Write(data.data(), data.size());
  // The limit holds for the whole process, so it is lifted before anything is checked; a failed
  // check could otherwise leave it in force for later tests.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_FALSE(wrote);
  const uint32_t writeError = plat::GetLastError();
  EXPECT_NE(writeError, 0u);
  EXPECT_TRUE(w.Write("more", 4));  // the file can take more, but the save is already lost
  EXPECT_FALSE(w.Commit());
  // Commit brings back the error of the first failed write, even though a later write succeeded in
  // between.
  EXPECT_EQ(plat::GetLastError(), writeError);
  EXPECT_EQ(FileBytes(target), std::string(100, 'o'));
  EXPECT_EQ(Listing(tmp.Path()), "list.dat|");
}

TEST(SafeFileWriter, FollowsALinkToTheFileItReplaces) {
  vztest::TempDir tmp;
  fs::create_directory(tmp.File("real"));
  PutFile(tmp.File("real/conf"), "old");
  // The link text is relative to the folder that holds the link, not to the working directory, so
  // the writer has to resolve it from there.
  fs::create_symlink("real/conf", tmp.File("conf"));
  ASSERT_TRUE(plat::WriteFileSafely(tmp.File("conf"), "new", 3));
  EXPECT_TRUE(fs::is_symlink(tmp.File("conf")));
  EXPECT_EQ(FileBytes(tmp.File("real/conf")), "new");
  EXPECT_EQ(Listing(tmp.File("real")), "conf|");
}

// With kReplace the link itself gives way to the new file, wherever it led; what it named keeps
// its bytes (and its permissions do not pass to the new file).
TEST(SafeFileWriter, ReplacesALinkItselfWhenAskedTo) {
  vztest::TempDir tmp;
  fs::create_directory(tmp.File("elsewhere"));
  // A link to a file, to a folder and to nothing; the outcome for the link is the same in all
  // three.
  for (const char *target : {"elsewhere/file", "elsewhere", "missing"}) {
    SCOPED_TRACE(target);
    PutFile(tmp.File("elsewhere/file"), "keep");
    // Read-only, so if the mode passed through the link to the new file, the check for owner write
    // below would fail.
    fs::permissions(tmp.File("elsewhere/file"), fs::perms::owner_read);
    // Clears the result of the previous pass. On the first pass there is nothing to remove, which
    // is not an error.
    fs::remove(tmp.File("pic"));
    fs::create_symlink(target, tmp.File("pic"));
    plat::SafeFileWriter w;
    ASSERT_TRUE(w.Begin(tmp.File("pic"), plat::SafeFileWriter::LinkAtTarget::kReplace));
    ASSERT_TRUE(w.Write("new", 3));
    ASSERT_TRUE(w.Commit());
    // symlink_status looks at the entry itself. A plain status would follow a link and also accept
    // one that leads to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp.File("pic"))));
    EXPECT_EQ(FileBytes(tmp.File("pic")), "new");
    EXPECT_NE(fs::status(tmp.File("pic")).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(FileBytes(tmp.File("elsewhere/file")), "keep");
    EXPECT_EQ(Listing(tmp.File("elsewhere")), "file|");
    EXPECT_FALSE(fs::exists(tmp.File("missing")));
    // Writable again, so that PutFile can rewrite it on the next pass.
    fs::permissions(tmp.File("elsewhere/file"), fs::perms::owner_all);
  }
}

TEST(SafeFileWriter, RefusedInAFolderWithoutWritePermission) {
  vztest::TempDir tmp;
  fs::create_directory(tmp.File("ro"));
  PutFile(tmp.File("ro/f"), "old");
  {
    // The folder refuses every new file, named or unnamed.
    vztest::ScopedFault refuse(plat::FaultPoint::kCreateFile, EACCES, tmp.File("ro"));
    EXPECT_FALSE(plat::WriteFileSafely(tmp.File("ro/f"), "new", 3));
    // One hit means that the refusal ended the save at the first attempt. The switch to a named
    // file is for systems that lack unnamed ones, not for a folder that denies access.
    EXPECT_EQ(refuse.Hits(), 1);
  }
  EXPECT_EQ(plat::GetLastError(), plat::kErrorAccessDenied);
  EXPECT_EQ(FileBytes(tmp.File("ro/f")), "old");
  EXPECT_EQ(Listing(tmp.File("ro")), "f|");
}

TEST(SafeFileWriter, AFailingCloseOrRenameKeepsTheOldFile) {
  vztest::TempDir tmp;
  PutFile(tmp.File("f"), "old");
  for (const plat::FaultPoint point : {plat::FaultPoint::kClose, plat::FaultPoint::kRename}) {
    // Both kinds of temporary file are tried with each fault, since a named one has to be removed
    // by the writer and would show in the listing if it stayed.
    for (const bool unnamed : {true, false}) {
      std::unique_ptr<NoUnnamedFiles> without(unnamed ? nullptr : new NoUnnamedFiles(tmp.Path()));
      vztest::ScopedFault fault(point, EIO);
      EXPECT_FALSE(plat::WriteFileSafely(tmp.File("f"), "new", 3));
      // Confirms that the save got as far as the chosen step and did not fail earlier for another
      // reason.
      EXPECT_EQ(fault.Hits(), 1);
      EXPECT_EQ(plat::GetLastError(), plat::ErrnoToWin32(EIO));
      EXPECT_EQ(FileBytes(tmp.File("f")), "old");
      EXPECT_EQ(Listing(tmp.Path()), "f|");
    }
  }
}

TEST(File, MoveToAnotherFileSystemCopiesThenDeletes) {
  vztest::TempDir tmp;
  // A writable array, because mkdtemp replaces the X characters in place.
  char other[] = "/dev/shm/vzmoveXXXXXX";
  struct stat here, there;
  // Different device numbers are needed, as a rename within one file system would succeed without
  // any copying. mkdtemp comes last in the chain, so a skipped test leaves no folder behind.
  if (::stat(tmp.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev || ::mkdtemp(other) == nullptr) {
    GTEST_SKIP() << "no second file system at hand";
  }
  PutFile(tmp.File("f"), "payload");
  fs::create_directory(tmp.File("d"));
  const std::string to = std::string(other) + "/f";
  EXPECT_TRUE(plat::MoveFile(tmp.File("f"), to));
  EXPECT_FALSE(fs::exists(tmp.File("f")));
  EXPECT_EQ(FileBytes(to), "payload");
  PutFile(tmp.File("g"), "second");
  // The rule against replacing a target holds on the copying route too, and the source must
  // survive the refusal.
  EXPECT_FALSE(plat::MoveFile(tmp.File("g"), to));  // the target exists
  EXPECT_EQ(plat::GetLastError(), plat::kErrorAlreadyExists);
  EXPECT_EQ(FileBytes(tmp.File("g")), "second");
  EXPECT_FALSE(plat::MoveFile(tmp.File("d"), std::string(other) + "/d"));  // folders do not copy
  EXPECT_EQ(plat::GetLastError(), plat::kErrorNotSameDevice);
  // With an error code passed in, a failed cleanup does not throw and so cannot fail the test.
  std::error_code ec;
  fs::remove_all(other, ec);
}

}  // namespace file_file_test
}  // namespace
