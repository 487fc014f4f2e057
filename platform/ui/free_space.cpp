/*
 * Places new windows by scoring a limited set of candidate positions instead of searching every
 * pixel. The functions that take a main window first collect a Room (usable screen area, the main
 * window's frame, the frames of the other visible windows) and hand it to PlaceInFreeSpace, which
 * calls PlaceOne for each size and counts each result as taken before the next. A place comes back
 * even when nothing is free, so FindFreePlace and FreePlaceForOneOf test it with IsFree.
 */
#include "platform/ui/free_space.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <tuple>

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "platform/ui/window_frame.h"

namespace plat::ui {

namespace {

int64_t Covered(const QRect &a, const QRect &b) {
  const QRect both = a & b;
  return both.isEmpty() ? 0 : int64_t{both.width()} * both.height();
}

// Pixels between two rectangles across and down (0 where they touch or cross).
int Gap(const QRect &a, const QRect &b) {
  // QRect::right() is the last pixel inside, left + width - 1, hence the extra 1: a right edge at
  // 99 and a left edge at 100 touch and give 0.
  const int dx = std::max({0, b.left() - a.right() - 1, a.left() - b.right() - 1});
  const int dy = std::max({0, b.top() - a.bottom() - 1, a.top() - b.bottom() - 1});
  return dx + dy;
}

// Into the area; where it is too large, its left and top edges stay inside.
QRect Inside(QRect r, const QRect &area) {
  // The left and top corrections come last so that they win: a rectangle 150 wide at 20, in an
  // area from 0 to 99, is first moved to -50 and then back to 0.
  if (r.right() > area.right()) r.moveRight(area.right());
  if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
  if (r.left() < area.left()) r.moveLeft(area.left());
  if (r.top() < area.top()) r.moveTop(area.top());
  return r;
}

// main: where the window goes beside; counted as covered only when it is a window.
QRect PlaceOne(const QRect &area, const QRect &main, bool mainIsWindow,
               const std::vector<QRect> &taken, const QSize &size) {
  const int w = size.width(), h = size.height();
  // Edges worth standing at: beside the main window and each window, and the area's own.
  std::vector<int> xs{main.right() + 1,     main.left() - w, main.left(),
                      main.right() + 1 - w, area.left(),     area.right() + 1 - w};
  std::vector<int> ys{main.top(), main.bottom() + 1,    main.top() - h, main.bottom() + 1 - h,
                      area.top(), area.bottom() + 1 - h};
  for (const QRect &o : taken) {
    xs.insert(xs.end(), {o.right() + 1, o.left() - w, o.left()});
    ys.insert(ys.end(), {o.top(), o.bottom() + 1, o.top() - h});
  }
  using Score = std::tuple<int64_t, int, int, int>;
  // Compared field by field, so less covered area beats any nearness. Only a strictly lower score
  // replaces the best, so on a full tie the earlier candidate stays: right of the main window
  // before left of it.
  Score best{std::numeric_limits<int64_t>::max(), 0, 0, 0};
  QRect bestRect = Inside(QRect(QPoint(main.right() + 1, main.top()), size), area);
  for (int x : xs) {
    for (int y : ys) {
      const QRect r = Inside(QRect(QPoint(x, y), size), area);
      // A 10 x 10 overlap costs 200 on the main window and 100 on another; where two open windows
      // overlap each other, the spot counts for both.
      int64_t covered = mainIsWindow ? 2 * Covered(r, main) : 0;
      for (const QRect &o : taken) covered += Covered(r, o);
      // Level with an edge of the main window reads as "beside it".
      const int level = std::min(std::abs(r.top() - main.top()), std::abs(r.left() - main.left()));
      // Last, snug against the windows already there rather than apart from them.
      int nearest = taken.empty() ? 0 : std::numeric_limits<int>::max();
      for (const QRect &o : taken) nearest = std::min(nearest, Gap(r, o));
      const Score score{covered, Gap(r, main), level, nearest};
      if (score < best) {
        best = score;
        bestRect = r;
      }
    }
  }
  return bestRect;
}

std::vector<QRect> VisibleWindows(const std::vector<const QWidget *> &skip) {
  std::vector<QRect> rects;
  for (const QWidget *w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w->isMinimized() ||
        std::find(skip.begin(), skip.end(), w) != skip.end()) {
      continue;
    }
    const Qt::WindowType type = w->windowType();
    if (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool) continue;
    rects.push_back(OuterRect(w));
  }
  return rects;
}

}  // namespace

