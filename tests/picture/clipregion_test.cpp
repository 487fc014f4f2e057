// Clipping regions against geometry computed here independently: lines cut at rectangles by the
// parametric cut of each segment, filled convex shapes by the cut of a convex polygon at each side
// of a rectangle, regions combined by their membership at the points of a grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "picture/import/clipregion.h"

namespace {
namespace file_clipregion_test {

using clip::Combine;
using clip::FillRule;
using clip::Point;
using clip::Region;
using clip::Ring;

struct Box {
  double x0, y0, x1, y1;
  bool In(Point p, double tol = 1e-9) const {
    return p.x >= x0 - tol && p.x <= x1 + tol && p.y >= y0 - tol && p.y <= y1 + tol;
  }
};

// The part of a..b inside the box as parameters t0 < t1; false when none of positive length.
bool CutSegment(const Box &b, Point a, Point e, double &t0, double &t1) {
  t0 = 0, t1 = 1;
  const double d[2] = {e.x - a.x, e.y - a.y}, s[2] = {a.x, a.y};
  const double lo[2] = {b.x0, b.y0}, hi[2] = {b.x1, b.y1};
  for (int k = 0; k < 2; ++k) {
    if (d[k] == 0) {
      if (s[k] < lo[k] || s[k] > hi[k]) return false;
      continue;
    }
    double u0 = (lo[k] - s[k]) / d[k], u1 = (hi[k] - s[k]) / d[k];
    if (u0 > u1) std::swap(u0, u1);
    t0 = std::max(t0, u0), t1 = std::min(t1, u1);
  }
  return t1 - t0 > 1e-12;
}

double Length(const std::vector<Point> &line) {
  double sum = 0;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    sum += std::hypot(line[i + 1].x - line[i].x, line[i + 1].y - line[i].y);
  }
  return sum;
}

// Shoelace area about the first point (far coordinates keep their digits).
double Area(const Ring &r) {
  double a = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    const Point p = r[i], q = r[(i + 1) % r.size()];
    a += (p.x - r[0].x) * (q.y - r[0].y) - (q.x - r[0].x) * (p.y - r[0].y);
  }
  return a / 2;
}

// A convex polygon cut at each side of a box in turn.
Ring CutConvex(Ring poly, const Box &b) {
  const auto side = [&](auto inside, auto cross) {
    Ring out;
    for (size_t i = 0; i < poly.size(); ++i) {
      const Point p = poly[i], q = poly[(i + 1) % poly.size()];
      if (inside(p)) out.push_back(p);
      if (inside(p) != inside(q)) out.push_back(cross(p, q));
    }
    poly = out;
  };
  const auto at = [](Point p, Point q, double t) {
    return Point{p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t};
  };
  side([&](Point p) { return p.x >= b.x0; },
       [&](Point p, Point q) { return at(p, q, (b.x0 - p.x) / (q.x - p.x)); });
  side([&](Point p) { return p.x <= b.x1; },
       [&](Point p, Point q) { return at(p, q, (b.x1 - p.x) / (q.x - p.x)); });
  side([&](Point p) { return p.y >= b.y0; },
       [&](Point p, Point q) { return at(p, q, (b.y0 - p.y) / (q.y - p.y)); });
  side([&](Point p) { return p.y <= b.y1; },
       [&](Point p, Point q) { return at(p, q, (b.y1 - p.y) / (q.y - p.y)); });
  return poly;
}

// Random polylines against a box: the pieces are the parts of every segment inside the box (by
// the parametric cut), joined where they meet, in the line's order and direction.
TEST(ClipRegion, LinesAreCutAtTheEdgeOfARectangle) {
  std::mt19937 rng(87);
  std::uniform_real_distribution<double> coord(-3, 3);
  const Box box{-1, -0.5, 1.5, 2};
  const Region region = Region::Rect(box.x1, box.y1, box.x0, box.y0);
  for (int round = 0; round < 300; ++round) {
    std::vector<Point> line;
    const int n = 2 + round % 7;
    for (int i = 0; i < n; ++i) line.push_back(Point{coord(rng), coord(rng)});
    // The expected pieces, joined where a kept stretch ends at a vertex and the next starts there.
    std::vector<std::vector<Point>> want;
    bool open = false;
    for (int i = 0; i + 1 < n; ++i) {
      double t0, t1;
      const Point a = line[i], b = line[i + 1];
      if (!CutSegment(box, a, b, t0, t1)) {
        open = false;
        continue;
      }
      const Point p{a.x + (b.x - a.x) * t0, a.y + (b.y - a.y) * t0};
      const Point q{a.x + (b.x - a.x) * t1, a.y + (b.y - a.y) * t1};
      if (!(open && t0 == 0)) want.push_back({p});
      want.back().push_back(q);
      open = t1 == 1;
    }
    const std::vector<clip::Piece> got = region.ClipLine(line.data(), n);
    ASSERT_EQ(got.size(), want.size()) << "round " << round;
    for (size_t k = 0; k < want.size(); ++k) {
      ASSERT_EQ(got[k].size(), want[k].size()) << "round " << round << " piece " << k;
      for (size_t j = 0; j < want[k].size(); ++j) {
        const clip::PiecePoint &g = got[k][j];
        EXPECT_NEAR(g.p.x, want[k][j].x, 1e-12) << round;
        EXPECT_NEAR(g.p.y, want[k][j].y, 1e-12) << round;
        if (g.exact) {
          EXPECT_EQ(g.p.x, line[size_t(g.from)].x);
          EXPECT_EQ(g.p.y, line[size_t(g.from)].y);
        }
      }
    }
  }
}

