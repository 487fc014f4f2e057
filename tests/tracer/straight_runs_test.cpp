// No straight lit line that the bitmap does not have (tests/tracer/straight_runs.h): the bitmaps
// that drew one are kept small in tests/fixtures/straight-runs (how each was made:
// tests/fixtures/straight-runs/README.md).
//
// VZ_STRAIGHT_RUN_PICTURES=<folder> measures every PNG, JPEG, GIF, TIFF and BMP of a folder of
// one's own as well (a GIF, TIFF or BMP against the PNG of its name beside it) and prints the
// counts (posterized pictures, transparent clip art) and each trace's hash; with
// VZ_STRAIGHT_RUN_DRAWINGS=<folder> each trace is drawn there over its bitmap as SVG, the faults
// in thick blue.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/support/temp_dir.h"
#include "tests/tracer/straight_runs.h"
#include "tests/tracer/tracer_test_support.h"

namespace {
namespace file_straight_runs_test {

namespace fs = std::filesystem;

std::vector<fs::path> Pictures(const fs::path &folder) {
  std::vector<fs::path> files;
  for (const fs::directory_entry &e : fs::directory_iterator(folder)) {
    const std::string ext = straight_runs::Extension(e.path().string());
    for (const char *known : {".png", ".jpg", ".jpeg", ".gif", ".tif", ".tiff", ".bmp"})
      if (ext == known) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void Draw(const fs::path &file, const straight_runs::Source &s, const LPic &pic,
          const LTraceBoxes &boxes, const straight_runs::Faults &faults, const fs::path &out) {
  std::ofstream svg(out / (file.stem().string() + ".svg"));
  svg << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
      << "width='" << s.w << "' height='" << s.h << "'><rect width='100%' height='100%' "
      << "fill='#8080ff'/><image width='" << s.w << "' height='" << s.h << "' xlink:href='"
      << fs::absolute(file).string() << "'/><path fill='none' stroke='red' stroke-width='1' d='";
  const double *f = boxes.frameBox;
  bool move = true;
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicPoint &p = pic.pointData[i];
    const double u = (p.x - f[0]) / (f[1] - f[0]) * s.w, v = (f[3] - p.y) / (f[3] - f[2]) * s.h;
    svg << (move ? " M" : " L") << u << "," << v;
    move = p.blank != 0;
  }
  svg << "'/>";
  for (const auto *runs : {&faults.straight, &faults.border})
    for (const straight_runs::Run &r : *runs)
      svg << "<line stroke='blue' stroke-opacity='0.6' stroke-width='5' x1='" << r.x0 + 0.5
          << "' y1='" << r.y0 + 0.5 << "' x2='" << r.x1 + 0.5 << "' y2='" << r.y1 + 0.5 << "'/>";
  svg << "</svg>\n";
}

// The measure finds both kinds on a picture made for it: a white bitmap with a black square in
// its middle and a transparent left half, under a picture of four lit runs (source pixels).
TEST(StraightRuns, MeasureFindsBothKinds) {
  straight_runs::Source s;
  s.w = 400, s.h = 200;
  s.bgra.assign(size_t{4} * s.w * s.h, 255);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      uint8_t *p = &s.bgra[4 * (size_t(y) * s.w + x)];
      if (x < 200) p[3] = 0;
      if (x >= 250 && x < 350 && y >= 50 && y < 150) p[0] = p[1] = p[2] = 0;
    }
  // The frame (picture units) spans the plane from 0.5 to 400.5: source x lies at x + 1.
  LTraceBoxes boxes;
  const double f[4] = {-1, 1, -0.5, 0.5};
  std::copy(f, f + 4, boxes.frameBox);
  auto point = [&](double u, double v, bool last) {
    return LPicPoint(-1 + (u + 0.5) / 200, 0.5 - (v + 0.5) / 200, 0, LPicColor(), last);
  };
  struct Run {
    const char *what;
    double x0, y0, x1, y1;
    size_t straight, border;
  };
  const Run runs[] = {
      {"the square's top edge", 250, 49.5, 349, 49.5, 0, 0},
      {"across the white", 220, 20, 390, 30, 1, 0},
      {"along the transparent top", 20, 0.5, 180, 0.5, 1, 1},
      {"along the opaque bottom", 220, 199, 390, 199, 0, 0},
  };
  for (const Run &r : runs) {
    SCOPED_TRACE(r.what);
    LPic pic;
    pic.AddPoint(point(r.x0, r.y0, false));
    pic.AddPoint(point(r.x1, r.y1, true));
    const straight_runs::Faults faults = straight_runs::Measure(s, pic, boxes);
    EXPECT_EQ(faults.straight.size(), r.straight);
    EXPECT_EQ(faults.border.size(), r.border);
  }
}

// The page decides the ink (dark below 170, light above 85): the paper of a transparent border
// whatever its share, an opaque page on one side, a grey page on both sides by the side where the
// picture lies beyond it (past the margin, else a step past the page, the bound halfway to the
// farthest grey; else nothing is ink); a border that is no page, or a page on neither side,
// decides nothing.
TEST(PageOf, TheBordersPageIsPaper) {
  constexpr int kThresh = 170;
  struct Grey {
    int grey;
    int64_t count;
  };
  const struct {
    const char *what;
    std::vector<Grey> border;
    int paper;
    int64_t paperPixels;   // transparent pixels
    bool paperSide;        // a whole side transparent
    int64_t below, above;  // pixels beyond a grey page
    int ink, darkBelow, lightAbove;
    std::vector<Grey> picture = {};  // the picture's greys, counted instead of below and above
    bool blank = false;
  } cases[] = {
      {"transparent white paper, most of the border",
       {{255, 300}, {40, 100}},
       255,
       3000,
       false,
       0,
       0,
       1,
       170,
       85},
      {"transparent black paper, a fifth of the border",
       {{0, 80}, {220, 320}},
       0,
       900,
       false,
       0,
       0,
       2,
       170,
       85},
      {"a transparent row beside a white page",
       {{0, 100}, {250, 300}},
       0,
       100,
       true,
       0,
       0,
       1,
       170,
       85},
      {"transparent corners beside a dark body",
       {{255, 100}, {30, 300}},
       255,
       100,
       false,
       0,
       0,
       1,
       170,
       85},
      {"transparent corners beside a body on both sides",
       {{255, 60}, {116, 340}},
       255,
       60,
       true,
       0,
       500,
       1,
       170,
       85},
      {"a transparent row beside a border that is no page",
       {{0, 100}, {250, 200}, {40, 100}},
       0,
       100,
       true,
       0,
       0,
       2,
       170,
       85},
      {"a white page", {{255, 370}, {20, 30}}, -1, 0, false, 0, 0, 1, 170, 85},
      {"a dark page", {{30, 400}}, -1, 0, false, 0, 0, 2, 170, 85},
      {"a light page by the bound: the dark bound keeps a step off it",
       {{171, 380}, {169, 20}},
       -1,
       0,
       false,
       0,
       0,
       1,
       163,
       85},
      {"a dark page by the bound: the light bound keeps a step off it",
       {{84, 400}},
       -1,
       0,
       false,
       0,
       0,
       2,
       170,
       92},
      {"a light gradient, no one colour: the bound stays",
       {{172, 150}, {200, 150}, {255, 100}},
       -1,
       0,
       false,
       0,
       0,
       1,
       170,
       85},
      {"a page of mid grey (both sides at 170), nothing on it",
       {{128, 400}},
       -1,
       0,
       false,
       0,
       0,
       2,
       170,
       255,
       {{128, 1000}},
       true},
      {"no page: a photograph's border",
       {{255, 150}, {20, 150}, {120, 100}},
       -1,
       0,
       false,
       0,
       0,
       0,
       170,
       85},
      {"a grey page, a light figure", {{169, 390}, {170, 10}}, -1, 0, false, 0, 500, 2, 170, 193},
      {"a grey page, a dark figure", {{120, 400}}, -1, 0, false, 700, 20, 1, 96, 85},
      {"a grey page, nothing but the page",
       {{120, 400}},
       -1,
       0,
       false,
       0,
       0,
       2,
       170,
       255,
       {{120, 1000}},
       true},
      {"a grey page, a figure within the step",
       {{120, 400}},
       -1,
       0,
       false,
       0,
       0,
       2,
       170,
       255,
       {{120, 1000}, {127, 50}, {114, 50}},
       true},
      {"a grey page, a lighter figure within the margin",
       {{119, 400}},
       -1,
       0,
       false,
       0,
       0,
       2,
       170,
       128,
       {{119, 1000}, {138, 300}, {125, 20}}},
      {"a grey page, a darker figure within the margin",
       {{119, 400}},
       -1,
       0,
       false,
       0,
       0,
       1,
       110,
       85,
       {{119, 1000}, {100, 300}}},
      {"a grey page, figures on both sides within the margin: the more pixels",
       {{119, 400}},
       -1,
       0,
       false,
       0,
       0,
       1,
       110,
       85,
       {{119, 1000}, {100, 300}, {138, 200}}},
      {"a grey page, a spread page, a figure a step past it",
       {{115, 200}, {123, 200}},
       -1,
       0,
       false,
       0,
       0,
       2,
       170,
       127,
       {{115, 500}, {123, 500}, {131, 40}}},
      {"a page straddling a bound (169 both, 171 light), a light figure",
       {{169, 200}, {171, 200}},
       -1,
       0,
       false,
       0,
       0,
       2,
       170,
       195,
       {{169, 500}, {171, 500}, {210, 40}}},
      {"a page straddling a bound, nothing on it",
       {{169, 200}, {171, 200}},
       -1,
       0,
       false,
       0,
       0,
       2,
       170,
       255,
       {{169, 500}, {171, 500}},
       true},
      {"a grey page, a figure past the margin beside one within it",
       {{119, 400}},
       -1,
       0,
       false,
       0,
       0,
       2,
       170,
       143,
       {{119, 1000}, {100, 300}, {150, 10}}},
      {"greys on both sides that are no one colour",
       {{90, 200}, {160, 200}},
       -1,
       0,
       false,
       0,
       500,
       0,
       170,
       85},
      {"nothing", {}, -1, 0, false, 0, 0, 0, 170, 85},
  };
  for (const auto &c : cases) {
    int64_t border[256] = {};
    for (const Grey &g : c.border) border[g.grey] += g.count;
    int asked = 0, askedLo = -1, askedHi = -1;
    const LTracePage page = PageOf(border, c.paper, c.paperPixels, c.paperSide, kThresh,
                                   [&](int lo, int hi, LPageBeyond &counts) {
                                     ++asked, askedLo = lo, askedHi = hi;
                                     counts.below = c.below, counts.above = c.above;
                                     for (const Grey &g : c.picture) {
                                       counts.below += g.grey < lo ? g.count : 0;
                                       counts.above += g.grey > hi ? g.count : 0;
                                       counts.darkest = std::min(counts.darkest, g.grey);
                                       counts.brightest = std::max(counts.brightest, g.grey);
                                     }
                                   });
    EXPECT_EQ(page.ink, c.ink) << c.what;
    EXPECT_EQ(page.darkBelow, c.darkBelow) << c.what;
    EXPECT_EQ(page.lightAbove, c.lightAbove) << c.what;
    EXPECT_EQ(page.blank, c.blank) << c.what;
    EXPECT_LE(asked, 2) << c.what;
    if (asked) {
      EXPECT_GT(askedHi, askedLo) << c.what;
    }
  }
}

// A light shape on a transparent ground laid on black paper, the ground less than the shape:
// the polarity by counts took the paper as ink and outlined it along the picture's borders. On
// both roads of the threshold (blurred levels shown or not) the shape is the ink.
TEST(StraightRuns, TransparentGroundIsNotOutlinedAlongTheBorder) {
  constexpr int kW = 100, kH = 80;
  auto shape = [](int x, int y) { return x < 70 && y < 60; };
  straight_runs::Source s;
  s.w = kW, s.h = kH;
  s.bgra.assign(size_t{4} * kW * kH, 0);
  int paper = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t *p = &s.bgra[4 * (size_t(y) * kW + x)];
      if (shape(x, y)) p[0] = 0x20, p[1] = 0xE0, p[2] = 0xF0, p[3] = 255;
      paper += !shape(x, y);
    }
  for (const bool named : {false, true}) {
    for (const int shownStage : {0, 3}) {
      SCOPED_TRACE(std::string(named ? "paper named" : "no paper named") + ", stage " +
                   std::to_string(shownStage));
      LHMemPtr bitmap = RgbBitmap(kW, kH, [&](int x, int y) { return shape(x, y) ? 0xF0E020 : 0; });
      if (named) {
        bitmap.As<LHBitmap>()->borderPaper = 0;
        bitmap.As<LHBitmap>()->paperPixels = paper;
      }
      struct Ctx : LCvtCtx {
        int shown = 0;
        bool WantsStageImage(int stage) override { return stage == shown; }
      } ctx;
      ctx.shown = shownStage;
      auto t = LTraceBitmap::Make();
      ASSERT_TRUE(t->LoadBitmap(ctx, bitmap, nullptr));
      LPic pic;
      LTraceBoxes boxes;
      ASSERT_TRUE(TraceBitmapInto(ctx, *t, nullptr, pic, boxes));
      const straight_runs::Faults faults = straight_runs::Measure(s, pic, boxes);
      EXPECT_GT(faults.paths, 0);
      // Without the paper named, the paper is the ink (what naming it mends).
      EXPECT_EQ(faults.border.empty(), named);
      if (named) {
        EXPECT_TRUE(faults.straight.empty());
      }
    }
  }
}

// The file traced as the engine traces it draws a line wherever it has one and no line it does
// not have (each such run a failure).
void ExpectOnlyWhatItShows(const fs::path &file, const straight_runs::Source &s) {
  LPic pic;
  LTraceBoxes boxes;
  ASSERT_TRUE(straight_runs::TraceFile(file.string(), pic, boxes));
  const straight_runs::Faults faults = straight_runs::Measure(s, pic, boxes);
  EXPECT_GT(faults.paths, 0);
  for (const straight_runs::Run &r : faults.straight)
    ADD_FAILURE() << "straight run (" << r.x0 << ", " << r.y0 << ") - (" << r.x1 << ", " << r.y1
                  << ") over no edge";
  for (const straight_runs::Run &r : faults.border)
    ADD_FAILURE() << "run (" << r.x0 << ", " << r.y0 << ") - (" << r.x1 << ", " << r.y1
                  << ") along a transparent border";
}

// The bitmaps that drew a line they do not have draw none.
TEST(StraightRuns, FixturesDrawOnlyWhatTheyShow) {
  int files = 0;
  for (const fs::path &file : Pictures(vztest::FixturePath("straight-runs"))) {
    SCOPED_TRACE(file.filename().string());
    straight_runs::Source s;
    ASSERT_TRUE(straight_runs::ReadSource(file.string(), s));
    ExpectOnlyWhatItShows(file, s);
    ++files;
  }
  EXPECT_GE(files, 11);
}

// Frames that are really drawn stay lines: a black rectangle a few pixels inside a white picture's
// border, and a flag filling its canvas (opaque, with an alpha channel; its border is no page, so
// the stripes the fewer pixels make the ink are outlined along the frame, where the flag ends).
// Straight runs with both ends within 8 px of one side of the frame must cover over 60 % of it on
// the sides named.
TEST(StraightRuns, DrawnFramesStayLines) {
  const struct {
    const char *file;
    int sides;  // sides so drawn, at least
  } cases[] = {{"control-drawn-frame.png", 4}, {"control-flag.png", 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = fs::path(vztest::FixturePath("straight-runs")) / c.file;
    straight_runs::Source s;
    ASSERT_TRUE(straight_runs::ReadSource(file.string(), s));
    LPic pic;
    LTraceBoxes boxes;
    ASSERT_TRUE(straight_runs::TraceFile(file.string(), pic, boxes));
    const straight_runs::Faults faults = straight_runs::Measure(s, pic, boxes);
    // Left, right, top, bottom.
    auto near = [&](int side, double u, double v) {
      return side == 0 ? u < 8 : side == 1 ? u > s.w - 9 : side == 2 ? v < 8 : v > s.h - 9;
    };
    int drawn = 0;
    for (int side = 0; side < 4; ++side) {
      double along = 0;
      for (const straight_runs::Run &r : faults.lines)
        if (near(side, r.x0, r.y0) && near(side, r.x1, r.y1)) along += r.length;
      drawn += along > 0.6 * (side < 2 ? s.h : s.w);
    }
    EXPECT_GE(drawn, c.sides);
    EXPECT_TRUE(faults.straight.empty());
    EXPECT_TRUE(faults.border.empty());
  }
}

// Clip art on a transparent ground, the same pixels as PNG, GIF, TIFF and BMP with alpha in
// several layouts (tests/fixtures/layouts): where the ground reaches the picture's border, every
// reader names the paper it lays there, so no format outlines the ground along the border.
TEST(StraightRuns, TransparentBordersDrawNothingInAnyFormat) {
  int files = 0;
  for (const fs::path &file : Pictures(vztest::FixturePath("layouts"))) {
    const std::string name = file.filename().string();
    if (name.compare(0, 8, "refused.") == 0 || straight_runs::Extension(name) == ".jpg") continue;
    SCOPED_TRACE(name);
    straight_runs::Source s;
    ASSERT_TRUE(straight_runs::ReadSource(file.string(), s));
    bool transparentBorder = false;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        transparentBorder =
            transparentBorder ||
            ((x == 0 || y == 0 || x == s.w - 1 || y == s.h - 1) && s.Alpha(x, y) == 0);
    if (!transparentBorder) continue;
    ExpectOnlyWhatItShows(file, s);
    ++files;
  }
  // Five sources of clip art, each as PNG, GIF or TIFF, and BMP.
  EXPECT_GE(files, 21);
}

TEST(StraightRuns, OwnPictures) {
  const char *folder = std::getenv("VZ_STRAIGHT_RUN_PICTURES");
  if (!folder || !*folder) GTEST_SKIP() << "VZ_STRAIGHT_RUN_PICTURES names no folder";
  const char *drawings = std::getenv("VZ_STRAIGHT_RUN_DRAWINGS");
  int straight = 0, border = 0, offending = 0, files = 0, unread = 0;
  for (const fs::path &file : Pictures(folder)) {
    straight_runs::Source s;
    LPic pic;
    LTraceBoxes boxes;
    // A file its reader refuses (a sweep over a corpus holds damaged files) is named and passed.
    if (!straight_runs::ReadSource(file.string(), s) ||
        !straight_runs::TraceFile(file.string(), pic, boxes)) {
      std::printf("%-28s not read or not traced\n", file.filename().c_str());
      ++unread;
      continue;
    }
    const straight_runs::Faults faults = straight_runs::Measure(s, pic, boxes);
    // The picture's hash, to tell the pictures a change leaves bit for bit.
    uint64_t hash = 1469598103934665603ull;
    for (int i = 0; i < pic.pointCount; ++i) {
      const LPicPoint &p = pic.pointData[i];
      for (const double v : {p.x, p.y}) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        hash = (hash ^ bits) * 1099511628211ull;
      }
      hash = (hash ^ p.blank) * 1099511628211ull;
    }
    std::printf("%-28s %5d x %-5d paths %5d straight %3zu border %3zu  %016llx\n",
                file.filename().c_str(), s.w, s.h, faults.paths, faults.straight.size(),
                faults.border.size(), static_cast<unsigned long long>(hash));
    for (const straight_runs::Run &r : faults.straight)
      std::printf("    straight (%.1f, %.1f) - (%.1f, %.1f) %.1f px\n", r.x0, r.y0, r.x1, r.y1,
                  r.length);
    for (const straight_runs::Run &r : faults.border)
      std::printf("    border   (%.1f, %.1f) - (%.1f, %.1f) %.1f px\n", r.x0, r.y0, r.x1, r.y1,
                  r.length);
    if (drawings && *drawings) Draw(file, s, pic, boxes, faults, drawings);
    straight += static_cast<int>(faults.straight.size());
    border += static_cast<int>(faults.border.size());
    offending += !faults.straight.empty() || !faults.border.empty();
    ++files;
  }
  std::printf("%d pictures, %d with faults: %d straight runs, %d border runs; %d not read\n", files,
              offending, straight, border, unread);
}

}  // namespace file_straight_runs_test
}  // namespace
