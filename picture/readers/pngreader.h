// PNG images into 32-bit bitmaps through libpng.
#pragma once

#include "picture/bitmap/lhbitmap.h"
#include "system/cerror.h"
#include "system/larchive.h"

class LPngReader {
 public:
  // With keepAlpha the bitmap keeps the image's alpha (format 4 + alpha); without it the image is
  // composed over its background colour, or over red 255, green 255, blue 254. With
  // contrastingPaper (for tracing) it is composed over paper that shows its content instead
  // (transparency.h): as before under dark content (a background colour that would hide it passed
  // over), black under light content, white when nothing is opaque.
  explicit LPngReader(bool keepAlpha = false, bool contrastingPaper = false)
      : keepAlpha_(keepAlpha), contrastingPaper_(contrastingPaper) {}
  virtual ~LPngReader() = default;
  LPngReader(const LPngReader &) = delete;
  LPngReader &operator=(const LPngReader &) = delete;

  // On failure the handle holds no bitmap, except when only the data after the image is damaged:
  // the handle then holds the image and the result still reports "Read error! (PNG5)".
  [[nodiscard]] CError ReadFile(LHMemPtr &bitmap, const char *fileName);
  // Reads from the archive's position; a failure is also merged into the archive's record.
  [[nodiscard]] CError ReadArchive(LHMemPtr &bitmap, LArchiveBase &archive);

 private:
  CError Read(LHMemPtr &bitmap, LArchiveBase &archive, bool fromFile);

  bool keepAlpha_;
  bool contrastingPaper_;
};
