// PNG reading.
//
// The stream, byte by byte: the 8-byte signature 89 50 4E 47 0D 0A 1A 0A, then chunks (length 4
// bytes big-endian, type 4, data, CRC 4) that libpng decodes. The image's size is checked against
// imagelimits.h as soon as libpng has read the header, before anything the size sets is
// allocated, and a larger image is refused with its size; libpng's own width and height limits
// are lifted to the format's (2^31 - 1), so that they do not refuse it first with a text of their
// own. Any ancillary chunk is held to at most 8 MiB, so that no size from the file makes an
// allocation larger than the image the limits allow.
//
// With contrastingPaper a transparent image is first read with its alpha, to see what it shows
// (transparency.h): content too light for white paper is laid on black here; otherwise the image
// is read once more from the start as before, composed by libpng over the file's background
// colour (bKGD) or over red 255, green 255, blue 254, so those pictures stay bit for bit. A
// background colour that would hide the content is passed over then; an image with nothing opaque
// becomes plain white. Where the picture's border is transparent, the bitmap names the paper's
// grey and the count of transparent pixels (NoteBorderPaper), for the tracer's polarity.
//
// libpng reports errors by a long jump to the point set by setjmp. That point lies in Decode,
// whose frame and every frame between it and libpng hold only trivially destructible values: all
// memory is owned by the PngState of the calling frame, which frees it after Decode returns.
#include "picture/readers/pngreader.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "picture/bitmap/imagelimits.h"
#include "picture/bitmap/lhbitmap.h"
#include "picture/bitmap/transparency.h"
#include "system/larchivefile.h"

namespace {

constexpr png_size_t kSignatureBytes = 8;
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;
constexpr double kScreenGamma = 2.2;
// The format's largest width and height: libpng's own limits, lifted to these, never refuse an
// image before Decode has checked its size against the readers' limits.
constexpr png_uint_32 kPngLargestSide = 0x7FFFFFFF;

struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  LArchiveBase *archive = nullptr;
  bool keepAlpha = false;
  // Keep the alpha of a transparent image (alpha then tells whether it has any).
  bool probeAlpha = false;
  // Compose over white even where the file names a background colour.
  bool ignoreFileBackground = false;
  // Luminance (0..255) of the file's background colour; -1 without one.
  int fileBackgroundLevel = -1;
  bool alpha = false;
  bool imageRead = false;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  // The bitmap's pixel block, decoded into in place (pixels: its bytes), of blockWords words; one
  // of the right size that a decode before left here is written again.
  LHMemPtr block;
  int64_t blockWords = 0;
  uint8_t *pixels = nullptr;
  png_bytep *rows = nullptr;
  const char *failure = nullptr;  // set before a failure that is not a library error
  bool endedEarly = false;        // the data ran out before libpng was done
  char message[128] = {};         // libpng's text of the error that ended the read

  ~PngState() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    delete[] rows;
  }
};

void PngError(png_structp png, png_const_charp message) {
  if (auto *state = static_cast<PngState *>(png_get_io_ptr(png)); state && message) {
    std::snprintf(state->message, sizeof state->message, "%s", message);
  }
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

void PngReadCallback(png_structp png, png_bytep data, png_size_t n) {
  auto *state = static_cast<PngState *>(png_get_io_ptr(png));
  LArchiveBase &archive = *state->archive;
  if (!archive.IsError() && n <= INT32_MAX) {
    const int32_t count = static_cast<int32_t>(n);
    if (archive.ReadBytes(data, count, count) != count) {
      state->endedEarly = true;
      png_error(png, "Read Error");
    }
  } else {
    archive.GetError().SetError("Read Error", 0);
  }
  if (archive.IsError()) png_error(png, "Read Error");
}

// The luminance (0..255) of the file's background colour as the image's colour type gives it.
int BackgroundLevel(const PngState &s, const png_color_16 &c, int colourType, int bitDepth) {
  int r = c.red, g = c.green, b = c.blue;
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int entries = 0;
    if (!png_get_PLTE(s.png, s.info, &palette, &entries) || c.index >= entries) return -1;
    r = palette[c.index].red, g = palette[c.index].green, b = palette[c.index].blue;
  } else {
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
      r = g = b = c.gray;
    const int top = (1 << bitDepth) - 1;
    r = r * 255 / top, g = g * 255 / top, b = b * 255 / top;
  }
  return (299 * r + 587 * g + 114 * b) / 1000;
}

