// Test support for bitmaps: reading pixels and palettes of an LHBitmap, and listing corpus folders.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/bitmap/lhbitmap.h"

namespace vztest {

inline const LHBitmap &Bmp(const LHMemPtr &p) {
  return *p.As<LHBitmap>();
}

// The bytes of pixel (x, y) of a bitmap: 1 for format 1, 2 for format 2, 4 for format 4.
inline std::vector<uint8_t> PixelAt(const LHMemPtr &bitmap, int x, int y) {
  const LHBitmap &b = Bmp(bitmap);
  const LHMemPtr block(LHMem::FromHandle(b.pixels));
  const int bytes = (b.format & kBitmapIndexed8) ? 1 : (b.format & kBitmapRgb16) ? 2 : 4;
  const uint8_t *p = block.As<const uint8_t>() + int64_t{y} * b.stride * 2 + int64_t{x} * bytes;
  return std::vector<uint8_t>(p, p + bytes);
}

// Pixel (x, y) as 0xRRGGBB whatever the format (indexed through the palette, 15-bit widened by
// shifting left 3).
inline uint32_t RgbAt(const LHMemPtr &bitmap, int x, int y) {
  const LHBitmap &b = Bmp(bitmap);
  const std::vector<uint8_t> p = PixelAt(bitmap, x, y);
  if (b.format & kBitmapIndexed8) {
    const LHMemPtr pal(LHMem::FromHandle(b.palette));
    const LRgbColor c = pal.As<const LRgbColor>()[std::min<int>(p[0], b.paletteCount - 1)];
    return (uint32_t{c.red} << 16) | (c.green << 8) | c.blue;
  }
  if (b.format & kBitmapRgb16) {
    const unsigned w = p[0] | (p[1] << 8);
    return ((((w >> 10) & 31) << 3) << 16) | ((((w >> 5) & 31) << 3) << 8) | ((w & 31) << 3);
  }
  return (uint32_t{p[2]} << 16) | (p[1] << 8) | p[0];
}

inline std::vector<LRgbColor> PaletteOf(const LHMemPtr &bitmap) {
  const LHBitmap &b = Bmp(bitmap);
  if (b.paletteCount <= 0) return {};
  const LHMemPtr pal(LHMem::FromHandle(b.palette));
  const LRgbColor *c = pal.As<const LRgbColor>();
  return std::vector<LRgbColor>(c, c + b.paletteCount);
}

// The names of the files in a folder ending in the suffix, sorted.
inline std::vector<std::string> FilesIn(const std::string &folder, const std::string &suffix) {
  std::vector<std::string> names;
  if (DIR *d = opendir(folder.c_str())) {
    while (dirent *e = readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > suffix.size() &&
          n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vztest
