// Loading a bitmap into the trace planes, the tracer's main routine and the common bitmap road.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <emmintrin.h>

#include "picture/bitmap/lhbitmap.h"
#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "pipeline/picsteps.h"
#include "tracer/tracebitmap.h"

namespace {

LHMemPtr LockHandle(int32_t handle) {
  return LHMemPtr(LHMem::FromHandle(handle));
}

// Makes image the 3 x 3 image of zeros in the chosen plane.
void MakeEmpty(LTraceBitmap &image, bool levelPlane) {
  image.width = image.height = 3;
  if (levelPlane) {
    image.Level(1, 1) = 0;
    image.ExtendLevelsBorder();
  } else {
    image.Pixel(1, 1) = 0;
    image.ExtendPixelsBorder();
  }
}

// The colours (0x00RRGGBB) of the w x h bitmap source into the colour image's levels, with a
// repeated border.
void LoadColours(const LHMemPtr &source, LTraceBitmap &colours, int w, int h) {
  const auto *s = source.As<LHBitmap>();
  const LHMemPtr srcPixels = LockHandle(s->pixels);
  const LHMemPtr srcPalette = LockHandle(s->palette);
  const auto *bytes = srcPixels.IsNone() ? nullptr : srcPixels.As<const uint8_t>();
  const auto *palette = srcPalette.IsNone() ? nullptr : srcPalette.As<const LRgbColor>();
  colours.width = w;
  colours.height = h;
  const int format = s->format & 7;
  for (int r = 0; r < h; ++r) {
    int32_t *dst = colours.levels + (r + 1) * kTracePitch + 1;
    if (!bytes) {
      for (int c = 0; c < w; ++c) dst[c] = 0;
      continue;
    }
    const uint8_t *row = bytes + size_t{2} * static_cast<size_t>(s->stride) * r;
    for (int c = 0; c < w; ++c) {
      int32_t v = 0;
      if (format == kBitmapRgb32) {
        v = row[4 * c] | (row[4 * c + 1] << 8) | (row[4 * c + 2] << 16);
      } else if (format == kBitmapRgb16) {
        const int p = row[2 * c] | (row[2 * c + 1] << 8);
        v = ((p & 0x7C00) << 9) | ((p & 0x3E0) << 6) | ((p & 0x1F) << 3);
      } else if (format == kBitmapIndexed8 && palette && s->paletteCount > 0) {
        // A pixel past the palette (a damaged file) takes the last entry.
        const int i = std::min<int>(row[c], s->paletteCount - 1);
        v = (palette[i].red << 16) | (palette[i].green << 8) | palette[i].blue;
      }
      dst[c] = v;
    }
  }
  colours.width += 2;
  colours.height += 2;
  colours.ExtendLevelsBorder();
}

// The border columns of a row of the pixel plane just written (width pixels from out on): each
// repeats its neighbour, set while the row is at hand rather than in a pass down the columns.
void RepeatEnds(uint8_t *out, int width) {
  out[-1] = out[0];
  out[width] = out[width - 1];
}

// Row r's run of equal rows (runs[r]: the rows up to it, itself included, equal to it), from the
// run of the row above; out is row r as just written, the row above still in the cache beside it.
void NoteRun(const uint8_t *out, int width, int r, int32_t *runs) {
  runs[r] = r > 0 && std::memcmp(out, out - kTracePitch, static_cast<size_t>(width)) == 0
                ? runs[r - 1] + 1
                : 1;
}

// The grey of a bitmap that fits the planes unscaled, read straight into the pixel plane from
// dst on (rows kTracePitch apart) with ToGrey's arithmetic, so that no grey copy is made, and
// the border columns beside each row (RepeatEnds); with each row, its run of equal rows into runs
// (room for the bitmap's height). An indexed row whose indices are those of the row above is not
// written at all (nor converted): its grey is that row's, which PixelRow reads through the runs.
// False (nothing read) for a bitmap of another size or of a format left to ToGrey.
bool ReadGrey(const LHBitmap &b, uint8_t *dst, int32_t *runs) {
  const bool rgb32 = b.format & kBitmapRgb32;
  const bool indexed = (b.format & kBitmapIndexed8) && !(b.format & kBitmapRgb16);
  if (!(rgb32 || indexed) || b.width < 1 || b.height < 1 || b.width > kTraceMaxPicture ||
      b.height > kTraceMaxPicture)
    return false;
  const LHMemPtr block = LockHandle(b.pixels);
  if (block.IsNone()) return false;
  const auto *bytes = block.As<const uint8_t>();
  const size_t rowBytes = size_t{2} * static_cast<size_t>(b.stride);
  auto grey = [](int r, int g, int bl) {
    return static_cast<uint8_t>(
        (kGreyWeightRed * r + kGreyWeightGreen * g + kGreyWeightBlue * bl) >> kGreyWeightShift);
  };
  if (rgb32) {
    // Four pixels at a time: each pair of 16-bit products summed by pmaddwd, then the two sums
    // of a pixel added (the weights fit 16 bits, the sums 32).
    const __m128i weights = _mm_setr_epi16(kGreyWeightBlue, kGreyWeightGreen, kGreyWeightRed, 0,
                                           kGreyWeightBlue, kGreyWeightGreen, kGreyWeightRed, 0);
    const __m128i zero = _mm_setzero_si128();
    auto four = [&](const uint8_t *p) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights);
      const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights);
      // lo: b0g0, r0, b1g1, r1; hi: the same of pixels 2 and 3.
      const __m128i even = _mm_castps_si128(
          _mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i odd = _mm_castps_si128(
          _mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(3, 1, 3, 1)));
      return _mm_srli_epi32(_mm_add_epi32(even, odd), kGreyWeightShift);
    };
    for (int r = 0; r < b.height; ++r) {
      const uint8_t *row = bytes + rowBytes * r;
      uint8_t *out = dst + r * kTracePitch;
      int c = 0;
      for (; c + 16 <= b.width; c += 16) {
        const __m128i a = _mm_packs_epi32(four(row + 4 * c), four(row + 4 * c + 16));
        const __m128i d = _mm_packs_epi32(four(row + 4 * c + 32), four(row + 4 * c + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), _mm_packus_epi16(a, d));
      }
      for (; c < b.width; ++c) out[c] = grey(row[4 * c + 2], row[4 * c + 1], row[4 * c]);
      RepeatEnds(out, b.width);
      NoteRun(out, b.width, r, runs);
    }
    return true;
  }
  // An index past the palette keeps its value.
  const LHMemPtr paletteBlock = LockHandle(b.palette);
  const auto *palette = paletteBlock.IsNone() ? nullptr : paletteBlock.As<const LRgbColor>();
  uint8_t levels[256];
  for (int j = 0; j < 256; ++j) {
    levels[j] = static_cast<uint8_t>(j);
    if (j >= b.paletteCount) continue;
    const LRgbColor c = palette ? palette[j] : LRgbColor{0, 0, 0, 0};
    levels[j] = grey(c.red, c.green, c.blue);
  }
  bool same = true;
  for (int j = 0; j < 256 && same; ++j) same = levels[j] == j;
  const uint8_t *first = nullptr;  // the first row of the run above, as written
  const int w = b.width;           // in hand: the rows' stores could alias it
  for (int r = 0; r < b.height; ++r) {
    const uint8_t *row = bytes + rowBytes * r;
    if (r > 0 && std::memcmp(row, row - rowBytes, static_cast<size_t>(w)) == 0) {
      runs[r] = runs[r - 1] + 1;
      continue;
    }
    uint8_t *out = dst + r * kTracePitch;
    if (same) {
      int c = 0;
      for (; c + 16 <= w; c += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + c)));
      for (; c < w; ++c) out[c] = row[c];
    } else {
      for (int c = 0; c < w; ++c) out[c] = levels[row[c]];
    }
    RepeatEnds(out, w);
    // Other indices may still give the same greys (never with the grey ramp's own).
    if (!same && first && std::memcmp(out, first, static_cast<size_t>(w)) == 0) {
      runs[r] = runs[r - 1] + 1;
    } else {
      runs[r] = 1;
      first = out;
    }
  }
  return true;
}

