// A picture carried by a recording (or a background layer), kept as the bytes of its image file.
// Stored form (archive encoding):
//   version pair (v, v)   v = 1 when the format is not 0, else 0
//   string data           the image file's bytes; empty: nothing follows
//   string name           the image file's name
//   count format          only when v = 1
//   float sizeX, sizeY, posX, posY, intensity
// Formats: 0 PNG, 1 any other image file, 2 BMP/DIB (from the name's extension, case ignored).
#pragma once

#include <cstdint>

#include "system/defines/xastring.h"

class LArchiveBase;

struct LLaserPreviewBitmap {
  static constexpr int32_t kMaxDataBytes = 64 * 1024 * 1024;  // refused above this
  static constexpr int32_t kMaxNameLength = 4096;

  XAString data;
  XAString name;
  int32_t format = 0;
  float sizeX = 1.0f;
  float sizeY = 1.0f;
  float posX = 0.0f;
  float posY = 0.0f;
  float intensity = 1.0f;

  bool HasData() const noexcept { return !data.IsEmpty(); }
  void Reset() noexcept { *this = LLaserPreviewBitmap(); }
  void Assign(const LLaserPreviewBitmap &o) noexcept { *this = o; }
  static int32_t FormatFromName(const char *name) noexcept;

  void Write(LArchiveBase &archive) const;
  // False when the archive is in error or the record is refused (the bitmap is then empty).
  [[nodiscard]] bool Read(LArchiveBase &archive);
};
