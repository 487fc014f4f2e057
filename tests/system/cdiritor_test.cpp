#include "system/cdiritor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/dir.h"
#include "system/fsutil.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {
namespace file_cdiritor_test {

using vztest::PutFile;

// root/
//   a.txt  B.TXT  readme  .hidden  link -> d1
//   d1/  x.txt  e/ (empty)  d2/ (y.dat, loop -> ..)
//   z.txt/  w.bin
class DirFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    PutFile(tmp_.File("a.txt"), "abc");
    PutFile(tmp_.File("B.TXT"));
    PutFile(tmp_.File("readme"));
    PutFile(tmp_.File(".hidden"));
    fs::create_directories(tmp_.File("d1/e"));
    fs::create_directories(tmp_.File("d1/d2"));
    PutFile(tmp_.File("d1/x.txt"));
    PutFile(tmp_.File("d1/d2/y.dat"));
    fs::create_directory_symlink("..", tmp_.File("d1/d2/loop"));
    fs::create_directories(tmp_.File("z.txt"));
    PutFile(tmp_.File("z.txt/w.bin"));
    fs::create_directory_symlink("d1", tmp_.File("link"));
    // The relative paths begin with the temporary folder's own path without its root.
    prefix_ = std::string(XAString(tmp_.Path().c_str()).StripRoot().Text()) + "/";
  }

  XAString Path(const std::string &relative) const { return XAString(tmp_.File(relative).c_str()); }

  // The names one level shows, sorted.
  std::vector<std::string> Level(const std::string &pattern, int32_t mask, int32_t *status) {
    std::vector<std::string> names;
    CDirItorLevel level(Path(pattern), mask);
    for (; level.HasEntry(); level.Next()) names.push_back(level.Name().Text());
    *status = level.Status();
    std::sort(names.begin(), names.end());
    return names;
  }

  // The walk's entries as paths below the fixture, in the order reported; directories end in
  // '/'. Checks each entry's paths on the way.
  std::vector<std::string> Walk(const std::string &pattern, int32_t flags) {
    std::vector<std::string> seen;
    CDirItor walk(Path(pattern), flags);
    for (; walk.HasEntry(); walk.Next()) {
      const std::string base = walk.BasePath().Text();
      const std::string relative = walk.RelativePath().Text();
      EXPECT_EQ(std::string(walk.GetPath().Text()), base + walk.Name().Text());
      EXPECT_EQ(relative.compare(0, prefix_.size(), prefix_), 0) << relative;
      EXPECT_EQ(base, "/" + relative);
      std::string entry =
          relative.substr(std::min(prefix_.size(), relative.size())) + walk.Name().Text();
      if (walk.Type() == CDirItorLevel::kDirectory) entry += "/";
      seen.push_back(entry);
    }
    EXPECT_EQ(walk.Status(), kFsCodeNotFound);
    return seen;
  }

  static std::set<std::string> AsSet(const std::vector<std::string> &v) {
    return std::set<std::string>(v.begin(), v.end());
  }

  // Each directory comes before (or after) everything below it.
  static void ExpectOrder(const std::vector<std::string> &seen, bool directoriesFirst) {
    for (size_t i = 0; i < seen.size(); ++i) {
      if (seen[i].back() != '/') continue;
      for (size_t j = 0; j < seen.size(); ++j) {
        if (j != i && seen[j].compare(0, seen[i].size(), seen[i]) == 0) {
          EXPECT_EQ(directoriesFirst, i < j) << seen[i] << " and " << seen[j];
        }
      }
    }
  }

  vztest::TempDir tmp_;
  std::string prefix_;
};

using Names = std::vector<std::string>;

TEST(StripRoot, RemovesDrivesSharesAndLeadingSeparators) {
  struct Case {
    const char *path, *stripped;
  } cases[] = {
      {"/a/b", "a/b"},
      {"\\a", "a"},
      {"a/b", "a/b"},
      {"", ""},
      {"C:", ""},
      {"C:\\", ""},
      {"C:\\data\\x", "data\\x"},
      {"C:data", "data"},
      {"\\\\srv\\share", ""},
      {"\\\\srv\\share\\", ""},
      {"//srv/share/x/y", "x/y"},
      {"//srv", ""},
      {"a:b/c", "b/c"},
      {"ab/c:d", "ab/c:d"},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(XAString(c.path).StripRoot().Text(), c.stripped) << c.path;
  }
}

