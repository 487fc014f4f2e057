// BMP reading and writing.
//
// The stream, byte by byte (all values little-endian):
//   file header, 14 bytes: "BM", bfSize (4, not used), two reserved words (not used), bfOffBits
//     (4: pixel data offset from the start of the file header).
//   info header: its size (4) first.
//     12          core header: width, height, planes, bit count, each 16 bits unsigned; colour
//                 entries of 3 bytes (blue, green, red); 2^bits colours for 1, 4 and 8 bits.
//     16 .. 39    OS/2 2.x header cut short: the fields of the 40-byte header as far as present,
//                 the rest 0.
//     40 or more  width (4, signed), height (4, signed: negative = top row first), planes (2),
//                 bit count (2), compression (4), image size (4), x and y resolution (4 + 4, not
//                 used), colours used (4), colours important (4, not used). Bytes 40..55 of a
//                 52-byte or longer Windows header are the red, green, blue (and alpha) masks.
//                 Colour entries of 4 bytes (blue, green, red, reserved).
//     Sizes 16, 64 and every size other than 12, 40, 52, 56, 108 and 124 are OS/2 2.x headers,
//     whose compression 3 is Huffman coding and 4 is RLE24 (both refused).
//   colour table: up to the pixel data offset; entries not present stay black. With compression 3
//     (BITFIELDS) and a 40-byte header the three 4-byte masks come first.
//   pixels: rows padded to 4 bytes, bottom row first unless the height is negative; compression 0
//     (plain), 1 (RLE8, 8 bits only), 2 (RLE4, 4 bits only), 3 (BITFIELDS, 16 and 32 bits).
//     With compression 4 (JPEG) or 5 (PNG) of a Windows header the pixel data is a whole JPEG or
//     PNG image (image size bytes, or up to the end), read by the JPEG or PNG reader.
// Width and height are checked (at least 1, within imagelimits.h: a larger image is refused naming
// its size) before anything is allocated, and the pixel bytes a plain image needs must be there
// when the archive knows its size.
//
// An alpha mask (a Windows header of 56 bytes or more, BITFIELDS of 16 or 32 bits) makes a 32-bit
// bitmap whose transparent pixels lie on the paper that contrasts with what it shows
// (transparency.h), as in every other format: writers store the colour of a transparent pixel as
// they please, often black. Alpha that is 0 in every pixel is no alpha (writers that fill the
// mask's byte with nothing), so such a picture reads opaque as before. Where the picture's border
// is transparent the bitmap names the paper for the tracer (NoteBorderPaper), as every reader's.
#include "picture/bitmap/bmpcodec.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "picture/bitmap/imagelimits.h"
#include "picture/bitmap/transparency.h"
#include "picture/readers/jpegreader.h"
#include "picture/readers/pngreader.h"
#include "platform/posix/file.h"
#include "system/larchivefile.h"
#include "system/larchivexstring.h"

namespace {

constexpr uint16_t kBmpMagic = 0x4D42;  // "BM"
constexpr int kFileHeaderBytes = 14;
constexpr int kInfoHeaderBytes = 40;
constexpr int kCoreHeaderBytes = 12;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiJpeg = 4;
constexpr uint32_t kBiPng = 5;
constexpr int32_t kPelsPerMeter = 3779;  // 96 dots per inch

uint16_t U16(const uint8_t *p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t *p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t *p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

std::unique_ptr<uint8_t[]> NewBytes(int64_t n) {
  if (n < 0 || n > INT32_MAX) return nullptr;
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n > 0 ? n : 1]);
}

int64_t Pad4(int64_t bytes) {
  return (bytes + 3) & ~int64_t{3};
}

// The header fields that reading uses.
struct DibHeader {
  int64_t headerSize = 0;
  int64_t width = 0;
  int64_t height = 0;  // signed as stored
  int bits = 0;
  uint32_t compression = kBiRgb;
  uint32_t imageSize = 0;
  uint32_t coloursUsed = 0;
  bool core = false;
  bool os2 = false;
  bool masksInHeader = false;
  uint32_t masks[3] = {0, 0, 0};
  uint32_t alphaMask = 0;  // in a Windows header of 56 bytes or more
};

bool IsWindowsInfoSize(int64_t size) {
  return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// One colour channel of a BITFIELDS pixel: where it sits and how to widen it.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  // The channel scaled to `outBits` bits.
  unsigned Get(uint32_t pixel, int outBits) const {
    if (bits == 0) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    if (bits >= outBits) return v >> (bits - outBits);
    const uint32_t top = (1u << bits) - 1;
    return static_cast<unsigned>((v * ((1u << outBits) - 1) + top / 2) / top);
  }
};

