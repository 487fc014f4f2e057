// Bitmaps traced from end to end through the engine, with the controller stand-in on loopback:
// the shapes the tracer must get right (a "T", a ring, colour layers), the stage images and
// stopping after a stage, and real bitmaps of the corpus (TIFF, GIF, line art and logos).
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "controller/lqzdspdll.h"
#include "engine/emptyimport.h"
#include "picture/engine/lcvtctx.h"
#include "picture/import/wmftoemf.h"
#include "picture/ldxfparser.h"
#include "picture/lpic.h"
#include "platform/posix/dir.h"
#include "tests/engine/grey_files.h"
#include "tests/support/temp_dir.h"
#include "tools/dspsim/dspsim.h"
#include "tools/dspsim/loopback.h"
#include "tracer/tracebitmap.h"

namespace {
namespace file_trace_convert_test {

// Keeps the imported picture (before processing) and the numbers of the stage images.
class TraceCtx : public LCvtCtx {
 public:
  LPic imported;
  std::vector<int> stages;
  bool WantsPicture(int stage) override { return stage == kStageImported; }
  void OnPicture(int, LPic &picture) override { imported.Assign(picture); }
  bool WantsStageImage(int) override { return true; }
  void OnStageImage(int stage, const LHMemPtr &) override { stages.push_back(stage); }
};

// Keeps only the imported picture: no stage image is wanted, so the tracer takes its default road
// (blur and threshold in one pass), where TraceCtx takes the road of the stage images.
class PictureCtx : public LCvtCtx {
 public:
  LPic imported;
  bool WantsPicture(int stage) override { return stage == kStageImported; }
  void OnPicture(int, LPic &picture) override { imported.Assign(picture); }
};

using Point = std::pair<double, double>;
using Path = std::vector<Point>;

// The lit runs of a picture: a path ends at a point whose move onwards is dark.
std::vector<Path> Paths(const LPic &pic) {
  std::vector<Path> paths(1);
  for (int i = 0; i < pic.pointCount; ++i) {
    paths.back().emplace_back(pic.pointData[i].x, pic.pointData[i].y);
    if (pic.pointData[i].blank && i + 1 < pic.pointCount) paths.emplace_back();
  }
  if (paths.back().empty()) paths.pop_back();
  return paths;
}

// A 24-bit BMP file of w x h pixels coloured by colour(x, y) (0x00RRGGBB, y from the top).
std::string Bmp24(int w, int h, const std::function<uint32_t(int, int)> &colour) {
  const int stride = (3 * w + 3) / 4 * 4;
  std::string f;
  auto le = [&f](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  f += "BM";
  le(54 + stride * h, 4);
  le(0, 4);
  le(54, 4);
  le(40, 4);
  le(w, 4);
  le(h, 4);
  le(1, 2);
  le(24, 2);
  for (int i = 0; i < 6; ++i) le(0, 4);
  for (int y = h - 1; y >= 0; --y) {
    for (int x = 0; x < w; ++x) le(colour(x, y), 3);  // blue, green, red
    f.append(stride - 3 * w, '\0');
  }
  return f;
}

class TraceConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dspsim::UseLoopbackNetwork();
    ASSERT_TRUE(dsp_.Start(dspsim::LoopbackOptions("Tracer", 103)));
    LQZDspDll link;
    ASSERT_TRUE(dspsim::WaitUntil([&] {
      uint32_t a;
      XAString n;
      return link.FindDsp("127.0.0.103", a, n);
    }));
    ctx_.o_dsp_addr_or_name = "Tracer";
    ctx_.o_local_write = true;
    ctx_.o_dsp_display = false;
    ctx_.o_dest_dir = dir_.File("Show").c_str();
  }

  // Converts a BMP of the picture.
  CError TryBmp(const char *title, int w, int h, const std::function<uint32_t(int, int)> &f) {
    const std::string path = dir_.File(std::string(title) + ".bmp");
    vztest::PutFile(path, Bmp24(w, h, f));
    return ConvertFileGuarded(ctx_, path.c_str(), XAString());
  }

  // Converts a BMP of the picture; the picture file must be written.
  void ConvertBmp(const char *title, int w, int h, const std::function<uint32_t(int, int)> &f) {
    const CError e = TryBmp(title, w, h, f);
    EXPECT_FALSE(e.IsError()) << title << ": " << e.GetErrorText().Text();
    EXPECT_TRUE(PicWritten(title)) << title;
  }

  bool PicWritten(const char *title) {
    return plat::PathExists(dir_.File(std::string("Show.CATL/") + title + ".PIC"));
  }

