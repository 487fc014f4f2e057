// GIF images (the first image over the logical screen) into 32-bit bitmaps through giflib.
#pragma once

#include "picture/bitmap/lhbitmap.h"
#include "system/cerror.h"

class LIPictureReader {
 public:
  LIPictureReader() = default;
  virtual ~LIPictureReader() = default;
  LIPictureReader(const LIPictureReader &) = delete;
  LIPictureReader &operator=(const LIPictureReader &) = delete;

  // width/height above 0 ask for that size, else the image's own pixel size is taken; the result
  // is halved until it fits maxWidth x maxHeight (the engine asks for the image's own size within
  // the image limits, as the other readers give it, and the trace's load shrinks it).
  // Transparent pixels, the screen outside the first image and a margin in the screen's background
  // colour lie on paper that shows the image (white, or black under light content: see
  // gifreader.cpp); the fourth byte is 0.
  // Every failure gives "Read error (ipic)!" and leaves the handle without bitmap.
  [[nodiscard]] CError ReadFile(LHMemPtr &bitmap, const char *fileName, int width, int height,
                                int maxWidth, int maxHeight);
  [[nodiscard]] CError ReadMemory(LHMemPtr &bitmap, const XAString &bytes, int width, int height,
                                  int maxWidth, int maxHeight);

 private:
  CError Read(LHMemPtr &bitmap, const char *fileName, XAString bytes, int width, int height,
              int maxWidth, int maxHeight);
};
