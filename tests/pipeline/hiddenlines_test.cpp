#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pipeline/hiddenlines.h"
#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/pipeline.h"
#include "pipeline_fixtures.h"
#include "pipeline_test_support.h"

namespace {
namespace file_hiddenlines_test {

// A closed square outline, lit, as a filled path's edges.
void AddSquare(LPic &pic, double x0, double y0, double size, int pathId, int flags,
               const LPicColor &c = LPicColor()) {
  const double xs[] = {x0, x0 + size, x0 + size, x0, x0};
  const double ys[] = {y0, y0, y0 + size, y0 + size, y0};
  for (int k = 0; k < 5; ++k) {
    LPicPoint p(xs[k], ys[k], 0, c, k == 4);
    p.pathId = pathId;
    p.pathFlags = flags;
    pic.AddPoint(p);
  }
}

void AddLine(LPic &pic, double x0, double y0, double x1, double y1, int pathId) {
  for (int k = 0; k < 2; ++k) {
    LPicPoint p(k ? x1 : x0, k ? y1 : y0, 0, LPicColor(), k == 1);
    p.pathId = pathId;
    p.pathFlags = kPathStroked;
    pic.AddPoint(p);
  }
}

// A closed polygon (the first point again at the end, dark) of one path.
void AddPolygon(LPic &pic, std::initializer_list<std::pair<double, double>> corners, int pathId,
                int flags, const LPicColor &c = LPicColor()) {
  const std::vector<std::pair<double, double>> v(corners);
  for (size_t k = 0; k <= v.size(); ++k) {
    const auto &q = v[k % v.size()];
    LPicPoint p(q.first, q.second, 0, c, k == v.size());
    p.pathId = pathId;
    p.pathFlags = flags;
    pic.AddPoint(p);
  }
}

// Lit length of the picture's horizontal moves at height y.
double LitAlong(const LPic &pic, double y) {
  double len = 0;
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    const LPicPoint &a = pic.pointData[i], &b = pic.pointData[i + 1];
    if (!a.blank && std::abs(a.y - y) < 1e-9 && std::abs(b.y - y) < 1e-9)
      len += std::abs(b.x - a.x);
  }
  return len;
}

double LitLength(const LPic &pic) {
  double len = 0;
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    const LPicPoint &a = pic.pointData[i], &b = pic.pointData[i + 1];
    if (!a.blank) len += std::hypot(b.x - a.x, b.y - a.y);
  }
  return len;
}

int LitRuns(const LPic &pic) {
  int runs = 0;
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    if (!pic.pointData[i].blank && (i == 0 || pic.pointData[i - 1].blank)) ++runs;
  }
  return runs;
}

TEST(RemoveHiddenLines, FillsHideWhatLiesBeneath) {
  struct Case {
    const char *name;
    int linePathId;
    int fillFlags;
    double visible;  // lit length of the line left
  } cases[] = {
      {"line beneath the fill is cut", 1, kPathFillEdge, 1.0},
      {"line on top stays whole", 3, kPathFillEdge, 2.0},
      {"nonzero fill hides the same", 1, kPathFillEdge | kPathNonzero, 1.0},
      {"the fill's own path is drawn", 2, kPathFillEdge, 2.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    LPic pic;
    AddLine(pic, -1, 0.25, 1, 0.25, c.linePathId);
    AddSquare(pic, -0.5, 0, 1, 2, c.fillFlags);
    ASSERT_TRUE(RemoveHiddenLines(pic, ctx));
    EXPECT_NEAR(LitAlong(pic, 0.25), c.visible, 1e-9);
  }
}

// Without fills every drawn segment stays whole, and segments of one colour one after the other
// stay one run; a horizontal fill edge bounds nothing.
TEST(RemoveHiddenLines, NothingCoveredKeepsThePicture) {
  for (bool horizontalFill : {false, true}) {
    SCOPED_TRACE(horizontalFill);
    LCvtCtx ctx;
    LPic pic;
    const double xs[] = {-0.5, 0.1, 0.3, 0.7}, ys[] = {-0.4, 0.2, 0.2, 0.6};
    for (int k = 0; k < 4; ++k) {
      LPicPoint p(xs[k], ys[k], 0.25, LPicColor(), k == 3);
      p.pathId = 1;
      p.pathFlags = kPathStroked;
      pic.AddPoint(p);
    }
    if (horizontalFill)
      AddLine(pic, -1, 0.0, 1, 0.0, 5), pic.pointData[4].pathFlags = kPathFillEdge;
    ASSERT_TRUE(RemoveHiddenLines(pic, ctx));
    ASSERT_GE(pic.pointCount, 4);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(pic.pointData[k].x, xs[k]);
      EXPECT_EQ(pic.pointData[k].y, ys[k]);
      EXPECT_EQ(pic.pointData[k].z, 0.25);
      EXPECT_EQ(pic.pointData[k].blank, k == 3 ? 1 : 0);
    }
  }
}

// A pentagram wound once around every point of the star and twice around its centre: by nonzero
// winding the centre is covered, by parity it is a hole.
TEST(RemoveHiddenLines, SelfIntersectingFillByWindingRule) {
  for (bool nonzero : {true, false}) {
    SCOPED_TRACE(nonzero);
    LCvtCtx ctx;
    LPic pic;
    AddLine(pic, -0.05, 0.01, 0.05, 0.01, 1);  // inside the centre
    AddLine(pic, -0.05, 0.5, 0.05, 0.5, 1);    // inside one of the points
    std::vector<std::pair<double, double>> star;
    for (int k = 0; k < 5; ++k) {
      const double a = M_PI / 2 + k * 4 * M_PI / 5;
      star.emplace_back(0.8 * std::cos(a), 0.8 * std::sin(a));
    }
    AddPolygon(pic, {star[0], star[1], star[2], star[3], star[4]}, 2,
               kPathFillEdge | (nonzero ? kPathNonzero : 0));
    ASSERT_TRUE(RemoveHiddenLines(pic, ctx));
    EXPECT_NEAR(LitAlong(pic, 0.01), nonzero ? 0.0 : 0.1, 1e-9);
    EXPECT_NEAR(LitAlong(pic, 0.5), 0.0, 1e-9);
  }
}

// Fill edges that cross inside a band of y (a bow tie) divide the band where they cross: the
// covered parts follow the crossing edges on both sides of it.
TEST(RemoveHiddenLines, CrossingFillEdges) {
  LCvtCtx ctx;
  LPic pic;
  for (double y : {0.1, 0.25, 0.5, 0.75, 0.9}) AddLine(pic, -1, y, 2, y, 1);
  AddPolygon(pic, {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, 2, kPathFillEdge);
  ASSERT_TRUE(RemoveHiddenLines(pic, ctx));
  for (double y : {0.1, 0.25, 0.5, 0.75, 0.9}) {
    SCOPED_TRACE(y);
    const double covered = 2 * std::min(y, 1 - y);
    EXPECT_NEAR(LitAlong(pic, y), 3 - covered, 1e-9);
  }
}

// Stacked fills: what a line shows depends on the fills above its own path id only.
TEST(RemoveHiddenLines, StackedFills) {
  LCvtCtx ctx;
  LPic pic;
  AddSquare(pic, 0, 0, 1, 1, kPathFillEdge);
  AddLine(pic, -1, 0.5, 3, 0.5, 2);
  AddSquare(pic, 0.5, 0, 1, 3, kPathFillEdge);
  AddSquare(pic, 2, 0.25, 0.5, 4, kPathFillEdge | kPathFillOnly);
  ASSERT_TRUE(RemoveHiddenLines(pic, ctx));
  // Hidden by path 3 over 0.5..1.5 and by the fill-only path 4 over 2..2.5.
  EXPECT_NEAR(LitAlong(pic, 0.5), 4 - 1 - 0.5, 1e-9);
}

// A stroke along the edge of a fill beneath it takes the brighter components of the fill's colour
// (within o_dshl_c_epsilon_same), unless strokes keep their own colours; a fill's own outline
// keeps its colour.
TEST(RemoveHiddenLines, StrokeAlongAFillTakesItsColour) {
  LPicColor red, blue;
  red.Set(255, 0, 0);
  blue.Set(0, 0, 200);
  struct Case {
    const char *name;
    double offset;
    bool favorStroked;
    int strokeFlags;
    int r, g, b;
  } cases[] = {
      {"on the edge", 0.0, false, kPathStroked, 255, 0, 200},
      {"within the distance", 0.002, false, kPathStroked, 255, 0, 200},
      {"beyond it", 0.01, false, kPathStroked, 0, 0, 200},
      {"strokes keep their colours", 0.0, true, kPathStroked, 0, 0, 200},
      {"a fill's outline keeps its colour", 0.0, false, kPathFillEdge | kPathFillOnly, 0, 0, 200},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    ctx.o_color_favor_stroked = c.favorStroked;
    LPic pic;
    AddSquare(pic, 0, 0, 1, 2, kPathFillEdge, red);
    LPicPoint a(1 + c.offset, 0.2, 0, blue), b(1 + c.offset, 0.8, 0, blue, 1);
    a.pathId = b.pathId = 3;
    a.pathFlags = b.pathFlags = c.strokeFlags & ~kPathFillOnly;
    pic.AddPoint(a);
    pic.AddPoint(b);
    ASSERT_TRUE(RemoveHiddenLines(pic, ctx));
    const LPicPoint &last = pic.pointData[pic.pointCount - 2];
    EXPECT_EQ(last.x, 1 + c.offset);
    EXPECT_EQ(last.color.r, c.r);
    EXPECT_EQ(last.color.g, c.g);
    EXPECT_EQ(last.color.b, c.b);
  }
}

// Fill-only outlines pass through unchanged; DropFillOnlyEdges then removes them and leaves the
// end of every drawn run as a dark point.
TEST(RemoveHiddenLines, EvenOddHoleShowsAndFillOnlyEdgesPassThrough) {
  LCvtCtx ctx;
  LPic pic;
  AddLine(pic, -1, 0.5, 1, 0.5, 1);
  AddSquare(pic, -0.6, 0, 1.2, 2, kPathFillEdge);
  AddSquare(pic, -0.2, 0.3, 0.4, 2, kPathFillEdge | kPathFillOnly);
  ASSERT_TRUE(RemoveHiddenLines(pic, ctx));
  // Visible: -1..-0.6, the hole -0.2..0.2, 0.6..1.
  EXPECT_NEAR(LitAlong(pic, 0.5), 1.2, 1e-9);
  int fillOnly = 0;
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicPoint &p = pic.pointData[i];
    if (p.pathFlags & kPathFillOnly) {
      ++fillOnly;
      EXPECT_NEAR(std::abs(p.x), 0.2, 1e-12);
      EXPECT_NEAR(p.y, p.y < 0.5 ? 0.3 : 0.7, 1e-12);
    }
  }
  EXPECT_EQ(fillOnly, 5);
  const double lit = LitLength(pic);
  int dropped = 0;
  ASSERT_TRUE(DropFillOnlyEdges(pic, ctx, &dropped));
  EXPECT_GT(dropped, 0);
  for (int i = 0; i < pic.pointCount; ++i) {
    EXPECT_FALSE(pic.pointData[i].pathFlags & kPathFillOnly);
  }
  EXPECT_NEAR(LitLength(pic), lit - 1.6, 1e-9);
  EXPECT_EQ(pic.pointData[pic.pointCount - 1].blank, 1);
}

