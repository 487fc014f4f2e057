#include "picture/bitmap/lhbitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {
namespace file_lhbitmap_test {

const LHBitmap &B(const LHMemPtr &p) {
  return *p.As<LHBitmap>();
}

// The bytes of a bitmap's pixel block.
const uint8_t *PixelBytes(const LHMemPtr &bitmap, LHMemPtr &hold) {
  hold = LHMemPtr(LHMem::FromHandle(B(bitmap).pixels));
  return hold.As<const uint8_t>();
}

const LRgbColor *PaletteOf(const LHMemPtr &bitmap, LHMemPtr &hold) {
  hold = LHMemPtr(LHMem::FromHandle(B(bitmap).palette));
  return hold.As<const LRgbColor>();
}

// A 32-bit bitmap of w x h pixels given as 0x00RRGGBB (fourth byte from the alpha argument).
LHMemPtr Rgb32(int w, int h, const std::vector<uint32_t> &rgb, uint8_t alpha = 0,
               int format = kBitmapRgb32) {
  std::vector<uint16_t> words(static_cast<size_t>(w) * h * 2);
  auto *bytes = reinterpret_cast<uint8_t *>(words.data());
  for (size_t i = 0; i < rgb.size(); ++i) {
    bytes[4 * i] = static_cast<uint8_t>(rgb[i]);
    bytes[4 * i + 1] = static_cast<uint8_t>(rgb[i] >> 8);
    bytes[4 * i + 2] = static_cast<uint8_t>(rgb[i] >> 16);
    bytes[4 * i + 3] = alpha;
  }
  return LHBitmap::Create("rgb", w, h, 2 * w, format, 0, nullptr, words.data());
}

uint32_t Rgb32At(const LHMemPtr &bitmap, int x, int y) {
  LHMemPtr hold;
  const uint8_t *p = PixelBytes(bitmap, hold) + y * B(bitmap).stride * 2 + 4 * x;
  return p[0] | (p[1] << 8) | (p[2] << 16);
}

// An 8-bit bitmap with the given palette and pixels (rows padded).
LHMemPtr Indexed(int w, int h, const std::vector<LRgbColor> &palette,
                 const std::vector<uint8_t> &pixels) {
  const int stride = LHBitmap::StrideFor(kBitmapIndexed8, w);
  std::vector<uint16_t> words(static_cast<size_t>(stride) * h);
  auto *bytes = reinterpret_cast<uint8_t *>(words.data());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) bytes[y * stride * 2 + x] = pixels[y * w + x];
  return LHBitmap::Create("idx", w, h, stride, kBitmapIndexed8, static_cast<int>(palette.size()),
                          palette.data(), words.data());
}

uint8_t IndexAt(const LHMemPtr &bitmap, int x, int y) {
  LHMemPtr hold;
  return PixelBytes(bitmap, hold)[y * B(bitmap).stride * 2 + x];
}