// Lines against regions that are not one rectangle: a ring with a hole, the plane less a
// rectangle, a turned square. The kept length is the length inside, summed over fine steps.
TEST(ClipRegion, LinesKeepWhatLiesInsideAnyRegion) {
  Region holed = Region::Rect(-2, -2, 2, 2);
  ASSERT_TRUE(holed.Combine(Region::Rect(-1, -1, 1, 1), Combine::kDiff));
  Region outside = Region::Everything();
  ASSERT_TRUE(outside.Combine(Region::Rect(-1, -1, 1, 1), Combine::kDiff));
  Region turned;
  ASSERT_TRUE(Region::Area({{{0, -2}, {2, 0}, {0, 2}, {-2, 0}}}, FillRule::kEvenOdd, turned));
  const struct {
    const char *name;
    const Region &region;
    bool (*in)(Point);
  } cases[] = {
      {"ring", holed,
       [](Point p) {
         return std::fabs(p.x) <= 2 && std::fabs(p.y) <= 2 &&
                !(std::fabs(p.x) < 1 && std::fabs(p.y) < 1);
       }},
      {"plane less a rectangle", outside,
       [](Point p) { return !(std::fabs(p.x) < 1 && std::fabs(p.y) < 1); }},
      {"turned square", turned, [](Point p) { return std::fabs(p.x) + std::fabs(p.y) <= 2; }},
  };
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(-3, 3);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 60; ++round) {
      const std::vector<Point> line = {
          {coord(rng), coord(rng)}, {coord(rng), coord(rng)}, {coord(rng), coord(rng)}};
      double got = 0;
      for (const clip::Piece &piece : c.region.ClipLine(line.data(), 3)) {
        std::vector<Point> pts;
        for (const auto &q : piece) {
          pts.push_back(q.p);
          EXPECT_TRUE(c.region.Contains(q.p));
        }
        for (size_t j = 0; j + 1 < pts.size(); ++j) {
          EXPECT_TRUE(c.in(Point{(pts[j].x + pts[j + 1].x) / 2, (pts[j].y + pts[j + 1].y) / 2}));
        }
        got += Length(pts);
      }
      double want = 0;
      constexpr int kSteps = 20000;
      for (int i = 0; i + 1 < 3; ++i) {
        const Point a = line[size_t(i)], b = line[size_t(i) + 1];
        const double step = std::hypot(b.x - a.x, b.y - a.y) / kSteps;
        for (int s = 0; s < kSteps; ++s) {
          const double t = (s + 0.5) / kSteps;
          if (c.in(Point{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t})) want += step;
        }
      }
      EXPECT_NEAR(got, want, 2e-3) << round;
    }
  }
}