Channel MakeChannel(uint32_t mask) {
  Channel c;
  if (mask == 0) return c;
  c.shift = std::countr_zero(mask);
  // Only the lowest contiguous run of set bits counts.
  const uint32_t run = mask >> c.shift;
  c.bits = std::countr_one(run);
  c.mask = ((c.bits >= 32) ? 0xFFFFFFFFu : ((1u << c.bits) - 1)) << c.shift;
  return c;
}

// A size in bytes as whole MiB, rounded up (a bound's message names no smaller size than the one
// refused), at most the largest int.
int MiBRoundedUp(int64_t bytes) {
  const int64_t mib = bytes / (int64_t{1} << 20) + (bytes % (int64_t{1} << 20) != 0 ? 1 : 0);
  return mib > INT32_MAX ? INT32_MAX : static_cast<int>(mib);
}

bool Fail(LArchiveBase &archive, const char *text) {
  archive.GetError().SetError(text, 0);
  return false;
}

bool ReadExact(LArchiveBase &archive, void *to, int32_t n) {
  return archive.ReadBytes(to, n, n) == n && !archive.IsError();
}

// Reads the header after its 4-byte size. False with the archive's error set.
bool ReadDibHeader(LArchiveBase &archive, DibHeader &h) {
  uint8_t size[4];
  if (!ReadExact(archive, size, 4)) return false;
  h.headerSize = U32(size);
  if (h.headerSize == kCoreHeaderBytes) {
    uint8_t b[8];
    if (!ReadExact(archive, b, 8)) return false;
    h.core = true;
    h.width = U16(b);
    h.height = U16(b + 2);
    h.bits = U16(b + 6);
    return true;
  }
  if (h.headerSize < 16 || h.headerSize > 0x10000)
    return Fail(archive, "Not a valid BMP/DIB file!");
  uint8_t b[52] = {};
  const int32_t present = static_cast<int32_t>(h.headerSize - 4 < 52 ? h.headerSize - 4 : 52);
  if (!ReadExact(archive, b, present)) return false;
  const int32_t rest = static_cast<int32_t>(h.headerSize - 4 - present);
  if (rest > 0 && archive.Skip(rest, rest) != rest) return false;
  h.os2 = !IsWindowsInfoSize(h.headerSize);
  h.width = static_cast<int32_t>(U32(b));
  h.height = static_cast<int32_t>(U32(b + 4));
  h.bits = U16(b + 10);
  h.compression = U32(b + 12);
  h.imageSize = U32(b + 16);
  h.coloursUsed = U32(b + 28);
  if (!h.os2 && h.headerSize >= 52) {
    h.masksInHeader = true;
    for (int i = 0; i < 3; ++i) h.masks[i] = U32(b + 36 + 4 * i);
    if (h.headerSize >= 56) h.alphaMask = U32(b + 48);
  }
  return true;
}

// File row length in bytes for the bit count; -1 for an unsupported one.
int64_t FileRowBytes(int bits, int64_t width) {
  switch (bits) {
    case 1:
      return Pad4((width + 7) / 8);
    case 4:
      return Pad4((width + 1) / 2);
    case 8:
      return Pad4(width);
    case 15:
    case 16:
      return Pad4(2 * width);
    case 24:
      return Pad4(3 * width);
    case 32:
      return Pad4(4 * width);
    default:
      return -1;
  }
}

