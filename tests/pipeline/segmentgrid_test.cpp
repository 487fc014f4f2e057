#include "pipeline/segmentgrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pipeline/pointcells.h"
#include "pipeline/segmentcells.h"
#include "pipeline_fixtures.h"
#include "pipeline_test_support.h"

using pipeline_test::MakePic;

namespace {
namespace file_segmentgrid_test {

TEST(SegmentGrid, CellCounts) {
  AMem<LSegmentGrid> handle;
  LSegmentGrid *g = LSegmentGrid::New(handle);
  ASSERT_NE(g, nullptr);
  g->Init(LPic(), 0.1);
  EXPECT_EQ(g->nx, 1);
  EXPECT_EQ(g->ny, 1);
  // Span 511 in x with tolerance 0.5: 511 * 2 * 0.5 is not exceeded, trunc(511) + 1 cells.
  LPic pic = MakePic({{0, 0}, {511, 0, 1}});
  g->Init(pic, 0.5);
  EXPECT_EQ(g->nx, 512);
  EXPECT_EQ(g->ny, 1);
  g->Init(pic, 0.0);
  EXPECT_EQ(g->nx, 512);
  LPic small = MakePic({{0, 0}, {2, 1, 1}});
  g->Init(small, 0.5);
  EXPECT_EQ(g->nx, 3);
  EXPECT_EQ(g->ny, 2);
}

TEST(SegmentGrid, PiecesJoinWithoutGaps) {
  AMem<LSegmentGrid> handle;
  LSegmentGrid *g = LSegmentGrid::New(handle);
  ASSERT_NE(g, nullptr);
  // A 4 x 4 grid over 0..1 (tolerance 0.125 gives trunc(4) + 1 = 5 cells: use 0.13 for 4).
  LPic pic = MakePic({{0, 0}, {1, 1, 1}, {0.1, 0.9}, {0.1, 0.2, 1}});
  ASSERT_TRUE(g->BuildFromSegments(pic, 0.13));
  ASSERT_EQ(g->nx, 4);
  ASSERT_EQ(g->ny, 4);
  // The diagonal crosses 4 cells on the diagonal plus the corners it touches exactly.
  std::vector<double> starts, ends;
  for (int k = 0; k < g->entries.Count(); k += 2) {
    const LSegmentGridEntry &s = g->entries[k], &e = g->entries[k + 1];
    ASSERT_TRUE(s.isPiece && e.isPiece);
    if (s.index != 0) continue;
    starts.push_back(s.position);
    ends.push_back(e.position);
  }
  ASSERT_GE(starts.size(), 4u);
  EXPECT_EQ(starts.front(), 0.0);
  EXPECT_EQ(ends.back(), 1.0);
  EXPECT_EQ(g->entries[2 * static_cast<int>(starts.size()) - 1].index, 1);  // stored as index + 1
  for (size_t k = 1; k < starts.size(); ++k) EXPECT_EQ(starts[k], ends[k - 1]);
  // The vertical move stays in one column: one piece per row it crosses (0.9 down to 0.2).
  int vertical = 0;
  for (int k = 0; k < g->entries.Count(); k += 2) {
    if (g->entries[k].index == 2) {
      ++vertical;
      EXPECT_EQ(g->XCell(g->entries[k].x), 0);
    }
  }
  EXPECT_EQ(vertical, 4);
}

// Pieces counted ahead make the entries in one block: the same entries in the same cells as a
// grid grown entry by entry, however many moves there are and however far they reach.
TEST(SegmentGrid, CountedPiecesMakeTheSameGrid) {
  for (const int moves : {1, 40, 600}) {
    SCOPED_TRACE(moves);
    LPic pic;
    uint32_t seed = 7u * static_cast<uint32_t>(moves);
    const auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) / double(1u << 24) * 2.0 - 1.0;
    };
    for (int k = 0; k < 2 * moves; ++k) {
      const double x = next(), y = next();
      pic.AddPoint(LPicPoint(x, y, 0, LPicColor(), k % 2 == 1));
    }
    AMem<LSegmentGrid> grown, counted;
    LSegmentGrid *a = LSegmentGrid::New(grown), *b = LSegmentGrid::New(counted);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->BuildFromSegments(pic, 0.004));
    int64_t pieces = 0;
    for (int i = 0; i + 1 < pic.pointCount; ++i) {
      if (pic.pointData[i].blank) continue;
      int xlo, xhi, ylo, yhi;
      a->MoveCellBox(pic.pointData[i], pic.pointData[i + 1], &xlo, &xhi, &ylo, &yhi);
      pieces += (xhi - xlo) + (yhi - ylo) + 1;
    }
    ASSERT_TRUE(b->BuildFromSegments(pic, 0.004, nullptr, pieces));
    ASSERT_EQ(a->entries.Count(), b->entries.Count());
    EXPECT_LE(b->entries.Count(), 2 * pieces);
    // One block: the count, or the first block every grid reserves where that is larger.
    EXPECT_LE(b->entries.Capacity(), std::max<int64_t>(2 * pieces, 4 * pic.pointCount + 65536) + 1);
    for (int k = 0; k < a->entries.Count(); ++k) {
      const LSegmentGridEntry &x = a->entries[k], &y = b->entries[k];
      ASSERT_TRUE(x.index == y.index && x.position == y.position && x.next == y.next &&
                  x.x == y.x && x.y == y.y)
          << k;
    }
    for (int cx = 0; cx < a->nx; cx += 7) {
      for (int cy = 0; cy < a->ny; cy += 7) {
        ASSERT_EQ(a->First(LSegmentGrid::CellOf(cx, cy)), b->First(LSegmentGrid::CellOf(cx, cy)));
      }
    }
  }
}

