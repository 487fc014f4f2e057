/*
 * Checks the small windows and window helpers: the splash screen, the tray icon, file and folder
 * dialogs, and the arithmetic that keeps rectangles on the desktop. Timer steps are mostly sent as
 * synthetic events through vztest::FireTimer, so the tests need not wait for them. Dialogs are
 * answered by a run hook that receives the QFileDialog and returns true for accept or false for
 * cancel. The hook, the assumed tray and the main window outlive a single test, so the fixtures
 * put them back in their destructors.
 */
#include <gtest/gtest.h>

#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>

#include "platform/ui/resources.h"
#include "platform/ui/window.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"
#include "values/controls/lfiledialog.h"
#include "values/controls/lframedialog.h"
#include "values/controls/lsplashscreen.h"
#include "values/controls/ltrayicon.h"
#include "values/controls/placement.h"

namespace {
namespace file_smallwindows_test {

TEST(Splash, CentredBitmapSizedWindowThatClosesItself) {
  LSplashScreen splash;
  // 4242 names no image, so Show fails; the same object can still be shown afterwards with a valid
  // id.
  EXPECT_FALSE(splash.Show(4242, 2400));
  ASSERT_TRUE(splash.Show(1055, 2400));
  QWidget *w = splash.Widget();
  EXPECT_EQ(w->size(), QSize(400, 400));
  EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(w->geometry().center(), w->screen()->geometry().center());
  // The timer of the window closes it (sent here rather than waited for).
  splash.OnTimer(splash.GetTimerId() + 1);
  // A tick with another timer's id must leave the window open.
  EXPECT_TRUE(splash.HasWindow());
  vztest::FireTimer(w, splash.GetTimerId());
  EXPECT_FALSE(splash.HasWindow());
  // And it really runs from the event loop.
  ASSERT_TRUE(splash.Show(1055, 30));
  // This run uses a real 30 ms timer, so the event loop has to be pumped until the window is gone.
  EXPECT_TRUE(vztest::PumpUntil([&] { return !splash.HasWindow(); }));
}

// Registers a shown widget as the main window for the tray tests. The destructor body runs before
// the member widget is destroyed, so the registration is cleared while the widget still exists.
class TrayTest : public ::testing::Test {
 protected:
  TrayTest() {
    main.show();
    SetMainWindow(&main);
  }
  ~TrayTest() override {
    // The override is static and would otherwise carry over into the next test, where
    // NoNotificationAreaMeansNoIcon expects Create to fail.
    LTrayIcon::AssumeTrayAvailable(false);
    SetMainWindow(nullptr);
  }
  QWidget main;
};

TEST_F(TrayTest, NoNotificationAreaMeansNoIcon) {
  LTrayIcon tray;
  const QIcon icon = plat::ui::LoadResourceIcon(1002);
  EXPECT_FALSE(tray.Create(0x8001, "Vedidoz", icon, 1002, 32772));
  EXPECT_FALSE(tray.IsAdded());
  EXPECT_FALSE(tray.SetIcon(icon));
}

TEST_F(TrayTest, CreateTipAnimationAndDoubleClick) {
  LTrayIcon::AssumeTrayAvailable(true);
  LTrayIcon tray;
  const QIcon icon = plat::ui::LoadResourceIcon(1002);
  // The first argument has a lower bound: 1023 is refused and 1024 is accepted.
  EXPECT_FALSE(tray.Create(1023, "x", icon, 1002, 32772));
  const std::string longTip(80, 'a');
  ASSERT_TRUE(tray.Create(1024, longTip.c_str(), icon, 1002, 32772));
  // The 80-character tip is cut to 64 characters instead of making Create fail.
  EXPECT_EQ(tray.GetToolTip().size(), 64);
  EXPECT_FALSE(tray.StartAnimation({}, 150));
  std::vector<QIcon> frames;
  for (int id = 1059; id <= 1062; ++id) frames.push_back(plat::ui::LoadResourceIcon(id));
  ASSERT_TRUE(tray.StartAnimation(frames, 150));
  EXPECT_EQ(tray.GetFrameIndex(), 0);
  int seen[5];
  // The animation starts at frame 0 of 4, so five ticks give 1, 2, 3, 0, 1. The check on seen[3]
  // is the one that shows the wrap back to the first frame.
  for (int &f : seen) {
    vztest::FireTimer(tray.Widget(), tray.GetTimerId());
    f = tray.GetFrameIndex();
  }
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[2], 3);
  EXPECT_EQ(seen[3], 0);
  // An empty frame list is refused before anything is changed, so the earlier animation keeps its
  // timer.
  EXPECT_FALSE(tray.StartAnimation({}, 150));
  EXPECT_NE(tray.GetTimerId(), 0);  // the running animation goes on
  EXPECT_TRUE(tray.StopAnimation());
  // Stopping when nothing runs still counts as success.
  EXPECT_TRUE(tray.StopAnimation());
  std::vector<int32_t> commands;
  tray.SetCommandHandler([&](int32_t c) { commands.push_back(c); });
  // A double click sends the command given as the last argument of Create, and the result 1
  // reports it as handled.
  EXPECT_EQ(tray.OnTrayNotify(1002, LTrayIcon::kLeftDoubleClick), 1);
  EXPECT_EQ(commands, std::vector<int32_t>{32772});
  EXPECT_EQ(tray.OnTrayNotify(4242, LTrayIcon::kRightButtonUp), 0);  // no such menu
}

TEST(FileFilters, ConvertedToNameFilters) {
  // The input holds pairs of description and pattern split by bars. A description that already
  // shows its pattern is kept as it is; otherwise the pattern is added in brackets, with
  // semicolons turned into spaces.
  EXPECT_EQ(ConvertFileFilter("Lpv Parameter Files (*.lpp)|*.lpp|All Files (*.*)|*.*||"),
            QStringList({"Lpv Parameter Files (*.lpp)", "All Files (*.*)"}));
  EXPECT_EQ(ConvertFileFilter("Pictures|*.bmp;*.jpg|Text|*.txt||"),
            QStringList({"Pictures (*.bmp *.jpg)", "Text (*.txt)"}));
  EXPECT_TRUE(ConvertFileFilter("").isEmpty());
  EXPECT_TRUE(ConvertFileFilter(nullptr).isEmpty());
  EXPECT_EQ(GetShellVersion("Shell32.dll"), 0x50000u);
}

class FileDialogTest : public ::testing::Test {
 protected:
  // The hooks set by these tests capture locals by reference, so none may stay installed after the
  // test body ends.
  ~FileDialogTest() override { LFileDialog::SetRunHook(nullptr); }
  vztest::TempDir dir;
};

TEST_F(FileDialogTest, LpvDialogStartsInTheFolderOfThePathAndReturnsTheChoice) {
  QFileDialog::AcceptMode mode{};
  QString directory, suffix;
  QStringList filters;
  LFileDialog::SetRunHook([&](QFileDialog &d) {
    // The settings are copied out here because the hook has the dialog only by reference, for the
    // length of the call.
    mode = d.acceptMode();
    directory = d.directory().absolutePath();
    suffix = d.defaultSuffix();
    filters = d.nameFilters();
    d.selectFile(QString::fromStdString(dir.File("chosen.lpp")));
    return true;
  });
  // The path is both input and output: its folder is where the dialog starts, and accepting
  // replaces it with the chosen file. The cancelled run further down must leave it as it was.
  XAString path = (dir.Path() + "/old.lpp").c_str();
  ASSERT_TRUE(RunLpvParameterFileDialog(path, true, nullptr, "Save"));
  EXPECT_EQ(mode, QFileDialog::AcceptSave);
  EXPECT_EQ(directory.toStdString(), dir.Path());
  EXPECT_EQ(suffix, "lpp");
  EXPECT_EQ(filters.size(), 2);
  EXPECT_EQ(std::string(path.Text()), dir.File("chosen.lpp"));
  LFileDialog::SetRunHook([](QFileDialog &) { return false; });
  EXPECT_FALSE(RunLpvParameterFileDialog(path, false, nullptr, "Open"));
  EXPECT_EQ(std::string(path.Text()), dir.File("chosen.lpp"));
}

TEST_F(FileDialogTest, MultipleSelectionAndFolderBrowser) {
  LFileDialog::SetRunHook([&](QFileDialog &d) {
    EXPECT_EQ(d.fileMode(), QFileDialog::ExistingFiles);
    return true;
  });
  LFileDialog d(true, "", "", LFileDialog::kOpenFlags | LFileDialog::kAllowMultiSelect, "All|*.*||",
                nullptr);
  ASSERT_EQ(d.DoModal(), LFileDialog::kIdOk);
  HArray<XAString> names;
  EXPECT_TRUE(d.GetFileNames(names));
  LBrowseDirectory b;
  LFileDialog::SetRunHook([](QFileDialog &) { return false; });
  EXPECT_FALSE(b.Browse("Folder", dir.Path().c_str(), nullptr));
  // After a cancelled browse the path still holds the start folder.
  EXPECT_EQ(std::string(b.GetPath().Text()), dir.Path());
}

// The size is kept and only the position changes. For example, 1800 to 2200 is 400 wide and sticks
// out by 280, so it moves to 1520 to 1920.
TEST(Placement, ClampRectExamples) {
  const LRect desk{0, 0, 1920, 1080};
  struct Case {
    LRect in, out;
    bool moved;
  } cases[] = {
      {{100, 100, 500, 400}, {100, 100, 500, 400}, false},
      {{1800, 100, 2200, 400}, {1520, 100, 1920, 400}, true},
      {{-50, -20, 350, 280}, {0, 0, 400, 300}, true},
      {{-100, 900, 2100, 1300}, {0, 680, 2200, 1080}, true},      // wider: left edge wins
      {{3000, 2000, 3400, 2300}, {1520, 780, 1920, 1080}, true},  // a monitor that is gone
  };
  for (const Case &c : cases) {
    LRect r = c.in;
    EXPECT_EQ(ClampRect(r, desk, 0), c.moved);
    EXPECT_EQ(r, c.out) << c.in.left << "," << c.in.top;
  }
  // A margin lets a window stick out by up to that much (at most half its size).
  LRect r{1900, 0, 2000, 100};
  // The right edge may reach 1920 + 30 = 1950, so the window moves left by 50 and not by the full
  // 80.
  EXPECT_TRUE(ClampRect(r, desk, 30));
  EXPECT_EQ(r, (LRect{1850, 0, 1950, 100}));
  // Half of the width 40 is 20, which caps the margin of 30. The window sticks out by exactly 20,
  // so it stays.
  LRect small{-20, 0, 20, 10};
  EXPECT_FALSE(ClampRect(small, desk, 30));
}

// A rectangle restored from an earlier run (or another screen) is never larger than the screen:
// it shrinks to the work area, keeping its corner, and then moves onto the desktop.
TEST(Placement, ARestoredRectangleIsNoLargerThanTheScreen) {
  LRect desk;
  ASSERT_TRUE(GetDesktopWorkArea(desk));
  const int32_t w = desk.right - desk.left, h = desk.bottom - desk.top;
  // Twice the work area in both directions: it is cut to w by h at its own corner, then moved by
  // -1 and -20, which gives exactly the work area.
  LRect huge{desk.left + 1, desk.top + 20, desk.left + 1 + 2 * w, desk.top + 20 + 2 * h};
  EXPECT_TRUE(ClampRectToScreen(huge, 0));
  EXPECT_EQ(huge, desk);
  LRect wide{desk.left + 10, desk.top + 10, desk.left + 10 + w + 300, desk.top + 110};
  EXPECT_TRUE(ClampRectToScreen(wide, 0));
  // Only the width was too large, so the top and the height of 100 are unchanged.
  EXPECT_EQ(wide, (LRect{desk.left, desk.top + 10, desk.right, desk.top + 110}));
  LRect fits{desk.left + 5, desk.top + 5, desk.left + 105, desk.top + 105};
  EXPECT_FALSE(ClampRectToScreen(fits, 0));
  LRect r{5, 5, 50, 60};
  EXPECT_FALSE(LimitRectSize(r, LRect{0, 0, 100, 100}));
  // Only the size of the limit counts, not its position: 30 by 100. The width 45 shrinks to 30 and
  // the height 55 already fits.
  EXPECT_TRUE(LimitRectSize(r, LRect{100, 100, 130, 200}));
  EXPECT_EQ(r, (LRect{5, 5, 35, 60}));
}

TEST(Placement, FittingASizeKeepsItsShape) {
  struct Case {
    int32_t w, h, maxW, maxH, fitW, fitH;
  };
  const Case cases[] = {
      {1600, 1200, 1020, 745, 993, 745},  // 4:3 on a 1024 x 768 screen with its frame
      {1280, 800, 1020, 745, 1020, 637},  // 16:10: the width runs out first
      {640, 480, 1020, 745, 640, 480},    // fits: unchanged
      {1024, 768, 1024, 768, 1024, 768},  // exactly the room
      {1600, 1200, 1600, 100, 133, 100}, {4000, 3, 100, 100, 100, 1},  // never below one pixel
  };
  for (const Case &c : cases) {
    int32_t w = c.w, h = c.h;
    // The tighter side sets the scale and the other is rounded down: 1600 x 745 / 1200 = 993.3
    // gives 993, and 1020 x 800 / 1280 = 637.5 gives 637. For 4000 x 3 the height would come out
    // as 0 and is raised to 1.
    FitSizeKeepingShape(w, h, c.maxW, c.maxH);
    EXPECT_EQ(w, c.fitW) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.fitH) << c.w << "x" << c.h;
  }
}

TEST(Placement, KeepWindowOnScreen) {
  LRect desk;
  ASSERT_TRUE(GetDesktopWorkArea(desk));
  QWidget top;
  top.resize(200, 100);
  top.move(desk.right + 500, desk.bottom + 500);
  top.show();
  EXPECT_TRUE(KeepWindowOnScreen(&top, 0));
  // QRect::right() is the last column inside the rectangle, while desk.right is the first one
  // outside, hence the + 1.
  EXPECT_LE(top.frameGeometry().right() + 1, desk.right);
  // The window already fits now, so a second call reports no move.
  EXPECT_FALSE(KeepWindowOnScreen(&top, 0));
  QWidget child(&top);
  // Only top-level windows are handled; a child widget and null both give false.
  EXPECT_FALSE(KeepWindowOnScreen(&child, 0));
  EXPECT_FALSE(KeepWindowOnScreen(nullptr, 0));
}

}  // namespace file_smallwindows_test
}  // namespace
