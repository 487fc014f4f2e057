// Loading bitmaps into the trace planes and the tracer's main routine: stages, stop-after,
// coordinates with aspect and mirroring, and the colour layers.
#include <algorithm>
#include <set>

#include "picture/bitmap/lhbitmap.h"
#include "picture/lpic.h"
#include "tests/tracer/tracer_test_support.h"

namespace {
namespace file_tracer_test {

// Asks for the image of each stage and logs the stage numbers in the order they arrive, so a test
// can check which steps ran and in what order. The log is not cleared between traces, so a test
// that compares it needs a fresh object.
class RecordingCtx : public LCvtCtx {
 public:
  std::vector<int> stages;
  bool WantsStageImage(int) override { return true; }
  void OnStageImage(int stage, const LHMemPtr &) override { stages.push_back(stage); }
};

// Line art: a white page with black strokes (a cross of two bars and a frame).
int32_t LineArt(int x, int y) {
  // One bar covers rows 30 to 33 over columns 10 to 89, the other columns 48 to 51 over rows 5 to
  // 59. Both are 4 px thick and they cross in the 4 x 4 square at (48, 30).
  const bool bar =
      (y >= 30 && y < 34 && x >= 10 && x < 90) || (x >= 48 && x < 52 && y >= 5 && y < 60);
  return bar ? 0 : 0xFFFFFF;
}

TEST(LoadBitmap, SizesAreScaledDownOnly) {
  LCvtCtx ctx;
  auto t = LTraceBitmap::Make();
  struct Case {
    // The expected size tw x th leaves out the border. The longer side is capped at 2046 and the
    // other follows in proportion, rounded down: 1000 * 2046 / 4000 = 511.5 gives 511. A 30 x 20
    // bitmap keeps its size.
    int w, h, tw, th;
  } cases[] = {
      {4000, 1000, 2046, 511}, {1000, 4000, 511, 2046}, {2046, 2046, 2046, 2046}, {30, 20, 30, 20}};
  for (const Case &c : cases) {
    LHMemPtr bitmap = LHBitmap::CreateIndexed8("b", c.w, c.h);
    ASSERT_TRUE(t->LoadBitmap(ctx, bitmap, nullptr));
    // The plane has one extra pixel on each side of the image, hence the 2.
    EXPECT_EQ(t->width, c.tw + 2) << c.w << "x" << c.h;
    EXPECT_EQ(t->height, c.th + 2) << c.w << "x" << c.h;
  }
}

TEST(LoadBitmap, OnePixelFillsTheBorderAndColoursArePacked) {
  LCvtCtx ctx;
  auto t = LTraceBitmap::Make();
  auto c = LTraceBitmap::Make();
  LHMemPtr one = RgbBitmap(1, 1, [](int, int) { return 0x00FF8040; });
  ASSERT_TRUE(t->LoadBitmap(ctx, one, c.get()));
  ASSERT_EQ(t->width, 3);
  // The weights sum to 1024, so the shift by 10 divides by their total and white stays 255. Here
  // (78030 + 76928 + 7488) >> 10 = 158.
  const int grey = (306 * 255 + 601 * 0x80 + 117 * 0x40) >> 10;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(t->Pixel(x, y), grey);
      EXPECT_EQ(c->Level(x, y), 0x00FF8040);
    }
  // An empty bitmap leaves the 3 x 3 image of zeros and reports it.
  EXPECT_FALSE(t->LoadBitmap(ctx, LHMemPtr(), nullptr));
  // The same plane still held the grey pixel from the load above, so the zeros show that a refused
  // load also clears what was there.
  EXPECT_EQ(t->width, 3);
  EXPECT_EQ(t->Pixel(0, 0), 0);
}

TEST(TraceBitmap, DefaultStagesAndALineArtResult) {
  RecordingCtx ctx;
  auto t = LTraceBitmap::Make();
  ASSERT_TRUE(t->LoadBitmap(ctx, RgbBitmap(100, 64, LineArt), nullptr));
  LPic pic;
  LTraceBoxes boxes;
  ASSERT_TRUE(TraceBitmapInto(ctx, *t, nullptr, pic, boxes));
  std::vector<int> distinct;
  // Only neighbouring repeats are merged, as a stage may deliver several images in a row. A stage
  // that came back after another one would still show up in the list and fail the comparison.
  for (int s : ctx.stages)
    if (distinct.empty() || distinct.back() != s) distinct.push_back(s);
  // Stages 4, 8, 10, 11, 13, 18 and 21 do not belong to the default road;
  // EveryStepVariantTracesTheLineArt turns on the options that bring them.
  EXPECT_EQ(distinct, (std::vector<int>{2, 3, 5, 6, 7, 9, 14, 15, 16, 17, 19, 20}));
  // The two crossing bars run through the crossing: two straight paths.
  int paths = 0;
  // The blank flag is set on the last point of a path, so the sum of the flags is the number of
  // paths.
  for (int i = 0; i < pic.pointCount; ++i) paths += pic.pointData[i].blank;
  EXPECT_EQ(paths, 2);
  // The longer side spans -1..1; every point lies inside the frame.
  EXPECT_DOUBLE_EQ(boxes.frameBox[0], -1.0);
  EXPECT_DOUBLE_EQ(boxes.frameBox[1], 1.0);
  // The frame box is ordered left, right, bottom, top. The shorter side is scaled by the same
  // factor as the longer one: 64 / 100 = 0.64.
  EXPECT_DOUBLE_EQ(boxes.frameBox[2], -0.64);
  EXPECT_DOUBLE_EQ(boxes.frameBox[3], 0.64);
  for (int i = 0; i < pic.pointCount; ++i) {
    EXPECT_LE(std::abs(pic.pointData[i].x), 1.0);
    EXPECT_LE(std::abs(pic.pointData[i].y), 0.64);
  }
}

TEST(TraceBitmap, StopAfterAStage) {
  RecordingCtx ctx;
  ctx.o_stop_after_bs = 5;
  auto t = LTraceBitmap::Make();
  ASSERT_TRUE(t->LoadBitmap(ctx, RgbBitmap(100, 64, LineArt), nullptr));
  LPic pic;
  LTraceBoxes boxes;
  // A requested stop also returns false, just as a failure would; only the error state tells the
  // two apart. The image of the stage stopped at is still delivered.
  EXPECT_FALSE(TraceBitmapInto(ctx, *t, nullptr, pic, boxes));
  EXPECT_EQ(ctx.stages.back(), 5);
  EXPECT_FALSE(ctx.error.IsError());
}

TEST(TraceBitmap, AspectAndMirroring) {
  struct Case {
    bool en;
    double ax, ay;
    // With the aspect enabled, 4:3 shapes the frame although the page is square: 3 / 4 = 0.75.
    // With it disabled the bitmap's own proportions hold, but the signs still count: a negative
    // value swaps the two ends of its axis, so left becomes 1 and right -1.
    double frame[4];
  } cases[] = {{true, 4, 3, {-1, 1, -0.75, 0.75}},
               {false, -4, 3, {1, -1, -1, 1}},
               {false, 4, -3, {-1, 1, 1, -1}}};
  for (const Case &c : cases) {
    LCvtCtx ctx;
    ctx.o_aspect_en = c.en;
    ctx.o_aspect_x = c.ax;
    ctx.o_aspect_y = c.ay;
    auto t = LTraceBitmap::Make();
    // A square page with one short stroke near the left edge.
    ASSERT_TRUE(t->LoadBitmap(ctx,
                              RgbBitmap(40, 40,
                                        [](int x, int y) {
                                          // The whole stroke lies in columns 4 to 6, far from the
                                          // centre at 20, so whichever of its points comes first
                                          // has the sign of its side.
                                          return (x >= 4 && x < 7 && y >= 10 && y < 30) ? 0
                                                                                        : 0xFFFFFF;
                                        }),
                              nullptr));
    LPic pic;
    LTraceBoxes boxes;
    ASSERT_TRUE(TraceBitmapInto(ctx, *t, nullptr, pic, boxes));
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(boxes.frameBox[i], c.frame[i]) << c.ax << " " << i;
    ASSERT_GT(pic.pointCount, 0);
    // The stroke lies left of the centre, or right of it when x is mirrored.
    EXPECT_EQ(pic.pointData[0].x<0, c.ax> 0);
  }
}

TEST(TraceBitmap, MultiPassColourGivesOneColourPerLayer) {
  RecordingCtx ctx;
  ctx.o_trace_multipass_color_mode = true;
  auto t = LTraceBitmap::Make();
  auto c = LTraceBitmap::Make();
  auto colours = [](int x, int y) {
    if (y >= 10 && y < 14 && x >= 5 && x < 55) return 0x00FF0000;
    if (y >= 30 && y < 34 && x >= 5 && x < 55) return 0x000000FF;
    return 0x00FFFFFF;
  };
  ASSERT_TRUE(t->LoadBitmap(ctx, RgbBitmap(60, 44, colours), c.get()));
  LPic pic;
  LTraceBoxes boxes;
  ASSERT_TRUE(TraceBitmapInto(ctx, *t, c.get(), pic, boxes));
  std::set<std::tuple<int, int, int>> seen;
  for (int i = 0; i < pic.pointCount; ++i) {
    const LPicColor &k = pic.pointData[i].color;
    seen.insert({k.r, k.g, k.b});
  }
  // White is not in the set: the page colour must not get a layer of its own.
  EXPECT_EQ(seen, (std::set<std::tuple<int, int, int>>{{255, 0, 0}, {0, 0, 255}}));
  // The red layer (met first in raster order) comes first.
  EXPECT_EQ(pic.pointData[0].color.r, 255);
}

TEST(StageBitmaps, MarkerPaletteAndLowByte) {
  // The level 0x102 does not fit a byte, so the bitmap keeps its low byte, 2, which is also the
  // index of the marker colour in the palette.
  auto image = BlankImage(4, 3, 0x102, 0);
  LHMemPtr bitmap = image->LevelsToBitmap(true);
  ASSERT_FALSE(bitmap.IsNone());
  const auto *b = bitmap.As<LHBitmap>();
  EXPECT_EQ(b->width, 4);
  EXPECT_EQ(b->height, 3);
  EXPECT_EQ(b->GetName().Text(), std::string("Name"));
  const LHMemPtr palette(LHMem::FromHandle(b->palette));
  const LHMemPtr pixels(LHMem::FromHandle(b->pixels));
  EXPECT_EQ(palette.As<LRgbColor>()[2].red, 255);
  EXPECT_EQ(palette.As<LRgbColor>()[2].green, 0);
  // Entries beside the marker keep their own grey, so entry 3 has red 3.
  EXPECT_EQ(palette.As<LRgbColor>()[3].red, 3);
  EXPECT_EQ(pixels.As<uint8_t>()[0], 2);
}

TEST(TraceBitmap, EveryStepVariantTracesTheLineArt) {
  struct Case {
    const char *name;
    void (*set)(LCvtCtx &);
    // Stages that must be among those shown; others may appear as well, in any order.
    std::vector<int> mustShow;
  } cases[] = {
      {"distance map", [](LCvtCtx &c) { c.o_trace_with_dm = true; }, {10, 18, 21}},
      {"bridges", [](LCvtCtx &c) { c.o_trace_mode = 1; }, {10, 18, 21}},
      {"edges", [](LCvtCtx &c) { c.o_cedge = true; }, {4, 5}},
      {"forced and mask thinning",
       [](LCvtCtx &c) {
         c.o_thin_xforce = true;
         c.o_thin_manzanera = true;
       },
       {11, 13}},
      {"early forced thinning",
       [](LCvtCtx &c) {
         c.o_thin_xforce = true;
         c.o_thin_xforce_late = false;
       },
       {8}},
      {"auto maximize and raw",
       [](LCvtCtx &c) {
         c.o_auto_maximize = true;
         c.o_as_raw_as_possible = true;
       },
       {20}},
  };
  for (const Case &c : cases) {
    // A new context for each case, so that neither the options set nor the stages logged carry
    // over to the next one.
    RecordingCtx ctx;
    c.set(ctx);
    auto t = LTraceBitmap::Make();
    ASSERT_TRUE(t->LoadBitmap(ctx, RgbBitmap(100, 64, LineArt), nullptr));
    LPic pic;
    LTraceBoxes boxes;
    ASSERT_TRUE(TraceBitmapInto(ctx, *t, nullptr, pic, boxes)) << c.name;
    EXPECT_GT(pic.pointCount, 0) << c.name;
    for (int s : c.mustShow)
      EXPECT_NE(std::find(ctx.stages.begin(), ctx.stages.end(), s), ctx.stages.end())
          << c.name << " " << s;
  }
}

// Keeps the bytes of every stage image but one (whose step may then take a shorter road).
class StageBytesCtx : public LCvtCtx {
 public:
  // The stage to refuse; -1 matches no stage, so all images are kept.
  int unwanted = 0;
  // Kept in order of arrival with their stage numbers, so comparing two lists also compares the
  // order of the stages.
  std::vector<std::pair<int, std::vector<uint8_t>>> images;
  bool WantsStageImage(int stage) override { return stage != unwanted; }
  void OnStageImage(int stage, const LHMemPtr &image) override {
    const auto *b = image.As<LHBitmap>();
    const LHMemPtr pixels(LHMem::FromHandle(b->pixels));
    const auto *bytes = pixels.As<const uint8_t>();
    std::vector<uint8_t> copy;
    for (int y = 0; y < b->height; ++y) {
      // The stride counts units of two bytes, hence the factor 2. Only the width is copied, since
      // the padding at a row's end is no part of the picture and could make equal images differ.
      const uint8_t *row = bytes + size_t{2} * static_cast<size_t>(b->stride) * y;
      copy.insert(copy.end(), row, row + b->width);
    }
    images.emplace_back(stage, std::move(copy));
  }
};

// Grey strokes on a grey ramp, dark and light enough for both polarities of the threshold.
int32_t GreyArt(int x, int y) {
  // The ramp runs from 90 at the left to 209 at column 119, and a stroke takes 255 minus it.
  // Strokes are therefore lighter than the ground up to column 37 (128 on 127) and darker from
  // column 38 on (127 on 128), ending at 46 on 209.
  const int ramp = 90 + x;
  const bool stroke = (y >= 20 && y < 23) || (x >= 60 && x < 62) || (x + y) % 37 < 2;
  const int v = stroke ? 255 - ramp : ramp;
  // Repeats the value in all three colour bytes, which makes a pure grey.
  return v * 0x010101;
}

TEST(TraceBitmap, BlurredLevelsUnseenGiveTheSameStagesAndPicture) {
  const struct {
    const char *name;
    void (*set)(LCvtCtx &);
  } cases[] = {
      {"default", [](LCvtCtx &) {}},
      {"no blur", [](LCvtCtx &c) { c.o_gaussian_en = false; }},
      {"wide blur, fixed polarity",
       [](LCvtCtx &c) {
         c.o_gaussian = 2.3;
         c.o_auto_invers = false;
         c.o_invers = false;
       }},
      {"inverted",
       [](LCvtCtx &c) {
         c.o_auto_invers = false;
         c.o_invers = true;
         c.o_thresh = 120;
       }},
  };
  for (const auto &c : cases) {
    StageBytesCtx shown, unseen;
    shown.unwanted = -1;
    // Stage 3 holds the blurred levels. Refusing it lets the tracer take the road that does not
    // produce them as an image.
    unseen.unwanted = 3;
    LPic pics[2];
    StageBytesCtx *ctxs[2] = {&shown, &unseen};
    for (int k = 0; k < 2; ++k) {
      c.set(*ctxs[k]);
      ctxs[k]->o_as_raw_as_possible = true;
      auto t = LTraceBitmap::Make();
      ASSERT_TRUE(t->LoadBitmap(*ctxs[k], RgbBitmap(120, 90, GreyArt), nullptr));
      LTraceBoxes boxes;
      ASSERT_TRUE(TraceBitmapInto(*ctxs[k], *t, nullptr, pics[k], boxes)) << c.name;
    }
    // The refused stage has to go from the full list first, or the two lists would differ in
    // length. What remains must match byte for byte.
    std::erase_if(shown.images, [](const auto &image) { return image.first == 3; });
    EXPECT_TRUE(shown.images == unseen.images) << c.name;
    // Stops here on a mismatch, because the loop below indexes both pictures by the first one's
    // count.
    ASSERT_EQ(pics[0].pointCount, pics[1].pointCount) << c.name;
    EXPECT_GT(pics[0].pointCount, 0) << c.name;
    for (int i = 0; i < pics[0].pointCount; ++i) {
      // Compared exactly, without a tolerance: both roads must lead to the same coordinates, not
      // just close ones.
      EXPECT_EQ(pics[0].pointData[i].x, pics[1].pointData[i].x) << c.name;
      EXPECT_EQ(pics[0].pointData[i].y, pics[1].pointData[i].y) << c.name;
    }
  }
}

}  // namespace file_tracer_test
}  // namespace