TEST(SegmentGrid, PointQueriesNewestFirst) {
  AMem<LSegmentGrid> handle;
  LSegmentGrid *g = LSegmentGrid::New(handle);
  ASSERT_NE(g, nullptr);
  LPic pic = MakePic({{0, 0}, {0.01, 0}, {1, 1}, {0.02, 0, 1}});
  ASSERT_TRUE(g->BuildFromPoints(pic, 0.1, 0.0));
  LSegmentGridItor it;
  std::vector<int> found;
  for (it.StartAtPoint(*g, pic.pointData[0], 0.0); it.current != -1; it.Next()) {
    found.push_back(it.entry.index);
  }
  EXPECT_EQ(found, (std::vector<int>{3, 1, 0}));
  // A blank-only point outside the box is clamped into a border cell.
  EXPECT_EQ(g->XCell(-5.0), 0);
  EXPECT_EQ(g->YCell(5.0), g->ny - 1);
}

// A fine grid over few points keeps only the cells that hold entries: every point is found in
// its cell, the cells come out in the order x, then y, and an empty cell has no head to unlink
// from. 300 points on a falling diagonal fill 300 cells (the table grows several times).
TEST(SegmentGrid, SparseCellsAnswerAsDenseOnes) {
  AMem<LSegmentGrid> handle;
  LSegmentGrid *g = LSegmentGrid::New(handle);
  ASSERT_NE(g, nullptr);
  LPic pic;
  for (int k = 0; k < 300; ++k) pic.AddPoint(LPicPoint(k / 299.0, 1.0 - k / 299.0, 0, LPicColor()));
  ASSERT_TRUE(g->BuildFromPoints(pic, 1e-4, 0.0));
  ASSERT_EQ(g->nx, 512);
  ASSERT_EQ(g->ny, 512);
  for (int k = 0; k < 300; ++k) {
    LSegmentGridItor it;
    std::vector<int> found;
    for (it.StartAtPoint(*g, pic.pointData[k], 0.0); it.current != -1; it.Next()) {
      found.push_back(it.entry.index);
    }
    EXPECT_EQ(found, std::vector<int>{k});
  }
  AMem<int32_t> cells;
  const int count = g->OccupiedCells(cells);
  ASSERT_EQ(count, 300);
  for (int k = 0; k < count; ++k) {
    const int x = cells.Get()[k] / kGridMaxCells, y = cells.Get()[k] % kGridMaxCells;
    EXPECT_EQ(g->First(cells.Get()[k]), k);  // x grows with the point's index
    EXPECT_EQ(x, g->XCell(pic.pointData[k].x));
    EXPECT_EQ(y, g->YCell(pic.pointData[k].y));
  }
  EXPECT_EQ(g->FirstSlot(LSegmentGrid::CellOf(0, 0)), nullptr);
  EXPECT_EQ(g->First(LSegmentGrid::CellOf(0, 0)), -1);
}