// Converts one file row into one result row; with an alpha channel (16 or 32 bits) the row is
// blue, green, red, alpha.
void ConvertRow(const uint8_t *in, uint8_t *out, const DibHeader &h, const Channel *ch,
                const Channel *alpha) {
  const int64_t w = h.width;
  if (alpha) {
    for (int64_t k = 0; k < w; ++k) {
      const uint32_t p = h.bits == 16 ? U16(in + 2 * k) : U32(in + 4 * k);
      out[4 * k] = static_cast<uint8_t>(ch[2].Get(p, 8));
      out[4 * k + 1] = static_cast<uint8_t>(ch[1].Get(p, 8));
      out[4 * k + 2] = static_cast<uint8_t>(ch[0].Get(p, 8));
      out[4 * k + 3] = static_cast<uint8_t>(alpha->Get(p, 8));
    }
    return;
  }
  switch (h.bits) {
    case 1:
      for (int64_t k = 0; k < w; ++k) out[k] = (in[k / 8] >> (7 - k % 8)) & 1;
      break;
    case 4:
      for (int64_t k = 0; k < w; ++k) out[k] = (k % 2 == 0) ? in[k / 2] >> 4 : in[k / 2] & 0x0F;
      break;
    case 8:
      std::memcpy(out, in, static_cast<size_t>(w));
      break;
    case 15:
    case 16:
      if (!ch) {
        std::memcpy(out, in, static_cast<size_t>(2 * w));
        break;
      }
      for (int64_t k = 0; k < w; ++k) {
        const uint32_t p = U16(in + 2 * k);
        Put16(out + 2 * k, (ch[0].Get(p, 5) << 10) | (ch[1].Get(p, 5) << 5) | ch[2].Get(p, 5));
      }
      break;
    case 24:
      for (int64_t k = 0; k < w; ++k) {
        out[4 * k] = in[3 * k];
        out[4 * k + 1] = in[3 * k + 1];
        out[4 * k + 2] = in[3 * k + 2];
        out[4 * k + 3] = 0;
      }
      break;
    case 32:
      for (int64_t k = 0; k < w; ++k) {
        if (ch) {
          const uint32_t p = U32(in + 4 * k);
          out[4 * k] = static_cast<uint8_t>(ch[2].Get(p, 8));
          out[4 * k + 1] = static_cast<uint8_t>(ch[1].Get(p, 8));
          out[4 * k + 2] = static_cast<uint8_t>(ch[0].Get(p, 8));
        } else {
          std::memcpy(out + 4 * k, in + 4 * k, 3);
        }
        out[4 * k + 3] = 0;
      }
      break;
    default:
      break;
  }
}

// The archive's bytes left after its position, or -1 when it does not know its size.
int64_t BytesLeft(LArchiveBase &archive) {
  const int64_t size = archive.GetSize();
  if (size <= 0) return -1;
  const int64_t left = size - archive.GetPosition();
  return left > 0 ? left : 0;
}

[[nodiscard]] bool FlipRows(uint8_t *data, int64_t rowBytes, int64_t rows) {
  auto tmp = NewBytes(rowBytes);
  if (!tmp) return false;
  for (int64_t a = 0, b = rows - 1; a < b; ++a, --b) {
    std::memcpy(tmp.get(), data + a * rowBytes, static_cast<size_t>(rowBytes));
    std::memcpy(data + a * rowBytes, data + b * rowBytes, static_cast<size_t>(rowBytes));
    std::memcpy(data + b * rowBytes, tmp.get(), static_cast<size_t>(rowBytes));
  }
  return true;
}

// The JPEG or PNG image that a BMP of compression 4 or 5 holds as its pixel data, which starts at
// `target`; the image size names its length (0: up to the end).
bool LoadEmbeddedImage(LHMemPtr &out, LArchiveBase &archive, const DibHeader &h, int64_t target) {
  const int64_t skip = target - archive.GetPosition();
  if (skip < 0 || skip > INT32_MAX ||
      archive.Skip(static_cast<int32_t>(skip), static_cast<int32_t>(skip)) != skip)
    return Fail(archive, "Not a valid BMP/DIB file!");
  const int64_t left = BytesLeft(archive);
  int64_t length = h.imageSize;
  if (left >= 0 && (length == 0 || length > left)) length = left;
  if (length <= 0) return Fail(archive, "Not a valid BMP/DIB file!");
  auto bytes = NewBytes(length);
  if (!bytes) return Fail(archive, "Out of memory!");
  if (!ReadExact(archive, bytes.get(), static_cast<int32_t>(length))) return false;
  LArchiveXString image(bytes.get(), static_cast<int32_t>(length), false);
  const CError read = h.compression == kBiPng
                          ? LPngReader(false).ReadArchive(out, image)
                          : LJPegReader().ReadMemory(out, image, INT32_MAX, INT32_MAX);
  if (read.IsError()) {
    out.Release();
    return Fail(archive, h.compression == kBiPng
                             ? "The PNG image inside the BMP file cannot be read!"
                             : "The JPEG image inside the BMP file cannot be read!");
  }
  return true;
}

}  // namespace

// ---- Reading ------------------------------------------------------------------------------------

