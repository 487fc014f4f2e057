#include "picture/bitmap/lhbitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "system/lmutex.h"

namespace {

constexpr int64_t kMaxBlockBytes = INT32_MAX;
// The palette entries an 8-bit index reaches.
constexpr int kIndexed8Entries = 256;
// The 15-bit colour codes (5 bits of red, green and blue) by which the quantiser counts pixels
// of 16-bit and 32-bit bitmaps.
constexpr int32_t kColourCodes = 32768;

// ---- Blocks -------------------------------------------------------------------------------------

void NoRelease(void *, int32_t) {}

// A locked pointer to the block of a handle; none for -1.
LHMemPtr Lock(int32_t handle) {
  return LHMemPtr(LHMem::FromHandle(handle));
}

int32_t BlockBytes(const LHMemPtr &ptr) {
  return ptr.IsNone() ? 0 : HMemGetSize(ptr.Get());
}

void ReleaseHandle(int32_t handle) {
  if (handle == kHMemNone || handle == 0) return;
  LMutexGuard lock(&GetHMemLock());
  HMemRelease(handle);
}

void AddRef(int32_t &handle) {
  if (handle == kHMemNone || handle == 0) return;
  LMutexGuard lock(&GetHMemLock());
  HMemAddRef(handle);
}

// The header's release routine: its blocks go with it (each freed with its last reference).
void ReleaseBitmap(void *data, int32_t) {
  auto *bitmap = static_cast<LHBitmap *>(data);
  ReleaseHandle(bitmap->pixels);
  ReleaseHandle(bitmap->palette);
  ReleaseHandle(bitmap->name.handle);
}

int BytesPerPixel(int format) {
  if (format & kBitmapRgb32) return 4;
  if (format & kBitmapRgb16) return 2;
  if (format & kBitmapIndexed8) return 1;
  return 0;
}

// The grey level of an 8-bit colour.
int Luminance(int r, int g, int b) {
  return (kGreyWeightRed * r + kGreyWeightGreen * g + kGreyWeightBlue * b) >> kGreyWeightShift;
}

// A 16-bit pixel widened to 8-bit components.
void Widen(unsigned p, int *r, int *g, int *b) {
  *r = static_cast<int>((p >> 7) & 0xF8);
  *g = static_cast<int>((p >> 2) & 0xF8);
  *b = static_cast<int>((p & 0x1F) * 8);
}

// Reading pixels whatever the block holds.
struct Pixels {
  const uint8_t *data = nullptr;
  int64_t rowBytes = 0;

  const uint8_t *Row(int64_t y) const { return data + y * rowBytes; }
  unsigned Word(int64_t y, int64_t x) const {
    const uint8_t *p = Row(y) + 2 * x;
    return p[0] | (p[1] << 8);
  }
};

// The palette of an indexed bitmap, looked up with every index held inside it: a damaged file can
// have pixels at or beyond the palette's end.
struct PaletteView {
  const LRgbColor *entries = nullptr;
  int count = 0;

  LRgbColor At(int v) const {
    if (count <= 0 || !entries) return LRgbColor{0, 0, 0, 0};
    if (v >= count) v = count - 1;
    return entries[v];
  }
};

// A new pixel block of h rows of `stride` words, zero bytes; null when the size does not fit.
uint8_t *NewPixels(LHMemPtr &block, int64_t stride, int64_t h) {
  if (stride < 0 || h < 0 || stride * h * 2 > kMaxBlockBytes || stride * h < 1) {
    block.Release();
    return nullptr;
  }
  auto *p = static_cast<uint8_t *>(AllocBytes(block, static_cast<int32_t>(stride * h * 2)));
  if (p) std::memset(p, 0, static_cast<size_t>(stride * h * 2));
  return p;
}

// Floor modulo of a fixed-point position.
int64_t Wrap(int64_t v, int64_t range) {
  int64_t r = v % range;
  if (r < 0) r += range;
  return r;
}

// ---- The quantiser's sort: the records of a box ordered by one channel's byte -------------------

int ChannelByte(const LQuantColor &c, int channel) {
  return (c.color >> (16 - 8 * channel)) & 0xFF;
}

// The quicksort whose order of equal keys the palette depends on; its recursion becomes a stack
// of pending ranges (sorting disjoint ranges in any order gives the same result), the larger range
// waiting, so the stack stays shallow.
void SortRecords(LQuantColor *rec, int lo, int hi, int channel) {
  struct Range {
    int lo, hi;
  };
  Range pending[64];
  int depth = 0;
  pending[depth++] = Range{lo, hi};
  while (depth > 0) {
    Range r = pending[--depth];
    while (r.lo < r.hi) {
      int m = (r.lo + r.hi) / 2, i = r.lo, j = r.hi;
      while (i <= j) {
        while (ChannelByte(rec[i], channel) < ChannelByte(rec[m], channel)) ++i;
        while (ChannelByte(rec[m], channel) < ChannelByte(rec[j], channel)) --j;
        if (i > j) break;
        if (m == i) {
          m = j;
        } else if (m == j) {
          m = i;
        }
        std::swap(rec[i], rec[j]);
        ++i;
        --j;
      }
      // Left part lo..j, right part i..hi: keep the smaller one going.
      const Range left{r.lo, j}, right{i, r.hi};
      if (j - r.lo < r.hi - i) {
        pending[depth++] = right;
        r = left;
      } else {
        pending[depth++] = left;
        r = right;
      }
    }
  }
}

struct QuantBox {
  int32_t first;
  int32_t records;
  int32_t weight;
};

}  // namespace

// ---- Blocks of handle memory --------------------------------------------------------------------

void *AllocBytes(LHMemPtr &ptr, int32_t n) {
  if (n < 0) {
    ptr.Release();
    return nullptr;
  }
  return ptr.Alloc(n, 0, NoRelease, 0);
}