// The layout from bounds read once (the picture's, with a box for x/y or without) is the layout
// Init lays from the picture, z included; a grid given its layout alone lists nothing in any
// cell, as an emptied one does.
TEST(SegmentGrid, LayoutFromBoundsMatchesInit) {
  LPic empty;
  LPic tilted = MakePic({{0, 0}, {3, 1, 1}, {-2, 5}, {0.5, 0.25, 1}});
  tilted.pointData[1].z = -0.75;
  tilted.pointData[2].z = 2.5;
  const LGridBox box{-1.0, 2.0, 0.0, 4.0};
  struct Case {
    const LPic *pic;
    double tolerance;
    const LGridBox *box;
  } cases[] = {
      {&empty, 0.1, nullptr}, {&tilted, 0.05, nullptr}, {&tilted, 0.3, &box}, {&tilted, 0.0, &box}};
  for (const Case &c : cases) {
    AMem<LSegmentGrid> hInit, hCells;
    LSegmentGrid *a = LSegmentGrid::New(hInit), *b = LSegmentGrid::New(hCells);
    ASSERT_TRUE(a && b);
    a->Init(*c.pic, c.tolerance, c.box);
    b->InitCells(LSegmentGrid::BoundsOf(*c.pic, c.box), c.tolerance);
    const double fa[] = {a->xmin,   a->xmax,   a->xspan,      a->ymin,      a->ymax,
                         a->yspan,  a->zmin,   a->zmax,       a->zspan,     a->cellTolerance,
                         a->xScale, a->yScale, a->xCellWidth, a->yCellWidth};
    const double fb[] = {b->xmin,   b->xmax,   b->xspan,      b->ymin,      b->ymax,
                         b->yspan,  b->zmin,   b->zmax,       b->zspan,     b->cellTolerance,
                         b->xScale, b->yScale, b->xCellWidth, b->yCellWidth};
    for (size_t k = 0; k < std::size(fa); ++k) EXPECT_EQ(fa[k], fb[k]) << k;
    EXPECT_EQ(a->nx, b->nx);
    EXPECT_EQ(a->ny, b->ny);
    if (c.box) {
      EXPECT_EQ(b->xmin, box.xmin);
    }
    if (c.pic == &tilted) {
      EXPECT_EQ(b->zmin, -0.75);
    }
    for (int x = 0; x < b->nx; ++x) {
      for (int y = 0; y < b->ny; ++y) {
        EXPECT_EQ(a->First(LSegmentGrid::CellOf(x, y)), -1);
        EXPECT_EQ(b->First(LSegmentGrid::CellOf(x, y)), -1);
      }
    }
    AMem<int32_t> cells;
    EXPECT_EQ(a->OccupiedCells(cells), 0);
    EXPECT_EQ(b->OccupiedCells(cells), 0);
    EXPECT_EQ(b->entries.Count(), 0);
  }
}

