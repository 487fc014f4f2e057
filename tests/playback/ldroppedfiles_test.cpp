/*
 * Tests how a batch of dropped paths turns into calls on the window that receives them. Drop
 * collects the paths in a list and passes it to ProcessDroppedFiles, which calls back into Target.
 * Target writes one log line per call and forwards the playlist calls to a real LPreviewPlayback,
 * so a test can check both the order of the calls and the playlist that results. The last test
 * takes the open dialog's route through AddChosenRecordings, with the same Target.
 */
#include "superpreview/playback/ldroppedfiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/dir.h"
#include "tests/playback/playback_test_support.h"
#include "tests/support/temp_dir.h"

namespace {
namespace file_ldroppedfiles_test {

// The window's side of a drop: playback for real, everything else logged.
struct Target : LDropTarget {
  explicit Target(LPreviewPlayback &p) : playback(p) {}
  void ClearPlaylist() override {
    log.push_back("clear");
    playback.ClearPlaylist();
  }
  bool AddToPlaylist(const XAString &path) override {
    log.push_back("lpv " + std::string(path.GetFileName().Text()));
    return playback.AddToPlaylist(path, XAString(), -1, nullptr, true);
  }
  // Logs only and never opens the file, so the tests can use empty .lpp files.
  bool LoadParameters(const XAString &path) override {
    log.push_back("lpp " + std::string(path.GetFileName().Text()));
    return true;
  }
  // The log line is written before the result is decided, so an image that fails still appears in
  // the log.
  bool LoadBackgroundBitmap(const XAString &path) override {
    log.push_back("image " + std::string(path.GetFileName().Text()));
    return !failImages;
  }
  void ClearLiveFramesAndRedraw() override { log.push_back("live"); }

  LPreviewPlayback &playback;
  std::vector<std::string> log;
  bool failImages = false;
};

class DropTest : public ::testing::Test {
 protected:
  // False can come from either stage: a path that could not be collected, or the processing
  // itself.
  bool Drop(const std::vector<std::string> &paths, bool replace) {
    HArray<XAString> list(0, 16);
    for (const std::string &p : paths)
      if (!AddDroppedPath(p.c_str(), list)) return false;
    return ProcessDroppedFiles(list, replace, target);
  }
  std::string Rec(const std::string &name) {
    const std::string path = dir.File(name);
    vztest::WriteRecording(path);
    return path;
  }

