// What the DXF importer draws of POLYLINE, 3DFACE and 3DLINE entities, each group that changes the
// drawing applied as the format defines it: compared with the geometry worked out here, from the
// format's definitions, for generated families of entities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "picture/engine/budget.h"
#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"
#include "tests/support/corpus_drawing.h"

namespace {
namespace file_dxf_entities_test {

// A context whose controller is absent: the importer runs, nothing is output.
using ImportCtx = vztest::LoopbackCtx;

// Imports the text; the context's error tells how it went.
struct Imported {
  Imported(LCvtCtx &ctx, const std::string &text) : e(&ctx, text.c_str()) {
    e.SetCommaDecimal(true);
    ctx.error.Clear();
    result = e.ImportDxf("x.dxf");
  }
  LDxfParser e;
  bool result = false;
};

std::string Dxf(const std::string &entities, const std::string &tables = "") {
  std::string text;
  if (!tables.empty()) text += "0\nSECTION\n2\nTABLES\n" + tables + "0\nENDSEC\n";
  return text + "0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
}

std::string Group(int code, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%d\n%.17g\n", code, value);
  return text;
}

std::string Group(int code, const std::string &value) {
  return std::to_string(code) + "\n" + value + "\n";
}

struct Vec {
  double x = 0, y = 0, z = 0;
};
Vec operator+(Vec a, Vec b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec operator-(Vec a, Vec b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec operator*(double k, Vec a) {
  return {k * a.x, k * a.y, k * a.z};
}
double Dot(Vec a, Vec b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec Cross(Vec a, Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(Vec a) {
  return std::sqrt(Dot(a, a));
}
Vec Unit(Vec a) {
  return (1 / Length(a)) * a;
}

// The object coordinate system of an extrusion direction, as the format defines it (the
// arbitrary axis algorithm): a point (x, y, z) of it lies at x ax + y ay + z n in the world.
struct Ocs {
  Vec ax, ay, n;
  explicit Ocs(Vec extrusion) {
    n = Unit(extrusion);
    const bool nearZ = std::fabs(n.x) < 1.0 / 64 && std::fabs(n.y) < 1.0 / 64;
    ax = Unit(Cross(nearZ ? Vec{0, 1, 0} : Vec{0, 0, 1}, n));
    ay = Unit(Cross(n, ax));
  }
  Vec FromWorld(Vec w) const { return {Dot(w, ax), Dot(w, ay), Dot(w, n)}; }
  Vec ToWorld(Vec o) const { return o.x * ax + o.y * ay + o.z * n; }
};

// The picture's points as runs, each ending at a dark move.
std::vector<std::vector<LPicPoint>> Runs(const LPic &pic) {
  std::vector<std::vector<LPicPoint>> runs(1);
  for (int i = 0; i < pic.pointCount; ++i) {
    runs.back().push_back(pic.pointData[i]);
    if (pic.pointData[i].blank && i + 1 < pic.pointCount) runs.emplace_back();
  }
  if (runs.back().empty()) runs.pop_back();
  return runs;
}

Vec At(const LPicPoint &p) {
  return {p.x, p.y, p.z};
}

// ---- Polylines ---------------------------------------------------------------------------------

enum class Fit { kNone, kCurve, kSpline };

// One generated polyline: how it is written, and the vertices it draws (in its own coordinates,
// with their bulges).
struct Polyline {
  bool threeD = false, closed = false, bulged = false, announced = true, elevated = false;
  Fit fit = Fit::kNone;
  Vec extrusion{0, 0, 1};
  bool extrusionWritten = false;
  double elevation = 0;
  std::vector<Vec> vertices;
  std::vector<double> bulges;
  std::string text;
  std::string Name() const {
    char name[160];
    std::snprintf(
        name, sizeof name, "%s%s%s, fit %d, extrusion %s(%g, %g, %g), elevation %s, group 66 %s",
        threeD ? "3D" : "2D", closed ? " closed" : "", bulged ? " bulged" : "",
        static_cast<int>(fit), extrusionWritten ? "" : "unwritten ", extrusion.x, extrusion.y,
        extrusion.z, elevated ? "given" : "not given", announced ? "written" : "left out");
    return name;
  }
};

// The vertex flags and text of one polyline; frame control points (flag 16) and, in 3D, bulges and
// the extrusion are written too, which nothing drawn may show.
void Write(Polyline &p, std::mt19937 &random) {
  const int polylineFlags = (p.closed ? 1 : 0) | (p.fit == Fit::kCurve ? 2 : 0) |
                            (p.fit == Fit::kSpline ? 4 : 0) | (p.threeD ? 8 : 0);
  std::string &t = p.text;
  t = "0\nPOLYLINE\n" + Group(62, "3");
  if (p.announced) t += Group(66, "1");
  t += Group(10, 0.0) + Group(20, 0.0);
  if (p.elevated) t += Group(30, p.elevation);
  t += Group(70, std::to_string(polylineFlags));
  if (p.extrusionWritten) {
    t += Group(210, p.extrusion.x) + Group(220, p.extrusion.y) + Group(230, p.extrusion.z);
  }
  const int base = p.threeD ? 32 : 0;
  std::uniform_int_distribution<int> coin(0, 1);
  const auto frame = [&] {
    t += "0\nVERTEX\n" + Group(10, 9999.0) + Group(20, -9999.0) + Group(42, 1.0) +
         Group(70, std::to_string(base + 16));
  };
  if (p.fit == Fit::kSpline) frame();
  for (size_t i = 0; i < p.vertices.size(); ++i) {
    const Vec &v = p.vertices[i];
    int flags = base;
    if (p.fit == Fit::kSpline) flags += 8;
    if (p.fit == Fit::kCurve && i % 2 == 1) flags += 1;  // vertices the fitting added
    t += "0\nVERTEX\n" + Group(10, v.x) + Group(20, v.y);
    if (p.threeD || !p.elevated) t += Group(30, v.z);
    if (p.bulges[i] != 0) t += Group(42, p.bulges[i]);
    if (flags != 0) t += Group(70, std::to_string(flags));
    if (p.fit == Fit::kSpline && coin(random)) frame();
  }
  if (p.fit == Fit::kSpline) frame();
  t += "0\nSEQEND\n";
  if (p.threeD) {
    // What a 3D polyline draws: its vertices as written, straight.
    for (double &b : p.bulges) b = 0;
    p.extrusion = {0, 0, 1};
  } else if (p.elevated) {
    for (Vec &v : p.vertices) v.z = p.elevation;
  }
}

// Every combination of the groups that shape a polyline, each with vertices of its own.
std::vector<Polyline> PolylineFamily() {
  std::mt19937 random(88);
  std::uniform_int_distribution<int> coordinate(-400, 400);
  std::uniform_int_distribution<int> count(2, 6);
  const double bulgeChoices[] = {0.25, -0.5, 1, -1, 2.5, -0.05};
  std::uniform_int_distribution<int> bulgeChoice(0, 5);
  const struct {
    Vec direction;
    bool written;
  } extrusions[] = {
      {{0, 0, 1}, false},        {{0, 0, 1}, true}, {{0, 0, -1}, true},  // a mirrored drawing
      {{0.6, 0, 0.8}, true},      // the world's z axis crossed with it
      {{0.01, -0.012, 2}, true},  // the world's y axis crossed with it
  };
  std::vector<Polyline> family;
  for (const bool threeD : {false, true}) {
    for (const bool closed : {false, true}) {
      for (const bool bulged : {false, true}) {
        for (const auto &extrusion : extrusions) {
          for (const bool elevated : {false, true}) {
            for (const Fit fit : {Fit::kNone, Fit::kCurve, Fit::kSpline}) {
              for (const bool announced : {true, false}) {
                Polyline p;
                p.threeD = threeD, p.closed = closed, p.bulged = bulged;
                p.extrusion = extrusion.direction;
                p.extrusionWritten = extrusion.written;
                p.elevated = elevated, p.fit = fit, p.announced = announced;
                p.elevation = 25.5;
                const int n = count(random);
                const double z = threeD ? 0 : 12;  // a 2D vertex's own z: its plane's
                for (int i = 0; i < n; ++i) {
                  Vec v{double(coordinate(random)), double(coordinate(random)), z};
                  // Neighbours apart: every segment has a length.
                  if (i > 0 && v.x == p.vertices.back().x) v.x += 1;
                  if (threeD) v.z = coordinate(random);
                  p.vertices.push_back(v);
                  // Some segments straight, the last vertex always bulged (the closing edge).
                  const bool arc = bulged && (i == n - 1 || i % 2 == 1);
                  p.bulges.push_back(arc ? bulgeChoices[bulgeChoice(random)] : 0);
                }
                Write(p, random);
                family.push_back(p);
              }
            }
          }
        }
      }
    }
  }
  return family;
}

// The picture's points of one polyline in its own coordinates, with the tolerance its arcs must
// keep there: drawing units are world units scaled by `scale`, shifted by `shift` first.
struct Frame {
  double scale = 1;
  Vec shift;
};

// Checks one run of the picture against the polyline: its vertices in order, exactly, and between
// two of them, where the first has a bulge, points on the arc the bulge defines (centre, radius
// and turning direction worked out here), in order, each step within the tolerance of the arc.
void ExpectPolyline(const Polyline &p, const std::vector<LPicPoint> &run, const Frame &frame,
                    double tolerance) {
  SCOPED_TRACE(p.Name());
  const Ocs ocs(p.extrusion);
  std::vector<Vec> drawn;
  for (const LPicPoint &q : run)
    drawn.push_back(ocs.FromWorld((1 / frame.scale) * At(q) - frame.shift));
  const double close = 1e-9 * 1000;  // drawing units
  const size_t n = p.vertices.size();
  const size_t edges = p.closed ? n : n - 1;
  size_t at = 0;
  ASSERT_FALSE(drawn.empty());
  for (size_t k = 0; k <= edges; ++k) {
    const Vec want = p.vertices[k % n];
    ASSERT_LT(at, drawn.size()) << "vertex " << k;
    ASSERT_NEAR(drawn[at].x, want.x, close) << "vertex " << k;
    ASSERT_NEAR(drawn[at].y, want.y, close) << "vertex " << k;
    ASSERT_NEAR(drawn[at].z, want.z, close) << "vertex " << k;
    ASSERT_EQ(run[at].blank, k == edges ? 1 : 0) << "vertex " << k;
    if (k == edges) break;
    const Vec a = p.vertices[k], b = p.vertices[(k + 1) % n];
    const double bulge = p.bulges[k];
    ++at;
    if (bulge == 0) continue;
    // The arc: included angle 4 atan(bulge), counter-clockwise for a positive bulge; its centre
    // lies on the chord's perpendicular bisector, left of the chord for a counter-clockwise arc
    // of less than half a turn.
    const double angle = 4 * std::atan(bulge);
    const Vec chord = b - a;
    const double c = Length(chord);
    const double radius = c / (2 * std::sin(std::fabs(angle) / 2));
    const Vec left = Unit(Vec{-chord.y, chord.x, 0});
    const Vec centre = 0.5 * (a + b) + (c / 2 / std::tan(angle / 2)) * left;
    double swept = 0;
    Vec previous = a;
    for (; at < drawn.size(); ++at) {
      const Vec q{drawn[at].x, drawn[at].y, a.z};
      const bool end = Length(q - b) < close;
      // The step's distance from the arc at its middle.
      const double step = Length(q - previous);
      const double sagitta = radius - std::sqrt(std::max(0.0, radius * radius - step * step / 4));
      ASSERT_LE(sagitta * frame.scale, tolerance * (1 + 1e-6)) << "edge " << k;
      previous = q;
      if (end) break;
      ASSERT_NEAR(Length(q - centre), radius, close) << "edge " << k;
      ASSERT_NEAR(drawn[at].z, a.z, close);
      ASSERT_EQ(run[at].blank, 0);
      const Vec from = a - centre, to = q - centre;
      double turned = std::atan2(Cross(from, to).z, Dot(from, to));
      if (angle > 0 && turned < 0) turned += 2 * M_PI;
      if (angle < 0 && turned > 0) turned -= 2 * M_PI;
      ASSERT_GT(std::fabs(turned), swept) << "edge " << k << ": the arc turns back";
      ASSERT_LT(std::fabs(turned), std::fabs(angle)) << "edge " << k;
      swept = std::fabs(turned);
    }
  }
  ASSERT_EQ(at + 1, drawn.size()) << "points after the last vertex";
}

// Every generated polyline is drawn as the format defines it: without the fit at the unscaled
// drawing's scale, with it at the fit's, each arc flattened to the straightening tolerance there.
TEST(DxfPolylines, AFamilyOfPolylinesIsDrawnAsDefined) {
  const std::vector<Polyline> family = PolylineFamily();
  std::string entities;
  for (const Polyline &p : family) entities += p.text;
  const std::string text = Dxf(entities);
  for (const bool fit : {false, true}) {
    SCOPED_TRACE(fit ? "fitted" : "unscaled");
    ImportCtx ctx;
    ctx.o_auto_maximize = fit;
    ctx.o_straighten_epsilon = fit ? 0.001 : 0.0002;
    Imported in(ctx, text);
    ASSERT_TRUE(in.result) << ctx.error.GetErrorText().Text();
    const auto runs = Runs(in.e.pic);
    ASSERT_EQ(runs.size(), family.size());
    Frame frame;
    frame.scale = 0.001;
    if (fit) {
      // The fit's scale and shift, from the first polyline's first two vertices (world points).
      const Ocs ocs(family[0].extrusion);
      const Vec w0 = ocs.ToWorld(family[0].vertices[0]), w1 = ocs.ToWorld(family[0].vertices[1]);
      const Vec p0 = At(runs[0][0]);
      frame.scale = Length(At(runs[0][1]) - p0) / Length(w1 - w0);
      ASSERT_EQ(family[0].bulges[0], 0);
      frame.shift = (1 / frame.scale) * p0 - w0;
    }
    for (size_t i = 0; i < family.size(); ++i) {
      ExpectPolyline(family[i], runs[i], frame, ctx.o_straighten_epsilon);
    }
  }
}

// The drawings the faults were first seen with, written as CAD programs write them.
TEST(DxfPolylines, ClosedBulgedAndMirroredDrawingsAsFirstSeen) {
  const std::string square =
      "0\nPOLYLINE\n8\n0\n66\n1\n10\n0.0\n20\n0.0\n30\n0.0\n70\n1\n"
      "0\nVERTEX\n8\n0\n10\n50.0\n20\n50.0\n30\n0.0\n0\nVERTEX\n8\n0\n10\n350.0\n20\n50.0\n30\n0."
      "0\n"
      "0\nVERTEX\n8\n0\n10\n350.0\n20\n250.0\n30\n0.0\n0\nVERTEX\n8\n0\n10\n50.0\n20\n250.0\n30\n"
      "0.0\n0\nSEQEND\n8\n0\n";
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  {
    Imported in(ctx, Dxf(square));
    ASSERT_TRUE(in.result);
    const auto runs = Runs(in.e.pic);
    ASSERT_EQ(runs.size(), 1u);
    const double want[][2] = {{50, 50}, {350, 50}, {350, 250}, {50, 250}, {50, 50}};
    ASSERT_EQ(runs[0].size(), 5u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_NEAR(runs[0][i].x, want[i][0] * 0.001, 1e-12);
      EXPECT_NEAR(runs[0][i].y, want[i][1] * 0.001, 1e-12);
    }
  }
  // A stadium: two straight sides and two half circles (bulge 1 at both ends), closed; and the
  // same mirrored (extrusion 0, 0, -1) lies at -x.
  const std::string stadium =
      "0\nPOLYLINE\n66\n1\n70\n1\n%s0\nVERTEX\n10\n100\n20\n0\n0\nVERTEX\n10\n300\n20\n0\n42\n1\n"
      "0\nVERTEX\n10\n300\n20\n200\n0\nVERTEX\n10\n100\n20\n200\n42\n1\n0\nSEQEND\n";
  for (const bool mirrored : {false, true}) {
    char text[512];
    std::snprintf(text, sizeof text, stadium.c_str(), mirrored ? "210\n0\n220\n0\n230\n-1\n" : "");
    Imported in(ctx, Dxf(text));
    ASSERT_TRUE(in.result);
    const auto runs = Runs(in.e.pic);
    ASSERT_EQ(runs.size(), 1u);
    const double side = mirrored ? -1 : 1;
    int beyondRight = 0, beyondLeft = 0;
    for (const LPicPoint &q : runs[0]) {
      const double x = q.x * 1000 * side, y = q.y * 1000;
      // On the straight sides, or on a half circle of radius 100 about (300, 100) or (100, 100).
      const bool straight =
          (std::fabs(y) < 1e-9 || std::fabs(y - 200) < 1e-9) && x >= 100 && x <= 300;
      const double r = std::hypot(x - (x > 200 ? 300 : 100), y - 100);
      EXPECT_TRUE(straight || std::fabs(r - 100) < 1e-9) << x << ", " << y;
      beyondRight += x > 300 + 1e-9;
      beyondLeft += x < 100 - 1e-9;
    }
    // Both ends round, outwards: not a rectangle.
    EXPECT_GT(beyondRight, 0);
    EXPECT_GT(beyondLeft, 0);
  }
}

// A bulge whose arc keeps within the tolerance of its chord draws the chord, even one too small
// to take its reciprocal.
TEST(DxfPolylines, BulgesTooSmallToShowDrawTheChord) {
  for (const char *bulge : {"1e-310", "1e-12", "-1e-7"}) {
    for (const bool fit : {false, true}) {
      SCOPED_TRACE(std::string(bulge) + (fit ? " fitted" : ""));
      ImportCtx ctx;
      ctx.o_auto_maximize = fit;
      Imported in(ctx, Dxf("0\nPOLYLINE\n0\nVERTEX\n10\n0\n42\n" + std::string(bulge) +
                           "\n0\nVERTEX\n10\n1000\n20\n500\n0\nSEQEND\n"));
      EXPECT_TRUE(in.result) << ctx.error.GetErrorText().Text();
      EXPECT_EQ(in.e.pic.pointCount, 2);
    }
  }
}

// The points of bulged segments are charged to the conversion's budget before they are made: over
// a family of polylines (vertices, bulges from flat to nearly whole circles of any radius) and
// budgets from scant to ample, a drawing whose picture the budget holds is drawn exactly as
// without one; one whose arcs alone pass it is refused naming the arcs and the bound, with no
// point left.
TEST(DxfPolylines, ArcsAreChargedToTheBudgetBeforeTheyAreMade) {
  const auto polyline = [](int vertices, const char *bulge) {
    std::string t = "0\nPOLYLINE\n66\n1\n";
    for (int i = 0; i < vertices; ++i) {
      t += "0\nVERTEX\n" + Group(10, 20.0 * (i % 7)) + Group(20, 15.0 * (i / 7)) +
           Group(42, std::string(bulge));
    }
    return t + "0\nSEQEND\n";
  };
  const auto pointBytes = static_cast<int64_t>(sizeof(LPicPoint));
  for (const int vertices : {2, 9, 60}) {
    for (const char *bulge : {"0.001", "0.5", "-3", "100", "1e5"}) {
      for (const bool fit : {false, true}) {
        const std::string text = Dxf(polyline(vertices, bulge) + polyline(3, "1"));
        SCOPED_TRACE(std::to_string(vertices) + " vertices, bulge " + bulge +
                     (fit ? ", fitted" : ""));
        ImportCtx free;
        free.o_auto_maximize = fit;
        Imported unbounded(free, text);
        ASSERT_TRUE(unbounded.result) << free.error.GetErrorText().Text();
        const int64_t points = unbounded.e.pic.pointCount;
        const int64_t arcPoints = points - (vertices + 3);
        ASSERT_GT(arcPoints, 0);  // the half circles of the second polyline at least
        // The imported picture is held twice (the previews' copy): the bounds lie about that.
        const int64_t needed = 2 * points * pointBytes;
        const struct {
          int64_t work, bytes;
        } budgets[] = {{-1, needed / 8}, {-1, needed - 1}, {-1, needed},
                       {-1, 4 * needed}, {1, -1},          {int64_t{1} << 40, -1}};
        for (const auto &b : budgets) {
          SCOPED_TRACE(std::to_string(b.bytes) + " bytes, work " + std::to_string(b.work));
          ImportCtx ctx;
          ctx.o_auto_maximize = fit;
          ctx.inputBytes = static_cast<int64_t>(text.size());
          SetBudget(ctx, b.work, b.bytes);
          Imported in(ctx, text);
          const bool memoryShort = b.bytes >= 0 && b.bytes < 2 * arcPoints * pointBytes;
          const bool workShort = b.work == 1;  // every arc point costs a unit or more
          if (b.bytes < 0 ? !workShort : b.bytes >= needed) {
            ASSERT_TRUE(in.result) << ctx.error.GetErrorText().Text();
          } else if (memoryShort || workShort) {
            EXPECT_FALSE(in.result);
          }
          if (in.result) {
            ASSERT_EQ(in.e.pic.pointCount, points);
            for (int i = 0; i < points; ++i) {
              EXPECT_EQ(in.e.pic.pointData[i].x, unbounded.e.pic.pointData[i].x);
              EXPECT_EQ(in.e.pic.pointData[i].y, unbounded.e.pic.pointData[i].y);
            }
            continue;
          }
          // The arcs of the first polyline (at line 6) or of the second, after it.
          const std::string refusal = ctx.error.GetErrorText().Text();
          std::string want[2];
          for (const int line : {6, 12 + 8 * vertices}) {
            const std::string step =
                "the DXF reader's arcs (up to the POLYLINE at line " + std::to_string(line) + ")";
            char text[320];
            BudgetRefusalText(ctx, step.c_str(), text);
            want[line == 6 ? 0 : 1] = text;
          }
          EXPECT_TRUE(refusal == want[0] || refusal == want[1]) << refusal;
          EXPECT_NE(refusal.find(workShort ? "units of work" : "bytes of memory"),
                    std::string::npos);
          EXPECT_EQ(in.e.pic.pointCount, 0);
        }
      }
    }
  }
}

// ---- Polygon meshes ----------------------------------------------------------------------------

// A mesh of m x n vertices at (10 j, 10 i, i j): row i runs through n vertices.
std::string Mesh(int m, int n, int flags, const std::string &extra = "") {
  std::string t = "0\nPOLYLINE\n66\n1\n70\n" + std::to_string(16 | flags) + "\n71\n" +
                  std::to_string(m) + "\n72\n" + std::to_string(n) + "\n" + extra;
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < n; ++j) {
      t += "0\nVERTEX\n" + Group(10, 10.0 * j) + Group(20, 10.0 * i) + Group(30, 1.0 * i * j) +
           "70\n64\n";
    }
  }
  return t + "0\nSEQEND\n";
}

// The runs a mesh of m x n draws: each row, then each column, closed as the flags say.
std::vector<std::vector<Vec>> MeshRuns(int m, int n, bool closedM, bool closedN) {
  std::vector<std::vector<Vec>> runs;
  const auto at = [](int i, int j) { return Vec{10.0 * j, 10.0 * i, 1.0 * i * j}; };
  for (int i = 0; i < m && n > 1; ++i) {
    runs.emplace_back();
    for (int j = 0; j < n; ++j) runs.back().push_back(at(i, j));
    if (closedN) runs.back().push_back(at(i, 0));
  }
  for (int j = 0; j < n && m > 1; ++j) {
    runs.emplace_back();
    for (int i = 0; i < m; ++i) runs.back().push_back(at(i, j));
    if (closedM) runs.back().push_back(at(0, j));
  }
  return runs;
}

void ExpectRuns(const LPic &pic, const std::vector<std::vector<Vec>> &want, double scale) {
  const auto runs = Runs(pic);
  ASSERT_EQ(runs.size(), want.size());
  for (size_t r = 0; r < want.size(); ++r) {
    ASSERT_EQ(runs[r].size(), want[r].size()) << "run " << r;
    for (size_t i = 0; i < want[r].size(); ++i) {
      EXPECT_NEAR(runs[r][i].x, want[r][i].x * scale, 1e-12) << r << ", " << i;
      EXPECT_NEAR(runs[r][i].y, want[r][i].y * scale, 1e-12) << r << ", " << i;
      EXPECT_NEAR(runs[r][i].z, want[r][i].z * scale, 1e-12) << r << ", " << i;
      EXPECT_EQ(runs[r][i].blank, i + 1 == want[r].size() ? 1 : 0) << r << ", " << i;
    }
  }
}

// A mesh draws its grid's rows and columns, closed in M by flag 1 and in N by flag 32; a smoothed
// mesh draws its surface's vertices, not its control points; vertices that do not make the grid
// its groups give refuse the drawing.
TEST(DxfPolylines, PolygonMeshesDrawTheirGrid) {
  const struct {
    int m, n, flags;
  } grids[] = {{3, 4, 0}, {3, 4, 1}, {3, 4, 32}, {2, 2, 33}, {4, 3, 33}, {1, 3, 0}, {3, 1, 1}};
  ImportCtx ctx;
  ctx.o_auto_maximize = false;
  for (const auto &g : grids) {
    SCOPED_TRACE(std::to_string(g.m) + " x " + std::to_string(g.n) + " flags " +
                 std::to_string(g.flags));
    Imported in(ctx, Dxf(Mesh(g.m, g.n, g.flags)));
    ASSERT_TRUE(in.result) << ctx.error.GetErrorText().Text();
    ExpectRuns(in.e.pic, MeshRuns(g.m, g.n, g.flags & 1, g.flags & 32), 0.001);
  }
  // Smoothed (70 bit 4): 2 x 2 control points (flag 16 + 64), then the 3 x 3 surface of 73 x 74.
  std::string smoothed = Mesh(3, 3, 4, "73\n3\n74\n3\n75\n6\n");
  smoothed.replace(smoothed.find("71\n3\n72\n3\n"), 10, "71\n2\n72\n2\n");
  const std::string control = "0\nVERTEX\n10\n500\n20\n500\n70\n80\n";
  smoothed.insert(smoothed.find("0\nVERTEX"), control + control + control + control);
  {
    Imported in(ctx, Dxf(smoothed));
    ASSERT_TRUE(in.result) << ctx.error.GetErrorText().Text();
    ExpectRuns(in.e.pic, MeshRuns(3, 3, false, false), 0.001);
  }
  std::string wrong = Mesh(3, 4, 0);
  wrong.replace(wrong.find("72\n4\n"), 5, "72\n5\n");
  Imported in(ctx, Dxf("0\n3DLINE\n11\n1\n" + wrong));
  EXPECT_FALSE(in.result);
  EXPECT_STREQ(ctx.error.GetErrorText().Text(),
               "The polygon mesh (POLYLINE) at line 10 holds 12 vertices, not the 3 x 5 of its "
               "groups 71 and 72!");
  EXPECT_EQ(in.e.pic.pointCount, 0);
}

// ---- Faces -------------------------------------------------------------------------------------

// Each invisible-edge flag of a 3DFACE leaves its edge dark, alone or with others, in a triangle
// (whose closing edge is the fourth, from the repeated corner back to the first) and in a
// quadrilateral; the face-normal marker stays lit whatever the first edge is.
TEST(DxfFaces, InvisibleEdgesOfEveryFlagAreLeftDark) {
  for (const bool triangle : {false, true}) {
    for (int flags = 0; flags < 16; ++flags) {
      for (const bool vektor : {false, true}) {
        SCOPED_TRACE(std::string(triangle ? "triangle" : "quadrilateral") + " flags " +
                     std::to_string(flags) + (vektor ? " with normal" : ""));
        const std::string corner4 = triangle ? "13\n1000\n23\n1000\n" : "13\n0\n23\n1000\n";
        const std::string face = "0\n3DFACE\n10\n0\n20\n0\n11\n1000\n21\n0\n12\n1000\n22\n1000\n" +
                                 corner4 + "70\n" + std::to_string(flags) + "\n";
        ImportCtx ctx;
        ctx.o_auto_maximize = false;
        ctx.o_vektor = vektor;
        Imported in(ctx, Dxf(face));
        ASSERT_TRUE(in.result);
        const int corners = triangle ? 3 : 4;
        const int marker = vektor ? 2 : 0;
        ASSERT_EQ(in.e.pic.pointCount, marker + corners + 1);
        if (vektor) {
          EXPECT_EQ(in.e.pic.pointData[0].blank, 0);
          EXPECT_EQ(in.e.pic.pointData[1].blank, 0);
        }
        for (int k = 0; k < corners; ++k) {
          // The edge from corner k; a triangle's edge from its third corner is its fourth.
          const int edge = triangle && k == 2 ? 3 : k;
          EXPECT_EQ(in.e.pic.pointData[marker + k].blank, (flags >> edge) & 1) << "corner " << k;
        }
        EXPECT_EQ(in.e.pic.pointData[marker + corners].blank, 1);
      }
    }
  }
}

// Two polyface triangles are merged into a quadrilateral only where the second runs back along
// the first one's invisible closing edge; the merged face keeps the other edges as visible as they
// were.
TEST(DxfFaces, PolyfaceTrianglesMergeOnlyAlongTheirSharedInvisibleEdge) {
  const std::string vertices =
      "0\nVERTEX\n10\n0\n20\n0\n70\n192\n0\nVERTEX\n10\n1000\n20\n0\n70\n192\n"
      "0\nVERTEX\n10\n1000\n20\n1000\n70\n192\n0\nVERTEX\n10\n0\n20\n1000\n70\n192\n"
      "0\nVERTEX\n10\n2000\n20\n0\n70\n192\n";
  const auto face = [](int a, int b, int c) {
    return "0\nVERTEX\n70\n128\n71\n" + std::to_string(a) + "\n72\n" + std::to_string(b) +
           "\n73\n" + std::to_string(c) + "\n";
  };
  const struct {
    std::string faces;
    std::vector<std::vector<int>> corners;  // the vertex numbers each face is drawn through
    std::vector<std::vector<int>> blanks;
  } cases[] = {
      // Shared diagonal 3-1: one quadrilateral 1 2 3 4, its hidden edge 2-3 kept dark.
      {face(1, -2, -3) + face(-3, 1, 4), {{1, 2, 3, 4, 1}}, {{0, 1, 0, 0, 1}}},
      // The second triangle starts invisibly but elsewhere (5-1): two triangles.
      {face(1, 2, -3) + face(-5, 1, 4), {{1, 2, 3, 1}, {5, 1, 4, 5}}, {{0, 0, 1, 1}, {1, 0, 0, 1}}},
  };
  const double place[][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.faces);
    ImportCtx ctx;
    ctx.o_auto_maximize = false;
    ctx.o_eliminate_diagonale = true;
    Imported in(ctx, Dxf("0\nPOLYLINE\n66\n1\n70\n64\n" + vertices + c.faces + "0\nSEQEND\n"));
    ASSERT_TRUE(in.result);
    int at = 0;
    for (size_t f = 0; f < c.corners.size(); ++f) {
      for (size_t k = 0; k < c.corners[f].size(); ++k, ++at) {
        ASSERT_LT(at, in.e.pic.pointCount);
        const LPicPoint &q = in.e.pic.pointData[at];
        EXPECT_NEAR(q.x, place[c.corners[f][k] - 1][0], 1e-12) << f << ", " << k;
        EXPECT_NEAR(q.y, place[c.corners[f][k] - 1][1], 1e-12) << f << ", " << k;
        EXPECT_EQ(q.blank, c.blanks[f][k]) << f << ", " << k;
      }
    }
    EXPECT_EQ(at, in.e.pic.pointCount);
  }
}

// ---- Layers and spaces -------------------------------------------------------------------------

std::string Layer(const std::string &name, int colour, int flags) {
  return "0\nLAYER\n2\n" + name + "\n70\n" + std::to_string(flags) + "\n62\n" +
         std::to_string(colour) + "\n6\nCONTINUOUS\n";
}

std::string LineOn(const std::string &layer, int x, bool paper = false) {
  std::string t = "0\n3DLINE\n";
  if (!layer.empty()) t += "8\n" + layer + "\n";
  if (paper) t += "67\n1\n";
  return t + Group(10, double(x)) + Group(11, x + 1.0) + Group(21, 1.0);
}

// Entities on a layer that is off (colour negative) or frozen (flag 1), matched without regard to
// case (no layer named: layer 0), and entities in paper space are left out, whatever kind; a
// drawing left without a point is refused saying why, naming the layers.
TEST(DxfLayers, LayersOffOrFrozenAndPaperSpaceAreLeftOut) {
  const std::string tables = "0\nTABLE\n2\nLAYER\n70\n4\n" + Layer("0", 7, 0) +
                             Layer("Walls", -7, 0) + Layer("Doors", 3, 1) + Layer("Shown", 3, 0) +
                             Layer("Gone", -1, 1) + "0\nENDTAB\n";
  const std::string polyline =
      "0\nPOLYLINE\n8\nDOORS\n0\nVERTEX\n10\n1\n0\nVERTEX\n10\n2\n0\nSEQEND\n";
  const std::string frozenFace = "0\n3DFACE\n8\ngone\n10\n0\n11\n1\n12\n1\n22\n1\n";
  const struct {
    std::string entities;
    std::string tables;
    std::vector<int> drawnAt;  // x of the 3DLINEs drawn
    const char *refusal;
  } cases[] = {
      {LineOn("walls", 1) + LineOn("Shown", 2) + LineOn("", 3) + polyline + frozenFace,
       tables,
       {2, 3},
       ""},
      {LineOn("WALLS", 1) + polyline + frozenFace,
       tables,
       {},
       "Nothing to draw: every entity is on a layer that is off or frozen (WALLS, DOORS, "
       "gone)!"},
      {LineOn("", 1, true),
       tables,
       {},
       "Nothing to draw: every entity is in paper space (a layout), not in the model!"},
      {LineOn("Walls", 1) + LineOn("Shown", 2, true) + "0\nCIRCLE\n",
       tables,
       {},
       "Nothing to draw: every POLYLINE, 3DLINE and 3DFACE is on a layer that is off or frozen "
       "(Walls) or in paper space (a layout), not in the model, and the drawing's other entities "
       "(CIRCLE) were read past!"},
      // Without a TABLES section every layer is on.
      {LineOn("Walls", 1) + LineOn("Doors", 2), "", {1, 2}, ""},
      // Layer 0 frozen: entities without a layer go with it.
      {LineOn("", 1) + LineOn("Shown", 2),
       "0\nTABLE\n2\nLAYER\n" + Layer("0", 7, 1) + "0\nENDTAB\n",
       {2},
       ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.entities);
    ImportCtx ctx;
    ctx.o_auto_maximize = false;
    Imported in(ctx, Dxf(c.entities, c.tables));
    EXPECT_EQ(in.result, c.refusal[0] == 0);
    EXPECT_STREQ(ctx.error.GetErrorText().Text(), c.refusal);
    ASSERT_EQ(in.e.pic.pointCount, static_cast<int>(2 * c.drawnAt.size()));
    for (size_t i = 0; i < c.drawnAt.size(); ++i) {
      EXPECT_NEAR(in.e.pic.pointData[2 * i].x, c.drawnAt[i] * 0.001, 1e-12);
    }
  }
}

// ---- What stays refused ------------------------------------------------------------------------

// Groups that cannot be drawn as the format defines them refuse the drawing, naming the entity.
TEST(DxfPolylines, PolylinesThatCannotBeDrawnAreRefused) {
  const struct {
    std::string entities;
    const char *refusal;
  } cases[] = {
      {"0\nPOLYLINE\n70\n0\n210\n0\n220\n0\n230\n0\n0\nVERTEX\n10\n1\n0\nVERTEX\n10\n2\n"
       "0\nSEQEND\n",
       "The POLYLINE at line 6 has no extrusion direction: its groups 210, 220 and 230 give a "
       "vector of no length!"},
      {"0\nPOLYLINE\n70\n4\n0\nVERTEX\n10\n1\n70\n16\n0\nVERTEX\n10\n2\n70\n16\n0\nSEQEND\n",
       "The spline-fit POLYLINE at line 6 holds only its frame's control points (VERTEX flag "
       "16), not the vertices of its curve!"},
      // An arc so large that its points overflow.
      {"0\nPOLYLINE\n0\nVERTEX\n10\n-1e300\n42\n1e300\n0\nVERTEX\n10\n1e300\n0\nSEQEND\n",
       "The drawing's coordinates are too large: the POLYLINE at line 6 makes its size not a "
       "finite number!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.entities);
    for (const bool fit : {false, true}) {
      ImportCtx ctx;
      ctx.o_auto_maximize = fit;
      Imported in(ctx, Dxf(c.entities));
      EXPECT_FALSE(in.result);
      EXPECT_STREQ(ctx.error.GetErrorText().Text(), c.refusal);
      EXPECT_EQ(in.e.pic.pointCount, 0);
    }
  }
}

}  // namespace file_dxf_entities_test
}  // namespace