  vztest::TempDir dir_;
  dspsim::Controller dsp_;
  TraceCtx ctx_;
};

constexpr uint32_t kWhite = 0xFFFFFF;

// Two diamonds (12 pixels from centre to tip) of one colour on another, 80 x 60 pixels.
std::function<uint32_t(int, int)> Diamonds(uint32_t ink, uint32_t ground) {
  return [=](int x, int y) {
    const bool in =
        std::abs(x - 20) + std::abs(y - 30) <= 12 || std::abs(x - 60) + std::abs(y - 30) <= 12;
    return in ? ink : ground;
  };
}

std::function<uint32_t(int, int)> Plain(uint32_t colour) {
  return [=](int, int) { return colour; };
}

// A "T" of strokes 5 pixels thick: the bar is one path running through the junction, the stem
// another that ends at the junction's centre (on the bar's middle line), not at its edge.
TEST_F(TraceConvertTest, TStemEndsAtTheJunctionCentre) {
  // 100 x 80: the bar covers rows 18..22 and columns 10..89, the stem columns 48..52 down to 69.
  ConvertBmp("Tee", 100, 80, [](int x, int y) {
    const bool bar = y >= 18 && y <= 22 && x >= 10 && x <= 89;
    const bool stem = x >= 48 && x <= 52 && y >= 18 && y <= 69;
    return bar || stem ? 0u : kWhite;
  });
  const std::vector<Path> paths = Paths(ctx_.imported);
  ASSERT_EQ(paths.size(), 2u);
  // Picture units: the longer side (100 pixels) spans -1..1, y up; pixel row r lies at
  // (40 - r) / 50 (rows counted from the top, the page centred).
  const double px = 2.0 / 100;
  const double barY = (40 - 20) * px, stemX = (50 - 50) * px;
  int bars = 0, stems = 0;
  for (const Path &p : paths) {
    const Point &a = p.front(), &b = p.back();
    if (std::fabs(a.second - b.second) < 2 * px) {
      ++bars;
      EXPECT_NEAR(a.second, barY, 1.5 * px);
      EXPECT_GT(std::fabs(a.first - b.first), 60 * px);
      continue;
    }
    ++stems;
    const Point &top = a.second > b.second ? a : b;
    EXPECT_NEAR(top.first, stemX, 1.5 * px);
    EXPECT_NEAR(top.second, barY, 1.0 * px);
  }
  EXPECT_EQ(bars, 1);
  EXPECT_EQ(stems, 1);
  ASSERT_TRUE(dsp_.WaitForRequests(1));
  EXPECT_GE(dsp_.Requests()[0].points.size(), 4u);
}

// A ring becomes one closed loop; the default stages arrive in their order, the bitmap first.
TEST_F(TraceConvertTest, RingIsOneClosedLoopAfterTheDefaultStages) {
  ConvertBmp("Ring", 90, 90, [](int x, int y) {
    const double r = std::hypot(x - 45.0, y - 45.0);
    return r >= 26 && r <= 31 ? 0u : kWhite;
  });
  const std::vector<Path> paths = Paths(ctx_.imported);
  ASSERT_EQ(paths.size(), 1u);
  const Path &loop = paths[0];
  ASSERT_GE(loop.size(), 8u);
  EXPECT_NEAR(loop.front().first, loop.back().first, 1e-9);
  EXPECT_NEAR(loop.front().second, loop.back().second, 1e-9);
  for (const Point &p : loop)
    EXPECT_NEAR(std::hypot(p.first, p.second), 28.5 * 2 / 90, 2.5 * 2 / 90);
  std::vector<int> distinct;
  for (int s : ctx_.stages)
    if (distinct.empty() || distinct.back() != s) distinct.push_back(s);
  EXPECT_EQ(distinct, (std::vector<int>{1, 2, 3, 5, 6, 7, 9, 14, 15, 16, 17, 19, 20}));
  ASSERT_TRUE(dsp_.WaitForRequests(1));
}

// Stopping after a stage image ends the conversion there: no picture, no frame, no error.
TEST_F(TraceConvertTest, StopAfterAStageImage) {
  ctx_.o_stop_after_bs = 5;
  const std::string path = dir_.File("Stop.bmp");
  vztest::PutFile(path, Bmp24(40, 30, [](int x, int) { return x >= 10 && x < 14 ? 0u : kWhite; }));
  const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
  EXPECT_FALSE(e.IsError()) << e.GetErrorText().Text();
  ASSERT_FALSE(ctx_.stages.empty());
  EXPECT_EQ(ctx_.stages.back(), 5);
  EXPECT_EQ(ctx_.imported.pointCount, 0);
  EXPECT_FALSE(plat::PathExists(dir_.File("Show.CATL/Stop.PIC")));
  EXPECT_EQ(dsp_.RequestCount(), 0u);
}

// Multi-pass colour mode traces one layer per colour: every path has one colour, and the red
// and the blue strokes come out in their own colours.
TEST_F(TraceConvertTest, MultiPassColourGivesOneColourPerLayer) {
  ctx_.o_trace_multipass_color_mode = true;
  ConvertBmp("Layers", 80, 60, [](int x, int y) {
    if (y >= 10 && y < 15 && x >= 5 && x < 75) return 0xFF0000u;  // red bar at the top
    if (y >= 40 && y < 45 && x >= 5 && x < 75) return 0x0000FFu;  // blue bar below
    return kWhite;
  });
  const LPic &pic = ctx_.imported;
  ASSERT_GT(pic.pointCount, 0);
  std::set<std::tuple<int, int, int>> colours;
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicColor &c = pic.pointData[i].color;
    colours.insert({c.r, c.g, c.b});
    // Upper points (the red bar) are red, lower ones blue.
    if (pic.pointData[i].y > 0) {
      EXPECT_GT(c.r, c.b) << i;
    } else {
      EXPECT_GT(c.b, c.r) << i;
    }
  }
  EXPECT_EQ(colours.size(), 2u);
  ASSERT_TRUE(dsp_.WaitForRequests(1));
}

// TIFF and GIF files of the corpus, and real line art and logos, convert within the time limit;
// the smallest files of one pixel (a dot as their trace) are refused as one colour.
TEST_F(TraceConvertTest, CorpusTiffGifAndLineArtConvert) {
  ctx_.o_time_limit_en = true;
  ctx_.o_time_limit = 30;
  const char *files[] = {
      "tiff/libtiff/minisblack-1c-8b.tiff",
      "tiff/libtiff/palette-1c-4b.tiff",
      "tiff/libtiff/rgb-3c-8b.tiff",
      "tiff/libtiff/quad-lzw-compat.tiff",
      "gif/libtiff-gif87a/palette-1c-8b.gif",
      "gif/gif-test-suite/static_nontransparent.gif",
      "svg/resvg-test-suite/shapes/path/M-C-S.png",
      "svg/resvg-test-suite/painting/stroke-linejoin/miter.png",
      "svg/resvg-test-suite/shapes/polyline/simple-case.png",
      "bmp/bmpsuite/g/pal8.bmp",
  };
  size_t converted = 0;
  for (const char *file : files) {
    const std::string path = vztest::CorpusPath(file);
    ctx_.stages.clear();
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    EXPECT_FALSE(e.IsError()) << file << ": " << e.GetErrorText().Text();
    EXPECT_FALSE(ctx_.abortFlag) << file;
    EXPECT_TRUE(!ctx_.stages.empty() && ctx_.stages.back() == 20) << file;
    ++converted;
  }
  ASSERT_TRUE(dsp_.WaitForRequests(converted));
  for (const auto &[file, grey] : {std::pair{"tiff/mathiasbynens-small/tiff.tif", 0},
                                   std::pair{"gif/mathiasbynens-small/gif-transparent.gif", 255}}) {
    const std::string path = vztest::CorpusPath(file);
    EXPECT_EQ(std::string(ConvertFileGuarded(ctx_, path.c_str(), XAString()).GetErrorText().Text()),
              "Nothing to draw: the bitmap is one colour (grey " + std::to_string(grey) + ")!")
        << file;
  }
  EXPECT_EQ(dsp_.RequestCount(), converted);
}