// The flags a point's entries carry change in every cell it was entered into, and in no other
// entry: cells of one to hundreds of entries (a cluster in one corner of a spread), dense and
// sparse (a frame far wider than the radius), and points that were never entered (a dark move's
// lone point) change nothing.
TEST(PointCells, ChangedFlagsReachEveryEntryOfThePoint) {
  auto picture = [](double frame, int spread, int clustered, uint32_t seed) {
    pipeline_fixtures::Lcg rng(seed);
    LPic pic;
    for (int k = 0; k < spread + clustered; ++k) {
      const double size = k < spread ? frame : 0.02;
      const double x = size * rng.Unit(), y = size * rng.Unit();
      pic.AddPoint(LPicPoint(x, y, 0, LPicColor()));
      pic.AddPoint(LPicPoint(x + 0.001, y, 0, LPicColor(), 1));
      if (k % 9 == 0) pic.AddPoint(LPicPoint(x, y + 0.001, 0, LPicColor(), 1));  // not entered
    }
    return pic;
  };
  struct Case {
    const char *name;
    LPic pic;
    double radius;
  } cases[] = {{"dense", picture(1.0, 400, 600, 31), 0.01},
               {"sparse", picture(1000.0, 300, 300, 32), 0.01}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AMem<LSegmentGrid> handle;
    LSegmentGrid *g = LSegmentGrid::New(handle);
    ASSERT_NE(g, nullptr);
    g->Init(c.pic, c.radius);
    PointCells cells;
    int entries = 0, largest = 0;
    // Drawn cleared, moved set: every third point, every point, entered or not, in turn; and
    // stretches of consecutive points (as a removed stretch of a path changes them) one after
    // another up and down, where each point's entries lie beside the last one's.
    struct Pattern {
      const char *name;
      int modulo, below;
      bool down;
    } patterns[] = {{"every third", 3, 1, false},
                    {"stretches up", 11, 7, false},
                    {"stretches down", 11, 7, true}};
    for (const Pattern &pattern : patterns) {
      SCOPED_TRACE(pattern.name);
      ASSERT_TRUE(cells.Build(*g, c.pic.pointData, c.pic.pointCount, c.radius));
      ASSERT_TRUE(cells.KeepFlags(1));
      auto changed = [&](int point) {
        const int r = point % pattern.modulo;
        return pattern.below == 1 ? r == 1 : r < pattern.below;
      };
      for (int k = 0; k < c.pic.pointCount; ++k) {
        const int i = pattern.down ? c.pic.pointCount - 1 - k : k;
        if (changed(i)) cells.ChangeFlags(i, c.pic.pointData[i], 2, 1);
      }
      entries = largest = 0;
      for (int x = 0; x < g->nx; ++x) {
        for (int y = 0; y < g->ny; ++y) {
          int32_t from, to;
          if (!cells.Find(x, y, &from, &to)) continue;
          largest = std::max(largest, to - from);
          for (int32_t k = from; k < to; ++k, ++entries) {
            const int point = cells.Index()[k];
            const uint32_t drawn = cells.EightFlags(k, 0) & 1u, moved = cells.EightFlags(k, 1) & 1u;
            ASSERT_EQ(drawn, changed(point) ? 0u : 1u) << "entry " << k << " point " << point;
            ASSERT_EQ(moved, changed(point) ? 1u : 0u) << "entry " << k << " point " << point;
          }
        }
      }
    }
    EXPECT_GT(largest, 200);
    // The first entry not above a point, and the flags counted over the entries before it (a
    // moved entry counted where its point is even), as entry by entry: for points in and
    // between the cells' entries, and parts of a cell that start inside a plane's byte.
    int64_t counted = 0;
    for (int x = 0; x < g->nx; ++x) {
      for (int y = 0; y < g->ny; ++y) {
        int32_t from, to;
        if (!cells.Find(x, y, &from, &to)) continue;
        const int32_t *index = cells.Index();
        auto even = [&](int32_t k) { return index[k] % 2 == 0; };
        for (int32_t start : {from, from + (to - from) / 3, from + 1}) {
          if (start > to) continue;
          for (int point : {-1, index[from] + 1, index[from], index[to - 1], index[to - 1] - 1,
                            index[(from + to) / 2], index[(from + to) / 2] - 1}) {
            int32_t after = start;
            while (after < to && index[after] > point) ++after;
            ASSERT_EQ(cells.FirstNotAbove(start, to, point), after) << "point " << point;
            int32_t expected = 0;
            for (int32_t k = start; k < after; ++k) {
              const bool first = cells.EightFlags(k, 0) & 1u, second = cells.EightFlags(k, 1) & 1u;
              expected += second ? even(k) : first;
            }
            ASSERT_EQ(cells.CountFlags(start, after, even), expected)
                << "entries " << start << " to " << after;
            counted += expected;
          }
        }
      }
    }
    EXPECT_GT(counted, 1000);
    // A point's own entry, where kept, is its entry in the cell of its place: the first entry
    // of that cell not above it, as the search by halves finds it.
    int owned = 0;
    for (int i = 0; i < c.pic.pointCount; ++i) {
      const LPicPoint &q = c.pic.pointData[i];
      int32_t from, to;
      if (!cells.Find(g->XCell(q.x), g->YCell(q.y), &from, &to)) continue;
      const int32_t e = cells.OwnEntry(i, from, to);
      if (e < 0) continue;
      ASSERT_EQ(e, cells.FirstNotAbove(from, to, i)) << "point " << i;
      ASSERT_EQ(cells.Index()[e], i);
      ++owned;
    }
    if (std::string(c.name) == "dense") {
      EXPECT_GT(owned, 1000);
    }
    // Every point that starts or ends a lit move is in one cell at least.
    int entered = 0;
    for (int i = 0; i < c.pic.pointCount; ++i) {
      const LPicPoint *p = c.pic.pointData;
      entered += (!p[i].blank && i + 1 < c.pic.pointCount) || (i > 0 && !p[i - 1].blank);
    }
    EXPECT_GE(entries, entered);
  }
}

