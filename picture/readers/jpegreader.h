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
};

// The decoder's scale 1/n for an image of width x height: halved until it fits the maximum size,
// at most down to 1/8.
int JpegScaleDenominator(int64_t width, int64_t height, int maxWidth, int maxHeight);
