// The window-free half of the stage previews: the stage store's choice per arrival and mask, the
// layouts, the status line, the zoom field's text and the view's geometry.
#include <gtest/gtest.h>

#include <cmath>

#include "app/previews/stage_model.h"
#include "picture/bitmap/lhbitmap.h"
#include "picture/lpic.h"

namespace {
namespace file_stage_model_test {

using Kind = LViewHandOver::Kind;

LHMemPtr Image(int w, int h) {
  return LHBitmap::CreateRgb32("stage", w, h);
}

std::shared_ptr<const LPic> Picture() {
  return std::make_shared<LPic>();
}

LStageFigures Figures() {
  LStageFigures f;
  f.singleCount = false;
  f.points = 800;
  f.outputPoints = 1200;
  f.frameRate = 24.6f;
  return f;
}

TEST(StageTables, EveryImageButTheInputLosesItsBorderAndThinStepsShareASlot) {
  struct Case {
    int stage;
    const char *caption;
    uint32_t bit;
    bool cut;
  };
  const Case cases[] = {{1, "Input", 0x1, false},        {2, "Input BW", 0x40000, true},
                        {3, "Filtered", 0x2, true},      {5, "Thresholded", 0x4, true},
                        {7, "Noise Removed", 0x8, true}, {9, "Outline Detected", 0x10, true},
                        {12, "Thin Step", 0x20, true},   {14, "Thin Step", 0x20, true},
                        {20, "Traced", 0x40, true}};
  for (const Case &c : cases) {
    const LStageImageInfo *info = FindStageImage(c.stage);
    ASSERT_NE(info, nullptr) << c.stage;
    EXPECT_STREQ(info->caption, c.caption);
    EXPECT_EQ(info->bit, c.bit);
    EXPECT_EQ(info->cutBorder, c.cut);
  }
  EXPECT_EQ(FindStageImage(12)->slot, FindStageImage(14)->slot);
  for (int s : {0, 4, 6, 13, 21}) EXPECT_EQ(FindStageImage(s), nullptr) << s;
}

TEST(StageStore, ImagesAndPicturesGoToTheViewByTheMask) {
  LStageStore store;
  store.SetMask(0x30001);  // input with rate and counts
  LViewHandOver h = store.OnStageImage(1, Image(40, 30), " 'a.bmp'");
  EXPECT_EQ(h.kind, Kind::kImage);
  EXPECT_FALSE(h.cutBorder);
  EXPECT_STREQ(h.caption.Text(), "Input");
  EXPECT_STREQ(store.DisplayedDescription().Text(), " 'a.bmp'");
  // A filtered image is not selected; with the input bit set the frame size is not taken.
  EXPECT_EQ(store.OnStageImage(3, Image(40, 30), " 'a.bmp'").kind, Kind::kNothing);
  // The input picture of a bitmap is not shown.
  EXPECT_EQ(store.OnPicture(1, Picture(), 1, 1, " 'a.bmp'", {}, false).kind, Kind::kNothing);

  LStageStore final;
  final.SetMask(0x30080);
  // Final only: an intermediate image gives its size (less the border) as the frame.
  h = final.OnStageImage(20, Image(40, 30), " 'a.bmp'");
  EXPECT_EQ(h.kind, Kind::kFrameSize);
  EXPECT_TRUE(h.cutBorder);
  EXPECT_EQ(h.frameWidth, 40);
  EXPECT_EQ(final.DisplayedDescription().Text()[0], '\0');
  h = final.OnPicture(3, Picture(), 1, 0.5, " 'a.bmp'", Figures(), true);
  EXPECT_EQ(h.kind, Kind::kPicture);
  EXPECT_FALSE(h.replace);  // drawn over the image geometry: a bitmap arrived
  EXPECT_FALSE(h.useExtents);
  EXPECT_EQ(h.figures.points, 800);
  EXPECT_FLOAT_EQ(h.figures.frameRate, 24.6f);
  EXPECT_TRUE(h.paletteColours);
  EXPECT_STREQ(final.DisplayedDescription().Text(), " 'a.bmp'");

  // A vector input: the input picture replaces, drawn from its extents.
  LStageStore vector;
  vector.SetMask(0x30001);
  h = vector.OnPicture(1, Picture(), 1.0, 0.5, " 'a.dxf'", {}, false);
  EXPECT_EQ(h.kind, Kind::kPicture);
  EXPECT_TRUE(h.replace);
  EXPECT_TRUE(h.useExtents);
  EXPECT_DOUBLE_EQ(h.extentY, 0.5);
  EXPECT_STREQ(h.caption.Text(), "Input");
  // The final picture with the final bit missing and nothing shown yet clears the view.
  LStageStore none;
  none.SetMask(0x2);
  EXPECT_EQ(none.OnPicture(3, Picture(), 1, 1, "d", Figures(), false).kind, Kind::kClear);
  EXPECT_EQ(none.OnPicture(3, Picture(), 1, 1, "d", Figures(), false).kind, Kind::kNothing);
}

TEST(StageStore, FiguresFollowTheInformationBits) {
  for (uint32_t mask : {0x80u, 0x10080u, 0x20080u, 0x30080u}) {
    LStageStore store;
    store.SetMask(mask);
    const LViewHandOver h = store.OnPicture(3, Picture(), 1, 1, "d", Figures(), false);
    EXPECT_EQ(h.figures.points, (mask & 0x20000) ? 800 : 0) << mask;
    EXPECT_FLOAT_EQ(h.figures.frameRate, (mask & 0x10000) ? 24.6f : 0.0f) << mask;
  }
}

TEST(StageStore, NewMaskChoosesTheLastStepEvenWhenItsSlotIsEmpty) {
  LStageStore store;
  store.SetMask(0x2 | 0x40);  // Filtered and Traced
  // Filtered arriving during the conversion still shows.
  EXPECT_EQ(store.OnStageImage(3, Image(8, 8), "d").kind, Kind::kImage);
  // Choosing again: the empty Traced slot wins, nothing is chosen.
  LViewHandOver h = store.SetStates(0x2 | 0x40);
  EXPECT_EQ(h.kind, Kind::kClear);
  EXPECT_TRUE(store.DisplayedDescription().IsEmpty());
  (void)store.OnStageImage(20, Image(8, 8), "d");
  h = store.SetStates(0x2 | 0x40);
  EXPECT_EQ(h.kind, Kind::kImage);
  EXPECT_STREQ(h.caption.Text(), "Traced");
  // With the final picture stored, it is drawn over the image.
  (void)store.OnPicture(3, Picture(), 1, 1, "d", Figures(), false);
  h = store.SetStates(0x40 | 0x80 | 0x20000);
  EXPECT_EQ(h.kind, Kind::kImageAndPicture);
  EXPECT_STREQ(h.caption.Text(), "Final");
  EXPECT_EQ(h.figures.outputPoints, 1200);
  // Cleared stages leave nothing to choose.
  store.ClearStages();
  EXPECT_EQ(store.SetStates(0xf00ff).kind, Kind::kClear);
}

TEST(PreviewLayout, TwoAndThreeWindows) {
  const int c = 20;
  const LPreviewLayoutEntry two0 = DefaultPreviewLayout(2, 0, c);
  const LPreviewLayoutEntry two1 = DefaultPreviewLayout(2, 1, c);
  const LPreviewLayoutEntry two2 = DefaultPreviewLayout(2, 2, c);
  EXPECT_EQ(two0.rect, (LRect{0, 0, 312, 356}));
  EXPECT_EQ(two1.rect, (LRect{312, 0, 624, 356}));
  EXPECT_EQ(two2.rect, (LRect{32, 32, 344, 388}));
  EXPECT_TRUE(two0.open && two1.open && !two2.open);
  EXPECT_EQ(two0.mask, 0x30001u);
  EXPECT_EQ(two1.mask, 0x30080u);
  EXPECT_EQ(two2.mask, 0xf00ffu);
  const uint32_t three[6] = {0x30001, 0xf007e, 0x30080, 0xf00ff, 0xf00ff, 0xf00ff};
  for (int i = 0; i < 6; ++i) {
    const LPreviewLayoutEntry e = DefaultPreviewLayout(3, i, c);
    EXPECT_EQ(e.mask, three[i]) << i;
    EXPECT_EQ(e.open, i < 3) << i;
  }
  EXPECT_EQ(DefaultPreviewLayout(3, 4, c).rect, (LRect{344, 32, 656, 388}));
}

TEST(PreviewTexts, StatusLineAndTitle) {
  struct Case {
    bool single;
    float rate;
    int p, o;
    const char *text;
  };
  const Case cases[] = {
      {true, 24.6f, 800, 1200, "25 Hz, 1200 Points"},
      {false, 24.6f, 800, 1200, "25 Hz, 800 Points (1200)"},
      {true, 24.6f, 800, 0, "25 Hz"},
      {true, 0, 800, 1200, "1200 Points"},
      {true, 0, 800, 0, ""},
      {false, 24.5f, 0, 1200, "25 Hz"},
      {false, 0, 800, 1200, "800 Points (1200)"},
      {false, 0, 0, 1200, ""},
  };
  for (const Case &c : cases) {
    LStageFigures f;
    f.singleCount = c.single;
    f.frameRate = c.rate;
    f.points = c.p;
    f.outputPoints = c.o;
    EXPECT_STREQ(PreviewStatusText(f).Text(), c.text);
  }
  EXPECT_STREQ(PreviewTitle(XAString()).Text(), "Preview");
  EXPECT_STREQ(PreviewTitle(XAString(": Clipboard (BMP)")).Text(), "Preview: Clipboard (BMP)");
}

TEST(ZoomField, ParseAndFormat) {
  struct Case {
    const char *text;
    double zoom;
  };
  const Case cases[] = {{"150", 1.5},  {"150%", 1.5},    {"150 %", 1.5},
                        {"50 x", 0.5}, {"12.5%", 0.125}, {"x50", 0},
                        {"abc", 0},    {"", 0},          {"nan", 0}};
  for (const Case &c : cases) EXPECT_DOUBLE_EQ(ParseZoomText(c.text), c.zoom) << c.text;
  EXPECT_EQ(FormatZoomText(1), "100.0%");
  EXPECT_EQ(FormatZoomText(0.125), "12.5%");
  EXPECT_EQ(FormatZoomText(32), "3200.0%");
}

LPreviewGeometry View(int cw, int ch) {
  LPreviewGeometry g;
  g.clientWidth = cw;
  g.clientHeight = ch;
  g.frame = LRect{0, 0, 1000, 1000};
  return g;
}

TEST(PreviewGeometry, ZoomSnapStepsAndLimits) {
  LPreviewGeometry g = View(200, 200);
  g.zoom = 2;
  g.SetZoom(0.995, 100, 100, true);
  EXPECT_EQ(g.zoom, 1.0);
  g.SetZoom(0.995, 100, 100, false);
  EXPECT_EQ(g.zoom, 0.995);
  g.SetZoom(5000, 100, 100, false);
  EXPECT_EQ(g.zoom, 32.0);
  g.SetZoom(0.001, 100, 100, true);
  EXPECT_EQ(g.zoom, 0.125);
  EXPECT_EQ(LPreviewGeometry::NextZoomIn(1), 1.25);
  EXPECT_EQ(LPreviewGeometry::NextZoomIn(1.1), 1.25);
  EXPECT_EQ(LPreviewGeometry::NextZoomOut(1), 0.75);
  EXPECT_EQ(LPreviewGeometry::NextZoomOut(0.125), 0.125);
  EXPECT_EQ(LPreviewGeometry::NextZoomIn(32), 32.0);
  EXPECT_EQ(LPreviewGeometry::NextZoomOut(0.7), 0.667);
}

TEST(PreviewGeometry, WheelDragPanAndBox) {
  LPreviewGeometry g = View(200, 100);
  g.zoom = 2;
  g.Wheel(120, 50, 50);
  EXPECT_NEAR(g.zoom, 2.2, 1e-12);
  g.zoom = 2;
  g.Drag(20, 100, 50);
  EXPECT_NEAR(g.zoom, 2.2, 1e-12);
  g.Drag(-20, 100, 50);
  EXPECT_NEAR(g.zoom, 2.0, 1e-12);

  // Far to the left: 4 pixels of the frame stay.
  LPreviewGeometry p = View(200, 100);
  p.SetOffset(-100000, 0);
  LRect r = p.ImageRect();
  EXPECT_EQ(r.right, 4);
  p.SetOffset(100000, 100000);
  r = p.ImageRect();
  EXPECT_EQ(r.left, 196);
  EXPECT_EQ(r.top, 96);

  // A box under 2 pixels does nothing; half the window doubles the zoom and centres the box.
  LPreviewGeometry b = View(200, 200);
  EXPECT_FALSE(b.ZoomToBox(10, 10, 11, 100));
  EXPECT_EQ(b.zoom, 1.0);
  EXPECT_TRUE(b.ZoomToBox(0, 0, 100, 100));
  EXPECT_EQ(b.zoom, 2.0);
  r = b.ImageRect();
  // The box centre (50, 50) of the frame's 200-pixel square is now at the window centre.
  EXPECT_EQ(r.left + (r.right - r.left) / 4, 100);
  EXPECT_EQ(r.top + (r.bottom - r.top) / 4, 100);
}

TEST(PreviewGeometry, ResizeKeepsTheCentrePoint) {
  LPreviewGeometry g = View(200, 200);
  g.zoom = 2;
  g.SetOffset(-100, -100);
  const LRect before = g.ImageRect();
  const double fx = (100.0 - before.left) / (before.right - before.left);
  g.Resize(400, 400);
  const LRect after = g.ImageRect();
  EXPECT_NEAR((200.0 - after.left) / (after.right - after.left), fx, 0.01);
  // Fitting fails without a client: the offset is stored as it is.
  LPreviewGeometry empty = View(0, 0);
  empty.SetOffset(-5000, 7);
  EXPECT_EQ(empty.offsetX, -5000);
}

}  // namespace file_stage_model_test
}  // namespace
