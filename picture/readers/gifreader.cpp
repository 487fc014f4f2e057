// GIF reading.
//
// The stream, byte by byte: "GIF87a" or "GIF89a"; the logical screen descriptor (width 2, height 2,
// flags 1 with the global colour table's presence and size, background index 1, aspect 1); the
// global colour table (3 bytes per entry); then blocks: extensions (21 xx, sub-blocks; a graphic
// control extension F9 carries the transparent index), images (2C: left, top, width, height,
// flags with the local colour table and interlacing, then LZW data), and the trailer (3B). giflib
// decodes them; only the first image is read, row by row into one row buffer.
//
// What the image shows is traced, not the screen it lies on (transparency.h): transparent pixels
// and the screen outside the image are the paper, white under dark content as before and black
// under light content; where the border is paper, the bitmap names it for the tracer. Every pixel
// the image shows is its colour, whatever the screen's background colour: that colour fills only
// what no image covers, so the same pixels give the same bitmap as in any other format (pixels of
// that colour along the border once became paper too, and line art on a white page whose enclosed
// areas outweighed its ink was laid on black).
//
// A screen within imagelimits.h is the canvas; a larger one (a file of 20000 x 20000 holding an
// image of 200 x 200) asks for no memory, but fitted it would shrink the image to a speck, so the
// image alone is the canvas, its offset aside. A screen of 0 takes the first image's extent too,
// and is refused when that image is offset. The first image is clipped to the screen and
// fitted while it is decoded (a screen of at most 16 MiB of pixels is drawn whole and shrunk
// reading every pixel); an index past the colour table reads as the table's last entry. An
// image with neither its own colour table nor the screen's has no colours to show and is refused
// in words (its indices read as grey levels traced as near-black noise, refused for the
// threshold). Damaged data is told in words too: data that ends before the image's codes do
// (which is also how a stream that never ends meets the end of the file), an LZW code size above
// the format's 8 bits, codes that make no pixel. The image itself is held to the pixel limit of
// imagelimits.h, whatever the screen: every row of it is decoded, and a 1 MB file's LZW codes can
// stand for 2.7 billion pixels of a 65535 x 65535 image over a screen of 10 x 10 (9.6 s).
#include "picture/readers/gifreader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "picture/bitmap/imagelimits.h"
#include "picture/bitmap/transparency.h"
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

// The reason giflib gave, in words where they help; the code for the rest.
CError FailFor(const GifFileType *gif, const GifSource &source) {
  switch (gif->Error) {
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON:
      // giflib reports an LZW code size it cannot decode as a failed read: the byte it read last.
      if (source.position > 0 && source.position < source.size &&
          source.data[source.position - 1] > 8) {
        char text[120];
        std::snprintf(text, sizeof text,
                      "Read error: the GIF data is damaged (LZW code size %d; at most 8)!",
                      source.data[source.position - 1]);
        return CError::MakeError(text);
      }
      return CError::MakeError("Read error: the GIF data ends early!");
    case D_GIF_ERR_IMAGE_DEFECT:
    case D_GIF_ERR_DATA_TOO_BIG:
    case D_GIF_ERR_WRONG_RECORD:
      return CError::MakeError("Read error: the GIF data is damaged!");
    default:
      return Fail();
  }
}

constexpr const char *kNoColourTable =
    "Read error: the GIF image has no colour table, so its colours are unknown!";

// Why an image that giflib read without error is refused.
enum class Refusal { kNone, kNoColourTable, kTooManyPixels };

// Where the nearest-neighbour fit of a screen of sw x sh pixels into tw x th takes its pixels
// (LHBitmap::Scaled picks the same ones): target column i shows screen column (i * step) >> 16,
// target row j shows screen row j * sh / th.
struct FitMap {
  int64_t sw, sh, tw, th;
  std::unique_ptr<int64_t[]> columnOf;

  bool Build() {
    columnOf.reset(new (std::nothrow) int64_t[static_cast<size_t>(tw)]);
    if (!columnOf) return false;
    const int64_t step = (sw * 65536) / tw;
    for (int64_t i = 0; i < tw; ++i) columnOf[i] = (i * step) >> 16;
    return true;
  }
  // The first target row that shows screen row y or one below it.
  int64_t FirstRowAtOrBelow(int64_t y) const { return (y * th + sh - 1) / sh; }
  // The target columns [*begin, *end) that show screen columns [x0, x1).
  void Columns(int64_t x0, int64_t x1, int64_t *begin, int64_t *end) const {
    *begin = std::lower_bound(columnOf.get(), columnOf.get() + tw, x0) - columnOf.get();
    *end = std::lower_bound(columnOf.get(), columnOf.get() + tw, x1) - columnOf.get();
  }
};

// The largest screen drawn whole before it is shrunk to the size asked: 16 MiB of pixels.
constexpr int64_t kWholeScreenPixels = int64_t{1} << 22;

// The canvas's fourth byte while the image is decoded, its alpha: 255 where the image shows a
// pixel, 0 where it shows none.
constexpr uint8_t kShown = 255;