  // Declaration order matters from here on: playback is built from host and target from playback,
  // and destruction runs in reverse.
  vztest::TempDir dir;
  vztest::FakePlaybackHost host;
  LPreviewPlayback playback{host};
  Target target{playback};
};

TEST_F(DropTest, RecordingsInNaturalOrderAndParametersFirst) {
  // b10 and b9 tell number-aware order from byte order: comparing characters would put b10 before
  // b9, because '1' sorts below '9'.
  const std::string b10 = Rec("b10.lpv"), b9 = Rec("b9.lpv"), a1 = Rec("A1.lpv");
  vztest::PutFile(dir.File("show.lpp"));
  vztest::PutFile(dir.File("notes.txt"));
  ASSERT_TRUE(Drop({b10, b9, a1, dir.File("show.lpp"), dir.File("notes.txt")}, true));
  // The recordings come out as A1, b9, b10 whatever order they were dropped in, then the parameter
  // file, then one redraw. notes.txt leaves no entry.
  EXPECT_EQ(target.log, (std::vector<std::string>{"clear", "lpv A1.lpv", "lpv b9.lpv",
                                                  "lpv b10.lpv", "lpp show.lpp", "live"}));
  ASSERT_EQ(playback.playlist.Count(), 3);
  // The first recording added is the one that opens; the two added after it do not take over.
  EXPECT_EQ(playback.currentIndex, 0);
  EXPECT_EQ(std::string(playback.currentName.Text()), a1);

  // With Ctrl (no replace) they are appended and A1 keeps playing.
  target.log.clear();
  ASSERT_TRUE(Drop({b9}, false));
  EXPECT_EQ(target.log, (std::vector<std::string>{"lpv b9.lpv", "live"}));
  EXPECT_EQ(playback.playlist.Count(), 4);
  EXPECT_EQ(std::string(playback.currentName.Text()), a1);
}

TEST_F(DropTest, FoldersLinksAndImages) {
  const std::string folder = dir.File("show");
  ASSERT_TRUE(plat::CreateDirectoryTree(folder + "/sub/deeper"));
  vztest::PutFile(folder + "/show.lpp");
  vztest::PutFile(folder + "/sub/b.png");
  vztest::PutFile(folder + "/sub/deeper/a.JPG");
  vztest::PutFile(folder + "/sub/c.lnk");  // a Windows shortcut is an ordinary (ignored) file
  // A link back up is never entered.
  ASSERT_EQ(::symlink(folder.c_str(), (folder + "/sub/loop").c_str()), 0);
  // A freedesktop link is followed to its target.
  const std::string elsewhere = dir.File("elsewhere.bmp");
  vztest::PutFile(elsewhere);
  // The URL is percent-encoded: %2E must become a dot before the path names elsewhere.bmp.
  vztest::PutFile(dir.File("pic.desktop"), "[Desktop Entry]\nName=x\nType=Link\nURL=file://" +
                                               dir.Path() + "/elsewhere%2Ebmp\n");
  ASSERT_TRUE(Drop({folder, dir.File("pic.desktop")}, true));
  // No "clear" appears although replace is true, since this drop holds no recordings. The folder's
  // own file comes before those of sub, and sub's before those of sub/deeper. A second "lpp
  // show.lpp" would mean that the loop link had been entered.
  EXPECT_EQ(target.log, (std::vector<std::string>{"image elsewhere.bmp", "lpp show.lpp",
                                                  "image b.png", "image a.JPG", "live"}));

  XAString resolved;
  EXPECT_TRUE(ResolveDesktopLink(dir.File("pic.desktop").c_str(), resolved));
  EXPECT_EQ(std::string(resolved.Text()), elsewhere);
  vztest::PutFile(dir.File("app.desktop"), "[Desktop Entry]\nType=Application\nExec=x\n");
  EXPECT_FALSE(ResolveDesktopLink(dir.File("app.desktop").c_str(), resolved));
  // The type is right here, but the target is a web address and not a local file, so it does not
  // resolve.
  vztest::PutFile(dir.File("web.desktop"), "[Desktop Entry]\nType=Link\nURL=http://x/y.lpv\n");
  EXPECT_FALSE(ResolveDesktopLink(dir.File("web.desktop").c_str(), resolved));

  // An image that cannot be loaded ends the drop there.
  target.log.clear();
  target.failImages = true;
  EXPECT_FALSE(Drop({folder}, true));
  // b.png is tried and fails, so a.JPG is never reached and the closing "live" is missing too.
  EXPECT_EQ(target.log, (std::vector<std::string>{"lpp show.lpp", "image b.png"}));
}

TEST_F(DropTest, OpenDialogNamesKeepTheirOrder) {
  HArray<XAString> names(0, 4);
  // Names in descending order, so any sorting on the way would change the log below.
  for (const char *n : {"z.lpv", "b.lpv", "a.lpv"}) ASSERT_TRUE(names.Add(Rec(n).c_str()));
  ASSERT_TRUE(AddChosenRecordings(names, false, target));
  EXPECT_EQ(target.log, (std::vector<std::string>{"clear", "lpv z.lpv", "lpv b.lpv", "lpv a.lpv"}));
  EXPECT_EQ(playback.playlist.Count(), 3);
  // z.lpv opens because it was chosen first, not because of its name.
  EXPECT_EQ(std::string(playback.currentName.GetFileName().Text()), "z.lpv");
}

}  // namespace file_ldroppedfiles_test
}  // namespace
