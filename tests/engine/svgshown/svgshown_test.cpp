// The SVG road's picture holds what the drawing shows, judged on Inkscape's own export: a generated
// family of drawings, each feature that makes a shape invisible (or reaches outside the file) alone
// and inside a group, a layer and a <use>, beside a control of the same shape at a value that
// shows. The whole family is one drawing, so that Inkscape runs once; a cell's verdict is read
// from the imported picture where the cell lies.
//
// With VZ_SVG_FAMILY_OUT=<folder> the drawings and each cell's expected verdict are written there
// (bench/svgshown_rsvg.py judges them on another renderer's picture).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controller/lqzdspdll.h"
#include "picture/engine/lcvtctx.h"
#include "platform/posix/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/svg_locations.h"
#include "tests/support/temp_dir.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"

CError ConvertFileGuarded(LCvtCtx &ctx, const XAString &fileName, XAString jobData);

namespace {
namespace file_svgshown_test {

constexpr int kCell = 100;  // px; ten cells a row on a page of 1000 x 1000
constexpr int kColumns = 10;

// The imported picture, as Inkscape's export of the page gave it, and the picture after
// hidden-line removal.
class KeepingCtx : public LCvtCtx {
 public:
  LPic imported, unhidden;
  void DeliverPicture(int stage, LPic &picture) override {
    if (stage == kStageImported) imported = picture;
    if (stage == kStageHiddenLines) unhidden = picture;
    LCvtCtx::DeliverPicture(stage, picture);
  }
};

struct Box {
  double x0, y0, x1, y1;  // page px, y down
};

// One cell: the shape under test (drawn at A, the cell's left half) and its control (at B, the
// right half). `a` and `b` are the cell's markup with %X and %Y standing for the shape's place.
struct Cell {
  std::string what;
  std::string a, b;
  bool aShows = false;
  // A clip case: only `kept` of A's box (the rest of it being cut) is drawn.
  bool clipped = false;
  Box kept{};
  // A cover case: A's small square under a translucent cover is drawn after hidden-line
  // removal; B's, under the same cover opaque, is not.
  bool through = false;
};

struct Feature {
  const char *what;
  const char *hides;  // attributes that make the shape invisible
  const char *shows;  // the same feature at a value that shows
};

// Attributes of the features; the cell's group gives the paint (stroke black, fill none), which the
// features override.
const Feature kFeatures[] = {
    {"opacity 0", "opacity=\"0\"", "opacity=\"1\""},
    {"opacity 0 in style", "style=\"opacity:0\"", "style=\"opacity:0.9\""},
    {"stroke-opacity 0 without fill", "stroke-opacity=\"0\"", "stroke-opacity=\"1\""},
    {"visibility hidden", "visibility=\"hidden\"", "visibility=\"visible\""},
    {"visibility collapse in style", "style=\"visibility:collapse\"",
     "style=\"visibility:visible\""},
    {"fill and stroke transparent", "fill=\"transparent\" stroke=\"rgba(0,0,0,0)\"",
     "fill=\"none\" stroke=\"rgba(0,0,0,0.5)\""},
    {"fill-opacity 0 of a fill alone", "fill=\"black\" stroke=\"none\" fill-opacity=\"0\"",
     "fill=\"black\" stroke=\"none\" fill-opacity=\"1\""},
    {"stroke-width 0", "stroke-width=\"0\"", "stroke-width=\"3\""},
    {"a sheet's class: opacity", "class=\"hide\"", "class=\"show\""},
    {"a sheet's class: visibility", "class=\"unseen\"", "class=\"seen\""},
    {"display none", "display=\"none\"", "display=\"inline\""},
    {"a sheet's display none", "class=\"gone\"", "class=\"here\""},
    {"a black mask", "mask=\"url(#black)\"", "mask=\"none\""},
};
const char kSheet[] =
    "<style>.hide{opacity:0}.show{opacity:1}.unseen{visibility:hidden}.seen{visibility:visible}"
    ".gone{display:none}.here{display:inline}</style>";

const char kShape[] = "<rect x=\"%X\" y=\"%Y\" width=\"30\" height=\"30\" %F/>";

std::string With(std::string text, const char *key, const std::string &value) {
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, std::strlen(key), value);
  return text;
}

// Each feature alone, on a group, on a layer and on a <use> of a shape in the definitions.
std::vector<Cell> HidingCells() {
  std::vector<Cell> cells;
  const struct {
    const char *what;
    const char *markup;  // %F: the feature
  } wrappings[] = {
      {"alone", kShape},
      {"in a group", "<g %F><rect x=\"%X\" y=\"%Y\" width=\"30\" height=\"30\"/></g>"},
      {"in a layer",
       "<g inkscape:groupmode=\"layer\" inkscape:label=\"L\" %F><rect x=\"%X\" y=\"%Y\" "
       "width=\"30\" height=\"30\"/></g>"},
      {"through a use", "<use xlink:href=\"#square\" x=\"%X\" y=\"%Y\" %F/>"},
      {"used from the definitions",
       "<defs><rect id=\"d%N\" width=\"30\" height=\"30\" %F/></defs><use xlink:href=\"#d%N\" "
       "x=\"%X\" y=\"%Y\"/>"},
  };
  for (const Feature &f : kFeatures) {
    for (const auto &w : wrappings) {
      cells.push_back({std::string(f.what) + ", " + w.what, With(w.markup, "%F", f.hides),
                       With(w.markup, "%F", f.shows)});
    }
  }
  // The forms first seen drawn: a line of opacity 0, a circle of stroke-opacity 0 without fill, a
  // circle hidden by its style.
  const char *circle =
      "<g transform=\"translate(%X %Y)\"><circle cx=\"15\" cy=\"15\" r=\"15\" %F/></g>";
  const char *line =
      "<line x1=\"0\" y1=\"0\" x2=\"30\" y2=\"30\" transform=\"translate(%X %Y)\" %F/>";
  cells.push_back({"a line of opacity 0", With(line, "%F", "stroke=\"black\" opacity=\"0\""),
                   With(line, "%F", "stroke=\"black\"")});
  cells.push_back({"a circle of stroke-opacity 0 without fill",
                   With(circle, "%F", "stroke=\"black\" stroke-opacity=\"0\" fill=\"none\""),
                   With(circle, "%F", "stroke=\"black\" fill=\"none\"")});
  cells.push_back({"a circle hidden by its style",
                   With(circle, "%F", "fill=\"black\" style=\"visibility:hidden\""),
                   With(circle, "%F", "fill=\"black\"")});
  // A child's visibility visible shows inside a hidden group, layer or use.
  cells.push_back({"a visible child of a hidden group",
                   "<g visibility=\"hidden\"><rect x=\"%X\" y=\"%Y\" width=\"30\" height=\"30\" "
                   "visibility=\"visible\"/><circle cx=\"%X\" cy=\"%Y\" r=\"3\"/></g>",
                   With(kShape, "%F", ""), true});
  cells.push_back({"a visible child of a hidden use",
                   "<use xlink:href=\"#shown\" x=\"%X\" y=\"%Y\" visibility=\"hidden\"/>",
                   With(kShape, "%F", ""), true});
  return cells;
}

// What reaches outside the file: a use of another file's shape by absolute path, relative path
// and file: URL, and an external entity; the control is the drawing's own shape.
std::vector<Cell> OutsideCells(const std::string &folder) {
  const std::string own = "<use xlink:href=\"#square\" x=\"%X\" y=\"%Y\"/>";
  return {
      {"a use by absolute path",
       "<use xlink:href=\"" + folder + "/other.svg#far\" x=\"%X\" y=\"%Y\"/>", own},
      {"a use by relative path", "<use xlink:href=\"other.svg#far\" x=\"%X\" y=\"%Y\"/>", own},
      {"a use by file: URL",
       "<use xlink:href=\"file://" + folder + "/other.svg#far\" x=\"%X\" y=\"%Y\"/>", own},
      {"an external entity", "<g transform=\"translate(%X %Y)\">&far;</g>", own},
  };
}

// Clips: a clip path, a nested viewport that slices, a mask of a plain white shape, masks whose
// own region (in user space, in the bounding box) cuts a white shape; each keeps the left half
// of its square.
std::vector<Cell> ClipCells() {
  const Box left{0, -2, 15, 32};
  return {
      {"a clip path",
       "<clipPath id=\"c%N\"><rect x=\"%X\" y=\"%Y\" width=\"15\" height=\"40\"/></clipPath>"
       "<rect x=\"%X\" y=\"%Y\" width=\"30\" height=\"30\" clip-path=\"url(#c%N)\"/>",
       With(kShape, "%F", ""), true, true, left},
      {"a nested viewport that slices",
       "<svg x=\"%X\" y=\"%Y\" width=\"15\" height=\"30\" viewBox=\"0 0 30 30\" "
       "preserveAspectRatio=\"xMinYMid slice\"><rect width=\"30\" height=\"30\"/></svg>",
       With(kShape, "%F", ""), true, true, left},
      {"a mask of a plain white shape",
       "<mask id=\"m%N\" maskUnits=\"userSpaceOnUse\"><rect x=\"%X\" y=\"%Y\" width=\"15\" "
       "height=\"40\" fill=\"white\" stroke=\"none\"/></mask><rect x=\"%X\" y=\"%Y\" width=\"30\" "
       "height=\"30\" "
       "mask=\"url(#m%N)\"/>",
       With(kShape, "%F", ""), true, true, left},
      {"a mask's region in user space",
       "<mask id=\"m%N\" maskUnits=\"userSpaceOnUse\" x=\"%X\" y=\"0\" width=\"15\" "
       "height=\"1000\"><rect x=\"-10\" y=\"-10\" width=\"2000\" height=\"2000\" "
       "fill=\"white\" stroke=\"none\"/></mask><rect x=\"%X\" y=\"%Y\" width=\"30\" height=\"30\" "
       "mask=\"url(#m%N)\"/>",
       With(kShape, "%F", ""), true, true, left},
      {"a mask's region in the bounding box",
       "<mask id=\"m%N\" x=\"0\" width=\"0.5\"><rect x=\"-10\" y=\"-10\" width=\"2000\" "
       "height=\"2000\" fill=\"white\" stroke=\"none\"/></mask><rect x=\"%X\" y=\"%Y\" "
       "width=\"30\" "
       "height=\"30\" mask=\"url(#m%N)\"/>",
       With(kShape, "%F", ""), true, true, left},
  };
}

// Translucent covers: a small square (10 px, in the middle of the shape's place) under a cover
// of the shape's whole place, translucent in A by every way a fill is made so, on the cover and
// on what draws it; opaque in B.
std::vector<Cell> TranslucentCells() {
  const struct {
    const char *what;
    const char *fill;  // on the cover itself
    const char *translucent, *opaque;
  } ways[] = {
      {"fill-opacity", "fill=\"#ccc\"", "fill-opacity=\"0.5\"", "fill-opacity=\"1\""},
      {"opacity", "fill=\"#ccc\"", "opacity=\"0.5\"", "opacity=\"1\""},
      {"a colour's alpha", "", "fill=\"rgba(204,204,204,0.5)\"", "fill=\"rgb(204,204,204)\""},
      {"a gradient fading out", "", "fill=\"url(#fade%N)\"", "fill=\"url(#solid%N)\""},
      {"a stop's style", "", "style=\"fill:url(#Styled%N)\"", "style=\"fill:url(#solid%N)\""},
      {"a gradient's template", "", "fill=\"url(#inherits%N)\"", "fill=\"url(#solid%N)\""},
  };
  const char *gradients =
      "<defs><linearGradient id=\"fade%N\"><stop offset=\"0\" stop-color=\"#ccc\"/><stop "
      "offset=\"1\" stop-color=\"#ccc\" stop-opacity=\"0\"/></linearGradient><linearGradient "
      "id=\"Styled%N\"><stop offset=\"0\" style=\"stop-color:#ccc;stop-opacity:0.4\"/>"
      "</linearGradient><linearGradient id=\"inherits%N\" xlink:href=\"#fade%N\"/>"
      "<linearGradient id=\"solid%N\"><stop offset=\"0\" stop-color=\"#ccc\"/>"
      "</linearGradient></defs>";
  const char *under =
      "<rect x=\"%X\" y=\"%Y\" width=\"10\" height=\"10\" transform=\"translate(10 10)\"/>";
  const char *cover = "<rect x=\"%X\" y=\"%Y\" width=\"30\" height=\"30\" stroke=\"none\" %C";
  const struct {
    const char *what;
    std::string markup;  // %F: the way's attributes
  } wrappings[] = {
      {"on the cover", std::string(cover) + " %F/>"},
      {"on a group", "<g %F>" + std::string(cover) + "/></g>"},
      {"on a group around a group", "<g %F><g>" + std::string(cover) + "/></g></g>"},
      {"on a use",
       "<defs><rect x=\"0\" y=\"0\" width=\"30\" height=\"30\" stroke=\"none\" %C "
       "id=\"k%N\"/></defs><use xlink:href=\"#k%N\" transform=\"translate(%X %Y)\" %F/>"},
  };
  // One cover drawn in A and in B through two uses (of the cover, of a symbol), translucent
  // through A's and opaque through B's: each copy as it is filled.
  const struct {
    const char *what;
    std::string a, b;  // %F: the way's attributes
  } shared[] = {
      {"on one of two uses",
       "<defs><rect x=\"0\" y=\"0\" width=\"30\" height=\"30\" stroke=\"none\" %C "
       "id=\"k%I\"/></defs><use xlink:href=\"#k%I\" transform=\"translate(%X %Y)\" %F/>",
       "<use xlink:href=\"#k%I\" transform=\"translate(%X %Y)\" %F/>"},
      {"on one of two uses of a symbol",
       "<defs><symbol id=\"y%I\" viewBox=\"0 0 15 15\"><rect width=\"15\" height=\"15\" "
       "stroke=\"none\" %C/></symbol></defs><use xlink:href=\"#y%I\" x=\"%X\" y=\"%Y\" "
       "width=\"30\" height=\"30\" %F/>",
       "<use xlink:href=\"#y%I\" x=\"%X\" y=\"%Y\" width=\"30\" height=\"30\" %F/>"},
  };
  std::vector<Cell> cells;
  for (const auto &w : ways) {
    for (const auto &wrapping : wrappings) {
      const std::string markup = With(wrapping.markup, "%C", w.fill);
      Cell c{std::string(w.what) + ", " + wrapping.what,
             gradients + std::string(under) + With(markup, "%F", w.translucent),
             gradients + std::string(under) + With(markup, "%F", w.opaque)};
      c.through = true;
      cells.push_back(c);
    }
    for (const auto &two : shared) {
      Cell c{std::string(w.what) + ", " + two.what,
             gradients + std::string(under) + With(With(two.a, "%C", w.fill), "%F", w.translucent),
             gradients + std::string(under) + With(With(two.b, "%C", w.fill), "%F", w.opaque)};
      c.through = true;
      cells.push_back(c);
    }
  }
  // Translucent in two paints through two uses (the second small, above A's place), opaque
  // through a third in B.
  const char *paints =
      "<defs><rect width=\"30\" height=\"30\" stroke=\"none\" id=\"p%I\"/></defs><use "
      "xlink:href=\"#p%I\" transform=\"translate(%X %Y)\" fill=\"#ccc\" fill-opacity=\"0.5\"/>"
      "<use xlink:href=\"#p%I\" transform=\"translate(%X %Y) translate(0 -33) scale(0.3)\" "
      "fill=\"#999\" fill-opacity=\"0.5\"/>";
  Cell two{"two paints through two uses, opaque through a third", std::string(under) + paints,
           std::string(under) +
               "<use xlink:href=\"#p%I\" transform=\"translate(%X %Y)\" fill=\"#ccc\"/>"};
  two.through = true;
  cells.push_back(two);
  // A sheet's !important fill on the cover.
  Cell kept{"a sheet's !important fill",
            "<style>.keep%N{fill:#ccc !important}</style>" + std::string(under) +
                With(cover, "%C", "class=\"keep%N\"") + " opacity=\"0.5\"/>",
            "<style>.keep%N{fill:#ccc !important}</style>" + std::string(under) +
                With(cover, "%C", "class=\"keep%N\"") + "/>"};
  kept.through = true;
  cells.push_back(kept);
  return cells;
}

std::string Page(const std::vector<Cell> &cells, const std::string &head) {
  std::string body;
  for (size_t i = 0; i < cells.size(); ++i) {
    const int x = static_cast<int>(i % kColumns) * kCell,
              y = static_cast<int>(i / kColumns) * kCell;
    // %N: the cell's number, A's or B's (for ids of their own); %I: the cell's, for both.
    const auto place = [&](const std::string &markup, int dx) {
      return With(
          With(With(With(markup, "%X", std::to_string(x + dx)), "%Y", std::to_string(y + 35)), "%N",
               std::to_string(i) + (dx < 50 ? "a" : "b")),
          "%I", std::to_string(i));
    };
    body += "<g fill=\"none\" stroke=\"black\" stroke-width=\"2\">" + place(cells[i].a, 10) +
            place(cells[i].b, 60) + "</g>\n";
  }
  return head +
         "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
         "xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" width=\"1000\" "
         "height=\"1000\" viewBox=\"0 0 1000 1000\">" +
         kSheet +
         "<defs><rect id=\"square\" width=\"30\" height=\"30\"/><g id=\"shown\"><rect "
         "width=\"30\" height=\"30\" visibility=\"visible\"/></g><mask id=\"black\"><rect "
         "x=\"-10\" y=\"-10\" width=\"2000\" height=\"2000\"/></mask></defs>"
         // The page's frame, by which the picture is placed.
         "<rect x=\"1\" y=\"1\" width=\"998\" height=\"998\" fill=\"none\" stroke=\"black\" "
         "stroke-width=\"2\"/>\n" +
         body + "</svg>\n";
}

class SvgShown : public ::testing::Test {
 protected:
  void SetUp() override {
    if (plat::FindProgram("inkscape").empty()) {
      GTEST_SKIP() << "Inkscape is not installed (scripts/install-deps.sh installs it)";
    }
    dspsim::UseLoopbackNetwork();
    ASSERT_TRUE(dsp_.Start(dspsim::LoopbackOptions("Shown", 117)));
    LQZDspDll link;
    ASSERT_TRUE(dspsim::WaitUntil([&] {
      uint32_t a;
      XAString n;
      return link.FindDsp("127.0.0.117", a, n);
    }));
    ctx_.o_dsp_addr_or_name = "Shown";
    ctx_.o_local_write = true;
    ctx_.o_dsp_display = false;
    ctx_.o_dest_dir = dir_.File("Show").c_str();
  }

