// Hidden-line removal against stored references: the pieces a picture keeps may move within the
// stage's own tolerance when the way the map is cut changes (the history of a map's splits sets
// where pieces end), so these pictures are not pinned bit for bit. Each case's picture must keep
// the lit length of its reference to 1e-4 (relative), and every end of a lit move must lie within
// the touch-up distance (o_dshl_epsilon_same) of a lit move of the reference.
//
// The references are the lit moves of each case's picture as runs of points in
// tests/fixtures/hiddenlines/<case>.ref, with the lit length: after a tag and the length (a
// little-endian double), the count of runs, then each run's count of points and its points, x and
// y in steps of 2^-24, the first point of a run whole and the others as steps from the one before,
// each number a zigzag varint (a run's points lie close together: two or three bytes a number).
// When a change of the stage moves a case past its tolerance, look at why; once accepted, rewrite
// the references from the top of the checkout and review the change of their lit lengths the test
// prints:
//   export VZ_HIDDENLINE_REFERENCES=tests/fixtures/hiddenlines
//   build/test/tests/engine/vz_engine_tests --gtest_filter='HiddenLineReferences.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "picture/import/wmftoemf.h"
#include "picture/ldxfparser.h"
#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "tests/pipeline/pipeline_fixtures.h"
#include "tests/support/corpus_drawing.h"
#include "tests/support/temp_dir.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_hiddenlines_reference_test {

// A move that draws: lit and not a fill's outline kept for overlap removal only.
bool Lit(const LPic &pic, int i) {
  const LPicPoint &p = pic.pointData[i];
  return !p.blank && !(p.pathFlags & kPathFillOnly);
}

double LitLength(const LPic &pic) {
  double len = 0;
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    const LPicPoint &a = pic.pointData[i], &b = pic.pointData[i + 1];
    if (Lit(pic, i)) len += std::hypot(b.x - a.x, b.y - a.y);
  }
  return len;
}

struct Reference {
  double lit = 0.0;
  std::vector<std::vector<int64_t>> runs;  // x, y, x, y, ... of each run, in steps of kStep
};

constexpr char kMagic[8] = {'V', 'Z', 'H', 'L', 'R', 'E', 'F', '2'};
constexpr double kStep = 1.0 / (1 << 24);  // within a frame's few units, far finer than touch-up

int64_t Steps(double v) {
  return std::llround(v / kStep);
}

Reference ReferenceOf(const LPic &pic) {
  Reference r;
  r.lit = LitLength(pic);
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    if (!Lit(pic, i)) continue;
    if (i == 0 || !Lit(pic, i - 1)) {
      r.runs.emplace_back();
      r.runs.back().push_back(Steps(pic.pointData[i].x));
      r.runs.back().push_back(Steps(pic.pointData[i].y));
    }
    r.runs.back().push_back(Steps(pic.pointData[i + 1].x));
    r.runs.back().push_back(Steps(pic.pointData[i + 1].y));
  }
  return r;
}

void PutNumber(std::string &out, int64_t v) {
  uint64_t z = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
  for (; z >= 0x80; z >>= 7) out += static_cast<char>((z & 0x7F) | 0x80);
  out += static_cast<char>(z);
}

std::string Encode(const Reference &r) {
  std::string out(kMagic, sizeof kMagic);
  out.append(reinterpret_cast<const char *>(&r.lit), sizeof r.lit);
  PutNumber(out, static_cast<int64_t>(r.runs.size()));
  for (const std::vector<int64_t> &run : r.runs) {
    PutNumber(out, static_cast<int64_t>(run.size() / 2));
    for (size_t k = 0; k < run.size(); ++k) PutNumber(out, k < 2 ? run[k] : run[k] - run[k - 2]);
  }
  return out;
}