// The greys of the w x h bitmap's outermost rows and columns (as ToGrey makes them), counted as
// NoteBorderGreys counts the plane's, and the grey of each whole side (top, bottom, left, right)
// that has one, else -1. False when a copy of a side cannot be made.
bool CountFileBorder(const LHBitmap &b, int64_t (&counts)[256], int16_t (&sides)[4]) {
  std::fill(std::begin(counts), std::end(counts), 0);
  std::fill(std::begin(sides), std::end(sides), -1);
  const int w = b.width, h = b.height;
  // Top, bottom, left, right: the side's window, and the pixels of it that count (the columns
  // leave out the rows' corners).
  const struct {
    int x, y, w, h, from, to;
  } strips[4] = {{0, 0, w, 1, 0, w},
                 {0, h - 1, w, 1, 0, h > 1 ? w : 0},
                 {0, 0, 1, h, 1, h - 1},
                 {w - 1, 0, 1, h, 1, w > 1 ? h - 1 : 0}};
  for (int s = 0; s < 4; ++s) {
    const auto &strip = strips[s];
    const LHMemPtr side = b.ScaledRegion(strip.w, strip.h, strip.x, strip.y, strip.w, strip.h);
    const LHMemPtr grey = side.IsNone() ? side : side.As<LHBitmap>()->ToGrey(true);
    if (grey.IsNone()) return false;
    const auto *g = grey.As<LHBitmap>();
    const LHMemPtr pixels = LockHandle(g->pixels);
    if (pixels.IsNone()) return false;
    const auto *bytes = pixels.As<const uint8_t>();
    // One pixel a row for a column, one row for a row.
    const size_t step = strip.w == 1 ? size_t{2} * static_cast<size_t>(g->stride) : 1;
    const int n = std::max(strip.w, strip.h);
    for (int i = strip.from; i < strip.to; ++i) ++counts[bytes[step * i]];
    const uint8_t first = bytes[0];
    int i = 1;
    while (i < n && bytes[step * i] == first) ++i;
    if (i == n) sides[s] = first;
  }
  return true;
}

}  // namespace