// Bitmaps whose content lies on transparent pixels: what they show is traced whatever its colour (a
// salmon square, light green circles), without a rectangle along the image's edge; an image that
// shows nothing (all transparent: white) is refused as one colour, with nothing written or sent.
// An opaque GIF is its pixels, as the same pixels in a PNG: the suite's light circle on a page of
// the screen's background colour (grey 169, just below the threshold 170) traces the page's edge
// too, in both.
TEST_F(TraceConvertTest, TransparentBitmapsTraceWhatTheyShow) {
  const struct {
    const char *file;
    bool shows;
    bool reachesEdge;  // the content itself is cut by the image's edge
    bool asBefore;     // the same picture as the case before (a GIF after its PNG frame)
  } cases[] = {
      {"frames/animated_transparent_loop_frames_out_of_bounds-1.png", true, false, false},
      {"frames/animated_transparent_loop_frames_out_of_bounds-2.png", true, false, false},
      {"frames/animated_transparent_loop_frames_out_of_bounds-3.png", true, true, false},
      {"frames/animated_transparent_firstframerestoreprev_loop-1.png", true, false, false},
      {"frames/animated_transparent_firstframerestoreprev_loop-2.png", true, false, false},
      {"frames/animated_transparent_firstframerestoreprev_loop-3.png", true, false, false},
      {"frames/static_transparent.png", true, false, false},
      {"frames/static_nontransparent.png", true, true, false},
      {"static_nontransparent.gif", true, true, true},
      {"frames/animated_loop-0.png", true, true, false},
      {"animated_loop.gif", true, true, true},
      {"static_transparent.gif", true, false, false},
      {"frames/animated_transparent_loop_frames_out_of_bounds-0.png", false, false, false},
      {"animated_transparent_loop_frames_out_of_bounds.gif", false, false, false},
  };
  size_t converted = 0;
  LPic before;
  for (const auto &c : cases) {
    const std::string path = vztest::CorpusPath(std::string("gif/gif-test-suite/") + c.file);
    before.Assign(ctx_.imported);
    ctx_.imported.Assign(LPic());
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    if (!c.shows) {
      EXPECT_STREQ(e.GetErrorText().Text(), "Nothing to draw: the bitmap is one colour (grey 255)!")
          << c.file;
      continue;
    }
    ASSERT_FALSE(e.IsError()) << c.file << ": " << e.GetErrorText().Text();
    ++converted;
    EXPECT_GT(ctx_.imported.pointCount, 0) << c.file;
    double reach = 0;
    for (int i = 0; i < ctx_.imported.pointCount; ++i) {
      reach = std::max({reach, std::fabs(ctx_.imported.pointData[i].x),
                        std::fabs(ctx_.imported.pointData[i].y)});
    }
    if (!c.reachesEdge) {
      EXPECT_LT(reach, 0.95) << c.file << ": a line along the image's edge";
    }
    if (c.asBefore) {
      ASSERT_EQ(ctx_.imported.pointCount, before.pointCount) << c.file;
      for (int i = 0; i < before.pointCount; ++i) {
        EXPECT_EQ(ctx_.imported.pointData[i].x, before.pointData[i].x) << c.file << " " << i;
        EXPECT_EQ(ctx_.imported.pointData[i].y, before.pointData[i].y) << c.file << " " << i;
      }
    }
  }
  ASSERT_TRUE(dsp_.WaitForRequests(converted));
  EXPECT_EQ(dsp_.RequestCount(), converted);
  EXPECT_FALSE(
      plat::PathExists(dir_.File("Show.CATL/animated_transparent_loop_frames_out_of_bounds.PIC")));
}

// A bitmap that traces to no line is refused with its reason, before the trace (only the input's
// stage image is made), and nothing is written or sent; the Threshold the text names makes the
// coloured ones trace. A frame of a video stays an empty frame.
TEST_F(TraceConvertTest, BitmapsThatTraceToNothingAreRefusedWithTheReason) {
  const struct {
    const char *title;
    std::function<uint32_t(int, int)> colour;
    const char *message;  // null: traced
    int threshold;        // the one the message asks for
  } cases[] = {
      {"Black", Plain(0), "Nothing to draw: the bitmap is one colour (grey 0)!", 0},
      {"White", Plain(kWhite), "Nothing to draw: the bitmap is one colour (grey 255)!", 0},
      {"RedOnBlack", Diamonds(0xFF0000, 0),
       "Nothing to draw: all of the bitmap lies below the threshold: \"Threshold\" 170 traces "
       "grey above 85, and its brightest grey is 76; raise \"Threshold\" to 180 or more!",
       180},
      {"PaleOnWhite", Diamonds(0xC8C8C8, kWhite),
       "Nothing to draw: all of the bitmap lies above the threshold: \"Threshold\" 170 traces "
       "grey below 170, and its darkest grey is 200; raise \"Threshold\" to 201 or more!",
       201},
      {"WhiteOnBlack", Diamonds(kWhite, 0), nullptr, 0},
  };
  size_t frames = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.title);
    ctx_.o_thresh = 170;
    ctx_.stages.clear();
    const CError e = TryBmp(c.title, 80, 60, c.colour);
    if (!c.message) {
      EXPECT_FALSE(e.IsError()) << e.GetErrorText().Text();
      EXPECT_TRUE(PicWritten(c.title));
      ASSERT_TRUE(dsp_.WaitForRequests(++frames));
      continue;
    }
    EXPECT_STREQ(e.GetErrorText().Text(), c.message);
    EXPECT_EQ(ctx_.stages, std::vector<int>{1});
    EXPECT_FALSE(PicWritten(c.title));
    EXPECT_EQ(dsp_.RequestCount(), frames);
    if (c.threshold == 0) continue;
    ctx_.o_thresh = c.threshold;
    ConvertBmp(c.title, 80, 60, c.colour);
    EXPECT_GT(Paths(ctx_.imported).size(), 1u);  // the two diamonds
    ASSERT_TRUE(dsp_.WaitForRequests(++frames));
  }
  // Wider than the trace planes: judged before the grey copy and the scaling.
  ctx_.o_thresh = 170;
  EXPECT_STREQ(TryBmp("Wide", kTraceMaxPicture + 100, 8, Plain(0x404040)).GetErrorText().Text(),
               "Nothing to draw: the bitmap is one colour (grey 64)!");
  const std::string black = Bmp24(40, 30, Plain(0));
  const CError e = ConvertFileGuarded(ctx_, dir_.File("Fade.avi").c_str(),
                                      BytesAsString(black.data(), static_cast<int>(black.size())));
  EXPECT_FALSE(e.IsError()) << e.GetErrorText().Text();
  EXPECT_TRUE(PicWritten("Fade"));
}