bool LoadBmp(LHMemPtr &out, LArchiveBase &archive, const char *name) {
  out.Release();
  const int64_t start = archive.GetPosition();
  uint8_t fileHeader[kFileHeaderBytes];
  if (!ReadExact(archive, fileHeader, kFileHeaderBytes)) return false;
  if (U16(fileHeader) != kBmpMagic) return Fail(archive, "Not a valid BMP/DIB file!");
  const int64_t offBits = U32(fileHeader + 10);

  DibHeader h;
  if (!ReadDibHeader(archive, h)) return false;
  const bool topDown = h.height < 0;
  const int64_t height = topDown ? -h.height : h.height;
  const int64_t width = h.width;

  if (!h.core && !h.os2 && (h.compression == kBiJpeg || h.compression == kBiPng))
    return LoadEmbeddedImage(out, archive, h, start + offBits);
  char text[64];
  if (FileRowBytes(h.bits, 1) < 0) {
    std::snprintf(text, sizeof text, "%d bit/pixel not supported!", h.bits);
    return Fail(archive, text);
  }
  const bool rle = h.compression == kBiRle8 || h.compression == kBiRle4;
  if (rle &&
      !((h.compression == kBiRle8 && h.bits == 8) || (h.compression == kBiRle4 && h.bits == 4)))
    return Fail(archive, "Unsupported format (BI_RLE4/8)!");
  if (h.compression > kBiBitfields || (h.os2 && h.compression == kBiBitfields))
    return Fail(archive, "Unknown/unsupported format (biCompression)!");
  if (width < 1 || height < 1) return Fail(archive, "Not a valid BMP/DIB file!");
  if (!ImageSizeAllowed(width, height)) {
    // A valid header of a size beyond the bitmaps' limits: named, as the other readers name it.
    char large[128];
    std::snprintf(large, sizeof large,
                  "Read error: the BMP image is too large (%lld x %lld pixels)!",
                  static_cast<long long>(width), static_cast<long long>(height));
    return Fail(archive, large);
  }

  const bool bitfields = h.compression == kBiBitfields;
  const bool alpha = bitfields && h.alphaMask != 0 && (h.bits == 16 || h.bits == 32);
  const int format =
      h.bits <= 8 ? kBitmapIndexed8 : (h.bits <= 16 && !alpha ? kBitmapRgb16 : kBitmapRgb32);
  const int32_t stride = LHBitmap::StrideFor(format, static_cast<int>(width));
  const int64_t outRowBytes = int64_t{stride} * 2;

  // Colour table.
  int paletteCount = 0;
  if (format == kBitmapIndexed8) {
    const int64_t full = int64_t{1} << h.bits;
    paletteCount = static_cast<int>(
        (!h.core && h.coloursUsed >= 1 && h.coloursUsed <= full) ? h.coloursUsed : full);
  }
  LRgbColor palette[256] = {};
  if (bitfields && !h.masksInHeader) {
    uint8_t m[12];
    if (!ReadExact(archive, m, 12)) return false;
    for (int i = 0; i < 3; ++i) h.masks[i] = U32(m + 4 * i);
  }
  if (paletteCount > 0) {
    const int entryBytes = h.core ? 3 : 4;
    const int64_t room = start + offBits - archive.GetPosition();
    int64_t n = paletteCount;
    if (room >= 0) {
      if (room / entryBytes < n) n = room / entryBytes;
    } else if (entryBytes == 3) {
      n = 0;
    }
    uint8_t table[256 * 4];
    if (n > 0 && !ReadExact(archive, table, static_cast<int32_t>(n * entryBytes))) return false;
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t *e = table + i * entryBytes;
      palette[i].blue = e[0];
      palette[i].green = e[1];
      palette[i].red = e[2];
      palette[i].pad = entryBytes == 4 ? e[3] : 0;
    }
  }
  Channel channels[3];
  const Channel *ch = nullptr;
  if (bitfields && (h.bits == 16 || h.bits == 15 || h.bits == 32)) {
    for (int i = 0; i < 3; ++i) channels[i] = MakeChannel(h.masks[i]);
    ch = channels;
  }
  const Channel alphaChannel = MakeChannel(h.alphaMask);

  // Pixel data.
  const int64_t target = start + offBits;
  if (target > archive.GetPosition()) {
    const int64_t skip = target - archive.GetPosition();
    const int64_t left = BytesLeft(archive);
    if (left >= 0 && skip > left) {
      char offset[160];
      std::snprintf(offset, sizeof offset,
                    "Read error: the BMP's pixel data would start at byte %lld, past the end of "
                    "the file (%lld bytes)!",
                    static_cast<long long>(offBits),
                    static_cast<long long>(archive.GetSize() - start));
      return Fail(archive, offset);
    }
    if (archive.Skip(static_cast<int32_t>(skip), static_cast<int32_t>(skip)) != skip) return false;
  }

  const int64_t rowBytes = FileRowBytes(h.bits, width);
  if (const int64_t left = BytesLeft(archive); !rle && left >= 0 && rowBytes * height > left) {
    archive.Skip(static_cast<int32_t>(left + 1), static_cast<int32_t>(left + 1));
    return false;
  }
  // The pixels are decoded straight into the bitmap's own block (zero bytes to begin with): for a
  // 24-bit picture of 16000 x 16000 (a video frame handed over as a DIB) the file's bytes, a
  // decoded copy and the bitmap had taken 2.7 GiB at once.
  LHMemPtr made = LHBitmap::CreateBlank(name, static_cast<int>(width), static_cast<int>(height),
                                        format, paletteCount, palette);
  if (made.IsNone()) return Fail(archive, "Out of memory!");
  const LHMemPtr block(LHMem::FromHandle(made.As<LHBitmap>()->pixels));
  auto *pixels = block.As<uint8_t>();

  if (rle) {
    int64_t inBytes = h.imageSize;
    const int64_t left = BytesLeft(archive);
    // Without an image size the codes run to the end of the data.
    if (left >= 0 && (inBytes > left || inBytes == 0)) inBytes = left;
    auto data = NewBytes(inBytes);
    if (!data) return Fail(archive, "Out of memory!");
    if (inBytes > 0 && !ReadExact(archive, data.get(), static_cast<int32_t>(inBytes))) return false;
    // Pixels the codes skip are palette entry 0 (the block's zero bytes).
    // Codes that move past the image's end are damaged data: what they would have drawn is lost,
    // and what is left is mostly entry 0.
    if (!(h.compression == kBiRle8 ? DecodeRle8(data.get(), inBytes, pixels, outRowBytes, height)
                                   : DecodeRle4(data.get(), inBytes, pixels, outRowBytes, height)))
      return Fail(archive,
                  "Read error: the BMP's run-length data is damaged (it moves past the image's "
                  "end)!");
    // The codes run in file order: bottom row first unless the height is negative.
    if (!topDown && !FlipRows(pixels, outRowBytes, height)) return Fail(archive, "Out of memory!");
  } else {
    // A file row at a time, in file order: bottom row first unless the height is negative.
    auto data = NewBytes(rowBytes);
    if (!data) return Fail(archive, "Out of memory!");
    for (int64_t k = 0; k < height; ++k) {
      if (!ReadExact(archive, data.get(), static_cast<int32_t>(rowBytes))) return false;
      const int64_t r = topDown ? k : height - 1 - k;
      ConvertRow(data.get(), pixels + r * outRowBytes, h, ch, alpha ? &alphaChannel : nullptr);
    }
  }

  if (archive.IsError()) return false;
  out = made;
  if (alpha) LayOnContrastingPaper(*out.As<LHBitmap>(), AlphaColours::kStraight);
  return true;
}