  std::string Write(const std::string &name, const std::string &text) {
    const std::string path = dir_.File(name.c_str());
    std::ofstream(path, std::ios::binary) << text;
    if (const char *out = std::getenv("VZ_SVG_FAMILY_OUT")) {
      std::ofstream(std::string(out) + "/" + name, std::ios::binary) << text;
    }
    return path;
  }

  // Converts the family's page and checks every cell on the imported picture.
  void Check(const std::string &name, const std::vector<Cell> &cells, const std::string &head,
             CError *result = nullptr) {
    const std::string svg = Write(name, Page(cells, head));
    ctx_.imported = LPic();
    const CError e = ConvertFileGuarded(ctx_, svg.c_str(), XAString());
    ASSERT_FALSE(e.IsError()) << e.GetErrorText().Text();
    if (result) *result = e;
    // The page's frame: the lit points' bounds.
    const LPic &p = ctx_.imported;
    double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
    for (int i = 0; i < p.pointCount; ++i) {
      if (p.pointData[i].blank) continue;
      x0 = std::min(x0, p.pointData[i].x), x1 = std::max(x1, p.pointData[i].x);
      y0 = std::min(y0, p.pointData[i].y), y1 = std::max(y1, p.pointData[i].y);
    }
    ASSERT_LT(x0, x1);
    // How much of the lit moves lies in the box: samples one pixel apart.
    const auto litIn = [&](const LPic &pic, const Box &b) {
      int n = 0;
      const auto px = [&](const LPicPoint &q) { return (q.x - x0) / (x1 - x0) * 1000; };
      const auto py = [&](const LPicPoint &q) { return (y1 - q.y) / (y1 - y0) * 1000; };
      for (int i = 0; i + 1 < pic.pointCount; ++i) {
        const LPicPoint &q = pic.pointData[i], &r = pic.pointData[i + 1];
        if (q.blank) continue;
        const double length = std::hypot(px(r) - px(q), py(r) - py(q));
        const int steps = 1 + static_cast<int>(length);
        for (int k = 0; k <= steps; ++k) {
          const double t = static_cast<double>(k) / steps;
          const double x = px(q) + t * (px(r) - px(q)), y = py(q) + t * (py(r) - py(q));
          if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) ++n;
        }
      }
      return n;
    };
    const auto lit = [&](const Box &b) { return litIn(p, b); };
    std::string expected;
    for (size_t i = 0; i < cells.size(); ++i) {
      const Cell &c = cells[i];
      const double x = static_cast<double>(i % kColumns) * kCell,
                   y = static_cast<double>(i / kColumns) * kCell;
      const Box a{x + 4, y + 29, x + 46, y + 71}, b{x + 54, y + 29, x + 96, y + 71};
      if (c.through) {
        // The small square's box, inside the cover's outline.
        const Box square{x + 17, y + 42, x + 33, y + 58}, control{x + 67, y + 42, x + 83, y + 58};
        EXPECT_GT(litIn(ctx_.unhidden, square), 0) << c.what << ": the cover hides what it shows";
        EXPECT_EQ(litIn(ctx_.unhidden, control), 0) << c.what << ": the opaque cover hides nothing";
        expected += std::to_string(i) + "\tthrough\t" + c.what + "\n";
        continue;
      }
      EXPECT_GT(lit(b), 0) << c.what << ": the control is not drawn";
      if (!c.clipped) {
        EXPECT_EQ(lit(a) > 0, c.aShows) << c.what;
      } else {
        const Box kept{x + 10 + c.kept.x0 + 2, y + 35 + c.kept.y0, x + 10 + c.kept.x1 - 2,
                       y + 35 + c.kept.y1};
        const Box cut{x + 10 + c.kept.x1 + 3, y + 29, x + 46, y + 71};
        EXPECT_GT(lit(kept), 0) << c.what << ": what the clip keeps is not drawn";
        // Inkscape writes a clip as SAVEDC, a path and SELECTCLIPPATH; the metafile reader cuts.
        EXPECT_EQ(lit(cut), 0) << c.what << ": what the clip cuts is drawn";
      }
      expected += std::to_string(i) + "\t" +
                  (c.clipped  ? "clipped"
                   : c.aShows ? "shows"
                              : "hidden") +
                  "\t" + c.what + "\n";
    }
    if (const char *out = std::getenv("VZ_SVG_FAMILY_OUT")) {
      std::ofstream(std::string(out) + "/" + name + ".cells") << expected;
    }
  }