uint16_t *AllocWords(LHMemPtr &ptr, int32_t n) {
  if (n < 0 || int64_t{n} * 2 > kMaxBlockBytes) {
    ptr.Release();
    return nullptr;
  }
  return static_cast<uint16_t *>(AllocBytes(ptr, n * 2));
}

LRgbColor *AllocPalette(LHMemPtr &ptr, int32_t n) {
  if (n < 0 || int64_t{n} * 4 > kMaxBlockBytes) {
    ptr.Release();
    return nullptr;
  }
  auto *p = static_cast<LRgbColor *>(AllocBytes(ptr, n * 4));
  if (p) LRgbColor::ConstructArray(p, n);
  return p;
}

LQuantColor *AllocColorCounts(LHMemPtr &ptr, int32_t n) {
  const int64_t bytes = int64_t{n} * static_cast<int64_t>(sizeof(LQuantColor));
  if (n < 0 || bytes > kMaxBlockBytes) {
    ptr.Release();
    return nullptr;
  }
  return static_cast<LQuantColor *>(AllocBytes(ptr, static_cast<int32_t>(bytes)));
}

LHMem HMemFromWords(const uint16_t *words, int32_t n) {
  LHMemPtr block;
  if (n < 1 || !words) return LHMem();
  uint16_t *p = AllocWords(block, n);
  if (!p) return LHMem();
  std::memcpy(p, words, static_cast<size_t>(n) * 2);
  return LHMem(block);
}

LHMem HMemFromColors(const LRgbColor *colors, int32_t n) {
  LHMemPtr block;
  if (n < 1 || !colors) return LHMem();
  LRgbColor *p = AllocPalette(block, n);
  if (!p) return LHMem();
  std::memcpy(static_cast<void *>(p), colors, static_cast<size_t>(n) * 4);
  return LHMem(block);
}

// ---- Creation -----------------------------------------------------------------------------------

int32_t LHBitmap::StrideFor(int format, int width) {
  const int b = BytesPerPixel(format);
  if (b == 0 || width < 0) return -1;
  const int64_t stride = ((int64_t{b} * width + 3) / 4) * 2;
  return stride > INT32_MAX ? -1 : static_cast<int32_t>(stride);
}

LHMemPtr LHBitmap::FromBlocks(const LHBitmapName &name, int width, int height, int stride,
                              int format, int paletteCount, int32_t palette, int32_t pixels) {
  if (pixels == kHMemNone || pixels == 0) return LHMemPtr();
  if (paletteCount > 0 && (palette == kHMemNone || palette == 0)) return LHMemPtr();
  if (width < 0 || height < 0 || stride < 0 || paletteCount < 0) return LHMemPtr();
  // Every operation walks `width` pixels of `height` rows: the blocks must hold them.
  const int64_t words = int64_t{stride} * height;
  if (words > INT32_MAX) return LHMemPtr();
  const int b = BytesPerPixel(format);
  if (b != 0 && int64_t{b} * width > int64_t{stride} * 2) return LHMemPtr();
  if (BlockBytes(Lock(pixels)) < words * 2) return LHMemPtr();
  if (paletteCount > 0 && BlockBytes(Lock(palette)) < int64_t{paletteCount} * 4) return LHMemPtr();

  LHMemPtr header;
  void *raw = header.Alloc(sizeof(LHBitmap), 0, ReleaseBitmap, 0);
  if (!raw) return LHMemPtr();
  auto *bitmap = ::new (raw) LHBitmap;
  bitmap->ownHandle = header.GetHandle();
  bitmap->name = name;
  if (bitmap->name.handle == 0) bitmap->name.handle = kHMemNone;
  if (bitmap->name.handle == kHMemNone) bitmap->name.length = 0;
  AddRef(bitmap->name.handle);
  bitmap->width = width;
  bitmap->height = height;
  bitmap->stride = stride;
  bitmap->size = static_cast<int32_t>(words);
  bitmap->format = format;
  bitmap->paletteCount = paletteCount;
  bitmap->palette = palette == 0 ? kHMemNone : palette;
  AddRef(bitmap->palette);
  bitmap->pixels = pixels;
  AddRef(bitmap->pixels);
  return header;
}

namespace {

// A name block for the text (none for an empty text), held until the new bitmap has its own
// reference.
struct OwnedName {
  LHMem block;
  LHBitmapName name;
};

OwnedName MakeName(const char *text) {
  OwnedName result;
  const size_t length = text ? std::strlen(text) : 0;
  if (length == 0 || length >= static_cast<size_t>(kMaxBlockBytes)) return result;
  LHMemPtr block;
  auto *p = static_cast<char *>(AllocBytes(block, static_cast<int32_t>(length + 1)));
  if (!p) return result;
  std::memcpy(p, text, length + 1);
  result.block = LHMem(block);
  result.name.handle = result.block.GetHandle();
  result.name.length = static_cast<int32_t>(length);
  return result;
}

}  // namespace

LHMemPtr LHBitmap::Create(const char *name, int width, int height, int stride, int format,
                          int paletteCount, const LRgbColor *palette, const uint16_t *pixels) {
  const int64_t words = int64_t{stride} * height;
  if (stride < 0 || height < 0 || words > INT32_MAX / 2 || paletteCount < 0) return LHMemPtr();
  LHMem pixelBlock = HMemFromWords(pixels, static_cast<int32_t>(words));
  LHMem paletteBlock;
  if (paletteCount > 0) {
    paletteBlock = HMemFromColors(palette, paletteCount);
    if (paletteBlock.IsNone()) return LHMemPtr();
  }
  const OwnedName n = MakeName(name);
  return FromBlocks(n.name, width, height, stride, format, paletteCount, paletteBlock.GetHandle(),
                    pixelBlock.GetHandle());
}

