/*
 * Checks folder searches, the making and removing of folders, path kinds and the lookup of
 * well-known folders against real entries on disk. Several tests build their tree in a
 * vztest::TempDir through std::filesystem or POSIX calls, so that the set-up does not rest on the
 * functions under test. Listings go through Find, which runs a search to its end into a map, and
 * Names, which flattens that map to one string to compare. Errors come from plat::GetLastError,
 * read straight after the failing call, before another call can replace them.
 */
#include "platform/posix/dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/last_error.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {
namespace file_dir_test {

using vztest::PutFile;

// Every entry of a search, by name; empty when the search found nothing.
std::map<std::string, plat::FindData> Find(const std::string &path) {
  std::map<std::string, plat::FindData> found;
  plat::FindData d;
  plat::FindHandle h = plat::FindFirstFile(path, &d);
  if (h == plat::kNoFind) return found;
  // FindFirstFile has already filled d with the first entry, so the body must run before the first
  // FindNextFile.
  do {
    // Checked before the store: the map would otherwise swallow an entry that was listed twice.
    EXPECT_EQ(found.count(d.name), 0u) << d.name;
    found[d.name] = d;
  } while (plat::FindNextFile(h, &d));
  // FindNextFile returns false at the end and on a failure alike; only this error tells that the
  // listing is complete.
  EXPECT_EQ(plat::GetLastError(), plat::kErrorNoMoreFiles);
  EXPECT_FALSE(plat::FindNextFile(h, &d));  // stays at the end
  EXPECT_EQ(plat::GetLastError(), plat::kErrorNoMoreFiles);
  EXPECT_TRUE(plat::FindClose(h));
  return found;
}

// The order is the map's, not the disk's. std::string compares bytes as unsigned, so '.' (0x2E)
// comes before 'B' (0x42), 'a' (0x61) and the escape byte 0x81.
std::string Names(const std::map<std::string, plat::FindData> &found) {
  std::string s;
  for (const auto &[name, d] : found) s += name + "|";
  return s;
}

// What the last call of RecordNotice was given, and how many calls there were. The texts are owned
// copies, since a string_view does not keep its characters alive after the call.
struct Notice {
  int calls = 0;
  std::string folder;
  unsigned count = 0;
  std::string example;
};
// At namespace scope because RecordNotice is a plain function and gets no pointer to a test's own
// data. A test resets it before it counts calls.
Notice gNotice;

void RecordNotice(std::string_view folder, unsigned count, std::string_view example) {
  ++gNotice.calls;
  gNotice.folder = folder;
  gNotice.count = count;
  gNotice.example = example;
}

TEST(Dir, ListingDescribesEntriesWithoutFollowingLinks) {
  vztest::TempDir tmp;
  PutFile(tmp.File("a.txt"), "abc");
  PutFile(tmp.File("B.TXT"), "");
  PutFile(tmp.File(".hidden"), "");
  PutFile(tmp.File("ro"), "r");
  ::chmod(tmp.File("ro").c_str(), 0444);
  fs::create_directory(tmp.File("sub"));
  PutFile(tmp.File("sub/inner"), "");
  // Link targets are relative, so they resolve from the folder that holds the link, not from the
  // working directory.
  fs::create_directory_symlink("sub", tmp.File("linkdir"));
  fs::create_symlink("a.txt", tmp.File("linkfile"));
  fs::create_symlink("missing", tmp.File("dangling"));

  const auto all = Find(tmp.Path() + "\\*");
  EXPECT_EQ(Names(all), ".|..|.hidden|B.TXT|a.txt|dangling|linkdir|linkfile|ro|sub|");
  EXPECT_TRUE(all.at(".").isDirectory);
  // A leading dot hides .hidden, but the folder's own entry is exempt from that rule.
  EXPECT_FALSE(all.at(".").isHidden);
  EXPECT_TRUE(all.at("..").isDirectory);
  EXPECT_TRUE(all.at("sub").isDirectory);
  EXPECT_EQ(all.at("sub").size, 0u);
  EXPECT_EQ(all.at("a.txt").size, 3u);
  EXPECT_FALSE(all.at("a.txt").isReadOnly);
  EXPECT_TRUE(all.at("ro").isReadOnly);
  EXPECT_TRUE(all.at(".hidden").isHidden);
  // A link to a folder is a link, not a folder: a walk never enters it.
  EXPECT_FALSE(all.at("linkdir").isDirectory);
  EXPECT_TRUE(all.at("linkdir").isSymlink);
  // A link to a file tells that file's size and time.
  EXPECT_TRUE(all.at("linkfile").isSymlink);
  // The link's own size would be 5, the length of its target "a.txt"; 3 shows that the size was
  // read through the link.
  EXPECT_EQ(all.at("linkfile").size, 3u);
  EXPECT_EQ(all.at("linkfile").lastWrite, all.at("a.txt").lastWrite);
  EXPECT_FALSE(all.at("dangling").isDirectory);
  EXPECT_NE(all.at("a.txt").lastWrite, 0u);

  // As on Windows, "*.*" also matches names without a dot, such as "ro" and "sub".
  EXPECT_EQ(Names(Find(tmp.Path() + "/*.*")), Names(all));
  // Patterns ignore case, or B.TXT would be missing here.
  EXPECT_EQ(Names(Find(tmp.Path() + "/*.txt")), "B.TXT|a.txt|");
  EXPECT_EQ(Names(Find(tmp.Path() + "/?.t*")), "B.TXT|a.txt|");
  EXPECT_EQ(Names(Find(tmp.Path() + "/link*")), "linkdir|linkfile|");

  plat::FindData d;
  EXPECT_EQ(plat::FindFirstFile(tmp.Path() + "/zz*", &d), plat::kNoFind);
  EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
  EXPECT_FALSE(plat::FindNextFile(plat::kNoFind, &d));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorInvalidHandle);
}