bool LTraceBitmap::LoadBitmap(LCvtCtx &, const LHMemPtr &bitmap, LTraceBitmap *colours) {
  // Loading writes the pixel plane alone: what is known of the level plane stays known, for the
  // threshold of the trace that follows.
  const ZeroRecord known = zeroKept.width > 0 ? zeroKept : zeroLeft;
  DropZeroRecord();
  zeroLoaded = known;
  pixelRowsShared = false;  // the rows left unwritten by a load before are of no use
  MakeEmpty(*this, false);
  borderPaper = -1;
  paperPixels = 0;
  borderGreysKnown = false;
  fileBorderKnown = false;
  fileWidth = fileHeight = 0;
  thresholdPage = LTracePage{};
  if (colours) {
    colours->DropZeroRecord();
    MakeEmpty(*colours, true);
  }
  rowRunsKnown = false;
  if (bitmap.IsNone()) return false;
  // The runs of the bitmap's rows, from the plane's second row on (the first repeats it).
  std::vector<int32_t> &runs = work.rowRuns;
  const int rows = bitmap.As<LHBitmap>()->height;
  if (rows >= 1 && rows <= kTraceMaxPicture) runs.resize(static_cast<size_t>(rows) + 2);
  borderPaper = bitmap.As<LHBitmap>()->borderPaper;
  paperPixels = borderPaper >= 0 ? bitmap.As<LHBitmap>()->paperPixels : 0;
  if (rows >= 1 && rows <= kTraceMaxPicture &&
      ReadGrey(*bitmap.As<LHBitmap>(), pixels + kTracePitch + 1, runs.data() + 1)) {
    width = bitmap.As<LHBitmap>()->width;
    height = bitmap.As<LHBitmap>()->height;
    // The border rows repeat their neighbours: the first is a run of its own, which the second
    // continues; the last continues the run of the row above it.
    runs[0] = 1;
    ++runs[1];
    for (int r = 2; r <= height && runs[r] > 1; ++r) ++runs[r];
    runs[height + 1] = runs[height] + 1;
    rowRunsKnown = true;
    if (colours) LoadColours(bitmap, *colours, width, height);
    width += 2;
    height += 2;
    pixelRowsShared = true;
    sharedRowsWidth = width;
    // The border rows repeat their neighbours, border columns included (ExtendPixelsBorder's
    // result: the columns are set already). The first is the first row of its run; the last is
    // left to the runs, as the repeated rows are.
    std::memcpy(pixels, pixels + kTracePitch, static_cast<size_t>(width));
    return true;
  }
  // Scaled first, then made grey: each pixel is a pixel of the source and its grey is its own, so
  // this is the grey picture scaled, without a grey copy of the whole source (256 MiB beside the
  // source's 1 GiB for the largest picture a reader gives). Every source pixel is read, and each
  // block keeps its pixel of the ink's tone: nearest pixels picked by the sizes alone missed a bar
  // one row high across an 8 x 16384 picture seven times in eight.
  const auto &b = *bitmap.As<LHBitmap>();
  const int srcW = b.width, srcH = b.height;
  if (srcW < 1 || srcH < 1) return false;
  int w, h;
  PlaneSize(srcW, srcH, w, h);
  LHMemPtr source = bitmap;
  if (w != srcW || h != srcH) {
    // The page is the file's border, not the shrunk copy's: each pixel of the copy's border is a
    // block of the file whose ink it keeps, so ink near the file's edge, or a copy one or two
    // pixels wide (every pixel on its border), would make the ink the page. Counted from the
    // file, the page and so the ink are those of the same pixels unshrunk, whatever the
    // picture's shape (the transparent pixels stay counted in the file's pixels too).
    if (!CountFileBorder(b, fileBorderGreys, fileBorderSides)) return false;
    fileBorderKnown = true;
    LHBitmap::ShrinkTones tones;
    source = b.ShrunkKeepingInk(w, h, &tones);
    if (source.IsNone()) return false;
    fileWidth = srcW;
    fileHeight = srcH;
    fileDarkest = tones.darkest;
    fileBrightest = tones.brightest;
    fileAveraged = tones.averaged;
    // Averaged, the copy is what the file shows at its size, its border too: the page is the
    // copy's (the file's border of a pattern finer than the blocks is no page of the copy's).
    if (tones.averaged) fileBorderKnown = false;
  }
  const LHMemPtr grey = source.As<LHBitmap>()->ToGrey(true);
  if (grey.IsNone()) return false;
  const auto *g = grey.As<LHBitmap>();
  const LHMemPtr greyPixels = LockHandle(g->pixels);
  if (greyPixels.IsNone()) return false;
  width = w;
  height = h;
  const auto *greyBytes = greyPixels.As<const uint8_t>();
  for (int r = 0; r < h; ++r) {
    const uint8_t *row = greyBytes + size_t{2} * static_cast<size_t>(g->stride) * r;
    uint8_t *dst = pixels + (r + 1) * kTracePitch + 1;
    for (int c = 0; c < w; ++c) dst[c] = row[c];
  }
  if (colours) LoadColours(source, *colours, w, h);
  width += 2;
  height += 2;
  ExtendPixelsBorder();
  return true;
}

