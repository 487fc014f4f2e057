#include "picture/engine/lcvtctx.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "picture/colormatch.h"
#include "system/lmutex.h"

namespace {
namespace file_lcvtctx_test {

// A context that wants chosen stages and records what reaches its hooks.
class RecordingCtx : public LCvtCtx {
 public:
  std::vector<int> wantedPictures;
  std::vector<int> wantedImages;
  std::vector<std::string> calls;
  const LPic *lastPicture = nullptr;
  int lastPictureIndex = -1;

  bool WantsPicture(int stage) override { return Has(wantedPictures, stage); }
  bool WantsStageImage(int stage) override { return Has(wantedImages, stage); }
  void OnPicture(int stage, LPic &picture) override {
    calls.push_back("picture " + std::to_string(stage));
    lastPicture = &picture;
    lastPictureIndex = picture.pointCount > 0 ? picture.pointData[0].color.index : -1;
    picture.outputPoints = 99;
  }
  void OnStageImage(int stage, const LHMemPtr &image) override {
    calls.push_back("image " + std::to_string(stage) + (image.IsNone() ? " none" : " some"));
  }

 private:
  static bool Has(const std::vector<int> &v, int x) {
    for (int i : v)
      if (i == x) return true;
    return false;
  }
};

LPic RedPicture() {
  LPic pic;
  LPicColor red;
  red.Set(255, 0, 0);
  pic.AddPoint(LPicPoint(0, 0, 0, red));
  return pic;
}

TEST(CvtCtx, ConstructedForOneRequest) {
  LCvtCtx ctx;
  EXPECT_FALSE(ctx.abortFlag);
  EXPECT_EQ(ctx.readyCallback, nullptr);
  EXPECT_EQ(ctx.writtenInterface, nullptr);
  EXPECT_EQ(ctx.currentPass, 0);
  EXPECT_EQ(ctx.error.State(), CError::kStateOk);
  EXPECT_FALSE(ctx.previousFrame);
  EXPECT_TRUE(ctx.dspDisplayName.IsEmpty());
  EXPECT_TRUE(ctx.o_map_black_to_white);  // parameters at their defaults
  EXPECT_EQ(ctx.o_map_black_to_white_thresh, 32);
  ctx.currentPass = 3;
  ctx.ClearPassCounters();
  EXPECT_EQ(ctx.currentPass, 0);
}

TEST(CvtCtx, PlainContextWantsNothingButItsLimitsWork) {
  LCvtCtx ctx;
  LPic pic = RedPicture();
  ctx.o_stop_after_ps = 1;
  ctx.DeliverPicture(1, pic);
  EXPECT_TRUE(ctx.abortFlag);
  EXPECT_EQ(pic.pointData[0].color.index, 0);  // the caller's picture is not touched

  LCvtCtx none;
  none.DeliverPicture(3, pic);
  none.DeliverStageImage(21, LHMemPtr());
  EXPECT_FALSE(none.abortFlag);  // limits of 0 never stop
}

TEST(CvtCtx, StopAfterLimits) {
  struct Case {
    int limit, stage;
    bool stops;
  } cases[] = {{2, 1, false}, {2, 2, true}, {2, 5, true}, {0, 9, false}};
  for (const Case &c : cases) {
    LCvtCtx pictures;
    pictures.o_stop_after_ps = c.limit;
    LPic pic;
    pictures.DeliverPicture(c.stage, pic);
    EXPECT_EQ(pictures.abortFlag, c.stops) << c.limit << " " << c.stage;

    LCvtCtx images;
    images.o_stop_after_bs = c.limit;
    images.DeliverStageImage(c.stage, LHMemPtr());
    EXPECT_EQ(images.abortFlag, c.stops) << c.limit << " " << c.stage;
    // The picture limit does not act on images, nor the image limit on pictures.
    LCvtCtx crossed;
    crossed.o_stop_after_ps = c.limit;
    crossed.DeliverStageImage(c.stage, LHMemPtr());
    EXPECT_FALSE(crossed.abortFlag);
  }
}

TEST(CvtCtx, PicturesReachTheHooks) {
  RecordingCtx ctx;
  ctx.wantedPictures = {1, 3};
  LPic pic = RedPicture();
  ctx.DeliverPicture(1, pic);
  // Stage 1 arrives as a recoloured copy: red matched to the controller palette.
  ASSERT_EQ(ctx.calls.size(), 1u);
  EXPECT_NE(ctx.lastPicture, &pic);
  EXPECT_EQ(ctx.lastPictureIndex, 4);
  EXPECT_EQ(pic.pointData[0].color.index, 0);
  EXPECT_EQ(pic.outputPoints, 0);

  ctx.DeliverPicture(2, pic);  // not wanted
  EXPECT_EQ(ctx.calls.size(), 1u);

  // Stage 3 arrives as the caller's picture itself.
  ctx.DeliverPicture(3, pic);
  ASSERT_EQ(ctx.calls.size(), 2u);
  EXPECT_EQ(ctx.lastPicture, &pic);
  EXPECT_EQ(pic.outputPoints, 99);
}

TEST(CvtCtx, StageImagesAndTheAbortFlag) {
  RecordingCtx ctx;
  ctx.wantedImages = {1, 5};
  ctx.o_stop_after_bs = 5;
  LHMemPtr image;
  ASSERT_NE(image.Alloc(16, 0, nullptr, 0), nullptr);
  ctx.DeliverStageImage(1, image);
  ctx.DeliverStageImage(2, image);
  ctx.DeliverStageImage(5, image);
  EXPECT_TRUE(ctx.abortFlag);
  ctx.DeliverStageImage(1, image);  // once aborted, nothing reaches the hooks
  LPic pic;
  ctx.wantedPictures = {1};
  ctx.DeliverPicture(1, pic);
  EXPECT_EQ(ctx.calls, (std::vector<std::string>{"image 1 some", "image 5 some"}));
}

TEST(CvtCtx, MadeImagesKeepTheStopRule) {
  RecordingCtx ctx;
  ctx.wantedImages = {2};
  ctx.o_stop_after_bs = 3;
  // The image is made only for a wanted stage.
  int made = 0;
  auto make = [&made] {
    ++made;
    return LHMemPtr();
  };
  ctx.DeliverMadeImage(2, make);
  EXPECT_EQ(made, 1);
  EXPECT_FALSE(ctx.abortFlag);
  ctx.DeliverMadeImage(3, make);
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(ctx.abortFlag);
}

TEST(CvtCtx, AbortFlagFromOtherThreads) {
  // The time limit sets the flag on the timer thread, the user under the BigLock on another one,
  // while the conversion polls it.
  LCvtCtx ctx;
  std::thread timer([&ctx] { ctx.abortFlag = true; });
  std::thread user([&ctx] {
    LMutexGuard lock(&BigLock);
    ctx.abortFlag = true;
  });
  bool seen = false;
  while (!seen) seen = ctx.abortFlag;
  timer.join();
  user.join();
  EXPECT_TRUE(ctx.abortFlag);
}

// Colours on which every colour operation of the options gives a different result: a saturated
// orange, a dark red, a pale pink, a near-black at threshold 40 (but not 32), a grey and a blue.
constexpr int kProbes[][3] = {{255, 128, 0}, {100, 0, 0},     {200, 150, 150},
                              {40, 0, 40},   {128, 128, 128}, {30, 60, 200}};

using ColourOperation = void (*)(LPicColor &, bool replace);

// The operations of the second step, with the arguments the options pass.
void PangolinHsv(LPicColor &c, bool replace) {
  c.MatchPangolinPaletteHsv(replace, true, false);
}
void Ilda(LPicColor &c, bool replace) {
  c.MatchIldaPalette(replace);
}
void DspHsv(LPicColor &c, bool replace) {
  c.MatchDspPaletteHsv(replace, true, false);
}
void HueIndex(LPicColor &c, bool replace) {
  c.MatchHueIndex(replace);
}
void Pangolin(LPicColor &c, bool replace) {
  c.MatchPangolinPalette(replace);
}
void Dsp16(LPicColor &c, bool replace) {
  c.MatchDspPalette(true, replace);
}
void Dsp64(LPicColor &c, bool replace) {
  c.MatchDspPalette(false, replace);
}

std::vector<LPicColor> Probed(int step1, ColourOperation step2, bool replace) {
  std::vector<LPicColor> out;
  for (const auto &p : kProbes) {
    LPicColor c;
    c.Set(p[0], p[1], p[2]);
    if (step1 == 1) c.Set(255, 255, 255);
    if (step1 == 2) c.MapBlackToWhite(40);
    step2(c, replace);
    out.push_back(c);
  }
  return out;
}

bool Same(const std::vector<LPicColor> &a, const std::vector<LPicColor> &b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].r != b[i].r || a[i].g != b[i].g || a[i].b != b[i].b || a[i].index != b[i].index)
      return false;
  }
  return true;
}