// Regular polygons of every size and place against a rectangle: the clipped outline encloses the
// area of the polygon cut at each side of the rectangle, and its points lie in both.
TEST(ClipRegion, FilledShapesCloseAlongTheClipEdge) {
  const Box box{-1, -1, 1, 0.5};
  const Region region = Region::Rect(box.x0, box.y0, box.x1, box.y1);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> centre(-2, 2), radius(0.1, 3), turn(0, 6.3);
  for (int round = 0; round < 200; ++round) {
    const int n = 3 + round % 9;
    const double cx = centre(rng), cy = centre(rng), r = radius(rng), a0 = turn(rng);
    Ring poly;
    for (int i = 0; i < n; ++i) {
      const double a = a0 + 2 * M_PI * i / n;
      poly.push_back(Point{cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    std::vector<Ring> got;
    ASSERT_TRUE(region.ClipArea({poly}, FillRule::kNonZero, got));
    const Ring want = CutConvex(poly, box);
    double area = 0;
    for (const Ring &ring : got) {
      area += std::fabs(Area(ring));
      for (Point p : ring) EXPECT_TRUE(box.In(p)) << round;
    }
    EXPECT_NEAR(area, std::fabs(Area(want)), 1e-9) << round;
    EXPECT_LE(got.size(), 1u) << round;
  }
}

TEST(ClipRegion, ShapesTheEdgeDoesNotMeetComeBackAsGivenOrNotAtAll) {
  const Region region = Region::Rect(0, 0, 10, 10);
  const Ring inside = {{1, 1}, {3, 1.5}, {2, 4}};
  const Ring outside = {{11, 1}, {13, 1.5}, {12, 4}};
  const Ring around = {{-5, -5}, {15, -5}, {15, 15}, {-5, 15}};
  std::vector<Ring> got;
  ASSERT_TRUE(region.ClipArea({inside, outside}, FillRule::kEvenOdd, got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), inside.size());
  for (size_t i = 0; i < inside.size(); ++i) {
    EXPECT_EQ(got[0][i].x, inside[i].x);
    EXPECT_EQ(got[0][i].y, inside[i].y);
  }
  // A fill around the whole clip shows the clip's outline.
  got.clear();
  ASSERT_TRUE(region.ClipArea({around}, FillRule::kEvenOdd, got));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NEAR(std::fabs(Area(got[0])), 100, 1e-9);
  // A line along the clip's edge stays (the edge belongs to the region); its turn outward goes.
  const Point edge[] = {{0, 5}, {0, 8}, {-1, 8}};
  const auto pieces = region.ClipLine(edge, 3);
  ASSERT_EQ(pieces.size(), 1u);
  ASSERT_EQ(pieces[0].size(), 2u);
  EXPECT_EQ(pieces[0][1].p.y, 8);
  EXPECT_TRUE(pieces[0][1].exact);
}

// Every mode on every pairing of plain and inverted regions: membership at the points of a grid
// as the mode's truth table gives it; an offset moves the region.
TEST(ClipRegion, RegionsCombineAsTheirModesSay) {
  const Region a = Region::Rect(-2, -1, 1, 1), b = Region::Rect(-1, -2, 2, 0.5);
  Region notA = Region::Everything(), notB = Region::Everything();
  ASSERT_TRUE(notA.Combine(a, Combine::kDiff));
  ASSERT_TRUE(notB.Combine(b, Combine::kDiff));
  const auto inA = [](Point p) { return p.x > -2 && p.x < 1 && p.y > -1 && p.y < 1; };
  const auto inB = [](Point p) { return p.x > -1 && p.x < 2 && p.y > -2 && p.y < 0.5; };
  const Combine modes[] = {Combine::kAnd, Combine::kOr, Combine::kXor, Combine::kDiff,
                           Combine::kCopy};
  const auto truth = [](Combine m, bool x, bool y) {
    switch (m) {
      case Combine::kAnd:
        return x && y;
      case Combine::kOr:
        return x || y;
      case Combine::kXor:
        return x != y;
      case Combine::kDiff:
        return x && !y;
      default:
        return y;
    }
  };
  for (int pair = 0; pair < 4; ++pair) {
    const bool flipA = pair & 1, flipB = pair & 2;
    for (Combine m : modes) {
      SCOPED_TRACE(testing::Message() << "pair " << pair << " mode " << int(m));
      Region r = flipA ? notA : a;
      ASSERT_TRUE(r.Combine(flipB ? notB : b, m));
      for (double x = -2.95; x < 3; x += 0.1) {
        for (double y = -2.95; y < 3; y += 0.1) {
          const Point p{x, y};
          EXPECT_EQ(r.Contains(p), truth(m, inA(p) != flipA, inB(p) != flipB)) << x << " " << y;
        }
      }
    }
  }
  Region moved = a;
  moved.Offset(10, 20);
  EXPECT_TRUE(moved.Contains(Point{9, 20}));
  EXPECT_FALSE(moved.Contains(Point{0, 0}));
  EXPECT_TRUE(Region::Nothing().IsNothing());
  EXPECT_TRUE(Region::Rect(0, 0, 0, 5).IsNothing());
  EXPECT_TRUE(Region().IsEverything());
  // Regions without outlines combine too (the whole page AND an empty clip is nothing).
  const Region empties[] = {Region::Everything(), Region::Nothing()};
  for (const Region &x : empties)
    for (const Region &y : empties)
      for (Combine m : modes) {
        Region r = x;
        ASSERT_TRUE(r.Combine(y, m)) << int(m);
        EXPECT_EQ(r.IsEverything(), truth(m, x.IsEverything(), y.IsEverything())) << int(m);
        EXPECT_TRUE(r.IsEverything() || r.IsNothing()) << int(m);
      }
}

// A region of many outlines (hundreds of scattered boxes, some overlapping, some offset) combined
// with one box after another in every mode, inverted or not: where only the outlines near the box
// take part, the area is still the one the modes give, box by box, at points on a grid.
TEST(ClipRegion, ManyOutlinesCombineWithASmallOneAsTheModesSay) {
  std::mt19937 rng(512);
  std::uniform_real_distribution<double> at(0, 100), size(0.3, 4);
  const Combine modes[] = {Combine::kOr, Combine::kXor, Combine::kDiff};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    // History of (box, mode): the truth at p applies them in order, from everything or nothing.
    const bool startAll = round % 2 == 0;
    std::vector<std::pair<Box, Combine>> steps;
    Region r = startAll ? Region::Everything() : Region::Nothing();
    for (int k = 0; k < 300; ++k) {
      const double x = at(rng), y = at(rng);
      const Box b{x, y, x + size(rng), y + size(rng)};
      // Mostly the mode that grows the outlines (exclusions from everything, unions onto
      // nothing), now and then each of the others.
      Combine m = startAll ? Combine::kDiff : Combine::kOr;
      if (k > 150 && k % 7 == 0) m = modes[size_t(k / 7) % 3];
      ASSERT_TRUE(r.Combine(Region::Rect(b.x0, b.y0, b.x1, b.y1), m)) << k;
      steps.emplace_back(b, m);
    }
    EXPECT_GE(r.PointCount(), 512);  // past the size where only near outlines take part
    // Last, an intersection with a box of a quarter of the page (drops the outlines outside).
    const Box quarter{round * 10.0, 20, round * 10.0 + 50, 70};
    ASSERT_TRUE(
        r.Combine(Region::Rect(quarter.x0, quarter.y0, quarter.x1, quarter.y1), Combine::kAnd));
    steps.emplace_back(quarter, Combine::kAnd);
    const auto truth = [&](Point p) {
      bool in = startAll;
      for (const auto &[b, m] : steps) {
        const bool inB = b.In(p, 0);
        switch (m) {
          case Combine::kAnd:
            in = in && inB;
            break;
          case Combine::kOr:
            in = in || inB;
            break;
          case Combine::kXor:
            in = in != inB;
            break;
          default:
            in = in && !inB;
            break;
        }
      }
      return in;
    };
    // Grid points off every box's edge (the edges lie on random doubles).
    for (double x = 0.0123; x < 104; x += 0.77) {
      for (double y = 0.0311; y < 104; y += 0.81) {
        ASSERT_EQ(r.Contains(Point{x, y}), truth(Point{x, y})) << x << " " << y;
      }
    }
  }
}

// A region's edges are looked up without an index until the queries have paid for one: the cuts
// made before it is built and after are the same, piece for piece.
TEST(ClipRegion, CutsAreTheSameBeforeAndAfterTheEdgesAreIndexed) {
  std::mt19937 rng(16);
  std::uniform_real_distribution<double> at(0, 100), size(0.5, 6);
  std::vector<Ring> rings;
  for (int k = 0; k < 200; ++k) {
    const double x = at(rng), y = at(rng), w = size(rng), h = size(rng);
    rings.push_back(Ring{{x, y}, {x + w, y}, {x + w / 2, y + h}});
  }
  Region r;
  ASSERT_TRUE(Region::Area(rings, FillRule::kNonZero, r));
  std::vector<std::vector<Point>> lines;
  for (int k = 0; k < 40; ++k) {
    std::vector<Point> line;
    for (int i = 0; i < 6; ++i) line.push_back(Point{at(rng), at(rng)});
    lines.push_back(line);
  }
  const auto cut = [&](const Region &region) {
    std::vector<std::vector<clip::Piece>> all;
    for (const auto &line : lines) {
      all.push_back(region.ClipLine(line.data(), static_cast<int32_t>(line.size())));
    }
    return all;
  };
  const Region fresh = Region(r);  // shares the shape: its first cuts look without the index
  const auto before = cut(fresh);
  for (int pass = 0; pass < 40; ++pass) (void)cut(r);  // enough queries to build the index
  const auto after = cut(r);
  ASSERT_EQ(before.size(), after.size());
  for (size_t k = 0; k < before.size(); ++k) {
    ASSERT_EQ(before[k].size(), after[k].size()) << k;
    for (size_t j = 0; j < before[k].size(); ++j) {
      ASSERT_EQ(before[k][j].size(), after[k][j].size()) << k << " " << j;
      for (size_t i = 0; i < before[k][j].size(); ++i) {
        EXPECT_EQ(before[k][j][i].p.x, after[k][j][i].p.x);
        EXPECT_EQ(before[k][j][i].p.y, after[k][j][i].p.y);
        EXPECT_EQ(before[k][j][i].from, after[k][j][i].from);
      }
    }
  }
}

TEST(ClipRegion, CoordinatesThatAreNotFiniteAreRefused) {
  Region r;
  EXPECT_FALSE(Region::Area({{{0, 0}, {NAN, 1}, {1, 0}}}, FillRule::kEvenOdd, r));
  const Region box = Region::Rect(0, 0, 1, 1);
  std::vector<Ring> out;
  EXPECT_FALSE(box.ClipArea({{{0, 0}, {INFINITY, 1}, {1, 0}}}, FillRule::kEvenOdd, out));
  EXPECT_TRUE(out.empty());
  // Far coordinates keep their precision: the clip's scale follows the operands.
  std::vector<Ring> far;
  ASSERT_TRUE(Region::Rect(1e12, 1e12, 1e12 + 4, 1e12 + 4)
                  .ClipArea({{{1e12 + 2, 1e12 + 2},
                              {1e12 + 6, 1e12 + 2},
                              {1e12 + 6, 1e12 + 6},
                              {1e12 + 2, 1e12 + 6}}},
                            FillRule::kEvenOdd, far));
  ASSERT_EQ(far.size(), 1u);
  EXPECT_NEAR(std::fabs(Area(far[0])), 4, 1e-3);
}

// Picture paths: a stroked path's pieces end dark and keep their points' colours; a filled one
// is closed along the clip's edge in the colour of its first point.
TEST(ClipRegion, PicturePathsArePiecedOrClosed) {
  const Region region = Region::Rect(0, 0, 1, 1);
  const auto point = [](double x, double y, int blank, int red) {
    LPicColor c;
    c.Set(red, 0, 0);
    return LPicPoint(x, y, 0, c, blank);
  };
  // Two runs: the first crosses out and back in, the second lies outside.
  const LPicPoint stroke[] = {point(0.5, 0.5, 0, 10), point(1.5, 0.5, 0, 20),
                              point(0.5, 0.8, 1, 30), point(2, 2, 0, 40), point(3, 3, 1, 50)};
  HArray<LPicPoint> out;
  ASSERT_TRUE(clip::ClipPicPath(region, stroke, 5, false, false, out));
  ASSERT_EQ(out.Count(), 4);
  const double want[4][3] = {{0.5, 0.5, 0}, {1, 0.5, 1}, {1, 0.65, 0}, {0.5, 0.8, 1}};
  const int colours[4] = {10, 10, 20, 30};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(out[i].x, want[i][0], 1e-12) << i;
    EXPECT_NEAR(out[i].y, want[i][1], 1e-12) << i;
    EXPECT_EQ(out[i].blank, want[i][2]) << i;
    EXPECT_EQ(out[i].color.r, colours[i]) << i;
  }
  // A square half past the right edge: a closed outline over x 0.5..1.
  const LPicPoint square[] = {point(0.5, 0.25, 0, 60), point(1.5, 0.25, 0, 60),
                              point(1.5, 0.75, 0, 60), point(0.5, 0.75, 0, 60),
                              point(0.5, 0.25, 1, 60)};
  HArray<LPicPoint> filled;
  ASSERT_TRUE(clip::ClipPicPath(region, square, 5, true, true, filled));
  ASSERT_EQ(filled.Count(), 5);
  Ring ring;
  for (int i = 0; i < 4; ++i) ring.push_back(Point{filled[i].x, filled[i].y});
  EXPECT_NEAR(std::fabs(Area(ring)), 0.25, 1e-12);
  EXPECT_EQ(filled[4].x, filled[0].x);
  EXPECT_EQ(filled[4].y, filled[0].y);
  EXPECT_EQ(filled[4].blank, 1);
  EXPECT_EQ(filled[0].color.r, 60);
}

}  // namespace file_clipregion_test
}  // namespace