// The greys foretell a trace without ink only where it is so: the whole trace of every bitmap
// below, under every set of parameters, gives no line wherever the greys said it would.
TEST_F(TraceConvertTest, TheGreysForetellOnlyTracesWithoutInk) {
  const struct {
    const char *name;
    int w, h;
    std::function<uint32_t(int, int)> colour;
  } images[] = {
      {"black", 80, 60, Plain(0)},
      {"white", 80, 60, Plain(kWhite)},
      {"mid grey", 80, 60, Plain(0x808080)},
      {"red on black", 80, 60, Diamonds(0xFF0000, 0)},
      {"pale on white", 80, 60, Diamonds(0xC8C8C8, kWhite)},
      {"white on black", 80, 60, Diamonds(kWhite, 0)},
      {"tiny black", 2, 2, Plain(0)},
      {"wide black", kTraceMaxPicture + 100, 6, Plain(0)},
      {"wide dark grey", kTraceMaxPicture + 100, 6, Plain(0x505050)},
  };
  const struct {
    const char *name;
    std::function<void(LCvtCtx &)> set;
  } settings[] = {
      {"defaults", [](LCvtCtx &) {}},
      {"fixed polarity", [](LCvtCtx &c) { c.o_auto_invers = false; }},
      {"inverse", [](LCvtCtx &c) { c.o_auto_invers = false, c.o_invers = true; }},
      {"threshold 100", [](LCvtCtx &c) { c.o_thresh = 100; }},
      {"threshold 230", [](LCvtCtx &c) { c.o_thresh = 230; }},
      {"blur", [](LCvtCtx &c) { c.o_gaussian_en = true, c.o_gaussian = 2.0; }},
      {"holes", [](LCvtCtx &c) { c.o_bgnoise_en = true, c.o_bgnoise = 0; }},
      {"large holes", [](LCvtCtx &c) { c.o_bgnoise_en = true, c.o_bgnoise = 5000; }},
      {"outline", [](LCvtCtx &c) { c.o_outline_en = true, c.o_outline = 0; }},
      {"threshold 0", [](LCvtCtx &c) { c.o_thresh = 0; }},
      {"edges", [](LCvtCtx &c) { c.o_cedge = true, c.o_thresh = 0; }},
      {"colour layers", [](LCvtCtx &c) { c.o_trace_multipass_color_mode = true; }},
  };
  int foretold = 0;
  for (const auto &image : images) {
    const std::string bmp = Bmp24(image.w, image.h, image.colour);
    const XAString data = BytesAsString(bmp.data(), static_cast<int>(bmp.size()));
    for (const auto &setting : settings) {
      SCOPED_TRACE(std::string(image.name) + ", " + setting.name);
      TraceCtx ctx;
      ctx.o_dsp_addr_or_name = "Tracer";
      setting.set(ctx);
      LDxfParser engine(&ctx, nullptr);
      (void)engine.ImportBmp("Image.bmp", data);  // traced whole: stopInklessTrace is off
      ASSERT_FALSE(ctx.error.IsError()) << ctx.error.GetErrorText().Text();
      if (!engine.traceGreys.noInk) continue;
      ++foretold;
      EXPECT_EQ(engine.pic.pointCount, 0);
    }
  }
  // Black, white, the two kinds of diamonds and the wide black under most settings.
  EXPECT_GE(foretold, 30);
}

// Every raster format, TIFF in strips of one row and in one strip, with the shared grey writers.
const struct {
  const char *name;
  bool (*write)(const std::string &, const vztest::GreyPicture &);
  bool lossy;
} kGreyWriters[] = {
    {"tif",
     [](const std::string &f, const vztest::GreyPicture &p) {
       return vztest::WriteGreyTiff(f, p, 1);
     },
     false},
    {"tif",
     [](const std::string &f, const vztest::GreyPicture &p) { return vztest::WriteGreyTiff(f, p); },
     false},
    {"png", vztest::WriteGreyPng, false},
    {"bmp", vztest::WriteGreyBmp, false},
    {"gif", vztest::WriteGreyGif, false},
    {"jpg", vztest::WriteGreyJpeg, true},
};

