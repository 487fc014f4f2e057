// The PostScript side of the EPS reader: every operator of a page is read wherever it stands
// (arrays and procedures across lines), transforms and graphics states apply as PostScript
// applies them, and image data is passed over. Pictures are judged against the geometry computed
// here, in the page's own units.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "picture/engine/lcvtctx.h"
#include "picture/ldxfparser.h"
#include "tools/dspsim/loopback.h"

namespace {
namespace file_psimport_test {

struct ImportCtx : LCvtCtx {
  ImportCtx() {
    (void)dspsim::UseLoopbackNetwork();  // nothing leaves the loopback network
    o_dsp_addr_or_name = "127.0.0.109";
    o_auto_maximize = false;
  }
};

struct Pt {
  double x, y;
};
using Line = std::vector<Pt>;

// What an import gave: its runs of lit moves in page units, or its refusal.
struct Result {
  bool read = false;
  std::string error;
  std::vector<Line> runs;
};

const char *const kHead = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 400 300\n%%EndSetup\n";

Result Import(const std::string &body, LCvtCtx *given = nullptr) {
  ImportCtx own;
  LCvtCtx &ctx = given ? *given : own;
  // NUL bytes as the text road reads them.
  std::string text = kHead + body + "\n%%EOF\n";
  std::replace(text.begin(), text.end(), '\0', '\x01');
  LDxfParser e(&ctx, text.c_str());
  e.SetCommaDecimal(true);
  ctx.error.Clear();
  Result r;
  r.read = e.ImportPostScript("a.eps");
  r.error = ctx.error.GetErrorText().Text();
  Line run;
  for (int i = 0; i < e.pic.pointCount; ++i) {
    const LPicPoint &p = e.pic.pointData[i];
    run.push_back({p.x / e.psScaleX - e.psOffsetX, p.y / e.psScaleY - e.psOffsetY});
    if (p.blank) {
      if (run.size() >= 2) r.runs.push_back(run);
      run.clear();
    }
  }
  return r;
}

// An affine transform a b c d e f (x' = a x + c y + e, y' = b x + d y + f).
struct Matrix {
  double m[6];
  Pt Apply(Pt p) const { return {m[0] * p.x + m[2] * p.y + m[4], m[1] * p.x + m[3] * p.y + m[5]}; }
  // First this, then n.
  Matrix Then(const Matrix &n) const {
    return {{m[0] * n.m[0] + m[1] * n.m[2], m[0] * n.m[1] + m[1] * n.m[3],
             m[2] * n.m[0] + m[3] * n.m[2], m[2] * n.m[1] + m[3] * n.m[3],
             m[4] * n.m[0] + m[5] * n.m[2] + n.m[4], m[4] * n.m[1] + m[5] * n.m[3] + n.m[5]}};
  }
  std::string Array() const {
    char s[200];
    std::snprintf(s, sizeof s, "[%.17g %.17g %.17g %.17g %.17g %.17g]", m[0], m[1], m[2], m[3],
                  m[4], m[5]);
    return s;
  }
};

const Matrix kIdentity{{1, 0, 0, 1, 0, 0}};

Line Mapped(const Matrix &t, const Line &run) {
  Line out;
  for (const Pt &p : run) out.push_back(t.Apply(p));
  return out;
}

void ExpectRuns(const Result &got, const std::vector<Line> &want, double tol = 1e-6) {
  ASSERT_TRUE(got.read) << got.error;
  ASSERT_EQ(got.runs.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got.runs[i].size(), want[i].size()) << "run " << i;
    for (size_t j = 0; j < want[i].size(); ++j) {
      EXPECT_NEAR(got.runs[i][j].x, want[i][j].x, tol) << "run " << i << " point " << j;
      EXPECT_NEAR(got.runs[i][j].y, want[i][j].y, tol) << "run " << i << " point " << j;
    }
  }
}

// A polyline written with PostScript's operators or Illustrator's.
std::string Stroke(const Line &run, bool illustrator) {
  std::string s;
  char buf[120];
  for (size_t i = 0; i < run.size(); ++i) {
    const char *op = illustrator ? (i == 0 ? "m" : "L") : (i == 0 ? "moveto" : "lineto");
    std::snprintf(buf, sizeof buf, "%.17g %.17g %s ", run[i].x, run[i].y, op);
    s += buf;
  }
  return s + (illustrator ? "S\n" : "stroke\n");
}

const Line kZigzag{{50, 50}, {350, 250}, {200, 280}};
const Line kBar{{20, 20}, {120, 20}};

// The transforms of the family: a mirror, a turn about the page's centre, a shrink with a shift,
// a slant.
std::vector<Matrix> Transforms() {
  std::vector<Matrix> out{
      {{1, 0, 0, -1, 0, 300}}, {{0.5, 0, 0, 0.5, 100, 40}}, {{1, 0.2, 0.3, 1, 10, -5}}};
  const double a = 30 * 3.14159265358979323846 / 180;
  const Matrix toOrigin{{1, 0, 0, 1, -200, -150}}, back{{1, 0, 0, 1, 200, 150}};
  const Matrix turn{{std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0}};
  out.push_back(toOrigin.Then(turn).Then(back));
  return out;
}

// The issue's own recipes, exactly.
TEST(PostScriptPage, OperatorsAfterAnArrayAreRead) {
  // The dash pattern's array no longer hides the line drawn after it.
  ExpectRuns(Import("[] 0 setdash 50 50 moveto 350 250 lineto stroke"), {{{50, 50}, {350, 250}}});
  const Matrix mirror{{1, 0, 0, -1, 0, 300}};
  ExpectRuns(Import("[1 0 0 -1 0 300] concat\n50 50 m 350 250 L S"),
             {Mapped(mirror, {{50, 50}, {350, 250}})});
  // The device space of "setmatrix" runs down from the box's top: the identity mirrors the page
  // as a 72-dpi page image shows it.
  ExpectRuns(Import("[1 0 0 1 0 0] setmatrix\n50 50 moveto 350 250 lineto stroke"),
             {Mapped(mirror, {{50, 50}, {350, 250}})});
}

// Every transform of the family, written in each way a page may write it, against the geometry
// computed here.
TEST(PostScriptPage, TransformsApplyWhereverTheyStand) {
  const Matrix device{{1, 0, 0, -1, 0, 300}};  // the page image's, for a box 0 0 400 300
  for (const Matrix &t : Transforms()) {
    for (bool ai : {false, true}) {
      SCOPED_TRACE(t.Array() + (ai ? " Illustrator" : " PostScript"));
      const std::string zig = Stroke(kZigzag, ai), bar = Stroke(kBar, ai);
      const Line tz = Mapped(t, kZigzag), tb = Mapped(t, kBar);
      ExpectRuns(Import(t.Array() + " concat\n" + zig), {tz});
      ExpectRuns(Import(t.Array() + "\nconcat " + zig), {tz});
      ExpectRuns(Import("gsave " + t.Array() + " concat " + zig + "grestore " + bar), {tz, kBar});
      // Nested: the inner transform follows the outer; each grestore undoes its own.
      ExpectRuns(Import("gsave " + t.Array() + " concat gsave " + t.Array() + " concat " + zig +
                        "grestore " + bar + "grestore " + bar),
                 {Mapped(t.Then(t), kZigzag), tb, kBar});
      ExpectRuns(Import("q " + t.Array() + " concat " + zig + "Q " + bar), {tz, kBar});
      ExpectRuns(Import(t.Then(device).Array() + " setmatrix " + zig + "initmatrix " + bar),
                 {tz, kBar});
      // A transform after a path is built leaves the path where it was built.
      ExpectRuns(Import("50 50 moveto " + t.Array() + " concat 350 250 lineto stroke"),
                 {{{50, 50}, t.Apply({350, 250})}});
    }
  }
}

// Path operators of PostScript: subpaths, relative moves, closing, arcs, rectangles and the
// graphics state that gsave keeps.
TEST(PostScriptPage, PathsArePaintedWhole) {
  // Two subpaths stroked at once; a closed one ends where it started.
  ExpectRuns(Import("10 10 moveto 20 10 lineto 30 30 moveto 40 30 lineto 40 40 lineto closepath "
                    "stroke"),
             {{{10, 10}, {20, 10}}, {{30, 30}, {40, 30}, {40, 40}, {30, 30}}});
  ExpectRuns(Import("2 2 scale 10 10 moveto 5 0 rlineto 0 5 rmoveto -5 0 rlineto stroke"),
             {{{20, 20}, {30, 20}}, {{30, 30}, {20, 30}}});
  // fill closes each subpath; eofill too.
  ExpectRuns(Import("0 0 moveto 10 0 lineto 10 10 lineto 50 50 moveto 60 50 lineto 60 60 lineto "
                    "eofill"),
             {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}, {{50, 50}, {60, 50}, {60, 60}, {50, 50}}});
  ExpectRuns(Import("10 20 30 40 rectstroke 5 5 moveto 6 6 lineto stroke"),
             {{{10, 20}, {40, 20}, {40, 60}, {10, 60}, {10, 20}}, {{5, 5}, {6, 6}}});
  // "gsave fill grestore stroke": the path comes back for the stroke.
  ExpectRuns(Import("0 0 moveto 10 0 lineto 10 10 lineto gsave fill grestore stroke"),
             {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}, {{0, 0}, {10, 0}, {10, 10}}});
  // Line parameters change nothing drawn and keep the path.
  ExpectRuns(Import("0 0 moveto 2 setlinewidth 1 setlinejoin [3 5] 0 setdash 10 0 lineto stroke"),
             {{{0, 0}, {10, 0}}});

  // An arc and a full circle: every point on the circle, the ends where the angles put them.
  for (const char *op : {"arc", "arcn"}) {
    SCOPED_TRACE(op);
    const bool ccw = std::string(op) == "arc";
    const Result r = Import(std::string("200 150 100 30 300 ") + op + " stroke");
    ASSERT_TRUE(r.read) << r.error;
    ASSERT_EQ(r.runs.size(), 1u);
    for (const Pt &p : r.runs[0]) {
      EXPECT_NEAR(std::hypot(p.x - 200, p.y - 150), 100, 0.05);
      // arc runs counterclockwise from 30 to 300 degrees, arcn clockwise: neither passes 330.
      const double at = std::atan2(p.y - 150, p.x - 200) * 180 / 3.14159265358979323846;
      if (ccw) {
        EXPECT_FALSE(at > -59.5 && at < 29.5) << at;
      } else {
        EXPECT_TRUE(at > -60.5 && at < 30.5) << at;
      }
    }
    EXPECT_NEAR(r.runs[0].front().x, 200 + 100 * std::cos(30 * 3.14159265358979323846 / 180), 1e-9);
    EXPECT_NEAR(r.runs[0].back().y, 150 + 100 * std::sin(300 * 3.14159265358979323846 / 180), 1e-9);
  }

  // Colours: the graphics state's, back after grestore; Illustrator's colour variables stay.
  ImportCtx ctx;
  const std::string text = std::string(kHead) +
                           "1 0 0 setrgbcolor gsave 0 0 1 setrgbcolor 0 0 moveto 9 0 lineto "
                           "stroke grestore 0 5 moveto 9 5 lineto stroke\n"
                           "gsave 0 1 0 0 K grestore 0 9 m 9 9 L S\n%%EOF\n";
  LDxfParser e(&ctx, text.c_str());
  ASSERT_TRUE(e.ImportPostScript("a.eps"));
  ASSERT_EQ(e.pic.pointCount, 6);
  EXPECT_EQ(e.pic.pointData[0].color.b, 255);
  EXPECT_EQ(e.pic.pointData[2].color.r, 255);
  EXPECT_EQ(e.pic.pointData[2].color.b, 0);
  EXPECT_EQ(e.pic.pointData[4].color.g, 0);  // K's magenta outlived grestore
  EXPECT_EQ(e.pic.pointData[4].color.r, 255);
}