  vztest::TempDir dir_;
  dspsim::Controller dsp_;
  KeepingCtx ctx_;
};

TEST_F(SvgShown, WhatDoesNotShowIsNotDrawn) {
  vztest::ScopedEnv home("HOME", dir_.File("").c_str());  // Inkscape's own files stay private
  Check("hiding.svg", HidingCells(), "");
}

// Nothing from outside the file is drawn, however it is named; the result says what was not
// followed.
TEST_F(SvgShown, NothingFromOutsideTheFileIsDrawn) {
  vztest::ScopedEnv home("HOME", dir_.File("").c_str());
  const std::string folder = dir_.File("");
  const std::string far =
      "<rect id=\"far\" width=\"30\" height=\"30\" fill=\"none\" stroke=\"black\" "
      "stroke-width=\"2\"/>";
  Write("other.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\">" + far + "</svg>");
  Write("far.xml", far);
  CError result;
  Check("outside.svg", OutsideCells(folder.substr(0, folder.size() - 1)),
        "<!DOCTYPE svg [<!ENTITY far SYSTEM \"far.xml\">]>\n", &result);
  const std::string info = result.GetInfoText().Text();
  EXPECT_NE(info.find("(4 references)"), std::string::npos) << info;
  EXPECT_NE(info.find("entity \"far\" (\"far.xml\")"), std::string::npos) << info;
}

