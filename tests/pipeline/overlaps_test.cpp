#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline_fixtures.h"
#include "pipeline_test_support.h"

using pipeline_test::MakePic;

namespace {
namespace file_overlaps_test {

TEST(SplitUpOverlaps, CrossingSegmentsSplitOnceAtTheCrossing) {
  LCvtCtx ctx;
  // An x: (0,0)-(1,1) and (0,1)-(1,0) cross at (0.5, 0.5); a touching end is not split.
  LPic pic = MakePic({{0, 0}, {1, 1, 1}, {0, 1}, {1, 0, 1}, {0.5, 0.5}, {0.5, 2, 1}});
  int inserted = 0;
  ASSERT_TRUE(SplitUpOverlaps(pic, ctx, &inserted));
  ASSERT_GE(inserted, 2);
  EXPECT_DOUBLE_EQ(pic.pointData[1].x, 0.5);
  EXPECT_DOUBLE_EQ(pic.pointData[1].y, 0.5);
  EXPECT_EQ(pic.pointData[1].blank, 0);
  int atCentre = 0;
  for (int i = 0; i < pic.pointCount; ++i) {
    atCentre += pic.pointData[i].x == 0.5 && pic.pointData[i].y == 0.5;
  }
  EXPECT_EQ(atCentre, 1 + inserted);
  // Different colours are not compared.
  LPic coloured = MakePic({{0, 0}, {1, 1, 1}, {0, 1}, {1, 0, 1}});
  coloured.pointData[2].color.Set(255, 0, 0);
  ASSERT_TRUE(SplitUpOverlaps(coloured, ctx, &inserted));
  EXPECT_EQ(inserted, 0);
  EXPECT_EQ(coloured.pointCount, 4);
}

// A scribble packed into a box smaller than the overlap distance crosses itself some n^2 / 6
// times: its segments lie in a tangle and are not split. A long line crossed by a hatch of 60
// lines is split at every crossing.
TEST(SplitUpOverlaps, ATangleIsNotSplitButAHatchIs) {
  LCvtCtx ctx;
  LPic tangle = pipeline_fixtures::Scribble(300, 0.01);
  int inserted = -1;
  ASSERT_TRUE(SplitUpOverlaps(tangle, ctx, &inserted));
  EXPECT_LT(inserted, 3000);
  EXPECT_EQ(tangle.pointCount, 300 + inserted);
  LPic hatch;
  hatch.AddPoint(LPicPoint(-0.9, 0, 0, LPicColor()));
  hatch.AddPoint(LPicPoint(0.9, 0, 0, LPicColor(), true));
  for (int k = 0; k < 60; ++k) {
    hatch.AddPoint(LPicPoint(-0.885 + 0.03 * k, -0.1, 0, LPicColor()));
    hatch.AddPoint(LPicPoint(-0.885 + 0.03 * k, 0.1, 0, LPicColor(), true));
  }
  ASSERT_TRUE(SplitUpOverlaps(hatch, ctx, &inserted));
  EXPECT_EQ(inserted, 120);
}

// A scribble spread over the frame (160 points, every move about half its width, thousands of
// crossings, none in a tangle) and the same with a knot of 120 points in a box of 0.004 among them
// (its moves are tangles, whose records are dropped). Under a point bound `room` points past the
// picture, the crossings' split holds at most `room` records: where they would make more points
// than that it counts them instead and refuses the picture with the points it would hold, before
// holding more; at exactly the points they make it keeps only those and comes out as without the
// bound. One thread and three alike.
TEST(SplitUpOverlaps, ABoundTheSplitsWouldPassIsAskedBeforeTheirRecordsAreHeld) {
  auto makeSpread = [](bool knot) {
    LPic pic = pipeline_fixtures::Scribble(160, 1.6);
    for (int i = 0; i < pic.pointCount; ++i) {
      pic.pointData[i].x -= 0.4;
      pic.pointData[i].y -= 0.4;
    }
    if (knot) {
      LPic k = pipeline_fixtures::Scribble(120, 0.008, 7);
      for (int i = 0; i < k.pointCount; ++i) pic.AddPoint(k.pointData[i]);
    }
    return pic;
  };
  for (const bool knot : {false, true}) {
    // Copies of one picture, so that their bytes compare whole.
    const LPic source = makeSpread(knot);
    auto spread = [&](bool) { return LPic(source); };
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(std::string(knot ? "with a knot" : "spread") + ", threads " +
                   std::to_string(threads));
      LCvtCtx ctx;
      LPic whole = spread(knot);
      const int n = whole.pointCount;
      int made = 0;
      SplitBounds free;
      ASSERT_TRUE(SplitUpOverlaps(whole, ctx, &made, OverlapSearch::kGrid, threads, free));
      ASSERT_GT(made, 2000);
      EXPECT_FALSE(free.counted);
      // The records found: every crossing's, and the knot's and those at an end among them.
      ASSERT_GE(free.mostHeld, made);
      if (knot) {
        ASSERT_GT(free.mostHeld, made);
      }

      LPic refused = spread(knot);
      SplitBounds tight;
      tight.pointCap = n + made - 1;
      int inserted = -1;
      (void)TakePointCapPassed();
      EXPECT_FALSE(SplitUpOverlaps(refused, ctx, &inserted, OverlapSearch::kGrid, threads, tight));
      EXPECT_EQ(TakePointCapPassed(), int64_t{n} + made);
      EXPECT_TRUE(tight.counted);
      EXPECT_LE(tight.mostHeld, made - 1);
      EXPECT_EQ(refused.pointCount, n);

      LPic kept = spread(knot);
      SplitBounds exact;
      exact.pointCap = n + made;
      ASSERT_TRUE(SplitUpOverlaps(kept, ctx, &inserted, OverlapSearch::kGrid, threads, exact));
      EXPECT_EQ(exact.counted, knot);
      EXPECT_LE(exact.mostHeld, made);
      EXPECT_EQ(inserted, made);
      ASSERT_EQ(kept.pointCount, whole.pointCount);
      EXPECT_EQ(std::memcmp(kept.pointData, whole.pointData,
                            sizeof(LPicPoint) * static_cast<size_t>(whole.pointCount)),
                0);
    }
  }
}

// The overlap removal's bounds over the whole picture (LCvtCtx::overlapPairsLeft,
// overlapPointsLeft, overlapCrossingPointsLeft): the crossings' pairs are counted before the
// search and come off the pairs left; more pairs than that, or more points than may still be added
// (by any split, or by the crossings' splits), leave the picture unsplit.
// The hatch of 60 lines across a long line makes 120 points.
TEST(SplitUpOverlaps, ThePicturesPairsAndPointsLeftBoundTheSplit) {
  auto makeHatch = [] {
    LPic pic;
    for (int k = 0; k < 4; ++k) {
      pic.AddPoint(LPicPoint(-0.9, -0.06 + 0.04 * k, 0, LPicColor()));
      pic.AddPoint(LPicPoint(0.9, -0.06 + 0.04 * k, 0, LPicColor(), true));
    }
    for (int k = 0; k < 60; ++k) {
      pic.AddPoint(LPicPoint(-0.885 + 0.03 * k, -0.1, 0, LPicColor()));
      pic.AddPoint(LPicPoint(-0.885 + 0.03 * k, 0.1, 0, LPicColor(), true));
    }
    return pic;
  };
  // Copies of one picture, so that their bytes compare whole.
  const LPic source = makeHatch();
  auto hatch = [&] { return LPic(source); };
  LCvtCtx ctx;
  LPic whole = hatch();
  SplitBounds unbounded;
  int made = 0;
  ASSERT_TRUE(SplitUpOverlaps(whole, ctx, &made, OverlapSearch::kGrid, 1, unbounded));
  ASSERT_EQ(made, 480);
  EXPECT_EQ(unbounded.pairs, 0);  // not counted without a bound
  struct Case {
    const char *name;
    int64_t pairs, points, crossing;
    bool split;
  } cases[] = {{"no pairs left", 0, -1, -1, false},
               {"plenty of pairs", int64_t{1} << 40, -1, -1, true},
               {"one point short", -1, 479, -1, false},
               {"the points it makes", -1, 480, -1, true},
               {"one crossing point short", -1, 1000, 479, false},
               {"the crossing points it makes", -1, 1000, 480, true},
               {"all plenty", int64_t{1} << 40, int64_t{1} << 30, int64_t{1} << 30, true}};
  int64_t pairs = -1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LPic pic = hatch();
    ctx.overlapPairsLeft = c.pairs;
    ctx.overlapPointsLeft = c.points;
    ctx.overlapCrossingPointsLeft = c.crossing;
    SplitBounds bounds;
    int inserted = -1;
    ASSERT_TRUE(SplitUpOverlaps(pic, ctx, &inserted, OverlapSearch::kGrid, 1, bounds));
    EXPECT_EQ(inserted, c.split ? made : 0);
    EXPECT_EQ(pic.pointCount, hatch().pointCount + inserted);
    if (c.split) {
      EXPECT_EQ(std::memcmp(pic.pointData, whole.pointData,
                            sizeof(LPicPoint) * static_cast<size_t>(whole.pointCount)),
                0);
    }
    if (c.pairs >= 0) {
      EXPECT_EQ(bounds.skipped, !c.split);
      if (c.split) {
        EXPECT_GT(bounds.pairs, 0);
        if (pairs < 0) pairs = bounds.pairs;
        EXPECT_EQ(bounds.pairs, pairs);  // counted the same, whatever the points left
        EXPECT_EQ(ctx.overlapPairsLeft, c.pairs - bounds.pairs);
      }
    }
    if (c.points >= 0) {
      EXPECT_EQ(ctx.overlapPointsLeft, c.points - inserted);
    }
    if (c.crossing >= 0) {
      EXPECT_EQ(ctx.overlapCrossingPointsLeft, c.crossing - inserted);
    }
  }
  // The pairs counted ahead are those the search looks at: exactly that many left splits.
  LPic pic = hatch();
  ctx.overlapPairsLeft = pairs;
  ctx.overlapPointsLeft = -1;
  ctx.overlapCrossingPointsLeft = -1;
  int inserted = 0;
  SplitBounds bounds;
  ASSERT_TRUE(SplitUpOverlaps(pic, ctx, &inserted, OverlapSearch::kGrid, 1, bounds));
  EXPECT_EQ(inserted, made);
  EXPECT_EQ(ctx.overlapPairsLeft, 0);
  ctx.overlapPairsLeft = pairs - 1;
  pic = hatch();
  ASSERT_TRUE(SplitUpOverlaps(pic, ctx, &inserted, OverlapSearch::kGrid, 1, bounds));
  EXPECT_EQ(inserted, 0);
}

// A long line crossed by short ones, and met by two moves so long (1e308) that their crossing's
// parameter on it overflows to NaN: such a crossing is none, and the line's new points follow it
// in order (a record with a NaN t spoilt the order the splits are sorted in, and the line came
// out zig-zagging).
TEST(SplitUpOverlaps, OverflowingCrossingsLeaveTheSplitsInOrder) {
  const OverlapSearch searches[] = {OverlapSearch::kChoose, OverlapSearch::kGrid,
                                    OverlapSearch::kGridWalk};
  for (const OverlapSearch search : searches) {
    SCOPED_TRACE("search " + std::to_string(static_cast<int>(search)));
    LCvtCtx ctx;
    LPic pic = MakePic({{0, 0.5}, {10, 0.5, 1}});
    const double xs[] = {7, 2, 9, 4, 1, 8, 3, 6};
    for (int k = 0; k < 8; ++k) {
      pic.AddPoint(LPicPoint(xs[k], 0, 0, LPicColor()));
      pic.AddPoint(LPicPoint(xs[k], 1, 0, LPicColor(), 1));
      if (k % 4 == 1) {
        pic.AddPoint(LPicPoint(5 + 0.1 * k, 0.5, 0, LPicColor()));
        pic.AddPoint(LPicPoint(5 + 0.1 * k, 0.5 + 1e308, 0, LPicColor(), 1));
      }
    }
    int inserted = 0;
    ASSERT_TRUE(SplitUpOverlaps(pic, ctx, &inserted, search));
    ASSERT_GE(inserted, 8);
    int last = 0;
    while (last + 1 < pic.pointCount && !pic.pointData[last].blank) ++last;
    ASSERT_EQ(last, 9);
    for (int i = 0; i < last; ++i) {
      EXPECT_LT(pic.pointData[i].x, pic.pointData[i + 1].x) << "point " << i;
      EXPECT_EQ(pic.pointData[i].y, 0.5);
    }
  }
}