// Allocates the bitmap's pixel block (or takes the one of its size a decode before left) and row
// pointers into it; false when memory runs out.
bool AllocateRows(PngState &s, png_size_t rowBytes) {
  const int64_t words = static_cast<int64_t>(rowBytes) / 2 * s.height;
  if (words > INT32_MAX) return false;
  if (s.block.IsNone() || s.blockWords != words) {
    s.pixels = reinterpret_cast<uint8_t *>(AllocWords(s.block, static_cast<int32_t>(words)));
    s.blockWords = s.pixels ? words : 0;
  } else {
    s.pixels = s.block.As<uint8_t>();
  }
  s.rows = new (std::nothrow) png_bytep[s.height];
  if (!s.pixels || !s.rows) return false;
  for (png_uint_32 i = 0; i < s.height; ++i) s.rows[i] = s.pixels + int64_t{i} * rowBytes;
  return true;
}

// Returns 0 when the image was read to its end, 5 for a library error, 6 when memory ran out
// (s.imageRead tells whether the pixels are complete).
int Decode(PngState &s) {
  if (setjmp(png_jmpbuf(s.png))) return 5;
  png_set_read_fn(s.png, &s, PngReadCallback);
  png_set_sig_bytes(s.png, static_cast<int>(kSignatureBytes));
  png_read_info(s.png, s.info);
  int bitDepth = 0;
  int colourType = 0;
  png_get_IHDR(s.png, s.info, &s.width, &s.height, &bitDepth, &colourType, nullptr, nullptr,
               nullptr);
  if (!ImageSizeAllowed(s.width, s.height)) return 6;
  s.alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0;
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
  const bool grey = colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
  if (grey && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
  if (grey) png_set_gray_to_rgb(s.png);
  if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) {
    s.alpha = true;
    png_set_tRNS_to_alpha(s.png);
  }
  if (bitDepth == 16) png_set_strip_16(s.png);
  png_set_bgr(s.png);
  png_set_filler(s.png, 0, PNG_FILLER_AFTER);
  png_color_16p fileBackground = nullptr;
  if (png_get_bKGD(s.png, s.info, &fileBackground))
    s.fileBackgroundLevel = BackgroundLevel(s, *fileBackground, colourType, bitDepth);
  if (!s.keepAlpha && !(s.probeAlpha && s.alpha)) {
    s.alpha = false;
    if (fileBackground && !s.ignoreFileBackground) {
      png_set_background(s.png, fileBackground, PNG_BACKGROUND_GAMMA_FILE, 1, 1.0);
    } else {
      png_color_16 background{};
      const int m = bitDepth > 8 ? (1 << bitDepth) - 1 : 255;
      background.red = background.green = static_cast<png_uint_16>(m);
      background.blue = static_cast<png_uint_16>(m - 1);
      png_set_background(s.png, &background, PNG_BACKGROUND_GAMMA_FILE, 0, 1.0);
    }
  }
  double fileGamma = 0.0;
  if (png_get_gAMA(s.png, s.info, &fileGamma)) png_set_gamma(s.png, kScreenGamma, fileGamma);
  png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  const png_size_t rowBytes = png_get_rowbytes(s.png, s.info);
  if (rowBytes != png_size_t{4} * s.width) png_error(s.png, "unexpected row length");
  if (!AllocateRows(s, rowBytes)) return 6;
  png_read_image(s.png, s.rows);
  s.imageRead = true;
  png_read_end(s.png, nullptr);
  return 0;
}

// Sets up libpng on the archive (after the signature) and decodes; a failure to set up is named in
// *setupFailure.
int Start(PngState &s, LArchiveBase &archive, const char **setupFailure) {
  s.archive = &archive;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!s.png) {
    *setupFailure = "Read error! (PNG3)";
    return 0;
  }
  s.info = png_create_info_struct(s.png);
  if (!s.info) {
    *setupFailure = "Read error! (PNG4)";
    return 0;
  }
  png_set_user_limits(s.png, kPngLargestSide, kPngLargestSide);
  png_set_chunk_malloc_max(s.png, kMaxChunkBytes);
  return Decode(s);
}

bool HasSignature(const uint8_t *bytes) {
  return png_sig_cmp(bytes, 0, kSignatureBytes) == 0;
}

}  // namespace

CError LPngReader::ReadFile(LHMemPtr &bitmap, const char *fileName) {
  bitmap.Release();
  LArchiveFile file;
  if (!file.Open(fileName, LArchiveFile::kModeRead)) return CError::MakeError("Read error (PNG1)!");
  return Read(bitmap, file, true);
}