// A path crossing many bands of the map, beside the fills that made them, stays one run.
TEST(RemoveHiddenLines, VisiblePathStaysOneRun) {
  LCvtCtx ctx;
  LPic pic;
  for (int k = 0; k < 20; ++k) AddSquare(pic, 0.5, -0.9 + 0.09 * k, 0.05, 10, kPathFillEdge);
  for (int k = 0; k <= 12; ++k) {
    LPicPoint p(-0.3 + 0.05 * (k % 2), -0.95 + 0.15 * k, 0, LPicColor(), k == 12);
    p.pathId = 1;
    p.pathFlags = kPathStroked;
    pic.AddPoint(p);
  }
  ASSERT_TRUE(RemoveHiddenLines(pic, ctx));
  // The squares' outlines (20 runs) and the path in one run through its 13 points.
  EXPECT_EQ(LitRuns(pic), 21);
  int pathPoints = 0;
  for (int i = 0; i < pic.pointCount; ++i) pathPoints += pic.pointData[i].pathId == 1 ? 1 : 0;
  EXPECT_EQ(pathPoints, 13);
}

// A stroke beneath a fill, drawn along the fill's slanted left edge: the edge is cut into many
// short pieces by the corners of other fills, and rounding must not put any part of the stroke
// outside.
TEST(RemoveHiddenLines, StrokeOnACutEdgeStaysHidden) {
  LCvtCtx ctx;
  LPic pic;
  AddPolygon(pic, {{0.1, -0.9}, {0.9, -0.9}, {0.9, 0.9}, {-0.7, 0.9}}, 5, kPathFillEdge);
  for (int k = 0; k < 40; ++k) {
    const double y = -0.88 + 0.0437 * k;
    AddSquare(pic, 0.95, y, 0.01 + 0.0003 * k, 9, kPathFillEdge);
  }
  AddLine(pic, -0.7, 0.9, 0.1, -0.9, 1);
  ASSERT_TRUE(RemoveHiddenLines(pic, ctx));
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    const LPicPoint &p = pic.pointData[i];
    if (p.pathId == 1 && !p.blank) {
      ADD_FAILURE() << "lit stroke piece at " << p.x << ", " << p.y;
      break;
    }
  }
}

// Random stacks of polygons (self-intersecting ones, either winding rule, some fill-only) and
// strokes against a direct test of every point: a drawn point shows when no fill of a higher path
// id covers it. Points near a fill's edge are left out (touch-up moves positions within
// o_dshl_epsilon_same onto edges, and either answer is right on an edge).
TEST(RemoveHiddenLines, AgreesWithAPointByPointTest) {
  struct Fill {
    std::vector<std::pair<double, double>> v;
    int pathId;
    bool nonzero;
  };
  auto covers = [](const Fill &f, double x, double y) {
    int wind = 0, cross = 0;
    for (size_t k = 0; k < f.v.size(); ++k) {
      const auto &a = f.v[k], &b = f.v[(k + 1) % f.v.size()];
      if ((a.second <= y) == (b.second <= y)) continue;
      const double xc = a.first + (y - a.second) * (b.first - a.first) / (b.second - a.second);
      if (xc < x) {
        ++cross;
        wind += b.second > a.second ? 1 : -1;
      }
    }
    return f.nonzero ? wind != 0 : (cross & 1) != 0;
  };
  auto nearEdge = [](const Fill &f, double x, double y) {
    for (size_t k = 0; k < f.v.size(); ++k) {
      const auto &a = f.v[k], &b = f.v[(k + 1) % f.v.size()];
      const double dx = b.first - a.first, dy = b.second - a.second;
      double t = ((x - a.first) * dx + (y - a.second) * dy) / (dx * dx + dy * dy);
      t = std::clamp(t, 0.0, 1.0);
      if (std::hypot(a.first + t * dx - x, a.second + t * dy - y) < 1e-4) return true;
    }
    return false;
  };
  pipeline_fixtures::Lcg rng(21);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    LCvtCtx ctx;
    LPic pic;
    std::vector<Fill> fills;
    const int count = 1 + static_cast<int>(rng.Next() % 6);
    for (int k = 0; k < count; ++k) {
      Fill f;
      const int corners = 3 + static_cast<int>(rng.Next() % 4);
      for (int c = 0; c < corners; ++c) f.v.emplace_back(0.9 * rng.Unit(), 0.9 * rng.Unit());
      f.pathId = 2 * k + 2;
      f.nonzero = rng.Next() % 2 == 0;
      const bool fillOnly = rng.Next() % 4 == 0;
      for (size_t c = 0; c <= f.v.size(); ++c) {
        const auto &q = f.v[c % f.v.size()];
        LPicPoint p(q.first, q.second, 0, LPicColor(), c == f.v.size());
        p.pathId = f.pathId;
        p.pathFlags =
            kPathFillEdge | (f.nonzero ? kPathNonzero : 0) | (fillOnly ? kPathFillOnly : 0);
        pic.AddPoint(p);
      }
      fills.push_back(f);
    }
    for (int k = 0; k < 8; ++k) {
      AddLine(pic, rng.Unit(), rng.Unit(), rng.Unit(), rng.Unit(),
              static_cast<int>(rng.Next() % (2 * count + 2)));
    }
    if (round % 3 == 0) AddLine(pic, -1, fills[0].v[0].second, 1, fills[0].v[0].second, 1);
    const LPic in(pic);
    ASSERT_TRUE(RemoveHiddenLines(pic, ctx));
    auto shows = [&](double x, double y, int pathId, bool *sure) {
      bool covered = false;
      *sure = true;
      for (const Fill &f : fills) {
        if (f.pathId <= pathId) continue;
        if (nearEdge(f, x, y)) *sure = false;
        covered |= covers(f, x, y);
      }
      return !covered;
    };
    // Every lit piece written shows, and every point of a drawn move that shows is written.
    auto onOutput = [&](double x, double y, int pathId) {
      for (int i = 0; i + 1 < pic.pointCount; ++i) {
        const LPicPoint &a = pic.pointData[i], &b = pic.pointData[i + 1];
        if (a.blank || a.pathId != pathId) continue;
        const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
        const double t = l2 > 0 ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / l2, 0.0, 1.0) : 0;
        if (std::hypot(a.x + t * dx - x, a.y + t * dy - y) < 1e-4) return true;
      }
      return false;
    };
    for (int i = 0; i + 1 < pic.pointCount; ++i) {
      const LPicPoint &a = pic.pointData[i], &b = pic.pointData[i + 1];
      if (a.blank || (a.pathFlags & kPathFillOnly)) continue;
      bool sure;
      const bool ok = shows(0.5 * (a.x + b.x), 0.5 * (a.y + b.y), a.pathId, &sure);
      EXPECT_TRUE(ok || !sure) << "hidden piece written at " << a.x << ", " << a.y;
    }
    for (int i = 0; i + 1 < in.pointCount; ++i) {
      const LPicPoint &a = in.pointData[i], &b = in.pointData[i + 1];
      if (a.blank || (a.pathFlags & kPathFillOnly)) continue;
      for (int k = 1; k < 50; ++k) {
        const double x = a.x + (b.x - a.x) * k / 50.0, y = a.y + (b.y - a.y) * k / 50.0;
        bool sure;
        if (shows(x, y, a.pathId, &sure) && sure) {
          EXPECT_TRUE(onOutput(x, y, a.pathId)) << "visible point lost at " << x << ", " << y;
        }
      }
    }
  }
}