// The split points inserted in the picture's own block (where it has the room, or is large enough
// to be remapped) come out as those written into a new picture, which a view held on the block
// forces (the view reads the points as they were).
TEST(InsertSplitPoints, InPlaceComesOutAsANewPicture) {
  auto picture = [](int n, int room) {
    LPic pic;
    EXPECT_TRUE(pic.Reserve(n + room));
    for (int i = 0; i < n; ++i) {
      LPicPoint p(std::sin(i * 0.37), std::cos(i * 0.91), 0.01 * (i % 5), LPicColor(), i % 11 == 10,
                  i % 3);
      p.color.Set(i * 37 % 256, i * 91 % 256, i * 13 % 256);
      p.moveFlags = i % 4 == 0 ? kPicMoveGradient : 0;
      if (i % 5 == 0) {
        p.attributes |= kPicAttrNormal;
        p.normal = {0.1 * i, 1.0, -0.5};
      }
      p.pathId = i / 11;
      pic.AddPoint(p);
    }
    pic.outputPoints = 17;
    return pic;
  };
  // Several splits on a move, unsorted; splits at a move's ends, on the last point and with a
  // NaN place, which insert nothing.
  auto splitsFor = [](int n) {
    std::vector<SplitRecord> s;
    for (int k = 0; k < n / 2; ++k) {
      const int segment = static_cast<int>((int64_t{k} * 7919) % n);
      s.push_back({segment, k, (k % 13) / 13.0});
      if (k % 3 == 0) s.push_back({segment, k + 1, 0.5});
    }
    s.push_back({0, 1, 1e-9});
    s.push_back({1, 2, std::nan("")});
    s.push_back({n - 1, 3, 0.5});
    return s;
  };
  struct Case {
    const char *name;
    int points, room;
  };
  // 280,000 points of 128 bytes: a block of 32 MiB and more.
  const Case cases[] = {{"room in the block", 200, 400},
                        {"a small block without the room", 200, 0},
                        {"a large block without the room", 280000, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LPic inPlace = picture(c.points, c.room), copied = picture(c.points, c.room);
    const LPic before = picture(c.points, 0);
    std::vector<SplitRecord> a = splitsFor(c.points), b = a;
    const LPicPoint *block = inPlace.pointData;
    int insertedInPlace = -1, insertedCopied = -1;
    ASSERT_TRUE(
        InsertSplitPoints(inPlace, a.data(), static_cast<int>(a.size()), 1e-4, &insertedInPlace));
    {
      HArrayView<LPicPoint> view(copied.points);
      ASSERT_TRUE(
          InsertSplitPoints(copied, b.data(), static_cast<int>(b.size()), 1e-4, &insertedCopied));
      ASSERT_EQ(view.Count(), c.points);
      EXPECT_EQ(std::memcmp(view.Data(), before.pointData, sizeof(LPicPoint) * c.points), 0);
    }
    if (c.room > 0) {
      EXPECT_EQ(inPlace.pointData, block);
    }
    EXPECT_GT(insertedInPlace, c.points / 3);
    EXPECT_EQ(insertedInPlace, insertedCopied);
    ASSERT_EQ(inPlace.pointCount, c.points + insertedInPlace);
    ASSERT_EQ(copied.pointCount, inPlace.pointCount);
    EXPECT_EQ(inPlace.outputPoints, 17);
    EXPECT_EQ(std::memcmp(inPlace.pointData, copied.pointData,
                          sizeof(LPicPoint) * static_cast<size_t>(inPlace.pointCount)),
              0);
  }
}

// Splits in any order, several on a move with equal parameters and causes, exact repeats among
// them: the points come out in the order of move, parameter and cause, whether the splits are
// many (placed by counting their moves) or few (sorted).
TEST(InsertSplitPoints, PointsComeOutInTheSplitsOrder) {
  constexpr int kPoints = 3000;
  LPic before;
  for (int i = 0; i < kPoints; ++i) {
    before.AddPoint(LPicPoint(0.1 * i, std::sin(0.7 * i), 0.0, LPicColor(), i == kPoints - 1));
  }
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> move(0, kPoints - 2), cause(0, 3);
  const double ts[] = {0.25, 0.5, 0.75, 0.5 + 1e-12};
  for (const int count : {9000, 300}) {
    SCOPED_TRACE(count);
    std::vector<SplitRecord> splits;
    while (static_cast<int>(splits.size()) < count) {
      const SplitRecord r{move(rng), cause(rng), ts[cause(rng)]};
      splits.push_back(r);
      if (cause(rng) == 0) splits.push_back(r);
    }
    std::shuffle(splits.begin(), splits.end(), rng);
    // The points expected: each move's splits by parameter, then cause.
    std::vector<std::vector<std::pair<double, int>>> on(kPoints);
    for (const SplitRecord &r : splits) on[r.segment].push_back({r.t, r.other});
    std::vector<LPicPoint> expected;
    for (int i = 0; i < kPoints; ++i) {
      expected.push_back(before.pointData[i]);
      std::sort(on[i].begin(), on[i].end());
      for (const auto &[t, other] : on[i]) {
        LPicPoint q;
        before.InterpolatePoint(&q, i, t);
        expected.push_back(q);
      }
    }
    LPic pic(before);
    int inserted = -1;
    ASSERT_TRUE(
        InsertSplitPoints(pic, splits.data(), static_cast<int>(splits.size()), 1e-9, &inserted));
    ASSERT_EQ(inserted, static_cast<int>(splits.size()));
    ASSERT_EQ(pic.pointCount, static_cast<int>(expected.size()));
    for (int i = 0; i < pic.pointCount; ++i) {
      const LPicPoint &a = pic.pointData[i], &b = expected[i];
      ASSERT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && a.blank == b.blank) << i;
    }
  }
}

TEST(OverlapMatch, StackingOrderAndStrokes) {
  LCvtCtx ctx;
  ctx.o_hidden_line = true;
  ctx.o_hidden_overlap = true;
  LPicPoint low(0, 0, 0, LPicColor()), high(0, 0, 0, LPicColor());
  low.pathId = 1;
  high.pathId = 2;
  high.pathFlags = kPathFillEdge;
  OverlapMatch m(ctx);
  auto r = m.Compare(low, high);
  EXPECT_TRUE(r.compatible);
  EXPECT_EQ(r.order, -1);
  // Same level: a fill edge beats a stroke, or the stroke with favorStroked.
  LPicPoint stroke(0, 0, 0, LPicColor()), edge(0, 0, 0, LPicColor());
  stroke.pathFlags = kPathStroked;
  edge.pathFlags = kPathFillEdge;
  EXPECT_EQ(m.Compare(stroke, edge).order, -1);
  ctx.o_color_favor_stroked = true;
  OverlapMatch fav(ctx);
  r = fav.Compare(stroke, edge);
  EXPECT_EQ(r.order, +1);
  EXPECT_TRUE(r.loserIsFillEdge);
  edge.pathFlags = kPathFillOnly;
  EXPECT_FALSE(fav.Compare(stroke, edge).compatible);
}

TEST(DropFillOnlyEdges, KeepsDrawnRunsWithTheirEnds) {
  LCvtCtx ctx;
  LPic pic = MakePic({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0, 1}, {5, 5, 1}});
  pic.pointData[1].pathFlags = kPathFillOnly;
  pic.pointData[2].pathFlags = kPathFillOnly;
  ASSERT_TRUE(DropFillOnlyEdges(pic, ctx));
  // 0 -> 1 drawn (1 ends it, now dark), 1 -> 3 fill-only gone, 3 -> 4 drawn, 5 alone gone.
  ASSERT_EQ(pic.pointCount, 4);
  const double xs[] = {0, 1, 3, 4};
  const int blanks[] = {0, 1, 0, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pic.pointData[i].x, xs[i]) << i;
    EXPECT_EQ(pic.pointData[i].blank, blanks[i]) << i;
    EXPECT_EQ(pic.pointData[i].pathFlags & kPathFillOnly, 0) << i;
  }
}

// Points of every kind in every order, the first and last among them: written over the picture's
// own points, the result is the one written into a new picture where a view holds the block (which
// keeps the points it saw), and the picture's attributes stay.
TEST(DropFillOnlyEdges, InPlaceAsIntoANewPicture) {
  // d: drawn, f: lit fill-only, F: dark fill-only, b: dark.
  auto picture = [](const std::string &kinds) {
    LPic pic;
    for (size_t i = 0; i < kinds.size(); ++i) {
      LPicPoint p(0.001 * static_cast<double>(i), 0.5, 0, LPicColor(), 0);
      p.blank = kinds[i] == 'F' || kinds[i] == 'b';
      p.pathFlags = kinds[i] == 'f' || kinds[i] == 'F' ? kPathFillOnly : kPathStroked;
      p.pathId = static_cast<int>(i % 7);
      pic.AddPoint(p);
    }
    pic.outputPoints = 17;
    pic.contourCache.first = 1;
    pic.contourCache.last = 3;
    return pic;
  };
  std::mt19937 random(5);
  std::string mixed(280000, 'd');
  for (char &k : mixed) k = "dffFFbbb"[random() % 8];
  const struct Case {
    const char *name;
    std::string kinds;
    int kept;  // -1: not counted here
  } cases[] = {
      {"fill-only first and last", "ffddfddbf", 6},
      {"drawn first and last", "ddfFfdbd", 6},
      {"every kind after every kind", "dfdFdbdffFFbbfbFbdd", 10},
      {"nothing drawn", "fFbfb", 0},
      {"a large block, most of it dropped", mixed, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.kinds.size());
    LPic inPlace = picture(c.kinds), copied = picture(c.kinds);
    const LPic before = picture(c.kinds);
    LCvtCtx ctx;
    int droppedInPlace = -1, droppedCopied = -1;
    ASSERT_TRUE(DropFillOnlyEdges(inPlace, ctx, &droppedInPlace));
    {
      HArrayView<LPicPoint> view(copied.points);
      ASSERT_TRUE(DropFillOnlyEdges(copied, ctx, &droppedCopied));
      ASSERT_EQ(view.Count(), n);
      EXPECT_EQ(std::memcmp(view.Data(), before.pointData, sizeof(LPicPoint) * n), 0);
    }
    EXPECT_EQ(droppedInPlace, static_cast<int>(std::count_if(c.kinds.begin(), c.kinds.end(),
                                                             [](char k) { return k != 'd'; })));
    EXPECT_EQ(droppedInPlace, droppedCopied);
    if (c.kept >= 0) {
      EXPECT_EQ(inPlace.pointCount, c.kept);
    }
    ASSERT_EQ(copied.pointCount, inPlace.pointCount);
    if (inPlace.pointCount > 0) {
      EXPECT_EQ(std::memcmp(inPlace.pointData, copied.pointData,
                            sizeof(LPicPoint) * static_cast<size_t>(inPlace.pointCount)),
                0);
    }
    for (const LPic *pic : {&inPlace, &copied}) {
      EXPECT_EQ(pic->outputPoints, 17);
      EXPECT_EQ(pic->contourCache.last, 3);
    }
    // The room left over is handed back, not kept beside the result.
    EXPECT_LE(inPlace.points.Capacity(), std::max(kPicLargeBlockPoints, 2 * inPlace.pointCount));
  }
}

int Lit(const LPic &pic) {
  int lit = 0;
  for (int i = 0; i + 1 < pic.pointCount; ++i) lit += !pic.pointData[i].blank;
  return lit;
}