LHMemPtr LHBitmap::CreateBlank(const char *name, int width, int height, int format,
                               int paletteCount, const LRgbColor *palette) {
  const int32_t stride = StrideFor(format, width);
  if (stride < 0 || height < 0 || paletteCount < 0) return LHMemPtr();
  LHMemPtr pixels;
  if (!NewPixels(pixels, stride, height)) return LHMemPtr();
  LHMem paletteBlock;
  if (paletteCount > 0) {
    paletteBlock = HMemFromColors(palette, paletteCount);
    if (paletteBlock.IsNone()) return LHMemPtr();
  }
  const OwnedName n = MakeName(name);
  return FromBlocks(n.name, width, height, stride, format, paletteCount, paletteBlock.GetHandle(),
                    pixels.GetHandle());
}

LHMemPtr LHBitmap::CreateIndexed8(const char *name, int width, int height) {
  return CreateBlank(name, width, height, kBitmapIndexed8, kIndexed8Entries, DefaultPalette.data());
}

LHMemPtr LHBitmap::CreateRgb32(const char *name, int width, int height) {
  return CreateBlank(name, width, height, kBitmapRgb32, 0, nullptr);
}

XAString LHBitmap::GetName() const {
  if (name.handle == kHMemNone || name.length <= 0) return XAString();
  const LHMemPtr block = Lock(name.handle);
  if (block.IsNone() || BlockBytes(block) < name.length) return XAString();
  return XAString(block.As<const char>(), name.length);
}

LHMemPtr LHBitmap::Self() const {
  return Lock(ownHandle);
}

// ---- Conversions --------------------------------------------------------------------------------

namespace {

// A new bitmap of the source's name with the given pixel format and palette, sharing the name.
LHMemPtr NewLike(const LHBitmap &src, int width, int height, int stride, int format,
                 int paletteCount, int32_t palette, LHMemPtr &pixels) {
  return LHBitmap::FromBlocks(src.name, width, height, stride, format, paletteCount, palette,
                              pixels.GetHandle());
}

}  // namespace

LHMemPtr LHBitmap::ToRgb32() const {
  if (format & kBitmapRgb32) return Self();
  if (!(format & (kBitmapIndexed8 | kBitmapRgb16))) return LHMemPtr();
  const XAString title = GetName();
  LHMemPtr result = CreateRgb32(title.Text(), width, height);
  if (result.IsNone()) return result;
  auto *out = result.As<LHBitmap>();
  const LHMemPtr sourcePixels = Lock(pixels);
  const LHMemPtr destination = Lock(out->pixels);
  const Pixels in{sourcePixels.As<const uint8_t>(), int64_t{stride} * 2};
  const LHMemPtr paletteBlock = Lock(palette);
  const PaletteView view{paletteBlock.As<const LRgbColor>(), paletteCount};
  for (int64_t y = 0; y < height; ++y) {
    uint8_t *row = destination.As<uint8_t>() + y * out->stride * 2;
    for (int64_t x = 0; x < width; ++x) {
      uint8_t *px = row + 4 * x;
      if (format & kBitmapIndexed8) {
        const LRgbColor c = view.At(in.Row(y)[x]);
        px[0] = c.blue;
        px[1] = c.green;
        px[2] = c.red;
      } else {
        const unsigned p = in.Word(y, x);
        px[0] = static_cast<uint8_t>((p * 8) & 0xFF);
        px[1] = static_cast<uint8_t>((p >> 2) & 0xF8);
        px[2] = static_cast<uint8_t>((p >> 7) & 0xF8);
      }
      px[3] = 0;
    }
  }
  return result;
}