bool Decode(const std::string &bytes, Reference *r) {
  size_t at = sizeof kMagic + sizeof r->lit;
  if (bytes.size() < at || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
  std::memcpy(&r->lit, bytes.data() + sizeof kMagic, sizeof r->lit);
  auto get = [&](int64_t *v) {
    uint64_t z = 0;
    for (int shift = 0; shift < 64 && at < bytes.size(); shift += 7) {
      const uint8_t b = static_cast<uint8_t>(bytes[at++]);
      z |= uint64_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) {
        *v = static_cast<int64_t>(z >> 1) ^ -static_cast<int64_t>(z & 1);
        return true;
      }
    }
    return false;
  };
  int64_t runs = 0;
  if (!get(&runs) || runs < 0 || runs > static_cast<int64_t>(bytes.size())) return false;
  for (int64_t k = 0; k < runs; ++k) {
    int64_t points = 0;
    if (!get(&points) || points < 2 || points > static_cast<int64_t>(bytes.size())) return false;
    std::vector<int64_t> run(2 * static_cast<size_t>(points));
    for (size_t c = 0; c < run.size(); ++c) {
      if (!get(&run[c])) return false;
      if (c >= 2) run[c] += run[c - 2];
    }
    r->runs.push_back(std::move(run));
  }
  return at == bytes.size();
}

// The reference's lit moves in a grid of square cells, each move listed in the cells its box
// (widened by the reach of the questions) covers.
class SegmentGrid {
 public:
  SegmentGrid(const Reference &r, double reach) : reach_(reach) {
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    int64_t moves = 0;
    for (const std::vector<int64_t> &run : r.runs) {
      for (size_t k = 0; k + 1 < run.size(); k += 2) {
        x0 = std::min(x0, run[k] * kStep);
        x1 = std::max(x1, run[k] * kStep);
        y0 = std::min(y0, run[k + 1] * kStep);
        y1 = std::max(y1, run[k + 1] * kStep);
      }
      moves += static_cast<int64_t>(run.size() / 2) - 1;
    }
    if (moves <= 0) return;
    x0_ = x0;
    y0_ = y0;
    const double span = std::max({x1 - x0, y1 - y0, 1e-9});
    cell_ = std::max(span / std::max(1.0, std::sqrt(double(moves))), 4.0 * reach);
    for (const std::vector<int64_t> &run : r.runs) {
      for (size_t k = 0; k + 3 < run.size(); k += 2) {
        const Seg s{run[k] * kStep, run[k + 1] * kStep, run[k + 2] * kStep, run[k + 3] * kStep};
        const int64_t cx0 = Cell(std::min(s.x0, s.x1) - reach, x0_),
                      cx1 = Cell(std::max(s.x0, s.x1) + reach, x0_);
        const int64_t cy0 = Cell(std::min(s.y0, s.y1) - reach, y0_),
                      cy1 = Cell(std::max(s.y0, s.y1) + reach, y0_);
        for (int64_t cy = cy0; cy <= cy1; ++cy) {
          for (int64_t cx = cx0; cx <= cx1; ++cx) cells_[Key(cx, cy)].push_back(s);
        }
      }
    }
  }

  // The distance from (x, y) to the nearest move, or infinity past the reach.
  double Nearest(double x, double y) const {
    const auto it = cells_.find(Key(Cell(x, x0_), Cell(y, y0_)));
    double best = INFINITY;
    if (it == cells_.end()) return best;
    for (const Seg &s : it->second) {
      const double dx = s.x1 - s.x0, dy = s.y1 - s.y0, l2 = dx * dx + dy * dy;
      const double t = l2 > 0 ? std::clamp(((x - s.x0) * dx + (y - s.y0) * dy) / l2, 0.0, 1.0) : 0;
      best = std::min(best, std::hypot(s.x0 + t * dx - x, s.y0 + t * dy - y));
    }
    return best;
  }

 private:
  struct Seg {
    double x0, y0, x1, y1;
  };
  int64_t Cell(double v, double origin) const {
    return static_cast<int64_t>(std::floor((v - origin) / cell_));
  }
  static int64_t Key(int64_t cx, int64_t cy) { return cx * 1000003 + cy; }
  double reach_, x0_ = 0, y0_ = 0, cell_ = 1;
  std::unordered_map<int64_t, std::vector<Seg>> cells_;
};