TEST(RemoveOverlaps, WorkedExamples) {
  struct Case {
    const char *name;
    std::vector<pipeline_test::Pt> in;
    int litAfter;  // lit moves left
  } cases[] = {
      {"identical segments: the later one goes",
       {{0, 0}, {0.5, 0}, {1, 0, 1}, {0, 0}, {0.5, 0}, {1, 0, 1}},
       2},
      {"short overlap inside both runs stays",
       {{0, -0.3},
        {0.3, 0},
        {0.31, 0},
        {0.6, -0.3, 1},
        {0, 0.3},
        {0.3, 0.001},
        {0.31, 0.001},
        {0.6, 0.3, 1}},
       6},
      {"different colours are both drawn", {{0, 0}, {1, 0, 1}, {0, 0}, {1, 0, 1}}, 2},
      {"lines meeting end to end are both kept", {{0, 0}, {0.5, 0, 1}, {0.5, 0}, {1, 0, 1}}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    LPic pic;
    for (const auto &p : c.in) pic.AddPoint(LPicPoint(p.x, p.y, 0, LPicColor(), p.blank));
    if (std::string(c.name).rfind("different", 0) == 0) pic.pointData[2].color.Set(255, 0, 0);
    int changes = -1;
    ASSERT_TRUE(RemoveOverlaps(pic, ctx, &changes));
    EXPECT_EQ(Lit(pic), c.litAfter);
    int again = -1;
    ASSERT_TRUE(RemoveOverlaps(pic, ctx, &again));
    EXPECT_EQ(again, 0);
    EXPECT_EQ(Lit(pic), c.litAfter);
  }
}

// The walk keeps the fields the match reads in a narrow copy of its own: colours outside 0..255
// (which no narrowing may wrap onto others), groups told apart or made one by the move flags'
// equivalence bits, flags beyond the bits the match reads. A segment drawn twice loses its
// second copy exactly where the two are taken for one another (a pair wrongly taken is refused
// again by the stretches' own comparisons, one wrongly refused is never looked at).
TEST(RemoveOverlaps, TheMatchReadsThePointsFieldsAsTheyAre) {
  struct Side {
    LPicColor color;
    int32_t group, moveFlags, pathFlags;
  };
  auto rgb = [](int r, int g, int b) {
    LPicColor c;
    c.r = r;
    c.g = g;
    c.b = b;
    return c;
  };
  struct Case {
    const char *name;
    Side first, second;
    int litAfter;
  } cases[] = {
      {"the same colour", {rgb(40, 0, 0), 0, 0, 0}, {rgb(40, 0, 0), 0, 0, 0}, 2},
      {"near colours", {rgb(40, 0, 0), 0, 0, 0}, {rgb(44, 3, 0), 0, 0, 0}, 2},
      {"far colours", {rgb(40, 0, 0), 0, 0, 0}, {rgb(60, 0, 0), 0, 0, 0}, 4},
      {"a red 256 above another", {rgb(300, 0, 0), 0, 0, 0}, {rgb(44, 0, 0), 0, 0, 0}, 4},
      {"a blue 256 below another", {rgb(0, 0, 255), 0, 0, 0}, {rgb(0, 0, -1), 0, 0, 0}, 4},
      {"a red just above the range", {rgb(255, 0, 0), 0, 0, 0}, {rgb(256, 0, 0), 0, 0, 0}, 2},
      {"a blue just below the range", {rgb(0, 0, 0), 0, 0, 0}, {rgb(0, 0, -2), 0, 0, 0}, 2},
      {"green out of range on both sides, near",
       {rgb(0, 1000, 0), 0, 0, 0},
       {rgb(0, 1003, 0), 0, 0, 0},
       2},
      {"green out of range, far", {rgb(0, 1000, 0), 0, 0, 0}, {rgb(0, 1000 - 256, 0), 0, 0, 0}, 4},
      {"other groups", {rgb(9, 9, 9), 1, 0, 0}, {rgb(9, 9, 9), 2, 0, 0}, 4},
      {"other groups made one", {rgb(9, 9, 9), 1, 0x200, 0}, {rgb(9, 9, 9), 2, 0x300, 0}, 2},
      {"other groups, move flags beyond the equivalence bits",
       {rgb(9, 9, 9), 1, 0x10F0, 0},
       {rgb(9, 9, 9), 2, 0x10F0, 0},
       4},
      {"path flags beyond the bits read",
       {rgb(9, 9, 9), 0, 0, 0x100},
       {rgb(9, 9, 9), 0, 0, 0x200},
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    ctx.o_check_grp = ctx.o_overlap_check_grp = true;
    ctx.o_overlap_ignore_color = false;
    ctx.o_overlap_color_tol = 10;
    LPic pic;
    for (const Side *side : {&c.first, &c.second}) {
      for (int k = 0; k < 3; ++k) {
        LPicPoint p(0.5 * k, 0, 0, side->color, k == 2);
        p.group = side->group;
        p.moveFlags = side->moveFlags;
        p.pathFlags = side->pathFlags;
        pic.AddPoint(p);
      }
    }
    int changes = -1;
    ASSERT_TRUE(RemoveOverlaps(pic, ctx, &changes));
    EXPECT_EQ(Lit(pic), c.litAfter);
  }
}

TEST(RemoveOverlaps, EndsOverlappingInOneDirectionAreTrimmedToMeet) {
  LCvtCtx ctx;
  // The first line ends on the second's start and runs on over it for 0.2.
  LPic pic;
  for (int k = 0; k <= 10; ++k) pic.AddPoint(LPicPoint(0.06 * k, 0, 0, LPicColor(), k == 10));
  for (int k = 0; k <= 10; ++k)
    pic.AddPoint(LPicPoint(0.4 + 0.06 * k, 0.001, 0, LPicColor(), k == 10));
  int changes = 0;
  ASSERT_TRUE(RemoveOverlaps(pic, ctx, &changes));
  EXPECT_GT(changes, 0);
  // Every x from 0 to 1 is drawn once: lit length 1.0 within a point spacing.
  double lit = 0;
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    if (!pic.pointData[i].blank) lit += std::fabs(pic.pointData[i + 1].x - pic.pointData[i].x);
  }
  EXPECT_NEAR(lit, 1.0, 0.07);
}

TEST(RemoveOverlaps, HiddenLinePicturesFollowTheStackingOrder) {
  for (bool favorStroked : {false, true}) {
    SCOPED_TRACE(favorStroked);
    LCvtCtx ctx;
    ctx.o_hidden_line = true;
    ctx.o_color_favor_stroked = favorStroked;
    LPic pic = MakePic({{0, 0}, {0.5, 0}, {1, 0, 1}, {0, 0}, {0.5, 0}, {1, 0, 1}});
    for (int i = 0; i < 3; ++i) pic.pointData[i].pathFlags = kPathFillEdge;
    for (int i = 3; i < 6; ++i) pic.pointData[i].pathFlags = kPathStroked;
    int changes = 0;
    ASSERT_TRUE(RemoveOverlaps(pic, ctx, &changes));
    if (favorStroked) {
      // The outline's stretch is marked fill-only and not counted; the stroke stays.
      EXPECT_EQ(changes, 0);
      EXPECT_TRUE(pic.pointData[0].pathFlags & kPathFillOnly);
      EXPECT_EQ(pic.pointData[3].blank, 0);
    } else {
      EXPECT_GT(changes, 0);
      EXPECT_EQ(pic.pointData[0].blank, 0);
      EXPECT_EQ(pic.pointData[3].blank, 1);
    }
  }
}

// A scribble packed into a box smaller than the overlap distance, where every point lies near
// every other, and a line drawn well away from it.
TEST(RemoveOverlaps, DenseTangleStaysDrawnAndTheLineBesideItWhole) {
  for (int n : {300, 1000}) {
    SCOPED_TRACE(n);
    LCvtCtx ctx;
    LPic pic = pipeline_fixtures::Scribble(n, 0.01);
    for (int k = 0; k <= 20; ++k) {
      pic.AddPoint(LPicPoint(0.5 + 0.02 * k, 0.5, 0, LPicColor(), k == 20));
    }
    const int before = pic.pointCount;
    int changes = 0;
    ASSERT_TRUE(RemoveOverlaps(pic, ctx, &changes));
    EXPECT_GT(changes, 0);
    EXPECT_LE(pic.pointCount, (1 + kOverlapTangleTouches) * before);
    int tangleLit = 0, lineLit = 0;
    for (int i = 0; i < pic.pointCount; ++i) {
      const LPicPoint &p = pic.pointData[i];
      ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << i;
      const bool lit = i + 1 < pic.pointCount && !p.blank;
      if (p.x < 0.25) {
        EXPECT_LE(std::fabs(p.x), 0.005) << i;
        EXPECT_LE(std::fabs(p.y), 0.005) << i;
        tangleLit += lit;
      } else {
        lineLit += lit;
      }
    }
    EXPECT_GT(tangleLit, 0);
    EXPECT_EQ(lineLit, 20);
  }
}

// Outlines drawn twice, with a short stroke far outside the frame: the far stroke widens the
// picture's bounds a thousandfold, and the outlines come out as they do without it.
TEST(RemoveOverlaps, AStrokeFarOutDoesNotChangeTheDrawing) {
  LPic pic = pipeline_fixtures::TracedStyleDoubled(1500);
  LPic far(pic);
  for (int k = 0; k < 3; ++k) far.AddPoint(LPicPoint(1000 + k, 1000, 0, LPicColor(), k == 2));
  LCvtCtx ctx;
  int changes = 0, farChanges = 0;
  ASSERT_TRUE(RemoveOverlaps(pic, ctx, &changes));
  ASSERT_TRUE(RemoveOverlaps(far, ctx, &farChanges));
  EXPECT_GT(changes, 0);
  EXPECT_EQ(farChanges, changes);
  ASSERT_EQ(far.pointCount, pic.pointCount + 3);
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicPoint &a = pic.pointData[i], &b = far.pointData[i];
    ASSERT_TRUE(a.x == b.x && a.y == b.y && a.blank == b.blank && a.pathFlags == b.pathFlags) << i;
  }
}

// The abort flag set from the poll hook, early (while touching points are looked for) and at the
// last poll of a full run (while overlaps are looked for): the step returns false at that poll,
// also where several threads search the touching points (their work is counted, and the hook
// called, in the points' order once they are done). A flag set before the step stops the threads
// too.
TEST(RemoveOverlaps, AbortIsSeenAtTheNextPoll) {
  LPic source = pipeline_fixtures::TracedStyleDoubled(1500);
  struct Probe {
    int64_t polls = 0;
    int64_t abortAt = -1;
  };
  auto onPoll = [](void *user, LCvtCtx &context, int64_t poll) {
    Probe &probe = *static_cast<Probe *>(user);
    probe.polls = poll;
    if (poll == probe.abortAt) context.abortFlag = true;
  };
  Probe full;
  LCvtCtx ctx;
  LPic done(source);
  int changes = 0;
  ASSERT_TRUE(RemoveOverlaps(done, ctx, &changes, {onPoll, &full}));
  ASSERT_GT(done.pointCount, source.pointCount);  // split at touching points
  ASSERT_GT(full.polls, 2);
  struct Case {
    const char *name;
    int64_t abortAt;
    int points;  // the points the picture has when the step returns
  } cases[] = {
      {"while splitting", 1, source.pointCount},
      {"while searching", full.polls, done.pointCount},
  };
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      LCvtCtx aborting;
      Probe probe;
      probe.abortAt = c.abortAt;
      LPic pic(source);
      EXPECT_FALSE(RemoveOverlaps(pic, aborting, &changes, {onPoll, &probe}, OverlapSearch::kChoose,
                                  OverlapLanes::kWidest, threads));
      EXPECT_TRUE(aborting.abortFlag);
      EXPECT_EQ(probe.polls, c.abortAt);
      EXPECT_EQ(pic.pointCount, c.points);
    }
    LCvtCtx aborted;
    aborted.abortFlag = true;
    LPic pic(source);
    EXPECT_FALSE(RemoveOverlaps(pic, aborted, &changes, {}, OverlapSearch::kChoose,
                                OverlapLanes::kWidest, threads));
    EXPECT_EQ(pic.pointCount, source.pointCount);
  }
}

