// The drawing surface on QImage and QPainter (Qt Gui only, which needs no display).
#include "platform/raster/surface.h"

#include <QtGui/QBrush>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>
#include <QtGui/QPolygon>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace plat::raster {

namespace {
// With both sides at this limit, the reach computed in ClippedThinLine is 2 * 65534 + 4 = 131072.
constexpr int32_t kMaxSide = 32767;

// Takes 0xRRGGBB and ignores the top byte: 0xFF8000 gives red 255, green 128, blue 0, fully
// opaque.
QColor ToColor(uint32_t rgb) {
  return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}
}  // namespace

// Exists only while there is a surface; a null state_ is what IsNone reports. The clip always lies
// inside the image, and the code that writes pixels directly relies on that to stay within the
// rows.
struct Surface::State {
  QImage image;
  bool pen = true;
  uint32_t penColour = 0;
  int32_t penWidth = 1;
  bool brush = true;
  uint32_t brushColour = 0xFFFFFF;
  Point position{0, 0};
  QRect clip;  // the pixels drawing may change; the whole image unless set

  // A painter on the image, aliased and clipped.
  void Begin(QPainter &painter) {
    painter.begin(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setClipRect(clip);
  }

  void Plot(int64_t x, int64_t y) {
    // Compared in 64 bits before y is narrowed for scanLine. QRect's right and bottom are the last
    // pixels inside, hence > and not >=.
    if (x < clip.left() || y < clip.top() || x > clip.right() || y > clip.bottom()) return;
    auto *row = reinterpret_cast<uint32_t *>(image.scanLine(static_cast<int>(y)));
    row[x] = 0xFF000000u | penColour;
  }

  // One-pixel line by Bresenham from (x0, y0) up to, not including, (x1, y1).
  void ThinLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    // err holds the balance between the two axes, with dy kept negative. From (0, 0) to (3, 1) it
    // starts at 3 - 1 = 2 and plots (0, 0), (1, 0) and (2, 1), then stops on reaching the end.
    const int64_t dx = std::llabs(x1 - x0);
    const int64_t dy = -std::llabs(y1 - y0);
    const int64_t sx = x0 < x1 ? 1 : -1;
    const int64_t sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy;
    while (x0 != x1 || y0 != y1) {
      Plot(x0, y0);
      const int64_t e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }

  // A one-pixel line clipped to the surface first when it reaches far outside, so that a line
  // across the whole coordinate range costs no more than one across the surface. Lines that stay
  // near the surface are drawn unclipped, pixel for pixel.
  void ClippedThinLine(Point a, Point b) {
    const int64_t w = image.width(), h = image.height();
    // Drops lines whose ends both lie beyond the same edge. One that passes outside a corner gets
    // through and is left to the later steps.
    if ((a.x < 0 && b.x < 0) || (a.y < 0 && b.y < 0) || (a.x >= w && b.x >= w) ||
        (a.y >= h && b.y >= h)) {
      return;
    }
    const int64_t reach = 2 * (w + h) + 4;
    // Widened first, since the difference of two int32 coordinates may not fit in an int32. On a
    // 100 by 50 surface the reach is 304.
    if (std::llabs(int64_t{b.x} - a.x) <= reach && std::llabs(int64_t{b.y} - a.y) <= reach) {
      ThinLine(a.x, a.y, b.x, b.y);
      return;
    }
    // Liang-Barsky against the surface with a margin of two pixels.
    const double x0 = a.x, y0 = a.y, dx = double(b.x) - a.x, dy = double(b.y) - a.y;
    double t0 = 0, t1 = 1;
    // Each pair states one edge as t * p <= q, for x from -2 to w + 1 and y from -2 to h + 1. On a
    // 100 by 50 surface, a line from (-1000, 10) to (1000, 10) gets t0 = 998 / 2000 and t1 = 1101
    // / 2000, which leaves x from -2 to 101.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 + 2, double(w + 1) - x0, y0 + 2, double(h + 1) - y0};
    for (int i = 0; i < 4; ++i) {
      // The line runs parallel to this edge, so it is either wholly outside it or not limited by
      // it; dividing would be by zero.
      if (p[i] == 0) {
        if (q[i] < 0) return;
        continue;
      }
      const double t = q[i] / p[i];
      if (p[i] < 0) {
        t0 = std::max(t0, t);
      } else {
        t1 = std::min(t1, t);
      }
    }
    // The line leaves one edge's range before it enters another's, so it misses the surface.
    if (t0 > t1) return;
    const auto at = [&](double t, double o, double d) { return int64_t(std::lround(o + t * d)); };
    // An end that was not cut is passed on exactly, without a detour through rounding.
    ThinLine(at(t0, x0, dx), at(t0, y0, dy), t1 >= 1 ? b.x : at(t1, x0, dx),
             t1 >= 1 ? b.y : at(t1, y0, dy));
  }

  void Line(Point a, Point b) {
    const Point points[] = {a, b};
    Outline(points, 2, false);
  }

  // The pen along the points, closed back to the first when asked. A wide pen strokes the whole
  // run in one go, with round joins and caps.
  void Outline(const Point *points, size_t n, bool closed) {
    if (!pen || n < 2) return;
    // Each thin segment omits its last pixel and the next one draws it. A closed outline is thus
    // complete with no joint plotted twice, while an open one ends just short of its last point.
    if (penWidth <= 1) {
      for (size_t i = 1; i < n; ++i) ClippedThinLine(points[i - 1], points[i]);
      if (closed) ClippedThinLine(points[n - 1], points[0]);
      return;
    }
    QPolygon polygon;
    polygon.reserve(static_cast<int>(n));
    for (size_t i = 0; i < n; ++i) polygon << QPoint(points[i].x, points[i].y);
    QPainter painter;
    Begin(painter);
    painter.setPen(QPen(ToColor(penColour), penWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    if (closed) {
      painter.drawPolygon(polygon);
    } else {
      painter.drawPolyline(polygon);
    }
  }

  // Fills the path with the brush (aliased; the right and bottom edges of a shape fall outside
  // because pixel centres are sampled), then outlines it with the pen.
  void Shape(const QPainterPath &path, const std::vector<Point> &outline, bool closed) {
    if (brush) {
      // Scoped to this block so that the painter ends before Outline may begin another; an image
      // takes one active painter at a time.
      QPainter painter;
      Begin(painter);
      painter.setPen(Qt::NoPen);
      painter.setBrush(ToColor(brushColour));
      painter.drawPath(path);
    }
    Outline(outline.data(), outline.size(), closed);
  }
};

Surface::Surface() = default;
Surface::~Surface() = default;

// Gives up the old surface first, so a failed call leaves none at all. The new state is moved in
// only once its image exists.
bool Surface::Create(int32_t width, int32_t height) {
  Release();
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  std::unique_ptr<State> s(new (std::nothrow) State);
  if (!s) return false;
  s->image = QImage(width, height, QImage::Format_RGB32);
  if (s->image.isNull()) return false;
  s->image.fill(Qt::black);
  s->clip = s->image.rect();
  state_ = std::move(s);
  return true;
}

void Surface::Release() {
  state_.reset();
}
bool Surface::IsNone() const {
  return !state_;
}
int32_t Surface::Width() const {
  return state_ ? state_->image.width() : 0;
}
int32_t Surface::Height() const {
  return state_ ? state_->image.height() : 0;
}
// Row y starts y * RowBytes() bytes in. The pointer must not be used after Release or another
// Create.
uint8_t *Surface::Pixels() {
  return state_ ? state_->image.bits() : nullptr;
}
const uint8_t *Surface::Pixels() const {
  return state_ ? state_->image.constBits() : nullptr;
}
int64_t Surface::RowBytes() const {
  return state_ ? state_->image.bytesPerLine() : 0;
}

// Covers the whole image whatever the clip, unlike FillRect.
void Surface::Fill(uint32_t rgb) {
  if (state_) state_->image.fill(ToColor(rgb));
}

void Surface::FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t rgb) {
  if (!state_ || right <= left || bottom <= top) return;
  QPainter painter;
  state_->Begin(painter);
  // Right and bottom are exclusive here but inclusive in a QRect made from two points, hence the -
  // 1: 10 to 20 fills pixels 10 to 19.
  painter.fillRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)), ToColor(rgb));
}