namespace {

// ---- Grey: the stages of LHBitmap::ToGrey ----

// True for an indexed bitmap that is grey already: with to8 its palette is the grey ramp of 256
// entries, else every entry has equal components. False for every other format.
bool IsGreyAlready(const LHBitmap &src, const PaletteView &view, bool to8) {
  if (!(src.format & kBitmapIndexed8) || (src.format & (kBitmapRgb16 | kBitmapRgb32))) return false;
  bool grey = true;
  if (to8) {
    grey = src.paletteCount == kIndexed8Entries;
    for (int i = 0; grey && i < kIndexed8Entries; ++i) {
      const LRgbColor c = view.At(i);
      grey = c.red == i && c.green == i && c.blue == i;
    }
  } else {
    for (int i = 0; grey && i < src.paletteCount; ++i) {
      const LRgbColor c = view.At(i);
      grey = c.red == c.green && c.green == c.blue;
    }
  }
  return grey;
}

// Reads every pixel of src; returns a new 8-bit bitmap on the grey ramp palette holding each
// pixel's grey level (an index past the source's palette keeps its value); empty when memory
// runs out.
LHMemPtr GreyIndexed8(const LHBitmap &src, const PaletteView &view, const Pixels &in) {
  const XAString title = src.GetName();
  LHMemPtr result = LHBitmap::CreateIndexed8(title.Text(), src.width, src.height);
  if (result.IsNone()) return result;
  auto *out = result.As<LHBitmap>();
  const LHMemPtr outPalette = Lock(out->palette);
  const LHMemPtr outPixels = Lock(out->pixels);
  auto *ramp = outPalette.As<LRgbColor>();
  for (int i = 0; i < kIndexed8Entries; ++i)
    ramp[i].red = ramp[i].green = ramp[i].blue = static_cast<uint8_t>(i);
  uint8_t levels[kIndexed8Entries];
  for (int j = 0; j < kIndexed8Entries; ++j) {
    if (j < src.paletteCount) {
      const LRgbColor c = view.At(j);
      levels[j] = static_cast<uint8_t>(Luminance(c.red, c.green, c.blue));
    } else {
      levels[j] = static_cast<uint8_t>(j);
    }
  }
  for (int64_t y = 0; y < src.height; ++y) {
    uint8_t *row = outPixels.As<uint8_t>() + y * out->stride * 2;
    for (int64_t x = 0; x < src.width; ++x) {
      if (src.format & kBitmapRgb32) {
        const uint8_t *p = in.Row(y) + 4 * x;
        row[x] = static_cast<uint8_t>(Luminance(p[2], p[1], p[0]));
      } else if (src.format & kBitmapRgb16) {
        int r, g, b;
        Widen(in.Word(y, x), &r, &g, &b);
        row[x] = static_cast<uint8_t>(Luminance(r, g, b));
      } else {
        row[x] = levels[in.Row(y)[x]];
      }
    }
  }
  return result;
}

// Reads the palette of an indexed src; returns a new bitmap over the same pixels whose palette
// holds the grey level of each entry (pad bytes kept); empty when memory runs out.
LHMemPtr GreyPalette(const LHBitmap &src, const PaletteView &view) {
  LHMemPtr greyPalette;
  LRgbColor *entries = AllocPalette(greyPalette, src.paletteCount);
  if (!entries && src.paletteCount > 0) return LHMemPtr();
  for (int j = 0; j < src.paletteCount; ++j) {
    const LRgbColor c = view.At(j);
    const auto g = static_cast<uint8_t>(Luminance(c.red, c.green, c.blue));
    entries[j].pad = c.pad;
    entries[j].red = entries[j].green = entries[j].blue = g;
  }
  return LHBitmap::FromBlocks(
      src.name, src.width, src.height, src.stride, src.format, src.paletteCount,
      src.paletteCount > 0 ? greyPalette.GetHandle() : kHMemNone, src.pixels);
}

// Reads every pixel of a 16-bit or 32-bit src; returns a new bitmap of the same format with the
// pixel's grey level in all three components (the 32-bit fourth byte kept); empty when memory
// runs out.
LHMemPtr GreyPixels(const LHBitmap &src, const Pixels &in) {
  LHMemPtr outPixels;
  uint8_t *dst = NewPixels(outPixels, src.stride, src.height);
  if (!dst) return LHMemPtr();
  for (int64_t y = 0; y < src.height; ++y) {
    uint8_t *row = dst + y * int64_t{src.stride} * 2;
    for (int64_t x = 0; x < src.width; ++x) {
      if (src.format & kBitmapRgb32) {
        const uint8_t *p = in.Row(y) + 4 * x;
        const auto g = static_cast<uint8_t>(Luminance(p[2], p[1], p[0]));
        row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = g;
        row[4 * x + 3] = p[3];
      } else {
        int r, g, b;
        Widen(in.Word(y, x), &r, &g, &b);
        // The 8-bit level cut to the 5 bits of a 16-bit component.
        const auto q = static_cast<unsigned>(Luminance(r, g, b) >> 3);
        const unsigned word = q | (q << 5) | (q << 10);
        row[2 * x] = static_cast<uint8_t>(word & 0xFF);
        row[2 * x + 1] = static_cast<uint8_t>(word >> 8);
      }
    }
  }
  return NewLike(src, src.width, src.height, src.stride, src.format, src.paletteCount, src.palette,
                 outPixels);
}

}  // namespace

LHMemPtr LHBitmap::ToGrey(bool to8) const {
  // Rows of a format without a known pixel layout were never checked against the width.
  if (BytesPerPixel(format) == 0) return LHMemPtr();
  const LHMemPtr paletteBlock = Lock(palette);
  const PaletteView view{paletteBlock.As<const LRgbColor>(), paletteCount};
  const LHMemPtr sourcePixels = Lock(pixels);
  const Pixels in{sourcePixels.As<const uint8_t>(), int64_t{stride} * 2};

  if (IsGreyAlready(*this, view, to8)) return Self();
  if (to8) return GreyIndexed8(*this, view, in);
  // A known layout without 16-bit or 32-bit pixels is indexed.
  if (!(format & (kBitmapRgb16 | kBitmapRgb32))) return GreyPalette(*this, view);
  return GreyPixels(*this, in);
}

namespace {

// ---- Median cut: the stages of LHBitmap::Quantize ----

// What the quantiser reads of its source: one colour record per palette entry of an indexed
// source, else one per 15-bit colour code.
struct QuantSource {
  int32_t format;
  bool indexed;
  int32_t recordCount;
  Pixels in;
  PaletteView view;

  // The record of a source pixel (indices held inside the palette).
  int32_t KeyAt(int64_t y, int64_t x) const {
    if (format & kBitmapRgb32) {
      const uint8_t *p = in.Row(y) + 4 * x;
      return (p[2] >> 3) * 1024 + (p[1] >> 3) * 32 + (p[0] >> 3);
    }
    if (format & kBitmapRgb16) return static_cast<int32_t>(in.Word(y, x) & 0x7FFF);
    const int v = in.Row(y)[x];
    return v < recordCount ? v : recordCount - 1;
  }
};

// 1. Reads src's palette; fills a new block with src.recordCount records, each with its index,
// its colour and a count of 0; null when memory runs out.
LQuantColor *NewRecords(LHMemPtr &block, const QuantSource &src) {
  LQuantColor *rec = AllocColorCounts(block, src.recordCount);
  if (!rec) return nullptr;
  for (int32_t i = 0; i < src.recordCount; ++i) {
    int r, g, b;
    if (src.indexed) {
      const LRgbColor c = src.view.At(i);
      r = c.red, g = c.green, b = c.blue;
    } else {
      r = ((i >> 10) & 31) * 8, g = ((i >> 5) & 31) * 8, b = (i & 31) * 8;
    }
    rec[i] = LQuantColor{i, r * 65536 + g * 256 + b, 0};
  }
  return rec;
}

// 2. Reads width x height pixels of src; adds each to the count of its record.
void CountPixels(const QuantSource &src, int32_t width, int32_t height, LQuantColor *rec) {
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) ++rec[src.KeyAt(y, x)].count;
}

// 3. Moves the records with pixels to the front of rec[count], keeping their order; returns how
// many there are, *total gets the sum of their counts.
int32_t CompactRecords(LQuantColor *rec, int32_t count, int64_t *total) {
  int32_t used = 0;
  *total = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (rec[i].count > 0) {
      *total += rec[i].count;
      rec[used++] = rec[i];
    }
  }
  return used;
}