// The removal's work and points left on the picture bound a pass: the touch search's and the
// walk's work come off the work left, and the walk stops where it runs out (a pass's own bound
// lies far beyond it here); the touch split adds no more points than may still be added. With
// plenty left the pass comes out as without a bound. A traced drawing and its copy 0.001 beside it.
TEST(RemoveOverlaps, ThePicturesWorkAndPointsLeftBoundAPass) {
  LPic source = pipeline_fixtures::TracedStyleDoubled(1500);
  LCvtCtx ctx;
  LPic free(source);
  int freeChanges = 0;
  ASSERT_TRUE(RemoveOverlaps(free, ctx, &freeChanges));
  ASSERT_GT(freeChanges, 100);
  ASSERT_GT(free.pointCount, source.pointCount);
  constexpr int64_t kPlenty = int64_t{1} << 50;
  LPic plenty(source);
  ctx.overlapWorkLeft = kPlenty;
  ctx.overlapPointsLeft = kPlenty;
  int changes = 0;
  ASSERT_TRUE(RemoveOverlaps(plenty, ctx, &changes));
  EXPECT_EQ(changes, freeChanges);
  ASSERT_EQ(plenty.pointCount, free.pointCount);
  EXPECT_EQ(std::memcmp(plenty.pointData, free.pointData,
                        sizeof(LPicPoint) * static_cast<size_t>(free.pointCount)),
            0);
  const int64_t work = kPlenty - ctx.overlapWorkLeft;
  EXPECT_GT(work, 0);
  EXPECT_EQ(kPlenty - ctx.overlapPointsLeft, free.pointCount - source.pointCount);
  struct Case {
    const char *name;
    int64_t work, points;
    bool fewerChanges, split;
  } cases[] = {{"half the work", work / 2, -1, true, true},
               {"no work", 0, -1, true, true},
               {"no points", -1, 0, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LPic pic(source);
    ctx.overlapWorkLeft = c.work;
    ctx.overlapPointsLeft = c.points;
    ASSERT_TRUE(RemoveOverlaps(pic, ctx, &changes));
    EXPECT_EQ(pic.pointCount, c.split ? free.pointCount : source.pointCount);
    if (c.fewerChanges) {
      EXPECT_LT(changes, freeChanges);
      EXPECT_EQ(ctx.overlapWorkLeft, 0);
    }
    if (c.work == 0) {
      EXPECT_EQ(changes, 0);
    }
    if (c.points == 0) {
      EXPECT_EQ(ctx.overlapPointsLeft, 0);
    }
  }
}

// Small pictures find crossings and touching points without entering the pieces of their moves
// into a grid: the pictures must come out exactly as through the grid. Long moves across the
// whole frame (each crosses hundreds of cells), two lines crossing at a small angle (they share
// several cells, one split each), a fan of segments through one point (a tangle of touches), ends
// that touch other lines, two colours, and enough points with one far out for the grid's box to
// be cut at the percentiles.
TEST(OverlapSearch, SmallPicturesComeOutAsThroughTheGrid) {
  auto lines = [](int count, uint32_t seed) {
    pipeline_fixtures::Lcg rng(seed);
    LPic pic;
    for (int k = 0; k < count; ++k) {
      const int points = 2 + static_cast<int>(rng.Next() % 3);
      for (int i = 0; i < points; ++i) {
        LPicPoint p(rng.Unit(), rng.Unit(), 0.0, LPicColor(), i == points - 1);
        if (k % 3 == 0) p.color.Set(255, 0, 0);
        pic.AddPoint(p);
      }
    }
    return pic;
  };
  LPic shallow =
      MakePic({{-1, 0}, {1, 0.0004, 1}, {-1, 0.0004}, {1, 0, 1}, {-0.5, -0.5}, {0.5, 0.5, 1}});
  LPic fan;
  for (int k = 0; k < 20; ++k) {
    const double a = 0.15 * k;
    fan.AddPoint(LPicPoint(0.1 - 0.5 * std::cos(a), 0.2 - 0.5 * std::sin(a), 0, LPicColor()));
    fan.AddPoint(LPicPoint(0.1 + 0.5 * std::cos(a), 0.2 + 0.5 * std::sin(a), 0, LPicColor(), 1));
  }
  fan.AddPoint(LPicPoint(0.1, 0.2, 0, LPicColor()));
  fan.AddPoint(LPicPoint(0.1, 0.9, 0, LPicColor(), 1));
  LPic tees = MakePic({{-0.8, 0},
                       {0.8, 0, 1},
                       {0, 0.001},
                       {0, 0.5, 1},
                       {0.3, -0.0015},
                       {0.3, -0.6, 1},
                       {-0.8, 0.3},
                       {0.8, 0.3, 1},
                       {0.5, 0.3015},
                       {0.5, 0.9, 1}});
  LPic outlier;
  pipeline_fixtures::Lcg rng(5);
  for (int k = 0; k < 47; ++k) {
    const double x = 0.3 * rng.Unit(), y = 0.3 * rng.Unit();
    outlier.AddPoint(LPicPoint(x, y, 0, LPicColor()));
    outlier.AddPoint(LPicPoint(x + 0.2 * rng.Unit(), y + 0.2 * rng.Unit(), 0, LPicColor()));
    outlier.AddPoint(LPicPoint(x + 0.2 * rng.Unit(), y, 0, LPicColor(), 1));
  }
  outlier.AddPoint(LPicPoint(40, 40, 0, LPicColor()));
  outlier.AddPoint(LPicPoint(40.5, 40, 0, LPicColor(), 1));
  struct Case {
    const char *name;
    LPic pic;
  } cases[] = {{"lines", lines(30, 3)}, {"more lines", lines(40, 9)},
               {"shallow", shallow},    {"fan", fan},
               {"tees", tees},          {"outlier", outlier}};
  auto same = [](const LPic &a, const LPic &b) {
    if (a.pointCount != b.pointCount) return false;
    for (int i = 0; i < a.pointCount; ++i) {
      const LPicPoint &p = a.pointData[i], &q = b.pointData[i];
      if (p.x != q.x || p.y != q.y || p.z != q.z || p.blank != q.blank ||
          p.pathFlags != q.pathFlags || p.color.r != q.color.r || p.color.g != q.color.g ||
          p.color.b != q.color.b || p.repeatCount != q.repeatCount ||
          p.attributes != q.attributes || p.moveFlags != q.moveFlags) {
        return false;
      }
    }
    return true;
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    LPic direct(c.pic), grid(c.pic);
    int a = 0, b = 0;
    ASSERT_TRUE(SplitUpOverlaps(direct, ctx, &a, OverlapSearch::kChoose));
    ASSERT_TRUE(SplitUpOverlaps(grid, ctx, &b, OverlapSearch::kGrid));
    EXPECT_EQ(a, b);
    EXPECT_TRUE(same(direct, grid));
    ASSERT_TRUE(RemoveOverlaps(direct, ctx, &a, {}, OverlapSearch::kChoose));
    ASSERT_TRUE(RemoveOverlaps(grid, ctx, &b, {}, OverlapSearch::kGrid));
    EXPECT_EQ(a, b);
    EXPECT_GT(direct.pointCount, 0);
    EXPECT_TRUE(same(direct, grid));
  }
}

// What a step has done by each of its abort-flag polls: every point's owner (the removal's walk
// marks each point's window for the point it walks) and drawn state, folded at every poll. Two
// searches that count their work alike poll at the same places of the walk; a unit of work
// counted more or less shifts the polls against the points walked.
struct PollTrace {
  const LPic *pic;
  std::vector<uint64_t> marks;
  static void Mark(void *user, LCvtCtx &, int64_t) {
    auto *trace = static_cast<PollTrace *>(user);
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < trace->pic->pointCount; ++i) {
      const LPicPoint &p = trace->pic->pointData[i];
      h = (h ^ static_cast<uint32_t>(p.owner)) * 1099511628211ull;
      h = (h ^ p.drawn) * 1099511628211ull;
    }
    trace->marks.push_back(h);
  }
};

// Stroke k of a picture (its points up to a dark move): its path id from `path`, and a stroke, a
// fill edge, a fill-only edge or both a fill edge and a stroke, by turns. With hidden lines a
// fill-only edge matches only an earlier path's fill edges, and only with hidden overlaps on.
// kinds: the path flags of the strokes by turns.
LPic FillsOfKinds(LPic pic, int (*path)(int), std::span<const int32_t> kinds) {
  int stroke = 0;
  for (int i = 0; i < pic.pointCount; ++i) {
    pic.pointData[i].pathId = path(stroke);
    pic.pointData[i].pathFlags = kinds[stroke % kinds.size()];
    if (pic.pointData[i].blank) ++stroke;
  }
  return pic;
}
LPic FillsByTurns(LPic pic, int (*path)(int)) {
  static constexpr int32_t kKinds[] = {kPathStroked, kPathFillEdge, kPathFillEdge | kPathFillOnly,
                                       kPathFillEdge | kPathStroked};
  return FillsOfKinds(std::move(pic), path, kKinds);
}
// Fill-only edges four strokes in five, as after a first pass over fills stacked deep: the
// searches of their points take the pieces of the other moves alone.
LPic MostlyHiddenFills(LPic pic, int (*path)(int)) {
  static constexpr int32_t kKinds[] = {kPathFillEdge | kPathFillOnly, kPathFillEdge,
                                       kPathFillEdge | kPathFillOnly, kPathFillEdge | kPathFillOnly,
                                       kPathFillEdge | kPathFillOnly | kPathStroked};
  return FillsOfKinds(std::move(pic), path, kKinds);
}
int PathIdsInOrder(int stroke) {
  return stroke / 3;
}

// Where a point's cells hold more pieces than a point may look at, the touching points found
// from the cells' pieces and their moves' boxes must be those of walking the pieces one by one up
// to the bound: clusters of short moves of three colours (two near, one far) in one place, of
// just under, exactly and just over the bound, the same move stacked over a thousand times in
// alternating colours with ends resting on it, and clusters dense enough to make tangles. Moves
// spread over a wide frame make the grid's cells far larger than o_overlap_close. The pictures,
// the changes and the abort-flag polls (the work counted, and where in the walk each poll falls)
// must agree, whatever the threads that search the touching points (chunks of a few dozen
// points taken in turn, so that chunks end inside strokes, paths and clusters).
// The touch search's sets of lanes, each compared with walking the pieces where the processor runs
// it.
constexpr OverlapLanes kEveryLanes[] = {OverlapLanes::kTwo, OverlapLanes::kFour,
                                        OverlapLanes::kEight};

// Whether this processor runs a set of lanes; one it lacks is skipped, and the test's output says
// so, since the comparison then proves nothing for that width.
bool LanesRunHere(OverlapLanes lanes) {
  if (OverlapLanesRun(lanes)) return true;
  static const char *const kNames[] = {"widest", "two", "four", "eight"};
  std::printf("[  SKIPPED ] %s: this processor cannot run the %s lanes\n",
              testing::UnitTest::GetInstance()->current_test_info()->name(),
              kNames[static_cast<int>(lanes)]);
  return false;
}

struct CappedTouchCase {
  const char *name;
  LPic pic;
  bool hiddenOverlap = true;
};

// The pictures of CappedTouchesComeOutAsWalkingThePieces (below), each a test of its own so that
// the test program's shards share them.
std::vector<CappedTouchCase> CappedTouchCases() {
  // Moves spread over a wide frame, so that the grid's cells are far larger than o_overlap_close.
  auto spread = [](pipeline_fixtures::Lcg &rng) {
    LPic pic;
    for (int k = 0; k < 150; ++k) {
      const double x = 10 * rng.Unit(), y = 10 * rng.Unit();
      pic.AddPoint(LPicPoint(x, y, 0, LPicColor()));
      pic.AddPoint(LPicPoint(x + 0.5, y + 0.2, 0, LPicColor(), 1));
    }
    return pic;
  };
  auto cluster = [&spread](int count, double size, double length, uint32_t seed) {
    pipeline_fixtures::Lcg rng(seed);
    LPic pic = spread(rng);
    for (int k = 0; k < count; ++k) {
      const double x = size * rng.Unit(), y = size * rng.Unit();
      LPicPoint a(x, y, 0, LPicColor()),
          b(x + length * rng.Unit(), y + length * rng.Unit(), 0, LPicColor(), 1);
      const int colour = static_cast<int>(rng.Next() % 3);
      for (LPicPoint *q : {&a, &b}) q->color.Set(colour == 2 ? 0 : 250, colour == 1 ? 8 : 0, 0);
      pic.AddPoint(a);
      pic.AddPoint(b);
    }
    return pic;
  };
  auto stacked = [](int count) {
    LPic pic;
    for (int k = 0; k < 150; ++k) {
      pic.AddPoint(LPicPoint(-10 + 0.13 * k, 10 - 0.11 * k, 0, LPicColor()));
      pic.AddPoint(LPicPoint(-9.5 + 0.13 * k, 10 - 0.11 * k, 0, LPicColor(), 1));
    }
    for (int k = 0; k < count; ++k) {
      LPicPoint a(0, 0, 0, LPicColor()), b(0.02, 0, 0, LPicColor(), 1);
      a.color.Set(k % 2 ? 255 : 0, 0, 0);
      b.color = a.color;
      pic.AddPoint(a);
      pic.AddPoint(b);
      if (k % 50 == 0) {
        // A move whose end rests on the stack's middle.
        pic.AddPoint(LPicPoint(0.001 * (k % 17) + 0.002, 0.001, 0, a.color));
        pic.AddPoint(LPicPoint(0.001 * (k % 17) + 0.002, 0.3, 0, a.color, 1));
      }
    }
    return pic;
  };
  // Zigzags of many short moves, a colour each (two near, one far), piled in one place: each
  // cell lists long runs of moves of one colour, which a point either matches whole or not at
  // all, and the bound falls inside runs.
  auto zigzags = [&spread](int count, int moves, uint32_t seed) {
    pipeline_fixtures::Lcg rng(seed);
    LPic pic = spread(rng);
    for (int k = 0; k < count; ++k) {
      const double x = 0.004 * rng.Unit(), y = 0.004 * rng.Unit();
      for (int i = 0; i <= moves; ++i) {
        LPicPoint p(x + 0.0002 * i, y + (i % 2 ? 0.0005 : 0.0), 0, LPicColor(), i == moves);
        p.color.Set(k % 3 == 2 ? 0 : 250, k % 3 == 1 ? 8 : 0, 0);
        pic.AddPoint(p);
      }
    }
    return pic;
  };
  // One scribble of 2,000 moves in a far colour and a few strokes of another colour over it: the
  // strokes' points look at the scribble's pieces up to the bound, one run that does not match
  // them, cut by the bound.
  auto pastTheBound = [&spread](uint32_t seed) {
    pipeline_fixtures::Lcg rng(seed);
    LPic pic = spread(rng);
    for (int i = 0; i <= 2000; ++i) {
      LPicPoint p(0.004 * rng.Unit(), 0.004 * rng.Unit(), 0, LPicColor(), i == 2000);
      p.color.Set(0, 0, 200);
      pic.AddPoint(p);
    }
    for (int k = 0; k < 40; ++k) {
      LPicPoint a(0.004 * rng.Unit(), 0.004 * rng.Unit(), 0, LPicColor());
      LPicPoint b(a.x + 0.001, a.y + 0.0005, 0, LPicColor(), 1);
      a.color.Set(250, 0, 0);
      b.color = a.color;
      pic.AddPoint(a);
      pic.AddPoint(b);
    }
    return pic;
  };
  // A closed star polygon crossing itself (every `skip`th of `corners` corners joined), each side
  // drawn in `pieces` moves: near the middle the sides lie within o_overlap_close of each other
  // over hundreds of points, and the stretches grown along them are searched far along the one
  // run.
  auto star = [&spread](int corners, int skip, int pieces, double radius, uint32_t seed) {
    pipeline_fixtures::Lcg rng(seed);
    LPic pic = spread(rng);
    auto corner = [&](int k) {
      const double t = 2 * M_PI * (k * skip % corners) / corners;
      return std::pair{5 + radius * std::cos(t), 5 + radius * std::sin(t)};
    };
    // From the middle of a side, where the seam lies among the others.
    for (int j = pieces / 2; j < pieces / 2 + corners * pieces; ++j) {
      const auto [x0, y0] = corner(j / pieces);
      const auto [x1, y1] = corner(j / pieces + 1);
      const double f = static_cast<double>(j % pieces) / pieces;
      pic.AddPoint(LPicPoint(x0 + f * (x1 - x0), y0 + f * (y1 - y0), 0, LPicColor()));
    }
    LPicPoint last = pic.pointData[pic.pointCount - corners * pieces];
    last.blank = 1;
    pic.AddPoint(last);
    return pic;
  };
  // Strokes drawn again with their corners moved off the first drawing's by a fraction or a
  // multiple of o_overlap_same (0.0001), along and across the moves: a corner projects inside
  // the first drawing's move that starts or ends beside it, and is too near that end to touch
  // it, or not.
  auto drawnAgain = [&spread](uint32_t seed) {
    pipeline_fixtures::Lcg rng(seed);
    LPic pic = spread(rng);
    const double offsets[] = {0.00003, 0.00009, 0.00011, 0.0003};
    for (int k = 0; k < 8; ++k) {
      for (const double d : {0.0, offsets[k % 4] * (k < 4 ? 1 : -1)}) {
        for (int i = 0; i <= 12; ++i) {
          const double x = 0.002 * i + (i > 0 && i < 12 ? d : 0.0);
          const double y = 0.001 * k + (i % 2 ? 0.0002 : 0.0) + 0.5 * d;
          pic.AddPoint(LPicPoint(x, y, 0, LPicColor(), i == 12));
        }
      }
    }
    return pic;
  };
  // Some places not numbers: no box holds them, and no move through them has a box.
  auto withoutPlaces = [](LPic pic) {
    for (int i = 301; i < pic.pointCount; i += 37) {
      (i % 2 ? pic.pointData[i].x : pic.pointData[i].y) = std::nan("");
    }
    return pic;
  };
  // Fills over the bound: a fill-only point passes over its cells' pieces of its own and later
  // paths (a cell's first ones) unread, or all of them with hidden overlaps off, and its walk
  // only counts its cell's entries; the pieces and entries it passes over still count to the
  // bound and the polls.
  CappedTouchCase cases[] = {
      {"under the bound", cluster(1000, 0.004, 0.004, 11)},
      {"at the bound", cluster(kOverlapMaxNeighbours, 0.004, 0.004, 12)},
      {"over the bound", cluster(1100, 0.004, 0.004, 13)},
      {"wide cluster", cluster(3000, 0.05, 0.01, 14)},
      {"tangles", cluster(400, 0.002, 0.003, 15)},
      {"stacked", stacked(1030)},
      {"zigzags of one colour", zigzags(30, 40, 16)},
      {"zigzags over the bound", zigzags(90, 25, 17)},
      {"a run of another colour past the bound", pastTheBound(18)},
      {"places not numbers", withoutPlaces(cluster(1100, 0.004, 0.004, 19))},
      {"strokes drawn again, corners near the first's ends", drawnAgain(23)},
      {"a star crossing itself", star(31, 15, 40, 0.02, 24)},
      {"fills over the bound", FillsByTurns(cluster(1100, 0.004, 0.004, 20), PathIdsInOrder)},
      {"zigzag fills over the bound", FillsByTurns(zigzags(90, 25, 21), PathIdsInOrder)},
      {"fills without hidden overlaps",
       FillsByTurns(cluster(1100, 0.004, 0.004, 22), PathIdsInOrder), false},
      // Mostly fill-only fills: the fill-only points search the other moves' pieces alone, the
      // bound and the tangles falling among pieces they pass over.
      {"mostly fill-only fills over the bound",
       MostlyHiddenFills(cluster(1100, 0.004, 0.004, 25), PathIdsInOrder)},
      {"mostly fill-only zigzags over the bound",
       MostlyHiddenFills(zigzags(90, 25, 26), PathIdsInOrder)},
      {"mostly fill-only tangles",
       MostlyHiddenFills(cluster(400, 0.002, 0.003, 27), PathIdsInOrder)},
      {"mostly fill-only fills without hidden overlaps",
       MostlyHiddenFills(cluster(1100, 0.004, 0.004, 28), PathIdsInOrder), false}};
  return {std::make_move_iterator(std::begin(cases)), std::make_move_iterator(std::end(cases))};
}

