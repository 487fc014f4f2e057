// TIFF reading.
//
// The stream, byte by byte: "II" (little-endian) or "MM" (big-endian), the number 42 (2 bytes),
// the offset of the first image file directory (4 bytes); each directory holds tagged entries and
// the offset of the next one. libtiff decodes everything from an in-memory handle whose callbacks
// never read or seek outside the bytes. Width (tag 256) and height (tag 257) of the first image are
// checked against imagelimits.h before the pixel block and the library's raster are allocated, and
// every single allocation of the library is capped.
//
// libtiff reports errors by return values; its warning and error handlers are set per handle and
// print nothing.
#include "picture/readers/tiffreader.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "picture/bitmap/imagelimits.h"
#include "picture/bitmap/transparency.h"
#include "system/larchivefile.h"

namespace {

constexpr tmsize_t kMaxLibraryAllocation = tmsize_t{1} << 30;

struct TiffMemState {
  const uint8_t *data = nullptr;
  int64_t size = 0;
  int64_t position = 0;
};

tmsize_t TiffMemRead(thandle_t handle, void *buffer, tmsize_t n) {
  auto *s = static_cast<TiffMemState *>(handle);
  if (!s || n <= 0) return 0;
  const int64_t count = std::min<int64_t>(n, s->size - s->position);
  if (count <= 0) return 0;
  std::memcpy(buffer, s->data + s->position, static_cast<size_t>(count));
  s->position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t TiffMemWrite(thandle_t, void *, tmsize_t) {
  return 0;
}

toff_t TiffMemSeek(thandle_t handle, toff_t offset, int whence) {
  auto *s = static_cast<TiffMemState *>(handle);
  if (!s) return 0;
  if (offset == 0xFFFFFFFFu) return 0xFFFFFFFFu;
  // Offsets are unsigned; a relative move backwards arrives as a wrapped value.
  const auto delta = static_cast<int64_t>(offset);
  int64_t target;
  if (whence == SEEK_CUR)
    target = s->position + delta;
  else if (whence == SEEK_END)
    target = s->size + delta;
  else
    target = offset > static_cast<toff_t>(s->size) ? s->size : delta;
  if (target < 0) target = 0;
  if (target > s->size) target = s->size;
  s->position = target;
  return static_cast<toff_t>(target);
}

int TiffMemClose(thandle_t handle) {
  delete static_cast<TiffMemState *>(handle);
  return 0;
}

toff_t TiffMemSize(thandle_t handle) {
  auto *s = static_cast<TiffMemState *>(handle);
  return s ? static_cast<toff_t>(s->size) : 0;
}

int TiffMemMap(thandle_t handle, void **base, toff_t *size) {
  auto *s = static_cast<TiffMemState *>(handle);
  if (!s || !s->data) return 0;
  *base = const_cast<uint8_t *>(s->data);
  *size = static_cast<toff_t>(s->size);
  return 1;
}

void TiffMemUnmap(thandle_t, void *, toff_t) {}

int TiffQuiet(TIFF *, void *, const char *, const char *, va_list) {
  return 1;
}

struct TiffCloser {
  void operator()(TIFF *t) const { TIFFClose(t); }
};
struct RasterFree {
  void operator()(uint32_t *r) const { _TIFFfree(r); }
};

}  // namespace

TIFF *TIFFMemOpen(const uint8_t *data, int64_t size, const char *name, const char *mode) {
  if (!mode || std::strcmp(mode, "r") != 0 || size < 0) return nullptr;
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibraryAllocation);
  auto *state = new (std::nothrow) TiffMemState{data, size, 0};
  TIFF *tif = nullptr;
  if (state) {
    // An open handle owns the state (its close callback frees it); a failed open does not.
    tif = TIFFClientOpenExt(name && *name ? name : "<unnamed>", "r", state, TiffMemRead,
                            TiffMemWrite, TiffMemSeek, TiffMemClose, TiffMemSize, TiffMemMap,
                            TiffMemUnmap, options);
    if (!tif) delete state;
  }
  TIFFOpenOptionsFree(options);
  return tif;
}

CError LTiffReader::ReadFile(LHMemPtr &bitmap, const char *fileName) {
  return Read(bitmap, fileName, XAString());
}

CError LTiffReader::ReadMemory(LHMemPtr &bitmap, const XAString &bytes) {
  return Read(bitmap, nullptr, bytes);
}

CError LTiffReader::Read(LHMemPtr &bitmap, const char *fileName, XAString bytes) {
  bitmap.Release();
  if (bytes.Length() == 0 && fileName) bytes = ReadFileToString(fileName);
  if (bytes.Length() == 0) return CError::MakeError("Read error (tiff0)!");
  std::unique_ptr<TIFF, TiffCloser> tif(
      TIFFMemOpen(reinterpret_cast<const uint8_t *>(bytes.Text()), bytes.Length(), fileName, "r"));
  if (!tif) return CError::MakeError("Read error (tiff1)!");
  uint32_t w = 0;
  uint32_t h = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) || !ImageSizeAllowed(w, h))
    return CError::MakeError("Read error (tiff2)!");
  const size_t pixels = size_t{w} * h;
  std::unique_ptr<uint32_t[]> out(new (std::nothrow) uint32_t[pixels]);
  if (!out) return CError::MakeError("Read error (tiff2)!");
  std::unique_ptr<uint32_t, RasterFree> raster(
      static_cast<uint32_t *>(_TIFFmalloc(static_cast<tmsize_t>(pixels * 4))));
  if (!raster || !TIFFReadRGBAImage(tif.get(), w, h, raster.get(), 1))
    return CError::MakeError("Read error (tiff3)!");
  for (uint32_t y = 0; y < h; ++y) {
    const uint32_t *from = raster.get() + size_t{h - 1 - y} * w;
    uint32_t *to = out.get() + size_t{y} * w;
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t v = from[x];
      // Bytes red, green, blue, alpha become blue, green, red, alpha.
      to[x] = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
    }
  }
  tif.reset();
  raster.reset();
  // libtiff gives colours premultiplied by alpha, that is laid on black: right under light
  // content, while dark content is laid on white (transparency.h).
  auto *bgra = reinterpret_cast<uint8_t *>(out.get());
  ContentTone tone;
  bool transparent = false;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t *px = bgra + 4 * i;
    tone.AddPremultiplied(px[0], px[1], px[2], px[3]);
    transparent = transparent || px[3] < 255;
  }
  if (transparent && !tone.Light() && !tone.Empty())
    LayPremultipliedOnPaper(bgra, static_cast<int64_t>(pixels), 255);
  bitmap =
      LHBitmap::Create(nullptr, static_cast<int>(w), static_cast<int>(h), static_cast<int>(2 * w),
                       kBitmapRgb32, 0, nullptr, reinterpret_cast<const uint16_t *>(out.get()));
  if (bitmap.IsNone()) return CError::MakeError("Read error (tiff2)!");
  return CError();
}