CError LoadBmpFile(LHMemPtr &out, const char *path) {
  out.Release();
  LArchiveFile file;
  if (file.Open(path, LArchiveFile::kModeRead)) {
    const XAString title = XAString(path).GetFileTitle();
    (void)LoadBmp(out, file, title.Text());  // the outcome is in the archive's record
  }
  CError result = file.GetError();
  if (result.IsError()) out.Release();
  return result;
}

// ---- RLE ----------------------------------------------------------------------------------------

namespace {

// The walk both decoders share: `repeat` writes an encoded run, Literal says how many bytes an
// absolute run of n pixels occupies and copies it. False when a code moves past the image's end.
template <class Literal, class Repeat>
bool DecodeRle(const uint8_t *in, int64_t inLength, uint8_t *out, int64_t rowLength, int64_t rows,
               Literal literalBytes, Repeat repeat) {
  const int64_t total = rowLength * rows;
  int64_t pos = 0;
  int64_t lineStart = 0;
  int64_t i = 0;
  while (i + 2 <= inLength) {
    const int first = in[i];
    const int second = in[i + 1];
    i += 2;
    if (first > 0) {
      if (total - pos < first) return false;
      repeat(out + pos, first, static_cast<uint8_t>(second));
      pos += first;
    } else if (second == 0) {
      pos = lineStart + rowLength;
      lineStart = pos;
      if (pos >= total) return true;
    } else if (second == 1) {
      return true;
    } else if (second == 2) {
      if (i + 2 > inLength) return true;
      const int64_t dx = in[i];
      const int64_t dy = in[i + 1];
      i += 2;
      lineStart += dy * rowLength;
      pos += dy * rowLength + dx;
      if (pos > total) return false;
      if (pos == total) return true;
    } else {
      const int64_t dataBytes = literalBytes(second);
      const int64_t padded = dataBytes + (dataBytes & 1);
      if (total - pos < second) return false;
      if (i + dataBytes > inLength) return true;
      Literal::Copy(in + i, out + pos, second);
      pos += second;
      i += padded;
    }
  }
  return true;
}

struct Literal8 {
  int64_t operator()(int n) const { return n; }
  static void Copy(const uint8_t *from, uint8_t *to, int n) {
    std::memcpy(to, from, static_cast<size_t>(n));
  }
};
struct Literal4 {
  int64_t operator()(int n) const { return (n + 1) / 2; }
  static void Copy(const uint8_t *from, uint8_t *to, int n) {
    for (int k = 0; k < n; ++k) to[k] = (k % 2 == 0) ? from[k / 2] >> 4 : from[k / 2] & 0x0F;
  }
};

}  // namespace