// Image samples in the many forms a page carries them: each page draws exactly what the same
// page without its image draws, wherever the image stands, however its data looks.
TEST(PostScriptPage, ImageDataIsPassedOver) {
  const std::string before = "10 10 moveto 90 10 lineto stroke\n";
  const std::string after = "0 0 m 100 0 L 100 100 L f\n";
  const Result twin = Import(before + after);
  ASSERT_TRUE(twin.read) << twin.error;
  uint32_t seed = 87;
  const auto bytes = [&](size_t n) {
    std::string b;
    for (size_t i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Bytes whose hex digits read as numbers and painting operators ("0b", "f0", "1c", ...).
      const unsigned char kinds[] = {0x0b, 0xf0, 0x1c, 0xbf, 0x00, 0xff, 0x5f, 0x0a};
      b += static_cast<char>(kinds[(seed >> 16) % 8]);
    }
    return b;
  };
  const auto hex = [&](const std::string &data, size_t perLine) {
    std::string h;
    for (size_t i = 0; i < data.size(); ++i) {
      char d[3];
      std::snprintf(d, sizeof d, "%02x", static_cast<unsigned char>(data[i]));
      h += d;
      if ((i + 1) % perLine == 0) h += i % 3 ? "\n" : " \n";
    }
    return h + "\n";
  };
  const auto ascii85 = [&](const std::string &data) {
    std::string a;
    for (size_t i = 0; i < data.size(); i += 4) {
      uint32_t v = 0;
      for (size_t k = 0; k < 4; ++k)
        v = v << 8 | (i + k < data.size() ? static_cast<unsigned char>(data[i + k]) : 0);
      char c[5];
      for (int k = 4; k >= 0; --k, v /= 85) c[k] = static_cast<char>('!' + v % 85);
      a.append(c, i + 4 <= data.size() ? 5 : data.size() - i + 1);
      if (i % 40 == 36) a += "\n";
    }
    return a + "~>\n";
  };
  struct Size {
    int w, h, bits;
  };
  for (const Size s : {Size{16, 16, 8}, Size{5, 3, 1}, Size{7, 2, 4}, Size{3, 3, 12}}) {
    const size_t row = (static_cast<size_t>(s.w) * s.bits + 7) / 8;
    const size_t n = row * static_cast<size_t>(s.h);
    char headText[160];
    std::snprintf(headText, sizeof headText, "%d %d %d [%d 0 0 -%d 0 %d] ", s.w, s.h, s.bits, s.w,
                  s.h, s.h);
    char maskText[160];
    std::snprintf(maskText, sizeof maskText, "%d %d true [%d 0 0 -%d 0 %d] ", s.w, s.h, s.w, s.h,
                  s.h);
    const std::string head = headText, maskHead = maskText;
    const std::string rowString = std::to_string(row) + " string";
    const std::string data = bytes(n);
    const size_t colourRow = (static_cast<size_t>(s.w) * s.bits * 3 + 7) / 8;
    const std::string colour = bytes(colourRow * static_cast<size_t>(s.h));
    const std::string maskData = bytes((static_cast<size_t>(s.w) + 7) / 8 * s.h);
    // A string of 7 bytes: the last read fills it whole, past the image's own size.
    const std::string sevens = bytes((n + 6) / 7 * 7);
    const std::string images[] = {
        head + std::string("{currentfile ") + rowString + " readhexstring pop} image\n" +
            hex(data, row),
        head + std::string("{currentfile 7 string readhexstring pop}\nimage ") + hex(sevens, 11),
        std::string("/picstr ") + rowString + " def\n" + head +
            "{currentfile picstr readhexstring pop} image\n" + hex(data, 30),
        head + std::string("{currentfile ") + rowString + " readstring pop} image\n" + data + "\n",
        head + std::string("{currentfile ") + rowString + " readstring pop} image\r\n" + data +
            "\n",
        head + "currentfile /ASCII85Decode filter image\n" + ascii85(data),
        head + "currentfile /ASCIIHexDecode filter image " + hex(data, 9) + ">\n",
        "<< /ImageType 1 /Width 4 /Height 4 /BitsPerComponent 8 /Decode [0 1]\n"
        "/ImageMatrix [4 0 0 -4 0 4] /DataSource currentfile /ASCII85Decode filter >>\nimage\n" +
            ascii85(data),
        maskHead + std::string("{currentfile 99 string readhexstring pop} imagemask\n") +
            hex(bytes((maskData.size() + 98) / 99 * 99), 16),
        head + "{currentfile " + std::to_string(colourRow) +
            " string readhexstring pop} false 3 colorimage\n" + hex(colour, colourRow),
        head +
            "{currentfile 2 string readstring pop} {currentfile 2 string readstring pop}\n"
            "{currentfile 2 string readstring pop} true 3 colorimage\n" +
            bytes(3 * ((n + 1) / 2 * 2)),
        head + "<00ff> image\n",  // samples in the operand: nothing follows
        // A size that is none does not matter where an end mark finds the data.
        "-2 0 2 [4 0 0 -2 0 2] currentfile /ASCII85Decode filter image\n" + ascii85(data),
    };
    for (const std::string &image : images) {
      SCOPED_TRACE(image.substr(0, 120));
      ExpectRuns(Import(before + image + after), twin.runs);
      ExpectRuns(Import(image + before + after), twin.runs);
      // Inside a path being built: the path goes on.
      ExpectRuns(Import("10 10 moveto\n" + image + "90 10 lineto stroke\n" + after), twin.runs);
    }
  }
  // Illustrator's rasters keep their samples in comment lines.
  ExpectRuns(Import(before +
                    "%AI5_BeginRaster\n[1 0 0 1 0 0] 0 0 4 4 4 4 8 1 0 0 1 0 XI\n"
                    "%00ff0bf0\n%AI5_EndRaster\nN\n" +
                    after),
             twin.runs);
}

