// An off-screen 32-bit drawing surface, in place of the system's memory device contexts and
// bitmaps. Pixels are stored top row first, four bytes each: blue, green, red, a fourth byte that
// carries nothing. Drawing is aliased (no antialiasing) and follows the device rules the callers
// expect: a line leaves out its end pixel, rectangles and ellipses leave out their right and
// bottom edges. No drawing library type shows here.
#pragma once

#include <cstdint>
#include <memory>

namespace plat::raster {

struct Point {
  int32_t x;
  int32_t y;
};

class Surface {
 public:
  Surface();
  ~Surface();
  Surface(const Surface &) = delete;
  Surface &operator=(const Surface &) = delete;

  // A new surface of width x height pixels (the old one released), contents black. False, and no
  // surface, when a side is below 1 or above 32767 or memory runs out.
  [[nodiscard]] bool Create(int32_t width, int32_t height);
  void Release();
  bool IsNone() const;
  int32_t Width() const;
  int32_t Height() const;
  // The pixels and the length of a row in bytes; null without surface.
  uint8_t *Pixels();
  const uint8_t *Pixels() const;
  int64_t RowBytes() const;

  // Colours are 0xRRGGBB.
  void Fill(uint32_t rgb);
  // Drawing below (not Fill) changes only the pixels of [left, right) x [top, bottom); an empty
  // rectangle lets nothing through. ResetClip: the whole surface again.
  void SetClip(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void ResetClip();
  // The rectangle [left, right) x [top, bottom) in one colour, without pen.
  void FillRect(int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t rgb);
  // The pen outlines and draws lines; width 0 or 1 is one pixel wide. No pen: nothing outlined.
  void SetPen(uint32_t rgb, int32_t width);
  void SetNoPen();
  // The brush fills shapes. No brush: shapes are not filled.
  void SetBrush(uint32_t rgb);
  void SetNoBrush();

  void MoveTo(int32_t x, int32_t y);
  // A line from the current position to (x, y), which becomes the current position.
  void LineTo(int32_t x, int32_t y);
  void Polyline(const Point *points, int32_t n);
  // Filled with the brush by the even-odd rule, or by the winding rule; outlined with the pen.
  void Polygon(const Point *points, int32_t n, bool winding);
  // Several closed figures ([figures] counts of points, one after the other) filled together with
  // the brush, so that the fill rule makes holes; each figure outlined with the pen.
  void PolyPolygon(const Point *points, const int32_t *counts, int32_t figures, bool winding);
  void SetPixel(int32_t x, int32_t y, uint32_t rgb);
  void Rectangle(int32_t left, int32_t top, int32_t right, int32_t bottom);
  void Ellipse(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // How an image's pixels combine with the surface's: replace them, or the bitwise and, or, or
  // exclusive or of the two.
  enum class Combine { kCopy, kAnd, kOr, kXor };
  // Draws an image of w x h pixels (rows of 4-byte blue, green, red, x; top row first) scaled
  // (nearest pixel) into the rectangle at (x, y) of |dw| x |dh| pixels, mirrored along an axis
  // whose size is negative; parts outside the surface or the clip are left out.
  void DrawImage(const uint8_t *pixels, int32_t w, int32_t h, int64_t rowBytes, int32_t x,
                 int32_t y, int32_t dw, int32_t dh, Combine combine = Combine::kCopy);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace plat::raster
