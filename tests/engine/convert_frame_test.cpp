// Drawings that reach past their page, through every vector reader from file to finished
// picture: no point of a success lies outside the frame (-1..1), what lies inside stays as drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "controller/lqzdspdll.h"
#include "engine/svgroad.h"
#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"
#include "platform/posix/child_process.h"
#include "platform/posix/dir.h"
#include "tests/support/metafile_files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_convert_frame_test {

struct Pt {
  double x, y;
};

// A picture's points as x, y and whether the move from the point is dark.
struct Points {
  std::vector<LPicPoint> p;
  void Take(const LPic &picture) {
    p.assign(picture.pointData, picture.pointData + picture.pointCount);
  }
};

// Keeps the imported and the finished picture of each conversion.
class FrameCtx : public LCvtCtx {
 public:
  void DeliverPicture(int stage, LPic &picture) override {
    if (stage == kStageImported) imported.Take(picture);
    if (stage == kStageFinal) finished.Take(picture);
    LCvtCtx::DeliverPicture(stage, picture);
  }
  Points imported, finished;
};

using vztest::FloatWord;

std::vector<std::pair<int, int>> Rounded(const std::vector<Pt> &line) {
  std::vector<std::pair<int, int>> points;
  for (const Pt &p : line) {
    points.emplace_back(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
  }
  return points;
}

// An enhanced metafile framing 0..1000: the mapping records given, then the polyline.
std::string Emf(const std::vector<Pt> &line,
                const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> &mapping = {}) {
  return vztest::EmfPolyline(Rounded(line), mapping);
}

// A placeable Windows metafile (box 0, 0, 1000, 1000) of a red polyline.
std::string Wmf(const std::vector<Pt> &line) {
  auto records = vztest::WmfRedPen();
  std::vector<int16_t> poly = {static_cast<int16_t>(line.size())};
  for (const auto &[x, y] : Rounded(line)) {
    poly.push_back(static_cast<int16_t>(x));
    poly.push_back(static_cast<int16_t>(y));
  }
  records.push_back({0x0325, poly});  // POLYLINE
  return vztest::PlaceableWmf(records);
}

// An Illustrator page of 0 0 100 100: the transform given, then the polyline stroked in red.
std::string Eps(const std::vector<Pt> &line, const std::string &transform = "") {
  std::string body = transform + "1 0 0 XA ";
  char step[64];
  for (size_t i = 0; i < line.size(); ++i) {
    std::snprintf(step, sizeof step, "%g %g %s ", line[i].x, line[i].y, i == 0 ? "m" : "L");
    body += step;
  }
  return "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n%%EndSetup\n" + body + "S\n%%EOF\n";
}

// A DXF polyline in drawing units (a thousandth of the frame's half width each).
std::string Dxf(const std::vector<Pt> &line) {
  std::string d = "0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n66\n1\n62\n1\n";
  char vertex[96];
  for (const Pt &p : line) {
    std::snprintf(vertex, sizeof vertex, "0\nVERTEX\n10\n%g\n20\n%g\n", p.x, p.y);
    d += vertex;
  }
  return d + "0\nSEQEND\n0\nENDSEC\n0\nEOF\n";
}

// An SVG page of viewBox 0 0 100 100 holding the elements given.
std::string Svg(const std::string &elements) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\" viewBox=\"0 0 100 "
         "100\">" +
         elements + "</svg>";
}

std::string SvgPolyline(const std::vector<Pt> &line) {
  std::string points;
  char pair[64];
  for (const Pt &p : line) {
    std::snprintf(pair, sizeof pair, "%g,%g ", p.x, p.y);
    points += pair;
  }
  return "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"#ff0000\"/>";
}

std::vector<Pt> Square(double a, double b) {
  return {{a, a}, {b, a}, {b, b}, {a, b}, {a, a}};
}

bool InFrame(const LPicPoint &p) {
  return p.x >= -1.0 && p.x <= 1.0 && p.y >= -1.0 && p.y <= 1.0;
}