TEST(Dir, SearchForOneNameFindsThatEntryAlone) {
  vztest::TempDir tmp;
  fs::create_directory(tmp.File("sub"));
  PutFile(tmp.File("sub/f"), "12345");
  fs::create_directory_symlink("sub", tmp.File("linkdir"));

  auto one = Find(tmp.Path() + "\\sub\\f");
  ASSERT_EQ(Names(one), "f|");
  EXPECT_EQ(one.at("f").size, 5u);
  // Without a wildcard the last part is itself the name sought: a folder is found as one entry and
  // its contents are not listed.
  one = Find(tmp.File("sub"));
  ASSERT_EQ(Names(one), "sub|");
  EXPECT_TRUE(one.at("sub").isDirectory);
  one = Find(tmp.File("linkdir"));
  ASSERT_EQ(Names(one), "linkdir|");
  EXPECT_FALSE(one.at("linkdir").isDirectory);

  struct Case {
    std::string path;
    uint32_t error;
  };
  // A missing parent folder gives the same error as a missing name, while a file in a folder's
  // place has an error of its own. A path with a drive letter is refused as a bad path.
  const Case failures[] = {
      {tmp.File("none"), plat::kErrorFileNotFound},
      {tmp.File("none/*"), plat::kErrorFileNotFound},
      {tmp.File("sub/f/*"), plat::kErrorPathNotFound},  // a file used as a folder
      {tmp.File("sub/"), plat::kErrorFileNotFound},     // no name to find
      {"c:\\data\\*.*", plat::kErrorBadPathname},
  };
  for (const Case &c : failures) {
    plat::FindData d;
    EXPECT_EQ(plat::FindFirstFile(c.path, &d), plat::kNoFind) << c.path;
    EXPECT_EQ(plat::GetLastError(), c.error) << c.path;
  }
}