void LTraceBitmap::PlaneSize(int srcW, int srcH, int &w, int &h) {
  w = srcW;
  h = srcH;
  if (w > kTraceMaxPicture) {
    h = static_cast<int>(static_cast<double>(h) * kTraceMaxPicture / w);
    w = kTraceMaxPicture;
  }
  if (h > kTraceMaxPicture) {
    w = static_cast<int>(static_cast<double>(kTraceMaxPicture) * w / h);
    h = kTraceMaxPicture;
  }
  w = std::min(w, kTraceMaxPicture);
  // A side scaled below one pixel keeps one.
  w = std::max(w, 1);
  h = std::max(h, 1);
}

bool LTraceBitmap::ScanGreys(int thresh, int &darkest, int &brightest) const {
  const int t = std::clamp(thresh, 0, 255), u = 255 - t;
  __m128i lo = _mm_set1_epi8(static_cast<char>(0xFF)), hi = _mm_setzero_si128();
  uint8_t lowest = 255, highest = 0;
  const int last = width - 2;  // the picture lies in columns and rows 1 to size - 2
  const uint8_t *above = nullptr;
  for (int y = 1; y <= height - 2; ++y) {
    const uint8_t *row = PixelRow(y);
    if (row == above) continue;  // a row of a run of equal rows the load wrote once
    above = row;
    int x = 1;
    for (; x + 16 <= last + 1; x += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
      lo = _mm_min_epu8(lo, v);
      hi = _mm_max_epu8(hi, v);
    }
    for (; x <= last; ++x) {
      lowest = std::min(lowest, row[x]);
      highest = std::max(highest, row[x]);
    }
    alignas(16) uint8_t l[16], g[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(l), lo);
    _mm_store_si128(reinterpret_cast<__m128i *>(g), hi);
    for (int i = 0; i < 16; ++i) {
      lowest = std::min(lowest, l[i]);
      highest = std::max(highest, g[i]);
    }
    darkest = lowest;
    brightest = highest;
    // Dark and light pixels both: the threshold makes ink of one side or the other.
    if (darkest < t && brightest > u) return y == height - 2;
  }
  return true;
}

void LTraceBitmap::LeaveLevelsZero() {
  if (zeroSpan.width <= 0) return;
  // Only the listed elements are cleared: the default road's list state (kInk) keeps the border
  // 0, and the chain steps write nothing but listed elements. Walks that left 0 behind them leave
  // the junctions alone to clear.
  for (const int32_t i : chainWalksCleared ? chainJunctions : work.list) levels[i] = 0;
  // Those walks cleared the thinning's plane too, when it was theirs.
  if (chainWalksCleared) work.cellsZero = chainPlaneWords;
  chainWalksCleared = false;
  zeroLeft = zeroSpan;
#ifndef NDEBUG
  for (int y = 0; y < zeroLeft.height; ++y)
    for (int x = 0; x < zeroLeft.width; ++x) assert(Level(x, y) == 0);
#endif
}

namespace {

// The automatic size of the noise steps: the larger of 2 and 16 (specks) or 25 (holes) pixels
// at 1024 pixels, growing with the square of the picture's size.
int NoiseSize(int value, int m, double at1024) {
  if (value > 0) return value;
  const double r = m / 1024.0;
  return std::max(2, static_cast<int>(at1024 * r * r + 0.5));
}

}  // namespace