LRgbColor C(int r, int g, int b) {
  return LRgbColor{0, static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

TEST(HBitmap, CreationAndBlocks) {
  const int32_t before = HMemLiveBlockCount();
  {
    LHMemPtr bmp = LHBitmap::CreateIndexed8("frame", 5, 3);
    ASSERT_FALSE(bmp.IsNone());
    EXPECT_EQ(B(bmp).stride, 4);
    EXPECT_EQ(B(bmp).size, 12);
    EXPECT_EQ(B(bmp).paletteCount, 256);
    EXPECT_EQ(B(bmp).Handle(), bmp.GetHandle());
    EXPECT_STREQ(B(bmp).GetName().Text(), "frame");
    LHMemPtr hold;
    EXPECT_EQ(PaletteOf(bmp, hold)[19].red, 128);  // DefaultPalette
    LHMemPtr rgb = LHBitmap::CreateRgb32(nullptr, 3, 2);
    EXPECT_EQ(B(rgb).stride, 6);
    EXPECT_EQ(B(rgb).palette, kHMemNone);
    EXPECT_TRUE(B(rgb).GetName().IsEmpty());
    EXPECT_EQ(LHBitmap::StrideFor(kBitmapRgb16, 3), 4);
    EXPECT_EQ(LHBitmap::StrideFor(kBitmapIndexed8, 4), 2);
  }
  EXPECT_EQ(HMemLiveBlockCount(), before);  // header, name, palette and pixels all released
}

TEST(HBitmap, FromBlocksRefusesMissingOrShortBlocks) {
  LHMem pixels = HMemFromWords(std::vector<uint16_t>(8).data(), 8);
  ASSERT_FALSE(pixels.IsNone());
  EXPECT_TRUE(LHBitmap::FromBlocks({}, 4, 2, 2, kBitmapIndexed8, 3, kHMemNone, pixels.GetHandle())
                  .IsNone());
  EXPECT_TRUE(LHBitmap::FromBlocks({}, 4, 2, 2, kBitmapIndexed8, 0, kHMemNone, kHMemNone).IsNone());
  // Sizes from outside that the blocks cannot hold, or that overflow.
  EXPECT_TRUE(LHBitmap::FromBlocks({}, 4, 5, 2, kBitmapIndexed8, 0, kHMemNone, pixels.GetHandle())
                  .IsNone());
  EXPECT_TRUE(LHBitmap::FromBlocks({}, 9, 2, 2, kBitmapIndexed8, 0, kHMemNone, pixels.GetHandle())
                  .IsNone());
  EXPECT_TRUE(LHBitmap::FromBlocks({}, 1, 0x40000000, 0x40000000, kBitmapIndexed8, 0, kHMemNone,
                                   pixels.GetHandle())
                  .IsNone());
  LHMemPtr ok =
      LHBitmap::FromBlocks({}, 4, 4, 2, kBitmapIndexed8, 0, kHMemNone, pixels.GetHandle());
  EXPECT_FALSE(ok.IsNone());
  // Creation with sizes that overflow is refused before anything is allocated.
  EXPECT_TRUE(LHBitmap::CreateRgb32("x", 0x40000000, 0x40000000).IsNone());
  EXPECT_TRUE(LHBitmap::CreateIndexed8("x", -3, 2).IsNone());
  EXPECT_TRUE(LHBitmap::Create("x", 2, 0x7FFFFFFF, 0x7FFFFFFF, kBitmapRgb16, 0, nullptr,
                               std::vector<uint16_t>(4).data())
                  .IsNone());
}

TEST(HBitmap, ToRgb32) {
  std::vector<uint16_t> words = {0x7C00, 0x03E0, 0x001F, 0};
  LHMemPtr b16 = LHBitmap::Create("w", 3, 1, 4, kBitmapRgb16, 0, nullptr, words.data());
  LHMemPtr rgb = B(b16).ToRgb32();
  ASSERT_FALSE(rgb.IsNone());
  EXPECT_EQ(Rgb32At(rgb, 0, 0), 0xF80000u);  // blue 0, green 0, red 248
  EXPECT_EQ(Rgb32At(rgb, 1, 0), 0x00F800u);
  EXPECT_EQ(Rgb32At(rgb, 2, 0), 0x0000F8u);
  EXPECT_STREQ(B(rgb).GetName().Text(), "w");
  EXPECT_EQ(B(rgb).ToRgb32().GetHandle(), rgb.GetHandle());  // already 32-bit

  // Indices past the palette take its last entry.
  LHMemPtr idx = Indexed(3, 1, {C(1, 2, 3), C(40, 50, 60)}, {0, 1, 200});
  LHMemPtr fromIdx = B(idx).ToRgb32();
  EXPECT_EQ(Rgb32At(fromIdx, 0, 0), 0x010203u);
  EXPECT_EQ(Rgb32At(fromIdx, 2, 0), 0x28323Cu);

  // A format without any of the three pixel layouts converts to nothing (its rows were never
  // checked against its width).
  LHMem pixels = HMemFromWords(words.data(), 4);
  LHMemPtr odd = LHBitmap::FromBlocks({}, 100, 1, 2, 8, 0, kHMemNone, pixels.GetHandle());
  ASSERT_FALSE(odd.IsNone());
  EXPECT_TRUE(B(odd).ToRgb32().IsNone());
  EXPECT_TRUE(B(odd).ToGrey(true).IsNone());
  EXPECT_TRUE(B(odd).ToGrey(false).IsNone());
  EXPECT_TRUE(B(odd).Quantize(16).IsNone());
  EXPECT_TRUE(B(odd).Scaled(3, 3).IsNone());
}

TEST(HBitmap, ToGrey) {
  std::vector<LRgbColor> ramp(256);
  for (int i = 0; i < 256; ++i) ramp[i] = C(i, i, i);
  LHMemPtr grey = Indexed(2, 1, ramp, {0, 255});
  EXPECT_EQ(B(grey).ToGrey(true).GetHandle(), grey.GetHandle());
  ramp[7] = C(255, 0, 0);
  LHMemPtr changed = Indexed(2, 1, ramp, {7, 9});
  LHMemPtr g8 = B(changed).ToGrey(true);
  ASSERT_NE(g8.GetHandle(), changed.GetHandle());
  LHMemPtr hold;
  EXPECT_EQ(PaletteOf(g8, hold)[7].red, 7);  // the ramp again
  EXPECT_EQ(IndexAt(g8, 0, 0), 76);          // red's grey level
  EXPECT_EQ(IndexAt(g8, 1, 0), 9);

  // Without to8: a grey palette is the same bitmap, another gets a grey palette over the pixels.
  LHMemPtr greys = Indexed(1, 1, {C(5, 5, 5), C(9, 9, 9)}, {1});
  EXPECT_EQ(B(greys).ToGrey(false).GetHandle(), greys.GetHandle());
  LHMemPtr colours = Indexed(1, 1, {C(255, 0, 0)}, {0});
  LHMemPtr greyPalette = B(colours).ToGrey(false);
  EXPECT_EQ(B(greyPalette).pixels, B(colours).pixels);
  EXPECT_EQ(PaletteOf(greyPalette, hold)[0].green, 76);

  std::vector<uint16_t> words = {0x7FFF, 0};
  LHMemPtr b16 = LHBitmap::Create("w", 1, 1, 2, kBitmapRgb16, 0, nullptr, words.data());
  LHMemPtr g16 = B(b16).ToGrey(false);
  EXPECT_EQ(reinterpret_cast<const uint16_t *>(PixelBytes(g16, hold))[0], 0x7FFF);

  LHMemPtr alpha = Rgb32(1, 1, {0xFF0000}, 128, kBitmapRgb32 | kBitmapAlpha);
  LHMemPtr ga = B(alpha).ToGrey(false);
  const uint8_t *p = PixelBytes(ga, hold);
  EXPECT_EQ(p[0], 76);
  EXPECT_EQ(p[1], 76);
  EXPECT_EQ(p[2], 76);
  EXPECT_EQ(p[3], 128);
  EXPECT_EQ(B(ga).format, kBitmapRgb32 | kBitmapAlpha);
  LHMemPtr g32to8 = B(alpha).ToGrey(true);
  EXPECT_EQ(IndexAt(g32to8, 0, 0), 76);
}

TEST(HBitmap, QuantizeByMedianCut) {
  LHMemPtr two = Rgb32(3, 1, {0xFF0000, 0x0000FF, 0xFF0000});
  LHMemPtr q = B(two).Quantize(4);
  ASSERT_FALSE(q.IsNone());
  EXPECT_EQ(B(q).format, kBitmapIndexed8);
  ASSERT_EQ(B(q).paletteCount, 2);
  LHMemPtr hold;
  const LRgbColor *pal = PaletteOf(q, hold);
  EXPECT_EQ(pal[IndexAt(q, 0, 0)].red, 248);
  EXPECT_EQ(pal[IndexAt(q, 1, 0)].blue, 248);
  EXPECT_EQ(IndexAt(q, 0, 0), IndexAt(q, 2, 0));

  LHMemPtr white = Rgb32(2, 2, {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF});
  LHMemPtr qw = B(white).Quantize(256);
  ASSERT_EQ(B(qw).paletteCount, 1);
  EXPECT_EQ(PaletteOf(qw, hold)[0].red, 248);
  EXPECT_EQ(PaletteOf(qw, hold)[0].green, 248);

  LHMemPtr three = Indexed(1, 1, {C(1, 1, 1), C(2, 2, 2), C(3, 3, 3)}, {2});
  EXPECT_EQ(B(three).Quantize(4).GetHandle(), three.GetHandle());
  EXPECT_EQ(B(three).ToIndexed8().GetHandle(), three.GetHandle());

  // An indexed source squeezed to 2 entries; a pixel past the palette counts as its last entry.
  LHMemPtr four =
      Indexed(5, 1, {C(0, 0, 0), C(10, 0, 0), C(200, 0, 0), C(250, 0, 0)}, {0, 1, 2, 3, 99});
  LHMemPtr q2 = B(four).Quantize(2);
  ASSERT_EQ(B(q2).paletteCount, 2);
  EXPECT_EQ(IndexAt(q2, 0, 0), IndexAt(q2, 1, 0));
  EXPECT_EQ(IndexAt(q2, 2, 0), IndexAt(q2, 3, 0));
  EXPECT_EQ(IndexAt(q2, 4, 0), IndexAt(q2, 3, 0));
  EXPECT_NE(IndexAt(q2, 0, 0), IndexAt(q2, 2, 0));
  pal = PaletteOf(q2, hold);
  EXPECT_EQ(pal[IndexAt(q2, 0, 0)].red, 5);
  EXPECT_EQ(pal[IndexAt(q2, 4, 0)].red, (200 + 250 * 2) / 3);
}

TEST(HBitmap, QuantizeSplitsTheWidestChannelAtTheWeightedMedian) {
  // Red spans most: the split falls between the darker and the lighter reds by weight.
  std::vector<uint32_t> px;
  for (int i = 0; i < 6; ++i) px.push_back(0x100000);
  for (int i = 0; i < 2; ++i) px.push_back(0x800000);
  for (int i = 0; i < 2; ++i) px.push_back(0xF00000);
  px.push_back(0x000808);
  LHMemPtr bmp = Rgb32(11, 1, px);
  LHMemPtr q = B(bmp).Quantize(2);
  ASSERT_EQ(B(q).paletteCount, 2);
  EXPECT_EQ(IndexAt(q, 0, 0), IndexAt(q, 10, 0));  // near-black joins the dark box
  EXPECT_EQ(IndexAt(q, 6, 0), IndexAt(q, 8, 0));
  EXPECT_NE(IndexAt(q, 0, 0), IndexAt(q, 6, 0));
}

TEST(HBitmap, Scaling) {
  LHMemPtr bmp = Rgb32(3, 2, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(B(bmp).Scaled(3, 2).GetHandle(), bmp.GetHandle());
  LHMemPtr flipped = B(bmp).Scaled(3, -2);
  EXPECT_EQ(Rgb32At(flipped, 0, 0), 4u);
  EXPECT_EQ(Rgb32At(flipped, 2, 1), 3u);
  LHMemPtr mirrored = B(bmp).Scaled(-3, 2);
  EXPECT_EQ(Rgb32At(mirrored, 0, 0), 3u);
  EXPECT_EQ(Rgb32At(mirrored, 2, 1), 4u);
  LHMemPtr doubled = B(bmp).Scaled(6, 4);
  EXPECT_EQ(Rgb32At(doubled, 1, 1), 1u);
  EXPECT_EQ(Rgb32At(doubled, 5, 3), 6u);
  EXPECT_TRUE(B(bmp).Scaled(0, 4).IsNone());

  LHMemPtr thin = Rgb32(1, 1, {0xABCDEF});
  LHMemPtr wide = B(thin).Scaled(3, 1);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(Rgb32At(wide, x, 0), 0xABCDEFu);

  std::vector<uint32_t> grid(16);
  for (int i = 0; i < 16; ++i) grid[i] = static_cast<uint32_t>(i % 4);
  LHMemPtr g = Rgb32(4, 4, grid);
  LHMemPtr wrapped = B(g).ScaledRegion(4, 4, -2, 0, 4, 4);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(Rgb32At(wrapped, x, 1), static_cast<uint32_t>((x + 2) % 4));
  EXPECT_EQ(B(g).ScaledRegion(4, 4, 0, 0, 4, 4).GetHandle(), g.GetHandle());
  LHMemPtr tiles = B(g).ScaledRegion(8, 2, 0, 3, 8, 2);  // past both edges: tiling
  EXPECT_EQ(Rgb32At(tiles, 5, 0), 1u);
  LHMemPtr back = B(g).ScaledRegion(-4, 4, 0, 0, 2, 4);  // mirrored window
  EXPECT_EQ(Rgb32At(back, 0, 0), 1u);
  EXPECT_EQ(Rgb32At(back, 3, 0), 0u);

  // Wide bitmaps no longer overflow 16.16 positions.
  LHMemPtr long8 = LHBitmap::CreateIndexed8("l", 40000, 1);
  ASSERT_FALSE(long8.IsNone());
  LHMemPtr small = B(long8).Scaled(7, 1);
  EXPECT_EQ(B(small).width, 7);
}

// Shrinking reads every pixel: each new pixel is a pixel of its block, of the ink's tone (the
// darkest on a light page, the brightest on a dark one), so a line one pixel thin across a bitmap
// many times the new size shows in the row (or column) of its block wherever it lies in it, and
// the edge of a filled area moves by under a block, never swapping tones.
TEST(HBitmap, ShrinkingKeepsThinInkOnEitherPage) {
  const struct {
    int w, h, newW, newH;
  } sizes[] = {{8, 64, 1, 8}, {16, 300, 3, 37}, {300, 16, 37, 3}, {24, 24, 24, 5}};
  for (const auto &size : sizes)
    for (const bool darkInk : {true, false})
      for (const bool line : {true, false})
        for (int at = 0; at < std::max(size.w, size.h); at += 3) {
          // A row across a tall bitmap, a column across a wide one; or the area from `at` on.
          const bool rows = size.h > size.w;
          SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h) +
                       (darkInk ? " dark " : " light ") + (line ? "line " : "area ") +
                       std::to_string(at));
          const uint32_t ink = darkInk ? 0x000000 : 0xFFFFFF;
          const uint32_t page = darkInk ? 0xF0E0D0 : 0x203040;
          const auto inked = [&](int p) { return line ? p == at : p >= at; };
          std::vector<uint32_t> rgb(static_cast<size_t>(size.w) * size.h, page);
          for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x)
              if (inked(rows ? y : x)) rgb[static_cast<size_t>(y) * size.w + x] = ink;
          // The page must stay most of the bitmap for its tone to lead.
          if (!line && at < 3 * std::max(size.w, size.h) / 4) continue;
          const LHMemPtr shrunk =
              Rgb32(size.w, size.h, rgb).As<LHBitmap>()->ShrunkKeepingInk(size.newW, size.newH);
          ASSERT_FALSE(shrunk.IsNone());
          ASSERT_EQ(B(shrunk).width, size.newW);
          ASSERT_EQ(B(shrunk).height, size.newH);
          const int side = rows ? size.h : size.w, newSide = rows ? size.newH : size.newW;
          for (int y = 0; y < size.newH; ++y)
            for (int x = 0; x < size.newW; ++x) {
              // A block that holds ink shows it; the others are page.
              const int block = rows ? y : x;
              bool holdsInk = false;
              for (int p = block * side / newSide; p < (block + 1) * side / newSide; ++p)
                holdsInk = holdsInk || inked(p);
              EXPECT_EQ(Rgb32At(shrunk, x, y), holdsInk ? ink : page) << x << ", " << y;
            }
        }
  // The same size is the same bitmap; a larger one or none is refused.
  const LHMemPtr b = Rgb32(4, 4, std::vector<uint32_t>(16, 0x123456));
  EXPECT_EQ(b.As<LHBitmap>()->ShrunkKeepingInk(4, 4).As<LHBitmap>(), b.As<LHBitmap>());
  EXPECT_TRUE(b.As<LHBitmap>()->ShrunkKeepingInk(5, 4).IsNone());
  EXPECT_TRUE(b.As<LHBitmap>()->ShrunkKeepingInk(0, 4).IsNone());
}

