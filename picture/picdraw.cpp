// Drawing a picture for the 2D stage previews: its moves as lines and marks at its points.
#include <cmath>

#include "picture/drawcontext.h"
#include "picture/lpic.h"

namespace {

// A window coordinate truncated toward zero; far-away and undefined values are held to the int
// range (NaN counts as 0).
int TruncToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

// Column or row of DrawLines: truncated first, shifted afterwards; a point on the right or bottom
// edge is pulled one pixel inside.
int LineCoordinate(double unshifted, int size, int offset) {
  int c = TruncToInt(unshifted);
  if (c == size && unshifted < size + 0.1) c = size - 1;
  return c + offset;
}

struct Pixel {
  int x;
  int y;
};

Pixel LinePixel(const LPicPoint &p, int left, int top, int width, int height) {
  return Pixel{LineCoordinate((p.x + 1.0) * 0.5 * width, width, left),
               LineCoordinate((1.0 - p.y) * 0.5 * height, height, top)};
}

Pixel MarkPixel(const LPicPoint &p, int left, int top, int width, int height) {
  return Pixel{TruncToInt((p.x + 1.0) * 0.5 * width + left),
               TruncToInt((1.0 - p.y) * 0.5 * height + top)};
}

// Offsets of a mark, kept within the int range of the far-away pixels they are added to.
int Offset(int v, int64_t d) {
  const int64_t r = int64_t{v} + d;
  if (r > 2147483647) return 2147483647;
  if (r < -2147483647 - 1) return -2147483647 - 1;
  return static_cast<int>(r);
}

}  // namespace

void LPic::DrawLines(LDrawContext &dc, int left, int top, int width, int height, uint32_t colorRef,
                     bool drawDark, bool pointColours, bool paletteColours) const {
  const uint32_t previous = dc.SelectPen(colorRef);
  uint32_t pen = colorRef;
  auto drawn = [drawDark](const LPicPoint &p) { return (p.blank != 0) == drawDark; };
  for (int k = 1; k < pointCount; ++k) {
    const LPicPoint &from = pointData[k - 1];
    const LPicPoint &to = pointData[k];
    if (!drawn(from)) continue;
    if (pointColours) {
      const uint32_t c = to.color.ToColorRef(paletteColours);
      if (c != pen) {
        dc.SelectPen(c);
        pen = c;
      }
    }
    const Pixel a = LinePixel(from, left, top, width, height);
    const Pixel b = LinePixel(to, left, top, width, height);
    dc.MoveTo(a.x, a.y);
    dc.LineTo(b.x, b.y);
    // At the end of a drawn run one more pixel to the right, so that its last pixel is painted.
    const bool runEnds = k == pointCount - 1 || !drawn(to);
    if (runEnds) dc.LineTo(Offset(b.x, 1), b.y);
  }
  dc.SelectPen(previous);
}

void LPic::DrawMarks(LDrawContext &dc, int left, int top, int width, int height, uint32_t colorRef,
                     bool markRepeats, bool markAll) const {
  const uint32_t previous = dc.SelectPen(colorRef);
  bool darkInto = true;
  for (int k = 0; k < pointCount; ++k) {
    const LPicPoint &p = pointData[k];
    const bool darkOut = k == pointCount - 1 || p.blank != 0;
    const bool wasDarkInto = darkInto;
    darkInto = p.blank != 0;
    if (wasDarkInto && darkOut) continue;
    int64_t r = p.repeatCount;
    if (wasDarkInto != darkOut) {
      if (r <= 0 && (k == 0 || k == pointCount - 1)) r = 1;
      if (r >= 1 && r <= 3) r = 4;
    }
    if (!markAll && !(markRepeats && r > 0)) continue;
    const Pixel c = MarkPixel(p, left, top, width, height);
    if (markRepeats && r > 0) {
      dc.MoveTo(Offset(c.x, -r), Offset(c.y, -r));
      dc.LineTo(Offset(c.x, r + 1), Offset(c.y, r + 1));
      dc.MoveTo(Offset(c.x, -r), Offset(c.y, r));
      dc.LineTo(Offset(c.x, r + 1), Offset(c.y, -r - 1));
    } else {
      dc.MoveTo(Offset(c.x, -1), c.y);
      dc.LineTo(Offset(c.x, 2), c.y);
      dc.MoveTo(c.x, Offset(c.y, -1));
      dc.LineTo(c.x, Offset(c.y, 2));
    }
  }
  dc.SelectPen(previous);
}