using Ctx = vztest::LoopbackCtx;

LPic Import(const std::string &relative) {
  return vztest::ImportCorpusDrawing(relative);
}

// Short pen strokes, each a thin filled outline of 28 points with no pen of its own (its edges
// drawn in its fill's colour), hatched in patches over one another.
LPic PenStrokes(int strokes) {
  pipeline_fixtures::Lcg rng(85);
  LPic pic;
  int id = 0;
  while (id < strokes) {
    const double cx = 0.5 * rng.Unit(), cy = 0.5 * rng.Unit(), angle = 3.0 * rng.Unit();
    for (int k = 0; k < 30 && id < strokes; ++k, ++id) {
      const double x = cx + 0.1 * rng.Unit(), y = cy + 0.1 * rng.Unit();
      const double a = angle + 0.3 * rng.Unit(), length = 0.1 + 0.2 * std::abs(rng.Unit());
      const double width = 0.003 + 0.005 * std::abs(rng.Unit()), bend = 0.6 * rng.Unit();
      LPicColor colour;
      colour.Set(255 * (id % 2), 255 * (id / 2 % 2), 255);
      std::vector<std::pair<double, double>> outline(28);
      for (int i = 0; i < 14; ++i) {
        const double t = i / 13.0, s = (t - 0.5) * length, d = a + bend * (t - 0.5);
        const double px = x + s * std::cos(a + 0.5 * bend * (t - 0.5)),
                     py = y + s * std::sin(a + 0.5 * bend * (t - 0.5));
        const double half = 0.5 * width * std::sin(M_PI * (0.08 + 0.84 * t));
        outline[i] = {px - half * std::sin(d), py + half * std::cos(d)};
        outline[27 - i] = {px + half * std::sin(d), py - half * std::cos(d)};
      }
      for (int i = 0; i <= 28; ++i) {
        LPicPoint p(outline[i % 28].first, outline[i % 28].second, 0, colour, i == 28);
        p.pathId = id + 1;
        p.pathFlags = kPathFillEdge | kPathStroked;
        pic.AddPoint(p);
      }
    }
  }
  return pic;
}

// Squares stacked at random places, each also drawn as a stroke of the path beneath it.
LPic StackedSquares(int count) {
  pipeline_fixtures::Lcg rng(7);
  LPic pic;
  for (int k = 0; k < count; ++k) {
    const double x = 0.8 * rng.Unit(), y = 0.8 * rng.Unit(),
                 size = 0.1 + 0.1 * std::abs(rng.Unit());
    for (const int flags : {kPathFillEdge, kPathStroked}) {
      const double xs[] = {x, x + size, x + size, x, x}, ys[] = {y, y, y + size, y + size, y};
      for (int c = 0; c < 5; ++c) {
        LPicPoint p(xs[c], ys[c], 0, LPicColor(), c == 4);
        p.pathId = 2 * k + (flags == kPathFillEdge ? 2 : 1);
        p.pathFlags = flags;
        pic.AddPoint(p);
      }
    }
  }
  return pic;
}

std::string FixturePath(const std::string &name) {
  return vztest::FixturePath("hiddenlines/" + name + ".ref");
}

