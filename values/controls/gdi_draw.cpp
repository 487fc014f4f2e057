/*
 * Draws the simple shapes of classic controls with a QPainter, using solid fills and single
 * pixels. Boxes are half-open: the right and bottom edges lie just outside the painted area.
 * Frames are built from one-pixel-thick fills, and dotted patterns from pixels chosen by
 * coordinate parity.
 */
#include "values/controls/gdi_draw.h"

#include <cstdlib>

#include <QtGui/QPainter>

#include "platform/ui/services.h"

namespace gdi {

void Pixel(QPainter &p, int32_t x, int32_t y, uint32_t color) {
  p.fillRect(QRect(x, y, 1, 1), plat::ui::ToQColor(color));
}

// Bresenham stepping with integers only; the end point is not painted, so equal ends draw nothing.
// From (0,0) to (3,1) it paints (0,0), (1,0) and (2,1).
void Line(QPainter &p, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color) {
  const int32_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int32_t err = dx + dy;
  while (x0 != x1 || y0 != y1) {
    Pixel(p, x0, y0, color);
    const int32_t e2 = 2 * err;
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

void Fill(QPainter &p, const Box &b, uint32_t color) {
  if (b.Width() > 0 && b.Height() > 0) p.fillRect(b.ToQRect(), plat::ui::ToQColor(color));
}

void Frame(QPainter &p, const Box &b, uint32_t color) {
  Rect3d(p, b, color, color);
}

void Rect3d(QPainter &p, const Box &b, uint32_t topLeft, uint32_t bottomRight) {
  if (b.Width() <= 0 || b.Height() <= 0) return;
  Fill(p, {b.left, b.top, b.right - 1, b.top + 1}, topLeft);
  Fill(p, {b.left, b.top, b.left + 1, b.bottom - 1}, topLeft);
  // Painted after the top and left edges and at full length, so the top-right and bottom-left
  // corners take bottomRight.
  Fill(p, {b.right - 1, b.top, b.right, b.bottom}, bottomRight);
  Fill(p, {b.left, b.bottom - 1, b.right, b.bottom}, bottomRight);
}

void FocusRect(QPainter &p, const Box &b, uint32_t color) {
  for (int32_t x = b.left; x < b.right; ++x) {
    // Parity comes from absolute coordinates, so edges sharing a corner agree on whether it is
    // dotted.
    if ((x + b.top) % 2 == 0) Pixel(p, x, b.top, color);
    if ((x + b.bottom - 1) % 2 == 0) Pixel(p, x, b.bottom - 1, color);
  }
  for (int32_t y = b.top; y < b.bottom; ++y) {
    if ((b.left + y) % 2 == 0) Pixel(p, b.left, y, color);
    if ((b.right - 1 + y) % 2 == 0) Pixel(p, b.right - 1, y, color);
  }
}

void Halftone(QPainter &p, const Box &b, uint32_t fore, uint32_t back) {
  Fill(p, b, back);
  for (int32_t y = b.top; y < b.bottom; ++y) {
    // Starts each row on an even x + y: left 3 on row 4 begins at x 4.
    for (int32_t x = b.left + ((b.left + y) & 1); x < b.right; x += 2) Pixel(p, x, y, fore);
  }
}

}  // namespace gdi