class CappedTouches : public testing::TestWithParam<int> {};

TEST_P(CappedTouches, ComeOutAsWalkingThePieces) {
  auto same = [](double u, double v) { return u == v || (std::isnan(u) && std::isnan(v)); };
  std::vector<CappedTouchCase> cases = CappedTouchCases();
  ASSERT_LT(GetParam(), static_cast<int>(cases.size()));
  {
    const CappedTouchCase &c = cases[GetParam()];
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    ctx.o_hidden_overlap = c.hiddenOverlap;
    LPic walked(c.pic);
    int b = 0;
    PollTrace pollsB{&walked, {}};
    ASSERT_TRUE(
        RemoveOverlaps(walked, ctx, &b, {&PollTrace::Mark, &pollsB}, OverlapSearch::kGridWalk));
    // Every set of lanes the processor runs (their last set of a cell is cut short) on this
    // thread, and the touching points searched by three and four threads.
    const struct {
      OverlapLanes lanes;
      int threads;
    } runs[] = {{OverlapLanes::kTwo, 1},
                {OverlapLanes::kFour, 1},
                {OverlapLanes::kEight, 1},
                {OverlapLanes::kTwo, 3},
                {OverlapLanes::kEight, 4}};
    for (const auto [lanes, threads] : runs) {
      if (!LanesRunHere(lanes)) continue;
      SCOPED_TRACE(static_cast<int>(lanes));
      SCOPED_TRACE(threads);
      LPic boxes(c.pic);
      int a = 0;
      PollTrace pollsA{&boxes, {}};
      ASSERT_TRUE(RemoveOverlaps(boxes, ctx, &a, {&PollTrace::Mark, &pollsA}, OverlapSearch::kGrid,
                                 lanes, threads));
      EXPECT_EQ(a, b);
      EXPECT_EQ(pollsA.marks, pollsB.marks);
      // Touching points were split, except on the stack, where every end is a tangle.
      if (std::strcmp(c.name, "stacked") != 0) {
        EXPECT_GT(boxes.pointCount, c.pic.pointCount);
      }
      ASSERT_EQ(boxes.pointCount, walked.pointCount);
      for (int i = 0; i < boxes.pointCount; ++i) {
        const LPicPoint &p = boxes.pointData[i], &q = walked.pointData[i];
        ASSERT_TRUE(same(p.x, q.x) && same(p.y, q.y) && p.z == q.z && p.blank == q.blank &&
                    p.pathFlags == q.pathFlags && p.color.r == q.color.r &&
                    p.color.g == q.color.g && p.color.b == q.color.b &&
                    p.repeatCount == q.repeatCount && p.attributes == q.attributes &&
                    p.moveFlags == q.moveFlags)
            << "point " << i;
      }
    }
  }
}

// The cases' names, taken once; a test is named by its case's words run together, capitalised.
const std::vector<std::string> &CappedTouchNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const CappedTouchCase &c : CappedTouchCases()) all.emplace_back(c.name);
    return all;
  }();
  return names;
}
INSTANTIATE_TEST_SUITE_P(OverlapSearch, CappedTouches,
                         testing::Range(0, static_cast<int>(CappedTouchNames().size())),
                         [](const testing::TestParamInfo<int> &info) {
                           std::string name;
                           bool upper = true;
                           for (const char *c = CappedTouchNames()[info.param].c_str(); *c; ++c) {
                             if (*c == '\'') continue;  // "first's" reads "Firsts"
                             if (!std::isalnum(static_cast<unsigned char>(*c))) {
                               upper = true;
                               continue;
                             }
                             name += upper ? static_cast<char>(
                                                 std::toupper(static_cast<unsigned char>(*c)))
                                           : *c;
                             upper = false;
                           }
                           return name;
                         });

// RemoveOverlaps of `pic` through the grid in every set of lanes the processor runs, held to the
// one-round reference search (kGridWalk): the same changes, the same state at every poll, the same
// points. Returns the reference's changes (*walkedPoints: the reference's points after them).
int GrownAsWalked(const LPic &pic, LCvtCtx &ctx, int *walkedPoints = nullptr) {
  LPic walked(pic);
  int b = 0;
  PollTrace pollsB{&walked, {}};
  EXPECT_TRUE(
      RemoveOverlaps(walked, ctx, &b, {&PollTrace::Mark, &pollsB}, OverlapSearch::kGridWalk));
  if (walkedPoints) *walkedPoints = walked.pointCount;
  for (const OverlapLanes lanes : kEveryLanes) {
    if (!LanesRunHere(lanes)) continue;
    SCOPED_TRACE(static_cast<int>(lanes));
    LPic grown(pic);
    int a = 0;
    PollTrace pollsA{&grown, {}};
    EXPECT_TRUE(
        RemoveOverlaps(grown, ctx, &a, {&PollTrace::Mark, &pollsA}, OverlapSearch::kGrid, lanes));
    EXPECT_EQ(a, b);
    EXPECT_EQ(pollsA.marks, pollsB.marks);
    EXPECT_EQ(grown.pointCount, walked.pointCount);
    for (int i = 0; i < std::min(grown.pointCount, walked.pointCount); ++i) {
      const LPicPoint &p = grown.pointData[i], &q = walked.pointData[i];
      if (!(p.x == q.x && p.y == q.y && p.blank == q.blank && p.pathFlags == q.pathFlags &&
            p.drawn == q.drawn && p.owner == q.owner && p.color.r == q.color.r &&
            p.moveFlags == q.moveFlags)) {
        ADD_FAILURE() << "point " << i;
        break;
      }
    }
  }
  return b;
}

// The touch search matches a point's two moves with a set of pieces at once, from the pieces'
// match fields kept side by side (the path flags, the groups' equivalence bits and a colour in
// 0..255 packed into one word, the colours kept apart where one lies outside): under every
// setting of the match, moves of every kind of key must be split where walking the pieces, which
// asks OverlapMatch::Compare of the points, splits them. Each pair of keys is a line and a stroke
// that comes down onto the line's middle and goes back up, the move into the touching point of
// one key and the move out of it of another; the pairs lie apart. The path ids rise along the
// picture, or do not (a fill-only point then passes over no pieces unread).
TEST(OverlapSearch, TouchMatchOfEveryKeyComesOutAsWalkingThePieces) {
  struct Key {
    int32_t pathFlags, group, moveFlags, r, g, b;
  };
  const Key keys[] = {
      {kPathStroked, 0, 0, 40, 0, 0},
      {kPathFillEdge, 0, 0, 44, 3, 0},  // a near colour
      {kPathFillEdge | kPathFillOnly, 0, 0, 40, 0, 0},
      {kPathFillEdge | kPathStroked, 1, 0x200, 40, 0, 0},
      {kPathStroked, 2, 0x300, 60, 0, 0},  // a far colour; groups made one with the key before
      {kPathNonzero, 2, 0x10F0, 40, 0, 0},
      {kPathFillOnly | 0x100, 1, 0x800, 255, 255, 255},
      {kPathFillEdge, 3, 0, 0, 0, 0},
  };
  constexpr int kKeys = static_cast<int>(std::size(keys));
  // wide: one point's green outside 0..255.
  auto picture = [&](bool wide, bool idsInOrder) {
    LPic pic;
    int path = 0;
    auto add = [&](double x, double y, const Key &k, bool blank) {
      LPicPoint p(x, y, 0, LPicColor(), blank);
      p.color.r = k.r;
      p.color.g = k.g;
      p.color.b = k.b;
      p.group = k.group;
      p.moveFlags = k.moveFlags;
      p.pathFlags = k.pathFlags;
      p.pathId = idsInOrder ? path : (path * 37) % 101;
      pic.AddPoint(p);
    };
    for (int a = 0; a < kKeys; ++a) {
      for (int b = 0; b < kKeys; ++b) {
        const double x = 0.05 * a, y = 0.05 * b;
        add(x, y, keys[a], false);
        add(x + 0.02, y, keys[a], true);
        ++path;
        add(x + 0.01, y + 0.02, keys[b], false);
        add(x + 0.01, y + 0.001, keys[(a + b) % kKeys], false);
        add(x + 0.013, y + 0.02, keys[b], true);
        ++path;
      }
    }
    if (wide) pic.pointData[7].color.g = 1003;
    return pic;
  };
  for (const bool wide : {false, true}) {
    for (const bool idsInOrder : {true, false}) {
      const LPic pic = picture(wide, idsInOrder);
      // The points the touching splits added under each setting: the settings must tell the
      // keys apart, some splitting more than others.
      int fewest = INT32_MAX, most = 0;
      for (int setting = 0; setting < 32; ++setting) {
        SCOPED_TRACE(testing::Message() << "wide " << wide << ", ids in order " << idsInOrder
                                        << ", setting " << setting);
        LCvtCtx ctx;
        ctx.o_hidden_line = setting & 1;
        ctx.o_hidden_overlap = setting & 2;
        ctx.o_color_favor_stroked = setting & 4;
        ctx.o_check_grp = ctx.o_overlap_check_grp = setting & 8;
        ctx.o_overlap_ignore_color = setting & 16;
        int after = 0;
        (void)GrownAsWalked(pic, ctx, &after);
        fewest = std::min(fewest, after - pic.pointCount);
        most = std::max(most, after - pic.pointCount);
      }
      EXPECT_LT(fewest, most);
    }
  }
}

