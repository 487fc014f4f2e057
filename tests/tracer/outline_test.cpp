// The outline step against plain repeated sweeps, from every list a step before it may leave, on
// pictures taller than the rows it keeps at once, and on one trace image used over and over.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "tests/tracer/tracer_test_support.h"

namespace {
namespace file_outline_test {

// Draws rows into an existing image (its size included), as InkImage does.
void Draw(LTraceBitmap &image, const std::vector<std::string> &rows) {
  image.ForgetListed();
  image.width = static_cast<int>(rows[0].size()) + 2;
  image.height = static_cast<int>(rows.size()) + 2;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) image.Level(x, y) = 0;
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x)
      image.Level(static_cast<int>(x) + 1, static_cast<int>(y) + 1) = rows[y][x] == '#' ? 255 : 0;
}

// The outline by definition: levels by full raster sweeps repeated until one changes nothing
// below n (values beyond may stay unsettled), then every 4-connected region of levels above 1
// that holds a level above n erased. Returns the erased regions' count; leaves 255 and 0.
int SweptOutline(LTraceBitmap &t, int n) {
  constexpr int32_t kFar = 8388352;
  const int dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1}, dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      const bool inner = x > 0 && y > 0 && x < t.width - 1 && y < t.height - 1;
      t.Level(x, y) = inner && t.Level(x, y) >= kTraceInkLevel ? kFar : 0;
    }
  for (bool changed = true; changed;) {
    changed = false;
    for (int y = 1; y < t.height - 1; ++y)
      for (int x = 1; x < t.width - 1; ++x) {
        int32_t &v = t.Level(x, y);
        if (v == 0) continue;
        int32_t g = v;
        for (int k = 0; k < 8; ++k)
          g = std::min(g, t.Level(x + dx[k], y + dy[k]) + (dx[k] != 0 && dy[k] != 0 ? 362 : 256));
        if (g == v) continue;
        v = g;
        if (g < int64_t{n} * 256) changed = true;
      }
  }
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) t.Level(x, y) /= 256;
  int count = 0;
  std::vector<std::pair<int, int>> stack;
  for (int y = 1; y < t.height - 1; ++y)
    for (int x = 1; x < t.width - 1; ++x) {
      if (t.Level(x, y) <= n) continue;
      ++count;
      stack.assign(1, {x, y});
      t.Level(x, y) = 0;
      while (!stack.empty()) {
        const auto [px, py] = stack.back();
        stack.pop_back();
        for (const auto &[qx, qy] :
             {std::pair{px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}})
          if (t.Level(qx, qy) > 1) {
            t.Level(qx, qy) = 0;
            stack.push_back({qx, qy});
          }
      }
    }
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) t.Level(x, y) = t.Level(x, y) != 0 ? 255 : 0;
  return count;
}

// Discs, squares and bars on noise, seeded; squares of side 2k - 1 hold exactly level k.
std::vector<std::string> Blobs(int w, int h, unsigned seed, int deepest) {
  std::vector<std::string> rows(h, std::string(w, '.'));
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>(seed >> 8);
  };
  for (int k = 0; k < 10; ++k) {
    const int cx = next() % w, cy = next() % h, r = 1 + next() % deepest, kind = k % 3;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int ax = std::abs(x - cx), ay = std::abs(y - cy);
        const bool in = kind == 0   ? ax * ax + ay * ay < r * r
                        : kind == 1 ? ax < r && ay < r
                                    : ax < 2 * r && ay < r / 2 + 1;
        if (in) rows[y][x] = '#';
      }
  }
  for (int i = 0; i < w * h / 50; ++i) rows[next() % h][next() % w] ^= '#' ^ '.';
  return rows;
}

// Every element whose level is not 0, in raster order.
std::vector<int32_t> NonZero(const LTraceBitmap &t) {
  std::vector<int32_t> out;
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x)
      if (t.Level(x, y) != 0) out.push_back(y * kTracePitch + x);
  return out;
}

void ExpectSameOutline(LTraceBitmap &ours, int count, LTraceBitmap &expected, int expectedCount,
                       const std::string &what) {
  EXPECT_EQ(count, expectedCount) << what;
  EXPECT_EQ(InkRows(ours), InkRows(expected)) << what;
  ASSERT_EQ(ours.listed, LTraceBitmap::Listed::kInk) << what;
  // In raster order, every element not 0 listed (the sweeps' way may list erased ones too).
  const std::vector<int32_t> &list = ours.work.list;
  EXPECT_TRUE(std::adjacent_find(list.begin(), list.end(), std::greater_equal<>()) == list.end())
      << what;
  std::vector<int32_t> ink;
  for (const int32_t i : list)
    if (ours.levels[i] != 0) ink.push_back(i);
  EXPECT_EQ(ink, NonZero(ours)) << what;
}

