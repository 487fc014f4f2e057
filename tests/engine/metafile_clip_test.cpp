// Clipping of metafiles: generated sequences of clip records, transforms, SAVEDC / RESTOREDC and
// shapes, as enhanced and as Windows metafiles, against the geometry a model here computes: the
// clip as constraints in device units (kept where the records put them, whatever the mapping does
// after), a line drawn where it lies inside them, a filled shape as the outline of what its fill
// shows inside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "picture/engine/budget.h"
#include "picture/engine/lcvtctx.h"
#include "picture/import/wmftoemf.h"
#include "picture/ldxfparser.h"
#include "tests/support/metafile_files.h"
#include "tests/support/temp_dir.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_metafile_clip_test {

using vztest::Emf;
using vztest::Wmf;

struct ClipCtx : LCvtCtx {
  ClipCtx() {
    (void)dspsim::UseLoopbackNetwork();  // nothing leaves the loopback network
    o_dsp_addr_or_name = "127.0.0.109";
  }
};

struct Pt {
  double x, y;
};
using Poly = std::vector<Pt>;

// x' = a x + c y + e, y' = b x + d y + f.
struct Map {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  Pt operator()(Pt p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  Pt Linear(Pt p) const { return {a * p.x + c * p.y, b * p.x + d * p.y}; }
  // This map after `first`.
  Map After(const Map &m) const {
    return {a * m.a + c * m.b, b * m.a + d * m.b,     a * m.c + c * m.d,
            b * m.c + d * m.d, a * m.e + c * m.f + e, b * m.e + d * m.f + f};
  }
  Map Inverse() const {
    const double det = a * d - b * c;
    Map r{d / det, -b / det, -c / det, a / det, 0, 0};
    const Pt o = r.Linear({e, f});
    r.e = -o.x, r.f = -o.y;
    return r;
  }
};

double SegmentDistance(Pt p, Pt a, Pt b) {
  const double dx = b.x - a.x, dy = b.y - a.y, dd = dx * dx + dy * dy;
  const double t = dd > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / dd, 0.0, 1.0) : 0;
  return std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y);
}
double EdgeDistance(Pt p, const Poly &poly, bool closed = true) {
  double best = 1e300;
  const size_t n = poly.size();
  for (size_t i = 0; i + (closed ? 0 : 1) < n; ++i) {
    best = std::min(best, SegmentDistance(p, poly[i], poly[(i + 1) % n]));
  }
  return best;
}
bool Inside(Pt p, const Poly &poly) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Pt a = poly[i], b = poly[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) {
      in = !in;
    }
  }
  return in;
}
// Inside or within m of the outline / inside by more than m.
bool InClosed(Pt p, const Poly &poly, double m) {
  return Inside(p, poly) || EdgeDistance(p, poly) <= m;
}
bool InStrictly(Pt p, const Poly &poly, double m) {
  return Inside(p, poly) && EdgeDistance(p, poly) > m;
}

// The clip: every `keep` outline holds the point, no `cut` one does (its edge stays).
struct Constraint {
  bool keep;
  Poly poly;
};
using Clip = std::vector<Constraint>;

bool InClip(Pt p, const Clip &clip, double m, int skip = -1) {
  for (int k = 0; k < int(clip.size()); ++k) {
    if (k == skip) continue;
    const Constraint &c = clip[size_t(k)];
    if (c.keep ? !InClosed(p, c.poly, m) : InStrictly(p, c.poly, m)) return false;
  }
  return true;
}
bool InClipStrictly(Pt p, const Clip &clip, double m, int skip = -1) {
  for (int k = 0; k < int(clip.size()); ++k) {
    if (k == skip) continue;
    const Constraint &c = clip[size_t(k)];
    if (c.keep ? !InStrictly(p, c.poly, m) : InClosed(p, c.poly, m)) return false;
  }
  return true;
}

// A shape drawn under a clip, in device units.
struct Shape {
  Poly points;
  bool filled;
  Clip clip;
};

// The records of both kinds of metafile and the model's state as they are written.
struct Writer {
  bool wmf;
  Emf emf;
  Wmf w{true, 1000};
  // Logical to device: the page mapping after the world transform (an enhanced metafile's only).
  Map world, page;
  Pt winOrg{0, 0}, winExt{1000, 1000};
  Clip clip;
  struct Kept {
    Map world;
    Pt winOrg, winExt;
    Clip clip;
  };
  std::vector<Kept> saved;
  std::vector<Shape> shapes;
  std::string log;

  explicit Writer(bool windows) : wmf(windows) {
    if (wmf) {
      // A white brush (slot 0); the pen is white from the start.
      w.Rec(0x02FC, {0, -1, 0x00FF, 0});
      w.Rec(0x012D, {0});
    } else {
      emf.Header(9998, 9998);
      emf.Rec(17, {8});  // MM_ANISOTROPIC, window and viewport 1000 x 1000
      emf.Rec(11, {1000, 1000});
      emf.Rec(9, {1000, 1000});
      emf.Rec(37, {0x80000006});  // white pen, white brush
      emf.Rec(37, {0x80000000});
    }
    SetPage();
  }
  void SetPage() {
    // Enhanced: viewport 1000 x 1000 at the origin (device pixels); Windows: the placeable box of
    // 1000 x 1000 units at 1000 an inch fills 2540 x 2540 hundredths of a millimetre.
    const double vp = wmf ? 2540 : 1000;
    page = Map{
        vp / winExt.x, 0, 0, vp / winExt.y, -winOrg.x * vp / winExt.x, -winOrg.y * vp / winExt.y};
  }
  Map Device() const { return page.After(world); }
  Poly ToDevice(const Poly &p) const {
    Poly out;
    for (Pt q : p) out.push_back(Device()(q));
    return out;
  }
  static Poly Box(int l, int t, int r, int b) {
    return {{double(l), double(t)},
            {double(r), double(t)},
            {double(r), double(b)},
            {double(l), double(b)}};
  }
  static uint32_t U(int v) { return static_cast<uint32_t>(v); }