TEST(HiddenLineReferences, WithinTheStagesToleranceOfTheirReferences) {
  struct Case {
    const char *name;
    std::function<LPic()> make;
    int64_t singleMapRecords;  // 0: always tiles
  } cases[] = {
      {"tiger", [] { return Import("eps/ghostscript/tiger.eps"); }, kHiddenLineSingleMapRecords},
      {"test-156", [] { return Import("emf/libemf2svg/test-156.emf"); },
       kHiddenLineSingleMapRecords},
      {"golfer", [] { return Import("eps/ghostscript/golfer.eps"); }, kHiddenLineSingleMapRecords},
      {"Eg", [] { return Import("wmf/libwmf/Eg.wmf"); }, kHiddenLineSingleMapRecords},
      {"anim0002", [] { return Import("wmf/libwmf/anim0002.wmf"); }, kHiddenLineSingleMapRecords},
      {"pen-strokes", [] { return PenStrokes(300); }, kHiddenLineSingleMapRecords},
      {"stacked-squares-tiles", [] { return StackedSquares(150); }, 0},
  };
  const char *renew = std::getenv("VZ_HIDDENLINE_REFERENCES");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LPic pic = c.make();
    ASSERT_GT(pic.pointCount, 0);
    Ctx ctx;
    ASSERT_TRUE(RemoveHiddenLines(pic, ctx, kHiddenLineMaxEdges, c.singleMapRecords));
    const Reference now = ReferenceOf(pic);
    if (renew && *renew) {
      Reference before;
      const bool had = Decode(vztest::FileBytes(FixturePath(c.name)), &before);
      std::ofstream(std::string(renew) + "/" + c.name + ".ref", std::ios::binary) << Encode(now);
      std::printf("%s: lit %.9g (was %.9g), %zu runs\n", c.name, now.lit, had ? before.lit : 0.0,
                  now.runs.size());
      continue;
    }
    Reference ref;
    ASSERT_TRUE(Decode(vztest::FileBytes(FixturePath(c.name)), &ref)) << FixturePath(c.name);
    ASSERT_GT(ref.lit, 0.0);
    EXPECT_LE(std::abs(now.lit - ref.lit), 1e-4 * ref.lit) << now.lit << " against " << ref.lit;
    // The references' points are rounded to their steps: half a step's diagonal on top of the
    // touch-up distance.
    const double reach = ctx.o_dshl_epsilon_same + kStep;
    const SegmentGrid grid(ref, reach);
    int far = 0;
    for (int i = 0; i + 1 < pic.pointCount; ++i) {
      if (!Lit(pic, i)) continue;
      for (const int k : {i, i + 1}) {
        const LPicPoint &p = pic.pointData[k];
        const double d = grid.Nearest(p.x, p.y);
        if (d > reach && ++far <= 5) {
          ADD_FAILURE() << "point " << k << " at " << p.x << ", " << p.y << " lies " << d
                        << " from the reference's lines";
        }
      }
    }
    EXPECT_EQ(far, 0);
  }
}

// The checks see what they are for: a reference holds its lines to within a step, and a
// picture with a piece moved off its line or a piece left out fails it.
TEST(HiddenLineReferences, TheChecksCatchMovedAndLostPieces) {
  LPic pic = StackedSquares(20);
  Ctx ctx;
  ASSERT_TRUE(RemoveHiddenLines(pic, ctx, kHiddenLineMaxEdges, 0));
  Reference ref;
  ASSERT_TRUE(Decode(Encode(ReferenceOf(pic)), &ref));
  EXPECT_DOUBLE_EQ(ref.lit, LitLength(pic));
  const double reach = ctx.o_dshl_epsilon_same + kStep;
  const SegmentGrid grid(ref, reach);
  int lit = -1;  // the longest lit move
  double longest = 0;
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    if (!Lit(pic, i)) continue;
    const LPicPoint &a = pic.pointData[i], &b = pic.pointData[i + 1];
    EXPECT_LE(grid.Nearest(a.x, a.y), kStep) << i;
    if (std::hypot(b.x - a.x, b.y - a.y) > longest) {
      longest = std::hypot(b.x - a.x, b.y - a.y);
      lit = i;
    }
  }
  ASSERT_GE(lit, 0);
  const LPicPoint &p = pic.pointData[lit];
  EXPECT_GT(grid.Nearest(p.x + 2 * ctx.o_dshl_epsilon_same, p.y + 2 * ctx.o_dshl_epsilon_same),
            reach);
  LPic shorter(pic);
  shorter.pointData[lit].blank = 1;
  EXPECT_GT(std::abs(LitLength(shorter) - ref.lit), 1e-4 * ref.lit);
  std::string damaged = Encode(ref);
  damaged.resize(damaged.size() - 3);
  Reference none;
  EXPECT_FALSE(Decode(damaged, &none));
}

}  // namespace file_hiddenlines_reference_test
}  // namespace