bool DecodeRle8(const uint8_t *in, int64_t inLength, uint8_t *out, int64_t rowLength,
                int64_t rows) {
  return DecodeRle(
      in, inLength, out, rowLength, rows, Literal8{},
      [](uint8_t *to, int n, uint8_t v) { std::memset(to, v, static_cast<size_t>(n)); });
}

bool DecodeRle4(const uint8_t *in, int64_t inLength, uint8_t *out, int64_t rowLength,
                int64_t rows) {
  return DecodeRle(in, inLength, out, rowLength, rows, Literal4{},
                   [](uint8_t *to, int n, uint8_t v) {
                     for (int k = 0; k < n; ++k) to[k] = (k % 2 == 0) ? v >> 4 : v & 0x0F;
                   });
}

namespace {

uint8_t *AbsoluteRun(uint8_t *o, const uint8_t *from, int k) {
  *o++ = 0;
  *o++ = static_cast<uint8_t>(k);
  std::memcpy(o, from, static_cast<size_t>(k));
  o += k;
  if (k & 1) *o++ = 0;
  return o;
}

uint8_t *Flush(uint8_t *o, const uint8_t *p, int n) {
  while (n > 0) {
    if (n > 254) {
      o = AbsoluteRun(o, p, 254);
      p += 254;
      n -= 254;
    } else if (n >= 3) {
      o = AbsoluteRun(o, p, n);
      n = 0;
    } else if (n == 2 && p[0] == p[1]) {
      *o++ = 2;
      *o++ = p[0];
      n = 0;
    } else {
      *o++ = 1;
      *o++ = p[0];
      ++p;
      --n;
    }
  }
  return o;
}

}  // namespace

int EncodeRle8(const uint8_t *row, int width, uint8_t *out, bool last) {
  uint8_t *o = out;
  int p = 0;
  int q = 0;
  while (p < width) {
    if (q >= width) {
      o = Flush(o, row + p, q - p);
      break;
    }
    int r = 1;
    while (q + r < width && row[q + r] == row[q]) ++r;
    const bool toEnd = q + r == width;
    if (r >= 4 || ((r == 2 || r == 3) && (q == p || toEnd))) {
      o = Flush(o, row + p, q - p);
      p = q;
      while (r >= 2) {
        const int k = r < 254 ? r : 254;
        *o++ = static_cast<uint8_t>(k);
        *o++ = row[q];
        p += k;
        r -= k;
      }
      q = p;
    } else {
      ++q;
    }
  }
  *o++ = 0;
  *o++ = last ? 1 : 0;
  return static_cast<int>(o - out);
}

// ---- Writing ------------------------------------------------------------------------------------