  void ClipRect(bool keep, int l, int t, int r, int b) {
    log += keep ? " intersect" : " exclude";
    log += "(" + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
           std::to_string(b) + ")";
    if (wmf) {
      w.Rec(keep ? 0x0416 : 0x0415, {int16_t(b), int16_t(r), int16_t(t), int16_t(l)});
    } else {
      emf.Rec(keep ? 30 : 29, {U(l), U(t), U(r), U(b)});
    }
    clip.push_back({keep, ToDevice(Box(l, t, r, b))});
  }
  void Offset(int dx, int dy) {
    log += " offset(" + std::to_string(dx) + "," + std::to_string(dy) + ")";
    if (wmf) {
      w.Rec(0x0220, {int16_t(dy), int16_t(dx)});
    } else {
      emf.Rec(26, {U(dx), U(dy)});
    }
    const Pt d = Device().Linear({double(dx), double(dy)});
    for (Constraint &c : clip) {
      for (Pt &p : c.poly) p = {p.x + d.x, p.y + d.y};
    }
  }
  void Save() {
    log += " save";
    if (wmf) {
      w.Rec(0x001E, {});
    } else {
      emf.Rec(33, {});
    }
    saved.push_back({world, winOrg, winExt, clip});
  }
  // level: negative back from the deepest, positive from the first.
  void Restore(int level) {
    log += " restore(" + std::to_string(level) + ")";
    if (wmf) {
      w.Rec(0x0127, {int16_t(level)});
    } else {
      emf.Rec(34, {U(level)});
    }
    const size_t at = level < 0 ? saved.size() - size_t(-level) : size_t(level - 1);
    world = saved[at].world, winOrg = saved[at].winOrg, winExt = saved[at].winExt;
    clip = saved[at].clip;
    saved.resize(at);
    SetPage();
  }
  void Window(int ox, int oy, int ex, int ey) {
    log += " window(" + std::to_string(ox) + "," + std::to_string(oy) + "," + std::to_string(ex) +
           "," + std::to_string(ey) + ")";
    if (wmf) {
      w.Rec(0x020B, {int16_t(oy), int16_t(ox)});
      w.Rec(0x020C, {int16_t(ey), int16_t(ex)});
    } else {
      emf.Rec(10, {U(ox), U(oy)});
      emf.Rec(9, {U(ex), U(ey)});
    }
    winOrg = {double(ox), double(oy)}, winExt = {double(ex), double(ey)};
    SetPage();
  }
  // Enhanced only: SETWORLDTRANSFORM.
  void World(float m11, float m12, float m21, float m22, float dx, float dy) {
    log += " world";
    emf.Rec(35, {vztest::FloatWord(m11), vztest::FloatWord(m12), vztest::FloatWord(m21),
                 vztest::FloatWord(m22), vztest::FloatWord(dx), vztest::FloatWord(dy)});
    world = Map{m11, m12, m21, m22, dx, dy};
  }
  // Enhanced only: a triangle made the clip by SELECTCLIPPATH (RGN_AND, or RGN_COPY).
  void ClipPath(const Poly &tri, bool copy) {
    log += copy ? " path-copy" : " path-and";
    emf.Rec(59, {});
    emf.Rec(27, {U(int(tri[0].x)), U(int(tri[0].y))});
    emf.Rec(54, {U(int(tri[1].x)), U(int(tri[1].y))});
    emf.Rec(54, {U(int(tri[2].x)), U(int(tri[2].y))});
    emf.Rec(61, {});
    emf.Rec(60, {});
    emf.Rec(67, {copy ? 5u : 1u});
    if (copy) clip.clear();
    clip.push_back({true, ToDevice(tri)});
  }
  // Enhanced only: EXTSELECTCLIPRGN of one rectangle in device units (RGN_AND), or no region
  // with RGN_COPY (the whole page again).
  void Region(int l, int t, int r, int b) {
    log += " region";
    emf.Rec(75, {48, 1, 32, 1, 1, 16, U(l), U(t), U(r), U(b), U(l), U(t), U(r), U(b)});
    clip.push_back({true, Box(l, t, r, b)});
  }
  void NoRegion() {
    log += " no-region";
    emf.Rec(75, {0, 5});
    clip.clear();
  }
  void Line(const Poly &line) {
    log += " line";
    if (wmf) {
      std::vector<int16_t> p = {int16_t(line.size())};
      for (Pt q : line) p.push_back(int16_t(q.x)), p.push_back(int16_t(q.y));
      w.Rec(0x0325, p);
    } else {
      std::vector<uint32_t> p = {0, 0, 0, 0, U(int(line.size()))};
      for (Pt q : line) p.push_back(vztest::Point16(int(q.x), int(q.y)));
      emf.Rec(87, p);
    }
    shapes.push_back({ToDevice(line), false, clip});
  }
  void Rectangle(int l, int t, int r, int b) {
    log += " rectangle";
    if (wmf) {
      w.Rec(0x041B, {int16_t(b), int16_t(r), int16_t(t), int16_t(l)});
    } else {
      emf.Rec(43, {U(l), U(t), U(r), U(b)});
    }
    shapes.push_back({ToDevice(Box(l, t, r, b)), true, clip});
  }