TEST(Dir, Windows1252NamesRoundTripThroughTheFileSystem) {
  vztest::TempDir tmp;
  // Every byte of the upper half, in two names (a name holds at most 255 bytes of UTF-8).
  std::vector<std::string> names(2);
  // 0x80 to 0xBF take 145 bytes in UTF-8 and 0xC0 to 0xFF take 128, so one name with all of them
  // would need 273. In the first name 0x81 is followed by 0x82, which is no hex digit, so it is
  // not read as an escape.
  for (int b = 0x80; b < 0x100; ++b) names[b < 0xC0 ? 0 : 1] += static_cast<char>(b);
  names.push_back("caf\xE9.txt");
  for (const std::string &n : names) {
    plat::FileHandle f = plat::OpenFile(tmp.Path() + "\\" + n, plat::FileOpenMode::kCreateNew);
    ASSERT_NE(f, plat::kInvalidFileHandle);
    EXPECT_TRUE(plat::CloseFile(f));
  }
  EXPECT_TRUE(fs::exists(tmp.File("caf\xC3\xA9.txt")));  // stored as UTF-8
  const auto found = Find(tmp.Path() + "/*");
  // The two more are "." and "..".
  EXPECT_EQ(found.size(), names.size() + 2);
  for (const std::string &n : names) EXPECT_EQ(found.count(n), 1u);
  EXPECT_TRUE(plat::DeleteFile(tmp.Path() + "/" + names[0]));
  EXPECT_FALSE(plat::PathExists(tmp.Path() + "/" + names[0]));
}

// Names Windows-1252 cannot hold are listed in the program's escaped form, which names the very
// same file again; nothing is skipped.
TEST(Dir, NamesOutsideWindows1252AreListedEscaped) {
  vztest::TempDir tmp;
  PutFile(tmp.File("ok.txt"), "");
  // The literal is split because a hex escape takes every hex digit after it: the 'a' of "ar"
  // would become part of \x96.
  PutFile(tmp.File("\xD0\x96"
                   "ar.txt"),
          "");                        // Cyrillic
  PutFile(tmp.File("\xFF.bin"), "");  // not UTF-8
  PutFile(tmp.File("a\\b"), "");      // no separator on this system
  plat::SetSkippedNamesNotice(RecordNotice);
  gNotice = {};
  // An escape is the byte 0x81 and four hex digits: U+0416 gives 0416, and the stray byte 0xFF
  // gives DC00 + FF = DCFF. The backslash becomes 005C, since a plain one would read as a
  // separator when the name is used again.
  EXPECT_EQ(Names(Find(tmp.Path() + "/*")),
            ".|..|a\x81"
            "005Cb|ok.txt|\x81"
            "0416ar.txt|\x81"
            "DCFF.bin|");
  EXPECT_EQ(gNotice.calls, 0);
  // The hook outlives this test unless it is cleared, and later searches would still call
  // RecordNotice.
  plat::SetSkippedNamesNotice(nullptr);
  for (const char *listed : {"a\x81"
                             "005Cb",
                             "\x81"
                             "0416ar.txt",
                             "\x81"
                             "DCFF.bin"}) {
    EXPECT_TRUE(plat::DeleteFile(tmp.Path() + "/" + listed)) << listed;
  }
  EXPECT_EQ(Names(Find(tmp.Path() + "/*")), ".|..|ok.txt|");
}

