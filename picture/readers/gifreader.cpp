// GIF reading.
//
// The stream, byte by byte: "GIF87a" or "GIF89a"; the logical screen descriptor (width 2, height 2,
// flags 1 with the global colour table's presence and size, background index 1, aspect 1); the
// global colour table (3 bytes per entry); then blocks: extensions (21 xx, sub-blocks; a graphic
// control extension F9 carries the transparent index), images (2C: left, top, width, height,
// flags with the local colour table and interlacing, then LZW data), and the trailer (3B). giflib
// decodes them; only the first image is read, row by row into one row buffer.
//
// The screen size is checked against imagelimits.h before the canvas is allocated (a screen of 0
// takes the first image's extent instead); the first image is clipped to the screen; an index
// past the colour table reads as the table's last entry, and a missing table gives grey levels.
#include "picture/readers/gifreader.h"

#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <new>

#include "picture/bitmap/imagelimits.h"
#include "picture/gdi/surfacesize.h"
#include "system/larchivefile.h"

namespace {

struct GifSource {
  const uint8_t *data;
  int64_t size;
  int64_t position;
};

int ReadGifBytes(GifFileType *gif, GifByteType *to, int n) {
  auto *s = static_cast<GifSource *>(gif->UserData);
  if (n <= 0) return 0;
  int64_t count = s->size - s->position;
  if (count > n) count = n;
  if (count <= 0) return 0;
  std::memcpy(to, s->data + s->position, static_cast<size_t>(count));
  s->position += count;
  return static_cast<int>(count);
}

struct GifCloser {
  void operator()(GifFileType *gif) const {
    int error = 0;
    (void)DGifCloseFile(gif, &error);
  }
};

CError Fail() {
  return CError::MakeError("Read error (ipic)!");
}

// The first image over a white canvas as 32-bit pixels; empty on failure.
LHMemPtr DecodeFirstImage(GifFileType *gif) {
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return LHMemPtr();
    if (type == TERMINATE_RECORD_TYPE) return LHMemPtr();
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType *block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return LHMemPtr();
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
          transparent = gcb.TransparentColor;
      }
      while (block) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return LHMemPtr();
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return LHMemPtr();
    const GifImageDesc &d = gif->Image;
    const int64_t left = d.Left;
    const int64_t top = d.Top;
    const int64_t fw = d.Width;
    const int64_t fh = d.Height;
    int64_t sw = gif->SWidth;
    int64_t sh = gif->SHeight;
    if (sw <= 0 || sh <= 0) {
      sw = left + fw;
      sh = top + fh;
    }
    if (!ImageSizeAllowed(sw, sh) || fw < 1 || fh < 1 || fw > 0xFFFF) return LHMemPtr();
    LHMemPtr bitmap = LHBitmap::CreateRgb32(nullptr, static_cast<int>(sw), static_cast<int>(sh));
    if (bitmap.IsNone()) return bitmap;
    const LHBitmap &b = *bitmap.As<LHBitmap>();
    const LHMemPtr block(LHMem::FromHandle(b.pixels));
    auto *canvas = block.As<uint8_t>();
    const int64_t rowBytes = int64_t{b.stride} * 2;
    for (int64_t y = 0; y < sh; ++y) {
      uint8_t *row = canvas + y * rowBytes;
      for (int64_t x = 0; x < sw; ++x) {
        row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 255;
        row[4 * x + 3] = 0;
      }
    }
    const ColorMapObject *map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    std::unique_ptr<GifPixelType[]> line(new (std::nothrow) GifPixelType[fw]);
    if (!line) return LHMemPtr();
    // Rows in the order the data holds them: four passes when interlaced.
    static const int kStart[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int64_t start = d.Interlace ? kStart[pass] : 0;
      const int64_t step = d.Interlace ? kStep[pass] : 1;
      for (int64_t r = start; r < fh; r += step) {
        if (DGifGetLine(gif, line.get(), static_cast<int>(fw)) == GIF_ERROR) return LHMemPtr();
        const int64_t y = top + r;
        if (y < 0 || y >= sh) continue;
        uint8_t *row = canvas + y * rowBytes;
        for (int64_t k = 0; k < fw; ++k) {
          const int64_t x = left + k;
          if (x >= sw) break;
          const int index = line[k];
          if (index == transparent) continue;
          uint8_t *px = row + 4 * x;
          if (map && map->ColorCount > 0 && map->Colors) {
            const GifColorType &c =
                map->Colors[index < map->ColorCount ? index : map->ColorCount - 1];
            px[0] = c.Blue;
            px[1] = c.Green;
            px[2] = c.Red;
          } else {
            px[0] = px[1] = px[2] = static_cast<uint8_t>(index);
          }
        }
      }
    }
    return bitmap;
  }
}

}  // namespace

CError LIPictureReader::ReadFile(LHMemPtr &bitmap, const char *fileName, int width, int height,
                                 int maxWidth, int maxHeight) {
  return Read(bitmap, fileName, XAString(), width, height, maxWidth, maxHeight);
}

CError LIPictureReader::ReadMemory(LHMemPtr &bitmap, const XAString &bytes, int width, int height,
                                   int maxWidth, int maxHeight) {
  return Read(bitmap, nullptr, bytes, width, height, maxWidth, maxHeight);
}

CError LIPictureReader::Read(LHMemPtr &bitmap, const char *fileName, XAString bytes, int width,
                             int height, int maxWidth, int maxHeight) {
  bitmap.Release();
  if (bytes.Length() == 0 && fileName) bytes = ReadFileToString(fileName);
  if (bytes.Length() == 0) return Fail();
  GifSource source{reinterpret_cast<const uint8_t *>(bytes.Text()), bytes.Length(), 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, ReadGifBytes, &error));
  if (!gif) return Fail();
  LHMemPtr image = DecodeFirstImage(gif.get());
  if (image.IsNone()) return Fail();
  const LHBitmap &b = *image.As<LHBitmap>();
  // Pixel sizes pass straight through: no round trip through 0.01 mm that could lose a pixel.
  const SurfaceSize size = FitSurfaceSize(
      width > 0 ? width : b.width, height > 0 ? height : b.height, maxWidth, maxHeight, 0, 0);
  if (size.width < 1 || size.height < 1) return Fail();
  bitmap = b.Scaled(size.width, size.height);
  if (bitmap.IsNone()) return Fail();
  return CError();
}