// A long line of points a quarter unit apart with short strokes beside it, where
// o_overlap_close is five units and every place and distance is exact in binary: a stroke's end
// lies exactly o_overlap_close from the line's points three units along (four units off the
// line, the other end two units behind), or right above one of them (five units off), or a hair
// farther (2^-40 units), or far with the stroke's other end near. A line point's stretch grows
// along the line while it stays near the stroke's lone move, whose neighbours cannot widen it:
// whole blocks of points at a time where the block lies near the stroke as a whole, one by one at
// the block where the nearness ends (on an exact tie, or a hair past it). The line also changes
// colour every ten points (colours near enough to match: no block has one key), and has a point
// whose depth is not a number among the near ones. A second line along the first or back, five
// units off (exactly o_overlap_close), four, or a hair farther than four: both stretches grow
// along the lines, and a B that can grow never lets A take blocks. With hidden lines the strokes
// and that line are fills over the line, and each line point's stretch, as far as it grew, goes
// dark. Apart, two-point strokes with lines a hair more than four units off, and lines under
// three-point fills so placed: a stretch grows up to the point a hair too far from the other's
// first point, the blocks of points ending at every place against it. Pictures, changes and polls
// must come out as growing one point a round.
TEST(RemoveOverlaps, StretchesGrownByBlocksComeOutAsOnePointARound) {
  constexpr double u = 1.0 / 1024;
  // beside: units off the line (0: none) of a second line, of 1,000 points a fill over the line,
  // drawn along it or back, and coming nearer by `slant` units every 1,024 points (blue, which
  // matches no point of the line, where the line changes colour, and with a depth not a number
  // where the line has one).
  auto picture = [](int colourEvery, int notANumber, double beside = 0, bool back = false,
                    double slant = 0) {
    LPic pic;
    constexpr int kLine = 3200;
    for (int i = 0; i < kLine; ++i) {
      LPicPoint p(0.25 + 0.25 * u * i, 0.5, 0, LPicColor(), i == kLine - 1);
      p.color.Set(colourEvery > 0 && i / colourEvery % 2 ? 245 : 250, 0, 0);
      if (i == notANumber) p.z = std::nan("");
      p.pathId = 0;
      p.pathFlags = kPathStroked;
      pic.AddPoint(p);
    }
    // The stroke's two ends, in units from (x, 0.5).
    const double hair = std::ldexp(1.0, -40);
    const double ends[][4] = {
        {0, 4, -2, 4}, {0, 5, 1, 5}, {0, 4 + hair, -2, 4 + hair}, {0, 9, 0.5, 3}};
    // Each round of four strokes a point farther on: the blocks of points fall against a stroke
    // of each kind in every way.
    for (int k = 0; k < 32; ++k) {
      const double x = 0.25 + 20 * u + 24 * u * k + 0.25 * u * (k / 4);
      const double *e = ends[k % 4];
      LPicPoint a(x + e[0] * u, 0.5 + e[1] * u, 0, LPicColor()),
          b(x + e[2] * u, 0.5 + e[3] * u, 0, LPicColor(), 1);
      a.color.Set(250, 0, 0);
      b.color = a.color;
      for (LPicPoint *p : {&a, &b}) {
        p->pathId = 1 + k;
        p->pathFlags = kPathFillEdge;
      }
      pic.AddPoint(a);
      pic.AddPoint(b);
    }
    // Far from all that, short strokes of two points, the second two units behind the first, each
    // with a line of its own passing a hair more than four units off: a stroke's first point
    // lies within o_overlap_close of the line's points up to 2.75 units ahead of it and a hair
    // too far from the one 3 units ahead, which the second point does not reach. The lines
    // start a quarter unit earlier each time: their blocks of points end at every place.
    for (int k = 0; k < 8; ++k) {
      const double x = 0.25 + 64 * u * k, y = 0.75;
      for (const double dx : {0.0, -2.0}) {
        LPicPoint p(x + dx * u, y, 0, LPicColor(), dx < 0);
        p.color.Set(250, 0, 0);
        p.pathId = 200 + k;
        pic.AddPoint(p);
      }
      for (int i = 0; i <= 80 + k; ++i) {
        LPicPoint p(x + (0.25 * i - 10 - 0.25 * k) * u, y + (4 + hair) * u, 0, LPicColor(),
                    i == 80 + k);
        p.color.Set(250, 0, 0);
        p.pathId = 200 + k;
        pic.AddPoint(p);
      }
    }
    // And lines passing under three-point fills: the fill's first point a hair more than four
    // units off the line, its second two units behind, its third far off (B's end stays open).
    // A line point's stretch grows up to the point a hair too far from the fill's first point,
    // and goes dark.
    for (int k = 0; k < 8; ++k) {
      const double x = 0.25 + 64 * u * k, y = 0.8;
      for (int i = 0; i <= 80 + k; ++i) {
        LPicPoint p(x + (0.25 * i - 10 - 0.25 * k) * u, y, 0, LPicColor(), i == 80 + k);
        p.color.Set(250, 0, 0);
        p.pathId = 300;
        p.pathFlags = kPathStroked;
        pic.AddPoint(p);
      }
      const double fill[][2] = {{0, 4 + hair}, {-2, 4 + hair}, {-2, 20}};
      for (int i = 0; i < 3; ++i) {
        LPicPoint p(x + fill[i][0] * u, y + fill[i][1] * u, 0, LPicColor(), i == 2);
        p.color.Set(250, 0, 0);
        p.pathId = 301 + k;
        p.pathFlags = kPathFillEdge;
        pic.AddPoint(p);
      }
    }
    for (int i = 0; beside > 0 && i < 1000; ++i) {
      const int along = back ? 1600 - i : 600 + i;
      LPicPoint p(0.25 + 0.25 * u * along, 0.5 + (beside + slant * i / 1024) * u, 0, LPicColor(),
                  i == 999);
      if (colourEvery > 0 && along / colourEvery % 2) {
        p.color.Set(0, 0, 250);
      } else {
        p.color.Set(250, 0, 0);
      }
      if (notANumber >= 0 && i == 300) p.z = std::nan("");
      p.pathId = 100;
      p.pathFlags = kPathFillEdge;
      pic.AddPoint(p);
    }
    return pic;
  };
  struct Case {
    const char *name;
    LPic pic;
    bool hiddenLine = true;
  } cases[] = {
      {"one colour", picture(0, -1)},
      {"one colour, the strokes go", picture(0, -1), false},
      {"a colour every ten points", picture(10, -1)},
      {"a depth not a number", picture(0, 1000)},
      {"a line along it at the distance", picture(0, -1, 5)},
      {"a line back along it", picture(0, -1, 4, true)},
      {"a line a hair farther", picture(0, -1, 4 + std::ldexp(1.0, -40))},
      // Six units off, a unit nearer every 128 points: five units off (exactly
      // o_overlap_close) at its 128th point, across the line at its 768th. A stretch
      // on either line asks each new point of the other's, taken several at a time.
      {"a line across it", picture(0, -1, 6, false, -8)},
      {"a line across it, drawn back", picture(0, -1, 6, true, -8)},
      {"a line across it a hair farther", picture(0, -1, 6 + std::ldexp(1.0, -40), true, -8)},
      {"a line across it in two colours, a depth not a number", picture(10, 1000, 6, false, -8)},
      {"the same drawn back", picture(10, 1000, 6, true, -8)},
      // Drawn back five units off (exactly o_overlap_close), a unit nearer every 1,024 points: a
      // stretch grown at its start while a batch's points are asked holds points nearer to them
      // than the one the batch found, on ties at first.
      {"a line back along it from the distance", picture(0, -1, 5, true, -1)},
      {"the same a hair farther", picture(0, -1, 5 + std::ldexp(1.0, -40), true, -1)},
      {"a line across it drawn back, a colour every three points", picture(3, -1, 6, true, -8)},
      {"the same with a depth not a number", picture(3, 1000, 6, true, -8)}};
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    ctx.o_overlap_close = 5 * u;
    ctx.o_hidden_line = c.hiddenLine;
    EXPECT_GT(GrownAsWalked(c.pic, ctx), 0);
  }
}

// A star of `corners` corners, each joined to the one `every` corners on, drawn as one closed
// path of points `spacing` units apart (o_overlap_close is five units): near the middle every
// edge passes near many others at many angles, and each point along an edge grows, against each
// edge crossing it, nearly the stretches the point before it grew. The denser star's passes end
// at the work budget, so a unit of work counted more or less moves where they end and changes
// the picture. A colour change every few points (near enough to match, or not: blue matches no
// red point), a depth not a number, and o_overlap_minlen past every stretch (nothing removed),
// at the default, or short (overlaps removed as the walk goes). Pictures, changes, owners and
// polls must come out as the one-round reference's.
TEST(RemoveOverlaps, StarsReachingTheWorkBudgetComeOutAsOnePointARound) {
  constexpr double u = 1.0 / 1024;
  auto star = [](int corners, int every, double spacing, int colourEvery = 0, bool blue = false,
                 int notANumber = -1) {
    LPic pic;
    const double r = 48 * u;
    int corner = 0, made = 0;
    for (int k = 0; k < corners; ++k, corner = (corner + every) % corners) {
      const int next = (corner + every) % corners;
      const double a0 = 2 * std::numbers::pi * corner / corners,
                   a1 = 2 * std::numbers::pi * next / corners;
      const double x0 = 0.5 + r * std::cos(a0), y0 = 0.5 + r * std::sin(a0),
                   x1 = 0.5 + r * std::cos(a1), y1 = 0.5 + r * std::sin(a1);
      const int steps = static_cast<int>(std::hypot(x1 - x0, y1 - y0) / (spacing * u));
      for (int i = 0; i < steps; ++i, ++made) {
        LPicPoint p(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, 0, LPicColor());
        const bool other = colourEvery > 0 && made / colourEvery % 2;
        p.color.Set(other && !blue ? 245 : 250, 0, other && blue ? 250 : 0);
        if (made == notANumber) p.z = std::nan("");
        p.pathId = 0;
        p.pathFlags = kPathStroked;
        pic.AddPoint(p);
      }
    }
    LPicPoint last = pic.pointData[0];
    last.blank = 1;
    pic.AddPoint(last);
    return pic;
  };
  struct Case {
    const char *name;
    LPic pic;
    double minlen = 1;
  } cases[] = {{"eleven corners, every fifth", star(11, 5, 0.5)},
               {"fifteen corners, every seventh, denser", star(15, 7, 0.25)},
               {"a colour every seven points", star(11, 5, 0.5, 7)},
               {"blue every thirteen points", star(11, 5, 0.5, 13, true)},
               {"a depth not a number", star(11, 5, 0.5, 0, false, 700)},
               {"overlaps at the default length", star(11, 5, 0.5), -1},
               {"overlaps removed", star(15, 7, 0.25), 2 * u}};
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    ctx.o_overlap_close = 5 * u;
    if (c.minlen >= 0) ctx.o_overlap_minlen = c.minlen;
    GrownAsWalked(c.pic, ctx);
  }
}

// A stretch of a path between two legs that leave it upward, beside a longer line `beside` units
// above it (o_overlap_close is five units, the points 1/32 unit apart: every place and distance
// is exact in binary). With o_overlap_minlen longer than any stretch nothing is removed, and each
// point of the stretch grows its stretches again: A along the stretch to its end, where it stops,
// B back along the line while the point before A's first lies near it, A growing with B or not
// as its next point lies near B's new one, whole blocks of rounds at a time where the boxes
// decide. Three units off, the point before A lies exactly o_overlap_close from the line's point
// four units behind it (3-4-5): the blocks end on an exact tie; a hair (2^-40) farther they end a
// point earlier. The line drawn back, changing colour (colours near enough to match, no block has
// one key), with a depth not a number, with the stretch longer than a stretch's cap, and with the
// line's points eight times as dense (B grows back to its cap inside a block). Pictures, changes
// and polls must come out as the one-round reference's.
TEST(RemoveOverlaps, StretchesGrownBackByBlocksComeOutAsOnePointARound) {
  constexpr double u = 1.0 / 1024, step = u / 32;
  auto picture = [](double beside, int along, bool back = false, int colourEvery = 0,
                    int notANumber = -1, int dense = 1) {
    LPic pic;
    auto add = [&pic](double x, double y, int path, bool last, int red = 250) {
      LPicPoint p(x, y, 0, LPicColor(), last);
      p.color.Set(red, 0, 0);
      p.pathId = path;
      p.pathFlags = kPathStroked;
      pic.AddPoint(p);
    };
    const double x0 = 0.25, y0 = 0.5;
    for (int i = 40; i > 0; --i) add(x0, y0 + 0.25 * u * i, 0, false);
    for (int i = 0; i < along; ++i) add(x0 + step * i, y0, 0, false);
    for (int i = 1; i <= 40; ++i) add(x0 + step * (along - 1), y0 - 0.25 * u * i, 0, i == 40);
    const int line = 3 * along * dense;
    for (int i = 0; i < line; ++i) {
      const int j = back ? line - 1 - i : i;
      add(x0 + step / dense * (j - along * dense), y0 + beside * u, 1, i == line - 1,
          colourEvery > 0 && j / colourEvery % 2 ? 245 : 250);
      if (i == notANumber) pic.pointData[pic.pointCount - 1].z = std::nan("");
    }
    return pic;
  };
  const double hair = std::ldexp(1.0, -40);
  struct Case {
    const char *name;
    LPic pic;
    double minlen = 1;
  } cases[] = {
      {"one unit off", picture(1, 300)},
      {"three units off, ties at the distance", picture(3, 300)},
      {"a hair farther", picture(3 + hair, 300)},
      {"drawn back", picture(1, 300, true)},
      {"a colour every 40 points", picture(1, 300, false, 40)},
      {"a depth not a number", picture(1, 300, false, 0, 500)},
      {"past a stretch's cap", picture(3, 1200)},
      {"the line eight times as dense: B grows back to its cap", picture(3, 300, false, 0, -1, 8)},
      {"overlaps removed", picture(1, 300), 0.001}};
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    ctx.o_overlap_close = 5 * u;
    ctx.o_overlap_minlen = c.minlen;
    GrownAsWalked(c.pic, ctx);
  }
}