bool LHBitmap::WriteBmp(LArchiveBase &archive) const {
  if (format == kBitmapRgb16) {
    const LHMemPtr rgb = ToRgb32();
    if (rgb.IsNone()) return Fail(archive, "Out of memory!");
    return rgb.As<LHBitmap>()->WriteBmp(archive);
  }
  const bool indexed = (format & kBitmapIndexed8) != 0;
  // A format this writer has no rows for is the bitmap's, not a lack of memory.
  if (!indexed && !(format & kBitmapRgb32)) return Fail(archive, "Unsupported bitmap format!");
  const int bits = indexed ? 8 : ((format & kBitmapAlpha) ? 32 : 24);
  const int entries = indexed ? 256 : 0;
  const int64_t d = Pad4(int64_t{width} * (bits / 8));
  const int64_t e = d * height;
  // Past the file's bound: the input's size, not a lack of memory, and a second try fails alike.
  if (e > INT32_MAX / 2) {
    const XAString why = XAString::Format(
        "Out of memory: the bitmap's pixels would take %K MiB, and a bitmap file holds less than "
        "1 GiB of pixels!",
        MiBRoundedUp(e));
    return Fail(archive, why.Text());
  }

  const LHMemPtr pixelBlock(LHMem::FromHandle(pixels));
  const auto *src = pixelBlock.As<const uint8_t>();
  if (!src && e > 0) return Fail(archive, "Out of memory!");
  auto rows = NewBytes(e);
  if (!rows) return Fail(archive, "Out of memory!");
  std::memset(rows.get(), 0, static_cast<size_t>(e));
  for (int64_t r = 0; r < height; ++r) {
    const uint8_t *in = src + r * int64_t{stride} * 2;
    uint8_t *o = rows.get() + (height - 1 - r) * d;
    if (bits == 8) {
      std::memcpy(o, in, static_cast<size_t>(width));
    } else if (bits == 32) {
      std::memcpy(o, in, static_cast<size_t>(4 * int64_t{width}));
    } else {
      for (int64_t x = 0; x < width; ++x) std::memcpy(o + 3 * x, in + 4 * x, 3);
    }
  }

  uint8_t header[kFileHeaderBytes + kInfoHeaderBytes] = {};
  const auto fill = [&](uint32_t compression, int64_t imageSize) {
    Put16(header, kBmpMagic);
    Put32(header + 2, static_cast<uint32_t>(imageSize + 4 * entries + 54));
    Put32(header + 10, static_cast<uint32_t>(4 * entries + 54));
    uint8_t *i = header + kFileHeaderBytes;
    Put32(i, kInfoHeaderBytes);
    Put32(i + 4, static_cast<uint32_t>(width));
    Put32(i + 8, static_cast<uint32_t>(height));
    Put16(i + 12, 1);
    Put16(i + 14, static_cast<uint32_t>(bits));
    Put32(i + 16, compression);
    Put32(i + 20, static_cast<uint32_t>(imageSize));
    Put32(i + 24, kPelsPerMeter);
    Put32(i + 28, kPelsPerMeter);
    Put32(i + 32, static_cast<uint32_t>(entries));
    Put32(i + 36, static_cast<uint32_t>(entries));
  };
  fill(kBiRgb, e);
  const int32_t headerAt = archive.GetPosition();
  archive.WriteBytes(header, sizeof header);
  if (bits == 8) {
    uint8_t table[256 * 4] = {};
    const LHMemPtr paletteBlock(LHMem::FromHandle(palette));
    const auto *colours = paletteBlock.As<const LRgbColor>();
    for (int i = 0; colours && i < paletteCount && i < 256; ++i) {
      table[4 * i] = colours[i].blue;
      table[4 * i + 1] = colours[i].green;
      table[4 * i + 2] = colours[i].red;
    }
    archive.WriteBytes(table, sizeof table);
    auto code = NewBytes(2 * int64_t{width} + 2);
    if (!code) return Fail(archive, "Out of memory!");
    int64_t total = 0;
    for (int64_t r = 0; r < height; ++r) {
      const int n = EncodeRle8(rows.get() + r * d, width, code.get(), r == height - 1);
      archive.WriteBytes(code.get(), n);
      total += n;
    }
    const uint8_t zeros[3] = {0, 0, 0};
    const int64_t padded = Pad4(total);
    archive.WriteBytes(zeros, static_cast<int32_t>(padded - total));
    fill(kBiRle8, padded);
    const int32_t end = archive.GetPosition();
    archive.Seek(headerAt);
    archive.WriteBytes(header, sizeof header);
    archive.Seek(end);
  } else {
    archive.WriteBytes(rows.get(), static_cast<int32_t>(e));
  }
  return !archive.IsError();
}

CError LHBitmap::SaveBmpFile(const char *path) const {
  CError status;
  plat::SafeFileWriter writer;
  if (!writer.Begin(path ? path : "")) {
    status.SetLastSystemError();
    return status;
  }
  LArchiveFile file;
  if (!file.Attach(writer.Handle(), true, false)) {
    status.Merge(file.GetError());
    writer.Abort();
    return status;
  }
  (void)WriteBmp(file);     // the outcome is in the archive's record
  (void)file.Close(false);  // so is a failed close
  status.Merge(file.GetError());
  if (status.IsError()) {
    writer.Abort();
    return status;
  }
  if (!writer.Commit()) status.SetLastSystemError();
  return status;
}

// ---- Packed DIBs --------------------------------------------------------------------------------

int64_t DibPaletteSize(const uint8_t *header, int64_t length) {
  if (!header || length < 4) return -1;
  const uint32_t size = U32(header);
  if (size == kInfoHeaderBytes && length >= kInfoHeaderBytes) {
    const int bits = U16(header + 14);
    const uint32_t used = U32(header + 32) & 0xFFFF;
    int64_t n = used ? int64_t{used} * 4 : (bits == 1 ? 8 : bits == 4 ? 64 : bits == 8 ? 1024 : 0);
    if (U32(header + 16) == kBiBitfields) n += 12;
    return n;
  }
  if (size >= 16 && length >= 16) {
    const int bits = size == kCoreHeaderBytes ? U16(header + 10) : U16(header + 14);
    return bits == 1 ? 6 : bits == 4 ? 48 : bits == 8 ? 768 : 0;
  }
  const int bits = length >= 12 ? U16(header + 10) : 0;
  return bits == 1 ? 6 : bits == 4 ? 48 : bits == 8 ? 768 : 0;
}