// 4. Splits rec[used] into at most n boxes (boxes: [n]), each time the heaviest box that holds
// more than one record, along its widest channel at its weighted median; returns the box count.
int MedianCut(LQuantColor *rec, int32_t used, int64_t total, int n, QuantBox *boxes) {
  int boxCount = 1;
  boxes[0] = QuantBox{0, used, static_cast<int32_t>(total > INT32_MAX ? INT32_MAX : total)};
  while (boxCount < n) {
    int chosen = -1;
    for (int i = 0; i < boxCount; ++i) {
      if (boxes[i].records > 1 && (chosen < 0 || boxes[i].weight > boxes[chosen].weight))
        chosen = i;
    }
    if (chosen < 0) break;
    QuantBox &box = boxes[chosen];
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int32_t i = box.first; i < box.first + box.records; ++i) {
      for (int c = 0; c < 3; ++c) {
        const int v = ChannelByte(rec[i], c);
        if (v < lo[c]) lo[c] = v;
        if (v > hi[c]) hi[c] = v;
      }
    }
    const int range[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
    const int channel =
        (range[0] > range[1] && range[0] > range[2]) ? 0 : (range[1] > range[2] ? 1 : 2);
    SortRecords(rec, box.first, box.first + box.records - 1, channel);
    int32_t k = 0;
    int64_t s = 0;
    while (s < box.weight / 2 && k < box.records - 1) s += rec[box.first + k++].count;
    boxes[boxCount++] =
        QuantBox{box.first + k, box.records - k, static_cast<int32_t>(box.weight - s)};
    box.records = k;
    box.weight = static_cast<int32_t>(s);
  }
  return boxCount;
}

// 5. Reads the records of each box; fills a new block with one palette entry per box, the
// count-weighted mean of its colours; null when memory runs out.
LRgbColor *MeanColours(LHMemPtr &block, const LQuantColor *rec, const QuantBox *boxes,
                       int boxCount) {
  LRgbColor *entries = AllocPalette(block, boxCount);
  if (!entries) return nullptr;
  for (int i = 0; i < boxCount; ++i) {
    int64_t sum[3] = {0, 0, 0}, count = 0;
    for (int32_t r = boxes[i].first; r < boxes[i].first + boxes[i].records; ++r) {
      for (int c = 0; c < 3; ++c) sum[c] += int64_t{rec[r].count} * ChannelByte(rec[r], c);
      count += rec[r].count;
    }
    int mean[3] = {0, 0, 0};
    for (int c = 0; c < 3 && count > 0; ++c) {
      const int64_t m = sum[c] / count;
      mean[c] = m > 255 ? 255 : static_cast<int>(m);
    }
    entries[i].pad = 0;
    entries[i].red = static_cast<uint8_t>(mean[0]);
    entries[i].green = static_cast<uint8_t>(mean[1]);
    entries[i].blue = static_cast<uint8_t>(mean[2]);
  }
  return entries;
}

// 6. Fills a new block of src.recordCount bytes mapping each record's key to its new palette
// entry: for an indexed source the nearest entry by squared distance, else the entry of its box;
// keys without pixels map to 0. Null when memory runs out.
uint8_t *MapRecords(LHMemPtr &block, const QuantSource &src, const LQuantColor *rec, int32_t used,
                    const QuantBox *boxes, int boxCount, const LRgbColor *entries) {
  auto *map = static_cast<uint8_t *>(AllocBytes(block, src.recordCount));
  if (!map) return nullptr;
  std::memset(map, 0, static_cast<size_t>(src.recordCount));
  if (src.indexed) {
    for (int32_t r = 0; r < used; ++r) {
      const int cr = ChannelByte(rec[r], 0), cg = ChannelByte(rec[r], 1),
                cb = ChannelByte(rec[r], 2);
      int best = 0, bestDistance = 0;
      for (int e = 0; e < boxCount; ++e) {
        const int dr = entries[e].red - cr, dg = entries[e].green - cg, db = entries[e].blue - cb;
        const int d = dr * dr + dg * dg + db * db;
        if (e == 0 || d < bestDistance) {
          best = e;
          bestDistance = d;
        }
      }
      map[rec[r].index] = static_cast<uint8_t>(best);
    }
  } else {
    for (int i = 0; i < boxCount; ++i)
      for (int32_t r = boxes[i].first; r < boxes[i].first + boxes[i].records; ++r)
        map[rec[r].index] = static_cast<uint8_t>(i);
  }
  return map;
}

// 7. Reads width x height pixels of src; fills a new 8-bit pixel block of rows of outStride words
// with the mapped entry of each; null when memory runs out.
uint8_t *MapPixels(LHMemPtr &block, const QuantSource &src, const uint8_t *map, int32_t width,
                   int32_t height, int32_t outStride) {
  uint8_t *dst = NewPixels(block, outStride, height);
  if (!dst) return nullptr;
  for (int64_t y = 0; y < height; ++y) {
    uint8_t *row = dst + y * int64_t{outStride} * 2;
    for (int64_t x = 0; x < width; ++x) row[x] = map[src.KeyAt(y, x)];
  }
  return dst;
}

}  // namespace