// The squared distance from (x, y) to the move from a to b.
double DistanceSquared(double x, double y, const LPicPoint &a, const LPicPoint &b) {
  const double dx = b.x - a.x, dy = b.y - a.y, dd = dx * dx + dy * dy;
  const double t = dd > 0.0 ? std::clamp(((x - a.x) * dx + (y - a.y) * dy) / dd, 0.0, 1.0) : 0.0;
  const double ex = a.x + t * dx - x, ey = a.y + t * dy - y;
  return ex * ex + ey * ey;
}

bool NearALitMove(const Points &pic, double x, double y, double d) {
  const auto &p = pic.p;
  for (size_t i = 0; i + 1 < p.size(); ++i) {
    if (!p[i].blank && DistanceSquared(x, y, p[i], p[i + 1]) <= d * d) return true;
  }
  return false;
}

// The processing straightens, joins and interpolates within this of the lines it is given.
constexpr double kAsDrawn = 0.01;

// A success whose every point lies in the frame, whose lit moves lie on what the import drew, and
// which still draws every place of the imported lines inside the frame (away from its edge by
// more than kAsDrawn).
void ExpectCutAsDrawn(const Points &imported, const Points &finished) {
  const auto &f = finished.p;
  ASSERT_GT(f.size(), 1u);
  for (size_t i = 0; i < f.size(); ++i) {
    ASSERT_TRUE(InFrame(f[i])) << "point " << i << " at " << f[i].x << ", " << f[i].y;
  }
  for (size_t i = 0; i + 1 < f.size(); ++i) {
    if (f[i].blank) continue;
    for (const LPicPoint &q : {f[i], f[i + 1]}) {
      ASSERT_TRUE(NearALitMove(imported, q.x, q.y, kAsDrawn))
          << "a lit point the drawing does not draw: " << q.x << ", " << q.y;
    }
  }
  const auto &m = imported.p;
  for (size_t i = 0; i + 1 < m.size(); ++i) {
    if (m[i].blank) continue;
    const double length = std::hypot(m[i + 1].x - m[i].x, m[i + 1].y - m[i].y);
    const int steps = 1 + static_cast<int>(std::min(length / 0.02, 1000.0));
    for (int s = 0; s <= steps; ++s) {
      const double t = static_cast<double>(s) / steps;
      const double x = m[i].x + t * (m[i + 1].x - m[i].x), y = m[i].y + t * (m[i + 1].y - m[i].y);
      if (std::max(std::fabs(x), std::fabs(y)) > 1.0 - 2 * kAsDrawn) continue;
      ASSERT_TRUE(NearALitMove(finished, x, y, kAsDrawn))
          << "lost inside the frame: " << x << ", " << y;
    }
  }
}

// The box of the finished picture's points (x0, x1, y0, y1).
std::vector<double> BoxOf(const Points &pic) {
  std::vector<double> b = {1e300, -1e300, 1e300, -1e300};
  for (const LPicPoint &q : pic.p) {
    b[0] = std::min(b[0], q.x), b[1] = std::max(b[1], q.x);
    b[2] = std::min(b[2], q.y), b[3] = std::max(b[3], q.y);
  }
  return b;
}

constexpr char kCutOff[] = "outside the frame, which cuts it off";

class ConvertFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dspsim::UseLoopbackNetwork();
    ASSERT_TRUE(dsp_.Start(dspsim::LoopbackOptions("Frame", 107)));
    LQZDspDll link;
    ASSERT_TRUE(dspsim::WaitUntil([&] {
      uint32_t a;
      XAString n;
      return link.FindDsp("127.0.0.107", a, n);
    }));
    ctx_.o_dsp_addr_or_name = "Frame";
    ctx_.o_local_write = true;
    ctx_.o_dsp_display = false;
    ctx_.o_dest_dir = dir_.File("Show").c_str();
  }
  CError Convert(const std::string &name, const std::string &bytes) {
    const std::string path = dir_.File(name);
    vztest::PutFile(path, bytes);
    ctx_.imported = Points();
    ctx_.finished = Points();
    return ConvertFileGuarded(ctx_, path.c_str(), XAString());
  }
  vztest::TempDir dir_;
  dspsim::Controller dsp_;
  FrameCtx ctx_;
};