void Surface::SetClip(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!state_) return;
  // Cut to the image to keep the clip inside it. On a 40-pixel-wide surface, -5 to 50 becomes
  // pixels 0 to 39.
  const QRect r(QPoint(std::max(left, 0), std::max(top, 0)),
                QPoint(std::min(right, Width()) - 1, std::min(bottom, Height()) - 1));
  // An empty clip lets nothing through (a rectangle that QRect calls invalid, kept as such).
  state_->clip = r.isValid() ? r : QRect(0, 0, 0, 0);
}

void Surface::ResetClip() {
  if (state_) state_->clip = state_->image.rect();
}

void Surface::SetPen(uint32_t rgb, int32_t width) {
  if (!state_) return;
  state_->pen = true;
  // Plot puts its own opaque top byte on the colour, so only the lower 24 bits are kept.
  state_->penColour = rgb & 0xFFFFFF;
  state_->penWidth = width < 1 ? 1 : width;
}
void Surface::SetNoPen() {
  if (state_) state_->pen = false;
}
void Surface::SetBrush(uint32_t rgb) {
  if (!state_) return;
  state_->brush = true;
  state_->brushColour = rgb & 0xFFFFFF;
}
void Surface::SetNoBrush() {
  if (state_) state_->brush = false;
}

void Surface::MoveTo(int32_t x, int32_t y) {
  if (state_) state_->position = Point{x, y};
}