// What the reader cannot follow is refused by name, never read past.
TEST(PostScriptPage, WhatCannotBeFollowedIsRefusedByName) {
  const std::string image = "4 2 8 [4 0 0 -2 0 2] {currentfile 4 string readhexstring pop} image\n";
  const struct {
    std::string body;
    std::string refusal;
  } cases[] = {
      {image + "00112233\n44556677\n", "The drawing holds only images (1, the first at line 4)"},
      {"%AI5_BeginRaster\n[1 0 0 1 0 0] 0 0 4 4 4 4 8 1 0 0 1 0 XI\n%00ff0bf0\n%AI5_EndRaster\n",
       "The drawing holds only images (1, the first at line 5)"},
      {image + "0011\nS\n",
       "The image (\"image\" at line 4) data ends at line 6 after 2 of its 8 bytes"},
      // The text's own end ("\n%%EOF\n") is read as data too.
      {"10 10 8 [10 0 0 -10 0 10] {currentfile 50 string readstring pop} image\nab",
       "data is cut short: the file ends after 9 of its 100 bytes"},
      {"4 2 8 [4 0 0 -2 0 2] currentfile /RunLengthDecode filter image\n\x80",
       "takes its data from the filter RunLengthDecode"},
      {"4 2 8 [4 0 0 -2 0 2] currentfile /ASCII85Decode filter image\n!!!!!", "no end mark"},
      {"/src {currentfile 4 string readhexstring pop} def 4 2 8 [4 0 0 -2 0 2] src image\n",
       "takes its data from a source not written out in the file"},
      {"0 0 m 10 0 L S\n{ 0 0 m 10 10 L S } 4 repeat",
       "\"repeat\" at line 5 takes one that draws, written at line 5"},
      {"/box {\n0 0 moveto\n10 0 lineto stroke\n} bind def\nbox",
       "\"bind\" at line 7 takes one that draws, written at line 4"},
      {"matrix currentmatrix setmatrix 0 0 m 1 1 L S",
       "\"setmatrix\" at line 4 with a matrix that is not written out as six numbers"},
      {"[1 0 0 1 0] concat 0 0 m 1 1 L S", "\"concat\" at line 4 with a matrix that is not"},
      {"[1e300 0 0 1e300 0 0] concat [1e300 0 0 1 0 0] concat 0 0 m 1 1 L S",
       "takes the page past every number"},
      {"10 10 rlineto stroke", "\"rlineto\" at line 4 without a current point"},
      // The checks of the Illustrator operators hold for PostScript's painting too.
      {"0 0 scale 0 0 moveto 1 1 lineto stroke", "scaled to a single point (\"scale\" at line 4)"},
      {"[0 0 0 0 5 5] concat 0 0 moveto 1 1 lineto fill",
       "scaled to a single point (\"concat\" at line 4)"},
      {"1e300 0 translate 0 0 moveto 1 1 lineto stroke", "translated too far"},
      {"0 0 moveto 10 10 5 5 5 arct stroke", "operator \"arct\""},
      {"0 0 10 10 re f", "operator \"re\""},
      {"0 0 m 10 0 L S\n{ 0 0 m", "The file ends inside the procedure that line 5 opens"},
      // A program's own procedure in the middle of a path ("cl" for closepath).
      {"0 0 m 460 0 l 460 345 l cl\n1 setgray fill\n72 43 m 72 302 l stroke",
       "operator \"cl\" in the middle of a path (line 4)"},
      {"0 0 m 10 0 L S\n[ 1 2", "The file ends inside the array that line 5 opens"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    const Result r = Import(c.body);
    EXPECT_FALSE(r.read);
    EXPECT_NE(r.error.find(c.refusal), std::string::npos) << r.error;
  }
  // Procedures that draw nothing, and dictionaries, are operands like any other.
  // A structuring comment's value in the middle of a path is no operand.
  ExpectRuns(Import("0 0 moveto\n%%Page: 1 1\n%%Note: 5 5 moveto\n10 0 lineto stroke"),
             {{{0, 0}, {10, 0}}});
  ExpectRuns(Import("/Helvetica findfont 12 scalefont setfont\n/p { 1 add } def\n"
                    "<< /PageSize [400 300] >> setpagedevice (text) show 0 0 m 10 0 L S"),
             {{{0, 0}, {10, 0}}});
}

// ---- Clipping ----------------------------------------------------------------------------------

// The part of the segment a-b inside the convex polygon (counterclockwise or clockwise), or
// nothing.
std::vector<Line> SegmentInside(Pt a, Pt b, const Line &poly) {
  double t0 = 0, t1 = 1;
  double area = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Pt &p = poly[i], &q = poly[(i + 1) % poly.size()];
    area += p.x * q.y - q.x * p.y;
  }
  for (size_t i = 0; i < poly.size(); ++i) {
    const Pt &p = poly[i], &q = poly[(i + 1) % poly.size()];
    // Inside: the side of the edge the polygon's turn points to.
    const double nx = (area > 0 ? -1 : 1) * (q.y - p.y), ny = (area > 0 ? 1 : -1) * (q.x - p.x);
    const double num = nx * (a.x - p.x) + ny * (a.y - p.y);
    const double den = nx * (b.x - a.x) + ny * (b.y - a.y);
    if (den == 0) {
      if (num < 0) return {};
      continue;
    }
    const double t = -num / den;
    if (den > 0) t0 = std::max(t0, t);
    if (den < 0) t1 = std::min(t1, t);
  }
  if (t0 >= t1) return {};
  return {{{a.x + t0 * (b.x - a.x), a.y + t0 * (b.y - a.y)},
           {a.x + t1 * (b.x - a.x), a.y + t1 * (b.y - a.y)}}};
}