TEST(CvtCtx, ColourOptionsChooseTheirOperation) {
  // The probes tell every pair of operations (and arguments) apart, so a wrong choice shows (after
  // "all white" they cannot, and need not: the step-1 choice shows there).
  const ColourOperation operations[] = {PangolinHsv, Ilda,  DspHsv, HueIndex,
                                        Pangolin,    Dsp16, Dsp64};
  for (int step1 : {0, 2}) {
    for (const ColourOperation a : operations) {
      for (const ColourOperation b : operations) {
        if (a != b) {
          EXPECT_FALSE(Same(Probed(step1, a, true), Probed(step1, b, true)));
        }
      }
      EXPECT_FALSE(Same(Probed(step1, a, true), Probed(step1, a, false)));
    }
  }
  EXPECT_FALSE(Same(Probed(0, Dsp64, false), Probed(2, Dsp64, false)));
  EXPECT_FALSE(Same(Probed(1, Dsp64, false), Probed(2, Dsp64, false)));
  auto variant = [](bool scale, bool saturate) {
    std::vector<LPicColor> out;
    for (const auto &p : kProbes) {
      LPicColor d, q;
      d.Set(p[0], p[1], p[2]);
      q = d;
      d.MatchDspPaletteHsv(true, scale, saturate);
      q.MatchPangolinPaletteHsv(true, scale, saturate);
      out.push_back(d);
      out.push_back(q);
    }
    return out;
  };
  EXPECT_FALSE(Same(variant(true, false), variant(false, false)));
  EXPECT_FALSE(Same(variant(true, false), variant(true, true)));

  // Every combination of the eight options against the rule: step 1 all white, else near-black to
  // white, else nothing; step 2 the first of Pangolin by hue, ILDA, 16 colours by hue, hue index,
  // Pangolin, ILDA, and the controller palette.
  for (int bits = 0; bits < 128; ++bits) {
    const bool none = bits & 1, black = bits & 2, c16 = bits & 4, hsv = bits & 8, ilda = bits & 16,
               pangolin = bits & 32, display = bits & 64;
    LCvtCtx ctx;
    ctx.o_color_none = none;
    ctx.o_map_black_to_white = black;
    ctx.o_map_black_to_white_thresh = 40;
    ctx.o_color_16 = c16;
    ctx.o_color_hsv = hsv;
    ctx.o_ilda_palette = ilda;
    ctx.o_pangolin_palette = pangolin;
    ctx.o_display_dsp_color = display;
    LPic pic;
    for (const auto &p : kProbes) {
      LPicColor c;
      c.Set(p[0], p[1], p[2]);
      pic.AddPoint(LPicPoint(0, 0, 0, c));
    }
    ctx.ApplyColorOptions(pic);
    std::vector<LPicColor> got;
    for (int i = 0; i < pic.pointCount; ++i) got.push_back(pic.pointData[i].color);

    const int step1 = none ? 1 : (black ? 2 : 0);
    const ColourOperation step2 = hsv && pangolin ? PangolinHsv
                                  : hsv && ilda   ? Ilda
                                  : hsv && c16    ? DspHsv
                                  : hsv           ? HueIndex
                                  : pangolin      ? Pangolin
                                  : ilda          ? Ilda
                                  : c16           ? Dsp16
                                                  : Dsp64;
    EXPECT_TRUE(Same(got, Probed(step1, step2, display))) << "options " << bits;
  }

  // The defaults: near-black (threshold 32) to white, then the controller palette by index.
  LCvtCtx defaults;
  LPic pic;
  LPicColor dark, orange;
  dark.Set(32, 10, 0);
  orange.Set(255, 128, 0);
  pic.AddPoint(LPicPoint(0, 0, 0, dark));
  pic.AddPoint(LPicPoint(0, 0, 0, orange));
  defaults.ApplyColorOptions(pic);
  EXPECT_EQ(pic.pointData[0].color.index, 0);
  EXPECT_EQ(pic.pointData[0].color.r, 255);
  EXPECT_EQ(pic.pointData[1].color.index, MatchDspColor(255, 128, 0, false));
  EXPECT_EQ(pic.pointData[1].color.g, 128);  // only the index is set
}

TEST(CvtCtx, ControllerName) {
  struct Case {
    const char *name, *stored;
  } cases[] = {
      {"Laser 1 (192.168.0.7)", "192.168.0.7"},
      {"Laser (no end", "Laser (no end"},
      {"Laser", "Laser"},
      {"()", ""},
      {")x(", ")x("},
      {"a)b(c)d", "c"},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case &c : cases) {
    LCvtCtx ctx;
    ctx.SetDspName(c.name);
    EXPECT_STREQ(ctx.o_dsp_addr_or_name.Text(), c.stored) << (c.name ? c.name : "null");
  }
}

TEST(CvtCtx, ResetDropsThePreviousFrame) {
  LCvtCtx ctx;
  ASSERT_NE(ctx.previousFrame.New(), nullptr);
  AMem<LPic> kept = ctx.previousFrame;
  ctx.abortFlag = true;
  ctx.Reset();
  EXPECT_FALSE(ctx.previousFrame);
  EXPECT_FALSE(ctx.abortFlag);
  EXPECT_EQ(kept.RefCount(), 1u);
}

}  // namespace file_lcvtctx_test
}  // namespace
