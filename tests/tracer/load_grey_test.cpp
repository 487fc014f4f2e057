// Loading reads the grey of a bitmap that fits the planes straight into the pixel plane; the
// bytes must be those of the bitmap's grey copy (LHBitmap::ToGrey), which larger bitmaps still
// go through once scaled.
#include <algorithm>
#include <string>
#include <vector>

#include "picture/bitmap/lhbitmap.h"
#include "tests/support/bitmap_test_support.h"
#include "tests/tracer/tracer_test_support.h"

namespace {
namespace file_load_grey_test {

// An 8-bit bitmap of w x h with the pixel values (x * 7 + y * 13) % 256 and a palette of the
// given entries, each entry (i * 37, i * 91, i * 53) mod 256 (not grey).
LHMemPtr Indexed(int w, int h, int entries) {
  std::vector<LRgbColor> palette(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    palette[static_cast<size_t>(i)].red = static_cast<uint8_t>(i * 37);
    palette[static_cast<size_t>(i)].green = static_cast<uint8_t>(i * 91);
    palette[static_cast<size_t>(i)].blue = static_cast<uint8_t>(i * 53);
  }
  const int stride = LHBitmap::StrideFor(kBitmapIndexed8, w);
  std::vector<uint16_t> words(static_cast<size_t>(stride) * h);
  auto *bytes = reinterpret_cast<uint8_t *>(words.data());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      bytes[size_t{2} * static_cast<size_t>(stride) * y + x] =
          static_cast<uint8_t>((x * 7 + y * 13) % 256);
  return LHBitmap::Create("indexed", w, h, stride, kBitmapIndexed8, entries, palette.data(),
                          words.data());
}

// The grey ramp palette: the bitmap is its own grey copy.
LHMemPtr Ramp(int w, int h) {
  LHMemPtr bitmap = Indexed(w, h, 256);
  const auto *b = bitmap.As<LHBitmap>();
  const LHMemPtr palette(LHMem::FromHandle(b->palette));
  auto *entries = palette.As<LRgbColor>();
  for (int i = 0; i < 256; ++i)
    entries[i].red = entries[i].green = entries[i].blue = static_cast<uint8_t>(i);
  return bitmap;
}

// A 15-bit bitmap of w x h with words i * 2731 + i / 977 in order (colours of every kind).
LHMemPtr Rgb16(int w, int h) {
  const int stride = LHBitmap::StrideFor(kBitmapRgb16, w);
  std::vector<uint16_t> words(static_cast<size_t>(stride) * h);
  for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(i * 2731 + i / 977);
  return LHBitmap::Create("rgb16", w, h, stride, kBitmapRgb16, 0, nullptr, words.data());
}

TEST(LoadGrey, PixelPlaneHoldsTheGreyCopysBytes) {
  struct Case {
    const char *name;
    LHMemPtr bitmap;
  } const cases[] = {
      {"rgb32", RgbBitmap(37, 21,
                          [](int x, int y) {
                            return static_cast<int32_t>((x * 7919u + y * 104729u) * 2654435761u);
                          })},
      {"indexed, colour palette", Indexed(33, 17, 256)},
      {"indexed, short palette", Indexed(33, 17, 40)},
      {"indexed, grey ramp", Ramp(19, 23)},
      {"rgb16", Rgb16(9, 5)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bitmap.IsNone());
    const LHMemPtr grey = c.bitmap.As<LHBitmap>()->ToGrey(true);
    ASSERT_FALSE(grey.IsNone());
    const auto *g = grey.As<LHBitmap>();
    const LHMemPtr greyPixels(LHMem::FromHandle(g->pixels));
    const auto *greyBytes = greyPixels.As<const uint8_t>();
    LCvtCtx ctx;
    auto t = LTraceBitmap::Make();
    ASSERT_TRUE(t->LoadBitmap(ctx, c.bitmap, nullptr));
    ASSERT_EQ(t->width, g->width + 2);
    ASSERT_EQ(t->height, g->height + 2);
    for (int y = 0; y < g->height; ++y)
      for (int x = 0; x < g->width; ++x)
        ASSERT_EQ(t->Pixel(x + 1, y + 1), greyBytes[size_t{2} * g->stride * y + x])
            << x << "," << y;
    // Every border element repeats the picture's nearest one, corners included.
    auto nearest = [&](int x, int y) {
      const int px = std::clamp(x - 1, 0, g->width - 1), py = std::clamp(y - 1, 0, g->height - 1);
      return greyBytes[size_t{2} * g->stride * py + px];
    };
    for (int y = 0; y < t->height; ++y)
      for (int x = 0; x < t->width; ++x)
        if (x == 0 || y == 0 || x == t->width - 1 || y == t->height - 1) {
          ASSERT_EQ(t->Pixel(x, y), nearest(x, y)) << "border " << x << "," << y;
        }
  }
}

// A bitmap larger than the planes is scaled to them: the plane holds its grey copy shrunk to the
// plane's size (each block's pixel of the ink's tone), whichever of grey and shrinking comes
// first, for every way a pixel becomes grey; and the colours plane holds the bitmap shrunk.
TEST(LoadGrey, LargeBitmapsGiveTheirGreyCopyScaled) {
  struct Case {
    const char *name;
    LHMemPtr bitmap;
  } const cases[] = {
      {"rgb32, wide", RgbBitmap(4099, 37,
                                [](int x, int y) {
                                  return static_cast<int32_t>((x * 7919u + y * 104729u) *
                                                              2654435761u);
                                })},
      {"indexed, colour palette, tall", Indexed(301, 2900, 256)},
      {"indexed, short palette", Indexed(2090, 2060, 40)},
      {"indexed, grey ramp", Ramp(3001, 97)},
      {"rgb16", Rgb16(2049, 3)},
      // Sides of one colour each (its border's page).
      {"rgb32, framed", RgbBitmap(2100, 40,
                                  [](int x, int y) {
                                    if (y == 0) return 0x102030;
                                    if (x == 0 || x == 2099) return 0xFFFFFF;
                                    return static_cast<int32_t>((x * 7919u) * 2654435761u);
                                  })},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bitmap.IsNone());
    const auto &b = *c.bitmap.As<LHBitmap>();
    int w, h;
    LTraceBitmap::PlaneSize(b.width, b.height, w, h);
    ASSERT_TRUE(w < b.width || h < b.height);
    const LHMemPtr grey = b.ToGrey(true).As<LHBitmap>()->ShrunkKeepingInk(w, h);
    ASSERT_FALSE(grey.IsNone());
    const auto *g = grey.As<LHBitmap>();
    const LHMemPtr greyPixels(LHMem::FromHandle(g->pixels));
    const auto *greyBytes = greyPixels.As<const uint8_t>();
    const LHMemPtr scaled = b.ShrunkKeepingInk(w, h);
    LCvtCtx ctx;
    auto t = LTraceBitmap::Make();
    auto colours = LTraceBitmap::Make();
    ASSERT_TRUE(t->LoadBitmap(ctx, c.bitmap, colours.get()));
    ASSERT_EQ(t->width, w + 2);
    ASSERT_EQ(t->height, h + 2);
    for (int y = 0; y < h; ++y) {
      std::vector<int> plane, want, planeColours, wantColours;
      for (int x = 0; x < w; ++x) {
        plane.push_back(t->Pixel(x + 1, y + 1));
        want.push_back(greyBytes[size_t{2} * g->stride * y + x]);
        // The colours on some rows (reading them back pixel by pixel is slow).
        if (y % 16 != 0) continue;
        planeColours.push_back(colours->Level(x + 1, y + 1) & 0xFFFFFF);
        wantColours.push_back(static_cast<int>(vztest::RgbAt(scaled, x, y)));
      }
      ASSERT_EQ(plane, want) << "row " << y;
      ASSERT_EQ(planeColours, wantColours) << "row " << y;
    }
    // The page is read off the file's border, not the copy's: the border greys the threshold
    // sees are those of the whole grey copy's outermost rows and columns, and so are its sides.
    const LHMemPtr whole = b.ToGrey(true);
    const auto *wg = whole.As<LHBitmap>();
    const LHMemPtr wholePixels(LHMem::FromHandle(wg->pixels));
    auto at = [&](int x, int y) {
      return int{wholePixels.As<const uint8_t>()[size_t{2} * wg->stride * y + x]};
    };
    std::vector<int64_t> counts(256);
    for (int x = 0; x < b.width; ++x) ++counts[at(x, 0)], ++counts[at(x, b.height - 1)];
    for (int y = 1; y + 1 < b.height; ++y) ++counts[at(0, y)], ++counts[at(b.width - 1, y)];
    auto side = [&](int x0, int y0, int dx, int dy, int n) {
      for (int i = 1; i < n; ++i)
        if (at(x0 + i * dx, y0 + i * dy) != at(x0, y0)) return -1;
      return at(x0, y0);
    };
    const std::vector<int> sides = {side(0, 0, 1, 0, b.width), side(0, b.height - 1, 1, 0, b.width),
                                    side(0, 0, 0, 1, b.height),
                                    side(b.width - 1, 0, 0, 1, b.height)};
    t->NoteBorderGreys();
    EXPECT_EQ(std::vector<int64_t>(std::begin(t->borderGreys), std::end(t->borderGreys)), counts);
    EXPECT_EQ(std::vector<int>(std::begin(t->borderSides), std::end(t->borderSides)), sides);
  }
}

// A picture stretched from a small one repeats its rows: the load notes the runs of equal rows so
// that the threshold need not compare them again. The note must give every road of the threshold
// what comparing the rows gives (the classes, the listed runs, the border's ink), with runs at the
// top and bottom, single rows between runs, and rows that differ only in their last column, for
// each way the load reads (32-bit pixels, a grey ramp's indices, a colour palette's, one whose
// entries come in pairs of one colour, so that rows of other indices have the same greys); a write
// to the pixel plane drops the note. The load writes only the first row of a run: the plane reads
// (and once written, holds) the grey copy's rows, border included.
TEST(LoadGrey, NotedRunsOfEqualRowsThresholdAsComparedRows) {
  // Row y of the picture shows source row rowOf[y]; each pair of source rows shares a random grey
  // pattern (or two greys), the second with one column of the first 64 changed, and the last
  // column of every third row is changed (past the sixteen-column steps): rows 2 and 3, and 8
  // and 9, differ in one column of the steps alone.
  const int w = 70;
  const int lengths[] = {3, 1, 1, 5, 2, 1, 7, 1, 4, 2};
  std::vector<int> rowOf;
  for (int k = 0; k < 10; ++k)
    for (int n = 0; n < lengths[k]; ++n) rowOf.push_back(k);
  const int h = static_cast<int>(rowOf.size());
  for (const bool twoGreys : {false, true}) {
    auto grey = [&](int x, int k) {
      const uint32_t v = (static_cast<uint32_t>(x) * 7919u + (k / 2) * 104729u) * 2654435761u >> 24;
      int g = twoGreys ? (v < 100 ? 30 : 220) : static_cast<int>(v);
      if ((k % 2 == 1 && x == 13 * k % 64) || (x == w - 1 && k % 3 == 1)) g = 255 - g;
      return g;
    };
    // The same picture as indices (of the grey ramp, or of Indexed's colour palette).
    // With pairs, entry i has the colour of entry i & ~1 and every second row of a run takes
    // the other index of each pair.
    auto indexed = [&](bool ramp, bool pairs = false) {
      LHMemPtr b = ramp ? Ramp(w, h) : Indexed(w, h, 256);
      const auto *bitmap = b.As<LHBitmap>();
      const LHMemPtr pixels(LHMem::FromHandle(bitmap->pixels));
      auto *bytes = pixels.As<uint8_t>();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          bytes[size_t{2} * static_cast<size_t>(bitmap->stride) * y + x] = static_cast<uint8_t>(
              grey(x, rowOf[static_cast<size_t>(y)]) ^ (pairs && y % 2 == 1 ? 1 : 0));
      if (pairs) {
        const LHMemPtr palette(LHMem::FromHandle(bitmap->palette));
        auto *entries = palette.As<LRgbColor>();
        for (int i = 1; i < 256; i += 2) entries[i] = entries[i - 1];
      }
      return b;
    };
    const struct {
      const char *name;
      LHMemPtr bitmap;
    } inputs[] = {{"rgb32", RgbBitmap(w, h,
                                      [&](int x, int y) {
                                        const int g = grey(x, rowOf[static_cast<size_t>(y)]);
                                        return static_cast<int32_t>(g << 16 | g << 8 | g);
                                      })},
                  {"grey ramp", indexed(true)},
                  {"colour palette", indexed(false)},
                  {"colour palette in pairs", indexed(false, true)}};
    for (const auto &input : inputs)
      for (const bool byWords : {true, false})
        for (const double sigma : {0.5, 1.0}) {
          const LHMemPtr &bitmap = input.bitmap;
          SCOPED_TRACE(std::string(input.name) + (twoGreys ? ", two greys" : ", greys") +
                       (byWords ? ", by words" : "") + " sigma " + std::to_string(sigma));
          LCvtCtx ctx;
          auto noted = LTraceBitmap::Make(), compared = LTraceBitmap::Make();
          ASSERT_TRUE(noted && compared);
          noted->blurClassesByWords = compared->blurClassesByWords = byWords;
          ASSERT_TRUE(noted->LoadBitmap(ctx, bitmap, nullptr));
          ASSERT_TRUE(compared->LoadBitmap(ctx, bitmap, nullptr));
          ASSERT_NE(noted->LoadedRowRuns(), nullptr);
          const LHMemPtr greyCopy = bitmap.As<LHBitmap>()->ToGrey(true);
          ASSERT_FALSE(greyCopy.IsNone());
          const auto *g = greyCopy.As<LHBitmap>();
          const LHMemPtr greyPixels(LHMem::FromHandle(g->pixels));
          auto nearest = [&](int x, int y) {
            const int px = std::clamp(x - 1, 0, w - 1), py = std::clamp(y - 1, 0, h - 1);
            return greyPixels.As<const uint8_t>()[size_t{2} * g->stride * py + px];
          };
          auto holdsTheGrey = [&](const LTraceBitmap &t, bool raw) {
            for (int y = 0; y < t.height; ++y)
              for (int x = 0; x < t.width; ++x) {
                const uint8_t v = raw ? t.pixels[y * kTracePitch + x] : t.Pixel(x, y);
                if (v != nearest(x, y)) return testing::AssertionFailure() << x << "," << y;
              }
            return testing::AssertionSuccess();
          };
          EXPECT_TRUE(holdsTheGrey(*noted, false));
          const uint8_t corner = compared->Pixel(0, 0);
          compared->Pixel(0, 0) = corner;  // a write: the rows are compared again
          ASSERT_EQ(compared->LoadedRowRuns(), nullptr);
          EXPECT_TRUE(holdsTheGrey(*compared, true));
          ASSERT_TRUE(noted->BlurThreshold(ctx, sigma, 170, false, true));
          ASSERT_TRUE(compared->BlurThreshold(ctx, sigma, 170, false, true));
          // The threshold leaves the pixels as they are; a write makes every row whole first.
          EXPECT_TRUE(holdsTheGrey(*noted, false));
          const uint8_t first = noted->Pixel(0, 0);
          noted->Pixel(0, 0) = first;
          EXPECT_TRUE(holdsTheGrey(*noted, true));
          auto runsOf = [](const LTraceBitmap &t) {
            std::vector<int32_t> v;
            for (const LTraceRun &r : t.work.runs) v.insert(v.end(), {r.y, r.x0, r.x1});
            return v;
          };
          EXPECT_EQ(runsOf(*noted), runsOf(*compared));
          EXPECT_EQ(noted->work.borderInk, compared->work.borderInk);
          noted->WriteListedLevels();
          compared->WriteListedLevels();
          for (int y = 0; y < noted->height; ++y)
            for (int x = 0; x < noted->width; ++x)
              ASSERT_EQ(noted->Level(x, y), compared->Level(x, y)) << x << "," << y;
        }
  }
}

}  // namespace file_load_grey_test
}  // namespace
