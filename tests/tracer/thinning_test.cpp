// The standard thinning and the gap filling after it against plain sweeps over the whole image,
// on random shapes: with the ink listed or searched, ink on the border, every neighbour count.
#include <algorithm>
#include <random>

#include "tests/tracer/tracer_test_support.h"

namespace {
namespace file_thinning_test {

// Zhang-Suen's test for one sub-step on the neighbour code (bit k is P(k + 2), north first,
// clockwise).
bool Deletable(int code, int a, int step) {
  int p[10];
  for (int k = 0; k < 8; ++k) p[k + 2] = (code >> k) & 1;
  int b = 0, transitions = 0;
  for (int k = 2; k <= 9; ++k) {
    b += p[k];
    transitions += p[k] == 0 && p[k == 9 ? 2 : k + 1] == 1;
  }
  if (b < a || b > 6 || transitions != 1) return false;
  if (step == 1) return p[2] * p[4] * p[6] == 0 && p[4] * p[6] * p[8] == 0;
  return p[2] * p[4] * p[8] == 0 && p[2] * p[6] * p[8] == 0;
}

// The thinning as sweeps over every inner pixel: mark a sub-step's deletable pixels, then clear
// them; the corner clean-up is the plain one of the image.
int SweptThinning(LCvtCtx &ctx, LTraceBitmap &t, int a, int *passes, bool cleanUp, int maxPasses) {
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) t.Level(x, y) = t.Level(x, y) >= kTraceInkLevel ? 1 : 0;
  int removed = 0;
  *passes = 0;
  while (*passes < maxPasses) {
    int pass = 0;
    for (int step = 1; step <= 2; ++step) {
      std::vector<std::pair<int, int>> marked;
      for (int y = 1; y < t.height - 1; ++y)
        for (int x = 1; x < t.width - 1; ++x)
          if (t.Level(x, y) && Deletable(t.NeighbourCode(x, y), a, step)) marked.push_back({x, y});
      for (const auto &[x, y] : marked) t.Level(x, y) = 0;
      pass += static_cast<int>(marked.size());
    }
    removed += pass;
    ++*passes;
    if (pass == 0) break;
  }
  if (cleanUp) removed += t.CleanCorners(ctx);
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) t.Level(x, y) = t.Level(x, y) ? 255 : 0;
  return removed;
}

// Random blobs, bars and specks on w x h, ink on the border too when asked.
std::unique_ptr<LTraceBitmap> RandomShapes(std::mt19937 &rng, int w, int h, bool borderInk) {
  auto image = BlankImage(w, h, 0, 0);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const int shapes = 1 + pick(6);
  for (int s = 0; s < shapes; ++s) {
    const int cx = pick(w), cy = pick(h), rx = 1 + pick(w / 3), ry = 1 + pick(h / 3);
    const bool disc = pick(2);
    for (int y = std::max(0, cy - ry); y <= std::min(h - 1, cy + ry); ++y)
      for (int x = std::max(0, cx - rx); x <= std::min(w - 1, cx + rx); ++x) {
        const double dx = double(x - cx) / rx, dy = double(y - cy) / ry;
        if (!disc || dx * dx + dy * dy <= 1) image->Level(x, y) = 255;
      }
  }
  for (int k = pick(w * h / 8); k > 0; --k) {
    // Holes, specks and ink levels other than 255 (some below the ink level).
    const int v[4] = {0, 255, 200, 120};
    image->Level(pick(w), pick(h)) = v[pick(4)];
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      if (border && !borderInk) image->Level(x, y) = 0;
    }
  return image;
}

// Lists every element whose level is not 0 and runs of some that are, in raster order.
void ListInk(LTraceBitmap &t) {
  t.work.list.clear();
  for (int y = 1; y < t.height - 1; ++y)
    for (int x = 1; x < t.width - 1; ++x)
      if (t.Level(x, y) != 0 || (x / 6 + y) % 3 == 0) t.work.list.push_back(y * kTracePitch + x);
  t.listed = LTraceBitmap::Listed::kInk;
}

