// JPEG images into 32-bit bitmaps through libjpeg (the 6b interface), scaled down by the decoder
// by a power of two until they fit the given maximum size.
#pragma once

#include <cstdint>

#include "picture/bitmap/lhbitmap.h"
#include "system/cerror.h"
#include "system/larchive.h"

class LJPegReader {
 public:
  LJPegReader() = default;
  virtual ~LJPegReader() = default;
  LJPegReader(const LJPegReader &) = delete;
  LJPegReader &operator=(const LJPegReader &) = delete;

  // The front-ends pass 2046 x 2046; 2147483647 for both means no limit. On failure the handle
  // holds no bitmap.
  [[nodiscard]] CError ReadFile(LHMemPtr &bitmap, const char *fileName, int maxWidth,
                                int maxHeight);
  // Reads from the archive's position.
  [[nodiscard]] CError ReadMemory(LHMemPtr &bitmap, LArchiveBase &archive, int maxWidth,
                                  int maxHeight);

  // The decoder averages what it scales away, so a line thinner than the scale fades into the
  // page's grey. A caller that shrinks the picture itself keeping the ink (the tracer) asks the
  // decoder never to take a side below `side` pixels: a thin picture is then decoded whole.
  void SetLeastScaledSide(int side) { leastScaledSide_ = side; }

 private:
  int leastScaledSide_ = 0;
};

// The decoder's scale 1/n for an image of width x height: halved until it fits the maximum size,
// at most down to 1/8, and never so far that a side falls below leastSide.
int JpegScaleDenominator(int64_t width, int64_t height, int maxWidth, int maxHeight,
                         int leastSide = 0);