// Shapes over a page of side `page` from 0 (each reader's own units), many reaching past it.
struct Shape {
  const char *name;
  std::vector<Pt> line;
};

std::vector<Shape> ShapesPast(double page) {
  const auto square = [page](double x0, double y0, double side) {
    const double a = x0 * page, b = y0 * page, s = side * page;
    return std::vector<Pt>{{a, b}, {a + s, b}, {a + s, b + s}, {a, b + s}, {a, b}};
  };
  return {
      {"square past the right edge", square(0.5, 0.1, 0.8)},
      {"square past the bottom-left corner", square(-0.3, -0.4, 0.8)},
      {"square past three edges", square(-0.1, 0.2, 1.2)},
      {"square past the top-right corner", square(0.45, 0.45, 1.0)},
      {"zig-zag in and out",
       {{0.1 * page, 0.5 * page},
        {0.4 * page, 1.6 * page},
        {0.6 * page, 0.2 * page},
        {1.7 * page, 0.6 * page},
        {0.3 * page, 0.9 * page}}},
  };
}

// Drawings partly outside their page, through every reader that places a drawing by a page or by
// its own units, and through transforms: each converts, cut at the frame, the rest as drawn.
TEST_F(ConvertFrameTest, DrawingsPastTheirPageAreCutAtTheFrame) {
  const uint32_t one = FloatWord(1), half = FloatWord(0.5f), zero = FloatWord(0);
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::vector<Case> cases;
  int k = 0;
  const auto add = [&](const char *reader, const std::string &bytes) {
    cases.push_back({std::string("Past") + std::to_string(k++) + "." + reader, bytes});
  };
  for (const Shape &s : ShapesPast(1000)) add("emf", Emf(s.line));
  for (const Shape &s : ShapesPast(1000)) add("wmf", Wmf(s.line));
  for (const Shape &s : ShapesPast(100)) add("eps", Eps(s.line));
  // A DXF drawing's units place it: a thousand of them to the frame's half width.
  for (const Shape &s : ShapesPast(2000)) {
    std::vector<Pt> shifted = s.line;
    for (Pt &p : shifted) p.x -= 1000, p.y -= 1000;
    add("dxf", Dxf(shifted));
  }
  add("emf", Emf(Square(100, 900), {{35, {one, half, half, one, zero, zero}}}));
  add("eps", Eps(Square(10, 90), "70 rotate\n"));
  add("eps", Eps(Square(10, 90), "1.6 1.6 scale\n"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const CError e = Convert(c.name, c.bytes);
    ASSERT_FALSE(e.IsError()) << e.GetErrorText().Text();
    ExpectCutAsDrawn(ctx_.imported, ctx_.finished);
  }
}

// A drawing wholly off its page is still placed by its own extent, filling the frame; one of
// which the frame keeps under a tenth is refused with the frame named, and writes nothing.
TEST_F(ConvertFrameTest, DrawingsOffTheirPageAreFittedOrRefused) {
  const std::vector<Pt> far = {{100, 100}, {200, 100}, {200, 200}, {30000, 30000}};
  const struct Case {
    const char *name;
    std::string bytes;
    bool fitted;  // else refused naming the frame
  } cases[] = {
      {"Off.emf", Emf(Square(1500, 2300)), true},
      {"Off.wmf", Wmf(Square(-2300, -1500)), true},
      {"Off.eps", Eps(Square(150, 230)), true},
      {"MostlyE.emf", Emf(far), false},
      {"MostlyW.wmf", Wmf(far), false},
      {"MostlyP.eps", Eps({{10, 10}, {20, 10}, {20, 20}, {3000, 3000}}), false},
      {"MostlyD.dxf", Dxf({{0, 0}, {100, 0}, {100, 100}, {30000, 30000}}), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const CError e = Convert(c.name, c.bytes);
    const std::string pic =
        dir_.File(std::string("Show.CATL/") +
                  std::string(c.name).substr(0, std::string(c.name).find('.')) + ".PIC");
    if (!c.fitted) {
      EXPECT_NE(std::string(e.GetErrorText().Text()).find(kCutOff), std::string::npos)
          << e.GetErrorText().Text();
      EXPECT_TRUE(ctx_.inputRefused);
      EXPECT_FALSE(plat::PathExists(pic));
      // As the refusal says, "Auto Maximize" fits the whole drawing into the frame.
      ctx_.o_auto_maximize = true;
      const CError fitted = Convert(c.name, c.bytes);
      ctx_.o_auto_maximize = false;
      ASSERT_FALSE(fitted.IsError()) << fitted.GetErrorText().Text();
      ExpectCutAsDrawn(ctx_.imported, ctx_.finished);
      continue;
    }
    ASSERT_FALSE(e.IsError()) << e.GetErrorText().Text();
    ExpectCutAsDrawn(ctx_.imported, ctx_.finished);
    const std::vector<double> b = BoxOf(ctx_.finished);
    EXPECT_GT(std::max(b[1] - b[0], b[3] - b[2]), 1.9);
  }
}

// SVG drawings through Inkscape's metafile, whose page fills the frame to a unit of the metafile:
// a shape and text past the page are cut at the frame, the page's own border is kept on the
// frame's edges all round, a glyph a million units high is refused.
TEST_F(ConvertFrameTest, SvgDrawingsPastTheirPage) {
  if (plat::FindProgram("inkscape").empty()) {
    GTEST_SKIP() << "Inkscape is not installed (scripts/install-deps.sh installs it)";
  }
  vztest::ScopedEnv home("HOME", dir_.File("").c_str());  // Inkscape's own files stay private
  std::string spans;
  for (int i = 0; i < 40; ++i) {
    char span[96];
    // Along the top edge (the letters rise above the page) and down the right edge.
    std::snprintf(span, sizeof span, "<tspan x=\"%d\" y=\"%d\">W</tspan>", i < 20 ? 5 * i : 99,
                  i < 20 ? 0 : 5 * (i - 20) + 5);
    spans += span;
  }
  const struct Case {
    const char *name;
    std::string bytes;
    bool border;   // the page's border: the frame's edges drawn all round
    bool refused;  // refused naming the frame
  } cases[] = {
      {"Past.svg", Svg(SvgPolyline(Square(50, 150))), false, false},
      {"Spans.svg", Svg("<text font-size=\"4\">" + spans + "</text>"), false, false},
      {"Border.svg", Svg(SvgPolyline(Square(0, 100))), true, false},
      {"Glyph.svg",
       Svg(SvgPolyline(Square(10, 90)) + "<text x=\"10\" y=\"50\" font-size=\"1000000\">W</text>"),
       false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const CError e = Convert(c.name, c.bytes);
    if (c.refused) {
      EXPECT_NE(std::string(e.GetErrorText().Text()).find(kCutOff), std::string::npos)
          << e.GetErrorText().Text();
      EXPECT_TRUE(ctx_.inputRefused);
      continue;
    }
    ASSERT_FALSE(e.IsError()) << e.GetErrorText().Text();
    ExpectCutAsDrawn(ctx_.imported, ctx_.finished);
    if (c.border) {
      const std::vector<double> b = BoxOf(ctx_.finished);
      EXPECT_NEAR(b[0], -1.0, 0.002);
      EXPECT_NEAR(b[1], 1.0, 0.002);
      EXPECT_NEAR(b[2], -1.0, 0.002);
      EXPECT_NEAR(b[3], 1.0, 0.002);
    }
  }
}

}  // namespace file_convert_frame_test
}  // namespace