// The outline of the drawing rows at depth n against the plain repeated sweeps of the same rows.
void ExpectOutlineAsSwept(const std::vector<std::string> &rows, int n, const std::string &what) {
  LCvtCtx ctx;
  auto ours = InkImage(rows), swept = InkImage(rows);
  const int count = ours->Outline(ctx, n);
  const int expected = SweptOutline(*swept, n);
  ExpectSameOutline(*ours, count, *swept, expected, what);
}

TEST(Outline, SameAsRepeatedSweepsOverManyStripsAndDepths) {
  // Tall pictures, so that deep regions straddle the rows taken at once; n past 126 and below 2
  // take the sweeps alone.
  const int depths[] = {2, 3, 5, 8, 19, 40, 61, 127, 1};
  for (unsigned seed = 1; seed <= 3; ++seed) {
    for (const int n : depths) {
      const std::vector<std::string> rows = Blobs(60 + 20 * seed, 280 + 30 * seed, seed, n + 3);
      ExpectOutlineAsSwept(rows, n, "seed " + std::to_string(seed) + " n " + std::to_string(n));
    }
  }
}

TEST(Outline, RegionsOfExactlyDepthNAsTheSweepsLeaveThem) {
  // A square of side 2n - 1 holds level n at its centre and nowhere more; a larger one beside it
  // is erased either way. Squares of every size around it, at rows in every part of the strips.
  for (int n = 2; n <= 20; n += 3) {
    for (int side = 2 * n - 3; side <= 2 * n + 1; ++side) {
      std::vector<std::string> rows(2 * side + 150, std::string(3 * side + 10, '.'));
      const int top = 100 + n;
      for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) rows[top + y][2 + x] = '#';
        for (int x = 0; x < side + 2; ++x) rows[top + y / 2][side + 5 + x] = '#';
      }
      ExpectOutlineAsSwept(rows, n, "n " + std::to_string(n) + " side " + std::to_string(side));
    }
  }
}

TEST(Outline, FromEveryListTheStepBeforeLeaves) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const std::vector<std::string> rows = Blobs(120, 160, seed * 11, 14);
    const int n = 3 + static_cast<int>(seed) * 2;
    LCvtCtx ctx;
    int count, total;
    const std::string what = "seed " + std::to_string(seed);
    // The speck step's kept runs, and the hole step's runs after it.
    for (const bool holes : {false, true}) {
      auto listed = InkImage(rows), plain = InkImage(rows);
      for (LTraceBitmap *t : {listed.get(), plain.get()}) {
        t->RemoveSpecks(ctx, 6, &count, &total);
        if (holes) t->FillHolesAfterSpecks(ctx, 6, 10, &count, &total);
      }
      EXPECT_EQ(listed->listed,
                holes ? LTraceBitmap::Listed::kGaps : LTraceBitmap::Listed::kKeptRuns);
      plain->ForgetListed();
      const int c = listed->Outline(ctx, n);
      ExpectSameOutline(*listed, c, *plain, plain->Outline(ctx, n), what);
    }
    // A list of elements, some no longer ink, and levels other than 255 that are ink.
    auto listed = InkImage(rows), plain = InkImage(rows), swept = InkImage(rows);
    for (LTraceBitmap *t : {listed.get(), plain.get(), swept.get()}) {
      for (int y = 1; y < t->height - 1; ++y)
        for (int x = 1; x < t->width - 1; ++x)
          if (t->Level(x, y) != 0 && (x * 7 + y * 3) % 5 == 0)
            t->Level(x, y) = (x + y) % 2 ? 120 : 200;
    }
    listed->work.list = NonZero(*listed);
    listed->listed = LTraceBitmap::Listed::kInk;
    const int expected = SweptOutline(*swept, n);
    const int c = listed->Outline(ctx, n);
    ExpectSameOutline(*listed, c, *swept, expected, what + " list");
    const int p = plain->Outline(ctx, n);
    ExpectSameOutline(*plain, p, *swept, expected, what + " image");
  }
}

TEST(Outline, OneImageUsedAgainGivesWhatAFreshOneGives) {
  // Ink everywhere first, then bars of ink just too thin to be erased, one picture after the
  // other in one image: nothing the earlier pictures left may count as ink in a later one.
  LCvtCtx ctx;
  auto reused = LTraceBitmap::Make();
  ASSERT_TRUE(reused);
  for (const int n : {4, 19, 70}) {
    const std::vector<std::string> full(3 * n + 300, std::string(5 * n, '#'));
    std::vector<std::string> bars(3 * n + 300, std::string(5 * n, '#'));
    for (size_t y = 0; y < bars.size(); y += 2 * n - 2) bars[y] = std::string(5 * n, '.');
    const std::vector<std::string> blobs = Blobs(60 + n, 300, static_cast<unsigned>(n), n + 5);
    const std::vector<std::string> *pictures[] = {&full, &bars, &blobs, &bars};
    for (const std::vector<std::string> *rows : pictures) {
      Draw(*reused, *rows);
      auto fresh = InkImage(*rows);
      const int c = reused->Outline(ctx, n);
      ExpectSameOutline(*reused, c, *fresh, fresh->Outline(ctx, n), "n " + std::to_string(n));
    }
  }
}