// A crowded picture is cut into tiles with a map each; what is left of every path is what one map
// over the whole picture leaves. Random polygons (self-intersecting, either winding rule, some
// fill-only) with strokes across them, and stacked squares whose outlines are also strokes of the
// path beneath. (Where a stroke runs along a fill edge, the pieces whose colours are merged end at
// the bands of the map, which one map also cuts at corners of fills anywhere in the picture: the
// colours may change at other places there.)
// The same points, to the bit, with the same blanks and colours.
bool SamePoints(const LPic &a, const LPic &b) {
  if (a.pointCount != b.pointCount) return false;
  for (int i = 0; i < a.pointCount; ++i) {
    const LPicPoint &p = a.pointData[i], &q = b.pointData[i];
    if (std::memcmp(&p.x, &q.x, sizeof p.x) != 0 || std::memcmp(&p.y, &q.y, sizeof p.y) != 0 ||
        p.blank != q.blank || p.color.r != q.color.r || p.color.g != q.color.g ||
        p.color.b != q.color.b || p.color.index != q.color.index) {
      return false;
    }
  }
  return true;
}

TEST(RemoveHiddenLines, TilesAgreeWithOneMap) {
  auto randomPolygons = [](pipeline_fixtures::Lcg &rng) {
    LPic pic;
    for (int k = 0; k < 80; ++k) {
      const double cx = 0.8 * rng.Unit(), cy = 0.8 * rng.Unit();
      const double r = 0.05 + 0.1 * std::abs(rng.Unit());
      const int corners = 3 + static_cast<int>(rng.Next() % 4);
      const int flags = kPathFillEdge | (rng.Next() % 2 ? kPathNonzero : 0) |
                        (rng.Next() % 4 == 0 ? kPathFillOnly : 0);
      std::vector<std::pair<double, double>> v;
      // Each call's draws last to first, as these pictures were first drawn: the arguments of a
      // call are evaluated in no set order, and the pictures must be the same from every compiler.
      for (int q = 0; q < corners; ++q) {
        const double y = cy + r * rng.Unit();
        v.emplace_back(cx + r * rng.Unit(), y);
      }
      for (int q = 0; q <= corners; ++q) {
        LPicPoint p(v[q % corners].first, v[q % corners].second, 0, LPicColor(), q == corners);
        p.pathId = 2 * k + 2;
        p.pathFlags = flags;
        pic.AddPoint(p);
      }
    }
    for (int k = 0; k < 40; ++k) {
      const int id = static_cast<int>(rng.Next() % 170);
      const double y1 = rng.Unit(), x1 = rng.Unit(), y0 = rng.Unit();
      AddLine(pic, rng.Unit(), y0, x1, y1, id);
    }
    return pic;
  };
  auto stackedSquares = [](pipeline_fixtures::Lcg &rng) {
    LPic pic;
    for (int k = 0; k < 150; ++k) {
      const double x = 0.8 * rng.Unit(), y = 0.8 * rng.Unit();
      const double size = 0.1 + 0.1 * std::abs(rng.Unit());
      AddSquare(pic, x, y, size, 2 * k + 2, kPathFillEdge);
      AddSquare(pic, x, y, size, 2 * k + 1, kPathStroked);
    }
    AddLine(pic, -1, 0.1, 1, 0.1, 400);
    return pic;
  };
  // Lit length by path.
  auto lit = [](const LPic &pic) {
    std::map<int, double> len;
    for (int i = 0; i + 1 < pic.pointCount; ++i) {
      const LPicPoint &a = pic.pointData[i], &b = pic.pointData[i + 1];
      if (!a.blank) len[a.pathId] += std::hypot(b.x - a.x, b.y - a.y);
    }
    return len;
  };
  // Fills alone (no stroke whose colour could be merged): their tiles take the narrow margin.
  auto fillsAlone = [&randomPolygons](pipeline_fixtures::Lcg &rng) {
    const LPic all = randomPolygons(rng);
    LPic pic;
    for (int i = 0; i < all.pointCount; ++i) {
      if (all.pointData[i].pathFlags != kPathStroked) pic.AddPoint(all.pointData[i]);
    }
    return pic;
  };
  struct Case {
    const char *name;
    std::function<LPic(pipeline_fixtures::Lcg &)> make;
    // Touch-up moves piece ends by up to o_dshl_epsilon_same, and one map cuts pieces at many
    // more places where fill edges cross.
    double tolerance;
  } cases[] = {{"random polygons", randomPolygons, 1e-4},
               {"stacked squares", stackedSquares, 1e-6},
               {"fills alone", fillsAlone, 1e-4}};
  bool cutChanged = false;    // the least span took effect somewhere
  bool shapeChanged = false;  // and so did the tiles' shape
  for (const Case &c : cases) {
    pipeline_fixtures::Lcg rng(7);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(round));
      const LPic in = c.make(rng);
      LCvtCtx ctx;
      LPic one(in), tiled(in);
      ASSERT_TRUE(RemoveHiddenLines(one, ctx, kHiddenLineMaxEdges, INT64_MAX));
      ASSERT_TRUE(RemoveHiddenLines(tiled, ctx, kHiddenLineMaxEdges, 0));
      // Tiles no narrower than 8 margins agree as well, and so do the fewest tiles a span keeps
      // (the first border of each way alone: two rows of two), square tiles and tiles eight
      // times as high as wide.
      HiddenLineRoads wide, whole, square, tall;
      wide.tileSpan = 8.0;
      whole.tileSpan = 1e12;
      square.tileAspect = 1.0;
      tall.tileAspect = 8.0;
      LPic wideTiled(in), wholeTile(in), squareTiles(in), tallTiles(in);
      ASSERT_TRUE(RemoveHiddenLinesBy(wideTiled, ctx, kHiddenLineMaxEdges, 0, wide));
      ASSERT_TRUE(RemoveHiddenLinesBy(wholeTile, ctx, kHiddenLineMaxEdges, 0, whole));
      ASSERT_TRUE(RemoveHiddenLinesBy(squareTiles, ctx, kHiddenLineMaxEdges, 0, square));
      ASSERT_TRUE(RemoveHiddenLinesBy(tallTiles, ctx, kHiddenLineMaxEdges, 0, tall));
      cutChanged = cutChanged || !SamePoints(wholeTile, tiled);
      shapeChanged =
          shapeChanged || !SamePoints(squareTiles, tiled) || !SamePoints(tallTiles, tiled);
      const auto a = lit(one);
      for (const LPic *other : {&tiled, &wideTiled, &wholeTile, &squareTiles, &tallTiles}) {
        const auto b = lit(*other);
        for (const auto &[path, len] : a) {
          const auto it = b.find(path);
          EXPECT_NEAR(it == b.end() ? 0.0 : it->second, len, c.tolerance) << "path " << path;
        }
        for (const auto &[path, len] : b) {
          if (!a.count(path)) {
            EXPECT_NEAR(len, 0.0, c.tolerance) << "path " << path;
          }
        }
      }
    }
  }
  EXPECT_TRUE(cutChanged);
  EXPECT_TRUE(shapeChanged);
}

// A picture copied side by side (a drawing much wider than high): every copy keeps what the
// picture alone keeps, of fills with strokes over them and of fills alone, whatever the rows and
// columns the wider picture is cut into.
TEST(RemoveHiddenLines, CopiesSideBySideKeepWhatOneKeeps) {
  pipeline_fixtures::Lcg rng(31);
  LPic one;
  for (int k = 0; k < 120; ++k) {
    const double x = 0.8 * rng.Unit(), y = 0.8 * rng.Unit();
    const double size = 0.05 + 0.1 * std::abs(rng.Unit());
    AddSquare(one, x, y, size, 2 * k + 2, kPathFillEdge | (k % 3 ? 0 : kPathNonzero));
    if (k % 2) AddLine(one, x - 0.1, y + 0.5 * size, x + size, y - 0.2, 2 * k + 1);
  }
  for (const bool strokes : {true, false}) {
    SCOPED_TRACE(strokes ? "strokes" : "fills alone");
    LPic alone;
    for (int i = 0; i < one.pointCount; ++i) {
      if (strokes || one.pointData[i].pathFlags != kPathStroked) alone.AddPoint(one.pointData[i]);
    }
    constexpr int kCopies = 12;
    constexpr double kStep = 2.0;  // the picture lies within 0 to 1.1 across
    LPic wide(alone);
    for (int c = 1; c < kCopies; ++c) {
      for (int i = 0; i < alone.pointCount; ++i) {
        LPicPoint p = alone.pointData[i];
        p.x += c * kStep;
        p.pathId += c * 1000;
        wide.AddPoint(p);
      }
    }
    LCvtCtx ctx;
    ASSERT_TRUE(RemoveHiddenLines(alone, ctx, kHiddenLineMaxEdges, 0));
    ASSERT_TRUE(RemoveHiddenLines(wide, ctx, kHiddenLineMaxEdges, 0));
    const double want = LitLength(alone);
    ASSERT_GT(want, 1.0);
    double lit[kCopies] = {};
    for (int i = 0; i + 1 < wide.pointCount; ++i) {
      const LPicPoint &a = wide.pointData[i], &b = wide.pointData[i + 1];
      if (!a.blank) lit[a.pathId / 1000] += std::hypot(b.x - a.x, b.y - a.y);
    }
    for (int c = 0; c < kCopies; ++c) EXPECT_NEAR(lit[c], want, 1e-4 * want) << "copy " << c;
  }
}