LTracePage PageOf(const int64_t (&border)[256], int paper, int64_t paperPixels, bool paperSide,
                  int thresh, const std::function<void(int lo, int hi, LPageBeyond &)> &beyond) {
  const int t = std::clamp(thresh, 0, 255), u = 255 - t;
  LTracePage page;
  page.darkBelow = t;
  page.lightAbove = u;
  auto classOf = [&](int grey) { return (grey < t ? 1 : 0) | (grey > u ? 2 : 0); };
  int64_t n = 0, count[4] = {};
  for (int g = 0; g < 256; ++g) {
    n += border[g];
    count[classOf(g)] += border[g];
  }
  if (n == 0) return page;
  int k = 0;
  for (int c = 1; c < 4; ++c)
    if (count[c] > count[k]) k = c;
  const bool opaquePage = 3 * count[k] >= 2 * n;
  const int paperClass = paper >= 0 ? classOf(paper) : 0;
  if (paperClass == 1 || paperClass == 2) {
    // A margin along a side, thinner than a pixel, beside a page of the other side is a
    // rendering's shortfall: the page decides, and the margin stays what it was.
    if (!(paperSide && paperPixels < n && opaquePage && k == 3 - paperClass)) {
      page.ink = 3 - paperClass;
      return page;
    }
  }
  // The 5th and 95th hundredth of the border's greys of the classes asked (bit c: class c).
  auto hundredths = [&](int classes, int64_t of, bool fromTop) {
    const int64_t cut = of / 20;
    int64_t seen = 0;
    for (int i = 0; i < 256; ++i) {
      const int g = fromTop ? 255 - i : i;
      if (!(classes >> classOf(g) & 1)) continue;
      seen += border[g];
      if (seen > cut) return g;
    }
    return fromTop ? 0 : 255;
  };
  // A page whose greys straddle a bound of the threshold (a compressed page of grey 170: 169 is
  // dark and light, 171 light alone) is one colour, in part of each side: a page on both sides,
  // its greys those of the whole border, whichever class holds most of them.
  int lo = hundredths(15, n, false), hi = hundredths(15, n, true);
  const bool straddles = hi >= lo && hi - lo <= kPageSpread && classOf(lo) != classOf(hi) &&
                         (classOf(lo) | classOf(hi)) == 3;
  if (!straddles) {
    if (!opaquePage || k == 0) return page;
    if (k != 3) {
      // A page on one side of one colour (its greys within kPageSpread) is paper: the other
      // side's bound keeps kPageStep off its greys (a compressed page of grey 171 strays to 169,
      // which the bound at 170 made ink). A border of that side's greys that is no one colour (a
      // gradient) leaves the bound where it is.
      page.ink = 3 - k;
      const int least = hundredths(1 << k, count[k], false);
      const int most = hundredths(1 << k, count[k], true);
      if (most - least <= kPageSpread) {
        if (k == 2) {
          page.darkBelow = std::min(t, least - kPageStep);
        } else {
          page.lightAbove = std::max(u, most + kPageStep);
        }
      }
      return page;
    }
    // A page on both sides: one colour, its greys from the 5th to the 95th hundredth of the
    // border's within kPageSpread (a photograph's mid greys are no page).
    lo = hundredths(8, count[3], false), hi = hundredths(8, count[3], true);
  }
  if (hi < lo || hi - lo > kPageSpread) return page;
  const int darkBelow = std::max(0, lo - kPageMargin), lightAbove = std::min(255, hi + kPageMargin);
  LPageBeyond far;
  beyond(darkBelow, lightAbove, far);
  if (far.below != 0 || far.above != 0) {
    if (far.above >= far.below) {
      page.ink = 2;
      page.lightAbove = lightAbove;
    } else {
      page.ink = 1;
      page.darkBelow = darkBelow;
    }
    return page;
  }
  // Nothing lies past the margin: the page is still paper. A figure within the margin is told
  // from it by a bound halfway between the page and the figure's farthest grey, where that lies
  // a step or more beyond the page (so the figure's own soft edge is cut through its middle).
  const bool lighter = far.brightest >= hi + kPageStep, darker = far.darkest <= lo - kPageStep;
  const int nearBelow = (lo + far.darkest + 1) / 2, nearAbove = (hi + far.brightest) / 2;
  bool light = lighter;
  if (lighter && darker) {
    LPageBeyond near;
    beyond(nearBelow, nearAbove, near);
    light = near.above >= near.below;
  }
  if (light) {
    page.ink = 2;
    page.lightAbove = nearAbove;
  } else if (darker) {
    page.ink = 1;
    page.darkBelow = nearBelow;
  } else {
    // Nothing differs from the page enough to be told from it: nothing is ink.
    page.ink = 2;
    page.lightAbove = 255;
    page.blank = true;
    page.pageLo = lo;
    page.pageHi = hi;
    page.darkest = far.darkest;
    page.brightest = far.brightest;
  }
  return page;
}

bool TraceGivesNoInk(const LCvtCtx &ctx, int darkest, int brightest, int w, int h) {
  if (ctx.o_cedge || ctx.o_trace_multipass_color_mode) return false;
  // Hole filling makes ink of a background region up to its size: the whole picture, when it is
  // no larger.
  if (ctx.o_bgnoise_en && ctx.o_bgnoise != 0 &&
      int64_t{w} * h <= NoiseSize(ctx.o_bgnoise, std::max(w, h), 25))
    return false;
  const int t = std::clamp(ctx.o_thresh, 0, 255), u = 255 - t;
  // Bright ink is grey above u, dark ink grey below t. The automatic polarity takes the side of
  // fewer pixels, or the side the page leaves (the page lies on the other, which is not empty),
  // so an empty side is taken (and an outline never turns it: that needs a border of that side's
  // pixels; a page on both sides moves a bound only where pixels lie beyond it).
  const bool noLight = brightest <= u, noDark = darkest >= t;
  if (ctx.o_auto_invers) return noLight || noDark;
  return ctx.o_invers ? noDark : noLight;
}

