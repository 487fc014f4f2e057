// Small trace images drawn as text for the tracer tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "picture/bitmap/lhbitmap.h"
#include "picture/engine/lcvtctx.h"
#include "tracer/tracebitmap.h"

// A trace image of the rows' size plus a border of background; '#' is ink (255), anything else
// background (0), in the level plane.
inline std::unique_ptr<LTraceBitmap> InkImage(const std::vector<std::string> &rows) {
  auto image = LTraceBitmap::Make();
  EXPECT_TRUE(image);
  image->width = static_cast<int>(rows[0].size()) + 2;
  image->height = static_cast<int>(rows.size()) + 2;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) image->Level(x, y) = 0;
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      image->Level(static_cast<int>(x) + 1, static_cast<int>(y) + 1) = rows[y][x] == '#' ? 255 : 0;
  return image;
}

// A blank image of w x h with every element of both planes set.
inline std::unique_ptr<LTraceBitmap> BlankImage(int w, int h, int level, uint8_t pixel) {
  auto image = LTraceBitmap::Make();
  EXPECT_TRUE(image);
  image->width = w;
  image->height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      image->Level(x, y) = level;
      image->Pixel(x, y) = pixel;
    }
  return image;
}

// The inner levels as rows of text: '#' for 255, '.' for 0, else the value's class letter.
inline std::vector<std::string> InkRows(const LTraceBitmap &image) {
  std::vector<std::string> rows;
  for (int y = 1; y < image.height - 1; ++y) {
    std::string row;
    for (int x = 1; x < image.width - 1; ++x) {
      const int v = image.Level(x, y);
      row += v == 255 ? '#' : (v == 0 ? '.' : '?');
    }
    rows.push_back(row);
  }
  return rows;
}

// A 32-bit bitmap of w x h filled by colour(x, y) (0x00RRGGBB).
template <class F>
inline LHMemPtr RgbBitmap(int w, int h, F colour) {
  LHMemPtr bitmap = LHBitmap::CreateRgb32("test", w, h);
  EXPECT_FALSE(bitmap.IsNone());
  const auto *b = bitmap.As<LHBitmap>();
  const LHMemPtr pixels(LHMem::FromHandle(b->pixels));
  auto *bytes = pixels.As<uint8_t>();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *p = bytes + size_t{2} * b->stride * y + 4 * x;
      const int32_t c = colour(x, y);
      p[0] = c & 255, p[1] = (c >> 8) & 255, p[2] = (c >> 16) & 255, p[3] = 0;
    }
  return bitmap;
}