bool SaveDIB(LArchiveBase &archive, const uint8_t *dib, int64_t length, const uint8_t *colours,
             const uint8_t *pixels) {
  if (!dib) return Fail(archive, "SaveDIB, bitmap NIL!");
  if (length < kInfoHeaderBytes || U32(dib) != kInfoHeaderBytes)
    return Fail(archive, "SaveDIB, Unsupported format!");
  const int64_t n = DibPaletteSize(dib, length);
  uint8_t header[kInfoHeaderBytes];
  std::memcpy(header, dib, sizeof header);
  const uint32_t compression = U32(header + 16);
  const int64_t width = static_cast<int32_t>(U32(header + 4));
  const int64_t height = static_cast<int32_t>(U32(header + 8));
  const int bits = U16(header + 14);
  int64_t data;
  if (compression == kBiRle8 || compression == kBiRle4) {
    data = U32(header + 20);
  } else {
    data = (height < 0 ? -height : height) * (((bits * width + 31) / 32) * 4);
    if (data < 0 || data > INT32_MAX) return Fail(archive, "SaveDIB, Unsupported format!");
    Put32(header + 20, static_cast<uint32_t>(data));
  }
  // Whatever is taken from behind the header must lie inside the block.
  if (!colours && kInfoHeaderBytes + n > length)
    return Fail(archive, "SaveDIB, Unsupported format!");
  if (!pixels && kInfoHeaderBytes + n + data > length)
    return Fail(archive, "SaveDIB, Unsupported format!");
  if (n + data + 54 > INT32_MAX) return Fail(archive, "SaveDIB, Unsupported format!");
  uint8_t fileHeader[kFileHeaderBytes] = {};
  Put16(fileHeader, kBmpMagic);
  Put32(fileHeader + 2, static_cast<uint32_t>(data + n + 54));
  Put32(fileHeader + 10, static_cast<uint32_t>(n + 54));
  archive.WriteBytes(fileHeader, sizeof fileHeader);
  archive.WriteBytes(header, sizeof header);
  archive.WriteBytes(colours ? colours : dib + kInfoHeaderBytes, static_cast<int32_t>(n));
  archive.WriteBytes(pixels ? pixels : dib + kInfoHeaderBytes + n, static_cast<int32_t>(data));
  return !archive.IsError();
}

bool WriteHdib(LArchiveBase &archive, const XAString &dib) {
  if (dib.Length() == 0) return Fail(archive, "Cannot lock HDIB!");
  return SaveDIB(archive, reinterpret_cast<const uint8_t *>(dib.Text()), dib.Length(), nullptr,
                 nullptr);
}

bool ReadBmpToGlobal(LArchiveBase &archive, XAString &dib) {
  uint8_t fileHeader[kFileHeaderBytes];
  if (!ReadExact(archive, fileHeader, kFileHeaderBytes)) return false;
  const int64_t size = U32(fileHeader + 2);
  if (U16(fileHeader) != kBmpMagic || size - kFileHeaderBytes <= 0)
    return Fail(archive, "Invalid BMP file!");
  const int64_t n = size - kFileHeaderBytes;
  const int64_t left = BytesLeft(archive);
  if (left >= 0 && n > left) {
    archive.Skip(static_cast<int32_t>(left + 1), static_cast<int32_t>(left + 1));
    return false;
  }
  // A clipboard bitmap is one string, whose length is a 32-bit count.
  if (n > INT32_MAX) {
    const XAString why = XAString::Format(
        "Out of memory: the bitmap holds %K MiB, and a clipboard bitmap must be smaller than "
        "2 GiB!",
        MiBRoundedUp(n));
    return Fail(archive, why.Text());
  }
  XAString block;
  char *to = block.NewBuffer(static_cast<int>(n));
  if (!to) return Fail(archive, "Out of memory!");
  if (!ReadExact(archive, to, static_cast<int32_t>(n))) return false;
  dib = block;
  return true;
}

CError DibFromHdib(const XAString &dib, LHMemPtr &out, const char *name) {
  out.Release();
  if (dib.Length() == 0) return CError::MakeError("HDIB is NULL!");
  LArchiveXString writer;
  if (!writer.OpenWrite(dib.Length() + 4096) || !WriteHdib(writer, dib)) return writer.GetError();
  writer.FlushWriteBuffer();
  const XAString bytes = writer.GetContents();
  LArchiveXString reader(bytes);
  (void)LoadBmp(out, reader, name);  // the outcome is in the archive's record
  return reader.GetError();
}
