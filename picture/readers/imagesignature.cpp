/*
 * Names a raster or metafile format from a buffer's first bytes by fixed prefixes and header
 * fields; each test checks the count before it reads, so input too short for a form cannot match
 * it.
 */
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
  // The length is passed because these prefixes hold a zero byte, where a string function would
  // stop.
  if (StartsWith(bytes, count, "II*\0", 4) || StartsWith(bytes, count, "MM\0*", 4)) {
    return ImageSignature::kTiff;
  }
  if (StartsWith(bytes, count, "BM", 2)) return ImageSignature::kBmp;
  return ImageSignature::kNone;
}

MetafileSignature MetafileSignatureOf(const uint8_t *bytes, size_t count) {
  // Little-endian on every machine; unchecked, so count must be tested first.
  const auto u16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
  const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (count >= kMetafileSignatureBytes && u32(0) == 1 && u32(4) >= kMetafileSignatureBytes &&
      std::memcmp(bytes + 40, " EMF", 4) == 0) {
    return MetafileSignature::kEmf;
  }
  if (count >= 4 && u32(0) == 0x9AC6CDD7u) return MetafileSignature::kWmf;
  // A header starting 01 00 09 00 is 0x00090001 as u32, so the enhanced test for 1 above does not
  // take it.
  if (count >= 4 && (u16(0) == 1 || u16(0) == 2) && u16(2) == 9) return MetafileSignature::kWmf;
  return MetafileSignature::kNone;
}
