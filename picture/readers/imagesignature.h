// The raster format a file's first bytes name, whatever its name says: a PNG saved as ".jpg" is
// read as the PNG it is. Only the formats' own signatures count; bytes that name none (a DIB
// without its file header, damaged data) leave the choice to the file's extension.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ImageSignature { kNone, kBmp, kJpeg, kPng, kTiff, kGif };

// The bytes needed to tell the formats apart.
inline constexpr size_t kImageSignatureBytes = 8;

ImageSignature ImageSignatureOf(const uint8_t *bytes, size_t count);