// The position moves even with the pen off. A thin line leaves its end pixel to the next LineTo
// that starts there.
void Surface::LineTo(int32_t x, int32_t y) {
  if (!state_) return;
  state_->Line(state_->position, Point{x, y});
  state_->position = Point{x, y};
}

// Neither uses nor moves the current position.
void Surface::Polyline(const Point *points, int32_t n) {
  if (!state_ || !points) return;
  if (n > 1) state_->Outline(points, static_cast<size_t>(n), false);
}

void Surface::Polygon(const Point *points, int32_t n, bool winding) {
  if (!state_ || !points || n < 2) return;
  QPolygon polygon;
  std::vector<Point> outline(points, points + n);
  for (int32_t i = 0; i < n; ++i) polygon << QPoint(points[i].x, points[i].y);
  QPainterPath path;
  path.addPolygon(polygon);
  path.closeSubpath();
  // The rule matters where the outline crosses itself: the middle of a five-pointed star drawn in
  // one stroke is filled by winding and left open by odd-even.
  path.setFillRule(winding ? Qt::WindingFill : Qt::OddEvenFill);
  state_->Shape(path, outline, true);
}

// All figures go into one path, so the fill rule works across them: under odd-even, a square
// inside another becomes a hole. The outlines follow in a second pass, figure by figure.
void Surface::PolyPolygon(const Point *points, const int32_t *counts, int32_t figures,
                          bool winding) {
  if (!state_ || !points || !counts || figures < 1) return;
  QPainterPath path;
  path.setFillRule(winding ? Qt::WindingFill : Qt::OddEvenFill);
  const Point *p = points;
  for (int32_t f = 0; f < figures; ++f) {
    const int32_t n = counts[f];
    // A count below 1 takes no points from the array, so p stays put; the outline pass must skip
    // in the same way to remain in step.
    if (n < 1) continue;
    QPolygon polygon;
    for (int32_t i = 0; i < n; ++i) polygon << QPoint(p[i].x, p[i].y);
    path.addPolygon(polygon);
    path.closeSubpath();
    p += n;
  }
  // The empty outline makes Shape fill only.
  state_->Shape(path, {}, false);
  if (!state_->pen) return;
  p = points;
  for (int32_t f = 0; f < figures; ++f) {
    const int32_t n = counts[f];
    if (n < 1) continue;
    state_->Outline(p, static_cast<size_t>(n), true);
    p += n;
  }
}

void Surface::SetPixel(int32_t x, int32_t y, uint32_t rgb) {
  // Being inside the clip also means being inside the image, so the row access below needs no
  // further check.
  if (!state_ || !state_->clip.contains(x, y)) return;
  auto *row = reinterpret_cast<uint32_t *>(state_->image.scanLine(y));
  row[x] = 0xFF000000u | (rgb & 0xFFFFFF);
}