std::unique_ptr<LTraceBitmap> Copy(const LTraceBitmap &t) {
  auto copy = LTraceBitmap::Make();
  copy->CopyLevels(t);
  return copy;
}

void ExpectSameLevels(const LTraceBitmap &a, const LTraceBitmap &b, const std::string &what) {
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      ASSERT_EQ(a.Level(x, y), b.Level(x, y)) << what << " at " << x << "," << y;
}

// The ink stays listed: raster order, every element that is not 0.
void ExpectInkListed(const LTraceBitmap &t, const std::string &what) {
  ASSERT_EQ(t.listed, LTraceBitmap::Listed::kInk) << what;
  const std::vector<int32_t> &list = t.work.list;
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end())) << what;
  EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end()) << what;
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      if (t.Level(x, y) == 0) continue;
      ASSERT_TRUE(std::binary_search(list.begin(), list.end(), y * kTracePitch + x))
          << what << " at " << x << "," << y;
    }
}

void Box(LTraceBitmap &t, int x0, int y0, int x1, int y1) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) t.Level(x, y) = 255;
}

TEST(Thinning, StandardThinningAndGapsMatchPlainSweeps) {
  LCvtCtx ctx;
  std::mt19937 rng(20261215);
  struct Case {
    int w, h;
    bool listed, borderInk;
    bool pure = false;  // ink all 255 (kept pixels need no write back)
  };
  const Case cases[] = {
      {3, 3, false, true},
      {12, 9, true, false},
      {40, 31, true, false},
      {40, 31, false, true},
      {90, 70, true, false},
      {90, 70, false, false},
      {200, 5, false, true},
      {5, 120, true, false},
      {130, 66, false, true},
      {2046, 7, true, false},
      {2046, 9, false, true},
      {90, 70, true, false, true},
      {2046, 9, true, false, true},
      // Tall: rows far from every deletion (over several 64-row words) are passed over.
      {40, 700, true, false},
      {150, 400, false, true}};
  for (const Case &c : cases) {
    for (int round = 0; round < 12; ++round) {
      const int a = 1 + round % 3;
      const bool cleanUp = round % 4 != 1;
      const int maxPasses = round % 5 == 2 ? 1 + round % 3 : 100;
      const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " round " +
                               std::to_string(round) + (c.listed ? " listed" : " searched");
      auto image = RandomShapes(rng, c.w, c.h, c.borderInk);
      if (c.pure)
        for (int y = 0; y < c.h; ++y)
          for (int x = 0; x < c.w; ++x)
            image->Level(x, y) = image->Level(x, y) >= kTraceInkLevel ? 255 : 0;
      auto expected = Copy(*image);
      if (c.listed) ListInk(*image);
      // Every instruction set the processor runs takes its turn.
      image->thinWords = static_cast<LTraceBitmap::ThinWords>(round % 3);
      int passes = 0, expectedPasses = 0;
      const int removed = image->ThinZhangSuen(ctx, a, &passes, cleanUp, maxPasses);
      const int expectedRemoved =
          SweptThinning(ctx, *expected, a, &expectedPasses, cleanUp, maxPasses);
      EXPECT_EQ(removed, expectedRemoved) << what;
      EXPECT_EQ(passes, expectedPasses) << what;
      ExpectSameLevels(*image, *expected, what);
      if (c.listed) ExpectInkListed(*image, what);

      // Gap filling from the thinning's list against the sweep over the whole image.
      const int set = image->FillGapsOfThinned(ctx);
      EXPECT_EQ(set, expected->FillGaps(ctx)) << what;
      ExpectSameLevels(*image, *expected, what + " gaps");
      if (c.listed) ExpectInkListed(*image, what + " gaps");
    }
  }
}

