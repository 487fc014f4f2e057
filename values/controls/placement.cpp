/*
 * Fits window rectangles to the visible desktop and stores them under a registry key.
 * KeepWindowOnScreen takes a window's frame and hands it to ClampRectToScreen, which picks a
 * screen, limits the size to it and then shifts the result into the desktop bounds. The arithmetic
 * helpers work on LRect, whose right and bottom edges lie just outside, so widths are plain
 * differences.
 */
#include "values/controls/placement.h"

#include <algorithm>

#include <QtWidgets/QWidget>

#include "platform/ui/services.h"
#include "system/lregkey.h"

namespace {

LRect FromQRect(const QRect &q) {
  // QRect's own right() and bottom() are the last pixels inside, one less than the edges needed
  // here, so these are computed from the size.
  return {q.left(), q.top(), q.left() + q.width(), q.top() + q.height()};
}

}  // namespace

bool ClampRect(LRect &r, const LRect &bounds, int32_t margin) {
  const LRect before = r;
  // With a margin of 80, a window 100 wide may stick out by only 50, so half of it stays in view.
  const int32_t h = std::min(margin, (r.right - r.left) / 2);
  const int32_t v = std::min(margin, (r.bottom - r.top) / 2);
  auto shift = [](int32_t &a, int32_t &b, int32_t d) {
    a += d;
    b += d;
  };
  // The order decides who wins when the rectangle is too large: left is corrected after right and
  // top after bottom. For bounds 0 to 1000 and h = 20, a rectangle from 1100 to 1300 shifts by
  // -280 to 820 to 1020.
  if (r.right > bounds.right + h) shift(r.left, r.right, bounds.right + h - r.right);
  if (r.left < bounds.left - h) shift(r.left, r.right, bounds.left - h - r.left);
  if (r.bottom > bounds.bottom + v) shift(r.top, r.bottom, bounds.bottom + v - r.bottom);
  // The title bar never goes above the screen: the window could not be taken and moved back.
  if (r.top < bounds.top) shift(r.top, r.bottom, bounds.top - r.top);
  return !(r == before);
}

bool LimitRectSize(LRect &r, const LRect &area) {
  const int32_t width = std::min(r.right - r.left, area.right - area.left);
  const int32_t height = std::min(r.bottom - r.top, area.bottom - area.top);
  if (width <= 0 || height <= 0) return false;
  const LRect before = r;
  r.right = r.left + width;
  r.bottom = r.top + height;
  return !(r == before);
}

void FitSizeKeepingShape(int32_t &width, int32_t &height, int32_t maxWidth, int32_t maxHeight) {
  if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0) return;
  if (width <= maxWidth && height <= maxHeight) return;
  // The side that runs out of room first sets the scale (compared without rounding).
  if (static_cast<int64_t>(maxWidth) * height <= static_cast<int64_t>(maxHeight) * width) {
    height =
        static_cast<int32_t>(std::max<int64_t>(1, static_cast<int64_t>(height) * maxWidth / width));
    width = maxWidth;
  } else {
    width = static_cast<int32_t>(
        std::max<int64_t>(1, static_cast<int64_t>(width) * maxHeight / height));
    height = maxHeight;
  }
}

bool GetDesktopWorkArea(LRect &out) {
  out = LRect{};
  const std::vector<QRect> areas = plat::ui::ScreenWorkAreas();
  if (areas.empty()) return false;
  for (const QRect &q : areas) {
    const LRect a = FromQRect(q);
    // Zero width marks a union not yet begun. Merging the first area with the empty rectangle
    // would wrongly pull in the origin.
    if (out.left == out.right) {
      out = a;
    } else {
      // This is the bounding box, so with screens of different sizes it can include corners that
      // no screen shows.
      out = {std::min(out.left, a.left), std::min(out.top, a.top), std::max(out.right, a.right),
             std::max(out.bottom, a.bottom)};
    }
  }
  return true;
}

bool ClampRectToScreen(LRect &r, int32_t margin) {
  // Never larger than one screen: a window restored at 1600 x 1200 on a 1024 x 768 screen had its
  // close box off the screen.
  const auto overlap = [&r](const LRect &a) {
    const int64_t w = std::min(r.right, a.right) - std::max(r.left, a.left);
    const int64_t h = std::min(r.bottom, a.bottom) - std::max(r.top, a.top);
    return w > 0 && h > 0 ? w * h : 0;
  };
  // The primary work area stands unless some screen overlaps the rectangle; on equal overlap the
  // earlier screen is kept.
  LRect screen = FromQRect(plat::ui::PrimaryWorkArea());
  int64_t most = 0;
  for (const QRect &q : plat::ui::ScreenWorkAreas()) {
    const LRect a = FromQRect(q);
    if (overlap(a) > most) {
      most = overlap(a);
      screen = a;
    }
  }
  const LRect before = r;
  (void)LimitRectSize(r, screen);
  LRect bounds;
  if (!GetDesktopWorkArea(bounds) || bounds == LRect{}) {
    bounds = FromQRect(plat::ui::PrimaryWorkArea());
    if (bounds == LRect{}) bounds = FromQRect(plat::ui::PrimaryScreenRect());
    if (bounds == LRect{}) return !(r == before);
  }
  (void)ClampRect(r, bounds, margin);
  return !(r == before);
}

bool KeepWindowOnScreen(QWidget *window, int32_t margin) {
  if (!window || !window->isWindow()) return false;
  const QRect g = window->frameGeometry();
  LRect r = FromQRect(g);
  if (!ClampRectToScreen(r, margin)) return false;
  // Only the position is applied. For a window larger than the screen, it comes from the shrunken
  // rectangle.
  window->move(r.left, r.top);
  return true;
}

bool ReadPlacement(LRegKey &key, LRect &r) {
  // Larger than any screen: not a window's size.
  constexpr int32_t kMaxSide = 1 << 15;
  int32_t left = 0, top = 0, width = 0, height = 0;
  if (!key.ReadInt("Left", left) || !key.ReadInt("Top", top) || !key.ReadInt("Width", width) ||
      !key.ReadInt("Height", height))
    return false;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
  // Limiting position and size before adding keeps the sums small: at most 32768 + 32768 = 65536,
  // far from overflow.
  if (left < -kMaxSide || left > kMaxSide || top < -kMaxSide || top > kMaxSide) return false;
  r = LRect{left, top, left + width, top + height};
  return true;
}

bool WritePlacement(LRegKey &key, const LRect &r) {
  return key.WriteInt("Left", r.left) && key.WriteInt("Top", r.top) &&
         key.WriteInt("Width", r.right - r.left) && key.WriteInt("Height", r.bottom - r.top);
}