// A valid file is read whole whatever its size: a black bar one row high across a white picture
// many times taller than the trace planes (16384 rows: eight to each of theirs) is drawn where it
// lies, in every format and strip layout, wherever its row falls among the rows the scaling puts
// together (offsets 0 to 7 from the start of their block). Speck removal is off: at the planes'
// scale the bar is a speck of a few pixels, which the default removal takes as noise.
TEST_F(TraceConvertTest, ABarOneRowHighAcrossATallPictureIsDrawn) {
  const struct { int w, h; } sizes[] = {{128, 16384}, {128, 20000}, {128, 30000}};
  using vztest::GreyPicture;
  ctx_.o_fgnoise_en = false;
  size_t converted = 0;
  for (const auto &size : sizes)
    for (const auto &format : kGreyWriters) {
      if (format.lossy) continue;
      const int bar = size.h / 2 + static_cast<int>(converted % 8);
      const std::string title = std::to_string(size.w) + "x" + std::to_string(size.h) + "-" +
                                std::to_string(converted) + "." + format.name;
      SCOPED_TRACE(title);
      const std::string path = dir_.File(title);
      GreyPicture picture{size.w, size.h, std::vector<uint8_t>(size_t{1} * size.w * size.h, 255)};
      std::fill_n(picture.greys.begin() + size_t{1} * bar * size.w, size.w, uint8_t{0});
      ASSERT_TRUE(format.write(path, picture));
      ctx_.imported.Assign(LPic());
      const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
      ASSERT_FALSE(e.IsError()) << e.GetErrorText().Text();
      ++converted;
      // Picture units: the height spans -1..1, y up; the bar's row lies at (h / 2 - bar) / (h / 2).
      ASSERT_GT(ctx_.imported.pointCount, 0);
      const double barY = (size.h / 2.0 - bar - 0.5) / (size.h / 2.0);
      for (int i = 0; i < ctx_.imported.pointCount; ++i)
        EXPECT_NEAR(ctx_.imported.pointData[i].y, barY, 0.002);
    }
  ASSERT_TRUE(dsp_.WaitForRequests(converted));
}

// A thin picture: a bar of ink down the middle column (or the two middle ones) of a w x h page,
// over the middle half of its rows; lying, the same turned a quarter (h x w).
vztest::GreyPicture ThinBar(int w, int h, bool lightInk, bool lying) {
  const uint8_t page = lightInk ? 0 : 255;
  vztest::GreyPicture p{w, h, std::vector<uint8_t>(size_t{1} * w * h, page)};
  for (int y = h / 4; y < 3 * h / 4; ++y)
    for (int x = (w - 1) / 2; x <= w / 2; ++x) p.greys[size_t{1} * y * w + x] = 255 - page;
  if (!lying) return p;
  vztest::GreyPicture turned{h, w, p.greys};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) turned.greys[size_t{1} * x * h + y] = p.Row(y)[x];
  return turned;
}

// The picture drew ThinBar(w, h, ..., lying) as its bar. In picture units the longer side spans
// -1..1, y up. Standing, the bar's rows h / 4 to 3h / 4 lie from -0.5 to 0.5, its columns c0 to c1
// from (c0 - w / 2) / (h / 2) to (c1 + 1 - w / 2) / (h / 2); lying, (x, y) of the picture is
// (-y, -x) of the standing one. The line may stray by one and a half pixels of the planes' copy
// (the blur and the thinning), and its ends may stop short by three.
void ExpectTheBar(const LPic &pic, int w, int h, bool lying) {
  const int c0 = (w - 1) / 2, c1 = w / 2;
  const double pixel = 2.0 / std::min(h, kTraceMaxPicture) * 1.5;
  const double x0 = (c0 - w / 2.0) / (h / 2.0), x1 = (c1 + 1 - w / 2.0) / (h / 2.0);
  double top = -1, bottom = 1;
  int lit = 0;
  for (int i = 0; i + 1 < pic.pointCount; ++i) {
    if (pic.pointData[i].blank) continue;
    ++lit;
    for (LPicPoint p : {pic.pointData[i], pic.pointData[i + 1]}) {
      if (lying) std::tie(p.x, p.y) = std::make_pair(-p.y, -p.x);
      EXPECT_GE(p.x, x0 - pixel);
      EXPECT_LE(p.x, x1 + pixel);
      EXPECT_GE(p.y, -0.5 - pixel) << "the page below the bar";
      EXPECT_LE(p.y, 0.5 + pixel) << "the page above the bar";
      top = std::max(top, p.y), bottom = std::min(bottom, p.y);
    }
  }
  ASSERT_GT(lit, 0);
  EXPECT_GT(top, 0.5 - 3 * pixel);
  EXPECT_LT(bottom, -0.5 + 3 * pixel);
}

// The thin pictures first seen drawing their page: 8 x 16384, 8 x 20000 and 16 x 30000 TIFFs in
// both strip layouts draw their bar as their 8 x 4096 twin does, the 8 x 4096 GIF and JPEG too
// (both were scaled to 2 x 1024 and refused), and an 8 x 32768 BMP is refused naming its size. On
// the road of the stage images (blur, then threshold); the family below takes the fused one.
TEST_F(TraceConvertTest, TallThinPicturesDrawTheirBar) {
  const struct {
    int w, h;
    const char *format;
  } cases[] = {{8, 4096, "tif"}, {8, 16384, "tif"}, {8, 20000, "tif"}, {16, 30000, "tif"},
               {8, 4096, "gif"}, {8, 4096, "jpg"},  {16, 16384, "jpg"}};
  size_t drawn = 0;
  for (const auto &c : cases)
    for (const auto &format : kGreyWriters) {
      if (std::string(format.name) != c.format) continue;
      const std::string title = "bar" + std::to_string(drawn);
      SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " " + title);
      const std::string path = dir_.File(title + "." + format.name);
      ASSERT_TRUE(format.write(path, ThinBar(c.w, c.h, false, false)));
      ctx_.imported.Assign(LPic());
      const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
      ASSERT_FALSE(e.IsError()) << e.GetErrorText().Text();
      ++drawn;
      ExpectTheBar(ctx_.imported, c.w, c.h, false);
    }
  ASSERT_TRUE(dsp_.WaitForRequests(drawn));
  EXPECT_EQ(drawn, 11u);
  const std::string bmp = dir_.File("tall.bmp");
  ASSERT_TRUE(vztest::WriteGreyBmp(bmp, ThinBar(8, 32768, false, false)));
  EXPECT_STREQ(ConvertFileGuarded(ctx_, bmp.c_str(), XAString()).GetErrorText().Text(),
               "Read error: the BMP image is too large (8 x 32768 pixels)!");
}

