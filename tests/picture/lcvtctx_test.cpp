#include "picture/engine/lcvtctx.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "picture/colormatch.h"
#include "system/lmutex.h"

namespace {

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

}  // namespace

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

TEST(CvtCtx, TraceImagesKeepTheStopRule) {
  RecordingCtx ctx;
  ctx.wantedImages = {2};
  ctx.o_stop_after_bs = 3;
  // The trace planes are only passed on by reference here; no plane is read.
  alignas(16) unsigned char storage[64] = {};
  LTraceBitmap &trace = *reinterpret_cast<LTraceBitmap *>(storage);
  ctx.DeliverTraceImage(2, trace, true, false);
  EXPECT_FALSE(ctx.abortFlag);
  ctx.DeliverTraceImage(3, trace, false, true);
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

TEST(CvtCtx, ColourOptionsChooseTheirOperation) {
  // Each case: the options and the index a saturated orange (255, 128, 0) ends with, plus the
  // colour when the controller colour is displayed.
  struct Case {
    bool none, black, c16, hsv, ilda, pangolin;
    int index;
  } cases[] = {
      {false, true, false, false, false, false, MatchDspColor(255, 128, 0, false)},
      {false, true, true, false, false, false, MatchDspColor(255, 128, 0, true)},
      {false, true, false, false, true, false, MatchIldaColor(255, 128, 0)},
      {false, true, false, false, true, true, MatchPangolinColor(255, 128, 0)},  // Pangolin wins
      {false, true, true, true, false, false, 5},  // by hue against the 16 colours
      {false, true, false, true, false, false, 20 * 48 / 240 + 16},  // the hue index
      {false, true, false, true, true, false, MatchIldaColor(255, 128, 0)},
      {false, true, false, true, true, true, MatchPangolinColor(255, 128, 0)},
      {true, true, false, false, false, false, 0},  // all white first, then matched: white is 0
  };
  for (const Case &c : cases) {
    LCvtCtx ctx;
    ctx.o_color_none = c.none;
    ctx.o_map_black_to_white = c.black;
    ctx.o_color_16 = c.c16;
    ctx.o_color_hsv = c.hsv;
    ctx.o_ilda_palette = c.ilda;
    ctx.o_pangolin_palette = c.pangolin;
    LPic pic;
    LPicColor orange;
    orange.Set(255, 128, 0);
    pic.AddPoint(LPicPoint(0, 0, 0, orange));
    ctx.ApplyColorOptions(pic);
    EXPECT_EQ(pic.pointData[0].color.index, c.index)
        << c.none << c.black << c.c16 << c.hsv << c.ilda << c.pangolin;
    EXPECT_EQ(pic.pointData[0].color.g, c.none ? 255 : 128);  // only the index is set
  }

  // Near-black is mapped to white at the threshold; with o_color_none it is not needed.
  LCvtCtx ctx;
  ctx.o_display_dsp_color = true;
  LPic pic;
  LPicColor dark;
  dark.Set(32, 10, 0);
  pic.AddPoint(LPicPoint(0, 0, 0, dark));
  ctx.ApplyColorOptions(pic);
  EXPECT_EQ(pic.pointData[0].color.index, 0);
  EXPECT_EQ(pic.pointData[0].color.r, 255);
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