TEST(Dir, CreateRemoveAndInspectFolders) {
  vztest::TempDir tmp;
  const std::string a = tmp.Path() + "\\a";
  EXPECT_TRUE(plat::CreateDirectory(a));
  EXPECT_FALSE(plat::CreateDirectory(a));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorAlreadyExists);
  // CreateDirectory makes one level only, so a missing parent is an error; CreateDirectoryTree
  // below makes the parents too.
  EXPECT_FALSE(plat::CreateDirectory(tmp.File("none/b")));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);

  EXPECT_TRUE(plat::CreateDirectoryTree(a + "\\b\\c\\", 0700));
  EXPECT_TRUE(plat::IsDirectory(a + "/b/c"));
  struct stat st;
  ASSERT_EQ(::stat(tmp.File("a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(plat::CreateDirectoryTree(a + "/b/c"));  // already there
  fs::create_directory_symlink("a", tmp.File("link"));
  EXPECT_TRUE(plat::CreateDirectoryTree(tmp.File("link/b/d")));  // through a link to a folder
  EXPECT_TRUE(fs::is_directory(tmp.File("a/b/d")));
  PutFile(tmp.File("file"), "x");
  EXPECT_FALSE(plat::CreateDirectoryTree(tmp.File("file")));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorAlreadyExists);
  // The error is about "file", the part that stands in the way, so it is the same as for the file
  // named alone.
  EXPECT_FALSE(plat::CreateDirectoryTree(tmp.File("file/x")));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorAlreadyExists);

  // Still holds c, made above, and d, made through the link.
  EXPECT_FALSE(plat::RemoveDirectory(a + "/b"));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorDirNotEmpty);
  EXPECT_FALSE(plat::RemoveDirectory(tmp.File("link")));  // a link is not removed as a folder
  EXPECT_EQ(plat::GetLastError(), plat::kErrorPathNotFound);
  EXPECT_TRUE(fs::is_directory(tmp.File("a")));
  EXPECT_FALSE(plat::RemoveDirectory(tmp.File("none")));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);
  EXPECT_TRUE(plat::RemoveDirectory(a + "/b/c"));
  EXPECT_FALSE(plat::PathExists(a + "/b/c"));

  plat::FileInfo info;
  // The last argument chooses whether a link is followed: the same name is a folder with true and
  // a link with false.
  ASSERT_TRUE(plat::GetPathInfo(tmp.File("link"), &info, true));
  EXPECT_TRUE(info.isDirectory);
  ASSERT_TRUE(plat::GetPathInfo(tmp.File("link"), &info, false));
  EXPECT_FALSE(info.isDirectory);
  EXPECT_TRUE(info.isSymlink);
  ASSERT_TRUE(plat::GetPathInfo(tmp.File("file"), &info, false));
  EXPECT_EQ(info.size, 1u);
  EXPECT_FALSE(info.isHidden);
  EXPECT_FALSE(plat::GetPathInfo(tmp.File("none"), &info, false));
  EXPECT_EQ(plat::GetLastError(), plat::kErrorFileNotFound);

  fs::create_symlink("missing", tmp.File("dangling"));
  // Set after the last call that is expected to fail, to a value that the checks below must leave
  // in place.
  plat::SetLastError(1234);
  // PathExists asks for the name itself, so a link without a target counts; IsDirectory asks for
  // what the link leads to.
  EXPECT_TRUE(plat::PathExists(tmp.File("dangling")));
  EXPECT_FALSE(plat::IsDirectory(tmp.File("dangling")));
  EXPECT_TRUE(plat::IsDirectory(tmp.File("link")));
  EXPECT_FALSE(plat::IsDirectory(tmp.File("file")));
  EXPECT_EQ(plat::GetLastError(), 1234u);  // the tests leave the last error alone
}

// What a name leads to, links followed and told apart; the last error stays.
TEST(Dir, PathKindsTellWhatOpeningTheNameWouldMeet) {
  vztest::TempDir tmp;
  PutFile(tmp.File("file"));
  fs::create_directory(tmp.File("folder"));
  // Nobody writes to this pipe, so a kind test that opened it for reading in the usual way would
  // block here for good.
  ASSERT_EQ(::mkfifo(tmp.File("pipe").c_str(), 0644), 0);
  fs::create_symlink("file", tmp.File("to-file"));
  fs::create_symlink("pipe", tmp.File("to-pipe"));
  fs::create_symlink("/dev/null", tmp.File("to-device"));
  fs::create_symlink("missing", tmp.File("dangling"));
  // A link to itself never reaches a target, and is told as dangling like one whose target is
  // missing.
  fs::create_symlink("loop", tmp.File("loop"));
  const struct {
    std::string name;
    plat::PathKind kind;
    bool link;
  } cases[] = {
      {tmp.File("file"), plat::PathKind::kRegular, false},
      {tmp.File("folder"), plat::PathKind::kDirectory, false},
      {tmp.File("pipe"), plat::PathKind::kFifo, false},
      {"/dev/null", plat::PathKind::kCharDevice, false},
      {tmp.File("to-file"), plat::PathKind::kRegular, true},
      {tmp.File("to-pipe"), plat::PathKind::kFifo, true},
      {tmp.File("to-device"), plat::PathKind::kCharDevice, true},
      {tmp.File("dangling"), plat::PathKind::kDanglingLink, true},
      {tmp.File("loop"), plat::PathKind::kDanglingLink, true},
      {tmp.File("none"), plat::PathKind::kMissing, false},
  };
  plat::SetLastError(1234);
  for (const auto &c : cases) {
    // Starts as the opposite of the expected answer, so a call that leaves it unwritten fails the
    // check.
    bool link = !c.link;
    EXPECT_EQ(plat::GetPathKind(c.name, &link), c.kind) << c.name;
    EXPECT_EQ(link, c.link) << c.name;
  }
  EXPECT_EQ(plat::GetLastError(), 1234u);
}