bool OneColourBitmap(const LHMemPtr &bitmap, int &grey) {
  if (bitmap.IsNone()) return false;
  const LHBitmap &b = *bitmap.As<LHBitmap>();
  if (b.width < 1 || b.height < 1) return false;
  const LHMemPtr block = LockHandle(b.pixels);
  if (block.IsNone()) return false;
  const auto *bytes = block.As<const uint8_t>();
  const size_t rowBytes = size_t{2} * static_cast<size_t>(b.stride);
  auto greyOf = [](uint32_t rgb) {
    return (kGreyWeightRed * static_cast<int>((rgb >> 16) & 0xFF) +
            kGreyWeightGreen * static_cast<int>((rgb >> 8) & 0xFF) +
            kGreyWeightBlue * static_cast<int>(rgb & 0xFF)) >>
           kGreyWeightShift;
  };
  if (b.format & kBitmapRgb32) {
    // The colour ignores the fourth byte (what transparency there was lies on the paper).
    uint32_t first;
    std::memcpy(&first, bytes, 4);
    first &= 0x00FFFFFF;
    const __m128i mask = _mm_set1_epi32(0x00FFFFFF), want = _mm_set1_epi32(static_cast<int>(first));
    for (int r = 0; r < b.height; ++r) {
      const uint8_t *row = bytes + rowBytes * static_cast<size_t>(r);
      int c = 0;
      for (; c + 4 <= b.width; c += 4) {
        const __m128i v =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 4 * c)), mask);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(v, want)) != 0xFFFF) return false;
      }
      for (; c < b.width; ++c) {
        uint32_t v;
        std::memcpy(&v, row + 4 * c, 4);
        if ((v & 0x00FFFFFF) != first) return false;
      }
    }
    grey = greyOf(first);
    return true;
  }
  if (b.format & kBitmapRgb16) {
    // Fifteen bits of colour; the grey of the colour widened as the grey copy widens it.
    auto word = [&](int r, int c) {
      const uint8_t *p = bytes + rowBytes * static_cast<size_t>(r) + 2 * static_cast<size_t>(c);
      return static_cast<uint32_t>(p[0] | (p[1] << 8)) & 0x7FFF;
    };
    const uint32_t first = word(0, 0);
    for (int r = 0; r < b.height; ++r)
      for (int c = 0; c < b.width; ++c)
        if (word(r, c) != first) return false;
    grey = greyOf(((first & 0x7C00) << 9) | ((first & 0x3E0) << 6) | ((first & 0x1F) << 3));
    return true;
  }
  if (!(b.format & kBitmapIndexed8)) return false;
  // Indices of the same colour are one colour; an index past the palette stands for its own grey,
  // as the load reads it.
  const LHMemPtr paletteBlock = LockHandle(b.palette);
  const auto *palette = paletteBlock.IsNone() ? nullptr : paletteBlock.As<const LRgbColor>();
  uint32_t colours[256];
  for (int j = 0; j < 256; ++j) {
    if (palette && j < b.paletteCount) {
      colours[j] =
          (uint32_t{palette[j].red} << 16) | (uint32_t{palette[j].green} << 8) | palette[j].blue;
    } else {
      colours[j] = 0x01000000u | static_cast<uint32_t>(j);
    }
  }
  const uint32_t first = colours[bytes[0]];
  for (int r = 0; r < b.height; ++r) {
    const uint8_t *row = bytes + rowBytes * static_cast<size_t>(r);
    for (int c = 0; c < b.width; ++c)
      if (colours[row[c]] != first) return false;
  }
  grey = first >> 24 ? static_cast<int>(first & 0xFF) : greyOf(first);
  return true;
}

