// PNG images into 32-bit bitmaps through libpng.
#pragma once

#include "picture/bitmap/lhbitmap.h"
#include "system/cerror.h"
#include "system/larchive.h"

class LPngReader {
 public:
  // With keepAlpha the bitmap keeps the image's alpha (format 4 + alpha); without it the image is
  // composed over paper that shows its content (transparency.h): its background colour or red
  // 255, green 255, blue 254 under dark content, black under light content.
  explicit LPngReader(bool keepAlpha = false) : keepAlpha_(keepAlpha) {}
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
};
