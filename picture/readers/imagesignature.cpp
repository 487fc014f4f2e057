#include "picture/readers/imagesignature.h"

#include <cstring>

namespace {

bool StartsWith(const uint8_t *bytes, size_t count, const char *prefix, size_t length) {
  return count >= length && std::memcmp(bytes, prefix, length) == 0;
}

}  // namespace

ImageSignature ImageSignatureOf(const uint8_t *bytes, size_t count) {
  if (StartsWith(bytes, count, "\x89PNG\r\n\x1a\n", 8)) return ImageSignature::kPng;
  // Start of image, then the first marker's FF.
  if (StartsWith(bytes, count, "\xff\xd8\xff", 3)) return ImageSignature::kJpeg;
  if (StartsWith(bytes, count, "GIF87a", 6) || StartsWith(bytes, count, "GIF89a", 6)) {
    return ImageSignature::kGif;
  }
  if (StartsWith(bytes, count, "II*\0", 4) || StartsWith(bytes, count, "MM\0*", 4)) {
    return ImageSignature::kTiff;
  }
  if (StartsWith(bytes, count, "BM", 2)) return ImageSignature::kBmp;
  return ImageSignature::kNone;
}
