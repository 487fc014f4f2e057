#include "picture/drawcontext.h"

#include <cstdlib>

bool LRasterDrawContext::Create(int width, int height, uint32_t background) noexcept {
  pixels_.Reset();
  width_ = height_ = 0;
  if (width <= 0 || height <= 0) return false;
  const int64_t n = int64_t{width} * height;
  if (n > INT32_MAX / 4) return false;
  uint32_t *p = pixels_.AllocArray(static_cast<int32_t>(n));
  if (!p) return false;
  for (int64_t i = 0; i < n; ++i) p[i] = background;
  width_ = width;
  height_ = height;
  pen_ = 0;
  x_ = y_ = 0;
  return true;
}

uint32_t LRasterDrawContext::Pixel(int x, int y) const noexcept {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0xFFFFFFFFu;
  return pixels_[int64_t{y} * width_ + x];
}

int LRasterDrawContext::CountPixels(uint32_t colorRef) const noexcept {
  int n = 0;
  for (int64_t i = 0; i < int64_t{width_} * height_; ++i) n += pixels_[i] == colorRef;
  return n;
}

uint32_t LRasterDrawContext::SelectPen(uint32_t colorRef) {
  const uint32_t old = pen_;
  pen_ = colorRef;
  return old;
}

void LRasterDrawContext::MoveTo(int x, int y) {
  x_ = x;
  y_ = y;
}

void LRasterDrawContext::Plot(int64_t x, int64_t y) noexcept {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[y * width_ + x] = pen_;
}

// Walks the major axis one pixel at a time and rounds the minor axis to the nearest pixel (ties
// away from the start), leaving out the end point. Only the steps whose major coordinate lies on
// the surface are visited, so a line of any length costs at most one pass over the surface.
void LRasterDrawContext::LineTo(int x, int y) {
  auto limit = [](int v) {
    return v < -kCoordinateLimit ? -kCoordinateLimit
                                 : (v > kCoordinateLimit ? kCoordinateLimit : v);
  };
  const int64_t x0 = limit(x_), y0 = limit(y_), x1 = limit(x), y1 = limit(y);
  x_ = x;
  y_ = y;
  if (!pixels_) return;
  const int64_t dx = x1 - x0, dy = y1 - y0;
  const int64_t adx = std::llabs(dx), ady = std::llabs(dy);
  const bool xMajor = adx >= ady;
  const int64_t steps = xMajor ? adx : ady;  // the end point (step `steps`) is not painted
  if (steps == 0) return;
  const int64_t minorSpan = xMajor ? ady : adx;
  const int64_t majorStart = xMajor ? x0 : y0;
  const int64_t majorDir = (xMajor ? dx : dy) < 0 ? -1 : 1;
  const int64_t minorStart = xMajor ? y0 : x0;
  const int64_t minorDir = (xMajor ? dy : dx) < 0 ? -1 : 1;
  const int64_t majorSize = xMajor ? width_ : height_;

  // Steps i in [first, last) keep the major coordinate on the surface.
  int64_t first = 0, last = steps;
  if (majorDir > 0) {
    if (majorStart < 0) first = -majorStart;
    if (majorStart + last > majorSize) last = majorSize - majorStart;
  } else {
    if (majorStart >= majorSize) first = majorStart - (majorSize - 1);
    if (majorStart - last < -1) last = majorStart + 1;
  }
  for (int64_t i = first; i < last; ++i) {
    const int64_t major = majorStart + majorDir * i;
    const int64_t minor = minorStart + minorDir * ((2 * i * minorSpan + steps) / (2 * steps));
    if (xMajor) {
      Plot(major, minor);
    } else {
      Plot(minor, major);
    }
  }
}
