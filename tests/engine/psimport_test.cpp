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
#include <tuple>
#include <vector>

#include "picture/engine/budget.h"
#include "picture/engine/lcvtctx.h"
#include "picture/import/wmftoemf.h"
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

// A whole text as the reader reads it (NUL bytes as the text road makes them).
Result ImportText(std::string text, LCvtCtx *given = nullptr) {
  ImportCtx own;
  LCvtCtx &ctx = given ? *given : own;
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

Result Import(const std::string &body, LCvtCtx *given = nullptr) {
  return ImportText(kHead + body + "\n%%EOF\n", given);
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
      // PostScript runs the name where it stands: the procedure reads the text itself.
      {"/src {currentfile 4 string readhexstring pop} def 4 2 8 [4 0 0 -2 0 2] src image\n",
       "definition of \"src\" (line 4) uses \"readhexstring\" (line 4), which this reader does "
       "not know"},
      {"0 0 m 10 0 L S\n{ 0 0 m 10 10 L S } 4 repeat",
       "\"repeat\" at line 5 takes one that draws, written at line 5"},
      {"/box {\n0 0 moveto\n10 0 lineto stroke\n} bind def\n{ box } 4 repeat",
       "\"repeat\" at line 8 takes one that draws, written at line 8"},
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

// ---- Kept paths
// ----------------------------------------------------------------------------------

// "grestore" brings back the path "gsave" kept whatever happened to it between, at any depth, and
// "rectstroke" / "rectfill" leave it as it was; a clip made after a restore is the restored
// path's own. The path's last painting is the same as the path painted alone.
TEST(PostScriptKeptPaths, TheKeptPathComesBackWhateverHappened) {
  const std::string path = "50 50 moveto 350 50 lineto 350 250 lineto 120 200 lineto ";
  const Result alone = Import(path + "stroke");
  ASSERT_TRUE(alone.read) << alone.error;
  const char *const between[] = {
      "1 1 moveto 10 10 lineto",
      "newpath",
      "closepath",
      "5 5 moveto 6 6 lineto",
      "0 0 200 200 rectclip",
      "clip",
      "20 20 30 30 rectstroke",
      "stroke",
      "fill",
      "20 20 30 30 rectfill",
      "clip 1 1 moveto 300 300 lineto clip",
      "0 0 m 9 9 L S",
      "q 1 1 m 2 2 L Q 3 3 l",
  };
  for (const char *a : between) {
    for (const char *b : between) {
      for (const std::string &page :
           {path + "gsave " + a + " grestore ",
            path + "gsave " + a + " gsave " + b + " grestore " + b + " grestore ",
            path + "gsave " + a + " grestore gsave " + b + " grestore ", path + "q " + a + " Q ",
            path + "20 20 5 5 rectstroke 30 30 5 5 rectfill "}) {
        SCOPED_TRACE(page);
        const Result r = Import(page + "initclip stroke");
        ASSERT_TRUE(r.read) << r.error;
        ASSERT_GE(r.runs.size(), alone.runs.size());
        const std::vector<Line> last(r.runs.end() - long(alone.runs.size()), r.runs.end());
        ExpectRuns(Result{true, "", last}, alone.runs);
      }
    }
  }
  // The clip of a path changed after a restore is that path's, not the one clipped before it.
  const std::string across = " newpath 0 150 moveto 400 150 lineto stroke";
  const std::string square = "100 100 moveto 300 100 lineto 300 200 lineto 100 200 lineto ";
  ExpectRuns(Import(square + "gsave 300 300 lineto clip grestore 200 0 lineto clip" + across),
             Import(square + "200 0 lineto clip" + across).runs);
  ExpectRuns(Import(square + "clip gsave newpath grestore clip" + across),
             {{{100, 150}, {300, 150}}});
}

// ---- Definitions -------------------------------------------------------------------------------

// The page's tokens with every use of the name `from` written as `to`.
std::string Substituted(const std::string &page, const std::string &from, const std::string &to) {
  std::string out, token;
  const auto flush = [&] {
    out += token == from ? to : token;
    token.clear();
  };
  for (const char c : page) {
    if (c == ' ' || c == '\n') {
      flush();
      out += c;
    } else {
      token += c;
    }
  }
  flush();
  return out;
}

// Every operator a page below uses, with the count of its operands: a definition may stand for
// it with another operator of as many operands, or with as many "pop"s.
struct Op {
  const char *name;
  int operands;
};
const Op kPostScriptOps[] = {
    {"newpath", 0},  {"moveto", 2},      {"lineto", 2},       {"rlineto", 2},
    {"rmoveto", 2},  {"curveto", 6},     {"rcurveto", 6},     {"closepath", 0},
    {"stroke", 0},   {"fill", 0},        {"eofill", 0},       {"arc", 5},
    {"arcn", 5},     {"rectstroke", 4},  {"rectfill", 4},     {"rectclip", 4},
    {"clip", 0},     {"eoclip", 0},      {"initclip", 0},     {"gsave", 0},
    {"grestore", 0}, {"translate", 2},   {"scale", 2},        {"rotate", 1},
    {"setgray", 1},  {"setrgbcolor", 3}, {"setcmykcolor", 4}, {"setlinewidth", 1},
};
const Op kIllustratorOps[] = {
    {"m", 2}, {"l", 2}, {"L", 2}, {"c", 6}, {"C", 6}, {"v", 4}, {"V", 4}, {"y", 4}, {"Y", 4},
    {"S", 0}, {"s", 0}, {"F", 0}, {"f", 0}, {"B", 0}, {"b", 0}, {"N", 0}, {"n", 0}, {"h", 0},
    {"H", 0}, {"W", 0}, {"q", 0}, {"Q", 0}, {"g", 1}, {"G", 1}, {"k", 4}, {"K", 4},
};
const char *const kPostScriptPage =
    "newpath 50 50 moveto 350 250 lineto 200 280 lineto stroke\n"
    "100 100 moveto 20 20 rlineto 10 0 rmoveto 30 30 60 0 90 30 curveto 5 5 10 0 15 5 rcurveto "
    "closepath 120 60 lineto fill\n"
    "gsave 10 20 translate 2 1 scale 30 rotate 200 150 40 0 90 arc stroke grestore\n"
    "300 100 40 90 0 arcn eofill 0.5 setgray 1 0 0 setrgbcolor 0 0 0 1 setcmykcolor 2 "
    "setlinewidth\n"
    "20 20 60 40 rectstroke 200 20 30 30 rectfill\n"
    "gsave 0 0 moveto 300 0 lineto 300 300 lineto closepath clip newpath 0 0 moveto 400 300 lineto "
    "stroke 100 0 200 200 rectclip 0 150 moveto 400 150 lineto stroke initclip grestore\n"
    "10 290 moveto 390 290 lineto 390 10 lineto closepath eoclip newpath 0 100 moveto 400 100 "
    "lineto stroke\n";
const char *const kIllustratorPage =
    "0 g 0 G\n50 50 m 350 250 L 200 280 l S\n"
    "100 100 m 150 120 l 200 100 150 50 130 60 c 140 70 150 80 v 160 90 170 100 y s\n"
    "200 100 m 250 100 300 150 300 200 C 250 250 300 250 V 200 250 220 220 Y f\n"
    "20 20 m 80 20 L 80 80 L F 120 20 m 180 20 L 180 80 L b 200 200 m 250 200 L 250 250 L B\n"
    "0 0 0 1 k 0 0 0 1 K 300 300 m 350 300 L N 300 300 m 350 350 L n\n"
    "q 0 0 m 300 0 L 300 300 L h W n 10 10 m 290 290 L S Q 10 10 m 20 20 L H 10 10 m 20 30 L h\n"
    "1 g 0.5 G 30 30 m 60 60 L S\n";

// A name the page defines means what the page defines: the page with "/op {R} def" (bound or
// not) or "/op /R load def" draws as the page with every "op" written as R, for every operator
// the reader reads and for R each other operator of as many operands, or as many "pop"s.
TEST(PostScriptDefinitions, ANameMeansWhatThePageDefines) {
  for (const auto &[ops, count, page] :
       {std::make_tuple(kPostScriptOps, std::size(kPostScriptOps), kPostScriptPage),
        std::make_tuple(kIllustratorOps, std::size(kIllustratorOps), kIllustratorPage)}) {
    const Result plain = Import(page);
    ASSERT_TRUE(plain.read) << plain.error;
    ASSERT_GE(plain.runs.size(), 8u);
    for (size_t i = 0; i < count; ++i) {
      const Op &op = ops[i];
      std::vector<std::string> stands;
      std::string pops;
      for (int k = 0; k < op.operands; ++k) pops += k ? " pop" : "pop";
      stands.push_back(pops);
      for (size_t j = 0; j < count; ++j)
        if (j != i && ops[j].operands == op.operands) stands.push_back(ops[j].name);
      for (const std::string &r : stands) {
        const Result inlined = Import(Substituted(page, op.name, r));
        std::vector<std::string> forms = {"/" + std::string(op.name) + " {" + r + "} def\n",
                                          "/" + std::string(op.name) + " {" + r + "} bind def\n"};
        if (r.find(' ') == std::string::npos && !r.empty())
          forms.push_back("/" + std::string(op.name) + " /" + r + " load def\n");
        for (const std::string &form : forms) {
          SCOPED_TRACE(form);
          const Result defined = Import(form + page);
          ASSERT_EQ(defined.read, inlined.read) << defined.error << " | " << inlined.error;
          if (!inlined.read) continue;
          ASSERT_EQ(defined.runs.size(), inlined.runs.size());
          for (size_t k = 0; k < inlined.runs.size(); ++k) {
            ASSERT_EQ(defined.runs[k].size(), inlined.runs[k].size()) << "run " << k;
            for (size_t m = 0; m < inlined.runs[k].size(); ++m) {
              EXPECT_EQ(defined.runs[k][m].x, inlined.runs[k][m].x);
              EXPECT_EQ(defined.runs[k][m].y, inlined.runs[k][m].y);
            }
          }
        }
      }
    }
  }
}

// The forms pages write their definitions in, judged against ghostscript's renders of the same
// pages.
TEST(PostScriptDefinitions, DefinitionsRunAsTheirOperators) {
  const std::string triangle = "50 50 moveto 350 50 lineto 200 250 lineto closepath stroke";
  const std::vector<Line> drawn{{{50, 50}, {350, 50}, {200, 250}, {50, 50}}};
  ExpectRuns(Import("/lineto { pop pop } def " + triangle), {});
  ExpectRuns(Import("/stroke /newpath load def " + triangle), {});
  // A shorthand for stroke strokes the polyline open (Illustrator's "s" would close it).
  ExpectRuns(Import("/s /stroke load def 50 50 m 350 250 l 200 280 l s"), {kZigzag});
  ExpectRuns(Import("50 50 m 350 250 l 200 280 l s"),
             {{{50, 50}, {350, 250}, {200, 280}, {50, 50}}});
  // A bound procedure keeps the operator its name meant; an unbound one runs itself.
  ExpectRuns(Import("/lineto { lineto } bind def " + triangle), drawn);
  const Result loop = Import("/lineto { lineto } def " + triangle);
  EXPECT_FALSE(loop.read);
  EXPECT_NE(loop.error.find("definition of \"lineto\" (line 4) runs definitions more than 64 deep"),
            std::string::npos)
      << loop.error;
  // Procedures of procedures, numbers and an alias of an alias.
  ExpectRuns(Import("/x0 50 def /pt { moveto } def /seg { lineto } def /close /closepath load def "
                    "/cl /close load def x0 50 pt 350 50 seg 200 250 seg cl stroke"),
             drawn);
  // A definition made inside "begin ... end" is gone after "end"; a later one wins.
  ExpectRuns(Import("1 dict begin /lineto { pop pop } def end " + triangle), drawn);
  ExpectRuns(Import("/stroke { newpath } def /stroke /stroke load def " + triangle), {});
  // A definition that is never run changes nothing.
  ExpectRuns(Import("/unused { 0 0 moveto foo 10 0 lineto stroke } def " + triangle), drawn);
  // One that uses what the reader does not know is refused by its name, as is a definition a
  // procedure of an unknown operator would run.
  const Result unknown = Import("/box { 0 0 moveto 10 0 lineto foo stroke } def\nbox");
  EXPECT_FALSE(unknown.read);
  EXPECT_NE(unknown.error.find("definition of \"box\" (line 4) uses \"foo\""), std::string::npos)
      << unknown.error;
  const Result looped = Import("/box { 0 0 moveto 10 0 lineto stroke } def\n3 { box } repeat");
  EXPECT_FALSE(looped.read);
  EXPECT_NE(looped.error.find("\"repeat\" at line 5 takes one that draws"), std::string::npos)
      << looped.error;
}

// A definition that grows by doubling stops at the conversion's budget, naming it.
TEST(PostScriptDefinitions, RunningDefinitionsIsPaidFromTheBudget) {
  ImportCtx ctx;
  SetBudget(ctx, 1 << 20, -1);
  std::string body = "/d0 { 1 1 moveto 2 2 lineto } def\n";
  for (int i = 1; i < 40; ++i)
    body += "/d" + std::to_string(i) + " { d" + std::to_string(i - 1) + " d" +
            std::to_string(i - 1) + " } def\n";
  const Result r = Import(body + "d39 stroke", &ctx);
  ClearBudget(ctx);
  EXPECT_FALSE(r.read);
  EXPECT_NE(r.error.find("the PostScript definitions would take more than"), std::string::npos)
      << r.error;
}

// ---- The DOS EPS header ------------------------------------------------------------------------

std::string LittleEndian(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// A file of the DOS EPS form: the header naming the section at `at` in the parts.
std::string DosEps(const std::vector<std::string> &parts, size_t at) {
  size_t offset = 30;
  for (size_t i = 0; i < at; ++i) offset += parts[i].size();
  std::string file = "\xC5\xD0\xD3\xC6" + LittleEndian(uint32_t(offset)) +
                     LittleEndian(uint32_t(parts[at].size())) + std::string(16, '\0') + "\xFF\xFF";
  for (const std::string &p : parts) file += p;
  return file;
}

Result ImportBytes(const std::string &bytes, std::string *refusal = nullptr) {
  CError error;
  const XAString text =
      PostScriptTextOf(BytesAsString(bytes.data(), static_cast<int>(bytes.size())), error);
  if (refusal) *refusal = error.GetErrorText().Text();
  if (error.IsError()) return Result{};
  return ImportText(std::string(text.Text(), size_t(text.Length())));
}

// The header's section is the drawing, wherever it stands and whatever lies around it: another
// EPS text, a binary preview of any bytes, the section with or without its "%%EOF".
TEST(PostScriptDosHeader, TheSectionTheHeaderNamesIsTheDrawing) {
  const std::string section = kHead + Stroke(kZigzag, false);
  const std::string decoy = kHead + Stroke(kBar, true) + "%%EOF\n";
  std::string preview;
  uint32_t seed = 7;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    preview += static_cast<char>(seed >> 16);
  }
  preview += "-.- %%EOF\n 0 0 m 1 1 L S";
  for (const std::string &own : {section, section + "%%EOF\n", section + "%%EOF\r\n"}) {
    const Result alone = ImportText(own);
    ASSERT_TRUE(alone.read) << alone.error;
    const std::vector<std::vector<std::string>> layouts = {
        {own, preview},        {preview, own},
        {decoy, own},          {decoy, preview, own, decoy},
        {own, decoy, preview}, {preview, decoy, own, preview}};
    for (const auto &parts : layouts) {
      const size_t at = size_t(std::find(parts.begin(), parts.end(), own) - parts.begin());
      std::string refusal;
      const Result r = ImportBytes(DosEps(parts, at), &refusal);
      SCOPED_TRACE(at);
      ASSERT_TRUE(r.read) << refusal << r.error;
      ExpectRuns(r, {kZigzag});
    }
  }
  // A header whose section the file does not hold is refused as damaged.
  std::string refusal;
  std::string cut = DosEps({section, preview}, 0);
  cut.resize(100);
  EXPECT_FALSE(ImportBytes(cut, &refusal).read);
  EXPECT_NE(refusal.find("puts its PostScript section at bytes 30 to"), std::string::npos)
      << refusal;
  EXPECT_FALSE(ImportBytes(std::string("\xC5\xD0\xD3\xC6\x1E\0\0", 7), &refusal).read);
  EXPECT_NE(refusal.find("binary header is cut short (7 of its 30 bytes)"), std::string::npos)
      << refusal;
  std::string empty = DosEps({"", section}, 0);
  EXPECT_FALSE(ImportBytes(empty, &refusal).read);
  EXPECT_NE(refusal.find("the file is damaged"), std::string::npos) << refusal;
}

}  // namespace file_psimport_test
}  // namespace
