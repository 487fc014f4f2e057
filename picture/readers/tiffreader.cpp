// TIFF reading.
//
// The stream, byte by byte: "II" (little-endian) or "MM" (big-endian), the number 42 (2 bytes),
// the offset of the first image file directory (4 bytes); each directory holds tagged entries and
// the offset of the next one. libtiff decodes everything from an in-memory handle whose callbacks
// never read or seek outside the bytes. Width (tag 256) and height (tag 257) of the first image are
// checked against imagelimits.h before the pixel block is allocated, and every single allocation of
// the library is capped. libtiff's RGBA conversion writes straight into that block, which becomes
// the bitmap: one buffer of w x h words, turned upright and into blue-first order in place.
//
// libtiff reports errors by return values; its warning and error handlers are set per handle and
// print nothing. A layout libtiff's RGBA conversion cannot read is refused with its reason.
//
// libtiff's RGBA conversion puts grey samples into the raster with a routine of its own per layout.
// Two of them are replaced here (PutGrey): the 16-bit one and the 8-bit one with alpha step to the
// next row of a tile by the tile's spare pixels counted as bytes of one sample, so a tile that
// runs past the image's right edge gave sheared rows; and neither premultiplies unassociated alpha
// as the colour routines do (the 16-bit one drops alpha altogether). What they give for opaque
// grey in strips and whole tiles stays bit for bit: the grey map of libtiff, of the high byte of
// 16-bit samples.
#include "picture/readers/tiffreader.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "picture/bitmap/imagelimits.h"
#include "picture/bitmap/transparency.h"
#include "system/larchivefile.h"