TEST(Outline, BarsJustThinnerThanTheDepthStayAtEveryRow) {
  // Bars 2n - 3 rows high hold level n - 1: kept wherever they lie against the rows settled at
  // once; one row more (level n) or two (n + 1, erased) at every row as well.
  for (const int n : {5, 19, 33}) {
    for (int high = 2 * n - 3; high <= 2 * n + 1; high += 2) {
      std::vector<std::string> rows(420, std::string(4 * n, '.'));
      for (int y = 0; y + high < 420; y += high + 1)
        for (int k = 0; k < high; ++k) rows[y + k] = "." + std::string(4 * n - 2, '#') + ".";
      ExpectOutlineAsSwept(rows, n, "n " + std::to_string(n) + " high " + std::to_string(high));
    }
  }
  // One bar of level n alone, with a bump on top, at every row over a wide stretch: beneath the
  // bump, level n is reached only from the paper below.
  const int n = 5;
  for (int top = 90; top <= 140; ++top) {
    std::vector<std::string> rows(160, std::string(6 * n, '.'));
    for (int k = 0; k < 2 * n - 1; ++k) rows[top + k] = "." + std::string(6 * n - 2, '#') + ".";
    for (int k = 1; k <= 3; ++k) rows[top - k].replace(3 * n - 3, 7, 7, '#');
    ExpectOutlineAsSwept(rows, n, "top " + std::to_string(top));
  }
}

TEST(Outline, DiscsAndDiamondsAroundTheDepthAlsoAgainstTheBorder) {
  // Which pixel first reaches level n depends on the diagonal steps as well as the straight
  // ones: discs and diamonds of every radius near n, whole and cut by the picture's edge.
  for (const int n : {3, 8, 19}) {
    for (int r = n - 2; r <= n + 3; ++r) {
      for (const bool diamond : {false, true}) {
        const int side = 2 * r + 4;
        std::vector<std::string> rows(side, std::string(2 * side, '.'));
        for (int y = 0; y < side; ++y)
          for (int x = 0; x < 2 * side; ++x) {
            // One whole shape, one cut by the left and top edges.
            for (const auto &[cx, cy] : {std::pair{side + side / 2, side / 2}, {r / 2, r / 2}}) {
              const int ax = std::abs(x - cx), ay = std::abs(y - cy);
              if (diamond ? ax + ay < r : ax * ax + ay * ay < r * r) rows[y][x] = '#';
            }
          }
        ExpectOutlineAsSwept(rows, n,
                             "n " + std::to_string(n) + " r " + std::to_string(r) +
                                 (diamond ? " diamond" : " disc"));
      }
    }
  }
}

TEST(Outline, PlainRegionsMarkedAtOnceBesideRegionsTheSquaresDecide) {
  // A plain block holds a square of the larger side under the middle of its first run and is
  // erased at once; beside it, an anvil (a thin top over a deep body, the first run's middle
  // too thin for a square), a block too low for one under its first run though deep further down,
  // a bar just thinner than the depth, and a block sheared two columns a row (its rows reach past
  // the square's right side yet start right of its left one; shallow) are decided by the squares,
  // alone and together.
  for (const int n : {2, 5, 8, 19}) {
    const int w = 8 * n + 20, h = 6 * n + 20;
    for (int shapes = 1; shapes < 32; ++shapes) {
      std::vector<std::string> rows(h, std::string(5 * w, '.'));
      auto box = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y)
          for (int x = x0; x <= x1; ++x) rows[y][x] = '#';
      };
      if (shapes & 1) box(2, 2, 2 * n + 8, 4 * n + 6);
      if (shapes & 2) {
        box(w + 2, 2, w + 6 * n, 4);
        box(w + 2 * n, 5, w + 4 * n + 4, 5 * n + 8);
      }
      if (shapes & 4) {
        box(2 * w + 2, 2, 2 * w + 4 * n, 2 * n);
        box(2 * w + 2 * n, 2 * n + 1, 2 * w + 4 * n + 6, 5 * n + 6);
      }
      if (shapes & 8) box(3 * w + 2, 2, 3 * w + 6 * n, 2 * n - 2);
      if (shapes & 16)
        for (int y = 0; y < 2 * n + 3; ++y)
          box(4 * w + 2 + 2 * y, 2 + y, 4 * w + 2 * n + 8 + 2 * y, 2 + y);
      ExpectOutlineAsSwept(rows, n, "n " + std::to_string(n) + " shapes " + std::to_string(shapes));
    }
  }
}

}  // namespace file_outline_test
}  // namespace
