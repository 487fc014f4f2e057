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

// The metafile form a file's first bytes name, in the same way: an enhanced metafile's header
// record (type 1, at least 44 bytes, " EMF" at byte 40), or a Windows metafile's placeable key or
// its header (type 1 or 2, 9 words), as the metafile readers take them.
enum class MetafileSignature { kNone, kEmf, kWmf };

// The bytes needed to tell the metafile forms apart (and the raster formats).
inline constexpr size_t kMetafileSignatureBytes = 44;

MetafileSignature MetafileSignatureOf(const uint8_t *bytes, size_t count);