namespace {

constexpr tmsize_t kMaxLibraryAllocation = tmsize_t{1} << 30;
// The name libtiff is given for bytes without a file.
constexpr const char *kUnnamed = "<unnamed>";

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

int TiffKeepFirstError(TIFF *, void *user, const char *, const char *format, va_list args) {
  auto *error = static_cast<TiffFirstError *>(user);
  if (error && !error->text[0]) std::vsnprintf(error->text, sizeof error->text, format, args);
  return 1;
}

struct TiffCloser {
  void operator()(TIFF *t) const { TIFFClose(t); }
};

// Grey samples of 8 or 16 bits, packed with their extra samples (alpha first, as libtiff takes
// it), into the raster's red, green, blue, alpha words: `fromskew` pixels of the source follow
// each row's `w`, `toskew` words of the raster.
void PutGrey(TIFFRGBAImage *img, uint32_t *cp, uint32_t, uint32_t, uint32_t w, uint32_t h,
             int32_t fromskew, int32_t toskew, unsigned char *pp) {
  const int samples = img->samplesperpixel;
  const bool wide = img->bitspersample == 16;
  const bool alpha = img->alpha != 0 && samples >= 2;
  const bool premultiply = img->alpha == EXTRASAMPLE_UNASSALPHA;
  const ptrdiff_t pixelBytes = ptrdiff_t{samples} * (wide ? 2 : 1);
  for (; h > 0; --h) {
    for (uint32_t x = 0; x < w; ++x, pp += pixelBytes) {
      uint16_t grey = pp[0];
      uint16_t a = alpha ? pp[wide ? 2 : 1] : 255;
      if (wide) {
        uint16_t sample[2] = {};
        std::memcpy(sample, pp, alpha ? 4 : 2);
        grey = static_cast<uint16_t>(sample[0] >> 8);
        // As libtiff takes 16-bit alpha of colour images.
        if (alpha) a = static_cast<uint16_t>((sample[1] + 128) / 257);
      }
      const uint32_t opaque = img->BWmap[grey][0];
      uint32_t level = opaque & 0xFFu;
      if (premultiply) level = (level * a + 127) / 255;
      *cp++ = level | level << 8 | level << 16 | uint32_t{a} << 24;
    }
    cp += toskew;
    pp += fromskew * pixelBytes;
  }
}

// Whether libtiff's own routine for the layout is replaced by PutGrey.
bool PutsGreyItself(const TIFFRGBAImage &img) {
  const bool grey =
      img.photometric == PHOTOMETRIC_MINISBLACK || img.photometric == PHOTOMETRIC_MINISWHITE;
  return grey && img.isContig && img.BWmap &&
         (img.bitspersample == 16 || (img.bitspersample == 8 && img.samplesperpixel >= 2));
}

// The layout in words: "16-bit CMYK, 4 samples per pixel".
void NameLayout(TIFF *tif, char *to, size_t size) {
  uint16_t bits = 0, format = 0, photometric = 0, samples = 0, planar = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  char colours[40] = "no colour model";
  if (TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1) {
    static const struct {
      uint16_t photometric;
      const char *name;
    } kNames[] = {
        {PHOTOMETRIC_MINISWHITE, "grey (white 0)"},
        {PHOTOMETRIC_MINISBLACK, "grey"},
        {PHOTOMETRIC_RGB, "RGB"},
        {PHOTOMETRIC_PALETTE, "palette"},
        {PHOTOMETRIC_MASK, "mask"},
        {PHOTOMETRIC_SEPARATED, "CMYK"},
        {PHOTOMETRIC_YCBCR, "YCbCr"},
        {PHOTOMETRIC_CIELAB, "CIE L*a*b*"},
        {PHOTOMETRIC_ICCLAB, "ICC L*a*b*"},
        {PHOTOMETRIC_ITULAB, "ITU L*a*b*"},
        {PHOTOMETRIC_LOGL, "LogL"},
        {PHOTOMETRIC_LOGLUV, "LogLuv"},
    };
    std::snprintf(colours, sizeof colours, "colour model %u", static_cast<unsigned>(photometric));
    for (const auto &n : kNames)
      if (n.photometric == photometric) std::snprintf(colours, sizeof colours, "%s", n.name);
  }
  const char *kind = format == SAMPLEFORMAT_IEEEFP ? " floating-point"
                     : format == SAMPLEFORMAT_INT  ? " signed"
                                                   : "";
  std::snprintf(to, size, "%u-bit%s %s, %u sample%s per pixel%s", static_cast<unsigned>(bits), kind,
                colours, static_cast<unsigned>(samples), samples == 1 ? "" : "s",
                samples > 1 && planar == PLANARCONFIG_SEPARATE ? " in planes" : "");
}

// Whether the layout is read a row at a time (GetByRows) rather than by libtiff's routine for
// strips, which decodes a whole strip into a buffer of its own: a picture in one strip, as many
// writers make it, needed that buffer beside the raster (805 MB for 16384 x 16384 RGB, beside the
// raster's 1 GiB). Strips of interleaved samples only: the rows of separate planes would each be
// decoded again from their strip's start, and YCbCr (or JPEG) pixels are put in blocks of rows.
bool ReadsByRows(TIFF *tif) {
  uint16_t compression = COMPRESSION_NONE, photometric = 0, planar = PLANARCONFIG_CONTIG;
  uint16_t samples = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const bool contig = planar == PLANARCONFIG_CONTIG || samples <= 1;
  const bool ycbcr =
      TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1 && photometric == PHOTOMETRIC_YCBCR;
  return !TIFFIsTiled(tif) && contig && !ycbcr && compression != COMPRESSION_JPEG &&
         compression != COMPRESSION_OJPEG;
}

// The most one TIFF may take while it is decoded: the raster (the bitmap's own block) and
// libtiff's buffer of a tile, or of a strip of each plane, where rows are not read one at a time.
// Past it the conversion would pass 1.5 GB: the largest image in one RGB tile takes 1,792 MiB.
// A 20,000 x 10,000 RGB scan in one strip per plane takes 1,335 MiB.
constexpr int64_t kMaxDecodeBytes = int64_t{1400} << 20;

// libtiff's buffer for the layout (see kMaxDecodeBytes), 0 when rows are read one at a time or
// libtiff cannot size it (it refuses such a layout itself); `unit` says what is decoded at once.
int64_t LibraryBufferBytes(TIFF *tif, char *unit, size_t unitSize) {
  unit[0] = 0;
  if (ReadsByRows(tif)) return 0;
  uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  // libtiff's routines for separate planes hold three planes, four with extra samples (alpha),
  // grey pictures too.
  uint16_t extra = 0;
  const uint16_t *extraKinds = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraKinds);
  const int planes = planar == PLANARCONFIG_SEPARATE && samples > 1 ? (extra > 0 ? 4 : 3) : 1;
  uint64_t bytes = 0;
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    bytes = TIFFTileSize64(tif);
    std::snprintf(unit, unitSize, "in tiles of %u x %u", static_cast<unsigned>(tw),
                  static_cast<unsigned>(th));
  } else {
    uint32_t rows = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    bytes = TIFFStripSize64(tif);
    std::snprintf(unit, unitSize, "in strips of %u rows", static_cast<unsigned>(rows));
  }
  if (planes > 1) std::snprintf(unit + std::strlen(unit), unitSize - std::strlen(unit), " a plane");
  if (bytes == 0 || bytes > (uint64_t{1} << 40)) return 0;
  return static_cast<int64_t>(bytes) * planes;
}