// Inkscape, run on the family of every location a drawing can name (svg_locations.h) under a
// system-call trace, touches no file the drawing names: every name leads into a folder of its
// own, which no traced call may name (an open, a stat, an access alike). The drawings' own folder
// is another, so that a name relative to Inkscape's private folder would show too.
TEST_F(SvgShown, InkscapeOpensNothingTheDrawingNames) {
  const std::string strace = plat::FindProgram("strace");
  if (strace.empty())
    GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
  vztest::ScopedEnv home("HOME", dir_.File("").c_str());
  namespace fs = std::filesystem;
  const fs::path bait = fs::path(dir_.Path()) / "bait", traces = fs::path(dir_.Path()) / "traces";
  fs::create_directories(bait);
  fs::create_directories(traces);
  const std::string wrapper = dir_.File("inkscape-traced");
  std::ofstream(wrapper) << "#!/bin/sh\nexec '" << strace << "' -f -qq -e trace=%file -o '"
                         << (traces / "run").string() << ".'$$ '" << plat::FindProgram("inkscape")
                         << "' \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  vztest::ScopedEnv traced("VZ_INKSCAPE", wrapper.c_str());
  const std::vector<vztest::LocationDrawing> family = vztest::OutsideLocationFamily(bait.string());
  for (size_t i = 0; i < family.size(); ++i) {
    for (const vztest::LocationCase &c : family[i].cases) {
      std::ofstream((bait / c.bait).string()) << "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect "
                                                 "id=\"x\" width=\"9\" height=\"9\"/></svg>";
    }
    const std::string svg = Write("locations" + std::to_string(i) + ".svg", family[i].svg);
    const CError e = ConvertFileGuarded(ctx_, svg.c_str(), XAString());
    ASSERT_FALSE(e.IsError()) << e.GetErrorText().Text();
    EXPECT_NE(std::string(e.GetInfoText().Text())
                  .find("Drawn without what the drawing takes from "
                        "outside its file ("),
              std::string::npos)
        << e.GetInfoText().Text();
  }
  int runs = 0;
  for (const fs::directory_entry &entry : fs::directory_iterator(traces)) {
    std::stringstream text;
    text << std::ifstream(entry.path()).rdbuf();
    const std::string trace = text.str();
    ++runs;
    // The trace holds Inkscape's own reading of the drawing.
    EXPECT_NE(trace.find("/in.svg"), std::string::npos) << entry.path();
    for (size_t at = trace.find(bait.string()); at != std::string::npos;
         at = trace.find(bait.string(), at + 1)) {
      const size_t begin = trace.rfind('\n', at) + 1;
      ADD_FAILURE() << "Inkscape reached outside the drawing: "
                    << trace.substr(begin, trace.find('\n', at) - begin);
    }
  }
  EXPECT_GE(runs, static_cast<int>(family.size()));
}