// A stroke within the colour distance of a fill's edge takes the fill's colour when a tile border
// falls between them: where strokes are drawn the tiles' margins reach as far as the colour
// distance (a picture of fills alone gets narrower ones). One row of two tiles (tiles as wide as
// the picture allows, the first border alone), the border placed by the fill edges' count: 26 of
// the 52 edges' middles lie left of the fill's edge at x = 0, the next at 0.0015, the stroke at
// 0.002.
TEST(RemoveHiddenLines, StrokeTakesTheColourOfAFillAcrossATileBorder) {
  LPicColor red, dark;
  red.Set(255, 0, 0);
  dark.Set(0, 0, 40);
  LPic pic;
  int id = 100;
  for (int k = 0; k < 12; ++k) {
    AddSquare(pic, -3.0 + 0.2 * k, 0.5, 0.05, id++, kPathFillEdge | kPathFillOnly);
    AddSquare(pic, 1.0 + 0.2 * k, 0.5, 0.05, id++, kPathFillEdge | kPathFillOnly);
  }
  AddSquare(pic, 0.0015, 0.5, 0.0001, id++, kPathFillEdge | kPathFillOnly);  // the border
  AddSquare(pic, -0.05, 0.0, 0.05, 5, kPathFillEdge, red);
  LPicPoint a(0.002, 0.01, 0, dark, false), b(0.002, 0.04, 0, dark, true);
  a.pathId = b.pathId = 3;
  a.pathFlags = b.pathFlags = kPathStroked;
  pic.AddPoint(a);
  pic.AddPoint(b);
  LCvtCtx ctx;
  HiddenLineRoads wide;
  wide.tileSpan = 1e12;
  for (const int64_t single : {INT64_MAX, int64_t{0}}) {
    SCOPED_TRACE(single ? "one map" : "tiles");
    LPic out(pic);
    ASSERT_TRUE(RemoveHiddenLinesBy(out, ctx, kHiddenLineMaxEdges, single, wide));
    double lit = 0;
    for (int i = 0; i + 1 < out.pointCount; ++i) {
      const LPicPoint &p = out.pointData[i];
      if (p.blank || p.pathId != 3) continue;
      lit += std::abs(out.pointData[i + 1].y - p.y);
      EXPECT_EQ(p.color.r, 255) << i;
    }
    EXPECT_NEAR(lit, 0.03, 1e-9);
  }
}

// In a picture cut into tiles a stroke along the edge of a fill beneath it still takes the fill's
// colour, and keeps its own beyond the distance.
TEST(RemoveHiddenLines, StrokeAlongAFillTakesItsColourInATile) {
  LPicColor red, blue;
  red.Set(255, 0, 0);
  blue.Set(0, 0, 200);
  for (const double offset : {0.0, 0.002, 0.01}) {
    SCOPED_TRACE(offset);
    LCvtCtx ctx;
    LPic pic;
    for (int k = 0; k < 200; ++k)
      AddSquare(pic, 0.05 * (k % 20), 0.05 * (k / 20), 0.03, 1, kPathFillEdge);
    AddSquare(pic, 0.2, 0.1, 0.3, 300, kPathFillEdge, red);
    LPicPoint a(0.5 + offset, 0.15, 0, blue), b(0.5 + offset, 0.35, 0, blue, 1);
    a.pathId = b.pathId = 301;
    a.pathFlags = b.pathFlags = kPathStroked;
    pic.AddPoint(a);
    pic.AddPoint(b);
    ASSERT_TRUE(RemoveHiddenLines(pic, ctx, kHiddenLineMaxEdges, 0));
    const LPicPoint &last = pic.pointData[pic.pointCount - 2];
    EXPECT_EQ(last.x, 0.5 + offset);
    EXPECT_EQ(last.color.r, offset < 0.005 ? 255 : 0);
    EXPECT_EQ(last.color.b, 200);
  }
}