// The convex polygon subject cut by the convex polygon clip (Sutherland-Hodgman).
Line PolygonInside(Line subject, const Line &clip) {
  double area = 0;
  for (size_t i = 0; i < clip.size(); ++i) {
    const Pt &p = clip[i], &q = clip[(i + 1) % clip.size()];
    area += p.x * q.y - q.x * p.y;
  }
  for (size_t i = 0; i < clip.size() && !subject.empty(); ++i) {
    const Pt &p = clip[i], &q = clip[(i + 1) % clip.size()];
    const auto side = [&](Pt v) {
      return ((q.x - p.x) * (v.y - p.y) - (q.y - p.y) * (v.x - p.x)) * (area > 0 ? 1 : -1);
    };
    Line out;
    for (size_t k = 0; k < subject.size(); ++k) {
      const Pt &c = subject[k], &n = subject[(k + 1) % subject.size()];
      const double sc = side(c), sn = side(n);
      if (sc >= 0) out.push_back(c);
      if ((sc >= 0) != (sn >= 0)) {
        const double t = sc / (sc - sn);
        out.push_back({c.x + t * (n.x - c.x), c.y + t * (n.y - c.y)});
      }
    }
    subject = out;
  }
  return subject;
}

double Area(const Line &ring) {
  double a = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const Pt &p = ring[i], &q = ring[(i + 1) % ring.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return std::fabs(a) / 2;
}

std::string Polygon(const Line &poly, bool illustrator) {
  std::string s;
  char buf[120];
  for (size_t i = 0; i < poly.size(); ++i) {
    const char *op = illustrator ? (i == 0 ? "m" : "L") : (i == 0 ? "moveto" : "lineto");
    std::snprintf(buf, sizeof buf, "%.17g %.17g %s ", poly[i].x, poly[i].y, op);
    s += buf;
  }
  return s;
}

// The ways a page sets a clip to a polygon (given in the units of the transform in force).
std::string ClipTo(const Line &poly, int form) {
  switch (form) {
    case 0:
      return Polygon(poly, false) + "closepath clip newpath\n";
    case 1:
      return Polygon(poly, false) + "eoclip newpath\n";
    case 2:
      return Polygon(poly, true) + "h W n\n";
    default:
      return Polygon(poly, true) + "W n\n";
  }
}

const Line kRect{{100, 100}, {300, 100}, {300, 200}, {100, 200}};
const Pt kFrom{40, 260}, kTo{360, 40};
const Line kTriangle{{150, 20}, {380, 180}, {60, 170}};

// What a page draws under a clip: the line's part inside, and the triangle's filled area inside
// as one closed outline.
void ExpectClipped(const Result &r, const Line &clip, const char *what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(r.read) << r.error;
  const std::vector<Line> line = SegmentInside(kFrom, kTo, clip);
  const Line area = PolygonInside(kTriangle, clip);
  ASSERT_EQ(r.runs.size(), line.size() + (area.size() >= 3 ? 1 : 0));
  if (!line.empty()) {
    ASSERT_EQ(r.runs[0].size(), 2u);
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(r.runs[0][k].x, line[0][k].x, 1e-6);
      EXPECT_NEAR(r.runs[0][k].y, line[0][k].y, 1e-6);
    }
  }
  if (area.size() >= 3) {
    const Line &ring = r.runs.back();
    EXPECT_NEAR(ring.front().x, ring.back().x, 1e-9);  // closed along the clip's edge
    EXPECT_NEAR(ring.front().y, ring.back().y, 1e-9);
    EXPECT_NEAR(Area(ring), Area(area), 1e-6 * Area(area));
    for (const Pt &p : ring)
      EXPECT_GE(Area(PolygonInside({p, {p.x + 1e-7, p.y}, {p.x, p.y + 1e-7}}, clip)), 0.0);
  }
}