// A translucent fill hides nothing: what lies under it is drawn after hidden-line removal, as
// an opaque one of the same paint hides it.
TEST_F(SvgShown, TranslucentFillsHideNothing) {
  vztest::ScopedEnv home("HOME", dir_.File("").c_str());
  Check("translucent.svg", TranslucentCells(), "");
}

TEST_F(SvgShown, ClipsKeepWhatTheyShow) {
  vztest::ScopedEnv home("HOME", dir_.File("").c_str());
  Check("clips.svg", ClipCells(), "");
}

// A mask that cannot be drawn as it shows is refused by name, before Inkscape runs.
TEST_F(SvgShown, AMaskThatCannotBeDrawnAsItShowsIsRefused) {
  const struct {
    const char *mask;
    const char *why;
  } masks[] = {
      {"<linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"white\"/><stop offset=\"1\" "
       "stop-color=\"black\"/></linearGradient><mask id=\"m\"><rect width=\"100\" height=\"100\" "
       "fill=\"url(#g)\"/></mask>",
       "its <rect> is filled with url(#g) (a gradient or pattern)"},
      {"<mask id=\"m\"><rect width=\"100\" height=\"100\" fill=\"white\" "
       "fill-opacity=\"0.5\"/></mask>",
       "its <rect> is not a plain opaque fill"},
  };
  for (const auto &m : masks) {
    const CError e = ConvertFileGuarded(
        ctx_,
        Write("Masked.svg",
              std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" "
                          "height=\"100\">") +
                  m.mask + "<circle id=\"c\" r=\"40\" cx=\"50\" cy=\"50\" mask=\"url(#m)\"/></svg>")
            .c_str(),
        XAString());
    EXPECT_EQ(std::string(e.GetErrorText().Text()),
              std::string("The drawing's mask \"m\" on <circle id=\"c\"> cannot be drawn as it "
                          "shows: ") +
                  m.why + "!");
    EXPECT_TRUE(ctx_.inputRefused);
  }
}

}  // namespace file_svgshown_test
}  // namespace