  // Device units to picture: the header's frame (enhanced: 0..9998 pixels of 0.01 mm; Windows:
  // the placeable box, 2540 hundredths) with one unit of margin spread over -1..1.
  Map ToPicture() const {
    const double half = wmf ? 1271 : 5000, centre = wmf ? 1270 : 4999;
    return Map{1 / half, 0, 0, -1 / half, -centre / half, centre / half};
  }
  XAString Bytes() { return wmf ? WmfToEmf(w.Get()) : emf.Get(); }
};

// The lit moves of the picture in device units.
std::vector<std::pair<Pt, Pt>> LitMoves(const LPic &pic, const Map &toDevice) {
  std::vector<std::pair<Pt, Pt>> moves;
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    const LPicPoint &a = pic.pointData[i], &b = pic.pointData[i + 1];
    if (a.blank) continue;
    moves.push_back({toDevice({a.x, a.y}), toDevice({b.x, b.y})});
  }
  return moves;
}

bool Drawn(Pt p, const std::vector<std::pair<Pt, Pt>> &moves, double tol) {
  for (const auto &[a, b] : moves) {
    if (SegmentDistance(p, a, b) <= tol) return true;
  }
  return false;
}

// Every place drawn belongs to a shape as clipped, and every place of a shape that lies inside its
// clip (by a margin) is drawn.
void ExpectDrawnAsModelled(const std::vector<std::pair<Pt, Pt>> &moves, const Writer &wr) {
  constexpr double kTol = 1e-6, kMargin = 1e-3;
  const auto belongs = [&](Pt q) {
    for (const Shape &s : wr.shapes) {
      if (!InClip(q, s.clip, kTol)) continue;
      if (!s.filled) {
        if (EdgeDistance(q, s.points, false) <= kTol) return true;
        continue;
      }
      if (!InClosed(q, s.points, kTol)) continue;
      if (EdgeDistance(q, s.points) <= kTol) return true;
      for (const Constraint &c : s.clip) {
        if (EdgeDistance(q, c.poly) <= kTol) return true;
      }
    }
    return false;
  };
  for (const auto &[a, b] : moves) {
    for (double t : {0.0, 0.3, 0.5, 0.7, 1.0}) {
      const Pt q{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
      ASSERT_TRUE(belongs(q)) << "drawn where nothing is: " << q.x << ", " << q.y;
    }
  }
  const auto along = [](const Poly &poly, bool closed, auto visit) {
    const size_t n = poly.size();
    for (size_t i = 0; i + (closed ? 0 : 1) < n; ++i) {
      const Pt a = poly[i], b = poly[(i + 1) % n];
      for (int s = 0; s <= 64; ++s) {
        visit(Pt{a.x + (b.x - a.x) * s / 64, a.y + (b.y - a.y) * s / 64});
      }
    }
  };
  for (const Shape &s : wr.shapes) {
    along(s.points, s.filled, [&](Pt q) {
      if (InClipStrictly(q, s.clip, kMargin)) {
        EXPECT_TRUE(Drawn(q, moves, kTol)) << "lost: " << q.x << ", " << q.y;
      }
    });
    if (!s.filled) continue;
    // The fill shows up to the clip's edge: its outline runs along it.
    for (int k = 0; k < int(s.clip.size()); ++k) {
      along(s.clip[size_t(k)].poly, true, [&](Pt q) {
        if (InStrictly(q, s.points, kMargin) && InClipStrictly(q, s.clip, kMargin, k)) {
          EXPECT_TRUE(Drawn(q, moves, kTol))
              << "no outline along the clip at " << q.x << ", " << q.y;
        }
      });
    }
  }
}

// Imports metafiles one after the other into one engine (an engine's connection costs more than
// the imports here), each from the importers' start values.
struct Importer {
  ClipCtx ctx;
  LDxfParser e{&ctx, nullptr};
  // The lit moves the import draws, in device units (picture to device: toDevice).
  std::vector<std::pair<Pt, Pt>> Run(const XAString &bytes, bool hiddenLines, const Map &toDevice,
                                     CError *error = nullptr) {
    ctx.o_auto_maximize = false;
    ctx.o_hidden_line = hiddenLines;
    ctx.error.Clear();
    (void)e.pic.SetSize(0, kPicGrowBy);
    e.ClearPointList(e.closedPaths);
    e.ResetImport();
    (void)e.ImportMetafile("clip.emf", bytes);
    if (error) *error = ctx.error;
    return LitMoves(e.pic, toDevice);
  }
};

std::vector<std::pair<Pt, Pt>> Import(const XAString &bytes, bool hiddenLines, const Map &toDevice,
                                      CError *error = nullptr) {
  Importer importer;
  return importer.Run(bytes, hiddenLines, toDevice, error);
}

// Random sequences of the clip records, with transforms and SAVEDC / RESTOREDC blocks nested
// around them, drawing lines and filled rectangles, in both kinds of metafile and with and
// without hidden-line removal (which adds a fill at once, not with the next shape).
TEST(MetafileClip, AGeneratedFamilyDrawsAsTheModelOfTheClipSays) {
  Importer importer;
  for (const bool wmf : {false, true}) {
    std::mt19937 rng(wmf ? 91 : 87);
    const int span = wmf ? 1000 : 9998;
    std::uniform_int_distribution<int> coord(0, span), op(0, wmf ? 8 : 12);
    const auto box = [&](auto add) {
      int l = coord(rng), t = coord(rng), r = coord(rng), b = coord(rng);
      add(std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b));
    };
    for (int round = 0; round < 50; ++round) {
      Writer wr(wmf);
      const int steps = 4 + round % 10;
      for (int s = 0; s < steps; ++s) {
        switch (op(rng)) {
          case 0:
          case 1:
            box([&](int l, int t, int r, int b) { wr.ClipRect(true, l, t, r, b); });
            break;
          case 2:
            box([&](int l, int t, int r, int b) { wr.ClipRect(false, l, t, r, b); });
            break;
          case 3:
            wr.Save();
            break;
          case 4:
            if (!wr.saved.empty()) wr.Restore(s % 3 == 0 ? 1 : -1);
            break;
          case 5:
            wr.Offset(coord(rng) / 8 - span / 16, coord(rng) / 8 - span / 16);
            break;
          case 6:
            wr.Window(coord(rng) / 4, coord(rng) / 4, 500 + coord(rng) * 2 % 1500,
                      500 + coord(rng) * 2 % 1500);
            break;
          case 7:
          case 8:
            // Rectangles and lines come after the clip records too: drawn below.
            box([&](int l, int t, int r, int b) { wr.Rectangle(l, t, r, b); });
            break;
          case 9:
            wr.World(s % 2 ? 0.5f : 1.25f, s % 3 ? 0.25f : 0.0f, s % 3 ? -0.25f : 0.0f,
                     s % 2 ? 0.75f : 1.0f, float(coord(rng) / 10), float(coord(rng) / 10));
            break;
          case 10:
            wr.ClipPath({{double(coord(rng)), double(coord(rng))},
                         {double(coord(rng)), double(coord(rng))},
                         {double(coord(rng)), double(coord(rng))}},
                        s % 4 == 0);
            break;
          case 11:
            box([&](int l, int t, int r, int b) { wr.Region(l, t, r, b); });
            break;
          default:
            wr.NoRegion();
            break;
        }
        if (s % 2 == 1) {
          wr.Line({{double(coord(rng)), double(coord(rng))},
                   {double(coord(rng)), double(coord(rng))},
                   {double(coord(rng)), double(coord(rng))}});
        }
      }
      box([&](int l, int t, int r, int b) { wr.Rectangle(l, t, r, b); });
      const XAString bytes = wr.Bytes();
      for (const bool hidden : {true, false}) {
        SCOPED_TRACE(testing::Message() << (wmf ? "wmf" : "emf") << " round " << round
                                        << (hidden ? " hidden lines" : "") << ":" << wr.log);
        CError error;
        const auto moves = importer.Run(bytes, hidden, wr.ToPicture().Inverse(), &error);
        ASSERT_FALSE(error.IsError()) << error.GetErrorText().Text();
        ExpectDrawnAsModelled(moves, wr);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The recipe as written: a rectangle clip, then a circle and a line across it. The circle (radius
// 120 about the rectangle's centre) passes outside the rectangle's corners (111.8 away): as a line
// nothing of it is left; filled by a brush it covers the whole rectangle, whose edge it shows.
TEST(MetafileClip, AnEllipseAndALineInsideARectangleClip) {
  for (const bool brush : {false, true}) {
    SCOPED_TRACE(brush ? "white brush" : "no brush");
    Emf m;
    m.Header(9998, 9998);
    m.Rec(37, {0x80000006});
    if (brush) m.Rec(37, {0x80000000});
    m.Rec(30, {100, 100, 300, 200});
    m.Rec(42, {80, 30, 320, 270});
    m.Rec(87, {0, 0, 0, 0, 2, vztest::Point16(40, 260), vztest::Point16(360, 40)});
    const Map toDevice =
        Map{1.0 / 5000, 0, 0, -1.0 / 5000, -4999.0 / 5000, 4999.0 / 5000}.Inverse();
    const auto moves = Import(m.Get(), true, toDevice);
    ASSERT_FALSE(moves.empty());
    for (const auto &[a, b] : moves) {
      for (Pt q : {a, b}) {
        EXPECT_TRUE(q.x >= 100 - 1e-6 && q.x <= 300 + 1e-6 && q.y >= 100 - 1e-6 &&
                    q.y <= 200 + 1e-6)
            << q.x << ", " << q.y;
      }
    }
    // The line crosses the rectangle from (127.3, 200) to (272.7, 100).
    EXPECT_TRUE(Drawn({210, 143.125}, moves, 1e-6));
    for (Pt edge : {Pt{200, 100}, Pt{100, 150}, Pt{300, 120}, Pt{110, 200}}) {
      EXPECT_EQ(Drawn(edge, moves, 1e-6), brush) << edge.x << ", " << edge.y;
    }
    EXPECT_FALSE(Drawn({200, 30}, moves, 1e-3));
  }
}

// A region the reader cannot apply refuses the file naming its record; a region whose rectangles
// reach past its data is damage.
TEST(MetafileClip, RegionsThatCannotBeAppliedAreRefused) {
  // 16,385 rectangles of one pixel in a row.
  std::vector<uint32_t> many = {32 + 16 * 16385, 1, 32, 1, 16385, 16 * 16385, 0, 0, 32770, 1};
  for (uint32_t k = 0; k < 16385; ++k) many.insert(many.end(), {2 * k, 0, 2 * k + 1, 1});
  const struct Case {
    const char *name;
    std::vector<uint32_t> words;
    const char *text;
  } cases[] = {
      {"not made of rectangles",
       {48, 1, 32, 2, 1, 16, 0, 0, 10, 10, 0, 0, 10, 10},
       "The metafile's record 3 (EMR_EXTSELECTCLIPRGN) sets a clip that cannot be applied: its "
       "region is not made of rectangles!"},
      {"rectangles past the data",
       {48, 1, 32, 1, 2, 32, 0, 0, 10, 10, 0, 0, 10, 10},
       "The metafile is damaged: its record 3 (type 75, at byte 104) is 64 bytes long, too short "
       "for what it declares!"},
      {"too many rectangles", many,
       "The metafile's record 3 (EMR_EXTSELECTCLIPRGN) sets a clip that cannot be applied: its "
       "region of 16,385 rectangles has more than the 16,384 a clip here holds!"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Emf m;
    m.Header(9998, 9998);
    m.Rec(37, {0x80000006});
    m.Rec(75, c.words);
    m.Rec(87, {0, 0, 0, 0, 2, vztest::Point16(40, 260), vztest::Point16(360, 40)});
    CError error;
    (void)Import(m.Get(), true, Map(), &error);
    EXPECT_STREQ(error.GetErrorText().Text(), c.text);
  }
}

// A Windows region selected as the clip: its rectangles (logical units) cut what follows.
TEST(MetafileClip, AWindowsRegionSelectedAsTheClip) {
  Wmf w(true, 1000);
  // CREATEREGION: two scans, [100, 300) x [100, 200) and [100, 200) x [200, 400).
  w.Rec(0x06FF, {0, 6,   0,   0,   0,   2, 2, 100, 100, 300, 400,  // header and bounds
                 2, 100, 200, 100, 300, 2,                         // scan 1
                 2, 200, 400, 100, 200, 2});                       // scan 2
  w.Rec(0x012C, {0});
  w.Rec(0x0325, {2, 0, 150, 1000, 150});  // across the first rectangle
  w.Rec(0x0325, {2, 150, 0, 150, 1000});  // down through both
  const Map toDevice = Map{1.0 / 1271, 0, 0, -1.0 / 1271, -1270.0 / 1271, 1270.0 / 1271}.Inverse();
  double length = 0;
  for (const auto &[a, b] : Import(WmfToEmf(w.Get()), true, toDevice)) {
    length += std::hypot(b.x - a.x, b.y - a.y) / 2.54;  // back to logical units
  }
  EXPECT_NEAR(length, 200 + 300, 1e-6);
}

}  // namespace file_metafile_clip_test
}  // namespace

namespace {
namespace file_metafile_clip_test_more {

using file_metafile_clip_test::Import;
using file_metafile_clip_test::Map;
using file_metafile_clip_test::Pt;
using vztest::Emf;
using vztest::Wmf;

// From the picture to the logical units of an enhanced metafile framed 0..9998 (Emf::Header) and
// of a Windows one placeable over 0..1000 at 1000 units an inch.
const Map kEmfDevice = Map{1.0 / 5000, 0, 0, -1.0 / 5000, -4999.0 / 5000, 4999.0 / 5000}.Inverse();
const Map kWmfDevice =
    Map{2.54 / 1271, 0, 0, -2.54 / 1271, -1270.0 / 1271, 1270.0 / 1271}.Inverse();

// A polygon of no point is no polygon: each polygon of an enhanced metafile's POLYPOLYGON or
// POLYPOLYLINE holds the points its count gives, whatever counts of zero come before, between or
// after; a Windows metafile's count of 0 holds the lone point written for it. Every lit move
// joins two points of one polygon, and each polygon gives its own moves (closed or open).
TEST(MetafilePolyPoly, CountsOfZeroAnywhere) {
  std::mt19937 rng(97);
  std::uniform_int_distribution<int> zeros(0, 2), size(2, 5);
  struct Form {
    const char *name;
    uint32_t type;  // 0: the Windows META_POLYPOLYGON
    bool closed;
  };
  const Form forms[] = {{"POLYPOLYGON16", 91, true},
                        {"POLYPOLYGON", 8, true},
                        {"POLYPOLYLINE16", 90, false},
                        {"POLYPOLYLINE", 7, false},
                        {"META_POLYPOLYGON", 0, true}};
  for (const Form &form : forms) {
    for (int round = 0; round < 30; ++round) {
      // Counts: polygons of 2..5 points with zeros around and between them.
      std::vector<int> counts;
      const int polygons = 1 + round % 3;
      for (int k = 0; k < polygons; ++k) {
        for (int z = zeros(rng); z > 0; --z) counts.push_back(0);
        counts.push_back(form.closed ? std::max(3, size(rng)) : size(rng));
      }
      for (int z = zeros(rng); z > 0; --z) counts.push_back(0);
      // Polygon k lies in its own column of x, its points apart. A Windows metafile's count of 0
      // is a lone point the record holds (as exporters write one): its own polygon here, in the
      // record either beside the counted points or taken from the last polygon's count (so
      // that the counts add up to the points, as one exporter writes them).
      const bool wmf = form.type == 0;
      const bool lastCountsTheLonePoints = wmf && round % 2 == 1;
      // (The lone points counted by the last polygon come before it.)
      while (lastCountsTheLonePoints && counts.back() == 0) counts.pop_back();
      std::vector<std::vector<Pt>> points;
      for (int c : counts) {
        if (c == 0 && !wmf) continue;
        const double x0 = 100 + 300 * double(points.size());
        std::vector<Pt> p;
        for (int i = 0; i < std::max(c, 1); ++i) {
          p.push_back({x0 + 40 * i, 100 + double((i * 97 + 31) % 200)});
        }
        points.push_back(p);
      }
      XAString bytes;
      if (wmf) {
        Wmf w(true, 1000);
        w.Rec(0x02FA, {0, 1, 0, 0x00FF, 0});  // a red pen
        w.Rec(0x012D, {0});
        std::vector<int16_t> p = {int16_t(counts.size())};
        int lone = 0;
        for (int c : counts) lone += c == 0 ? 1 : 0;
        size_t lastCounted = 0;
        for (size_t k = 0; k < counts.size(); ++k) lastCounted = counts[k] > 0 ? k : lastCounted;
        for (size_t k = 0; k < counts.size(); ++k) {
          p.push_back(
              int16_t(counts[k] + (lastCountsTheLonePoints && k == lastCounted ? lone : 0)));
        }
        for (const auto &poly : points) {
          for (Pt q : poly) p.push_back(int16_t(q.x)), p.push_back(int16_t(q.y));
        }
        w.Rec(0x0538, p);
        bytes = WmfToEmf(w.Get());
      } else {
        Emf m;
        m.Header(9998, 9998);
        m.Rec(37, {0x80000006});
        m.Rec(37, {0x80000005});  // the null brush: outlines only
        int total = 0;
        for (int c : counts) total += c;
        std::vector<uint32_t> words = {0, 0, 0, 0, uint32_t(counts.size()), uint32_t(total)};
        for (int c : counts) words.push_back(uint32_t(c));
        const bool small = form.type == 91 || form.type == 90;
        for (const auto &poly : points) {
          for (Pt q : poly) {
            if (small) {
              words.push_back(vztest::Point16(int(q.x), int(q.y)));
            } else {
              words.push_back(uint32_t(int(q.x)));
              words.push_back(uint32_t(int(q.y)));
            }
          }
        }
        m.Rec(form.type, words);
        bytes = m.Get();
      }
      std::string log;
      for (int c : counts) log += " " + std::to_string(c);
      SCOPED_TRACE(testing::Message() << form.name << " counts" << log);
      const Map device = wmf ? kWmfDevice : kEmfDevice;
      CError error;
      const auto moves = Import(bytes, false, device, &error);
      ASSERT_FALSE(error.IsError()) << error.GetErrorText().Text();
      const auto polygonOf = [&](Pt p) {
        for (size_t k = 0; k < points.size(); ++k) {
          for (Pt q : points[k]) {
            if (std::hypot(p.x - q.x, p.y - q.y) < 1e-6) return int(k);
          }
        }
        return -1;
      };
      size_t expected = 0;
      for (const auto &poly : points) {
        // A lone point is a dot: a move onto itself.
        expected += poly.size() > 1 ? poly.size() - (form.closed ? 0 : 1) : 1;
      }
      EXPECT_EQ(moves.size(), expected);
      for (const auto &[a, b] : moves) {
        const int ka = polygonOf(a), kb = polygonOf(b);
        EXPECT_GE(ka, 0) << a.x << ", " << a.y;
        EXPECT_EQ(ka, kb) << "a move from " << a.x << ", " << a.y << " to " << b.x << ", " << b.y;
      }
      if (HasFatalFailure()) return;
    }
  }
}

// An enhanced metafile begins with its header record: with any other record type in its place
// the file is refused as damaged, nothing drawn. The corpus's file damaged so is refused alike.
TEST(MetafileHeader, AnyOtherRecordInTheHeadersPlaceIsRefused) {
  Emf m;
  m.Header(9998, 9998);
  m.Rec(37, {0x80000006});
  m.Rec(87, {0, 0, 0, 0, 2, vztest::Point16(40, 260), vztest::Point16(360, 40)});
  const XAString good = m.Get();
  CError error;
  ASSERT_FALSE(Import(good, false, kEmfDevice, &error).empty());
  ASSERT_FALSE(error.IsError());
  for (uint32_t type = 0; type <= 125; ++type) {
    if (type == 1) continue;
    std::string bytes(good.Text(), size_t(good.Length()));
    std::memcpy(bytes.data(), &type, 4);
    SCOPED_TRACE(testing::Message() << "type " << type);
    const auto moves =
        Import(BytesAsString(bytes.data(), int(bytes.size())), false, kEmfDevice, &error);
    EXPECT_TRUE(moves.empty());
    EXPECT_EQ(std::string(error.GetErrorText().Text()),
              "The metafile's header is damaged: its first record is of type " +
                  std::to_string(type) +
                  ", where an enhanced metafile begins with its header (type 1)!");
  }
  const std::string corrupted = vztest::FileBytes(
      vztest::CorpusPath("emf/libemf2svg-corrupted/bad_corrupted_2014-12-02-215428.emf"));
  ASSERT_FALSE(corrupted.empty());
  EXPECT_TRUE(
      Import(BytesAsString(corrupted.data(), int(corrupted.size())), false, kEmfDevice, &error)
          .empty());
  EXPECT_STREQ(error.GetErrorText().Text(),
               "The metafile's header is damaged: its first record is of type 115, where an "
               "enhanced metafile begins with its header (type 1)!");
}

// The clip's work is charged to the conversion's budget before it is done: a random polygon
// made the clip, whose outline the clipper would spend seconds on, is refused at its record
// naming the step and the bound when the budget cannot pay its estimate, and converts under a
// budget that can.
TEST(MetafileClip, AClipTheBudgetCannotPayIsRefusedAtItsRecord) {
  std::mt19937 rng(96);
  std::uniform_int_distribution<int> coord(0, 9998);
  Emf m;
  m.Header(9998, 9998);
  m.Rec(37, {0x80000006});
  m.Rec(59, {});
  std::vector<uint32_t> polygon = {0, 0, 0, 0, 300};
  for (int i = 0; i < 300; ++i) polygon.push_back(vztest::Point16(coord(rng), coord(rng)));
  m.Rec(86, polygon);
  m.Rec(60, {});
  m.Rec(67, {5});
  m.Rec(87, {0, 0, 0, 0, 2, vztest::Point16(0, 0), vztest::Point16(9998, 9998)});
  for (const bool enough : {false, true}) {
    SCOPED_TRACE(enough ? "a budget that pays" : "a budget too small");
    file_metafile_clip_test::Importer importer;
    SetBudget(importer.ctx, enough ? int64_t{1} << 40 : int64_t{1} << 20, -1);
    CError error;
    const auto moves = importer.Run(m.Get(), false, kEmfDevice, &error);
    if (enough) {
      EXPECT_FALSE(error.IsError()) << error.GetErrorText().Text();
      EXPECT_FALSE(moves.empty());
    } else {
      EXPECT_TRUE(moves.empty());
      EXPECT_STREQ(error.GetErrorText().Text(),
                   "The drawing is too complex to convert: the clip of the metafile's record 6 "
                   "(EMR_SELECTCLIPPATH) would take more than the 1,048,576 units of work a file "
                   "of 0 bytes allows for its conversion!");
    }
  }
}

// A cut's pieces are held to the budget's memory as they are made: a zig-zag drawn across a comb
// of 200 teeth makes some 200 pieces of each of its moves. Under a memory the pieces would pass,
// the import is refused naming the cut and the bound; with room, it converts.
TEST(MetafileClip, TheCutsPiecesAreHeldToTheMemory) {
  Emf m;
  m.Header(9998, 9998);
  m.Rec(37, {0x80000006});
  const uint32_t teeth = 200;
  std::vector<uint32_t> region = {32 + 16 * teeth, 5, 32, 1, teeth, 16 * teeth, 0, 0, 9995, 9998};
  for (uint32_t k = 0; k < teeth; ++k) {
    for (uint32_t v : {50 * k, 0u, 50 * k + 25, 9998u}) region.push_back(v);
  }
  m.Rec(75, region);  // EXTSELECTCLIPRGN, RGN_COPY
  std::vector<uint32_t> zigzag = {0, 0, 0, 0, 300};
  for (int i = 0; i < 300; ++i) zigzag.push_back(vztest::Point16(i % 2 ? 9990 : 10, i * 33));
  m.Rec(87, zigzag);
  for (const bool room : {false, true}) {
    SCOPED_TRACE(room ? "room for the pieces" : "no room for them");
    file_metafile_clip_test::Importer importer;
    SetBudget(importer.ctx, int64_t{1} << 40, room ? -1 : int64_t{8} << 20);
    CError error;
    const auto moves = importer.Run(m.Get(), false, kEmfDevice, &error);
    if (room) {
      EXPECT_FALSE(error.IsError()) << error.GetErrorText().Text();
      EXPECT_EQ(moves.size(), size_t{299} * teeth);  // a piece a tooth of each move
    } else {
      EXPECT_TRUE(moves.empty());
      EXPECT_STREQ(error.GetErrorText().Text(),
                   "The drawing is too complex to convert: cutting the paths at the drawing's "
                   "clip would take more than the 8,388,608 bytes of memory a file of 0 bytes "
                   "allows for its conversion!");
    }
  }
}

// A Windows region selected again while it is the clip, under the mapping it was written under,
// is not written again: random sequences of selections of two regions (one deleted and made anew
// now and then), window origins, clip rectangles, SAVEDC / RESTOREDC and lines draw exactly what
// they draw with every selection written out (an OFFSETCLIPRGN by nothing before each, which
// changes no clip but the translation's memory of it), and a region selected over and over is
// written once.
TEST(MetafileClip, AWindowsRegionSelectedAgainIsWrittenOnce) {
  std::mt19937 rng(6);
  std::uniform_int_distribution<int> op(0, 9), coord(0, 1000), small(-40, 40);
  const auto regionRecord = [&](int teeth, int shift) {
    std::vector<int16_t> r = {
        0, 6, 0, 0, 0, 1, int16_t(2 * teeth + 4), 0, 0, 1000, 1000, int16_t(2 * teeth), 0, 1000};
    for (int k = 0; k < teeth; ++k) {
      r.push_back(int16_t(k * 1000 / teeth + shift)), r.push_back(int16_t(k * 1000 / teeth + 20));
    }
    r.push_back(int16_t(2 * teeth));
    return r;
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    Wmf plain(true, 1000), every(true, 1000);
    const auto both = [&](uint16_t fn, const std::vector<int16_t> &p) {
      plain.Rec(fn, p);
      every.Rec(fn, p);
    };
    both(0x02FA, {0, 1, 0, 0x00FF, 0});  // a red pen in slot 0
    both(0x012D, {0});
    both(0x06FF, regionRecord(10, 0));  // slot 1
    both(0x06FF, regionRecord(7, 5));   // slot 2
    for (int step = 0; step < 60; ++step) {
      switch (op(rng)) {
        case 0:
        case 1:
        case 2: {
          const int16_t slot = int16_t(1 + step % 2 * (round % 3 == 0 ? 0 : 1));
          every.Rec(0x0220, {0, 0});
          both(0x012C, {slot});
          break;
        }
        case 3:
          both(0x020B, {int16_t(small(rng)), int16_t(small(rng))});  // SETWINDOWORG
          break;
        case 4:
          both(0x0416, {int16_t(coord(rng) / 2 + 500), int16_t(coord(rng) / 2 + 500),
                        int16_t(coord(rng) / 2), int16_t(coord(rng) / 2)});
          break;
        case 5:
          both(0x001E, {});
          break;
        case 6:
          both(0x0127, {-1});
          break;
        case 7:
          both(0x01F0, {2});
          both(0x06FF, regionRecord(3 + step % 5, step % 7));  // back in slot 2
          break;
        default:
          break;
      }
      both(0x0325,
           {2, int16_t(coord(rng)), int16_t(coord(rng)), int16_t(coord(rng)), int16_t(coord(rng))});
    }
    CError error;
    const auto moves = Import(WmfToEmf(plain.Get()), false, kWmfDevice, &error);
    ASSERT_FALSE(error.IsError()) << error.GetErrorText().Text();
    const auto reference = Import(WmfToEmf(every.Get()), false, kWmfDevice, &error);
    ASSERT_EQ(moves.size(), reference.size());
    for (size_t k = 0; k < moves.size(); ++k) {
      EXPECT_EQ(moves[k].first.x, reference[k].first.x) << k;
      EXPECT_EQ(moves[k].first.y, reference[k].first.y) << k;
      EXPECT_EQ(moves[k].second.x, reference[k].second.x) << k;
      EXPECT_EQ(moves[k].second.y, reference[k].second.y) << k;
    }
  }
  // One region of 100 rectangles selected 1,000 times, a line after each: written once.
  Wmf once(true, 1000), many(true, 1000);
  for (Wmf *w : {&once, &many}) {
    w->Rec(0x02FA, {0, 1, 0, 0x00FF, 0});
    w->Rec(0x012D, {0});
    w->Rec(0x06FF, regionRecord(100, 0));
  }
  for (int k = 0; k < 1000; ++k) {
    if (k == 0) once.Rec(0x012C, {1});
    many.Rec(0x012C, {1});
    for (Wmf *w : {&once, &many}) w->Rec(0x0325, {2, int16_t(k), 0, int16_t(1000 - k), 1000});
  }
  EXPECT_EQ(WmfToEmf(many.Get()).Length(), WmfToEmf(once.Get()).Length());
}

// A Windows region is written out again for each selection that changes the clip: with a budget,
// a translation whose selections would pass it is refused naming the step, before it writes them.
TEST(MetafileClip, WindowsRegionSelectionsAreHeldToTheBudget) {
  Wmf w(true, 1000);
  // CREATEREGION: one scan of 100 rectangles.
  std::vector<int16_t> region = {0, 6, 0, 0, 0, 1, 204, 0, 0, 1000, 100, 200, 0, 100};
  for (int k = 0; k < 100; ++k)
    region.push_back(int16_t(10 * k)), region.push_back(int16_t(10 * k + 5));
  region.push_back(200);
  w.Rec(0x06FF, region);
  for (int k = 0; k < 50; ++k) {
    w.Rec(0x012C, {0});
    w.Rec(0x0325, {2, 0, 50, 1000, 50});
    w.Rec(0x0416, {80, 1000, 0, 0});  // INTERSECTCLIPRECT: the next selection changes the clip
  }
  LCvtCtx ctx;
  XAString why;
  EXPECT_FALSE(WmfToEmf(w.Get(), &why, &ctx).IsEmpty());  // no budget: no bound
  SetBudget(ctx, int64_t{32} * 100 * 20, -1);             // twenty selections' work
  EXPECT_TRUE(WmfToEmf(w.Get(), &why, &ctx).IsEmpty());
  EXPECT_STREQ(why.Text(),
               "The drawing is too complex to convert: the Windows metafile's clip regions, drawn "
               "again for every selection would take more than the 64,000 units of work a file of "
               "0 bytes allows for its conversion!");
}

}  // namespace file_metafile_clip_test_more
}  // namespace
