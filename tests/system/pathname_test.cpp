/*
 * Checks the path functions of XAString, which work on the text alone and accept both slash and
 * backslash. Most tests run a table of paths through one function and compare the returned
 * strings; the source string is left as it was, so the rows do not depend on each other. SameBlock
 * checks that an unchanged result shares the source's block instead of being a copy. Only
 * GetFullPath depends on something outside the string, the current directory.
 */
#include "system/pathname.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/posix/current_dir.h"
#include "system/defines/amem.h"
#include "tests/support/xastring_text.h"

namespace {
namespace file_pathname_test {

using vztest::SameBlock;
using vztest::Str;

// In each row directory and file name put together give the path again. The directory runs to the
// last separator or drive colon, while the root is only a leading drive or a complete UNC share:
// "x:y:z" has directory "x:y:" but root "x:", and in "\dir:x\f" the colon comes after a separator
// and makes no root.
TEST(PathName, ComponentsOfAPath) {
  struct Case {
    const char *path, *directory, *fileName, *title, *extension, *root;
  } cases[] = {
      {"C:file.txt", "C:", "file.txt", "file", "txt", "C:"},
      {"dir/sub\\name.tar.gz", "dir/sub\\", "name.tar.gz", "name.tar", "gz", ""},
      {"//srv/share", "//srv/share", "", "", "", "//srv/share"},
      {"\\\\srv\\share\\x.pic", "\\\\srv\\share\\", "x.pic", "x", "pic", "\\\\srv\\share"},
      {"//srv/share/", "//srv/share/", "", "", "", "//srv/share"},
      {"//srv", "//srv", "", "", "", ""},
      {"//", "//", "", "", "", ""},
      {"//srv//", "//srv//", "", "", "", ""},
      {"///x", "///x", "", "", "", ""},  // only one separator after the pair: a UNC root
      {"d/.", "d/", ".", ".", "", ""},
      {"d/..", "d/", "..", "..", "", ""},
      {".cfg", "", ".cfg", "", "cfg", ""},
      {"a/file.", "a/", "file.", "file", "", ""},
      {"a..", "", "a..", "a.", "", ""},
      {"a.b.c", "", "a.b.c", "a.b", "c", ""},
      {"C:\\dir\\", "C:\\dir\\", "", "", "", "C:"},
      {"x:y:z", "x:y:", "z", "z", "", "x:"},
      {"\\dir:x\\f", "\\dir:x\\", "f", "f", "", ""},
      {"name", "", "name", "name", "", ""},
      {"", "", "", "", "", ""},
  };
  for (const Case &c : cases) {
    const XAString path(c.path);
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Str(path.GetDirectory()), c.directory);
    // The extension starts after the last dot, so "name.tar.gz" splits into "name.tar" and "gz";
    // "." and ".." are whole titles without an extension.
    EXPECT_EQ(Str(path.GetFileName()), c.fileName);
    EXPECT_EQ(Str(path.GetFileTitle()), c.title);
    EXPECT_EQ(Str(path.GetExtension()), c.extension);
    EXPECT_EQ(Str(path.GetRoot()), c.root);
  }
  const XAString plain("name.pic"), unc("//srv/share");
  EXPECT_TRUE(SameBlock(plain.GetFileName(), plain));
  EXPECT_TRUE(SameBlock(unc.GetDirectory(), unc));
}

// A UNC root needs two separators of either kind, a server, one separator and a share. "///sh"
// lacks the server, "//srv//x" and "//srv/" lack the share, so all three have no root.
TEST(PathName, GetRootOfUncPaths) {
  struct Case {
    const char *path, *root;
  } cases[] = {
      {"//srv/sh", "//srv/sh"},
      {"//srv/sh/x", "//srv/sh"},
      {"\\/srv\\sh\\x", "\\/srv\\sh"},
      {"///sh", ""},
      {"//srv//x", ""},
      {"//srv/", ""},
      {"\\x", ""},
      {"a:", "a:"},
      {"a\\b:", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(Str(XAString(c.path).GetRoot()), c.root) << c.path;
}

// The seam gets one separator. The directory's own is kept and those leading the name are dropped,
// as in "a/" + "\\\b" giving "a/b". Nothing is put after a bare "C:", since "C:\x" would name a
// file in the drive's root instead of its current directory.
TEST(PathName, JoinPath) {
  struct Case {
    const char *directory, *name, *joined;
  } cases[] = {
      {"a", "b", "a\\b"},
      {"a\\", "\\b", "a\\b"},
      {"a/", "b", "a/b"},
      {"", "//b", "/b"},
      {"a", "", "a"},
      {"C:", "x", "C:x"},
      {"C:", "\\x", "C:\\x"},
      {"a\\", "b", "a\\b"},
      {"a", "\\b", "a\\b"},
      {"a/", "\\\\\\b", "a/b"},
      {"", "b", "b"},
      {"", "", ""},
      // The separator put in between follows the directory's own separators.
      {"/home/u/out", "f.pic", "/home/u/out/f.pic"},
      {"C:\\show", "f.pic", "C:\\show\\f.pic"},
      {"x\\y/z", "f", "x\\y/z/f"},
  };
  // An inserted separator copies the last one in the directory, so "x\y/z" gets a slash; a
  // directory without any gets a backslash.
  for (const Case &c : cases) {
    EXPECT_EQ(Str(XAString(c.directory).JoinPath(c.name)), c.joined)
        << c.directory << " + " << c.name;
  }
  const XAString a("a");
  EXPECT_TRUE(SameBlock(a.JoinPath(""), a));
  EXPECT_EQ(Str(a.JoinPath(nullptr)), "a");
}

TEST(PathName, AppendExtensionAndStripTrailingSeparators) {
  struct Case {
    const char *text, *extension, *result;
  } extensions[] = {
      {"f", "..txt", "f.txt"}, {"f.", "txt", "f.txt"}, {"f", "...", "f"},
      {"f", nullptr, "f"},     {"", "pic", ".pic"},    {"f.x", "pic", "f.x.pic"},
  };
  // Leading dots of the extension are dropped and a dot that ends the text is reused, so one dot
  // stands between them. An extension of dots alone adds nothing, and one already present stays:
  // "f.x" becomes "f.x.pic".
  for (const Case &c : extensions) {
    EXPECT_EQ(Str(XAString(c.text).AppendExtension(c.extension)), c.result) << c.text;
  }

  struct Case2 {
    const char *path, *stripped;
  } strips[] = {
      {"C:\\", "C:\\"},
      {"C:\\\\", "C:\\"},
      {"C:\\dir\\", "C:\\dir"},
      {"\\dir\\", "\\dir"},
      {"//server/share/", "//server/share/"},
      {"//server/share//", "//server/share/"},
      {"//server/share/dir/", "//server/share/dir"},
      {"//server/", "//server/"},
      {"///", "/"},
      {"\\/", "\\"},
      {"", ""},
      {"dir/", "dir"},
      {"a:b\\", "a:b"},
      {"a\\b:c\\", "a\\b:c"},
  };
  // One separator directly behind a root is kept, because it belongs to the root's meaning: "C:\\"
  // becomes "C:\", not "C:". Behind "//server/share/dir" it goes, and a path of separators alone
  // keeps its first.
  for (const Case2 &c : strips) {
    EXPECT_EQ(Str(XAString(c.path).StripTrailingSeparators()), c.stripped) << c.path;
  }
  const XAString dir("dir");
  EXPECT_TRUE(SameBlock(dir.StripTrailingSeparators(), dir));
}

// Works on the file title, so folder and extension are gone from the result. Blanks, '_' and '-'
// before the number are removed, even when no number follows, unless nothing would remain: "- 5"
// keeps its full text and still yields 5.
TEST(PathName, SplitTrailingNumber) {
  struct Case {
    const char *path, *name;
    // The number is -1 if there is none. The digit count includes leading zeros, so "007" gives 7
    // and 3 and the padding can be rebuilt.
    int32_t number, digits;
  } cases[] = {
      {"frame_007", "frame", 7, 3},
      {"007", "007", 7, 3},
      {"frame", "frame", -1, 0},
      {"frame-", "frame", -1, 0},
      {"take 12", "take", 12, 2},
      {"take 2 final", "take 2 final", -1, 0},
      {"out/seq/frame_0010.pic", "frame", 10, 4},
      {"x9.ild", "x", 9, 1},
      {"_-_", "_-_", -1, 0},
      {"- 5", "- 5", 5, 1},
      {"", "", -1, 0},
      // Longer runs: the last nine digits, the zeros in front of them, no other digit.
      {"a1234567890", "a1", 234567890, 9},
      {"a999999999", "a", 999999999, 9},
      {"b_0000123456789", "b", 123456789, 13},
      {"12345678901", "12", 345678901, 9},
  };
  for (const Case &c : cases) {
    // No row expects 99, so both outputs must be written even where no number is found.
    int32_t number = 99, digits = 99;
    // Nine digits always fit in an int32_t. In "12345678901" the last nine are taken and "12"
    // stays in the name; in "b_0000123456789" the four zeros count as well, giving 13 digits.
    const XAString name = XAString(c.path).SplitTrailingNumber(number, digits);
    EXPECT_EQ(Str(name), c.name) << c.path;
    EXPECT_EQ(number, c.number) << c.path;
    EXPECT_EQ(digits, c.digits) << c.path;
  }
}

TEST(PathName, CheckDspFileName) {
  struct Case {
    const char *path;
    // 0 means accepted. A part may have 14 characters before the dot and 4 after it, and only one
    // dot unless it is "." or "..". Wildcards pass, blanks do not, and a colon is allowed only for
    // the drive at the front.
    int32_t code;
  } cases[] = {
      {"", 0},
      {"ABCDEFGHIJKLMN.PIC", 0},
      {"ABCDEFGHIJKLMNO.PIC", kDspNameTooLong},
      {"a.abcde", kDspNameExtensionTooLong},
      {"a.abcd", 0},
      {"a b", kDspNameBadCharacter},
      {"a.b.c", kDspNameBadCharacter},
      {"x//y", kDspNameEmptyPart},
      {"//srv", kDspNameBadUncPrefix},
      {"//", kDspNameBadUncPrefix},
      {"///sh", kDspNameBadUncPrefix},
      {"//srv/", kDspNameBadUncPrefix},
      {"//srv//x", kDspNameBadUncPrefix},
      {"//srv/sh", 0},
      {"\\\\srv\\sh\\DIR\\F.PIC", 0},
      {"..\\a", 0},
      {"a..", kDspNameBadCharacter},
      {"...", kDspNameBadCharacter},
      {"..x", kDspNameBadCharacter},
      {"*.pic", 0},
      {"a?c.p*", 0},
      {"C:\\SHOWS\\F_1.PIC", 0},
      {"C:", 0},
      {"C:\\\\x", kDspNameEmptyPart},
      {"\\dir\\", 0},
      {"/x", 0},
      {".\\x", 0},
      {"dir\\.cfg", 0},
      {"a.", 0},
      {"q\"x", kDspNameBadCharacter},
      {"a<b", kDspNameBadCharacter},
      {"a|b", kDspNameBadCharacter},
      {"a:b\\c:d", kDspNameBadCharacter},
      {"a\x7f", kDspNameBadCharacter},
      {"a\x01", kDspNameBadCharacter},
      {"\xE9t\xE9.pic", 0},
      {"!#$%&'()+,-;=.[]^", 0},
      {"_{}~`@", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(XAString(c.path).CheckDspFileName(), c.code) << c.path;
}

TEST(PathName, GetFullPathNormalisesLexically) {
  char cwdBuffer[4096];
  ASSERT_GT(plat::GetCurrentDirectoryName(cwdBuffer, sizeof cwdBuffer), 0);
  // For the root directory the prefix must be empty, or the expected paths would start with two
  // slashes.
  const std::string cwd = std::string(cwdBuffer) == "/" ? "" : cwdBuffer;
  // With the leading slash this makes 1020 characters, the longest result accepted.
  const std::string longName(1019, 'n');
  struct Case {
    std::string name, full;
  } cases[] = {
      {"a/b/../c", cwd + "/a/c"},
      {".\\x\\y", cwd + "/x/y"},
      {"x/", cwd + "/x/"},
      {"/abs//p/./q/", "/abs/p/q/"},
      {"/a/b/..", "/a"},
      {"/a/..", "/"},
      {"/../..", "/"},
      {"\\etc\\x", "/etc/x"},
      {"/" + longName, "/" + longName},
      {"/" + longName + "n", ""},  // 1021 characters
      {"/x/" + longName + longName + "/..", "/x"},
      {"", ""},
      {"C:\\x", ""},
      {"c:x", ""},
      {"//srv/share/x", ""},
  };
  // The length limit applies to the result: the row with two long names is far over it but shrinks
  // to "/x". Drive and UNC paths give an empty string, and ".." at the root stays there. Cutting
  // the name to 40 characters keeps failure messages readable.
  for (const Case &c : cases) {
    EXPECT_EQ(Str(XAString(c.name.c_str()).GetFullPath()), c.full) << c.name.substr(0, 40);
  }
  // Kept out of the table because the root needs "/" here, not the empty prefix.
  EXPECT_EQ(Str(XAString(".").GetFullPath()), cwd.empty() ? "/" : cwd);
}

TEST(PathName, OutOfMemoryGivesEmptyResults) {
  const XAString path("dir/name_12.pic");
  // Set up after the path was built, so the source string is intact and only the results lack
  // memory.
  AMemAllocFailureScope failAll(0, -1);
  int32_t number = 0, digits = 0;
  EXPECT_EQ(path.GetDirectory().Length(), 0);
  EXPECT_EQ(path.JoinPath("x").Length(), 0);
  EXPECT_EQ(path.AppendExtension("x").Length(), 0);
  EXPECT_EQ(path.SplitTrailingNumber(number, digits).Length(), 0);
  EXPECT_EQ(path.GetFullPath().Length(), 0);
  // The check returns a code instead of a string and still accepts this name while allocations
  // fail.
  EXPECT_EQ(path.CheckDspFileName(), 0);
}

}  // namespace file_pathname_test
}  // namespace