LHMemPtr LHBitmap::Quantize(int n) const {
  if (n < 1) n = 1;
  if (n > kIndexed8Entries) n = kIndexed8Entries;
  const bool indexed = (format & kBitmapIndexed8) && !(format & (kBitmapRgb16 | kBitmapRgb32));
  if (indexed && paletteCount <= n) return Self();
  if (!(format & (kBitmapIndexed8 | kBitmapRgb16 | kBitmapRgb32))) return LHMemPtr();

  const LHMemPtr paletteBlock = Lock(palette);
  const LHMemPtr sourcePixels = Lock(pixels);
  const QuantSource src{format, indexed,
                        indexed ? (paletteCount > 0 ? paletteCount : 1) : kColourCodes,
                        Pixels{sourcePixels.As<const uint8_t>(), int64_t{stride} * 2},
                        PaletteView{paletteBlock.As<const LRgbColor>(), paletteCount}};

  // The stages 1 to 7 in order; the four blocks live until the result holds its own references.
  LHMemPtr recordBlock, paletteOut, mapBlock, pixelsOut;
  LQuantColor *rec = NewRecords(recordBlock, src);
  if (!rec) return LHMemPtr();
  CountPixels(src, width, height, rec);
  int64_t total = 0;
  const int32_t used = CompactRecords(rec, src.recordCount, &total);
  QuantBox boxes[kIndexed8Entries];
  const int boxCount = MedianCut(rec, used, total, n, boxes);
  const LRgbColor *entries = MeanColours(paletteOut, rec, boxes, boxCount);
  if (!entries) return LHMemPtr();
  const uint8_t *map = MapRecords(mapBlock, src, rec, used, boxes, boxCount, entries);
  if (!map) return LHMemPtr();
  const int32_t outStride = StrideFor(kBitmapIndexed8, width);
  if (!MapPixels(pixelsOut, src, map, width, height, outStride)) return LHMemPtr();
  return FromBlocks(name, width, height, outStride, kBitmapIndexed8, boxCount,
                    paletteOut.GetHandle(), pixelsOut.GetHandle());
}

LHMemPtr LHBitmap::ToIndexed8() const {
  if ((format & kBitmapIndexed8) && !(format & (kBitmapRgb16 | kBitmapRgb32))) return Self();
  return Quantize(kIndexed8Entries);
}

// ---- Scaling ------------------------------------------------------------------------------------

namespace {

// Nearest-neighbour copy of the window x, y, regionWidth, regionHeight into newWidth x newHeight
// pixels (negative: mirrored), repeating the bitmap where the window reaches past it. Positions are
// 16.16 fixed point in 64 bits, so that wide bitmaps cannot overflow them.
LHMemPtr ScaleWindow(const LHBitmap &src, int newWidth, int newHeight, int x, int y,
                     int regionWidth, int regionHeight) {
  const int b = BytesPerPixel(src.format);
  const int64_t w = newWidth < 0 ? -int64_t{newWidth} : newWidth;
  const int64_t h = newHeight < 0 ? -int64_t{newHeight} : newHeight;
  if (b == 0 || w == 0 || h == 0 || src.width <= 0 || src.height <= 0 || w > INT32_MAX ||
      h > INT32_MAX)
    return LHMemPtr();
  const int32_t outStride = LHBitmap::StrideFor(src.format, static_cast<int>(w));
  if (outStride < 0) return LHMemPtr();
  LHMemPtr outPixels;
  uint8_t *dst = NewPixels(outPixels, outStride, h);
  if (!dst) return LHMemPtr();
  const LHMemPtr sourcePixels = Lock(src.pixels);
  const Pixels in{sourcePixels.As<const uint8_t>(), int64_t{src.stride} * 2};

  const int64_t fullWidth = int64_t{src.width} * 65536;
  int64_t step = (int64_t{regionWidth} * 65536) / w;
  int64_t start = int64_t{x} * 65536;
  if (newWidth < 0) {
    start = (int64_t{x} + regionWidth) * 65536 - 1;
    step = -step;
  }
  start = Wrap(start, fullWidth);
  for (int64_t j = 0; j < h; ++j) {
    int64_t r = (j * regionHeight) / h;
    if (newHeight < 0) r = regionHeight - r - 1;
    r = Wrap(r + y, src.height);
    const uint8_t *srcRow = in.Row(r);
    uint8_t *row = dst + j * int64_t{outStride} * 2;
    int64_t x16 = start;
    for (int64_t i = 0; i < w; ++i) {
      std::memcpy(row + b * i, srcRow + b * (x16 >> 16), static_cast<size_t>(b));
      x16 = Wrap(x16 + step, fullWidth);
    }
  }
  return NewLike(src, static_cast<int>(w), static_cast<int>(h), outStride, src.format,
                 src.paletteCount, src.palette, outPixels);
}

}  // namespace

LHMemPtr LHBitmap::Scaled(int newWidth, int newHeight) const {
  if (newWidth == width && newHeight == height) return Self();
  return ScaleWindow(*this, newWidth, newHeight, 0, 0, width, height);
}