std::string Drawing() {
  char s[200];
  std::snprintf(s, sizeof s, "%g %g moveto %g %g lineto stroke\n", kFrom.x, kFrom.y, kTo.x, kTo.y);
  return s + Polygon(kTriangle, true) + "f\n";
}

// The recipe: a rectangle's clip, a circle filled over it and a line across, with
// PostScript's and Illustrator's operators.
TEST(PostScriptClip, WhatIsDrawnIsCutToTheClip) {
  const std::string circle = "200 150 120 0 360 arc fill\n";
  const std::string line = "40 260 moveto 360 40 lineto stroke\n";
  for (const std::string &clip :
       {Polygon(kRect, false) + "closepath clip newpath\n", Polygon(kRect, true) + "h W n\n",
        std::string("100 100 200 100 rectclip\n")}) {
    SCOPED_TRACE(clip);
    const Result r = Import(clip + circle + line);
    ASSERT_TRUE(r.read) << r.error;
    ASSERT_EQ(r.runs.size(), 2u);
    // The circle covers the rectangle: what it shows is the rectangle.
    EXPECT_NEAR(Area(r.runs[0]), 200 * 100, 1e-6);
    const std::vector<Line> piece = SegmentInside(kFrom, kTo, kRect);
    ASSERT_EQ(r.runs[1].size(), 2u);
    EXPECT_NEAR(r.runs[1][0].x, piece[0][0].x, 1e-6);
    EXPECT_NEAR(r.runs[1][1].y, piece[0][1].y, 1e-6);
  }
}