bool TraceBitmapInto(LCvtCtx &ctx, LTraceBitmap &t, LTraceBitmap *colours, LPic &pic,
                     LTraceBoxes &boxes) {
  // The distance map's image, made only on the roads that take one.
  std::unique_ptr<LTraceBitmap> d;
  const int w = t.width - 2, h = t.height - 2;
  if (w < 1 || h < 1) return false;
  const int m = std::max(w, h);
  // Pixel units to picture coordinates: the longer side spans -1..1, centred.
  const double x0 = -w / 2.0 - 0.5, y0 = -h / 2.0 - 0.5;
  double sx = m, sy = m;
  const double ax = std::fabs(ctx.o_aspect_x), ay = std::fabs(ctx.o_aspect_y);
  if (ctx.o_aspect_en && ax > 1e-6 && ay > 1e-6) {
    if (ay > ax) {
      sy = h;
      sx = w * ay / ax;
    } else {
      sx = w;
      sy = h * ax / ay;
    }
  }
  if (ctx.o_aspect_x < 0) sx = -sx;
  if (ctx.o_aspect_y < 0) sy = -sy;
  const double kx = 2 / sx, ky = 2 / sy;
  // Whether the traced points were written placed (see ChainPlacement).
  bool placed = false;
  auto aborted = [&] { return ctx.abortFlag.load(); };
  auto stage = [&](int n, LTraceBitmap &image, bool levelPlane, bool markers) {
    // A stage image shows the levels as they stand: written even where the steps would leave
    // them unwritten.
    if (levelPlane && ctx.WantsStageImage(n)) image.WriteListedLevels();
    DeliverTraceImage(ctx, n, image, levelPlane, markers);
    return !aborted();
  };

  if (!stage(2, t, false, false)) return false;
  const double sigma = ctx.o_gaussian_en ? ctx.o_gaussian : 0.0;
  const bool colourLayers = ctx.o_trace_multipass_color_mode && colours;
  const bool fused = !ctx.o_cedge && !colourLayers && !ctx.WantsStageImage(3);
  if (fused) {
    // Nobody sees the blurred levels: blur and threshold in one pass.
    if (!t.BlurThreshold(ctx, sigma, ctx.o_thresh, ctx.o_invers, ctx.o_auto_invers) || aborted())
      return false;
    // The pixel plane keeps the grey with its border: after the fused step only the stage
    // images of the thinning (14) and of the end (20) read it, and the thinning writes the whole
    // plane, border included, from the levels first whenever either is wanted. The next load
    // writes the plane whole again.
    if (!stage(5, t, true, false)) return false;
  } else {
    t.GaussFilter(ctx, sigma);
    if (aborted() || !stage(3, t, true, false)) return false;
  }
  if (ctx.o_cedge) {
    (void)t.DetectEdges(ctx, ctx.o_cedge_low, ctx.o_cedge_high, true);
    if (aborted() || !stage(4, t, true, false)) return false;
    t.PixelsToLevels();
    if (!stage(5, t, true, false)) return false;
  } else if (!fused) {
    t.Threshold(ctx, ctx.o_thresh, ctx.o_invers, ctx.o_auto_invers);
    if (aborted()) return false;
    t.SetPixelsBorder(0);
    if (!stage(5, t, true, false)) return false;
  }

  LPicColor layerColour{255, 255, 255, 0};
  bool layerChosen = false;
  int32_t background = 0;
  std::unique_ptr<LPic> collected;
  bool distanceMapRan = false;
  auto colourOf = [](int32_t k) {
    LPicColor c;
    c.Set((k >> 16) & 255, (k >> 8) & 255, k & 255);
    c.index = 0;
    return c;
  };
  if (ctx.o_trace_multipass_color_mode && colours) {
    collected.reset(new (std::nothrow) LPic());
    std::unique_ptr<LTraceBitmap> saved = LTraceBitmap::Make();
    if (collected && saved) {
      saved->CopyLevels(t);
      colours->ColorToGrey(ctx);
      background = colours->SeparateBackground(ctx);
      const int32_t k = background < 0 ? -1 : t.ExtractColorLayer(ctx, background, *colours);
      if (aborted()) return false;
      if (k >= 0) {
        layerColour = colourOf(k);
        layerChosen = true;
      } else {
        t.CopyLevels(*saved);
      }
    }
  }

  for (;;) {
    const bool specks = ctx.o_fgnoise_en && ctx.o_fgnoise != 0;
    const int speckSize = NoiseSize(ctx.o_fgnoise, m, 16);
    if (specks) {
      int count, total;
      t.RemoveSpecks(ctx, speckSize, &count, &total);
      if (aborted() || !stage(6, t, true, false)) return false;
    }
    if (ctx.o_bgnoise_en && ctx.o_bgnoise != 0) {
      int count, total;
      if (specks)
        t.FillHolesAfterSpecks(ctx, speckSize, NoiseSize(ctx.o_bgnoise, m, 25), &count, &total);
      else
        t.FillHoles(ctx, NoiseSize(ctx.o_bgnoise, m, 25), &count, &total);
      if (aborted() || !stage(7, t, true, false)) return false;
    }
    const bool xforce = ctx.o_thin_xforce && ctx.o_thin_xforce_passes > 0;
    // Of the steps below only the outline takes the ink with its levels unwritten.
    if (xforce && !ctx.o_thin_xforce_late) {
      t.WriteListedLevels();
      int passes;
      t.ThinXForce(ctx, &passes, ctx.o_thin_xforce_passes);
      if (aborted() || !stage(8, t, true, false)) return false;
    }
    if (ctx.o_outline_en && ctx.o_outline != 0) {
      const int n = ctx.o_outline > 0 ? ctx.o_outline : std::max(8, m * 10 / 1024);
      t.Outline(ctx, n);
      if (aborted() || !stage(9, t, true, false)) return false;
    }
    t.WriteListedLevels();
    if (ctx.o_trace_with_dm || ctx.o_trace_mode >= 1) {
      distanceMapRan = true;
      if (!d) d = LTraceBitmap::Make();
      if (!d) {
        ctx.error.SetOutOfMemory();
        return false;
      }
      d->CopyLevels(t);
      d->DistanceMap(ctx, 100, -10);
      if (aborted()) return false;
      if (ctx.WantsStageImage(10)) {
        std::unique_ptr<LTraceBitmap> e = LTraceBitmap::Make();
        if (e) {
          e->CopyLevels(*d);
          e->MultiplyLevels(4);
          e->AddToLevels(1);
          e->MaskLevels(255);
          if (!stage(10, *e, true, false)) return false;
        }
      }
    }
    if (xforce && ctx.o_thin_xforce_late) {
      int passes;
      t.ThinXForce(ctx, &passes, ctx.o_thin_xforce_passes);
      if (aborted() || !stage(11, t, true, false)) return false;
    }
    if (ctx.o_thin_manzanera) {
      t.ThinManzanera(ctx, 100);
      if (aborted() || !stage(13, t, true, false)) return false;
    }
    int passes;
    t.ThinZhangSuen(ctx, 3, &passes, true, 100);
    if (aborted() || !stage(15, t, true, false)) return false;
    if (ctx.o_fill_gaps) {
      t.FillGapsOfThinned(ctx);
      if (aborted() || !stage(16, t, true, false)) return false;
    }
    const int32_t *dm = nullptr;
    if (ctx.o_trace_mode >= 1 || ctx.o_trace_with_dm) dm = d->levels;
    // On the default road the chain steps leave classes only on the pixels they list.
    bool sparseClasses = fused && !layerChosen && !distanceMapRan && !xforce &&
                         !ctx.o_thin_manzanera && ctx.o_trace_mode < 1 && !dm &&
                         t.listed == LTraceBitmap::Listed::kInk;
    for (int s = 17; s <= 21 && sparseClasses; ++s) sparseClasses = !ctx.WantsStageImage(s);
    // A picture of one layer is the result as it stands: its points are written placed.
    placed = !layerChosen && ctx.o_trace_mode < 1;
    t.chainPlacement = LTraceBitmap::ChainPlacement{placed, x0, y0, kx, ky};
    // The levels the walks leave are cleared below on that road: the walks may leave 0 at once.
    t.chainWalksClear = sparseClasses;
    LPic traced = ctx.o_trace_mode >= 1 ? t.TraceJunctionBridges(ctx, dm, ctx.o_trace_distf)
                                        : t.TraceChains(ctx, dm, ctx.o_trace_distf);
    t.chainPlacement = LTraceBitmap::ChainPlacement{};
    t.chainWalksClear = false;
    pic = std::move(traced);
    if (sparseClasses && !aborted()) t.LeaveLevelsZero();
    if (!stage(20, t, false, false)) return false;
    if (!layerChosen) break;
    pic.SetAllColors(layerColour);
    collected->AppendPoints(pic.pointData, pic.pointCount);
    const int32_t k = t.ExtractColorLayer(ctx, background, *colours);
    if (aborted()) return false;
    if (k < 0) {
      pic.Assign(*collected);
      break;
    }
    layerColour = colourOf(k);
  }

  if (distanceMapRan && ctx.WantsStageImage(21)) {
    std::unique_ptr<LTraceBitmap> f = LTraceBitmap::Make();
    if (f) {
      f->CopyLevels(*d);
      f->MultiplyLevels(4);
      f->AddToLevels(1);
      f->MaskLevels(255);
      f->OverlayLevels(t, 1);
      if (!stage(21, *f, true, true)) return false;
    }
  }

  // Moved, then scaled, in one pass over the points (the same two operations on every value),
  // unless the tracing wrote them so (its points lie at z 0, which the pass keeps).
  for (int i = 0; i < pic.pointCount && !placed; ++i) {
    LPicPoint &p = pic.pointData[i];
    p.x = (p.x + x0) * kx;
    p.y = (p.y + y0) * ky;
    p.z = (p.z + 0.0) * 1.0;
  }
  boxes.frameBox[0] = (x0 + 0.5) * kx;
  boxes.frameBox[1] = (w + 0.5 + x0) * kx;
  boxes.frameBox[2] = (y0 + 0.5) * ky;
  boxes.frameBox[3] = (h + 0.5 + y0) * ky;
  boxes.frameBox[4] = -1;
  boxes.frameBox[5] = 1;
  boxes.frameKnown = true;

  if (ctx.o_auto_maximize) {
    LPic copy(pic);
    if (boxes.explicitClip)
      copy.ClipToBox(boxes.explicitBox[0], boxes.explicitBox[1], boxes.explicitBox[2],
                     boxes.explicitBox[3], -1e99, 1e99);
    double *b = boxes.boundsBox;
    copy.GetBounds(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5], false);
    boxes.boundsKnown = true;
    double ox, oy, oz, f;
    ComputeFitTransform(b[0], b[1], b[2], b[3], b[4], b[5], &ox, &oy, &oz, &f);
    pic.Translate(ox, oy, oz);
    pic.Scale(f);
    const double offsets[3] = {ox, oy, oz};
    for (int i = 0; i < 6; ++i) {
      boxes.frameBox[i] = (boxes.frameBox[i] + offsets[i / 2]) * f;
      boxes.boundsBox[i] = (boxes.boundsBox[i] + offsets[i / 2]) * f;
    }
    if (boxes.explicitClip)
      for (int i = 0; i < 4; ++i)
        boxes.explicitBox[i] = (boxes.explicitBox[i] + offsets[i / 2]) * f;
  }
  if (aborted()) return false;
  if (!ctx.o_as_raw_as_possible && ctx.o_touchup_blanks_enable_bmp) {
    (void)TouchUpBlanks(pic, ctx);
    if (aborted()) return false;
  }
  if (!ctx.o_as_raw_as_possible) {
    const double s = 2.0 / m;
    (void)MarkTracedCorners(pic, ctx, s / 10, ctx.o_straighten_epsilon, 3 * s, 10 * s);
    if (aborted()) return false;
  }
  return true;
}