namespace {

// A block's darkest and brightest pixels so far (ShrunkKeepingInk).
struct InkCell {
  int darkest, brightest;
  const uint8_t *darkestAt, *brightestAt;
};

// The rows [r0, r1) of one row of blocks, whose columns start at starts[0..w] (the last: the
// width), into cells[w]; greyAt(row, x) gives the grey of pixel x of a row, bytesPerPixel its
// place. Returns the sum of the greys read.
template <typename GreyAt>
int64_t ReadBlocks(const Pixels &in, int64_t r0, int64_t r1, const int64_t *starts, int64_t w,
                   int bytesPerPixel, InkCell *cells, GreyAt greyAt) {
  int64_t sum = 0;
  for (int64_t i = 0; i < w; ++i) cells[i] = InkCell{256, -1, nullptr, nullptr};
  for (int64_t r = r0; r < r1; ++r) {
    const uint8_t *row = in.Row(r);
    for (int64_t i = 0; i < w; ++i) {
      InkCell &c = cells[i];
      for (int64_t x = starts[i]; x < starts[i + 1]; ++x) {
        const int g = greyAt(row, x);
        sum += g;
        if (g < c.darkest) c.darkest = g, c.darkestAt = row + bytesPerPixel * x;
        if (g > c.brightest) c.brightest = g, c.brightestAt = row + bytesPerPixel * x;
      }
    }
  }
  return sum;
}

// The W x H picture `in` (colourAt(row, x, bgra) gives a pixel's blue, green, red and fourth
// byte) shrunk to out, w x h 32-bit pixels, each the average of the area it covers: pixels cut by
// an edge of it count by the share they lie inside (a box filter), so that a pattern finer than
// the new pixels averages alike in each, whatever the sizes' ratio. Reckoned in 1/w of a pixel
// across and 1/h down, where both sizes are whole numbers: pixel x spans [x w, (x + 1) w), new
// pixel i spans [i W, (i + 1) W). Each source row is read once; two new rows are summed at a time.
// False when memory runs out.
template <typename ColourAt>
bool AverageBlocks(const Pixels &in, int64_t W, int64_t H, LHBitmap &out, ColourAt colourAt) {
  const int64_t w = out.width, h = out.height;
  const size_t cells = static_cast<size_t>(w) * 4;
  std::unique_ptr<int64_t[]> rowSums(new (std::nothrow) int64_t[cells]);
  std::unique_ptr<int64_t[]> sums(new (std::nothrow) int64_t[2 * cells]);
  if (!rowSums || !sums) return false;
  std::fill(sums.get(), sums.get() + 2 * cells, 0);
  const LHMemPtr outPixels = LHMemPtr(LHMem::FromHandle(out.pixels));
  auto *dst = outPixels.As<uint8_t>();
  const int64_t outRowBytes = int64_t{out.stride} * 2;
  const int64_t whole = W * H;  // a new pixel's area
  int64_t j = 0;                // the new row the first half of sums holds
  for (int64_t r = 0; r < H; ++r) {
    std::fill(rowSums.get(), rowSums.get() + cells, 0);
    const uint8_t *row = in.Row(r);
    for (int64_t x = 0; x < W; ++x) {
      int bgra[4];
      colourAt(row, x, bgra);
      const int64_t from = x * w, to = from + w;
      const int64_t i = from / W;
      const int64_t split = std::min(to, (i + 1) * W);
      for (int k = 0; k < 4; ++k) rowSums[4 * i + k] += (split - from) * bgra[k];
      if (split < to) {
        for (int k = 0; k < 4; ++k) rowSums[4 * (i + 1) + k] += (to - split) * bgra[k];
      }
    }
    const int64_t from = r * h, to = from + h;
    const int64_t split = std::min(to, (j + 1) * H);
    for (size_t c = 0; c < cells; ++c) {
      sums[c] += (split - from) * rowSums[c];
      sums[cells + c] += (to - split) * rowSums[c];
    }
    if (split < to || to == (j + 1) * H) {
      // New row j is whole: written, and the next takes its place.
      uint8_t *o = dst + j * outRowBytes;
      for (size_t c = 0; c < cells; ++c) o[c] = static_cast<uint8_t>((sums[c] + whole / 2) / whole);
      std::copy(sums.get() + cells, sums.get() + 2 * cells, sums.get());
      std::fill(sums.get() + cells, sums.get() + 2 * cells, 0);
      if (++j == h) break;
    }
  }
  return true;
}

}  // namespace

LHMemPtr LHBitmap::ShrunkKeepingInk(int newWidth, int newHeight, ShrinkTones *tones) const {
  if (newWidth == width && newHeight == height) return Self();
  const int b = BytesPerPixel(format);
  if (b == 0 || newWidth < 1 || newHeight < 1 || newWidth > width || newHeight > height)
    return LHMemPtr();
  const int32_t outStride = StrideFor(format, newWidth);
  if (outStride < 0) return LHMemPtr();
  const int64_t w = newWidth, h = newHeight;
  std::unique_ptr<int64_t[]> starts(new (std::nothrow) int64_t[static_cast<size_t>(w) + 1]);
  std::unique_ptr<InkCell[]> cells(new (std::nothrow) InkCell[static_cast<size_t>(w)]);
  if (!starts || !cells) return LHMemPtr();
  for (int64_t i = 0; i <= w; ++i) starts[i] = i * width / w;
  // Both shrunk pictures are made in the one pass; the page's tone picks one at the end.
  LHMemPtr darkBlock, lightBlock;
  uint8_t *dark = NewPixels(darkBlock, outStride, h);
  uint8_t *light = dark ? NewPixels(lightBlock, outStride, h) : nullptr;
  if (!light) return LHMemPtr();
  const LHMemPtr sourcePixels = Lock(pixels);
  const Pixels in{sourcePixels.As<const uint8_t>(), int64_t{stride} * 2};
  // The greys of ToGrey: the pick is the same on the grey copy.
  const LHMemPtr paletteBlock = Lock(palette);
  const PaletteView view{paletteBlock.As<const LRgbColor>(), paletteCount};
  uint8_t levels[256] = {};
  if (b == 1) {
    for (int v = 0; v < 256; ++v) {
      const LRgbColor c = view.At(v);
      levels[v] = static_cast<uint8_t>(v < paletteCount ? Luminance(c.red, c.green, c.blue) : v);
    }
  }
  int64_t sum = 0, darkSum = 0, lightSum = 0, mixed = 0;
  int darkest = 255, brightest = 0;
  for (int64_t j = 0; j < h; ++j) {
    const int64_t r0 = j * height / h, r1 = (j + 1) * height / h;
    if (b == 4) {
      sum += ReadBlocks(in, r0, r1, starts.get(), w, b, cells.get(),
                        [](const uint8_t *row, int64_t x) {
                          return Luminance(row[4 * x + 2], row[4 * x + 1], row[4 * x]);
                        });
    } else if (b == 2) {
      sum += ReadBlocks(in, r0, r1, starts.get(), w, b, cells.get(),
                        [](const uint8_t *row, int64_t x) {
                          int r, g, bl;
                          Widen(row[2 * x] | (row[2 * x + 1] << 8), &r, &g, &bl);
                          return Luminance(r, g, bl);
                        });
    } else {
      sum += ReadBlocks(in, r0, r1, starts.get(), w, b, cells.get(),
                        [&levels](const uint8_t *row, int64_t x) { return int{levels[row[x]]}; });
    }
    const int64_t at = j * int64_t{outStride} * 2;
    for (int64_t i = 0; i < w; ++i) {
      const InkCell &c = cells[i];
      std::memcpy(dark + at + b * i, c.darkestAt, static_cast<size_t>(b));
      std::memcpy(light + at + b * i, c.brightestAt, static_cast<size_t>(b));
      const int64_t area = (r1 - r0) * (starts[i + 1] - starts[i]);
      darkSum += c.darkest * area;
      lightSum += c.brightest * area;
      darkest = std::min(darkest, c.darkest);
      brightest = std::max(brightest, c.brightest);
      mixed += c.brightest - c.darkest >= kMixedBlockContrast ? 1 : 0;
    }
  }
  // A light page (mean grey 128 or more) carries dark ink, a dark page light ink.
  const int64_t pixelCount = int64_t{width} * height;
  const bool lightPage = sum >= int64_t{128} * pixelCount;
  const int64_t picked = lightPage ? darkSum : lightSum;
  // A pattern finer than the blocks: nearly every block holds both tones, and the pick moves the
  // mean far. Thin ink alone leaves blocks of page between its lines, however far it moves it.
  const bool average = std::abs(picked - sum) > kMostShrinkToneShift * pixelCount &&
                       mixed * kMixedBlocksOf >= (kMixedBlocksOf - 1) * w * h;
  if (tones) *tones = ShrinkTones{darkest, brightest, average};
  if (!average) {
    return NewLike(*this, newWidth, newHeight, outStride, format, paletteCount, palette,
                   lightPage ? darkBlock : lightBlock);
  }
  // The pick would change what the picture shows: its average instead, read in a second pass.
  darkBlock = LHMemPtr();
  lightBlock = LHMemPtr();
  const XAString title = GetName();
  LHMemPtr averaged = CreateRgb32(title.Text(), newWidth, newHeight);
  if (averaged.IsNone()) return averaged;
  LHBitmap &out = *averaged.As<LHBitmap>();
  bool made = false;
  if (b == 4) {
    made = AverageBlocks(in, width, height, out, [](const uint8_t *row, int64_t x, int(&c)[4]) {
      const uint8_t *p = row + 4 * x;
      c[0] = p[0], c[1] = p[1], c[2] = p[2], c[3] = p[3];
    });
  } else if (b == 2) {
    made = AverageBlocks(in, width, height, out, [](const uint8_t *row, int64_t x, int(&c)[4]) {
      Widen(row[2 * x] | (row[2 * x + 1] << 8), &c[2], &c[1], &c[0]);
      c[3] = 0;
    });
  } else {
    // An index past the palette is the grey of its value, as ToGrey takes it.
    LRgbColor colours[256] = {};
    for (int v = 0; v < 256; ++v) {
      if (v < paletteCount) {
        colours[v] = view.At(v);
      } else {
        colours[v].red = colours[v].green = colours[v].blue = static_cast<uint8_t>(v);
      }
    }
    made = AverageBlocks(in, width, height, out,
                         [&colours](const uint8_t *row, int64_t x, int(&c)[4]) {
                           const LRgbColor &p = colours[row[x]];
                           c[0] = p.blue, c[1] = p.green, c[2] = p.red, c[3] = 0;
                         });
  }
  return made ? averaged : LHMemPtr();
}