std::vector<QRect> PlaceInFreeSpace(const QRect &area, const QRect &main,
                                    const std::vector<QRect> &open,
                                    const std::vector<QSize> &sizes) {
  // Grows with each placed rectangle, so that windows of one call keep clear of each other while
  // there is room.
  std::vector<QRect> taken = open;
  std::vector<QRect> placed;
  placed.reserve(sizes.size());
  // Without a main window the windows gather at the area's top left.
  const QRect anchor = main.isValid() ? main : QRect(area.topLeft(), QSize(0, 0));
  // An empty anchor has its right edge one pixel before its left, so right() + 1 is the area's own
  // left edge and the first candidate is the corner itself.
  for (const QSize &size : sizes) {
    const QRect r = area.isValid() ? PlaceOne(area, anchor, main.isValid(), taken, size)
                                   : QRect(area.topLeft(), size);
    placed.push_back(r);
    taken.push_back(r);
  }
  return placed;
}

QRect OuterRect(const QWidget *window) {
  if (!window) return {};
  if (window->isVisible() && window->frameGeometry() != window->geometry())
    return window->frameGeometry();
  return window->geometry().marginsAdded(FrameMarginsOf(window));
}

std::vector<QRect> OpenWindowRects(std::initializer_list<const QWidget *> except) {
  return VisibleWindows(std::vector<const QWidget *>(except));
}

namespace {

struct Room {
  QRect area, main;
  std::vector<QRect> open;
};

Room RoomBeside(const QWidget *main, std::initializer_list<const QWidget *> except) {
  QScreen *screen = main && main->screen() ? main->screen() : QGuiApplication::primaryScreen();
  Room room;
  room.area = screen ? screen->availableGeometry() : QRect();
  // The main window counts apart from the open ones.
  if (main && main->isVisible() && !main->isMinimized()) room.main = OuterRect(main);
  std::vector<const QWidget *> skip(except);
  // Left out even when hidden or minimized, when room.main stays invalid. A null main matches no
  // window in the list.
  skip.push_back(main);
  room.open = VisibleWindows(skip);
  return room;
}

// The chosen place may overlap something or, for an oversized window, stick out of the area, so
// both are tested. An invalid room.main intersects nothing.
bool IsFree(const QRect &place, const Room &room) {
  if (!room.area.contains(place) || place.intersects(room.main)) return false;
  for (const QRect &o : room.open) {
    if (place.intersects(o)) return false;
  }
  return true;
}

}  // namespace

std::vector<QRect> FreePlacesBeside(const QWidget *main, const std::vector<QSize> &sizes,
                                    std::initializer_list<const QWidget *> except) {
  const Room room = RoomBeside(main, except);
  return PlaceInFreeSpace(room.area, room.main, room.open, sizes);
}

bool FindFreePlace(const QWidget *main, const QSize &size, QRect &place,
                   std::initializer_list<const QWidget *> except) {
  const Room room = RoomBeside(main, except);
  place = PlaceInFreeSpace(room.area, room.main, room.open, {size}).front();
  return IsFree(place, room);
}

QRect FreePlaceForOneOf(const QWidget *main, const std::vector<QSize> &sizes,
                        std::initializer_list<const QWidget *> except) {
  const Room room = RoomBeside(main, except);
  QRect place;
  // Each size is tried alone against the same room, since only one window is to open. An empty
  // list gives a null rectangle.
  for (const QSize &size : sizes) {
    place = PlaceInFreeSpace(room.area, room.main, room.open, {size}).front();
    if (IsFree(place, room)) break;
  }
  return place;
}

}  // namespace plat::ui