// A picture's ink is what is drawn whatever its shape: a bar down the middle columns of a
// picture, over the middle half of its rows (black on white, or white on black), is drawn as the
// bar, never as the page beside it, or the picture is refused as too small naming the file's size,
// for every width of 1 to 16 pixels, at heights within the trace planes and above them (where the
// planes' copy is one to three pixels wide, every pixel or most on its border), through every
// raster reader and TIFF strip layout.
class ThinPictureTest : public TraceConvertTest, public ::testing::WithParamInterface<int> {};

TEST_P(ThinPictureTest, TheInkIsDrawnWhateverThePicturesWidth) {
  using vztest::GreyPicture;
  const int h = GetParam();
  PictureCtx ctx;
  ctx.o_dsp_addr_or_name = ctx_.o_dsp_addr_or_name;
  ctx.o_local_write = true;
  ctx.o_dsp_display = false;
  ctx.o_dest_dir = ctx_.o_dest_dir;
  size_t drawn = 0, tried = 0;
  int n = 0;
  for (int w = 1; w <= 16; ++w)
    for (const auto &format : kGreyWriters) {
      // Both polarities and both orientations (a standing picture, or the same lying: turned a
      // quarter), mixed over the widths and the formats so that each format meets all four.
      const bool lightInk = (w + n) % 2 == 1, lying = w / 2 % 2 == 1;
      const GreyPicture picture = ThinBar(w, h, lightInk, lying);
      const std::string title = "thin" + std::to_string(++n);
      const std::string size = std::to_string(picture.w) + " x " + std::to_string(picture.h);
      SCOPED_TRACE(size + " " + format.name + (lightInk ? " light ink" : " dark ink") + " (" +
                   title + ")");
      const std::string path = dir_.File(title + "." + format.name);
      ASSERT_TRUE(format.write(path, picture));
      ctx.imported.Assign(LPic());
      const CError e = ConvertFileGuarded(ctx, path.c_str(), XAString());
      ++tried;
      if (e.IsError()) {
        const std::string text = e.GetErrorText().Text();
        EXPECT_NE(text.find("the bitmap is " + size + " pixels, too small"), std::string::npos)
            << text;
        EXPECT_LT(w, kLeastFigureSide) << text;
        EXPECT_FALSE(PicWritten(title.c_str()));
        continue;
      }
      ++drawn;
      EXPECT_TRUE(PicWritten(title.c_str()));
      ExpectTheBar(ctx.imported, w, h, lying);
    }
  // Every width that can hold a figure is drawn.
  EXPECT_EQ(drawn, tried * (16 - kLeastFigureSide + 1) / 16);
  ASSERT_TRUE(dsp_.WaitForRequests(drawn));
}

// Within the planes; twice their height (the copy a quarter to half the width); eight times it
// (the copy one pixel wide at every width).
INSTANTIATE_TEST_SUITE_P(Heights, ThinPictureTest, ::testing::Values(48, 4096, 16384));

// What a conversion of a bitmap gave: a refusal with a text and no picture written, or a picture
// that is no dot (its lit moves span 2 pixels or more, pixel in picture units) and draws only
// inside the box (picture units) where the bitmap's figure lies: never the image's rectangle.
void ExpectRefusedOrInside(const CError &e, bool written, const LPic &imported, double pixel,
                           double boxX, double boxY) {
  if (e.IsError()) {
    EXPECT_GT(std::strlen(e.GetErrorText().Text()), 20u);
    EXPECT_FALSE(written);
    return;
  }
  EXPECT_TRUE(written);
  double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
  int lit = 0;
  for (int i = 0; i + 1 < imported.pointCount; ++i) {
    if (imported.pointData[i].blank) continue;
    ++lit;
    for (const LPicPoint &p : {imported.pointData[i], imported.pointData[i + 1]}) {
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y),
      y1 = std::max(y1, p.y);
      EXPECT_LT(std::fabs(p.x), boxX) << "a line outside the figure (the image's edge)";
      EXPECT_LT(std::fabs(p.y), boxY) << "a line outside the figure (the image's edge)";
    }
  }
  EXPECT_GT(lit, 0);
  EXPECT_GE(std::max(x1 - x0, y1 - y0), 2 * pixel) << "a dot";
}

// The bitmaps of tests/fixtures/pages (make_pages.sh), written by an image program: one colour
// at the smallest sizes and as a grey page, and a disc a little lighter than a page of a grey the
// default threshold makes both dark and light. Each is refused with its text, leaving the good
// picture of its name in the catalog as it was, or traced as its disc.
TEST_F(TraceConvertTest, OneColourAndGreyPageFilesAreRefusedOrTracedAsTheirFigure) {
  const std::string folder = vztest::FixturePath("pages") + "/";
  const std::string good = Bmp24(90, 90, [](int x, int y) {
    const double r = std::hypot(x - 45.0, y - 45.0);
    return r >= 26 && r <= 31 ? 0u : kWhite;
  });
  const struct {
    const char *file;
    const char *message;  // null: traced
  } cases[] = {
      {"white-1x1.bmp", "Nothing to draw: the bitmap is one colour (grey 255)!"},
      {"black-1x1.bmp", "Nothing to draw: the bitmap is one colour (grey 0)!"},
      {"white-2x2.bmp", "Nothing to draw: the bitmap is one colour (grey 255)!"},
      {"grey-1x1.png", "Nothing to draw: the bitmap is one colour (grey 128)!"},
      {"white-1x2.gif", "Nothing to draw: the bitmap is one colour (grey 255)!"},
      {"page-777777.png", "Nothing to draw: the bitmap is one colour (grey 119)!"},
      {"page-202020.png", "Nothing to draw: the bitmap is one colour (grey 32)!"},
      {"disc-8a8a8a-on-777777.png", nullptr},
      {"disc-a0a0a0-on-777777.png", nullptr},
  };
  size_t frames = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string name = c.file;
    const std::string ext = name.substr(name.rfind('.'));
    // A good picture of the same name in the catalog first.
    const std::string ringPath = dir_.File("ring.bmp");
    vztest::PutFile(ringPath, good);
    ASSERT_FALSE(ConvertFileGuarded(ctx_, ringPath.c_str(), XAString()).IsError());
    ASSERT_TRUE(dsp_.WaitForRequests(++frames));
    const std::string pic = dir_.File("Show.CATL/ring.PIC");
    const std::string ring = vztest::FileBytes(pic);
    ASSERT_GT(ring.size(), 100u);
    const std::string path = dir_.File("ring" + ext);
    vztest::PutFile(path, vztest::FileBytes(folder + name));
    ctx_.imported.Assign(LPic());
    const CError e = ConvertFileGuarded(ctx_, path.c_str(), XAString());
    if (c.message) {
      EXPECT_STREQ(e.GetErrorText().Text(), c.message);
      EXPECT_TRUE(ctx_.inputRefused);
      EXPECT_EQ(vztest::FileBytes(pic), ring);
      EXPECT_EQ(dsp_.RequestCount(), frames);
      continue;
    }
    ASSERT_FALSE(e.IsError()) << e.GetErrorText().Text();
    ASSERT_TRUE(dsp_.WaitForRequests(++frames));
    // The disc: 90 pixels across the centre of 400 x 300 (200 picture units a side).
    ExpectRefusedOrInside(e, true, ctx_.imported, 2.0 / 400, 0.5, 0.5);
    EXPECT_NE(vztest::FileBytes(pic), ring);
  }
}