LHMemPtr LHBitmap::ScaledRegion(int newWidth, int newHeight, int x, int y, int regionWidth,
                                int regionHeight) const {
  if (x == 0 && y == 0 && regionWidth == width && regionHeight == height)
    return Scaled(newWidth, newHeight);
  return ScaleWindow(*this, newWidth, newHeight, x, y, regionWidth, regionHeight);
}

LHMemPtr LHBitmap::ScaledClipped(int x, int y, int w, int h, int tx, int ty, int tw, int th, int cx,
                                 int cy, int cw, int ch, int *outX, int *outY, int *outW,
                                 int *outH) const {
  int sx, sy, sw, sh, dx, dy, dw, dh;
  if (!ClipStretchRect(x, y, w, h, tx, ty, tw, th, cx, cy, cw, ch, &sx, &sy, &sw, &sh, &dx, &dy,
                       &dw, &dh))
    return LHMemPtr();
  *outX = dx;
  *outY = dy;
  *outW = dw;
  *outH = dh;
  return ScaledRegion(dw, dh, sx, sy, sw, sh);
}

namespace {

// One axis of ClipStretchRect. False when nothing of it is visible.
bool ClipAxis(int64_t s, int64_t sw, int64_t d, int64_t dw, int64_t c, int64_t cw, int64_t *visS,
              int64_t *visSw, int64_t *visD, int64_t *visDw) {
  if (sw <= 0 || dw <= 0) return false;
  int64_t cut = 0, left = d;
  if (d < c) {
    cut = ((c - d) * sw) / dw;
    left = d + (dw * cut) / sw;
  }
  int64_t right = d + dw;
  if (c + cw < right) {
    const int64_t n = ((c + cw - d) * sw + dw - 1) / dw;
    right = d + (dw * n) / sw;
    sw = n;
  }
  *visS = s + cut;
  *visSw = sw - cut;
  *visD = left;
  *visDw = right - left;
  return left < right;
}

int ToInt(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int>(v));
}

}  // namespace

bool ClipStretchRect(int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh, int cx, int cy,
                     int cw, int ch, int *visSx, int *visSy, int *visSw, int *visSh, int *visDx,
                     int *visDy, int *visDw, int *visDh) {
  int64_t s[4] = {}, d[4] = {};
  const bool xVisible = ClipAxis(sx, sw, dx, dw, cx, cw, &s[0], &s[2], &d[0], &d[2]);
  const bool yVisible = ClipAxis(sy, sh, dy, dh, cy, ch, &s[1], &s[3], &d[1], &d[3]);
  if (!xVisible || !yVisible) return false;
  *visSx = ToInt(s[0]);
  *visSy = ToInt(s[1]);
  *visSw = ToInt(s[2]);
  *visSh = ToInt(s[3]);
  *visDx = ToInt(d[0]);
  *visDy = ToInt(d[1]);
  *visDw = ToInt(d[2]);
  *visDh = ToInt(d[3]);
  return true;
}