// A shrink keeps what the bitmap shows: over a family of patterns finer and coarser than the
// blocks (squares and stripes of 1 to 4 pixels, thin lines, noise), as 32-bit and indexed
// bitmaps, at ratios whole and not, the copy still shows both tones of a two-tone bitmap or is
// its average by area (the mean kept), a pattern finer than every block is averaged, and the
// file's darkest and brightest grey are reported.
TEST(HBitmap, ShrinkingKeepsWhatTheBitmapShows) {
  const int w = 120, h = 90;
  const struct {
    const char *name;
    std::function<int(int, int)> grey;
    bool fine;  // a two-tone pattern finer than every block at every ratio below
  } patterns[] = {
      {"squares of 1", [](int x, int y) { return (x + y) % 2 ? 0 : 255; }, true},
      {"stripes of 1", [](int x, int) { return x % 2 ? 0 : 255; }, true},
      {"squares of 4", [](int x, int y) { return (x / 4 + y / 4) % 2 ? 0 : 255; }, false},
      {"a thin line", [](int x, int y) { return x == y ? 0 : 255; }, false},
      {"noise", [](int x, int y) { return static_cast<int>((x * 7919u + y * 104729u) % 251); },
       false},
  };
  const int sizes[][2] = {{60, 45}, {59, 44}, {47, 31}, {40, 30}};
  for (const auto &pattern : patterns) {
    std::vector<uint32_t> rgb;
    std::vector<uint8_t> indices;
    int64_t sum = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int g = pattern.grey(x, y);
        rgb.push_back(0x010101u * static_cast<uint32_t>(g));
        indices.push_back(static_cast<uint8_t>(g));
        sum += g;
      }
    std::vector<LRgbColor> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[i].red = ramp[i].green = ramp[i].blue = uint8_t(i);
    for (const bool indexed : {false, true}) {
      const LHMemPtr b = indexed ? Indexed(w, h, ramp, indices) : Rgb32(w, h, rgb);
      for (const auto &size : sizes) {
        SCOPED_TRACE(std::string(pattern.name) + (indexed ? " indexed " : " rgb ") +
                     std::to_string(size[0]) + " x " + std::to_string(size[1]));
        LHBitmap::ShrinkTones tones;
        const LHMemPtr shrunk = B(b).ShrunkKeepingInk(size[0], size[1], &tones);
        ASSERT_FALSE(shrunk.IsNone());
        const LHMemPtr grey = B(shrunk).ToGrey(true);
        LHMemPtr hold;
        const uint8_t *g = PixelBytes(grey, hold);
        int64_t shrunkSum = 0;
        int lo = 255, hi = 0;
        for (int y = 0; y < size[1]; ++y)
          for (int x = 0; x < size[0]; ++x) {
            const int v = g[y * B(grey).stride * 2 + x];
            shrunkSum += v, lo = std::min(lo, v), hi = std::max(hi, v);
          }
        const double mean = static_cast<double>(sum) / (w * h);
        const double shrunkMean = static_cast<double>(shrunkSum) / (size[0] * size[1]);
        // Never all ink or all page: the copy shows both tones, or it is the average.
        EXPECT_TRUE(tones.averaged || hi - lo >= kMixedBlockContrast) << lo << " to " << hi;
        int darkest = 255, brightest = 0;
        for (const uint8_t v : indices) {
          darkest = std::min<int>(darkest, v);
          brightest = std::max<int>(brightest, v);
        }
        EXPECT_EQ(tones.darkest, darkest);
        EXPECT_EQ(tones.brightest, brightest);
        // A fine pattern is averaged (the pick would make it all ink or all page), and so is
        // whatever else the pick would change as much; an average keeps the mean.
        if (pattern.fine) {
          EXPECT_TRUE(tones.averaged);
        }
        if (!tones.averaged) continue;
        EXPECT_NEAR(shrunkMean, mean, 2.0);
        if (!pattern.fine) continue;
        // No new pixel all ink or all page, and every one alike where each covers an even number
        // of pixels each way.
        EXPECT_GT(lo, 0);
        EXPECT_LT(hi, 255);
        if ((w / size[0]) % 2 == 0 && w % size[0] == 0 && (h / size[1]) % 2 == 0 &&
            h % size[1] == 0) {
          EXPECT_LE(hi - lo, 1) << lo << " to " << hi;
        }
      }
    }
  }
}