// What libtiff's routine for strips does, a row at a time: each row of the file is put into its
// place in the raster of w x h words (bottom row first as requested, so rows are turned over
// unless the file is stored bottom first), then rows of files stored right to left are mirrored.
// The routines that put pixels treat each row on its own, so the raster is the same word for word.
bool GetByRows(TIFF *tif, TIFFRGBAImage &img, uint32_t *raster, uint32_t w, uint32_t h) {
  bool flipRows = false;
  bool mirror = false;
  switch (img.orientation) {
    case ORIENTATION_TOPLEFT:
    case ORIENTATION_LEFTTOP:
      flipRows = true;
      break;
    case ORIENTATION_TOPRIGHT:
    case ORIENTATION_RIGHTTOP:
      flipRows = mirror = true;
      break;
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_RIGHTBOT:
      mirror = true;
      break;
    default:
      break;
  }
  const tmsize_t rowBytes = TIFFScanlineSize(tif);
  if (rowBytes <= 0) return false;
  std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[rowBytes]);
  if (!row) return false;
  for (uint32_t r = 0; r < h; ++r) {
    if (TIFFReadScanline(tif, row.get(), r, 0) < 0) return false;
    const uint32_t y = flipRows ? h - 1 - r : r;
    img.put.contig(&img, raster + size_t{y} * w, 0, y, w, 1, 0, 0, row.get());
  }
  if (mirror) {
    for (uint32_t y = 0; y < h; ++y)
      std::reverse(raster + size_t{y} * w, raster + size_t{y + 1} * w);
  }
  return true;
}

// The image, bottom row first, into the raster of w x h words; false with the reason in `message`
// (libtiff's, for a layout it cannot read) or an empty one.
bool ReadRgba(TIFF *tif, uint32_t w, uint32_t h, uint32_t *raster, char (&message)[1024]) {
  message[0] = 0;
  TIFFRGBAImage img;
  if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&img, tif, 1, message)) return false;
  message[0] = 0;
  img.req_orientation = ORIENTATION_BOTLEFT;
  if (PutsGreyItself(img)) img.put.contig = PutGrey;
  const bool ok = ReadsByRows(tif) && img.put.contig ? GetByRows(tif, img, raster, w, h)
                                                     : TIFFRGBAImageGet(&img, raster, w, h) != 0;
  TIFFRGBAImageEnd(&img);
  return ok;
}

// Bytes red, green, blue, alpha of a raster word as blue, green, red, alpha.
uint32_t RgbaToBgra(uint32_t v) {
  return (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
}

// The raster of w x h words, bottom row first in libtiff's byte order, turned in place into the
// bitmap's rows: top row first, blue first.
void FlipToTopRowBgra(uint32_t *raster, uint32_t w, uint32_t h) {
  for (uint32_t top = 0, bottom = h; top < bottom;) {
    --bottom;
    uint32_t *a = raster + size_t{top} * w;
    uint32_t *b = raster + size_t{bottom} * w;
    if (a == b) {
      for (uint32_t x = 0; x < w; ++x) a[x] = RgbaToBgra(a[x]);
      break;
    }
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t v = a[x];
      a[x] = RgbaToBgra(b[x]);
      b[x] = RgbaToBgra(v);
    }
    ++top;
  }
}

bool IsTiffHeader(const XAString &bytes) {
  return bytes.Length() >= 4 &&
         (std::memcmp(bytes.Text(), "II*\0", 4) == 0 ||
          std::memcmp(bytes.Text(), "MM\0*", 4) == 0 ||
          std::memcmp(bytes.Text(), "II+\0", 4) == 0 || std::memcmp(bytes.Text(), "MM\0+", 4) == 0);
}

CError WithLibraryReason(const char *text, const TiffFirstError &error) {
  char full[400];
  // Bytes from memory have no file name for libtiff to put first.
  const char *reason = error.text;
  if (std::strncmp(reason, kUnnamed, std::strlen(kUnnamed)) == 0 &&
      std::strncmp(reason + std::strlen(kUnnamed), ": ", 2) == 0)
    reason += std::strlen(kUnnamed) + 2;
  std::snprintf(full, sizeof full, "%s\nTIFF: %s", text, reason);
  return CError::MakeError(full);
}

}  // namespace

