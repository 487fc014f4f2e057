/*
 * Checks folder watching from its parts up to the running task. The wait and pause arithmetic, the
 * directory scan and the stability filter are called directly, with fixed inputs or a temporary
 * folder. The last test starts a real task and polls what its callback delivered, with a mutex
 * guarding the results the two share.
 */
#include "app/watch_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"

namespace {
namespace file_watch_task_test {

TEST(DirectoryWatch, WaitsInTicksBackOffAndPauseForLargeFolders) {
  int32_t backoff = 100;
  std::vector<int32_t> waits;
  // The back-off carries over between calls through the variable: it doubles from 100, and the
  // step after 3200 is cut from 6400 to 6000.
  for (int i = 0; i < 8; ++i) waits.push_back(NextWatchWait(true, true, false, backoff));
  EXPECT_EQ(waits, (std::vector<int32_t>{200, 400, 800, 1600, 3200, 6000, 6000, 6000}));
  EXPECT_EQ(NextWatchWait(true, true, true, backoff), 100);
  EXPECT_EQ(NextWatchWait(true, false, true, backoff), 500);
  EXPECT_EQ(NextWatchWait(false, false, false, backoff), 100000);
  // Ten files or more: a pause of 100 ticks after each hand-over.
  for (const auto &[files, ticks] :
       std::vector<std::pair<size_t, int32_t>>{{0, 0}, {9, 0}, {10, 100}, {3000, 100}}) {
    EXPECT_EQ(PauseAfterHandOver(files), ticks) << files;
  }
}

TEST(DirectoryWatch, ScanKeepsKnownExtensionsOnly) {
  vztest::TempDir dir;
  for (const char *n : {"a.png", "b.SVG", "c.avi", "d.txt", "e.dxf", "f.eps"}) {
    vztest::PutFile(dir.File(n));
  }
  const auto scan = ScanWatchDirectory(dir.Path());
  std::vector<std::string> names;
  // Cutting the folder path plus one separator leaves bare names, which are sorted so that the
  // scan's order does not matter.
  for (const auto &e : scan) names.push_back(e.path.substr(dir.Path().size() + 1));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.SVG", "c.avi", "e.dxf", "f.eps"}));
  EXPECT_TRUE(ScanWatchDirectory(dir.File("missing")).empty());
}

TEST(DirectoryWatch, AFileGoesOverWhenItHeldStillOrWasClosed) {
  LStableFilter filter;
  std::vector<LWatchEntry> scan = {{"/w/a.png", 10, 1}, {"/w/b.png", 5, 1}};
  EXPECT_TRUE(filter.Filter(scan, {"/w/b.png"}).size() == 1);  // closed after writing
  scan[0].size = 20;                                           // still growing
  auto ready = filter.Filter(scan, {});
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_STREQ(ready[0].Text(), "/w/b.png");
  // Both sizes now match the previous scan, so a.png is ready, and b.png is returned again
  // although it was already handed out.
  EXPECT_EQ(filter.Filter(scan, {}).size(), 2u);
}

TEST(DirectoryWatch, TaskHandsOverTheFolderContents) {
  vztest::TempDir dir;
  std::mutex m;
  std::vector<std::string> last;
  int reports = 0;
  // The callback refers to locals declared before the task, so they outlive it.
  LWatchTask task([&](std::vector<XAString> files) {
    std::lock_guard g(m);
    last.clear();
    for (const XAString &f : files) last.emplace_back(f.Text());
    ++reports;
  });
  ASSERT_TRUE(task.Start());
  ASSERT_TRUE(vztest::WaitFor([&] {
    std::lock_guard g(m);
    return reports == 1;  // no folder: one empty report
  }));
  task.SetDirectory(dir.Path().c_str());
  vztest::PutFile(dir.File("x.png"), "data");
  vztest::PutFile(dir.File("notes.txt"), "data");
  // Each report replaces the last, so an earlier one without x.png does no harm.
  ASSERT_TRUE(vztest::WaitFor([&] {
    std::lock_guard g(m);
    return last == std::vector<std::string>{dir.File("x.png")};
  }));
  task.Stop();
}

}  // namespace file_watch_task_test
}  // namespace