TEST(HBitmap, ClipStretchRect) {
  struct Case {
    const char *what;
    int in[12];  // source window, target, clip rectangle
    bool visible;
    int out[8];  // visible source window and target
  } cases[] = {
      {"wholly left of the clip rectangle", {0, 0, 10, 10, 0, 0, 10, 10, 20, 0, 10, 10}, false, {}},
      {"the target equal to the clip rectangle: the window unchanged",
       {3, 4, 10, 20, 5, 6, 100, 200, 5, 6, 100, 200},
       true,
       {3, 4, 10, 20, 5, 6, 100, 200}},
      // Pixels 2..7 visible, the 8th partly and counted whole.
      {"ten source pixels onto 100: the clip cuts at whole source pixels",
       {0, 0, 10, 10, 0, 0, 100, 100, 25, 0, 50, 100},
       true,
       {2, 0, 6, 10, 20, 0, 60, 100}},
      {"a source window without width", {0, 0, 0, 10, 0, 0, 10, 10, 0, 0, 10, 10}, false, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const int *a = c.in;
    int v[8];
    ASSERT_EQ(ClipStretchRect(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                              a[11], &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]),
              c.visible);
    if (c.visible) {
      EXPECT_EQ(std::vector<int>(v, v + 8), std::vector<int>(c.out, c.out + 8));
    }
  }
}