// The first image on paper (LayOnContrastingPaper), fitted while it is decoded to the size the
// caller asks (width, height above 0) or to the screen, halved until it fits maxWidth x maxHeight;
// only the fitted bitmap is allocated (or a screen of at most kWholeScreenPixels), so the cost
// follows the image's rows and the size asked, never the logical screen the file claims. Empty
// on failure.
LHMemPtr DecodeFirstImage(GifFileType *gif, int width, int height, int maxWidth, int maxHeight,
                          Refusal &refusal) {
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
    int64_t left = d.Left;
    int64_t top = d.Top;
    const int64_t fw = d.Width;
    const int64_t fh = d.Height;
    int64_t sw = gif->SWidth;
    int64_t sh = gif->SHeight;
    if (sw <= 0 || sh <= 0) {
      // Without a screen the image is the canvas; an offset would make a canvas of nothing but
      // the margin it names.
      if (left != 0 || top != 0) return LHMemPtr();
      sw = fw;
      sh = fh;
    }
    if (fw < 1 || fh < 1 || fw > 0xFFFF) return LHMemPtr();
    if (!ImageSizeAllowed(sw, sh)) {
      // A screen larger than any bitmap is no canvas to draw on (fitted, the image would be a
      // speck in its corner): the image is drawn on its own, where it lies on the screen aside.
      left = top = 0;
      sw = fw;
      sh = fh;
    }
    if (fw * fh > kMaxImagePixels) {
      refusal = Refusal::kTooManyPixels;
      return LHMemPtr();
    }
    // Pixel sizes pass straight through: no round trip through 0.01 mm that could lose a pixel.
    const SurfaceSize fitted =
        FitSurfaceSize(width > 0 ? width : sw, height > 0 ? height : sh, maxWidth, maxHeight, 0, 0);
    if (fitted.width < 1 || fitted.height < 1) return LHMemPtr();
    // A screen the fit shrinks is drawn whole when that is cheap, then shrunk reading every pixel
    // (a bar one row high across a tall picture stays); nearest pixels are fitted while decoding
    // only where the whole screen would cost more.
    const bool whole = fitted.width <= sw && fitted.height <= sh &&
                       (fitted.width < sw || fitted.height < sh) && sw * sh <= kWholeScreenPixels;
    const SurfaceSize size =
        whole ? SurfaceSize{static_cast<int32_t>(sw), static_cast<int32_t>(sh)} : fitted;
    FitMap fit{sw, sh, size.width, size.height, nullptr};
    if (!fit.Build()) return LHMemPtr();
    LHMemPtr bitmap = LHBitmap::CreateRgb32(nullptr, size.width, size.height);
    if (bitmap.IsNone()) return bitmap;
    const LHBitmap &b = *bitmap.As<LHBitmap>();
    const LHMemPtr block(LHMem::FromHandle(b.pixels));
    auto *canvas = block.As<uint8_t>();
    const int64_t rowBytes = int64_t{b.stride} * 2;
    for (int64_t y = 0; y < fit.th; ++y) {
      uint8_t *row = canvas + y * rowBytes;
      for (int64_t x = 0; x < fit.tw; ++x) {
        row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 255;
        row[4 * x + 3] = 0;
      }
    }
    int64_t columnBegin = 0;
    int64_t columnEnd = 0;
    fit.Columns(left, std::min(left + fw, sw), &columnBegin, &columnEnd);
    const ColorMapObject *map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || map->ColorCount < 1 || !map->Colors) {
      refusal = Refusal::kNoColourTable;
      return LHMemPtr();
    }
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
        const int64_t rowEnd = std::min(fit.FirstRowAtOrBelow(y + 1), fit.th);
        for (int64_t j = fit.FirstRowAtOrBelow(y); j < rowEnd; ++j) {
          uint8_t *row = canvas + j * rowBytes;
          for (int64_t i = columnBegin; i < columnEnd; ++i) {
            const int index = line[fit.columnOf[i] - left];
            if (index == transparent) continue;
            uint8_t *px = row + 4 * i;
            px[3] = kShown;
            const GifColorType &c =
                map->Colors[index < map->ColorCount ? index : map->ColorCount - 1];
            px[0] = c.Blue;
            px[1] = c.Green;
            px[2] = c.Red;
          }
        }
      }
    }
    LayOnContrastingPaper(*bitmap.As<LHBitmap>(), AlphaColours::kStraight);
    if (!whole) return bitmap;
    LHMemPtr shrunk = b.ShrunkKeepingInk(fitted.width, fitted.height);
    if (shrunk.IsNone()) return shrunk;
    // The paper the border lies on, and its share of the pixels, as the shrunk screen holds them.
    auto &s = *shrunk.As<LHBitmap>();
    s.borderPaper = b.borderPaper;
    s.paperPixels = static_cast<int32_t>(static_cast<double>(b.paperPixels) * fitted.width *
                                         fitted.height / (static_cast<double>(sw) * sh));
    return shrunk;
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
  Refusal refusal = Refusal::kNone;
  bitmap = DecodeFirstImage(gif.get(), width, height, maxWidth, maxHeight, refusal);
  if (refusal == Refusal::kNoColourTable) return CError::MakeError(kNoColourTable);
  if (refusal == Refusal::kTooManyPixels) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "Read error: the GIF image is too large (%d x %d pixels; at most %lld in all)!",
                  gif->Image.Width, gif->Image.Height, static_cast<long long>(kMaxImagePixels));
    return CError::MakeError(text);
  }
  if (bitmap.IsNone()) return FailFor(gif.get(), source);
  return CError();
}