// No bitmap traces to its own rectangle or to a lone dot, through every raster reader and both
// roads of the threshold: pictures of one grey at every size (refused naming the grey), a pixel of
// another grey at the smallest sizes and squares of 1 to 3 pixels on 40 x 30 (refused: a dot at
// best), and a ring 4 pixels wide on a page, for pages of
// every grey and figures from 6 to 100 greys lighter or darker (traced inside the ring or refused
// with a text; on a page the threshold makes both dark and light, a ring 12 greys off or more is
// traced).
TEST_F(TraceConvertTest, NoBitmapTracesToItsRectangleOrALoneDot) {
  using vztest::GreyFormat;
  using vztest::GreyPicture;
  auto flat = [](int w, int h, int grey) {
    return GreyPicture{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, grey)};
  };
  struct Case {
    std::string what;
    GreyPicture picture;
    int page, figure;  // figure -1: none
    bool disc;
  };
  std::vector<Case> cases;
  const int sizes[][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 3}, {4, 4}, {40, 30}};
  for (int page = 0; page <= 255; page += 15) {
    for (const auto &s : sizes)
      cases.push_back({"flat " + std::to_string(s[0]) + "x" + std::to_string(s[1]),
                       flat(s[0], s[1], page), page, -1, false});
    const int other = page < 128 ? 255 - page / 2 : page / 2;
    for (const auto &s : sizes) {
      if (s[0] * s[1] < 2 || s[0] >= kLeastFigureSide) continue;
      GreyPicture p = flat(s[0], s[1], page);
      p.greys[p.greys.size() / 2] = static_cast<uint8_t>(other);
      cases.push_back({"a pixel in " + std::to_string(s[0]) + "x" + std::to_string(s[1]), p, page,
                       other, false});
    }
  }
  for (int page = 0; page <= 255; page += 51) {
    for (const int side : {1, 2, 3}) {
      GreyPicture p = flat(40, 30, page);
      const int figure = page < 128 ? 255 : 0;
      for (int y = 14; y < 14 + side; ++y)
        for (int x = 19; x < 19 + side; ++x) p.greys[size_t(y) * 40 + x] = uint8_t(figure);
      cases.push_back({"a square of " + std::to_string(side), p, page, figure, false});
    }
  }
  for (int page = 0; page <= 255; page += 17) {
    for (const int step : {-100, -40, -19, -12, -6, 6, 12, 19, 40, 100}) {
      const int figure = page + step;
      if (figure < 0 || figure > 255) continue;
      GreyPicture p = flat(40, 30, page);
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
          if (const double r = std::hypot(x - 19.5, y - 14.5); r >= 6 && r <= 9)
            p.greys[size_t(y) * 40 + x] = uint8_t(figure);
      cases.push_back({"ring", p, page, figure, true});
    }
  }
  PictureCtx fused;
  fused.o_dsp_addr_or_name = ctx_.o_dsp_addr_or_name;
  fused.o_local_write = true;
  fused.o_dsp_display = false;
  fused.o_dest_dir = ctx_.o_dest_dir;
  int n = 0;
  for (const GreyFormat format : {GreyFormat::kBmp, GreyFormat::kPng, GreyFormat::kJpeg,
                                  GreyFormat::kGif, GreyFormat::kTiff}) {
    const bool lossless = format != GreyFormat::kJpeg;
    for (const Case &c : cases) {
      for (const bool staged : {false, true}) {
        // The road of the stage images for the lossless formats' rings alone: the rest is the
        // same before the threshold.
        if (staged && (!c.disc || !lossless)) continue;
        const std::string title = "p" + std::to_string(++n);
        SCOPED_TRACE(std::string(vztest::ExtensionOf(format)) + " " + c.what + " page " +
                     std::to_string(c.page) + " figure " + std::to_string(c.figure) +
                     (staged ? " (stage images)" : ""));
        const std::string path = dir_.File(title + "." + vztest::ExtensionOf(format));
        ASSERT_TRUE(vztest::WriteGrey(format, path, c.picture));
        LCvtCtx &ctx = staged ? static_cast<LCvtCtx &>(ctx_) : fused;
        LPic &imported = staged ? ctx_.imported : fused.imported;
        imported.Assign(LPic());
        const CError e = ConvertFileGuarded(ctx, path.c_str(), XAString());
        ExpectRefusedOrInside(e, PicWritten(title.c_str()), imported, 2.0 / 40, 0.55, 0.55);
        if (c.figure < 0) {
          const std::string text = e.GetErrorText().Text();
          if (lossless) {
            EXPECT_EQ(text, "Nothing to draw: the bitmap is one colour (grey " +
                                std::to_string(c.page) + ")!");
          } else {
            EXPECT_EQ(text.rfind("Nothing to draw: the bitmap is one colour (grey ", 0), 0u)
                << text;
          }
        } else if (!c.disc) {
          EXPECT_TRUE(e.IsError());
        } else if (lossless && c.page >= 86 && c.page <= 169 && std::abs(c.figure - c.page) >= 12) {
          EXPECT_FALSE(e.IsError()) << e.GetErrorText().Text();
        }
      }
    }
  }
}

