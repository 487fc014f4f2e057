#include "system/ltmpfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/posix/dir.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xastring_text.h"

namespace fs = std::filesystem;

namespace {
namespace file_ltmpfile_test {

using vztest::PutFile;

using vztest::Str;

// "xy", eight upper-case hexadecimal digits and the extension.
bool IsTempName(const std::string &name, const std::string &extension) {
  if (name.size() != 10 + extension.size() || name.compare(0, 2, "xy") != 0) return false;
  for (size_t i = 2; i < 10; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return name.compare(10, std::string::npos, extension) == 0;
}

std::string PrivateFolder() {
  std::string folder;
  EXPECT_TRUE(plat::GetPrivateTempFolder(&folder));
  return folder;
}

TEST(LTmpFile, CreateMakesTheFolderAndAFreeName) {
  vztest::TempDir tmp;
  const std::string folder = tmp.File("new/deeper");
  std::string name;
  {
    LTmpFile file;
    ASSERT_TRUE(file.Create(true, folder.c_str(), "wmf"));
    name = Str(file);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(Str(file.GetDirectory()), folder + "/");
    EXPECT_TRUE(IsTempName(Str(file.GetFileName()), ".wmf")) << name;
    EXPECT_FALSE(fs::exists(name));  // a name only: the caller writes the file
    EXPECT_EQ(Str(file.OwnedPath()), name);
    PutFile(name);
  }
  EXPECT_FALSE(fs::exists(name));  // owned, so deleted with the object
  EXPECT_TRUE(fs::is_directory(folder));

  // Without an extension, and without owning: nobody deletes the file.
  LTmpFile bare;
  ASSERT_TRUE(bare.Create(false, folder.c_str(), ""));
  EXPECT_TRUE(IsTempName(Str(bare.GetFileName()), "")) << Str(bare);
  EXPECT_TRUE(bare.OwnedPath().IsEmpty());
  const std::string unowned = Str(bare);
  PutFile(unowned);
  bare.Delete();
  EXPECT_TRUE(bare.IsEmpty());
  EXPECT_TRUE(fs::exists(unowned));
}

TEST(LTmpFile, NamesGoToThePrivateFolder) {
  const std::string privateFolder = PrivateFolder();
  LTmpFile empty;
  ASSERT_TRUE(empty.Create(true, "", "svg"));
  EXPECT_EQ(Str(empty.GetDirectory()), privateFolder + "/");

  LTmpFile relative;
  ASSERT_TRUE(relative.Create(true, "SuperPreview/Bmp", "bmp"));
  EXPECT_EQ(Str(relative.GetDirectory()), privateFolder + "/SuperPreview/Bmp/");
  EXPECT_TRUE(fs::is_directory(privateFolder + "/SuperPreview/Bmp"));

  // Successive names differ even when nothing was written.
  LTmpFile second;
  ASSERT_TRUE(second.Create(true, "", "svg"));
  EXPECT_NE(Str(second), Str(empty));
}

TEST(LTmpFile, CreateFailsWhenTheFolderCannotBeMade) {
  vztest::TempDir tmp;
  PutFile(tmp.File("file"));
  LTmpFile t(tmp.File("other").c_str());
  EXPECT_FALSE(t.Create(true, tmp.File("file/sub").c_str(), "x"));
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_TRUE(t.OwnedPath().IsEmpty());
}

TEST(LTmpFile, AttachKeepAndDelete) {
  vztest::TempDir tmp;
  const std::string kept = tmp.File("kept.bin");
  const std::string dropped = tmp.File("dropped.bin");
  PutFile(kept);
  PutFile(dropped);
  {
    LTmpFile a(kept.c_str());
    LTmpFile b(dropped.c_str());
    EXPECT_EQ(Str(a), kept);
    a.Keep();
    EXPECT_EQ(Str(a), kept);  // the path stays readable
    EXPECT_TRUE(a.OwnedPath().IsEmpty());
  }
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(dropped));

  // A directory goes with everything below it; a link inside goes, its target stays.
  const std::string tree = tmp.File("tree");
  fs::create_directories(tree + "/a/b");
  PutFile(tree + "/a/b/f");
  fs::create_directory_symlink(tmp.Path(), tree + "/a/up");
  { LTmpFile t(tree.c_str()); }
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_TRUE(fs::exists(kept));

  // A link attached is removed itself, never what it names.
  fs::create_directories(tmp.File("target"));
  PutFile(tmp.File("target/inside"));
  fs::create_directory_symlink(tmp.File("target"), tmp.File("link"));
  { LTmpFile t(tmp.File("link").c_str()); }
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.File("link"))));
  EXPECT_TRUE(fs::exists(tmp.File("target/inside")));

  // A relative name is taken as an absolute path at once; a new Attach deletes the old file.
  const fs::path saved = fs::current_path();
  fs::current_path(tmp.Path());
  PutFile("first");
  PutFile("second");
  LTmpFile r("first");
  fs::current_path(saved);
  EXPECT_EQ(Str(r), tmp.File("first"));
  r.Attach(tmp.File("second").c_str());
  EXPECT_FALSE(fs::exists(tmp.File("first")));
  r.Delete();
  EXPECT_FALSE(fs::exists(tmp.File("second")));
  EXPECT_TRUE(r.IsEmpty());
}

TEST(LTmpFile, NamesWithCharactersTheControllersLackAreDeletedExactly) {
  // Windows-1252 0xDE has no controller code; a detour through the controller set would turn it
  // into a blank and name another file.
  vztest::TempDir tmp;
  const std::string lookalike = tmp.File(" .txt");
  PutFile(lookalike);
  PutFile(tmp.File("\xc3\x9e.txt"));  // UTF-8 of 0xDE
  { LTmpFile t((tmp.Path() + "/\xde.txt").c_str()); }
  EXPECT_FALSE(fs::exists(tmp.File("\xc3\x9e.txt")));
  EXPECT_TRUE(fs::exists(lookalike));
}

}  // namespace file_ltmpfile_test
}  // namespace
