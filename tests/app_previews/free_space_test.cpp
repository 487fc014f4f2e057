// Where new windows go: free room beside the main window, title bars on the screen. The
// arithmetic alone, on outer rectangles of a 1024 x 768 screen.
#include <gtest/gtest.h>

#include <vector>

#include <QtCore/QRect>

#include "platform/ui/free_space.h"

namespace {
namespace file_free_space_test {

using plat::ui::PlaceInFreeSpace;

const QRect kScreen(0, 0, 1024, 768);
const QSize kPreview(452, 375);

void ExpectFree(const std::vector<QRect> &placed, const QRect &main,
                const std::vector<QRect> &open) {
  for (size_t i = 0; i < placed.size(); ++i) {
    EXPECT_TRUE(kScreen.contains(placed[i])) << i;
    EXPECT_FALSE(placed[i].intersects(main)) << i;
    for (const QRect &o : open) EXPECT_FALSE(placed[i].intersects(o)) << i;
    for (size_t j = 0; j < i; ++j) EXPECT_FALSE(placed[i].intersects(placed[j])) << i << " " << j;
  }
}

// The first start: two stage previews below the main window that stands across the top, side
// by side, level with its left edge.
TEST(FreeSpace, TwoPreviewsGoBesideTheMainWindowWithoutCoveringIt) {
  const QRect main(112, 0, 800, 260);
  const std::vector<QRect> placed = PlaceInFreeSpace(kScreen, main, {}, {kPreview, kPreview});
  ASSERT_EQ(placed.size(), 2u);
  ExpectFree(placed, main, {});
  EXPECT_EQ(placed[0].topLeft(), QPoint(112, 260));
  EXPECT_EQ(placed[1].topLeft(), QPoint(112 + 452, 260)) << "snug beside the first";
}

// A window opened later finds the room the open ones leave: the super preview goes beside the
// main window and the two previews, not over the Input preview (here on a larger screen).
TEST(FreeSpace, ALaterWindowTakesTheRoomTheOpenOnesLeave) {
  const QRect screen(0, 0, 1920, 1080);
  const QRect main(0, 0, 800, 260);
  const std::vector<QRect> previews{QRect(0, 260, 452, 375), QRect(452, 260, 452, 375)};
  const QRect super = PlaceInFreeSpace(screen, main, previews, {QSize(482, 385)}).front();
  EXPECT_TRUE(screen.contains(super));
  EXPECT_FALSE(super.intersects(main));
  for (const QRect &p : previews) EXPECT_FALSE(super.intersects(p));
  EXPECT_EQ(super.top(), 0) << "level with the main window";
}

// Where no free room holds a window it goes where it covers least, and still lies on the
// screen with its title bar; a window larger than the screen keeps its top left corner on it.
TEST(FreeSpace, WithoutRoomLeastCoveredAndTheTitleBarOnTheScreen) {
  struct Case {
    const char *what;
    QRect main;
    QSize size;
  } const cases[] = {
      {"screen filled by the main window", QRect(0, 0, 1024, 768), kPreview},
      {"main window above the screen", QRect(300, -200, 400, 300), QSize(700, 700)},
      {"window larger than the screen", QRect(0, 0, 200, 100), QSize(1500, 900)},
  };
  for (const Case &c : cases) {
    const QRect r = PlaceInFreeSpace(kScreen, c.main, {}, {c.size}).front();
    EXPECT_EQ(r.size(), c.size) << c.what;
    EXPECT_GE(r.top(), kScreen.top()) << c.what;
    EXPECT_GE(r.left(), kScreen.left()) << c.what;
    if (c.size.width() <= kScreen.width() && c.size.height() <= kScreen.height()) {
      EXPECT_TRUE(kScreen.contains(r)) << c.what;
    }
  }
  // Covering least: of the main window's two halves left free, the larger one is used.
  const QRect main(0, 0, 1024, 500);
  const QRect r = PlaceInFreeSpace(kScreen, main, {}, {kPreview}).front();
  EXPECT_EQ(r.top(), 768 - 375);
}

// Without a main window the windows gather from the top left, each in free room while there is
// some (six of 300 x 300 fit on the screen).
TEST(FreeSpace, ManyWindowsAndNoMainWindow) {
  const std::vector<QSize> sizes(6, QSize(300, 300));
  const std::vector<QRect> placed = PlaceInFreeSpace(kScreen, QRect(), {}, sizes);
  ASSERT_EQ(placed.size(), 6u);
  EXPECT_EQ(placed[0].topLeft(), kScreen.topLeft());
  for (const QRect &r : placed) EXPECT_TRUE(kScreen.contains(r));
  int free = 0;
  for (size_t i = 0; i < placed.size(); ++i) {
    bool alone = true;
    for (size_t j = 0; j < i; ++j) alone = alone && !placed[i].intersects(placed[j]);
    free += alone;
  }
  EXPECT_EQ(free, 6);
}

}  // namespace file_free_space_test
}  // namespace