TIFF *TIFFMemOpen(const uint8_t *data, int64_t size, const char *name, const char *mode,
                  TiffFirstError *error) {
  if (!mode || std::strcmp(mode, "r") != 0 || size < 0) return nullptr;
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  if (error) {
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffKeepFirstError, error);
  } else {
    TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuiet, nullptr);
  }
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibraryAllocation);
  auto *state = new (std::nothrow) TiffMemState{data, size, 0};
  TIFF *tif = nullptr;
  if (state) {
    // An open handle owns the state (its close callback frees it); a failed open does not.
    tif = TIFFClientOpenExt(name && *name ? name : kUnnamed, "r", state, TiffMemRead, TiffMemWrite,
                            TiffMemSeek, TiffMemClose, TiffMemSize, TiffMemMap, TiffMemUnmap,
                            options);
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
  TiffFirstError libraryError;
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFMemOpen(reinterpret_cast<const uint8_t *>(bytes.Text()),
                                                    bytes.Length(), fileName, "r", &libraryError));
  // libtiff names what is wrong with a file it knows as TIFF; other bytes keep the code.
  if (!tif && libraryError.text[0] && IsTiffHeader(bytes)) {
    return WithLibraryReason("Read error: the TIFF file's directory is damaged!", libraryError);
  }
  if (!tif) return CError::MakeError("Read error (tiff1)!");
  uint32_t w = 0;
  uint32_t h = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0)
    return CError::MakeError("Read error (tiff2)!");
  // An image past the limits is refused with its size, in the words of the other readers.
  if (!ImageSizeAllowed(w, h)) {
    char text[128];
    std::snprintf(text, sizeof text, "Read error: the TIFF image is too large (%u x %u pixels)!",
                  static_cast<unsigned>(w), static_cast<unsigned>(h));
    return CError::MakeError(text);
  }
  // libtiff's raster is the bitmap's own pixel block: rows of w words, as the bitmap's stride.
  const int64_t words = int64_t{w} * h * 2;
  if (words > INT32_MAX) return CError::MakeError("Read error (tiff2)!");
  char unit[64];
  if (const int64_t need = words * 2 + LibraryBufferBytes(tif.get(), unit, sizeof unit);
      need > kMaxDecodeBytes) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "Read error: the TIFF image of %u x %u pixels %s needs %lld MiB to decode; the "
                  "converter takes at most %lld MiB!",
                  static_cast<unsigned>(w), static_cast<unsigned>(h), unit,
                  static_cast<long long>((need + (1 << 20) - 1) >> 20),
                  static_cast<long long>(kMaxDecodeBytes >> 20));
    return CError::MakeError(text);
  }
  LHMemPtr block;
  auto *raster = reinterpret_cast<uint32_t *>(AllocWords(block, static_cast<int32_t>(words)));
  if (!raster) return CError::MakeError("Read error (tiff2)!");
  if (char message[1024]; !ReadRgba(tif.get(), w, h, raster, message)) {
    if (!message[0] && libraryError.text[0]) {
      return WithLibraryReason("Read error: the TIFF image data is damaged or cut short!",
                               libraryError);
    }
    if (!message[0]) return CError::MakeError("Read error (tiff3)!");
    char layout[160];
    NameLayout(tif.get(), layout, sizeof layout);
    char text[1300];
    std::snprintf(text, sizeof text,
                  "Read error: TIFF images of this layout cannot be read (%s)!\nTIFF: %s", layout,
                  message);
    return CError::MakeError(text);
  }
  tif.reset();
  FlipToTopRowBgra(raster, w, h);
  const LHMem pixels(block);
  bitmap =
      LHBitmap::FromBlocks(LHBitmapName{}, static_cast<int>(w), static_cast<int>(h),
                           static_cast<int>(2 * w), kBitmapRgb32, 0, kHMemNone, pixels.GetHandle());
  if (bitmap.IsNone()) return CError::MakeError("Read error (tiff2)!");
  // libtiff gives colours premultiplied by alpha, that is laid on black: right under light
  // content, while dark content is laid on white (transparency.h).
  LayOnContrastingPaper(*bitmap.As<LHBitmap>(), AlphaColours::kPremultiplied);
  return CError();
}