// The ink listed exactly (as the outline leaves it), in shapes whose runs start and end on both
// sides of the words' edges, thinned with each instruction set the processor runs.
TEST(Thinning, ExactInkListOnWordEdgesMatchesPlainSweeps) {
  LCvtCtx ctx;
  const int w = 300, h = 48;
  using Paint = void (*)(LTraceBitmap &);
  const std::pair<const char *, Paint> shapes[] = {
      {"thick bars over word edges",
       [](LTraceBitmap &t) {
         Box(t, 50, 4, 140, 20);
         Box(t, 120, 2, 131, 45);
         Box(t, 190, 25, 260, 40);
       }},
      {"filled disc",
       [](LTraceBitmap &t) {
         for (int y = 1; y < t.height - 1; ++y)
           for (int x = 1; x < t.width - 1; ++x)
             if ((x - 64) * (x - 64) + (y - 24) * (y - 24) <= 22 * 22) t.Level(x, y) = 255;
       }},
      {"one-pixel lines",
       [](LTraceBitmap &t) {
         Box(t, 1, 10, t.width - 2, 10);
         for (int k = 0; k < 40; ++k) t.Level(40 + k, 3 + k) = 255;
         Box(t, 127, 1, 127, t.height - 2);
       }},
      {"specks and pairs at columns 63, 64, 127, 128",
       [](LTraceBitmap &t) {
         for (int y = 2; y < t.height - 2; y += 3) {
           t.Level(63, y) = t.Level(64, y + 1) = t.Level(127, y) = t.Level(128, y) = 255;
           t.Level(191, y) = t.Level(192, y) = t.Level(193, y + 1) = 255;
         }
       }},
      // Each segment's ends have ink on one side only, above or below: the gaps between them
      // are filled only if both ends are seen.
      {"lines down the picture broken by gaps, straight and a column aside, over word edges",
       [](LTraceBitmap &t) {
         for (const int x : {20, 63, 100, 127, 200}) {
           Box(t, x, 1, x, 15);
           Box(t, x, 17, x, 30);
           Box(t, x + 1, 32, x + 1, 44);
         }
         Box(t, 250, 1, 250, 20);
         Box(t, 252, 1, 252, 20);
       }},
      {"ink on the first and last inner rows and columns",
       [](LTraceBitmap &t) {
         Box(t, 1, 1, t.width - 2, 4);
         Box(t, 1, t.height - 6, t.width - 2, t.height - 2);
         Box(t, 1, 1, 6, t.height - 2);
         Box(t, t.width - 9, 1, t.width - 2, t.height - 2);
       }},
  };
  for (const auto &[name, paint] : shapes) {
    for (int words = 0; words < 3; ++words) {
      const auto tier = static_cast<LTraceBitmap::ThinWords>(words);
      if (LTraceBitmap::ThinWordsRun(tier) != tier) continue;
      const std::string what = std::string(name) + " words " + std::to_string(words);
      auto image = BlankImage(w, h, 0, 0);
      paint(*image);
      auto expected = Copy(*image);
      image->work.list.clear();
      for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
          if (image->Level(x, y)) image->work.list.push_back(y * kTracePitch + x);
      image->listed = LTraceBitmap::Listed::kInk;
      image->listedExact = true;
      image->thinWords = tier;
      int passes = 0, expectedPasses = 0;
      EXPECT_EQ(image->ThinZhangSuen(ctx, 3, &passes, true, 100),
                SweptThinning(ctx, *expected, 3, &expectedPasses, true, 100))
          << what;
      EXPECT_EQ(passes, expectedPasses) << what;
      ExpectSameLevels(*image, *expected, what);
      ExpectInkListed(*image, what);
      EXPECT_EQ(image->FillGapsOfThinned(ctx), expected->FillGaps(ctx)) << what;
      ExpectSameLevels(*image, *expected, what + " gaps");
    }
  }
}

}  // namespace file_thinning_test
}  // namespace