// Each way of clipping, under each transform of the family, alone, nested and undone by
// grestore, against the geometry computed here.
TEST(PostScriptClip, ClipsApplyWhileInForce) {
  std::vector<Matrix> transforms = Transforms();
  transforms.insert(transforms.begin(), kIdentity);
  const Line wide{{0, 120}, {400, 120}, {400, 180}, {0, 180}};
  for (const Matrix &t : transforms) {
    for (int form = 0; form < 4; ++form) {
      SCOPED_TRACE(t.Array() + " form " + std::to_string(form));
      const Line clip = Mapped(t, kRect);
      const std::string set = t.Array() + " concat " + ClipTo(kRect, form) + "initmatrix\n";
      ExpectClipped(Import(set + Drawing()), clip, "alone");
      // grestore brings the whole page back; q and Q are Illustrator's gsave and grestore.
      const Result restored = Import("gsave " + set + Drawing() + "grestore " + Drawing());
      ASSERT_TRUE(restored.read) << restored.error;
      ASSERT_GE(restored.runs.size(), 2u);
      Result tail;
      tail.read = true;
      tail.runs.assign(restored.runs.end() - 2, restored.runs.end());
      ExpectClipped(tail, {{-1e6, -1e6}, {1e6, -1e6}, {1e6, 1e6}, {-1e6, 1e6}}, "restored");
      const Result q = Import("q " + set + Drawing() + "Q " + Drawing());
      EXPECT_EQ(q.runs.size(), restored.runs.size());
      // Nested: the inner clip cuts what the outer leaves.
      const Result nested =
          Import(ClipTo(wide, form) + "gsave " + set + Drawing() + "grestore " + Drawing());
      ASSERT_TRUE(nested.read) << nested.error;
      const Line both = PolygonInside(clip, wide);
      const size_t inner = SegmentInside(kFrom, kTo, both).size() +
                           (PolygonInside(kTriangle, both).size() >= 3 ? 1 : 0);
      ASSERT_GE(nested.runs.size(), inner);
      Result head, rest;
      head.read = rest.read = true;
      head.runs.assign(nested.runs.begin(), nested.runs.begin() + static_cast<long>(inner));
      rest.runs.assign(nested.runs.begin() + static_cast<long>(inner), nested.runs.end());
      ExpectClipped(head, both, "nested, inner");
      ExpectClipped(rest, wide, "nested, after grestore");
    }
  }
}

