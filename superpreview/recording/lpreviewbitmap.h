// A picture carried by a recording (or a background layer), kept as the bytes of its image file.
// Stored form (archive encoding):
//   version pair (v, v)   v = 1 when the format is not 0, else 0
//   string data           the image file's bytes; empty: nothing follows
//   string name           the image file's name (a folder part found on reading is dropped)
//   count format          only when v = 1
//   float sizeX, sizeY, posX, posY, intensity
// Formats: 0 PNG, 1 any other image file (JPEG), 2 BMP/DIB: the reader that decoded the bytes
// (before decoding, a guess from the name's extension, case ignored); a stored format outside 0..2
// is kept as it is.
#pragma once

#include <cstdint>

#include "system/cerror.h"
#include "system/defines/xastring.h"
#include "system/modules/hmem.h"

class LArchiveBase;

inline constexpr const char *kCannotReadImage = "Cannot read image! (invalid/unknown format)";

struct LLaserPreviewBitmap {
  static constexpr int32_t kMaxDataBytes = 64 * 1024 * 1024;  // refused above this
  static constexpr int32_t kMaxNameLength = 4096;
  // Pictures come from outside files: a texture of 8192 x 8192 (256 MiB) at most, a JPEG image
  // larger than kMaxJpegSide on a side is scaled down while it is decoded.
  static constexpr int64_t kMaxPicturePaddedPixels = int64_t{1} << 26;
  static constexpr int32_t kMaxJpegSide = 8192;

  LHMem image;    // the decoded picture (a 32-bit LHBitmap); none until decoded; copies share it
  XAString data;  // the image file's bytes; empty: no bitmap
  XAString name;  // the file name, without folders
  int32_t format = 0;  // 0 PNG, 1 JPEG, 2 BMP: the reader tried first
  float sizeX = 0.0f;
  float sizeY = 0.0f;
  float posX = 0.0f;
  float posY = 0.0f;
  float intensity = 0.0f;

  bool HasData() const noexcept { return !data.IsEmpty(); }
  // Empty: no bytes, no name, no picture, format 0, the five floats 0.
  void Clear() noexcept { *this = LLaserPreviewBitmap(); }
  void Reset() noexcept { Clear(); }
  // Copies the record and shares the other's decoded picture.
  void Assign(const LLaserPreviewBitmap &o) noexcept { *this = o; }
  static int32_t FormatFromName(const char *name) noexcept;
  void FormatFromName() noexcept { format = FormatFromName(name.Text()); }

  // The one decoder of these pictures, for backgrounds and recordings alike: the reader of
  // `format` first, then the others (PNG, JPEG, BMP); `format` becomes the one that read it. The
  // readers refuse images beyond their size limits before allocating, and a picture whose texture
  // would pass kMaxPicturePaddedPixels is refused here. A 32-bit LHBitmap, or none.
  [[nodiscard]] static LHMem DecodeData(const XAString &data, const char *name, int32_t &format);
  // The bare file name of a path: the text after the last '\', '/' or ':'.
  [[nodiscard]] static XAString BareName(const XAString &path);

  // The picture, decoded on first demand with DecodeData (which may change the format). None when
  // no reader can.
  LHMem Decode();
  // The decoded picture without keeping it (for a record that is not ours to change).
  [[nodiscard]] LHMem Decoded() const;
  // The decoded picture's size; false when there is none.
  [[nodiscard]] bool PictureSize(int32_t &width, int32_t &height) const;
  // Fills the bitmap from the given bytes, or (when they are null or empty) from the file: the
  // file's error when it cannot be read, kCannotReadImage when no reader decodes it; the bitmap is
  // then empty.
  [[nodiscard]] CError LoadFromFile(const char *path, const XAString *bytes, float sizeX,
                                    float sizeY, float posX, float posY, float intensity);

  void Write(LArchiveBase &archive) const;
  // False when the archive is in error or the record is refused (the bitmap is then empty). The
  // picture is not decoded; a name stored with folders keeps only its file name.
  [[nodiscard]] bool Read(LArchiveBase &archive);
};
