// The drawing surface of the picture previews: a solid one-pixel pen and straight lines drawn by
// the window system's rule, under which a line does not paint its end point (so that lines drawn
// one after the other paint each joint once).
//
// LRasterDrawContext draws into a plain 32-bit pixel array; the preview windows show it, and tests
// check drawings pixel by pixel.
#pragma once

#include <cstdint>

#include "system/defines/amem.h"

// Colours are 0x00BBGGRR words.
class LDrawContext {
 public:
  virtual ~LDrawContext() = default;
  // Selects a solid pen of width 1 in the colour; returns the colour of the pen selected before.
  virtual uint32_t SelectPen(uint32_t colorRef) = 0;
  // Sets the current position.
  virtual void MoveTo(int x, int y) = 0;
  // Draws from the current position to (x, y), without painting (x, y) itself, and makes (x, y)
  // the current position.
  virtual void LineTo(int x, int y) = 0;
};

class LRasterDrawContext : public LDrawContext {
 public:
  // Coordinates beyond this distance from the origin are pulled in before a line is drawn.
  static constexpr int kCoordinateLimit = 1 << 28;

  LRasterDrawContext() noexcept = default;
  // A surface of width x height pixels, all of the background colour; the pen starts black.
  // False (and no surface) when a side is not positive or memory runs out.
  [[nodiscard]] bool Create(int width, int height, uint32_t background) noexcept;

  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }
  // The pixel at (x, y); 0xFFFFFFFF outside the surface.
  uint32_t Pixel(int x, int y) const noexcept;
  // The pixels, row after row from the top.
  const uint32_t *Pixels() const noexcept { return pixels_.Get(); }
  // Number of pixels of the given colour.
  int CountPixels(uint32_t colorRef) const noexcept;

  uint32_t SelectPen(uint32_t colorRef) override;
  void MoveTo(int x, int y) override;
  void LineTo(int x, int y) override;

 private:
  void Plot(int64_t x, int64_t y) noexcept;

  AMem<uint32_t> pixels_;
  int width_ = 0;
  int height_ = 0;
  uint32_t pen_ = 0;
  int x_ = 0;
  int y_ = 0;
};