CError LPngReader::ReadArchive(LHMemPtr &bitmap, LArchiveBase &archive) {
  bitmap.Release();
  return Read(bitmap, archive, false);
}

CError LPngReader::Read(LHMemPtr &bitmap, LArchiveBase &archive, bool fromFile) {
  const auto fail = [&](const char *text) {
    CError error = CError::MakeError(text);
    if (!fromFile) archive.GetError().Merge(error);
    return error;
  };
  const int32_t start = archive.GetPosition();
  uint8_t signature[kSignatureBytes];
  const int32_t got = archive.ReadBytes(signature, kSignatureBytes, kSignatureBytes);
  if (archive.IsError() && got == static_cast<int32_t>(kSignatureBytes)) {
    return fail("Read error: the PNG data cannot be read!");
  }
  if (got <= 0) return fail(kReadErrorEmptyFile);
  if (got != static_cast<int32_t>(kSignatureBytes) || !HasSignature(signature)) {
    return fail(png_sig_cmp(signature, 0, static_cast<size_t>(got)) == 0
                    ? "Read error: the PNG data ends early!"
                    : "Read error: the data is not a PNG image!");
  }
  PngState probe;
  probe.probeAlpha = contrastingPaper_ && !keepAlpha_;
  probe.keepAlpha = keepAlpha_;
  const char *setupFailure = nullptr;
  int outcome = Start(probe, archive, &setupFailure);
  if (setupFailure) return fail(setupFailure);
  PngState again;
  PngState *read = &probe;
  // The transparent pixels, for the tracer (NoteBorderPaper).
  TransparentPixels transparent;
  if (probe.probeAlpha && probe.alpha && probe.imageRead) {
    const int64_t count = int64_t{probe.width} * probe.height;
    transparent = FindTransparentPixels(probe.pixels, static_cast<int>(probe.width),
                                        static_cast<int>(probe.height));
    ContentTone tone;
    tone.AddPixels(probe.pixels, count);
    probe.alpha = false;
    const int32_t signatureBytes = static_cast<int32_t>(kSignatureBytes);
    if (tone.Light() || tone.Empty()) {
      // Nothing opaque: plain white, whatever background the file names, so nothing is traced.
      LayOnPaper(probe.pixels, count, tone.Empty() ? 255 : 0);
    } else if (outcome == 0 && archive.IsSeekable() && archive.Seek(start) == start &&
               archive.Skip(signatureBytes, signatureBytes) == signatureBytes) {
      // Dark content: composed by libpng as before, over the file's background colour unless
      // that is dark too and would hide the content.
      again.ignoreFileBackground =
          probe.fileBackgroundLevel >= 0 && probe.fileBackgroundLevel < kLightContentLevel;
      // The first decode's pixels are of no more use: the second decodes into their block, where
      // the largest image would have needed two blocks of 1 GiB at once.
      again.block = probe.block;
      again.blockWords = probe.blockWords;
      probe.block.Release();
      probe.pixels = nullptr;
      outcome = Start(again, archive, &setupFailure);
      if (setupFailure) return fail(setupFailure);
      read = &again;
    } else {
      LayOnPaper(probe.pixels, count, 255);
    }
  }
  const PngState &s = *read;
  if (s.imageRead) {
    const int format = kBitmapRgb32 | (s.alpha ? kBitmapAlpha : 0);
    const LHMem pixels(s.block);
    bitmap = LHBitmap::FromBlocks(LHBitmapName{}, static_cast<int>(s.width),
                                  static_cast<int>(s.height), static_cast<int>(2 * s.width), format,
                                  0, kHMemNone, pixels.GetHandle());
    if (bitmap.IsNone()) return fail("Read error! (PNG6)");
    if (s.pixels) NoteBorderPaper(*bitmap.As<LHBitmap>(), transparent, s.pixels);
  }
  if (outcome == 5 && s.endedEarly) return fail("Read error: the PNG data ends early!");
  if (outcome == 5) {
    char text[sizeof s.message + 32];
    std::snprintf(text, sizeof text, "Read error!\nPNG: %s",
                  s.message[0] ? s.message : "damaged data");
    return fail(text);
  }
  if (outcome == 6 && !ImageSizeAllowed(s.width, s.height)) {
    char text[128];
    std::snprintf(text, sizeof text, "Read error: the PNG image is too large (%u x %u pixels)!",
                  static_cast<unsigned>(s.width), static_cast<unsigned>(s.height));
    return fail(text);
  }
  if (outcome == 6) return fail("Read error: out of memory for the PNG image!");
  return CError();
}