// The cells filled by 2, 3 and 4 threads, each a range of columns, are those one thread fills,
// array for array: crowds of points in a few cells among empty ones, every point of one column
// (the other threads' ranges empty), points on the cells' borders and a radius off them, dark
// moves' lone points, flat and varying z, and a radius over more columns than the first walk
// keeps for a point (the threads find its cells again).
TEST(PointCells, ThreadsFillTheCellsOneThreadFills) {
  struct Case {
    const char *name;
    int crowded, spread;
    bool column, borders, flat;
    double layout = 0.01, radius = 0.01;  // the cells' tolerance, the points' radius
  } cases[] = {{"crowds among empty cells", 3000, 200, false, false, false},
               {"one column", 800, 0, true, false, true},
               {"borders", 0, 50, false, true, false},
               {"a radius over 200 columns", 0, 30, false, false, false, 0.001, 0.2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const double radius = c.radius;
    LPic frame;  // the layout: a unit square
    frame.AddPoint(LPicPoint(0, 0, 0, LPicColor()));
    frame.AddPoint(LPicPoint(1, 1, 0, LPicColor()));
    AMem<LSegmentGrid> handle;
    LSegmentGrid *g = LSegmentGrid::New(handle);
    ASSERT_NE(g, nullptr);
    g->Init(frame, c.layout);
    ASSERT_GT(g->nx, 8);
    std::vector<LPicPoint> points;
    pipeline_fixtures::Lcg rng(41);
    auto add = [&](double x, double y, int k) {
      const double z = c.flat ? 0.0 : 0.25 * (k % 3);
      points.emplace_back(x, y, z, LPicColor(), (k % 7 == 6) ? 1 : 0);
    };
    for (int k = 0; k < c.crowded; ++k) {
      // Three crowds: each within a cell or two.
      const double cx = c.column ? 0.5 : 0.2 + 0.3 * (k % 3);
      add(cx + 0.002 * rng.Unit(), (c.column ? 0.5 * (1 + rng.Unit()) : cx) + 0.002 * rng.Unit(),
          k);
    }
    for (int k = 0; k < c.spread; ++k) add(0.5 * (1 + rng.Unit()), 0.5 * (1 + rng.Unit()), k);
    if (c.borders) {
      int k = 0;
      for (int i = 0; i <= g->nx; i += 3) {
        for (double off : {0.0, radius, -radius}) {
          const double x = g->xmin + i * g->xCellWidth + off;
          const double y = g->ymin + (i % g->ny) * g->yCellWidth - off;
          add(x, y, k++);
          add(x, g->ymin + 0.5 * g->yCellWidth, k++);
        }
      }
    }
    const int n = static_cast<int>(points.size());
    PointCells one;
    ASSERT_TRUE(one.Build(*g, points.data(), n, radius, 1));
    int32_t total = 0, occupied = 0;
    for (int x = 0; x < g->nx; ++x) {
      for (int y = 0; y < g->ny; ++y) {
        int32_t from, to;
        if (!one.Find(x, y, &from, &to)) continue;
        total = std::max(total, to);
        ++occupied;
      }
    }
    // Dense (the layout the threads fill), with empty cells and crowded ones.
    ASSERT_LE(int64_t{g->nx} * g->ny, 4 * int64_t{total} + 4096);
    ASSERT_LT(occupied, g->nx * g->ny);
    // Each entered point's own entry: in the cell of its place, found where the point's cells
    // were told apart by the first walk and where they were found again (the wide radius), by
    // one thread and by several.
    auto ownEntries = [&](const PointCells &cells) {
      std::vector<int32_t> own(n, -1);
      for (int i = 0; i < n; ++i) {
        int32_t from, to;
        if (cells.Find(g->XCell(points[i].x), g->YCell(points[i].y), &from, &to)) {
          own[i] = cells.OwnEntry(i, from, to);
        }
      }
      return own;
    };
    const std::vector<int32_t> own = ownEntries(one);
    for (int i = 0; i < n; ++i) {
      const bool entered = (!points[i].blank && i + 1 < n) || (i > 0 && !points[i - 1].blank);
      int32_t from = 0, to = 0;
      if (entered) {
        ASSERT_TRUE(one.Find(g->XCell(points[i].x), g->YCell(points[i].y), &from, &to));
      }
      ASSERT_EQ(own[i], entered ? one.FirstNotAbove(from, to, i) : -1) << "point " << i;
    }
    for (int threads = 2; threads <= PointCells::kMostThreads; ++threads) {
      SCOPED_TRACE(threads);
      PointCells many;
      ASSERT_TRUE(many.Build(*g, points.data(), n, radius, threads));
      ASSERT_EQ(many.FiniteZ(), one.FiniteZ());
      ASSERT_EQ(many.Zs() == nullptr, one.Zs() == nullptr);
      ASSERT_EQ(many.Z0(), one.Z0());
      for (int x = 0; x < g->nx; ++x) {
        for (int y = 0; y < g->ny; ++y) {
          int32_t from1 = -1, to1 = -1, from = -1, to = -1;
          ASSERT_EQ(many.Find(x, y, &from, &to), one.Find(x, y, &from1, &to1));
          ASSERT_EQ(from, from1) << x << " " << y;
          ASSERT_EQ(to, to1) << x << " " << y;
        }
      }
      ASSERT_EQ(ownEntries(many), own);
      for (int32_t k = 0; k < total + PointCells::kPad; ++k) {
        ASSERT_EQ(many.Index()[k], one.Index()[k]) << "entry " << k;
        ASSERT_EQ(many.X()[k], one.X()[k]) << "entry " << k;
        ASSERT_EQ(many.Y()[k], one.Y()[k]) << "entry " << k;
        if (one.Zs()) {
          ASSERT_EQ(many.Zs()[k], one.Zs()[k]) << "entry " << k;
        }
      }
    }
  }
}

// A cell's pieces are found by its number or its indexes alike, from the table of every cell of a
// dense layout or among the occupied cells of a sparse one: every cell of the layout answers as
// the list of occupied cells says (the cells without pieces, false), and its pieces are those
// the grid's walk of each move puts there, highest move first. Built for some cells alone, the
// others are empty and those keep every piece.
TEST(SegmentCells, EveryCellOfTheLayoutIsFoundAsListed) {
  auto picture = [](double frame, int spread, int clustered, uint32_t seed) {
    pipeline_fixtures::Lcg rng(seed);
    LPic pic;
    for (int k = 0; k < spread + clustered; ++k) {
      const double size = k < spread ? frame : 0.02;
      const double x = size * rng.Unit(), y = size * rng.Unit();
      pic.AddPoint(LPicPoint(x, y, 0, LPicColor()));
      pic.AddPoint(LPicPoint(x + 0.05 * rng.Unit(), y + 0.05 * rng.Unit(), 0, LPicColor()));
      pic.AddPoint(LPicPoint(x, y + 0.001, 0, LPicColor(), 1));
    }
    return pic;
  };
  struct Case {
    const char *name;
    LPic pic;
    double close;
  } cases[] = {{"dense", picture(1.0, 400, 600, 41), 0.01},
               {"sparse", picture(1000.0, 300, 300, 42), 0.01}};
  for (const Case &c : cases) {
    for (const bool some : {false, true}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(some ? "some cells" : "every cell");
      AMem<LSegmentGrid> handle;
      LSegmentGrid *g = LSegmentGrid::New(handle);
      ASSERT_NE(g, nullptr);
      g->Init(c.pic, c.close);
      // Three cells of four, in stripes across both axes.
      std::vector<uint8_t> wanted(static_cast<size_t>(g->nx) * g->ny);
      for (size_t k = 0; k < wanted.size(); ++k) {
        wanted[k] =
            (k / static_cast<size_t>(g->ny) + 3 * (k % static_cast<size_t>(g->ny))) % 4 != 0;
      }
      auto isWanted = [&](int cell) {
        return !some || wanted[static_cast<size_t>(cell / kGridMaxCells) * g->ny +
                               static_cast<size_t>(cell % kGridMaxCells)] != 0;
      };
      SegmentCells pieces;
      ASSERT_TRUE(pieces.Build(*g, c.pic, false, some ? wanted.data() : nullptr));
      // Each cell's pieces, as the walk of the moves in order puts them (the last one first).
      std::vector<std::vector<int32_t>> expected(size_t{512} * 512);
      const LPicPoint *p = c.pic.pointData;
      for (int i = 0; i + 1 < c.pic.pointCount; ++i) {
        if (p[i].blank) continue;
        (void)g->WalkSegment(p[i], p[i + 1],
                             [&](int cell, const LPicVector &, double, const LPicVector &, double) {
                               auto &list = expected[static_cast<size_t>(cell)];
                               if (isWanted(cell)) list.insert(list.begin(), i);
                               return true;
                             });
      }
      int32_t listed = 0, occupied = 0;
      for (int x = 0; x < g->nx; ++x) {
        for (int y = 0; y < g->ny; ++y) {
          const int cell = LSegmentGrid::CellOf(x, y);
          const bool isListed = listed < pieces.CellCount() && pieces.CellNumber(listed) == cell;
          int32_t from = -1, to = -1, byNumberFrom = -1, byNumberTo = -1;
          const bool found = pieces.Find(x, y, &from, &to);
          ASSERT_EQ(pieces.Find(cell, &byNumberFrom, &byNumberTo), found) << x << ", " << y;
          ASSERT_EQ(found, isListed) << x << ", " << y;
          std::vector<int32_t> moves;
          if (found) {
            ASSERT_EQ(from, pieces.First(listed));
            ASSERT_EQ(to, pieces.First(listed + 1));
            ASSERT_EQ(byNumberFrom, from);
            ASSERT_EQ(byNumberTo, to);
            for (int32_t k = from; k < to; ++k) moves.push_back(pieces.Move(k));
            ++listed;
            ++occupied;
          }
          ASSERT_EQ(moves, expected[static_cast<size_t>(cell)]) << x << ", " << y;
        }
      }
      EXPECT_EQ(listed, pieces.CellCount());
      EXPECT_GT(occupied, some ? 150 : 300);  // a quarter of the cells left out
    }
  }
}

}  // namespace file_segmentgrid_test
}  // namespace