// A line of points 1/32 unit apart (o_overlap_close is five units: every place and distance is
// exact in binary) crossed by a three-point stroke whose middle point lies on the line and whose
// ends lie off it. A line point's stretch grows along the line while its points lie near the
// middle point, the stroke's ends asking each round about the line's new point and the one after
// it and finding them far: rounds in which A alone grows while B's ends could. The stroke's end
// before the middle three units along and four off (exactly o_overlap_close from the line point
// under the middle one: the run stops on the tie, B growing back there), five units right above
// one line point (the tie with that point alone, the crossing moved so that it falls inside a
// block of points), a hair (2^-40) farther (never near), in a colour that matches nothing; its
// end after the middle one at the tie; a line point whose depth is not a number; the line
// changing colour (near enough to match, or not); the line 8 times as dense (A grows to its cap
// inside a run); overlaps removed.
// Pictures, changes and polls must come out as the one-round reference's.
TEST(RemoveOverlaps, StretchesGrownAloneBesideAnOpenStretchComeOutAsOnePointARound) {
  constexpr double u = 1.0 / 1024;
  const double hair = std::ldexp(1.0, -40);
  struct Stroke {
    double backX, backY, aheadX, aheadY;
    int backBlue = 0;
    int shift = 0;  // points along the line the crossing moves
  };
  auto picture = [](Stroke k, int colourEvery = 0, int blueEvery = 0, int notANumber = -1,
                    int dense = 1) {
    LPic pic;
    const double x0 = 0.25, y0 = 0.5, step = u / 32 / dense;
    const int line = 640 * dense;
    for (int i = 0; i < line; ++i) {
      LPicPoint p(x0 + step * i, y0, 0, LPicColor(), i == line - 1);
      if (blueEvery > 0 && i / blueEvery % 2) {
        p.color.Set(0, 0, 250);
      } else {
        p.color.Set(colourEvery > 0 && i / colourEvery % 2 ? 245 : 250, 0, 0);
      }
      if (i == notANumber) p.z = std::nan("");
      p.pathId = 0;
      p.pathFlags = kPathStroked;
      pic.AddPoint(p);
    }
    // The stroke crosses the line at its 320th point (of the sparse line).
    const double x1 = x0 + u * 10 + u / 32 * k.shift;
    const double places[3][2] = {{k.backX, k.backY}, {0, 0}, {k.aheadX, k.aheadY}};
    for (int i = 0; i < 3; ++i) {
      LPicPoint p(x1 + places[i][0] * u, y0 + places[i][1] * u, 0, LPicColor(), i == 2);
      if (i == 0 && k.backBlue) {
        p.color.Set(0, 0, 250);
      } else {
        p.color.Set(250, 0, 0);
      }
      p.pathId = 1;
      p.pathFlags = kPathStroked;
      pic.AddPoint(p);
    }
    return pic;
  };
  const Stroke far{0, 12, 0, -12}, tie{3, 4, 0, -12}, hairFarther{3, 4 + hair, -3, -4 - hair},
      blueTie{3, 4, 0, -12, 1}, aheadTie{0, 12, 3, -4}, tieInside{1, 5, 0, -12, 0, 4},
      aheadTieInside{0, 12, -1, -5, 0, 3};
  struct Case {
    const char *name;
    LPic pic;
    double minlen = 1;
  } cases[] = {
      {"the stroke's ends far", picture(far)},
      {"its end before at the distance", picture(tie)},
      {"both ends a hair farther", picture(hairFarther)},
      {"its end before at the distance in a colour that matches nothing", picture(blueTie)},
      {"its end after at the distance", picture(aheadTie)},
      {"its end before five units above one point inside a block", picture(tieInside)},
      {"the same for its end after", picture(aheadTieInside)},
      {"the same, overlaps removed", picture(aheadTieInside), 0.001},
      {"a depth not a number", picture(tie, 0, 0, 330)},
      {"a colour every 7 points", picture(tie, 7)},
      {"a colour that matches nothing every 50 points", picture(hairFarther, 0, 50)},
      {"the line 8 times as dense: A grows to its cap", picture(far, 0, 0, -1, 8)},
      // The end before five units above the line point just past the stretch that starts two
      // units before the crossing and ends at the cap, at a block's end: only the question of
      // the cap's round looks at it.
      {"its end before at the distance from the point past the cap, overlaps removed",
       picture({2, 5, 0, -12}, 0, 0, -1, 8), 0.001},
      {"overlaps removed", picture(tie), 0.001}};
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    ctx.o_overlap_close = 5 * u;
    ctx.o_overlap_minlen = c.minlen;
    GrownAsWalked(c.pic, ctx);
  }
}

// Crossings and neighbours read from the cells' compact copies must come out as walking the
// grid's own lists: the splits and pictures of SplitUpOverlaps (also with the pairs looked at by
// several threads), then the changes, polls and pictures of RemoveOverlaps. A hatch and a scribble
// of short moves in three colours packed into a box a hundred times o_overlap_close wide (few
// cells, counted per cell), a closed outline drawn twice, and moves over a wide frame with a
// cluster in one corner (more cells than pieces, sorted out of the pieces). The scribble also in
// depth (strokes near in x and y lie apart in z) and with one point whose z is not a number (every
// distance to it is NaN, which the search takes for near), and with every fifth point so (the work
// those near points count must come out the same). The scribble as fills too: strokes, fill edges
// and edges whose fill lies only under others, with the hidden lines' rules deciding (a fill-only
// point matches only an earlier path's fill edge, with hidden overlaps on), its paths' ids in
// order, out of order and with hidden overlaps off.
TEST(OverlapSearch, CompactCellsComeOutAsTheGridsLists) {
  auto colour = [](LPicPoint &p, int k) {
    p.color.Set(k % 3 == 2 ? 0 : 250, k % 3 == 1 ? 8 : 0, 0);
  };
  // Lines 0.0025 apart, two by two of one colour: each pair overlaps.
  LPic hatch;
  for (int k = 0; k < 120; ++k) {
    const double at = 0.0025 * (k % 60);
    LPicPoint a(k < 60 ? 0.0 : at, k < 60 ? at : 0.0, 0, LPicColor());
    LPicPoint b(k < 60 ? 0.15 : at + 0.0001, k < 60 ? at + 0.0001 : 0.15, 0, LPicColor(), 1);
    colour(a, k / 2);
    colour(b, k / 2);
    hatch.AddPoint(a);
    hatch.AddPoint(b);
  }
  auto scribble = [&](int count, double size, double length, double corner, uint32_t seed) {
    pipeline_fixtures::Lcg rng(seed);
    LPic pic;
    for (int k = 0; k < count; ++k) {
      const double x = corner + size * rng.Unit(), y = corner + size * rng.Unit();
      const int points = 2 + static_cast<int>(rng.Next() % 3);
      for (int i = 0; i < points; ++i) {
        LPicPoint p(x + length * rng.Unit(), y + length * rng.Unit(), 0, LPicColor(),
                    i == points - 1);
        colour(p, k);
        pic.AddPoint(p);
      }
    }
    return pic;
  };
  LPic twice = MakePic({{0, 0},
                        {0.2, 0},
                        {0.2, 0.1},
                        {0, 0.1},
                        {0, 0, 1},
                        {0.0005, 0.0005},
                        {0.2005, 0.0005},
                        {0.2005, 0.1005},
                        {0.0005, 0.1005},
                        {0.0005, 0.0005, 1}});
  auto withDepth = [](LPic pic, double step, int nanAt) {
    for (int i = 0; i < pic.pointCount; ++i) pic.pointData[i].z = step * (i % 7);
    if (nanAt >= 0) pic.pointData[nanAt].z = std::nan("");
    return pic;
  };
  // Dashes along one slanted line (their crossing's q is rounding noise or 0), a dash drawn
  // again, and moves of no length.
  LPic dashes;
  for (int k = 0; k < 41; ++k) {
    const double x = 0.1 + 0.0031 * (k % 37), y = 0.07 + 0.0017 * (k % 37);
    dashes.AddPoint(LPicPoint(x, y, 0, LPicColor()));
    if (k % 5 == 0) dashes.AddPoint(LPicPoint(x, y, 0, LPicColor()));
    dashes.AddPoint(LPicPoint(x + 0.0031 * 0.7, y + 0.0017 * 0.7, 0, LPicColor(), 1));
  }
  // Every k-th point's z not a number: each is near every point of its cell, and every near point
  // of a matching colour is a candidate whose growth is counted (none can grow).
  auto withoutDepth = [](LPic pic, int k) {
    for (int i = 0; i < pic.pointCount; i += k) pic.pointData[i].z = std::nan("");
    return pic;
  };
  auto pointColours = [](LPic pic) {
    for (int i = 0; i < pic.pointCount; ++i) {
      pic.pointData[i].color.Set((37 * i) % 256, (91 * i) % 256, (13 * i) % 256);
    }
    return pic;
  };
  // Moves over hundreds of cells: a star polygon (each chord crosses most others), a tall
  // zig-zag with a long slanted line across it, two long lines crossing at a shallow angle (their
  // crossing shares many cells) and one turned the other way, then the outline drawn twice.
  LPic longMoves;
  for (int k = 0; k <= 31; ++k) {
    const double a = 2 * std::numbers::pi * ((k * 15) % 31) / 31;
    longMoves.AddPoint(
        LPicPoint(0.5 + 0.4 * std::cos(a), 0.5 + 0.4 * std::sin(a), 0, LPicColor(), k == 31));
  }
  for (int k = 0; k < 60; ++k) {
    longMoves.AddPoint(LPicPoint(1.0 + 0.005 * k, k % 2 ? 1.0 : 0.0, 0, LPicColor(), k == 59));
  }
  const double lines[][4] = {{0.95, 0.1, 1.35, 0.9},
                             {0.0, 0.0, 1.4, 0.02},
                             {0.0, 0.02, 1.4, 0.0},
                             {1.4, 0.015, 0.0, 0.005}};
  for (const auto &l : lines) {
    longMoves.AddPoint(LPicPoint(l[0], l[1], 0, LPicColor()));
    longMoves.AddPoint(LPicPoint(l[2], l[3], 0, LPicColor(), 1));
  }
  longMoves.AppendPoints(twice.pointData, twice.pointCount);
  // The same turned a quarter: the runs lie in rows.
  LPic longMovesAcross(longMoves);
  for (int i = 0; i < longMovesAcross.pointCount; ++i) {
    LPicPoint &q = longMovesAcross.pointData[i];
    std::swap(q.x, q.y);
  }
  // Long moves up and down, then three times as many across them: the runs in rows outgrow
  // those in columns first and are left behind, but end the fewer and are made again alone.
  LPic turning;
  for (int k = 0; k < 60; ++k) {
    turning.AddPoint(LPicPoint(0.1 + 0.02 * k, k % 2 ? 1.1 : 0.0, 0, LPicColor(), k == 59));
  }
  for (int k = 0; k < 180; ++k) {
    turning.AddPoint(LPicPoint(k % 2 ? 1.3 : 0.0, 0.05 + 0.006 * k, 0, LPicColor(), k == 179));
  }
  // Strokes of a dozen points each zig-zagging over one small place, one after another: a
  // fill-only stroke's points follow one another through the same cells, and the strokes of
  // other kinds between two fill-only ones put dozens of points into those cells in between.
  LPic crowd;
  for (int k = 0; k < 40; ++k) {
    for (int i = 0; i < 12; ++i) {
      crowd.AddPoint(LPicPoint(0.05 + 0.0004 * i + 0.00003 * k,
                               0.05 + (i % 2 ? 0.002 : 0.0) + 0.00005 * k, 0, LPicColor(),
                               i == 11));
    }
  }
  // Dense strokes (points 0.00002 apart: windows of some 150 points) drawn over one another, the
  // third backwards, the fourth of a colour that matches none: a decision makes hundreds of a
  // cell's entries in a row the walked point's, polls fall among them, and a cell holds more
  // entries than a point may look at.
  LPic dense;
  for (int copy = 0; copy < 4; ++copy) {
    constexpr int kPoints = 1500;
    for (int i = 0; i < kPoints; ++i) {
      const int at = copy == 2 ? kPoints - 1 - i : i;
      LPicPoint p(0.1 + 0.00002 * at, 0.1 + 0.0007 * copy, 0, LPicColor(), i == kPoints - 1);
      colour(p, copy == 3 ? 2 : 0);
      dense.AddPoint(p);
    }
  }
  auto filled = FillsByTurns;
  auto inOrder = PathIdsInOrder;
  auto outOfOrder = [](int stroke) { return (stroke * 7) % 13; };
  LPic wide = scribble(200, 10.0, 1.0, 0.0, 21);
  const LPic corner = scribble(150, 0.02, 0.005, 9.0, 22);
  wide.AppendPoints(corner.pointData, corner.pointCount);
  struct Case {
    const char *name;
    LPic pic;
    bool hiddenOverlap = true;
    bool ignoreColour = false;
  } cases[] = {
      {"hatch", hatch},
      {"scribble", scribble(600, 0.15, 0.01, 0.0, 20)},
      {"outline drawn twice", twice},
      {"dashes along a line", dashes},
      {"long moves", longMoves},
      {"long moves across", longMovesAcross},
      {"long moves one way, then more across them", turning},
      {"wide with a cluster", wide},
      {"scribble in depth", withDepth(scribble(600, 0.15, 0.01, 0.0, 20), 0.002, -1)},
      {"a point without depth", withDepth(scribble(600, 0.15, 0.01, 0.0, 20), 0.0, 700)},
      {"many points without depth", withoutDepth(scribble(600, 0.15, 0.01, 0.0, 20), 5)},
      {"fills, paths in order", filled(scribble(600, 0.15, 0.01, 0.0, 20), inOrder)},
      {"fills, paths out of order", filled(scribble(600, 0.15, 0.01, 0.0, 20), outOfOrder)},
      {"fills without hidden overlaps", filled(scribble(600, 0.15, 0.01, 0.0, 20), inOrder), false},
      {"dense strokes drawn again", dense},
      {"fills crowding a place, paths in order", filled(crowd, inOrder)},
      {"fills crowding a place, no hidden overlaps", filled(crowd, inOrder), false},
      // Colours ignored, a colour a point: a stretch that stays takes the nearest colours of
      // the one that goes.
      {"scribble, colours ignored", pointColours(scribble(600, 0.15, 0.01, 0.0, 20)), true, true},
      {"hatch, colours ignored", pointColours(hatch), true, true}};
  auto expectSame = [](const LPic &a, const LPic &b) {
    ASSERT_EQ(a.pointCount, b.pointCount);
    for (int i = 0; i < a.pointCount; ++i) {
      const LPicPoint &p = a.pointData[i], &q = b.pointData[i];
      const bool sameZ = p.z == q.z || (std::isnan(p.z) && std::isnan(q.z));
      ASSERT_TRUE(p.x == q.x && p.y == q.y && sameZ && p.blank == q.blank &&
                  p.pathFlags == q.pathFlags && p.color.r == q.color.r && p.color.g == q.color.g &&
                  p.color.b == q.color.b && p.repeatCount == q.repeatCount &&
                  p.attributes == q.attributes && p.moveFlags == q.moveFlags)
          << "point " << i;
    }
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    ctx.o_hidden_overlap = c.hiddenOverlap;
    ctx.o_overlap_ignore_color = c.ignoreColour;
    LPic split(c.pic), walked(c.pic);
    int a = 0, b = 0;
    ASSERT_TRUE(SplitUpOverlaps(split, ctx, &a, OverlapSearch::kGrid));
    ASSERT_TRUE(SplitUpOverlaps(walked, ctx, &b, OverlapSearch::kGridWalk));
    EXPECT_EQ(a, b);
    expectSame(split, walked);
    // The cells' pairs looked at by three threads, chunks of cells taken in turn.
    LPic threaded(c.pic);
    ASSERT_TRUE(SplitUpOverlaps(threaded, ctx, &a, OverlapSearch::kGrid, 3));
    EXPECT_EQ(a, b);
    expectSame(threaded, walked);
    PollTrace pollsB{&walked, {}};
    ASSERT_TRUE(
        RemoveOverlaps(walked, ctx, &b, {&PollTrace::Mark, &pollsB}, OverlapSearch::kGridWalk));
    EXPECT_GT(b, 0);
    std::vector<uint64_t> firstLanesMarks;
    for (const OverlapLanes lanes : kEveryLanes) {
      if (!LanesRunHere(lanes)) continue;
      SCOPED_TRACE(static_cast<int>(lanes));
      LPic cells(split);
      PollTrace pollsA{&cells, {}};
      ASSERT_TRUE(
          RemoveOverlaps(cells, ctx, &a, {&PollTrace::Mark, &pollsA}, OverlapSearch::kGrid, lanes));
      EXPECT_EQ(a, b);
      // The polls' count only: a stretch taken as grown in vain counts its growth's work a unit
      // at a time where the reference grows it and counts it later, so the polls of a picture
      // with such stretches fall at other points of the walk, and as many of them.
      EXPECT_EQ(pollsA.marks.size(), pollsB.marks.size());
      expectSame(cells, walked);
      // The sets of lanes count the same work unit for unit: every poll falls where it falls
      // with the narrowest (the wide walk counts the entries of later points from its flags).
      if (firstLanesMarks.empty()) {
        firstLanesMarks = pollsA.marks;
      } else {
        EXPECT_EQ(pollsA.marks, firstLanesMarks);
      }
    }
  }
}

