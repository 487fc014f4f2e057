#include "system/fsutil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/posix/last_error.h"
#include "tests/support/scoped_fault.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {
namespace file_fsutil_test {

using vztest::PutFile;

void MakeReadOnly(const std::string &path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

// A file time of a moment given as days since 1 January 1601 and seconds of that day.
void SplitFileTime(int64_t days, int64_t seconds, uint32_t &low, uint32_t &high) {
  const uint64_t units = static_cast<uint64_t>(days * 86400 + seconds) * 10000000u;
  low = static_cast<uint32_t>(units);
  high = static_cast<uint32_t>(units >> 32);
}

TEST(FsErrors, SystemErrorsToClassesAndCodes) {
  struct Case {
    uint32_t error;
    int32_t errorClass;
    int32_t code;
  } cases[] = {
      {0, 0, 0},
      {2, -40, -142},
      {3, -40, -142},
      {18, -40, -142},
      {5, -21, -11013},
      {87, -10, -11015},
      {50, -11, -11016},
      {123, -12, -135},
      {6, -13, -172},
      {8, -20, -11014},
      {32, -21, -11013},
      {145, -21, -11013},
      {19, -22, -152},
      {1117, -30, -11017},
      {21, -31, -302},
      {23, -32, -303},
      {26, -33, -103},
      {183, -41, -160},
      {80, -41, -160},
      {38, -42, -181},
      {112, -43, -126},
      {995, -90, -231},
      // Range ends next to each other in different classes.
      {1450, -20, -11014},
      {1458, -20, -11014},
      {1459, -21, -11013},
      {1460, -30, -11017},
      {1461, -1, -11000},
      {2404, -21, -11013},
      {2403, -1, -11000},
      {7777, -1, -11000},
      {plat::kErrnoBase | 5, -1, -11000},
      {0xFFFFFFFFu, -1, -11000},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Win32ErrorToClass(c.error), c.errorClass) << c.error;
    EXPECT_EQ(Win32ErrorToCode(c.error), c.code) << c.error;
  }
  plat::SetLastError(3);
  EXPECT_EQ(LastWin32ErrorClass(), -40);
}

TEST(FsErrors, CodesToClasses) {
  struct Case {
    int32_t code, errorClass;
  } cases[] = {
      {-142, -40},   {-233, -20},  {-140, -12},   {-11000, -1},  {0, 0},        {-1, -10},
      {-2, -10},     {-3, -1},     {-16, -30},    {-17, -32},    {-19, -22},    {-20, -31},
      {-22, -31},    {-23, -1},    {-131, -12},   {-136, -12},   {-137, -1},    {-143, -41},
      {-157, -41},   {-161, -21},  {-181, -42},   {-218, -43},   {-226, -80},   {-227, -80},
      {-231, -90},   {-308, -30},  {-315, -30},   {-431, -32},   {-432, -1},    {-11001, -30},
      {-11002, -30}, {-11003, -1}, {-11013, -21}, {-11014, -20}, {-11015, -10}, {-11016, -11},
      {-11017, -30}, {-11018, -1}, {5, -1},
  };
  for (const Case &c : cases) EXPECT_EQ(ErrorCodeToClass(c.code), c.errorClass) << c.code;

  // Every class's own code belongs to that class again; classes outside the table give -11000.
  for (int32_t errorClass : {0, -10, -11, -12, -13, -20, -21, -22, -30, -31, -32, -33, -40, -41,
                             -42, -43, -80, -90, -1}) {
    EXPECT_EQ(ErrorCodeToClass(ErrorClassToCode(errorClass)), errorClass) << errorClass;
  }
  EXPECT_EQ(ErrorClassToCode(-50), -11000);
  EXPECT_EQ(ErrorClassToCode(7), -11000);
}

TEST(FsTimes, FileTimeToPackedDateAndTime) {
  // 1 January 1990 is day 142079 after 1 January 1601.
  uint32_t low, high;
  uint16_t date = 0, time = 0;
  SplitFileTime(142079, 4, low, high);
  FileTimeToDosDateTime(low, high, 0.0, date, time);
  EXPECT_EQ(date, 33);  // (0 << 9) | (1 << 5) | 1
  EXPECT_EQ(time, 2);

  // One hour east of Greenwich: 23:00:04 UTC the day before is the same local moment.
  SplitFileTime(142078, 23 * 3600 + 4, low, high);
  FileTimeToDosDateTime(low, high, -3600.0, date, time);
  EXPECT_EQ(date, 33);
  EXPECT_EQ(time, 2);

  // The last second of 29 February 2024 (day 154556 after 1601).
  SplitFileTime(154556, 86399, low, high);
  FileTimeToDosDateTime(low, high, 0.0, date, time);
  EXPECT_EQ(date, (34 << 9) | (2 << 5) | 29);
  EXPECT_EQ(time, 43199);
}

TEST(FsDirectories, CheckDirectory) {
  vztest::TempDir tmp;
  fs::create_directory(tmp.File("dir"));
  PutFile(tmp.File("file"));
  fs::create_directory_symlink("dir", tmp.File("link"));
  EXPECT_EQ(CheckDirectory(tmp.Path().c_str()), 0);
  EXPECT_EQ(CheckDirectory((tmp.File("dir") + "/").c_str()), 0);
  EXPECT_EQ(CheckDirectory((tmp.File("dir") + "\\").c_str()), 0);
  EXPECT_EQ(CheckDirectory(tmp.File("link").c_str()), 0);  // a link to a folder serves
  EXPECT_EQ(CheckDirectory(tmp.File("file").c_str()), -21);
  EXPECT_EQ(CheckDirectory(tmp.File("missing").c_str()), -40);
  EXPECT_EQ(CheckDirectory(tmp.File("missing/deeper").c_str()), -40);
  EXPECT_EQ(CheckDirectory(tmp.File("d*").c_str()), -10);
  EXPECT_EQ(CheckDirectory("/"), 0);
  // Drives have no meaning on this system: a bad path, also for the volume.
  EXPECT_EQ(CheckDirectory("C:\\"), -12);
  XAString label = "old";
  EXPECT_EQ(GetVolumeInfo("/x/y", label), 0);
  EXPECT_TRUE(label.IsEmpty());
}

TEST(FsDirectories, FileEntries) {
  vztest::TempDir tmp;
  PutFile(tmp.File(".ro"), "abcd");
  MakeReadOnly(tmp.File(".ro"));
  fs::create_directory(tmp.File("dir"));
  LSmbFsEntry entry;
  ASSERT_EQ(GetFileEntry(tmp.File(".ro").c_str(), entry), 0);
  EXPECT_EQ(entry.attributes, kFsAttrReadOnly | kFsAttrHidden);
  EXPECT_STREQ(entry.name.Text(), ".ro");
  EXPECT_EQ(entry.size, 4u);
  ASSERT_EQ(GetFileEntry((tmp.File("dir") + "//").c_str(), entry), 0);
  EXPECT_EQ(entry.attributes, kFsAttrDirectory);
  EXPECT_STREQ(entry.name.Text(), "dir");
  EXPECT_EQ(GetFileEntry(tmp.File("*.ro").c_str(), entry), -10);
  EXPECT_EQ(GetFileEntry(tmp.File("none").c_str(), entry), -40);

  // A search lists a folder when the file-name part is empty, and closes once.
  LSmbFsSearchHandle search;
  EXPECT_EQ(search.Close(), -13);
  EXPECT_EQ(search.FindFirst((tmp.Path() + "/").c_str(), entry), 0);
  EXPECT_TRUE(search.IsOpen());
  EXPECT_EQ(search.Close(), 0);
  EXPECT_EQ(search.Close(), -13);
}

TEST(FsDirectories, CreateDirectoryPath) {
  vztest::TempDir tmp;
  EXPECT_EQ(CreateDirectoryPath(tmp.Path().c_str()), 0);
  EXPECT_EQ(CreateDirectoryPath(tmp.File("a/b\\c/").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(tmp.File("a/b/c")));
  EXPECT_EQ(CreateDirectoryPath(tmp.File("a/b/c").c_str()), 0);
  EXPECT_EQ(CreateDirectoryOne(tmp.File("a").c_str()), -41);
  EXPECT_EQ(CreateDirectoryOne(tmp.File("x/y").c_str()), -40);

  PutFile(tmp.File("file"));
  EXPECT_EQ(CreateDirectoryPath(tmp.File("file").c_str()), -21);
  EXPECT_EQ(CreateDirectoryPath(tmp.File("file/sub/deeper").c_str()), -21);
  EXPECT_FALSE(fs::exists(tmp.File("file/sub")));
}

TEST(FsDelete, PatternDeletesVisibleWritableMatches) {
  vztest::TempDir tmp;
  const std::string dir = tmp.File("dir");
  fs::create_directory(dir);
  PutFile(dir + "/one.tmp");
  PutFile(dir + "/TWO.TMP");
  PutFile(dir + "/keep.txt");
  PutFile(dir + "/ro.tmp");
  MakeReadOnly(dir + "/ro.tmp");
  PutFile(dir + "/.hidden.tmp");

  int32_t files = -1, dirs = -1;
  EXPECT_EQ(DeletePathTree((dir + "/*.tmp").c_str(), false, files, dirs), 0);
  EXPECT_EQ(files, 2);
  EXPECT_EQ(dirs, 0);
  EXPECT_FALSE(fs::exists(dir + "/one.tmp"));
  EXPECT_FALSE(fs::exists(dir + "/TWO.TMP"));
  EXPECT_TRUE(fs::exists(dir + "/keep.txt"));
  EXPECT_TRUE(fs::exists(dir + "/ro.tmp"));
  EXPECT_TRUE(fs::exists(dir + "/.hidden.tmp"));

  // Nothing matching is no failure, and neither is a missing folder under a pattern.
  EXPECT_EQ(DeletePathTree((dir + "/*.none").c_str(), false, files, dirs), 0);
  EXPECT_EQ(files, 0);
  EXPECT_EQ(DeletePath(tmp.File("nowhere/*.tmp").c_str(), false), 0);
}

TEST(FsDelete, PlainPathsAndTrees) {
  vztest::TempDir tmp;
  PutFile(tmp.File("ro"));
  MakeReadOnly(tmp.File("ro"));
  EXPECT_EQ(DeletePath(tmp.File("ro").c_str(), false), -22);
  EXPECT_TRUE(fs::exists(tmp.File("ro")));
  EXPECT_EQ(DeletePath(tmp.File("missing").c_str(), true), -40);
  EXPECT_EQ(DeletePath((tmp.Path() + "/").c_str(), true), -12);

  // A tree with a link to a folder outside it: the link goes, the folder it names stays.
  const std::string outside = tmp.File("outside");
  fs::create_directories(outside);
  PutFile(outside + "/precious");
  const std::string tree = tmp.File("tree");
  fs::create_directories(tree + "/a/b");
  fs::create_directories(tree + "/empty");
  PutFile(tree + "/f1");
  PutFile(tree + "/a/f2");
  PutFile(tree + "/a/b/f3");
  PutFile(tree + "/a/.f4");
  fs::create_directory_symlink(outside, tree + "/a/out");
  fs::create_directory_symlink("..", tree + "/a/b/loop");

  int32_t files = -1, dirs = -1;
  EXPECT_EQ(DeletePathTree(tree.c_str(), false, files, dirs), -21);  // not empty
  EXPECT_EQ(files + dirs, 0);
  EXPECT_EQ(DeletePathTree(tree.c_str(), true, files, dirs), 0);
  EXPECT_EQ(files, 6);  // f1, f2, f3, .f4 and the two links
  EXPECT_EQ(dirs, 4);   // tree, a, b, empty
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(outside + "/precious"));

  // A read-only file inside a tree stops the deletion; what went before stays gone.
  fs::create_directories(tree);
  PutFile(tree + "/ro");
  MakeReadOnly(tree + "/ro");
  EXPECT_EQ(DeletePathTree(tree.c_str(), true, files, dirs), -22);
  EXPECT_TRUE(fs::exists(tree + "/ro"));
}

TEST(FsDelete, UnreadableFolderIsAFailure) {
  vztest::TempDir tmp;
  const std::string tree = tmp.File("tree");
  fs::create_directories(tree + "/locked");
  PutFile(tree + "/locked/f");
  {
    vztest::ScopedFault unreadable(plat::FaultPoint::kOpenFolder, EACCES, "/locked");
    EXPECT_EQ(DeletePath(tree.c_str(), true), -21);
    EXPECT_EQ(unreadable.Hits(), 1);
  }
  EXPECT_TRUE(fs::exists(tree + "/locked/f"));
}

TEST(FsProgram, ModuleFolder) {
  const XAString path = GetModuleFilePath();
  const XAString folder = GetModuleFolder();
  ASSERT_FALSE(folder.IsEmpty());
  EXPECT_EQ(std::string(folder.Text()) + "/" + path.GetFileName().Text(), path.Text());
  // The folder is in the program's form (CheckDirectory takes the controller's character set,
  // which reads the escapes of a folder named in other letters as other characters).
  EXPECT_EQ(CheckDirectoryAnsi(folder), 0);
  EXPECT_EQ(std::string(path.GetFileName().Text()), "vz_system_tests");
}

}  // namespace file_fsutil_test
}  // namespace