TEST(MatchFilePattern, ClassicRules) {
  struct Case {
    const char *title, *extension, *pattern;
    int32_t result;
  } cases[] = {
      {"A", "TXT", "*.txt", 1},  {"readme", "", "*", 1},      {"a", "txt", "*", 0},
      {"a", "txt", "*.*", 1},    {"readme", "", "*.*", 1},    {"..", "", "..", 1},
      {".", "", "..", 0},        {"..", "", "*.*", 1},        {"ab", "", "a?", 1},
      {"a", "", "a?", 1},        {"abc", "", "a?", 0},        {"abc", "d", "a?c.?", 1},
      {"abc", "de", "a?c.?", 0}, {"a", "b", "a.b", 1},        {"a", "bc", "a.b*", 1},
      {"a", "", "a.b", 0},       {"ab", "", "a", 0},          {"axx", "", "a*b", -140},
      {"bxx", "", "a*b", 0},     {"a", "txt", "*.t*x", -140}, {"\xE4", "", "\xC4", 1},
      {"x", "y", "X.Y", 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(MatchFilePattern(c.title, c.extension, c.pattern), c.result)
        << c.title << "." << c.extension << " vs " << c.pattern;
  }
}

TEST_F(DirFixture, OneLevelByMaskAndPattern) {
  int32_t status = 0;
  EXPECT_EQ(Level("*.*", 3, &status),
            (Names{".hidden", "B.TXT", "a.txt", "d1", "link", "readme", "z.txt"}));
  EXPECT_EQ(status, kFsCodeNotFound);
  EXPECT_EQ(Level("*.*", 0x0F, &status),
            (Names{".", "..", ".hidden", "B.TXT", "a.txt", "d1", "link", "readme", "z.txt"}));
  EXPECT_EQ(Level("", 1, &status).size(), 5u);  // an empty file-name part means "*.*"
  EXPECT_EQ(Level("*", 3, &status), (Names{"d1", "link", "readme"}));
  EXPECT_EQ(Level("*.txt", 1, &status), (Names{"B.TXT", "a.txt"}));
  EXPECT_EQ(Level("*.txt", 3, &status), (Names{"B.TXT", "a.txt", "z.txt"}));
  EXPECT_EQ(Level("*.*", 2, &status), (Names{"d1", "z.txt"}));  // the link is no directory
  EXPECT_EQ(Level("d1/..", 4, &status), (Names{".."}));

  // A malformed pattern is found at the first name that matches up to its '*'.
  EXPECT_TRUE(Level("a*b", 1, &status).empty());
  EXPECT_EQ(status, kFsCodeBadPattern);
  EXPECT_TRUE(Level("q*b", 1, &status).empty());
  EXPECT_EQ(status, kFsCodeNotFound);

  // One named entry, and a missing one.
  EXPECT_EQ(Level("a.txt", 1, &status), (Names{"a.txt"}));
  EXPECT_TRUE(Level("missing.txt", 3, &status).empty());
  EXPECT_EQ(status, kFsCodeNotFound);
  EXPECT_TRUE(Level("nowhere/*.*", 3, &status).empty());
  EXPECT_EQ(status, kFsCodeNotFound);
  EXPECT_TRUE(Level("d1", 1, &status).empty());  // a directory, not a file
  EXPECT_EQ(status, kFsCodeNotFound);
}

TEST_F(DirFixture, EntryDetails) {
  CDirItorLevel level(Path("a.txt"));
  ASSERT_TRUE(level.HasEntry());
  EXPECT_EQ(level.Type(), CDirItorLevel::kFile);
  EXPECT_EQ(level.KindFlags(), 0);
  EXPECT_EQ(level.Protection(), 11);
  EXPECT_EQ(level.Size(), 3u);
  EXPECT_TRUE(level.ShortName().IsEmpty());
  const int year = 1990 + (level.DosDate() >> 9);
  EXPECT_GE(year, 2020);
  EXPECT_GE((level.DosDate() >> 5) & 15, 1);
  EXPECT_LT(level.DosTime(), 43200);

  level.Open(Path(".hidden"), 1);
  EXPECT_EQ(level.Protection(), 11 | 0x10);
  fs::permissions(tmp_.File("readme"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  level.Open(Path("readme"), 1);
  EXPECT_EQ(level.Protection(), 1);
  level.Open(Path("d1/."), 8);
  EXPECT_EQ(level.KindFlags(), 0x11);
  EXPECT_EQ(level.Type(), CDirItorLevel::kCurrentDir);
  level.Open(Path("*.*"), 4);
  EXPECT_EQ(level.KindFlags(), 0x12);

  // Close keeps the status; Reset clears it.
  level.Next();
  EXPECT_FALSE(level.HasEntry());
  EXPECT_EQ(level.Status(), kFsCodeNotFound);
  level.Close();
  EXPECT_EQ(level.Status(), kFsCodeNotFound);
  level.Reset();
  EXPECT_EQ(level.Status(), 0);
}

TEST_F(DirFixture, TreeWalkWithEachFlagCombination) {
  const std::set<std::string> everything = {
      ".hidden", "B.TXT",    "a.txt", "d1/",    "d1/d2/", "d1/d2/loop", "d1/d2/y.dat",
      "d1/e/",   "d1/x.txt", "link",  "readme", "z.txt/", "z.txt/w.bin"};

  // Directories before their contents, and after them; links are never entered.
  const auto pre = Walk("*.*", 0x103);
  EXPECT_EQ(AsSet(pre), everything);
  EXPECT_EQ(pre.size(), everything.size());
  ExpectOrder(pre, true);
  const auto post = Walk("*.*", 0x303);
  EXPECT_EQ(AsSet(post), everything);
  EXPECT_EQ(post.size(), everything.size());
  ExpectOrder(post, false);

  // Files only, or directories only.
  EXPECT_EQ(AsSet(Walk("*.*", 0x101)),
            (std::set<std::string>{".hidden", "B.TXT", "a.txt", "d1/d2/loop", "d1/d2/y.dat",
                                   "d1/x.txt", "link", "readme", "z.txt/w.bin"}));
  const auto dirsPost = Walk("", 0x302);
  EXPECT_EQ(AsSet(dirsPost), (std::set<std::string>{"d1/", "d1/d2/", "d1/e/", "z.txt/"}));
  ExpectOrder(dirsPost, false);
  EXPECT_EQ(AsSet(Walk("*.*", 0x102)), AsSet(dirsPost));

  // Without recursion only the top level, whatever 0x200 and 0x400 say; "." and ".." when asked
  // for, never entered.
  for (int32_t flags : {0x003, 0x203, 0x403, 0x603}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(AsSet(Walk("*.*", flags)), (std::set<std::string>{".hidden", "B.TXT", "a.txt", "d1/",
                                                                "link", "readme", "z.txt/"}));
    EXPECT_EQ(AsSet(Walk("*.txt", flags)), (std::set<std::string>{"B.TXT", "a.txt", "z.txt/"}));
  }
  EXPECT_EQ(AsSet(Walk("d1/*.*", 0x10E)),
            (std::set<std::string>{"d1/.", "d1/..", "d1/d2/", "d1/d2/.", "d1/d2/..", "d1/e/",
                                   "d1/e/.", "d1/e/.."}));

  // The pattern at the top level only: a matching directory is entered and shows everything.
  EXPECT_EQ(AsSet(Walk("*.txt", 0x101)), (std::set<std::string>{"B.TXT", "a.txt", "z.txt/w.bin"}));
  // The pattern at every level: every directory is entered, only matches are reported.
  EXPECT_EQ(AsSet(Walk("*.txt", 0x501)), (std::set<std::string>{"B.TXT", "a.txt", "d1/x.txt"}));
  EXPECT_EQ(AsSet(Walk("*.txt", 0x503)),
            (std::set<std::string>{"B.TXT", "a.txt", "d1/x.txt", "z.txt/"}));
  const auto postFiltered = Walk("*.txt", 0x703);
  EXPECT_EQ(AsSet(postFiltered), (std::set<std::string>{"B.TXT", "a.txt", "d1/x.txt", "z.txt/"}));
}

TEST_F(DirFixture, PathsBelowAStartFolder) {
  // Started on the folder d1 itself: an entry two levels down has both paths to match.
  CDirItor walk(Path("d1"), 0x103);
  bool found = false;
  for (; walk.HasEntry(); walk.Next()) {
    if (!walk.Name().EqualsText("y.dat")) continue;
    found = true;
    EXPECT_EQ(std::string(walk.RelativePath().Text()), prefix_ + "d1/d2/");
    EXPECT_EQ(std::string(walk.BasePath().Text()), tmp_.File("d1/d2/"));
    EXPECT_EQ(walk.Depth(), 2);
  }
  EXPECT_TRUE(found);

  // A relative start keeps its relative path from where it began; "\" separators carry on.
  const XAString start = ConcatStringText(XAString(tmp_.Path().c_str()).StripRoot(), "\\d1\\*.*");
  const fs::path saved = fs::current_path();
  fs::current_path("/");
  CDirItor relative(start, 0x101);
  std::set<std::string> seen;
  for (; relative.HasEntry(); relative.Next()) {
    seen.insert(std::string(relative.RelativePath().Text()) + relative.Name().Text());
  }
  fs::current_path(saved);
  const std::string r = std::string(start.Text()).substr(0, start.Length() - 3);
  EXPECT_EQ(seen, (std::set<std::string>{r + "x.txt", r + "d2\\y.dat", r + "d2\\loop"}));

  // The entry "." of a folder: both paths name the folder.
  CDirItor self(Path("d1/."), 0x0F);
  ASSERT_TRUE(self.HasEntry());
  EXPECT_STREQ(self.Name().Text(), ".");
  EXPECT_EQ(std::string(self.BasePath().Text()), tmp_.File("d1/"));
  EXPECT_EQ(std::string(self.RelativePath().Text()), prefix_ + "d1/");
  self.Next();
  EXPECT_FALSE(self.HasEntry());
}

TEST_F(DirFixture, EndsAndFailures) {
  CDirItor missing(Path("nothing.here"), 0x103);
  EXPECT_FALSE(missing.HasEntry());
  EXPECT_EQ(missing.Status(), kFsCodeNotFound);

  CDirItor bad(Path("a*b"), 0x103);
  EXPECT_FALSE(bad.HasEntry());
  EXPECT_EQ(bad.Status(), kFsCodeBadPattern);

  // A drive path cannot be made absolute here: nothing is walked, rather than the current folder.
  CDirItor drive("C:\\data\\*.*", 0x503);
  EXPECT_FALSE(drive.HasEntry());
  EXPECT_EQ(ErrorCodeToClass(drive.Status()), kFsBadName);

  // No memory for a level on the way down ends the walk with -233.
  CDirItor walk(Path("d1"), 0x103);
  ASSERT_TRUE(walk.HasEntry());
  {
    AMemAllocFailureScope fail(0, -1);
    walk.Next();
  }
  EXPECT_FALSE(walk.HasEntry());
  EXPECT_EQ(walk.Status(), kFsCodeOutOfMemory);
  EXPECT_EQ(walk.Depth(), 0);

  // Close ends a walk in the middle; the saved levels go with it.
  CDirItor deep(Path("*.*"), 0x103);
  while (deep.HasEntry() && deep.Depth() < 2) deep.Next();
  ASSERT_EQ(deep.Depth(), 2);
  deep.Close();
  EXPECT_FALSE(deep.HasEntry());
  EXPECT_EQ(deep.Depth(), 0);
  EXPECT_TRUE(deep.BasePath().IsEmpty());
}

struct SkippedNotice {
  int calls = 0;
  unsigned count = 0;
} gSkipped;

void RecordSkipped(std::string_view, unsigned count, std::string_view) {
  ++gSkipped.calls;
  gSkipped.count += count;
}

// Names Windows-1252 cannot hold are walked in the program's escaped form; none is skipped.
TEST_F(DirFixture, NamesOutsideTheCharacterSetAreWalkedEscaped) {
  PutFile(tmp_.File("d1/e/\xff\xfe.txt"));      // not UTF-8
  PutFile(tmp_.File("d1/e/\xe2\x82\xac.txt"));  // the euro sign, which Windows-1252 holds
  gSkipped = {};
  plat::SetSkippedNamesNotice(&RecordSkipped);
  const auto seen = Walk("d1/e", 0x101);
  plat::SetSkippedNamesNotice(nullptr);
  EXPECT_EQ(seen, (Names{"d1/e/\x80.txt",
                         "d1/e/\x81"
                         "DCFF\x81"
                         "DCFE.txt"}));
  EXPECT_EQ(gSkipped.calls, 0);
}

}  // namespace file_cdiritor_test
}  // namespace