// A large picture's runs are linked, its points made ready and the windows of their own paths
// found ahead of the walk by several threads (a range of the points each), where the walk's
// decisions may since have made points dark, moved them or closed runs: the walk must take each
// window as it would find it itself. Strokes of points far closer than o_overlap_mindist (long
// windows) drawn again later in the picture, whole, in part, backwards and overlapping at their
// ends only, lines whose end runs on over the next one's start (the end cases move points), two
// colours, a stroke whose windows reach farther than the spans found ahead hold, loops drawn
// twice (windows round a seam), and dark moves in a row between them (a dark
// move's point takes its predecessor's colour: the threads that make the points ready start at a
// lit run), also as fills with the paths' ids in order and out of order. Removals chain along each
// stroke and across the threads' ranges; the changes, every poll's owners and drawn flags, and
// the pictures must be one thread's.
TEST(RemoveOverlaps, ThreadsComeOutAsOneThread) {
  pipeline_fixtures::Lcg rng(41);
  struct Stroke {
    std::vector<LPicPoint> points;
  };
  std::vector<Stroke> strokes;
  for (int k = 0; k < 40; ++k) {
    Stroke s;
    double x = 0.8 * rng.Unit(), y = 0.8 * rng.Unit(), heading = 3.2 * rng.Unit();
    const int count = 40 + static_cast<int>(rng.Next() % 120);
    for (int i = 0; i < count; ++i) {
      LPicPoint p(x, y, 0, LPicColor(), i == count - 1);
      p.color.Set(k % 4 == 3 ? 0 : 250, k % 4 == 3 ? 250 : 0, 0);
      s.points.push_back(p);
      heading += 0.15 * rng.Unit();
      x += 0.0003 * std::cos(heading);
      y += 0.0003 * std::sin(heading);
    }
    strokes.push_back(s);
  }
  LPic pic;
  auto add = [&pic](const std::vector<LPicPoint> &points, double dx, double dy) {
    for (size_t i = 0; i < points.size(); ++i) {
      LPicPoint p = points[i];
      p.x += dx;
      p.y += dy;
      p.blank = i + 1 == points.size();
      if (p.blank) p.color.Set(0, 0, 90);  // it takes its predecessor's
      pic.AddPoint(p);
    }
    // Two dark moves on, in colours of their own.
    for (int k = 1; k <= 2; ++k) {
      LPicPoint dark(points.back().x + 0.01 * k, points.back().y, 0, LPicColor(), 1);
      dark.color.Set(40 * k, 0, 90);
      pic.AddPoint(dark);
    }
  };
  for (const Stroke &s : strokes) add(s.points, 0, 0);
  for (int round = 0; round < 2; ++round) {
    for (size_t k = round; k < strokes.size(); k += 2) {
      std::vector<LPicPoint> points = strokes[k].points;
      const size_t n = points.size();
      switch ((k + round) % 4) {
        case 0:  // whole, beside it
          break;
        case 1:  // its middle
          points = std::vector<LPicPoint>(points.begin() + n / 4, points.end() - n / 4);
          break;
        case 2:  // backwards
          std::reverse(points.begin(), points.end());
          break;
        case 3: {  // its last third, and on past its end: the two overlap at their ends
          std::vector<LPicPoint> on(points.begin() + 2 * n / 3, points.end());
          const LPicPoint last = points.back();
          for (int i = 1; i < 40; ++i) {
            LPicPoint p = last;
            p.x += 0.0003 * i;
            on.push_back(p);
          }
          points = on;
          break;
        }
      }
      add(points, 0.0004 * (round + 1), -0.0003 * round);
    }
  }
  // Lines whose end runs on over the start of the next one: the end cases trim both to meet,
  // moving the meeting points inside later points' windows.
  for (int k = 0; k < 60; ++k) {
    const double x = 0.8 * rng.Unit(), y = 0.8 * rng.Unit(), heading = 3.2 * rng.Unit();
    const double ux = std::cos(heading), uy = std::sin(heading);
    const double spacing = 0.0002 + 0.0002 * (k % 3);
    std::vector<LPicPoint> first, second;
    for (int i = 0; i < 50; ++i) {
      first.push_back(LPicPoint(x + spacing * i * ux, y + spacing * i * uy, 0, LPicColor()));
      const double along = spacing * (i + 30 + 0.5 * (k % 2)), aside = 0.0005 + 0.0001 * (k % 5);
      second.push_back(
          LPicPoint(x + along * ux - aside * uy, y + along * uy + aside * ux, 0, LPicColor()));
    }
    add(first, 0, 0);
    add(second, 0, 0);
  }
  // A stroke of points so close that their windows reach farther than the walk's spans found
  // ahead hold (the walk finds those itself).
  std::vector<LPicPoint> fine;
  for (int i = 0; i < 700; ++i) fine.push_back(LPicPoint(-0.9 + 0.000005 * i, 0.9, 0, LPicColor()));
  add(fine, 0, 0);
  for (int k = 0; k < 12; ++k) {
    const double cx = 0.8 * rng.Unit(), cy = 0.8 * rng.Unit();
    std::vector<LPicPoint> loop;
    for (int i = 0; i <= 60; ++i) {
      const double a = 2 * 3.14159265358979 * (i % 60) / 60;
      loop.push_back(LPicPoint(cx + 0.003 * std::cos(a), cy + 0.003 * std::sin(a), 0, LPicColor()));
    }
    add(loop, 0, 0);
    add(loop, 0.0002, 0.0002);
  }
  ASSERT_GT(pic.pointCount, 8000);
  // The same as fills, whose matches read the paths' order (looked at by the threads too).
  auto outOfOrder = [](int stroke) { return (stroke * 7) % 13; };
  struct Case {
    const char *name;
    LPic pic;
  } cases[] = {{"strokes", pic},
               {"fills, paths in order", FillsByTurns(pic, PathIdsInOrder)},
               {"fills, paths out of order", FillsByTurns(pic, outOfOrder)}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const OverlapLanes lanes : kEveryLanes) {
      if (!LanesRunHere(lanes)) continue;
      SCOPED_TRACE(static_cast<int>(lanes));
      LCvtCtx ctx;
      LPic one(c.pic);
      int changes = 0;
      PollTrace polls{&one, {}};
      ASSERT_TRUE(RemoveOverlaps(one, ctx, &changes, {&PollTrace::Mark, &polls},
                                 OverlapSearch::kGrid, lanes, 1));
      ASSERT_GT(changes, 1000);
      for (const int threads : {2, 3, 4}) {
        SCOPED_TRACE(threads);
        LPic many(c.pic);
        int manyChanges = 0;
        PollTrace manyPolls{&many, {}};
        ASSERT_TRUE(RemoveOverlaps(many, ctx, &manyChanges, {&PollTrace::Mark, &manyPolls},
                                   OverlapSearch::kGrid, lanes, threads));
        EXPECT_EQ(manyChanges, changes);
        EXPECT_EQ(manyPolls.marks, polls.marks);
        ASSERT_EQ(many.pointCount, one.pointCount);
        for (int i = 0; i < one.pointCount; ++i) {
          const LPicPoint &p = many.pointData[i], &q = one.pointData[i];
          ASSERT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z && p.blank == q.blank &&
                      p.drawn == q.drawn && p.owner == q.owner && p.pathFlags == q.pathFlags &&
                      p.color.r == q.color.r && p.color.g == q.color.g && p.color.b == q.color.b &&
                      p.repeatCount == q.repeatCount && p.moveFlags == q.moveFlags)
              << "point " << i;
        }
      }
    }
  }
}

}  // namespace file_overlaps_test
}  // namespace