// A bitmap larger than the trace planes is shrunk keeping what it shows: over a family of
// patterns finer than the shrink's blocks (one-pixel squares, one-pixel stripes), alone or with a
// disc of either tone on them, in every raster format that reaches the shrink, a disc is traced
// where it lies, and a refusal says what the file holds (its size and greys), never that it is
// one colour.
TEST_F(TraceConvertTest, AShrunkBitmapKeepsWhatItShows) {
  using vztest::GreyFormat;
  using vztest::GreyPicture;
  PictureCtx ctx;
  ctx.o_dsp_addr_or_name = ctx_.o_dsp_addr_or_name;
  ctx.o_local_write = true;
  ctx.o_dsp_display = false;
  ctx.o_dest_dir = ctx_.o_dest_dir;
  const int side = 2 * kTraceMaxPicture + 4;  // every block two pixels or three
  enum class Pattern { kSquares, kStripes };
  enum class Disc { kNone, kWhite, kBlack };
  int n = 0;
  for (const Pattern pattern : {Pattern::kSquares, Pattern::kStripes}) {
    for (const Disc disc : {Disc::kNone, Disc::kWhite, Disc::kBlack}) {
      GreyPicture p{side, side, std::vector<uint8_t>(size_t{1} * side * side)};
      for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
          const bool white = pattern == Pattern::kSquares ? (x + y) % 2 == 0 : x % 2 == 0;
          uint8_t grey = white ? 255 : 0;
          // A disc of a quarter of the picture across, about its middle.
          if (disc != Disc::kNone && std::hypot(x - side / 2.0, y - side / 2.0) < side / 8.0)
            grey = disc == Disc::kWhite ? 255 : 0;
          p.greys[size_t(y) * side + x] = grey;
        }
      }
      for (const GreyFormat format : {GreyFormat::kPng, GreyFormat::kTiff, GreyFormat::kGif}) {
        const std::string title = "s" + std::to_string(++n);
        SCOPED_TRACE(std::string(vztest::ExtensionOf(format)) +
                     (pattern == Pattern::kSquares ? " squares" : " stripes") +
                     (disc == Disc::kNone    ? ""
                      : disc == Disc::kWhite ? ", white disc"
                                             : ", black disc"));
        const std::string path = dir_.File(title + "." + vztest::ExtensionOf(format));
        ASSERT_TRUE(vztest::WriteGrey(format, path, p));
        ctx.imported.Assign(LPic());
        const CError e = ConvertFileGuarded(ctx, path.c_str(), XAString());
        const std::string text = e.GetErrorText().Text();
        if (disc != Disc::kNone) {
          // The disc, a quarter of the frame across (half a frame unit): its trace spans it.
          ASSERT_FALSE(e.IsError()) << text;
          ExpectRefusedOrInside(e, PicWritten(title.c_str()), ctx.imported, 0.01, 0.3, 0.3);
          double x0 = 1, x1 = -1;
          for (int i = 0; i < ctx.imported.pointCount; ++i)
            x0 = std::min(x0, ctx.imported.pointData[i].x),
            x1 = std::max(x1, ctx.imported.pointData[i].x);
          EXPECT_GT(x1 - x0, 0.4);
          continue;
        }
        if (!e.IsError()) continue;
        EXPECT_EQ(text.find("one colour"), std::string::npos) << text;
        const std::string held = "the bitmap's " + std::to_string(side) + " x " +
                                 std::to_string(side) + " pixels, of greys 0 to 255, traced shrunk";
        EXPECT_NE(text.find(held), std::string::npos) << text;
      }
    }
  }
}

// A grey page the threshold makes both dark and light, with a ring too faint to be told from it
// (under 8 greys off): refused naming the page's grey and the setting that traces the ring, and
// that setting traces it.
TEST_F(TraceConvertTest, AFaintFigureOnAGreyPageNamesTheSettingThatTracesIt) {
  const struct {
    int ring;
    const char *message;
    int threshold;
    bool inverse;
  } cases[] = {
      {124,
       "Nothing to draw: the bitmap's page is grey 119, which \"Threshold\" 170 makes both dark "
       "and light, and nothing on it differs from the page by 8 greys or more (its greys lie from "
       "119 to 124); \"Threshold\" 134 with \"Auto Inverse\" off traces what is lighter than "
       "the page (grey above 121)!",
       134, false},
      {114,
       "Nothing to draw: the bitmap's page is grey 119, which \"Threshold\" 170 makes both dark "
       "and light, and nothing on it differs from the page by 8 greys or more (its greys lie from "
       "114 to 119); \"Threshold\" 117 with \"Auto Inverse\" off and \"Inverse\" on traces "
       "what is darker than the page (grey below 117)!",
       117, true},
  };
  size_t frames = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ring);
    auto ring = [&](int x, int y) {
      const double r = std::hypot(x - 19.5, y - 14.5);
      const uint32_t g = static_cast<uint32_t>(r >= 6 && r <= 9 ? c.ring : 119);
      return g * 0x010101u;
    };
    const std::string title = "Faint" + std::to_string(c.ring);
    ctx_.o_thresh = 170;
    ctx_.o_auto_invers = true;
    ctx_.o_invers = false;
    EXPECT_STREQ(TryBmp(title.c_str(), 40, 30, ring).GetErrorText().Text(), c.message);
    EXPECT_FALSE(PicWritten(title.c_str()));
    ctx_.o_thresh = c.threshold;
    ctx_.o_auto_invers = false;
    ctx_.o_invers = c.inverse;
    ConvertBmp(title.c_str(), 40, 30, ring);
    ExpectRefusedOrInside(CError(), true, ctx_.imported, 2.0 / 40, 0.55, 0.55);
    ASSERT_TRUE(dsp_.WaitForRequests(++frames));
  }
}

}  // namespace file_trace_convert_test
}  // namespace
