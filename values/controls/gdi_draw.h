// Pixel drawing with the conventions of the owner-drawn controls: lines leave out their end
// point, rectangles cover [left, right) x [top, bottom), and colours come as 32-bit RGB values.
// Internal to the controls.
#pragma once

#include <cstdint>

#include <QtCore/QRect>

class QPainter;

namespace gdi {

// Left, top, right, bottom with right and bottom outside, as the drawing rules count them.
struct Box {
  int32_t left, top, right, bottom;
  static Box From(const QRect &r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  }
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  Box Shrunk(int32_t d) const { return {left + d, top + d, right - d, bottom - d}; }
  QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
};

void Pixel(QPainter &p, int32_t x, int32_t y, uint32_t color);
// From (x0, y0) towards (x1, y1), the end point left out.
void Line(QPainter &p, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t color);
void Fill(QPainter &p, const Box &b, uint32_t color);
// A one-pixel outline of the box.
void Frame(QPainter &p, const Box &b, uint32_t color);
// Top and left edges in `topLeft`, bottom and right edges in `bottomRight`.
void Rect3d(QPainter &p, const Box &b, uint32_t topLeft, uint32_t bottomRight);
// A dotted focus rectangle (every other pixel) in the colour.
void FocusRect(QPainter &p, const Box &b, uint32_t color);
// A checkered fill of two colours.
void Halftone(QPainter &p, const Box &b, uint32_t fore, uint32_t back);

}  // namespace gdi