TEST(Dir, UserFoldersFollowXdgVariablesWithHomeDefaults) {
  vztest::ScopedEnv home("HOME", "/home/caf\xC3\xA9");
  // The slash at the end is dropped from the result, so callers can append "/name" without
  // doubling it.
  vztest::ScopedEnv config("XDG_CONFIG_HOME", "/srv/conf/");
  // A relative path does not count as set: the default under HOME is used instead.
  vztest::ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
  vztest::ScopedEnv state("XDG_STATE_HOME", nullptr);
  vztest::ScopedEnv runtime("XDG_RUNTIME_DIR", "/run/user/1000");
  std::string f;
  ASSERT_TRUE(plat::GetUserFolder(plat::UserFolder::kConfig, &f));
  EXPECT_EQ(f, "/srv/conf");
  ASSERT_TRUE(plat::GetUserFolder(plat::UserFolder::kData, &f));
  EXPECT_EQ(f, "/home/caf\xE9/.local/share");  // in Windows-1252 inside the program
  ASSERT_TRUE(plat::GetUserFolder(plat::UserFolder::kState, &f));
  EXPECT_EQ(f, "/home/caf\xE9/.local/state");
  ASSERT_TRUE(plat::GetUserFolder(plat::UserFolder::kRuntime, &f));
  EXPECT_EQ(f, "/run/user/1000");
  {
    // Without a runtime folder the private temporary folder takes its place. The inner block
    // limits this change to the two calls in it.
    vztest::ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    std::string temp;
    ASSERT_TRUE(plat::GetUserFolder(plat::UserFolder::kRuntime, &f));
    ASSERT_TRUE(plat::GetPrivateTempFolder(&temp));
    EXPECT_EQ(f, temp);
  }
  // Stacked on the value set by config above. Locals are destroyed in reverse order, so this one
  // is undone first and the original value comes back last.
  vztest::ScopedEnv foreign("XDG_CONFIG_HOME", "/home/\xD0\x96");
  ASSERT_TRUE(plat::GetUserFolder(plat::UserFolder::kConfig, &f));
  EXPECT_EQ(f,
            "/home/\x81"
            "0416");
}

TEST(Dir, ExecutableFolderHoldsTheRunningProgram) {
  std::string exe, folder;
  ASSERT_TRUE(plat::GetExecutablePath(&exe));
  ASSERT_TRUE(plat::GetExecutableFolder(&folder));
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder[0], '/');
  EXPECT_NE(folder.back(), '/');
  // One character more than the folder's length takes in the slash, which proves that the folder
  // ends at a whole path part.
  EXPECT_EQ(exe.substr(0, folder.size() + 1), folder + "/");
  // Ties the test to the name of the test binary: renaming that program breaks this line.
  EXPECT_EQ(exe.substr(folder.size() + 1), "vz_platform_tests");
}

TEST(Dir, PrivateTempFolderIsMadeOnceAndOnlyForUs) {
  vztest::TempDir tmp;
  vztest::ScopedEnv tmpdir("TMPDIR", tmp.Path().c_str());
  std::string first, again;
  ASSERT_TRUE(plat::GetPrivateTempFolder(&first));
  ASSERT_TRUE(plat::GetPrivateTempFolder(&again));
  EXPECT_EQ(first, again);
  struct stat st;
  // lstat, not stat, so that a link to a folder would not pass as the folder itself.
  ASSERT_EQ(::lstat(first.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Only the name is checked, not the parent: an earlier test in this process may have had the
  // folder made already, under another TMPDIR.
  EXPECT_NE(first.find("/vedidoz-"), std::string::npos);

  // Removed behind our back (a cleaner of the shared folder): made again, in the current TMPDIR.
  fs::remove_all(first);
  ASSERT_TRUE(plat::GetPrivateTempFolder(&again));
  // The 9 is the length of the "/vedidoz-" prefix; what follows it is left open.
  EXPECT_EQ(again.substr(0, tmp.Path().size() + 9), tmp.Path() + "/vedidoz-");
  ASSERT_EQ(::lstat(again.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace file_dir_test
}  // namespace