// Fills beyond the walk's range, with a coordinate that is not a number, without area, or drawn
// twice over the same outline: the map stays ordered and the walk ends.
TEST(RemoveHiddenLines, DegenerateFills) {
  struct Case {
    const char *name;
    std::vector<std::pair<double, double>> fill;
    int copies;
    double visible;  // lit length of the stroke at y 0.5 from -1 to 1
  } cases[] = {
      {"beyond the range", {{-1e9, -1e9}, {1e9, -1e9}, {1e9, 1e9}, {-1e9, 1e9}}, 1, 0.0},
      {"not a number", {{-0.5, 0}, {NAN, 0}, {0.5, 1}, {-0.5, 1}}, 1, -1},
      {"no area", {{0, 0}, {0, 1}, {0, 0.5}}, 1, 2.0},
      {"the same outline twice", {{-0.5, 0}, {0.5, 0}, {0.5, 1}, {-0.5, 1}}, 2, 1.0},
      {"the same outline four times",
       {{-0.5, 0}, {0.5, 0.1}, {0.4, 1}, {-0.5, 0.9}},
       4,
       1 + 0.04 / 0.9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    LPic pic;
    AddLine(pic, -1, 0.5, 1, 0.5, 1);
    for (int k = 0; k < c.copies; ++k) {
      for (size_t q = 0; q <= c.fill.size(); ++q) {
        const auto &v = c.fill[q % c.fill.size()];
        LPicPoint p(v.first, v.second, 0, LPicColor(), q == c.fill.size());
        p.pathId = 2 + k;
        p.pathFlags = kPathFillEdge | kPathFillOnly;
        pic.AddPoint(p);
      }
    }
    ASSERT_TRUE(RemoveHiddenLines(pic, ctx));
    if (c.visible >= 0) {
      EXPECT_NEAR(LitAlong(pic, 0.5), c.visible, 1e-4);
    }
  }
}

TEST(RemoveHiddenLines, AbortAndBoundFail) {
  struct Case {
    const char *name;
    bool bowTie;
    int64_t fits;  // the smallest bound the map fits in
  } cases[] = {
      // Four vertical edges, each over two of the five bands, and two sentinels per band.
      {"overlapping squares", false, 18},
      // The crossing adds a band the ends do not show: the bound is found while building.
      {"crossing edges", true, 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    LPic pic;
    if (c.bowTie) {
      AddPolygon(pic, {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, 1, kPathFillEdge);
    } else {
      AddSquare(pic, 0, 0, 1, 1, kPathFillEdge);
      AddSquare(pic, 0.5, 0.5, 1, 2, kPathFillEdge);
    }
    const int points = pic.pointCount;
    const double x2 = pic.pointData[2].x;
    EXPECT_FALSE(RemoveHiddenLines(pic, ctx, c.fits - 1));
    EXPECT_EQ(pic.pointCount, points);
    EXPECT_EQ(pic.pointData[2].x, x2);
    EXPECT_TRUE(RemoveHiddenLines(pic, ctx, c.fits));
    ctx.abortFlag = true;
    EXPECT_FALSE(RemoveHiddenLines(pic, ctx));
  }
}

// A line of n letters drawn over itself, as text far past its page comes out of a writer whose
// coordinates wrap: each letter a filled zig-zag band of its own path (from firstPath on), placed
// every 0.37 along a strip 3 wide and wrapping, so that every letter lies over those of the other
// passes and their edges cross.
LPic LettersOverEachOther(int n, int firstPath = 1) {
  LPic pic;
  for (int i = 0; i < n; ++i) {
    const double x = std::fmod(0.37 * i, 3.0);
    AddPolygon(pic,
               {{x, 0},
                {x + 0.1, 1},
                {x + 0.2, 0.3},
                {x + 0.3, 1},
                {x + 0.4, 0},
                {x + 0.3, 0},
                {x + 0.2, 0.6},
                {x + 0.1, 0}},
               firstPath + i, kPathFillEdge);
  }
  return pic;
}

// The work over the whole picture (map records, two for each part of a drawn move in a tile,
// and the walk's steps) is counted against a budget from the fill edges and the input's size before
// it is spent: a picture that fits converts alike under any budget it fits, one record less refuses
// it with the bound named and the picture unchanged, and the parts are refused before any map
// is built.
TEST(RemoveHiddenLines, WorkOverThePictureStaysWithinItsBudget) {
  HiddenLineRoads one;
  one.walkers = 1;  // maps one after another: the count at the refusal is exact
  // Tiles, and one map past the records that stay in the caches (each of those counts more).
  for (const auto &[letters, single] :
       {std::pair<int, int64_t>{12, 0}, {60, 0}, {160, INT64_MAX}}) {
    SCOPED_TRACE(letters);
    LCvtCtx ctx;
    const LPic source = LettersOverEachOther(letters);
    const int64_t fillEdges = 6 * int64_t{letters};  // the two along the base line are level
    LPic free = source;
    HiddenLineSpent unbounded;
    ASSERT_TRUE(RemoveHiddenLinesBy(free, ctx, kHiddenLineMaxEdges, single, one, nullptr,
                                    HiddenLineBudget{0, 0, INT64_MAX / 2}, &unbounded));
    const int64_t spent = unbounded.work;
    ASSERT_GT(spent, 2 * fillEdges);
    struct Case {
      const char *name;
      int64_t perFillEdge, perInputByte, inputBytes, base;
      bool fits;
    } cases[] = {
        {"the base alone, exactly", 0, 0, 0, spent, true},
        {"by fill edges, exactly", 1, 0, 0, spent - fillEdges, true},
        {"by the input's bytes, exactly", 1000, 2, (spent - 7) / 2, 7 + (spent - 7) % 2, true},
        {"the base alone, one less", 0, 0, 0, spent - 1, false},
        {"by fill edges, one less", 1, 0, 0, spent - fillEdges - 1, false},
        {"by the input's bytes, one less", 1000, 2, (spent - 7) / 2, 6 + (spent - 7) % 2, false},
        {"less than the parts", 0, 0, 0, 3, false},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      ctx.inputBytes = c.inputBytes;
      LPic pic = source;
      HiddenLineBoundPassed passed;
      HiddenLineSpent s;
      const bool ok =
          RemoveHiddenLinesBy(pic, ctx, kHiddenLineMaxEdges, single, one, &passed,
                              HiddenLineBudget{c.perFillEdge, c.perInputByte, c.base}, &s);
      const int64_t used = s.work;
      const int64_t allowed =
          c.perFillEdge * fillEdges + c.base <
                  (c.inputBytes > 0 ? c.perInputByte * c.inputBytes + c.base : INT64_MAX)
              ? c.perFillEdge * fillEdges + c.base
              : c.perInputByte * c.inputBytes + c.base;
      EXPECT_LE(used, allowed);
      if (c.fits) {
        ASSERT_TRUE(ok);
        EXPECT_EQ(used, spent);
        EXPECT_EQ(passed.records, 0);
        ASSERT_EQ(pic.pointCount, free.pointCount);
        EXPECT_EQ(0, std::memcmp(pic.pointData, free.pointData,
                                 sizeof(LPicPoint) * static_cast<size_t>(pic.pointCount)));
        continue;
      }
      ASSERT_FALSE(ok);
      EXPECT_TRUE(passed.picture);
      EXPECT_EQ(passed.records, allowed);
      EXPECT_EQ(passed.fillEdges, fillEdges);
      EXPECT_EQ(passed.inputBytes, c.perInputByte > 0 ? c.inputBytes : 0);
      ASSERT_EQ(pic.pointCount, source.pointCount);
      EXPECT_EQ(0, std::memcmp(pic.pointData, source.pointData,
                               sizeof(LPicPoint) * static_cast<size_t>(pic.pointCount)));
      if (c.base == 3) {
        EXPECT_EQ(used, 0);  // refused before a map was built
      }
    }
  }
}

// A picture without a fill hides nothing: the stage never refuses it, under bounds that allow no
// work and no memory at all, and leaves it as an unbounded run does. Random stroke-only pictures
// of growing size; one filled square among the strokes makes the same bounds refuse.
TEST(RemoveHiddenLines, StrokesWithoutAFillAreNeverRefused) {
  const HiddenLineBudget nothing{0, 0, 0, kHiddenLineSingleMapMostRecords, 0, 0, 0};
  std::mt19937 random(91);
  std::uniform_real_distribution<double> place(-1.0, 1.0);
  for (const int strokes : {1, 40, 3000}) {
    SCOPED_TRACE(strokes);
    LPic source;
    for (int k = 0; k < strokes; ++k) {
      AddLine(source, place(random), place(random), place(random), place(random), k + 1);
    }
    for (const bool filled : {false, true}) {
      SCOPED_TRACE(filled ? "with a fill" : "strokes alone");
      LPic pic = source;
      if (filled) AddSquare(pic, -0.5, -0.5, 1, strokes + 1, kPathFillEdge);
      LCvtCtx ctx;
      ctx.inputBytes = 1;
      LPic free = pic;
      ASSERT_TRUE(RemoveHiddenLinesBy(free, ctx, kHiddenLineMaxEdges, kHiddenLineSingleMapRecords,
                                      HiddenLineRoads(), nullptr,
                                      HiddenLineBudget{0, 0, INT64_MAX / 2}));
      HiddenLineBoundPassed passed;
      const bool ok =
          RemoveHiddenLinesBy(pic, ctx, kHiddenLineMaxEdges, kHiddenLineSingleMapRecords,
                              HiddenLineRoads(), &passed, nothing);
      if (filled) {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(passed.picture);
        continue;
      }
      ASSERT_TRUE(ok);
      ASSERT_EQ(pic.pointCount, free.pointCount);
      EXPECT_EQ(0, std::memcmp(pic.pointData, free.pointData,
                               sizeof(LPicPoint) * static_cast<size_t>(pic.pointCount)));
      // Nothing hides anything: the strokes come out as they went in.
      ASSERT_EQ(pic.pointCount, source.pointCount);
      EXPECT_EQ(0, std::memcmp(pic.pointData, source.pointData,
                               sizeof(LPicPoint) * static_cast<size_t>(pic.pointCount)));
    }
  }
}

// Letters over each other (paths 10 on) under strokes: every other stroke beneath all of them
// (hidden where they cover), the others on top, each crossing the strip at a slant so that it is
// cut into parts in many tiles and into pieces at many edges.
LPic LettersUnderStrokes(int letters, int strokes) {
  LPic pic = LettersOverEachOther(letters, 10);
  for (int k = 0; k < strokes; ++k) {
    const double y = (k + 0.5) / strokes;
    AddLine(pic, -0.5, y, 3.5, 1.0 - y, k % 2 ? 1 + k % 9 : 10 + letters + k);
  }
  return pic;
}

// The memory the stage holds (the parts, every map's records, the pieces and the points they
// may write) is counted against its bound before it is taken: a picture that fits converts alike
// under any bound it fits, one byte less refuses it with the bound named and the picture
// unchanged, and a bound below the parts refuses it before any map is built.
TEST(RemoveHiddenLines, MemoryTheStageHoldsStaysWithinItsBound) {
  HiddenLineRoads one;
  one.walkers = 1;  // maps one after another: the count at the refusal is exact
  for (int64_t single : {int64_t{0}, INT64_MAX}) {
    SCOPED_TRACE(single);
    LCvtCtx ctx;
    const LPic source = LettersUnderStrokes(40, 30);
    LPic free = source;
    HiddenLineBudget unbounded;
    unbounded.bytesBase = INT64_MAX / 2;
    HiddenLineSpent spent;
    ASSERT_TRUE(RemoveHiddenLinesBy(free, ctx, kHiddenLineMaxEdges, single, one, nullptr, unbounded,
                                    &spent));
    const int64_t held = spent.bytes;
    // The parts alone, then the maps and pieces: the bounds below land in each.
    ASSERT_GT(held, 100000);
    struct Case {
      const char *name;
      int64_t perInputByte, inputBytes, base;
      bool fits;
    } cases[] = {
        {"the base alone, exactly", 0, 0, held, true},
        {"by the input's bytes, exactly", 3, (held - 5) / 3, 5 + (held - 5) % 3, true},
        {"the base alone, one less", 0, 0, held - 1, false},
        {"by the input's bytes, one less", 3, (held - 5) / 3, 4 + (held - 5) % 3, false},
        {"half of it", 0, 0, held / 2, false},
        {"less than the parts", 0, 0, 100, false},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      ctx.inputBytes = c.inputBytes;
      HiddenLineBudget budget = unbounded;
      // The input's bytes decide, or the base alone.
      budget.bytesPerFillEdge = c.perInputByte > 0 ? INT64_MAX : 0;
      budget.bytesPerInputByte = c.perInputByte;
      budget.bytesBase = c.base;
      LPic pic = source;
      HiddenLineBoundPassed passed;
      HiddenLineSpent s;
      const bool ok =
          RemoveHiddenLinesBy(pic, ctx, kHiddenLineMaxEdges, single, one, &passed, budget, &s);
      const int64_t used = s.bytes;
      const int64_t allowed = c.base + c.perInputByte * c.inputBytes;
      EXPECT_LE(used, allowed);
      if (c.fits) {
        ASSERT_TRUE(ok);
        EXPECT_EQ(used, held);
        EXPECT_EQ(passed.records, 0);
        EXPECT_EQ(passed.bytes, 0);
        ASSERT_EQ(pic.pointCount, free.pointCount);
        EXPECT_EQ(0, std::memcmp(pic.pointData, free.pointData,
                                 sizeof(LPicPoint) * static_cast<size_t>(pic.pointCount)));
        continue;
      }
      ASSERT_FALSE(ok);
      EXPECT_TRUE(passed.picture);
      EXPECT_EQ(passed.records, 0);
      EXPECT_EQ(passed.bytes, allowed);
      EXPECT_EQ(passed.inputBytes, c.perInputByte > 0 ? c.inputBytes : 0);
      ASSERT_EQ(pic.pointCount, source.pointCount);
      EXPECT_EQ(0, std::memcmp(pic.pointData, source.pointData,
                               sizeof(LPicPoint) * static_cast<size_t>(pic.pointCount)));
      if (c.base == 100) {
        EXPECT_EQ(s.work, 0);  // refused before a map was built
      }
    }
  }
}

// The budgets are products of counts that come from the input: they stop at INT64_MAX instead
// of wrapping, and a zero rate leaves the base.
TEST(RemoveHiddenLines, BudgetArithmeticSaturates) {
  constexpr int64_t kMax = INT64_MAX;
  struct Case {
    int64_t count, each, base, bound;
  } cases[] = {
      {1000, 80, 1 << 24, 80000 + (1 << 24)},
      {0, kMax, 7, 7},
      {kMax, 0, 7, 7},
      {kMax / 2, 2, 0, kMax - 1},
      {kMax / 2, 2, 1, kMax},
      {kMax / 2, 2, 2, kMax},
      {kMax / 3, 4, 0, kMax},
      {int64_t{1} << 40, int64_t{1} << 30, 1, kMax},
      {kMax, kMax, kMax, kMax},
      {1, 1, kMax, kMax},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(HiddenLineBound(c.count, c.each, c.base), c.bound)
        << c.count << " x " << c.each << " + " << c.base;
  }
}

// A single map is chosen by a count without the crossings; where they make it pass its bound it
// gives way to tiles, and the picture comes out as the tiles make it (not refused as out of
// memory). One map's own bound is named as such.
TEST(RemoveHiddenLines, SingleMapPastItsBoundGivesWayToTiles) {
  LCvtCtx ctx;
  const LPic source = LettersOverEachOther(40);
  LPic tiled = source;
  ASSERT_TRUE(RemoveHiddenLines(tiled, ctx, kHiddenLineMaxEdges, 0));
  HiddenLineSpent singleSpent;
  LPic single = source;
  ASSERT_TRUE(RemoveHiddenLinesBy(single, ctx, kHiddenLineMaxEdges, INT64_MAX, HiddenLineRoads(),
                                  nullptr, HiddenLineBudget(), &singleSpent));
  HiddenLineBudget small;
  small.singleMapMostRecords = singleSpent.work / 4;
  LPic pic = source;
  HiddenLineBoundPassed passed;
  ASSERT_TRUE(RemoveHiddenLinesBy(pic, ctx, kHiddenLineMaxEdges, INT64_MAX, HiddenLineRoads(),
                                  &passed, small));
  EXPECT_EQ(passed.records, 0);
  ASSERT_EQ(pic.pointCount, tiled.pointCount);
  EXPECT_EQ(0, std::memcmp(pic.pointData, tiled.pointData,
                           sizeof(LPicPoint) * static_cast<size_t>(pic.pointCount)));
  // A map of the tiles past maxEdges: that bound, not the picture's.
  pic = source;
  EXPECT_FALSE(RemoveHiddenLines(pic, ctx, 40, 0, &passed));
  EXPECT_FALSE(passed.picture);
  EXPECT_EQ(passed.records, 40);
}

TEST(RemoveHiddenLines, RefusalTextsNameTheBound) {
  struct Case {
    HiddenLineBoundPassed passed;
    const char *text;
  } cases[] = {
      {{29601024, 800002, 100186, true},
       "The drawing is too complex for hidden-line removal: its fills lie over each other so "
       "often that removing the hidden lines would take more than the 29,601,024 steps a file "
       "of 100,186 bytes allows! Turn \"Hidden Line\" off to convert it."},
      {{17777216, 1000, 0, true},
       "The drawing is too complex for hidden-line removal: its fills lie over each other so "
       "often that removing the hidden lines would take more than the 17,777,216 steps its "
       "1,000 fill edges allow! Turn \"Hidden Line\" off to convert it."},
      {{0, 239974, 981612, true, 1056599040},
       "The drawing is too complex for hidden-line removal: removing its hidden lines would hold "
       "more than the 1,056,599,040 bytes of memory a file of 981,612 bytes allows! Turn \"Hidden "
       "Line\" off to convert it."},
      {{0, 20000, 0, true, 887226368},
       "The drawing is too complex for hidden-line removal: removing its hidden lines would hold "
       "more than the 887,226,368 bytes of memory its 20,000 fill edges allow! Turn \"Hidden "
       "Line\" off to convert it."},
      {{8388608, 24002, 0, false},
       "The drawing is too complex for hidden-line removal: its fills lie over each other so "
       "often that the map of one part would hold more than 8,388,608 records! Turn \"Hidden "
       "Line\" off to convert it."},
  };
  for (const Case &c : cases) {
    char text[320];
    HiddenLineRefusalText(c.passed, text);
    EXPECT_STREQ(text, c.text);
  }
}

// An SVG-like drawing: filled shapes stacked with their edges drawn, strokes beneath and on top;
// a DXF-like line drawing; a traced-like picture. Each runs through every step with defaults.
TEST(Pipeline, FixturesRunWithDefaults) {
  LPic svg;
  AddLine(svg, -0.9, 0.1, 0.9, 0.1, 1);
  AddSquare(svg, -0.5, -0.5, 0.8, 2, kPathFillEdge, LPicColor());
  AddSquare(svg, -0.2, -0.2, 0.8, 3, kPathFillEdge | kPathNonzero);
  AddLine(svg, -0.9, -0.1, 0.9, -0.1, 4);
  LPic dxf;
  for (int k = 0; k < 20; ++k) {
    AddLine(dxf, -0.8 + 0.08 * k, -0.8, -0.8 + 0.08 * k, 0.8, 0);
    AddLine(dxf, -0.8, -0.8 + 0.08 * k, 0.8, -0.8 + 0.08 * k, 0);
  }
  AddLine(dxf, -0.8, -0.8, 0.8, -0.8, 0);  // drawn twice
  struct Case {
    const char *name;
    LPic pic;
    bool vec, fills;
  } cases[] = {{"svg", svg, true, true},
               {"dxf", dxf, true, false},
               {"traced", pipeline_fixtures::TracedStyle(3000), false, false}};
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    LCvtCtx ctx;
    ASSERT_TRUE(ProcessPicture(c.pic, ctx, LPipelineSource(), c.vec, c.fills));
    EXPECT_STREQ(ctx.error.GetErrorText().Text(), "");
    EXPECT_GT(c.pic.pointCount, 0);
    EXPECT_GT(c.pic.outputPoints, 0);
  }
}

// Pictures of random points, flags, groups and path ids (coinciding points and zero-length moves
// included) go through every step at the defaults, twice, as an animation, without a fault.
TEST(Pipeline, RandomPicturesRunWithDefaults) {
  pipeline_fixtures::Lcg rng(11);
  LCvtCtx ctx;
  ctx.o_check_grp = true;           // the group-wise modes as well
  ctx.o_anchor_by_scansim = false;  // slow under the sanitizers and not what is tested here
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    LPic pic;
    const int n = 20 + static_cast<int>(rng.Next() % 200);
    for (int i = 0; i < n; ++i) {
      const bool repeat = i > 0 && rng.Next() % 6 == 0;
      LPicPoint p(repeat ? pic.pointData[i - 1].x : 0.5 * rng.Unit(),
                  repeat ? pic.pointData[i - 1].y : 0.5 * rng.Unit(), 0, LPicColor(),
                  rng.Next() % 5 == 0);
      p.flag2 = rng.Next() % 13 == 0;
      p.group = static_cast<int>(rng.Next() % 4) - 1;
      p.pathId = static_cast<int>(rng.Next() % 5);
      p.pathFlags = static_cast<int>(rng.Next() % 16);
      p.moveFlags = static_cast<int>(rng.Next() % 4) << 4;
      pic.AddPoint(p);
    }
    ctx.o_animation_korr_max_grp = round % 2 == 1;
    const bool ok = ProcessPicture(pic, ctx, LPipelineSource(), true, round % 3 != 2);
    EXPECT_TRUE(ok) << ctx.error.GetErrorText().Text();
  }
}

namespace hidden_roads {

LPicColor Colour(pipeline_fixtures::Lcg &rng) {
  LPicColor c;
  c.Set(static_cast<int>(rng.Next() % 256), static_cast<int>(rng.Next() % 256),
        static_cast<int>(rng.Next() % 256));
  return c;
}

// A closed outline of one path, and (stroke) the same outline drawn by the path beneath it.
void AddOutline(LPic &pic, const std::vector<std::pair<double, double>> &v, int pathId, int flags,
                const LPicColor &c, bool stroke) {
  for (int copy = 0; copy < (stroke ? 2 : 1); ++copy) {
    for (size_t q = 0; q <= v.size(); ++q) {
      LPicPoint p(v[q % v.size()].first, v[q % v.size()].second, 0, c, q == v.size());
      p.pathId = copy ? pathId - 1 : pathId;
      p.pathFlags = copy ? kPathStroked : flags;
      pic.AddPoint(p);
    }
  }
}

// Long fill edges that all meet near one point, strokes along them and across.
LPic Fan(pipeline_fixtures::Lcg &rng) {
  LPic pic;
  for (int k = 0; k < 120; ++k) {
    const double a = 0.05 * k, b = a + 0.03;
    const double cx = 1e-5 * rng.Unit(), cy = 1e-5 * rng.Unit();
    AddOutline(
        pic,
        {{cx, cy}, {0.9 * std::cos(a), 0.9 * std::sin(a)}, {0.9 * std::cos(b), 0.9 * std::sin(b)}},
        3 * k + 3, kPathFillEdge | (k % 3 ? 0 : kPathNonzero), Colour(rng), k % 2 == 0);
  }
  for (int k = 0; k < 60; ++k)
    AddLine(pic, rng.Unit(), rng.Unit(), rng.Unit(), rng.Unit(), 2 + 7 * k);
  return pic;
}

// A map of small cells sharing their borders, with heights a little apart (many thin bands within
// the colour distance), their borders drawn by the paths beneath.
LPic Cells(pipeline_fixtures::Lcg &rng) {
  LPic pic;
  for (int k = 0; k < 400; ++k) {
    const double x = 0.02 * (k % 20) - 0.2, y = 0.02 * (k / 20) - 0.2;
    const double j = 2e-4 * rng.Unit(), h = 2e-4 * rng.Unit();
    AddOutline(pic, {{x, y + j}, {x + 0.02, y + h}, {x + 0.02, y + 0.02 + j}, {x, y + 0.02 + h}},
               2 * k + 2, kPathFillEdge, Colour(rng), rng.Next() % 3 != 0);
  }
  for (int k = 0; k < 40; ++k) {
    const double y = 0.4 * rng.Unit();
    AddLine(pic, -0.3, y, 0.3, y + 1e-3 * rng.Unit(), 900);
  }
  return pic;
}

// Small fills of a few colours crowding over one another (many thin bands, slabs of few colours
// and of more than 64 edges), their outlines drawn by the paths beneath in colours of their own,
// and strokes across them.
LPic Crowd(pipeline_fixtures::Lcg &rng) {
  LPic pic;
  LPicColor palette[5];
  for (LPicColor &c : palette) c = Colour(rng);
  for (int k = 0; k < 300; ++k) {
    const double x = 0.3 * rng.Unit(), y = 0.3 * rng.Unit();
    const double w = 0.01 + 0.05 * rng.Unit(), h = 0.01 + 0.05 * rng.Unit();
    const double j = 1e-4 * rng.Unit();
    const LPicColor fill = palette[rng.Next() % 5];
    AddOutline(pic, {{x, y}, {x + w, y + j}, {x + w + j, y + h}, {x - j, y + h + j}}, 2 * k + 2,
               kPathFillEdge | (k % 4 ? 0 : kPathNonzero), fill, false);
    if (rng.Next() % 2) {
      LPicColor stroke = palette[rng.Next() % 5];
      stroke.r /= 2;
      for (int q = 0; q <= 4; ++q) {
        const double px = q % 4 == 1 || q % 4 == 2 ? x + w : x, py = q % 4 >= 2 ? y + h : y;
        LPicPoint p(px, py, 0, stroke, q == 4);
        p.pathId = 2 * k + 1;
        p.pathFlags = kPathStroked;
        pic.AddPoint(p);
      }
    }
  }
  for (int k = 0; k < 40; ++k)
    AddLine(pic, 0.3 * rng.Unit(), 0.3 * rng.Unit(), 0.3 * rng.Unit(), 0.3 * rng.Unit(), 601);
  return pic;
}

// Fills far beyond the walk, bands thinner than any slope can be divided by, a coordinate that is
// not a number, and strokes along all of them.
LPic Extremes(pipeline_fixtures::Lcg &rng) {
  LPic pic;
  const std::vector<std::vector<std::pair<double, double>>> shapes = {
      {{-1e9, -0.5}, {1e9, -0.5}, {1e9, 0.5}, {-1e9, 0.5}},
      {{-0.5, 0.0}, {0.5, 4.9e-324}, {0.5, 1e-300}, {-0.5, 1e-310}},
      {{-0.4, 0.1}, {NAN, 0.2}, {0.3, 0.4}},
      {{-0.3, 0.0}, {0.3, 1e-320}, {0.3, 0.3}, {-0.3, 0.3}},
      {{1e5, -1e5}, {-1e5, 1e5}, {1e5, 1e5}},
  };
  for (int round = 0; round < 4; ++round) {
    for (size_t k = 0; k < shapes.size(); ++k) {
      AddOutline(pic, shapes[k], static_cast<int>(2 * (round * shapes.size() + k)) + 3,
                 kPathFillEdge | (k % 2 ? kPathNonzero : 0), Colour(rng), true);
    }
  }
  for (int k = 0; k < 30; ++k) AddLine(pic, rng.Unit(), 1e-3 * rng.Unit(), rng.Unit(), 0.0, 50);
  return pic;
}

}  // namespace hidden_roads

// The quicker roads (slabs' visibility swept when first asked about, the next covering fill below
// the topmost found from a mask of the covering ones, border searches started from
// the slab before or made by halves over a copy of the slab's edges, a piece's searches in the
// slabs near it over their copies from the index found in the slab before, colour merges over that
// copy that test only the edges whose colour could brighten the piece, slabs passed by where none
// of those lies near) leave every point exactly as the plain ones do, on pictures made to find
// where they could part: many edges meeting at one point, shared borders in thin bands within the
// colour distance of strokes along them, small fills of a few colours crowding over one another,
// and slopes that are not finite; one map and tiles.
TEST(RemoveHiddenLines, QuickRoadsAgreeWithPlainOnes) {
  struct Case {
    const char *name;
    LPic (*make)(pipeline_fixtures::Lcg &);
  } cases[] = {{"fan", hidden_roads::Fan},
               {"cells", hidden_roads::Cells},
               {"crowd", hidden_roads::Crowd},
               {"extremes", hidden_roads::Extremes}};
  HiddenLineRoads plain;
  plain.eagerVisibility = plain.plainBorderSearch = plain.plainSlabScans = plain.plainMerges =
      plain.plainVisibilityTop = true;
  for (const Case &c : cases) {
    pipeline_fixtures::Lcg rng(11);
    for (const int64_t single : {INT64_MAX, int64_t{0}}) {
      SCOPED_TRACE(std::string(c.name) + (single ? " one map" : " tiles"));
      const LPic in = c.make(rng);
      LCvtCtx ctx;
      LPic quick(in), slow(in);
      ASSERT_TRUE(RemoveHiddenLinesBy(quick, ctx, kHiddenLineMaxEdges, single, HiddenLineRoads()));
      ASSERT_TRUE(RemoveHiddenLinesBy(slow, ctx, kHiddenLineMaxEdges, single, plain));
      ASSERT_EQ(quick.pointCount, slow.pointCount);
      int coloured = 0;
      for (int i = 0; i < quick.pointCount; ++i) {
        const LPicPoint &a = quick.pointData[i], &b = slow.pointData[i];
        ASSERT_EQ(std::memcmp(&a.x, &b.x, sizeof a.x), 0) << i;
        ASSERT_EQ(std::memcmp(&a.y, &b.y, sizeof a.y), 0) << i;
        ASSERT_EQ(a.blank, b.blank) << i;
        ASSERT_TRUE(a.color.r == b.color.r && a.color.g == b.color.g && a.color.b == b.color.b &&
                    a.color.index == b.color.index)
            << i;
        coloured += a.pathFlags == kPathStroked && !a.blank;
      }
      EXPECT_GT(coloured, 0);
    }
  }
}

// A tiled picture's rows walked by several threads (each row taken by whichever thread is free,
// those with the most fill edges first) give every point exactly as one thread walking the rows in
// turn: pieces meeting at the rows' borders, strokes along fills in thin bands, slopes that are
// not finite. These pictures are cut into 5 to 7 rows of tiles.
TEST(RemoveHiddenLines, RowsWalkedByThreadsComeOutAsByOne) {
  LPic (*const makes[])(pipeline_fixtures::Lcg &) = {hidden_roads::Fan, hidden_roads::Cells,
                                                     hidden_roads::Crowd, hidden_roads::Extremes};
  for (LPic (*make)(pipeline_fixtures::Lcg &) : makes) {
    pipeline_fixtures::Lcg rng(23);
    const LPic in = make(rng);
    LCvtCtx ctx;
    HiddenLineRoads one;
    one.walkers = 1;
    one.rowsInTurn = true;
    LPic alone(in);
    ASSERT_TRUE(RemoveHiddenLinesBy(alone, ctx, kHiddenLineMaxEdges, 0, one));
    // Past the rows' count (5-7) the walkers are as many as the rows.
    for (const int walkers : {1, 2, 3, 4, 6, 8}) {
      SCOPED_TRACE(walkers);
      HiddenLineRoads many;
      many.walkers = walkers;
      LPic shared(in);
      ASSERT_TRUE(RemoveHiddenLinesBy(shared, ctx, kHiddenLineMaxEdges, 0, many));
      ASSERT_EQ(shared.pointCount, alone.pointCount);
      for (int i = 0; i < alone.pointCount; ++i) {
        const LPicPoint &a = shared.pointData[i], &b = alone.pointData[i];
        ASSERT_EQ(std::memcmp(&a.x, &b.x, sizeof a.x), 0) << i;
        ASSERT_EQ(std::memcmp(&a.y, &b.y, sizeof a.y), 0) << i;
        ASSERT_TRUE(a.blank == b.blank && a.pathId == b.pathId && a.pathFlags == b.pathFlags &&
                    a.color.r == b.color.r && a.color.g == b.color.g && a.color.b == b.color.b &&
                    a.color.index == b.color.index)
            << i;
      }
    }
  }
}

// A picture whose only drawn moves are its fills' own edges merges no colours, and its maps keep
// no copies of their slabs for the merges: its fills' edges come out exactly as they do beside a
// stroke, which makes the map keep them (one map: the stroke far from the fills changes neither
// the map nor the tiles' margins).
TEST(RemoveHiddenLines, FillEdgesAloneComeOutAsBesideAStroke) {
  LPic (*const makes[])(pipeline_fixtures::Lcg &) = {hidden_roads::Fan, hidden_roads::Cells,
                                                     hidden_roads::Crowd, hidden_roads::Extremes};
  for (LPic (*make)(pipeline_fixtures::Lcg &) : makes) {
    pipeline_fixtures::Lcg rng(29);
    const LPic all = make(rng);
    LPic edges;
    for (int i = 0; i < all.pointCount; ++i) {
      if (all.pointData[i].pathFlags & kPathFillEdge) edges.AddPoint(all.pointData[i]);
    }
    ASSERT_GT(edges.pointCount, 0);
    LPic alone(edges), beside(edges);
    AddLine(beside, 50.0, 50.0, 50.5, 50.25, 1 << 20);
    LCvtCtx ctx;
    ASSERT_TRUE(RemoveHiddenLines(alone, ctx, kHiddenLineMaxEdges, INT64_MAX));
    ASSERT_TRUE(RemoveHiddenLines(beside, ctx, kHiddenLineMaxEdges, INT64_MAX));
    ASSERT_GT(beside.pointCount, alone.pointCount);
    int lit = 0;
    for (int i = 0; i < alone.pointCount; ++i) {
      const LPicPoint &a = alone.pointData[i], &b = beside.pointData[i];
      ASSERT_EQ(std::memcmp(&a.x, &b.x, sizeof a.x), 0) << i;
      ASSERT_EQ(std::memcmp(&a.y, &b.y, sizeof a.y), 0) << i;
      ASSERT_TRUE(a.blank == b.blank && a.color.r == b.color.r && a.color.g == b.color.g &&
                  a.color.b == b.color.b && a.color.index == b.color.index)
          << i;
      lit += !a.blank;
    }
    EXPECT_GT(lit, 0);
  }
}

// The walkers a picture gets by its size: one for small pictures, up to four for mid-sized ones,
// up to eight for the largest, never more than the processors the process may use (CI has two).
TEST(RemoveHiddenLines, WalkersFollowTheRowEdges) {
  struct Case {
    int64_t rowEdges;
    int usable, walkers;
  } cases[] = {{0, 8, 1},      {19999, 8, 1},  {20000, 8, 2},
               {79486, 8, 4},  {119220, 8, 4}, {499999, 8, 4},
               {500000, 8, 5}, {948208, 8, 8}, {int64_t{1} << 40, 64, 8},
               {948208, 2, 2}, {119220, 3, 3}, {948208, 1, 1},
               {948208, 0, 1}};
  for (const Case &c : cases) {
    EXPECT_EQ(HiddenLineWalkers(c.rowEdges, c.usable), c.walkers) << c.rowEdges << " " << c.usable;
  }
}

// A picture written by several threads, each range of the moves counted and then written in its
// place, comes out as written by one: runs that change between stroked, fill-only and fill moves
// without a dark move between them, colours that repeat from move to move (a run's points joined)
// or change, pieces hidden in the middle of a run, on one map and on tiles.
TEST(RemoveHiddenLines, PictureWrittenByThreadsComesOutAsByOne) {
  pipeline_fixtures::Lcg rng(41);
  LPic in;
  const int kinds[] = {
      kPathStroked, kPathStroked, kPathStroked, kPathStroked, kPathFillEdge | kPathFillOnly,
      kPathFillEdge};
  LPicColor colour = hidden_roads::Colour(rng);
  for (int run = 0; run < 100; ++run) {
    const int moves = 1 + static_cast<int>(rng.Next() % 40);
    int path = 2 * run + 2;
    double x = rng.Unit(), y = rng.Unit();
    for (int q = 0; q <= moves; ++q) {
      if (rng.Next() % 8 == 0) colour = hidden_roads::Colour(rng);
      LPicPoint p(x, y, 0, colour, q == moves);
      x += 0.04 * rng.Unit() - 0.02;
      y += 0.04 * rng.Unit() - 0.02;
      p.pathFlags = kinds[rng.Next() % 6];
      if (rng.Next() % 5 == 0) ++path;
      p.pathId = path;
      in.AddPoint(p);
    }
    if (run % 10 == 0) {
      const double x = rng.Unit(), y = rng.Unit(), size = 0.2 * rng.Unit() + 0.05;
      hidden_roads::AddOutline(in, {{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}},
                               2 * run + 1, kPathFillEdge, hidden_roads::Colour(rng),
                               run % 20 == 0);
    }
  }
  LCvtCtx ctx;
  for (const int64_t single : {INT64_MAX, int64_t{0}}) {
    HiddenLineRoads one;
    one.walkers = 1;
    LPic alone(in);
    ASSERT_TRUE(RemoveHiddenLinesBy(alone, ctx, kHiddenLineMaxEdges, single, one));
    ASSERT_GT(alone.pointCount, 1000);
    for (const int walkers : {2, 3, 4}) {
      SCOPED_TRACE(std::to_string(walkers) + (single ? " one map" : " tiles"));
      HiddenLineRoads many;
      many.walkers = walkers;
      LPic shared(in);
      ASSERT_TRUE(RemoveHiddenLinesBy(shared, ctx, kHiddenLineMaxEdges, single, many));
      ASSERT_EQ(shared.pointCount, alone.pointCount);
      for (int i = 0; i < alone.pointCount; ++i) {
        const LPicPoint &a = shared.pointData[i], &b = alone.pointData[i];
        ASSERT_EQ(std::memcmp(&a.x, &b.x, sizeof a.x), 0) << i;
        ASSERT_EQ(std::memcmp(&a.y, &b.y, sizeof a.y), 0) << i;
        ASSERT_TRUE(a.blank == b.blank && a.pathId == b.pathId && a.pathFlags == b.pathFlags &&
                    a.color.r == b.color.r && a.color.g == b.color.g && a.color.b == b.color.b &&
                    a.color.index == b.color.index)
            << i;
      }
    }
  }
}

// Fills whose corners lie nearer to zero than any slope can be divided by (a damaged file's): the
// map was lost in such bands and the walk left it. Such positions count as zero.
TEST(RemoveHiddenLines, HeightsNearZero) {
  LCvtCtx ctx;
  LPic pic;
  AddLine(pic, -1, 0.5, 1, 0.5, 1);
  AddLine(pic, -1, 0.1, 1, 0.1, 1);
  AddPolygon(pic, {{-0.5, 0.0}, {0.5, 4.9e-324}, {0.5, 1e-300}, {-0.5, 1e-310}}, 2, kPathFillEdge);
  AddPolygon(pic, {{-0.3, 0.0}, {0.3, 1e-320}, {0.3, 0.3}, {-0.3, 0.3}}, 3, kPathFillEdge);
  ASSERT_TRUE(RemoveHiddenLines(pic, ctx, kHiddenLineMaxEdges, INT64_MAX));
  EXPECT_NEAR(LitAlong(pic, 0.5), 2.0, 1e-9);
  EXPECT_NEAR(LitAlong(pic, 0.1), 1.4, 1e-9);
}

}  // namespace file_hiddenlines_test
}  // namespace