// The fill rule of the clip: a frame of two squares is a frame under even-odd and the whole
// outer square under non-zero (both drawn the same way round).
TEST(PostScriptClip, TheClipsRuleDecidesItsHoles) {
  const std::string frame =
      "50 50 moveto 350 50 lineto 350 250 lineto 50 250 lineto closepath "
      "150 100 moveto 250 100 lineto 250 200 lineto 150 200 lineto "
      "closepath ";
  const std::string across = "0 150 moveto 400 150 lineto stroke";
  ExpectRuns(Import(frame + "eoclip newpath " + across),
             {{{50, 150}, {150, 150}}, {{250, 150}, {350, 150}}});
  ExpectRuns(Import(frame + "clip newpath " + across), {{{50, 150}, {350, 150}}});
  // A path that lies wholly outside draws nothing; an empty clip path hides everything.
  ExpectRuns(Import(frame + "clip newpath 0 10 moveto 400 10 lineto stroke 10 10 moveto 20 20 "
                            "lineto stroke"),
             {});
  ExpectRuns(Import("newpath clip " + across), {});
  ExpectRuns(Import("newpath clip " + frame + "clip newpath " + across), {});
  // A filled frame cut through both its squares is one area: the hole opens into its outline.
  const Result cut = Import("0 0 200 300 rectclip " + frame + "eofill");
  ASSERT_TRUE(cut.read) << cut.error;
  ASSERT_EQ(cut.runs.size(), 1u);
  EXPECT_NEAR(Area(cut.runs[0]), 150 * 200 - 50 * 100, 1e-6);
  // initclip gives the whole page back.
  ExpectRuns(Import(frame + "eoclip newpath initclip " + across), {{{0, 150}, {400, 150}}});
}

}  // namespace file_psimport_test
}  // namespace
