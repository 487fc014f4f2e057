// TIFF images into 32-bit bitmaps through libtiff, always decoded from memory.
#pragma once

#include <cstdint>

#include "picture/bitmap/lhbitmap.h"
#include "system/cerror.h"

struct tiff;

class LTiffReader {
 public:
  LTiffReader() = default;
  virtual ~LTiffReader() = default;
  LTiffReader(const LTiffReader &) = delete;
  LTiffReader &operator=(const LTiffReader &) = delete;

  // The first image of the file (or of the bytes; the file is read when they are empty). The
  // fourth byte of each pixel is the image's alpha (255 where it has none); the format carries no
  // alpha flag. The colours lie on paper (transparency.h): black under light content, white under
  // dark; where the border is transparent, the bitmap names that paper for the tracer
  // (NoteBorderPaper). On failure the handle holds no bitmap.
  [[nodiscard]] CError ReadFile(LHMemPtr &bitmap, const char *fileName);
  [[nodiscard]] CError ReadMemory(LHMemPtr &bitmap, const XAString &bytes);

 private:
  CError Read(LHMemPtr &bitmap, const char *fileName, XAString bytes);
};

// The first error message libtiff gave for a handle (empty when none).
struct TiffFirstError {
  char text[256] = {};
};

// A libtiff handle reading from the bytes (which must outlive it), or null. Only the mode "r" is
// accepted. The library's messages go nowhere, except that the first error is kept in `error`
// when one is given (it must outlive the handle).
tiff *TIFFMemOpen(const uint8_t *data, int64_t size, const char *name, const char *mode,
                  TiffFirstError *error = nullptr);