void Surface::Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!state_ || right <= left || bottom <= top) return;
  QPainterPath path;
  // The fill takes the full width while the outline names pixels: for 0 to 10, the fill covers
  // pixels 0 to 9 and the outline runs along 0 and 9.
  path.addRect(left, top, right - left, bottom - top);
  // The outline runs along the inside of the rectangle.
  const std::vector<Point> outline = {
      {left, top}, {right - 1, top}, {right - 1, bottom - 1}, {left, bottom - 1}};
  state_->Shape(path, outline, true);
}

void Surface::Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!state_ || right <= left || bottom <= top) return;
  QPainterPath path;
  path.addEllipse(left, top, right - left, bottom - top);
  // Fills without an outline, because there are no corner points to give; Qt strokes the curve
  // itself further down.
  if (state_->brush) state_->Shape(path, {}, false);
  if (!state_->pen) return;
  QPainter painter;
  state_->Begin(painter);
  // Width 0 is Qt's cosmetic pen, which draws one pixel wide.
  painter.setPen(QPen(ToColor(state_->penColour), state_->penWidth <= 1 ? 0 : state_->penWidth));
  painter.setBrush(Qt::NoBrush);
  // An outline reaches one pixel past its rectangle's size, so a size one smaller keeps it within
  // right - 1 and bottom - 1.
  painter.drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
}

// Scales by picking the nearest source pixel, without blending. A negative dw or dh mirrors the
// picture, but x and y remain the left and top of the target.
void Surface::DrawImage(const uint8_t *pixels, int32_t w, int32_t h, int64_t rowBytes, int32_t x,
                        int32_t y, int32_t dw, int32_t dh, Combine combine) {
  if (!state_ || !pixels || w < 1 || h < 1 || dw == 0 || dh == 0) return;
  QImage &image = state_->image;
  const QRect &clip = state_->clip;
  const int64_t aw = std::llabs(dw);
  const int64_t ah = std::llabs(dh);
  // Only the target pixels inside the clip are visited, however large the rectangle.
  const int64_t tx0 = std::max<int64_t>(0, clip.left() - int64_t{x});
  // Counted from x, in 64 bits so that far-off positions do not overflow. With x = -10, dw = 50
  // and a clip of 0 to 39, tx runs from 10 up to 50 and so covers target pixels 0 to 39.
  const int64_t tx1 = std::min<int64_t>(aw, clip.right() + 1 - int64_t{x});
  const int64_t ty0 = std::max<int64_t>(0, clip.top() - int64_t{y});
  const int64_t ty1 = std::min<int64_t>(ah, clip.bottom() + 1 - int64_t{y});
  for (int64_t ty = ty0; ty < ty1; ++ty) {
    // With h = 2 stretched to 6 rows, rows 0 to 2 read source row 0 and rows 3 to 5 read row 1;
    // mirrored, the two swap.
    int64_t sy = ty * h / ah;
    if (dh < 0) sy = h - 1 - sy;
    const auto *src = reinterpret_cast<const uint32_t *>(pixels + sy * rowBytes);
    auto *dst = reinterpret_cast<uint32_t *>(image.scanLine(static_cast<int>(y + ty)));
    for (int64_t tx = tx0; tx < tx1; ++tx) {
      int64_t sx = tx * w / aw;
      if (dw < 0) sx = w - 1 - sx;
      const uint32_t from = src[sx] & 0xFFFFFF;
      uint32_t &to = dst[x + tx];
      // The target's top byte survives each mode: kAnd sets those bits in the operand, and kOr and
      // kXor have them clear. White under kAnd and black under kOr or kXor leave the target as it
      // is.
      switch (combine) {
        case Combine::kCopy:
          to = 0xFF000000u | from;
          break;
        case Combine::kAnd:
          to &= 0xFF000000u | from;
          break;
        case Combine::kOr:
          to |= from;
          break;
        case Combine::kXor:
          to ^= from;
          break;
      }
    }
  }
}

}  // namespace plat::raster