TEST(HBitmap, ScaledClipped) {
  LHMemPtr bmp = Rgb32(10, 10, std::vector<uint32_t>(100, 0x123456));
  int x, y, w, h;
  LHMemPtr part =
      B(bmp).ScaledClipped(0, 0, 10, 10, 0, 0, 100, 100, 25, 0, 50, 100, &x, &y, &w, &h);
  ASSERT_FALSE(part.IsNone());
  EXPECT_EQ(B(part).width, 60);
  EXPECT_EQ(B(part).height, 100);
  EXPECT_EQ(x, 20);
  EXPECT_EQ(Rgb32At(part, 59, 99), 0x123456u);
  EXPECT_TRUE(
      B(bmp).ScaledClipped(0, 0, 10, 10, 0, 0, 10, 10, 20, 0, 5, 5, &x, &y, &w, &h).IsNone());
}

TEST(HBitmap, BlocksForReaders) {
  LHMemPtr p;
  EXPECT_NE(AllocWords(p, 3), nullptr);
  EXPECT_EQ(HMemGetSize(p.Get()), 8);
  LRgbColor *pal = AllocPalette(p, 2);
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(pal[1].red + pal[1].green + pal[1].blue, 0);
  EXPECT_NE(AllocColorCounts(p, 4), nullptr);
  EXPECT_EQ(AllocWords(p, 0x40000000), nullptr);
  EXPECT_TRUE(p.IsNone());
  EXPECT_TRUE(HMemFromWords(nullptr, 3).IsNone());
  EXPECT_TRUE(HMemFromColors(pal, 0).IsNone());
}

}  // namespace file_lhbitmap_test
}  // namespace
