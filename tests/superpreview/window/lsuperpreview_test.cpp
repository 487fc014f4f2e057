#include "superpreview/window/lsuperpreview.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "platform/ui/program_keys.h"
#include "platform/ui/services.h"
#include "platform/ui/window.h"
#include "platform/ui_hooks.h"
#include "preview_params/lsuperpreviewpars.h"
#include "preview_params/sppars_descriptors.h"
#include "superpreview/params_window/lsuperpreviewparameterdlg.h"
#include "superpreview/render/fog_noise.h"
#include "superpreview/window/superpreview_api.h"
#include "system/larchivexstring.h"
#include "system/lregkey.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for.h"
#include "values/controls/lfiledialog.h"

namespace {
namespace file_lsuperpreview_test {

uint32_t gTicks = 1000;
uint32_t FakeTicks() {
  return gTicks;
}

void PumpPreview() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  plat::ui::FlushDeferredDeletes();
}

LPicColor Rgb(int r, int g, int b) {
  LPicColor c;
  c.Set(r, g, b);
  return c;
}

std::shared_ptr<LPic> Square(double half, LPicColor colour, int steps = 20) {
  auto pic = std::make_shared<LPic>();
  const double c[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
  for (int k = 0; k <= 4; ++k) {
    for (int s = 0; s < (k == 4 ? 1 : steps); ++s) {
      LPicPoint p;
      p.x = c[k % 4][0] + (c[(k + 1) % 4][0] - c[k % 4][0]) * s / steps;
      p.y = c[k % 4][1] + (c[(k + 1) % 4][1] - c[k % 4][1]) * s / steps;
      p.color = colour;
      p.blank = 0;
      pic->AddPoint(p);
    }
  }
  return pic;
}

// Every parameter back at its default before each test; the preview reads them on creation.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ui::SetTickSource(&FakeTicks);
    RegisterSuperPreviewParameters(nullptr);
    LSuperPreviewPars defaults;
    defaults.simulate = false;  // points where they are, for pixel checks
    defaults.WriteToValues(kSppMaskAll);
    preview_ = std::make_unique<LSuperPreview>(false);
  }
  void TearDown() override {
    preview_.reset();
    PumpPreview();
    plat::ui::SetTickSource(nullptr);
  }
  void Open() {
    ASSERT_TRUE(preview_->CreatePopup(nullptr, nullptr));
    PumpPreview();
  }
  QImage Capture() {
    QImage image;
    EXPECT_TRUE(preview_->CaptureView(image));
    return image;
  }

  std::unique_ptr<LSuperPreview> preview_;
};

TEST_F(PreviewTest, FirstPopupIs320By240AtSixtyFour) {
  Open();
  QWidget *w = preview_->Window();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->size(), QSize(320, 240));
  EXPECT_EQ(w->frameGeometry().topLeft(), QPoint(64, 64));
  EXPECT_EQ(preview_->Renderer().ViewportWidth(), 320);
  EXPECT_EQ(preview_->Renderer().ViewportHeight(), 240);
  // Asking again only raises the same window.
  QWidget *before = preview_->Window();
  ASSERT_TRUE(preview_->CreatePopup(nullptr, nullptr));
  EXPECT_EQ(preview_->Window(), before);
  // Display information starts with the recording timecode and the laser rate only.
  const sp::LDisplayInfos &i = preview_->DisplayInfos();
  EXPECT_TRUE(i.infos && i.timecode && i.laserFps);
  EXPECT_FALSE(i.pcFps || i.dspTimecode);
}

TEST_F(PreviewTest, OddViewportGivesHalfPixelOffset) {
  Open();
  preview_->ResizeClient(641, 480);
  PumpPreview();
  ASSERT_TRUE(vztest::WaitFor([&] {
    PumpPreview();
    return preview_->Renderer().ViewportWidth() == 641;
  }));
  const sp::LSuperPreviewRenderer &r = preview_->Renderer();
  EXPECT_FLOAT_EQ(r.HalfExtentY(), 480.0f / 641.0f);
  EXPECT_FLOAT_EQ(r.HalfPixelX(), r.PixelSize() / 2);
  EXPECT_FLOAT_EQ(r.HalfPixelY(), 0.0f);
}

TEST_F(PreviewTest, FunctionKeysSizeTheClientAndCtrlGoesFullScreen) {
  Open();
  struct Case {
    int key, w, h;
  } cases[] = {{Qt::Key_F2, 320, 240},  {Qt::Key_F3, 640, 480},  {Qt::Key_F4, 800, 600},
               {Qt::Key_F5, 1024, 768}, {Qt::Key_F6, 1280, 800}, {Qt::Key_F7, 1280, 1024},
               {Qt::Key_F8, 1440, 900}, {Qt::Key_F9, 1600, 1200}};
  // A size larger than the screen's work area (F9's 1600 x 1200 on this 1920 x 1080 screen) is
  // the largest of its shape that fits, and the window stands inside the work area.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  preview_->Window()->move(area.left() + 300, area.top() + 200);
  PumpPreview();
  for (const Case &c : cases) {
    EXPECT_TRUE(preview_->OnKey(c.key, 0));
    PumpPreview();
    QSize expected(c.w, c.h);
    if (c.w > area.width() || c.h > area.height()) {
      expected = expected.scaled(area.size(), Qt::KeepAspectRatio);
    }
    EXPECT_EQ(preview_->Window()->size(), expected) << c.key;
    EXPECT_TRUE(vztest::WaitFor([&] {
      PumpPreview();
      return area.contains(preview_->Window()->frameGeometry());
    })) << c.key;
  }
  EXPECT_EQ(preview_->Window()->size(), QSize(area.height() * 4 / 3, area.height()));
  EXPECT_FALSE(preview_->OnKey(Qt::Key_F1, 0));
  EXPECT_FALSE(preview_->OnKey(Qt::Key_F12, 0));
  preview_->OnKey(Qt::Key_F2, 0);
  PumpPreview();
  ASSERT_TRUE(preview_->OnKey(Qt::Key_F5, LSuperPreview::kCtrl));
  PumpPreview();
  EXPECT_TRUE(preview_->IsFullScreen());
  EXPECT_EQ(preview_->FullScreenWidth(), 1024);
  EXPECT_EQ(preview_->FullScreenHeight(), 768);
  // The monitor keeps its mode: the window covers it at its present size.
  QSize screen = QGuiApplication::primaryScreen()->size();
  ASSERT_TRUE(vztest::WaitFor([&] {
    PumpPreview();
    return preview_->Window()->size() == screen;
  }));
  // Esc leaves full screen for the popup as it was.
  EXPECT_TRUE(preview_->OnKey(Qt::Key_Escape, 0));
  PumpPreview();
  EXPECT_FALSE(preview_->IsFullScreen());
  EXPECT_EQ(preview_->Window()->size(), QSize(320, 240));
  EXPECT_FALSE(preview_->OnKey(Qt::Key_Escape, 0));
  // F11 alone switches full screen on and off again; the window made anew has the focus, so
  // that its keys reach it.
  ASSERT_TRUE(preview_->OnKey(Qt::Key_F11, 0));
  PumpPreview();
  EXPECT_TRUE(preview_->IsFullScreen());
  EXPECT_EQ(preview_->Window()->focusWidget(), preview_->Window());
  ASSERT_TRUE(preview_->OnKey(Qt::Key_F11, 0));
  PumpPreview();
  EXPECT_FALSE(preview_->IsFullScreen());
  EXPECT_EQ(preview_->Window()->size(), QSize(320, 240));
}

// The first popup of a program opens beside its main window on the screen, never over it; the
// size is 640 x 480 where the screen has room.
TEST(SuperPreviewPlace, FirstPopupGoesBesideTheOwner) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget main;
  main.setGeometry(area.left() + 10, area.top() + 10, 100, 80);
  main.show();
  PumpPreview();
  const QRect r = LSuperPreview::FirstPopupRect(&main);
  EXPECT_FALSE(QRect(r.topLeft(), r.size()).intersects(main.frameGeometry()));
  EXPECT_TRUE(area.contains(QRect(r.topLeft(), r.size())));
  EXPECT_EQ(r.size(), QSize(640, 480).boundedTo(area.size()));
  EXPECT_EQ(LSuperPreview::FirstPopupRect(nullptr), QRect(64, 64, 320, 240));
}

// Where other windows leave less room, the largest 4:3 size that fits; where none of 320 x 240
// or more fits, 320 x 240 where it covers least, never smaller.
TEST(SuperPreviewPlace, FirstPopupTakesTheRoomThereIsButNoLessThan320By240) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char *name;
    int freeWidth, freeHeight;  // the room left beside the main window
    QSize client;
  } const cases[] = {
      {"room for 640 x 480", 700, 520, QSize(640, 480)},
      {"room for 400 x 300", 450, 330, QSize(400, 300)},
      {"room for 200 x 150 only", 200, 150, QSize(320, 240)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The main window and a window below it fill the screen but for a room at the top right.
    QWidget main, below;
    main.setGeometry(area.left(), area.top(), area.width() - c.freeWidth, c.freeHeight);
    below.setGeometry(area.left(), area.top() + c.freeHeight, area.width(),
                      area.height() - c.freeHeight);
    main.show();
    below.show();
    ASSERT_TRUE(vztest::WaitFor([&] {
      PumpPreview();
      return main.geometry().height() == c.freeHeight && below.isVisible();
    }));
    const QRect r = LSuperPreview::FirstPopupRect(&main);
    EXPECT_EQ(r.size(), c.client);
    if (c.client.width() < c.freeWidth) {
      EXPECT_EQ(r.topLeft(), QPoint(area.right() + 1 - c.freeWidth, area.top()));
    }
  }
}

// A super preview open at exit opens again at the next start, where and as large as it was,
// start after start; one closed at exit stays closed.
TEST_F(PreviewTest, ThePlaceAndTheOpenStateComeBackAtTheNextStart) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect wanted(area.left() + 601, area.top() + 120, 400, 300);
  {
    LRegKey key(kSuperPreviewPositionKey, true);
    ASSERT_TRUE(key.WriteBool("Open", false));
  }
  EXPECT_FALSE(ReopenSuperPreview(nullptr));
  ASSERT_TRUE(OpenSuperPreview(nullptr));
  QWidget *w = SuperPreviewObject()->Window();
  w->move(wanted.topLeft());
  w->resize(wanted.size());
  ASSERT_TRUE(vztest::WaitFor([&] {
    PumpPreview();
    return w->frameGeometry() == wanted;
  }));
  for (int start = 0; start < 10; ++start) {
    SCOPED_TRACE(start);
    SaveSuperPreviewPlacement();
    ReleaseSuperPreview();
    PumpPreview();
    ASSERT_TRUE(ReopenSuperPreview(nullptr));
    w = SuperPreviewObject()->Window();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(vztest::WaitFor([&] {
      PumpPreview();
      return w->isVisible() && w->frameGeometry() == wanted;
    })) << w->frameGeometry().x()
        << "," << w->frameGeometry().y() << " " << w->frameGeometry().width() << "x"
        << w->frameGeometry().height();
  }
  // Closed by the user before the exit: not opened at the next start.
  SuperPreviewObject()->OnClose();
  SaveSuperPreviewPlacement();
  ReleaseSuperPreview();
  PumpPreview();
  EXPECT_FALSE(ReopenSuperPreview(nullptr));
  EXPECT_EQ(SuperPreviewObject(), nullptr);
  // Opened by hand, it stands where it was.
  ASSERT_TRUE(OpenSuperPreview(nullptr));
  w = SuperPreviewObject()->Window();
  ASSERT_TRUE(vztest::WaitFor([&] {
    PumpPreview();
    return w->frameGeometry() == wanted;
  }));
  ReleaseSuperPreview();
  PumpPreview();
}

// Its parameter window too comes back where and as large as it was left (its width is its
// pages'), start after start.
TEST_F(PreviewTest, TheParameterWindowsPlaceComesBackAtTheNextStart) {
  ASSERT_TRUE(OpenSuperPreview(nullptr));
  ShowSuperPreviewParameters();
  QWidget *p = SuperPreviewObject()->ParameterDialog()->Widget();
  ASSERT_NE(p, nullptr);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect wanted(area.left() + 467, area.top() + 261, p->frameGeometry().width(), 300);
  p->move(wanted.topLeft());
  p->resize(p->width(), 300 - (p->frameGeometry().height() - p->height()));
  ASSERT_TRUE(vztest::WaitFor([&] {
    PumpPreview();
    return p->frameGeometry() == wanted;
  }));
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    SaveSuperPreviewPlacement();
    ReleaseSuperPreview();
    PumpPreview();
    ASSERT_TRUE(OpenSuperPreview(nullptr));
    ShowSuperPreviewParameters();
    p = SuperPreviewObject()->ParameterDialog()->Widget();
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(vztest::WaitFor([&] {
      PumpPreview();
      return p->isVisible() && p->frameGeometry() == wanted;
    })) << p->frameGeometry().x()
        << "," << p->frameGeometry().y() << " " << p->frameGeometry().width() << "x"
        << p->frameGeometry().height();
  }
  ReleaseSuperPreview();
  PumpPreview();
}

TEST_F(PreviewTest, LiveFrameFromAnotherThreadOnlyTheNewestIsDrawn) {
  Open();
  auto first = Square(0.5, Rgb(255, 0, 0));
  auto second = Square(0.3, Rgb(255, 255, 255));
  int64_t before = preview_->FramesDrawn();
  std::thread worker([&] {
    preview_->StoreLiveFrame(first, 1, 1, 30000, 0, 0, 0);
    preview_->StoreLiveFrame(second, 1, 1, 30000, 0, 0, 0);
  });
  worker.join();
  ASSERT_TRUE(vztest::WaitFor([&] {
    PumpPreview();
    return preview_->FramesDrawn() > before;
  }));
  EXPECT_EQ(preview_->ShownLivePicture(), second.get());
  QImage image = Capture();
  // The white square (half 0.3) is there; the red one (half 0.5) never was.
  int white = 0, red = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      QRgb p = image.pixel(x, y);
      white += qRed(p) > 150 && qGreen(p) > 150 && qBlue(p) > 150;
      red += qRed(p) > 150 && qGreen(p) < 50;
    }
  EXPECT_GT(white, 100);
  EXPECT_EQ(red, 0);
  // "Clear" drops it at the next frame, and "Clear" is offered only while a picture is shown.
  std::unique_ptr<QMenu> menu(preview_->BuildContextMenu());
  ASSERT_TRUE(menu);
  auto has = [&](const char *text) {
    for (QAction *a : menu->actions())
      if (a->text() == text) return true;
    return false;
  };
  EXPECT_TRUE(has("Clear"));
  preview_->ClearLiveFrame();
  ASSERT_TRUE(vztest::WaitFor([&] {
    PumpPreview();
    return !preview_->HasLivePicture();
  }));
  menu.reset(preview_->BuildContextMenu());
  EXPECT_FALSE(has("Clear"));
  for (const char *gone :
       {"Special", "Playback Control\tE", "&Manual\tF1", "&About...", "Select DSPs...\tCtrl+S"}) {
    EXPECT_FALSE(has(gone)) << gone;
  }
  EXPECT_TRUE(has("Exit\tCtrl+Q"));
  EXPECT_TRUE(has("Info Select"));
}

TEST_F(PreviewTest, LiveFrameBeforeTheWindowIsShownByTheFirstFrame) {
  preview_->StoreLiveFrame(Square(0.4, Rgb(0, 255, 0)), 1, 1, 30000, 0, 0, 0);
  Open();
  ASSERT_TRUE(vztest::WaitFor([&] {
    PumpPreview();
    return preview_->HasLivePicture();
  }));
}

TEST_F(PreviewTest, DriverRulesOnLlvmpipe) {
  Open();
  EXPECT_TRUE(preview_->QuirksApplied());
  const LSuperPreviewPars &p = preview_->CurrentPars();
  EXPECT_FALSE(p.fog_3d);
  EXPECT_TRUE(p.beam_profile);
  EXPECT_FALSE(p.enhanced_lines);
  EXPECT_FALSE(p.force_generic_opengl);
}

TEST(GraphicsCardRules, ByRendererString) {
  struct Case {
    const char *renderer;
    float lineWidth;
    bool fog3d, profile, enhanced, enhancedBeam, polygonSmooth;
  } cases[] = {
      {"RADEON 7000 DDR", 10, false, false, true, false, true},
      {"Radeon X1950", 10, true, false, true, false, true},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", 255, false, true, false, false, true},
      {"Some Card", 1.0f, false, true, true, true, true},
      {"GDI Generic", 10, false, true, true, false, false},
  };
  for (const Case &c : cases) {
    LSuperPreviewPars p;
    p.force_generic_opengl = true;
    LSuperPreview::GraphicsCardRules(p, c.renderer, c.lineWidth);
    EXPECT_EQ(p.fog_3d, c.fog3d) << c.renderer;
    EXPECT_EQ(p.beam_profile, c.profile) << c.renderer;
    EXPECT_EQ(p.enhanced_lines, c.enhanced) << c.renderer;
    EXPECT_EQ(p.enhanced_lines_beam, c.enhancedBeam) << c.renderer;
    EXPECT_EQ(p.polygon_smooth, c.polygonSmooth) << c.renderer;
    EXPECT_FALSE(p.force_generic_opengl);
  }
}

TEST_F(PreviewTest, GenericOpenGlSwitchesPolygonSmoothingOffInTheSameChange) {
  Open();
  LSuperPreviewPars p(preview_->CurrentPars());
  p.polygon_smooth = true;
  p.WriteToValues(kSppMaskAll);
  PumpPreview();
  int recreated = preview_->Rebuilds().recreate;
  p.force_generic_opengl = true;
  p.WriteToValues(kSppMaskAll);
  PumpPreview();
  LSuperPreviewPars now;
  now.ReadFromValues();
  EXPECT_TRUE(now.force_generic_opengl);
  EXPECT_FALSE(now.polygon_smooth);
  EXPECT_EQ(preview_->Rebuilds().recreate, recreated + 1);
  EXPECT_TRUE(preview_->HasWindow());
  // Switching it off leaves polygon smoothing as it is.
  now.force_generic_opengl = false;
  now.WriteToValues(kSppMaskAll);
  PumpPreview();
  LSuperPreviewPars after;
  after.ReadFromValues();
  EXPECT_FALSE(after.polygon_smooth);
}

TEST_F(PreviewTest, EachChangeRebuildsOnlyWhatItNeeds) {
  Open();
  auto change = [&](auto edit) {
    LSuperPreviewPars p(preview_->CurrentPars());
    edit(p);
    p.WriteToValues(kSppMaskAll);
    PumpPreview();
  };
  LSuperPreviewRebuilds a = preview_->Rebuilds();
  change([](LSuperPreviewPars &p) { p.perspective_nicest = !p.perspective_nicest; });
  LSuperPreviewRebuilds b = preview_->Rebuilds();
  EXPECT_EQ(b.glState, a.glState);
  EXPECT_EQ(b.allTextures, a.allTextures);
  change([](LSuperPreviewPars &p) { p.texture_mipmap = !p.texture_mipmap; });
  LSuperPreviewRebuilds c = preview_->Rebuilds();
  EXPECT_EQ(c.allTextures, b.allTextures + 1);
  EXPECT_EQ(c.glState, b.glState + 1);
  EXPECT_EQ(c.slot[sp::kSlotFog], b.slot[sp::kSlotFog]);
  EXPECT_EQ(c.slot[sp::kSlotProfile], b.slot[sp::kSlotProfile]);
  change([](LSuperPreviewPars &p) { p.beam_pow = 2.0f; });
  LSuperPreviewRebuilds d = preview_->Rebuilds();
  EXPECT_EQ(d.slot[sp::kSlotProfile], c.slot[sp::kSlotProfile] + 1);
  EXPECT_EQ(d.slot[sp::kSlotFog], c.slot[sp::kSlotFog]);
  EXPECT_EQ(d.allTextures, c.allTextures);
  change([](LSuperPreviewPars &p) { p.fog_mul = 2.0f; });
  LSuperPreviewRebuilds e = preview_->Rebuilds();
  EXPECT_EQ(e.slot[sp::kSlotFog], d.slot[sp::kSlotFog] + 1);
  EXPECT_EQ(e.slot[sp::kSlotProfile], d.slot[sp::kSlotProfile]);
  change([](LSuperPreviewPars &p) { p.line_width = 3.0f; });
  LSuperPreviewRebuilds f = preview_->Rebuilds();
  EXPECT_EQ(f.glState, e.glState + 1);
  EXPECT_EQ(f.slot[sp::kSlotFog], e.slot[sp::kSlotFog]);
  EXPECT_EQ(f.recreate, a.recreate);
}

XAString RecordingText(float fogSpeed) {
  LSuperPreviewPars p;
  p.fog_speed = fogSpeed;
  LArchiveXString archive(4096);
  p.Write(archive, kSppMaskRecording);
  return archive.GetContents();
}

TEST_F(PreviewTest, RecordingParametersApplyOnlyWhereTheUserKeptTheDefault) {
  float def = SuperPreviewDefaults().fog_speed;
  preview_->ApplyRecordingParameters(RecordingText(0.5f));
  LSuperPreviewPars p;
  p.ReadFromValues();
  EXPECT_FLOAT_EQ(p.fog_speed, 0.5f);
  preview_->ClearRecordingParameters();
  p.ReadFromValues();
  EXPECT_FLOAT_EQ(p.fog_speed, def);
  // A value the user set stays, with the recording and after it.
  p.fog_speed = 0.25f;
  p.WriteToValues(kSppMaskAll);
  preview_->ApplyRecordingParameters(RecordingText(0.5f));
  p.ReadFromValues();
  EXPECT_FLOAT_EQ(p.fog_speed, 0.25f);
  preview_->ClearRecordingParameters();
  p.ReadFromValues();
  EXPECT_FLOAT_EQ(p.fog_speed, 0.25f);
}

TEST_F(PreviewTest, AdjustmentsWrapAndWheelKeepsTheRatio) {
  Open();
  LSuperPreviewPars p(preview_->CurrentPars());
  p.line_width = 10.0f;
  p.WriteToValues(kSppMaskAll);
  preview_->StepLineWidth(0.5f);
  EXPECT_FLOAT_EQ(preview_->CurrentPars().line_width, 0.5f);
  preview_->StepLineWidth(-0.5f);
  EXPECT_FLOAT_EQ(preview_->CurrentPars().line_width, 10.0f);
  preview_->StepCloudMix(0.8f);  // 0.3 + 0.8 > 1
  EXPECT_FLOAT_EQ(preview_->CurrentPars().fog_cloud_mix, 0.0f);
  ASSERT_TRUE(preview_->OnWheel(LSuperPreview::kShift | LSuperPreview::kCtrl, 120, QPoint(10, 10)));
  EXPECT_NEAR(preview_->CurrentPars().graphics_size_x, std::pow(1.1, 0.01), 1e-6);
  EXPECT_NEAR(preview_->CurrentPars().graphics_size_y, std::pow(1.1, 0.01), 1e-6);
  EXPECT_FALSE(preview_->OnWheel(0, 120, QPoint(-5, 10)));
}

TEST_F(PreviewTest, DragsMoveThePictureAndScrubThePictureList) {
  Open();
  for (int i = 0; i < 20; ++i) preview_->AddListPicture(Square(0.1 + i * 0.01, Rgb(0, 0, 255), 2));
  ASSERT_EQ(preview_->ListPictureCount(), 20);
  // A right drag of 100 pixels to the left: 12 pictures back, 4 pixels carried.
  // The list plays on whenever the window paints; while the right button is down it only moves
  // with the drag, so the start is read once the button is down. Before its first paint the list
  // has no position yet (-1), and a drag counts from the first picture.
  preview_->OnButtonDown(LSuperPreview::kButtonRight, QPoint(200, 100), 0);
  int start = std::max(preview_->ListPosition(), 0);
  preview_->OnMouseMove(0, QPoint(100, 100), 50);
  EXPECT_EQ(preview_->ListPosition(), ((start - 12) % 20 + 20) % 20);
  preview_->OnMouseMove(0, QPoint(96, 100), 60);  // with the carried 4 px: one more back
  EXPECT_EQ(preview_->ListPosition(), ((start - 13) % 20 + 20) % 20);
  preview_->OnButtonUp(LSuperPreview::kButtonRight);
  // A left drag with Shift and Ctrl moves the picture by a hundredth.
  preview_->OnButtonDown(LSuperPreview::kButtonLeft, QPoint(100, 100), 0);
  preview_->OnMouseMove(LSuperPreview::kShift | LSuperPreview::kCtrl, QPoint(132, 100), 400);
  preview_->OnButtonUp(LSuperPreview::kButtonLeft);
  EXPECT_NEAR(preview_->CurrentPars().graphics_pos_x, 32 * 0.01 * 2 / 320, 1e-6);
  // A small quick move is still a click.
  preview_->OnButtonDown(LSuperPreview::kButtonLeft, QPoint(100, 100), 1000);
  preview_->OnMouseMove(0, QPoint(110, 100), 1100);
  preview_->OnButtonUp(LSuperPreview::kButtonLeft);
  EXPECT_NEAR(preview_->CurrentPars().graphics_pos_x, 32 * 0.01 * 2 / 320, 1e-6);
}

TEST_F(PreviewTest, CursorHidesTwoHundredTicksAfterTheLastMoveInFullScreen) {
  Open();
  preview_->SetPointerOverHook([] { return true; });
  ASSERT_TRUE(preview_->SetFullScreen(true));
  PumpPreview();
  preview_->OnMouseMove(0, QPoint(50, 50), 0);
  gTicks += 199;
  preview_->UpdateCursorHiding();
  EXPECT_FALSE(preview_->IsCursorHidden());
  gTicks += 1;
  preview_->UpdateCursorHiding();
  EXPECT_TRUE(preview_->IsCursorHidden());
  preview_->OnMouseMove(0, QPoint(80, 50), 0);  // 30 px: stays hidden
  EXPECT_TRUE(preview_->IsCursorHidden());
  preview_->OnMouseMove(0, QPoint(50 + 33 + 30, 50), 0);
  EXPECT_FALSE(preview_->IsCursorHidden());
  preview_->SetPointerOverHook(nullptr);
}

TEST_F(PreviewTest, SnapshotsNumberedInTheirSizeFolders) {
  vztest::TempDir dir;
  vztest::ScopedEnv pictures("XDG_PICTURES_DIR", dir.Path().c_str());
  Open();
  std::string folder = dir.Path() + "/SuperPreview/Bmp/320x240/";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
  vztest::PutFile(folder + "SuperPreview-0000-320x240.bmp");
  ASSERT_TRUE(preview_->TakeSnapshot(false));
  ASSERT_TRUE(preview_->TakeSnapshot(false));
  QImage one(QString::fromStdString(folder + "SuperPreview-0001-320x240.bmp"));
  EXPECT_EQ(one.size(), QSize(320, 240));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(folder + "SuperPreview-0002-320x240.bmp")));
}

TEST_F(PreviewTest, SnapshotSeriesUpToTheScreenThenTheScreenSize) {
  vztest::TempDir dir;
  vztest::ScopedEnv pictures("XDG_PICTURES_DIR", dir.Path().c_str());
  Open();
  ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1920, 1080));
  ASSERT_TRUE(preview_->TakeSnapshot(true));
  std::string bmp = dir.Path() + "/SuperPreview/Bmp/";
  for (const char *size : {"160x120", "320x240", "640x480", "800x600", "1024x768", "1024x1024",
                           "1280x1024", "1920x1080"}) {
    EXPECT_TRUE(
        QFile::exists(QString::fromStdString(bmp + size + "/SuperPreview-0000-" + size + ".bmp")))
        << size;
  }
  for (const char *size : {"1280x1280", "1600x1200", "2048x1536"}) {
    EXPECT_FALSE(QDir(QString::fromStdString(bmp + size)).exists()) << size;
  }
  EXPECT_EQ(preview_->Window()->size(), QSize(320, 240));
}

std::string PngFile(const std::string &path, int w, int h, QRgb colour) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  image.save(QString::fromStdString(path), "PNG");
  return path;
}

struct BoxSeen {
  std::string text, title;
  int count = 0;
};
plat::MessageBoxAnswer RecordPreviewBox(void *context, const char *text, const char *title,
                                        plat::MessageBoxIcon, plat::MessageBoxButtons) {
  auto *seen = static_cast<BoxSeen *>(context);
  seen->text = text;
  seen->title = title;
  ++seen->count;
  return plat::MessageBoxAnswer::kOk;
}

TEST_F(PreviewTest, BackgroundPicturesGoToTheFirstFreeLayer) {
  vztest::TempDir dir;
  Open();
  // PNG bytes behind a ".bmp" name load.
  std::string first = PngFile(dir.File("first.bmp"), 300, 200, qRgb(0, 200, 0));
  ASSERT_TRUE(preview_->LoadBackgroundBitmap(first.c_str(), -1, nullptr));
  const LSuperPreviewPars &p = preview_->CurrentPars();
  EXPECT_STREQ(p.bg0_filename.Text(), first.c_str());
  EXPECT_EQ(p.bg0, 1);
  // The layer's record keeps the bare name and the format the bytes decoded as.
  EXPECT_STREQ(preview_->Renderer().backgrounds[0].name.Text(), "first.bmp");
  EXPECT_EQ(preview_->Renderer().backgrounds[0].format, 0);
  const sp::LTextureSlot &slot = preview_->Renderer().Slot(sp::kSlotBackgrounds);
  EXPECT_TRUE(slot.loaded);
  EXPECT_EQ(slot.textureWidth, 512);
  EXPECT_EQ(slot.textureHeight, 256);
  std::string second = PngFile(dir.File("second.png"), 10, 10, qRgb(200, 0, 0));
  ASSERT_TRUE(preview_->LoadBackgroundBitmap(second.c_str(), -1, nullptr));
  EXPECT_STREQ(preview_->CurrentPars().bg1_filename.Text(), second.c_str());
  // A failure says so and keeps the layer as it was.
  BoxSeen seen;
  plat::SetMessageBoxHook(RecordPreviewBox, &seen);
  vztest::PutFile(dir.File("broken.jpg"), "not a picture");
  EXPECT_FALSE(preview_->LoadBackgroundBitmap(dir.File("broken.jpg").c_str(), 0, nullptr));
  plat::SetMessageBoxHook(nullptr, nullptr);
  EXPECT_EQ(seen.title, "Load failed");
  EXPECT_EQ(seen.text, dir.File("broken.jpg") + "\n\nCannot read image! (invalid/unknown format)");
  // A file that cannot be read shows the system's text for it.
  plat::SetMessageBoxHook(RecordPreviewBox, &seen);
  EXPECT_FALSE(preview_->LoadBackgroundBitmap(dir.File("missing.png").c_str(), 0, nullptr));
  plat::SetMessageBoxHook(nullptr, nullptr);
  EXPECT_EQ(seen.count, 2);
  EXPECT_EQ(seen.text, dir.File("missing.png") + "\n\nThe file cannot be found.");
  EXPECT_STREQ(preview_->CurrentPars().bg0_filename.Text(), first.c_str());
  EXPECT_TRUE(preview_->Renderer().backgrounds[0].HasData());
  // The layer's picture is on screen (green in the middle).
  QImage image = Capture();
  EXPECT_GT(qGreen(image.pixel(160, 120)), 150);
  // Clearing the file name empties the layer.
  EXPECT_TRUE(preview_->ClearBackgroundLayer(0));
  PumpPreview();
  EXPECT_FALSE(preview_->Renderer().backgrounds[0].HasData());
}

TEST_F(PreviewTest, PastedBitmapBecomesClipboardBmpInLayerZero) {
  Open();
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(qRgb(1, 2, 3));
  QGuiApplication::clipboard()->setImage(image);
  PumpPreview();
  preview_->PasteBackground();
  EXPECT_STREQ(preview_->CurrentPars().bg0_filename.Text(), "Clipboard.bmp");
  EXPECT_EQ(preview_->CurrentPars().bg0, 1);
  EXPECT_EQ(preview_->Renderer().Slot(sp::kSlotBackgrounds).imageWidth, 40);
}

// A noise source that presses the progress box's "&Abort" and waits for the answer.
class PressAbort : public sp::LFogNoiseSource {
 public:
  bool Generate(int32_t w, int32_t h, int32_t d, int32_t, const std::function<bool()> &shouldAbort,
                std::vector<uint8_t> &out) override {
    out.clear();
    if (d == 1) {  // the flat fog that follows is made without a box
      out.assign(static_cast<size_t>(w) * h, 128);
      ++flat;
      return true;
    }
    for (QWidget *top : QApplication::topLevelWidgets()) {
      if (!top->isVisible()) continue;
      for (QPushButton *b : top->findChildren<QPushButton *>()) {
        if (b->text() == "&Abort") {
          boxText = top->windowTitle().toStdString();
          b->click();
        }
      }
    }
    for (int i = 0; i < 100; ++i) {
      if (shouldAbort && shouldAbort()) return false;
    }
    aborted = false;
    return false;
  }
  std::string boxText;
  bool aborted = true;
  int flat = 0;
};

TEST_F(PreviewTest, AbortStopsTheFogGeneration) {
  Open();
  sp::FogNoiseVolume().Clear();
  sp::FogNoiseVolume().failed = false;
  PressAbort source;
  sp::SetFogNoiseSource(&source);
  LSuperPreviewPars p(preview_->CurrentPars());
  p.fog_3d = true;
  p.fog_3d_64 = true;
  p.WriteToValues(kSppMaskAll);
  PumpPreview();
  EXPECT_EQ(source.boxText, "Super Preview");
  EXPECT_TRUE(source.aborted);
  // The fog stays flat until a 3-D volume is made, and the next frame turns the 3-D fog off.
  preview_->Redraw();
  PumpPreview();
  sp::SetFogNoiseSource(nullptr);
  EXPECT_TRUE(sp::FogNoiseVolume().failed);
  EXPECT_FALSE(preview_->CurrentPars().fog_3d);
  EXPECT_EQ(preview_->Renderer().Slot(sp::kSlotFog).textureDepth, 1);
  sp::FogNoiseVolume().failed = false;
  sp::FogNoiseVolume().Clear();
}

TEST_F(PreviewTest, InformationKeysAndTheScreenshot) {
  Open();
  preview_->OnKey(Qt::Key_I, LSuperPreview::kCtrl);
  EXPECT_TRUE(preview_->DisplayInfos().pcFps);
  EXPECT_TRUE(preview_->DisplayInfos().infos);
  preview_->OnKey(Qt::Key_I, 0);
  EXPECT_FALSE(preview_->DisplayInfos().infos);
  preview_->OnKey(Qt::Key_I, 0);
  EXPECT_NE(preview_->ChangeTime(), 0u);
  // A picture for the eye: fog, a white square, the test circle.
  LSuperPreviewPars p(preview_->CurrentPars());
  p.fog_force = 1;
  p.draw_circle = true;
  p.WriteToValues(kSppMaskAll);
  preview_->StoreLiveFrame(Square(0.5, Rgb(255, 255, 255)), 1, 1, 30000, 0, 0, 0);
  PumpPreview();
  QImage image = Capture();
  if (const char *out = std::getenv("VZ_SCREENSHOT")) image.save(out, "PNG");
  EXPECT_GT(qRed(image.pixel(160 + 60, 120)) + qGreen(image.pixel(160 + 60, 120)), 100);
}

TEST_F(PreviewTest, ApplicationEntryPointsOpenAndHandOver) {
  EXPECT_EQ(SuperPreviewObject(), nullptr);
  LCvtCtx context;
  auto square = Square(0.5, Rgb(255, 255, 255), 4);
  ShowInSuperPreview(context, square.get(), 1, 1);  // no preview yet: nothing happens
  ASSERT_TRUE(OpenSuperPreview(nullptr));
  PumpPreview();
  LSuperPreview *preview = SuperPreviewObject();
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->Window()->windowTitle(), "Super Preview");
  std::thread worker([&] { ShowInSuperPreview(context, square.get(), 1, 1); });
  worker.join();
  ASSERT_TRUE(vztest::WaitFor([&] {
    PumpPreview();
    return preview->HasLivePicture();
  }));
  // The preview shows its own copy, expanded into the points a scanner outputs.
  EXPECT_NE(preview->ShownLivePicture(), square.get());
  EXPECT_GE(preview->ShownLivePicture()->pointCount, square->pointCount);
  ReleaseSuperPreview();
  PumpPreview();
  EXPECT_EQ(SuperPreviewObject(), nullptr);
}

// The preview's parameter window: one per preview, titled after the caption, acting on it.
TEST_F(PreviewTest, ThePropertiesCommandOpensOneParameterWindowThatResetsThisPreview) {
  Open();
  preview_->SetCaption("Laser 1");
  EXPECT_EQ(preview_->ParameterDialog(), nullptr);
  EXPECT_TRUE(preview_->OnCommand(LSuperPreview::kCmdProperties));
  LSuperPreviewParameterDlg *window = preview_->ParameterDialog();
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(window->GetTitle().Text(), "Laser 1 Properties");
  EXPECT_TRUE(window->Widget()->isVisible());
  window->OnCloseRequest();
  EXPECT_FALSE(window->Widget()->isVisible());
  // Asked again: the same window, shown on top; later captions do not reach it.
  preview_->SetCaption("Laser 2");
  EXPECT_TRUE(preview_->OnCommand(LSuperPreview::kCmdProperties));
  EXPECT_EQ(preview_->ParameterDialog(), window);
  EXPECT_TRUE(window->Widget()->isVisible());
  EXPECT_STREQ(window->GetTitle().Text(), "Laser 1 Properties");
  // Its reset puts the file's groups of this preview back to their defaults.
  LSuperPreviewPars p(preview_->CurrentPars());
  p.line_width = 7;
  p.WriteToValues(kSppMaskAll);
  PumpPreview();
  EXPECT_EQ(preview_->CurrentPars().line_width, 7);
  window->OnCommand(spparamscmd::kReset);
  PumpPreview();
  EXPECT_EQ(preview_->CurrentPars().line_width, SuperPreviewDefaults().line_width);
  // The window goes with its preview.
  preview_.reset();
  PumpPreview();
}

// The flags of the size hints the window manager reads when the window is mapped (0 when none).
uint32_t NormalHintFlags(QWidget *w) {
  auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return 0;
  xcb_connection_t *c = x11->connection();
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(c, 0, static_cast<xcb_window_t>(w->winId()), XCB_ATOM_WM_NORMAL_HINTS,
                       XCB_ATOM_WM_SIZE_HINTS, 0, 1);
  xcb_get_property_reply_t *reply = xcb_get_property_reply(c, cookie, nullptr);
  if (!reply) return 0;
  uint32_t flags = 0;
  if (xcb_get_property_value_length(reply) >= 4) {
    flags = *static_cast<const uint32_t *>(xcb_get_property_value(reply));
  }
  std::free(reply);
  return flags;
}

// Dragged by the user (the window manager moves it: the program is only told), closed with
// Escape or its close box and asked for again, the parameter window is mapped with its place
// given, so that the window manager puts it there rather than where it chose the first time. A
// window never moved by the program itself had none to give: a move to where it already stood
// changed nothing.
TEST_F(PreviewTest, TheParameterWindowShownAgainTellsTheWindowManagerWhereItStood) {
  constexpr uint32_t kUserPosition = 1, kProgramPosition = 4;  // ICCCM USPosition, PPosition
  Open();
  ASSERT_TRUE(preview_->OnCommand(LSuperPreview::kCmdProperties));
  LSuperPreviewParameterDlg *window = preview_->ParameterDialog();
  ASSERT_NE(window, nullptr);
  QWidget *w = window->Widget();
  ASSERT_TRUE(vztest::WaitFor([&] {
    PumpPreview();
    return w->isVisible();
  }));
  auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_TRUE(x11 && x11->connection());
  for (const bool escape : {true, false}) {
    SCOPED_TRACE(escape ? "Escape" : "close box");
    const QPoint dragged = w->frameGeometry().topLeft() + QPoint(escape ? 83 : -41, 57);
    const uint32_t at[2] = {static_cast<uint32_t>(dragged.x()), static_cast<uint32_t>(dragged.y())};
    xcb_configure_window(x11->connection(), static_cast<xcb_window_t>(w->winId()),
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
    xcb_flush(x11->connection());
    ASSERT_TRUE(vztest::WaitFor([&] {
      PumpPreview();
      return w->frameGeometry().topLeft() == dragged;
    }));
    if (escape) {
      window->OnCancel();
    } else {
      window->OnCloseRequest();
    }
    PumpPreview();
    ASSERT_FALSE(w->isVisible());
    ASSERT_TRUE(preview_->OnCommand(LSuperPreview::kCmdProperties));
    PumpPreview();
    EXPECT_TRUE(w->isVisible());
    EXPECT_NE(NormalHintFlags(w) & (kUserPosition | kProgramPosition), 0u);
    EXPECT_EQ(w->frameGeometry().topLeft(), dragged);
  }
  preview_.reset();
  PumpPreview();
}

// A player that says a recording "show" is open at 1 min 23.48 s.
class OpenRecording : public LSuperPreviewPlayback {
 public:
  bool RecordingOpen() const override { return true; }
  XAString RecordingName() const override { return "/tmp/show.lpv"; }
  int64_t PictureTime() const override { return 83480000; }
};

TEST_F(PreviewTest, SnapshotNamedAfterTheOpenRecording) {
  EXPECT_STREQ(preview_->SnapshotBaseName().Text(), "");
  OpenRecording playback;
  preview_->SetPlayback(&playback);
  EXPECT_STREQ(preview_->SnapshotBaseName().Text(), "show-0.01.23.12");
  preview_->SetPlayback(nullptr);
}

// Beside a main window whose program-wide keys take every combination below, each key of the
// focused preview runs the preview's own command; the program's keys apply where the preview has
// none of its own.
TEST_F(PreviewTest, ThePreviewsOwnKeysWinOverTheProgramsKeys) {
  Open();
  QWidget main;
  main.setWindowTitle("main");
  main.show();
  std::vector<int> programKeys;
  plat::ui::ProgramKeys keys([&](QWidget *, int key, int modifiers) {
    programKeys.push_back(key | modifiers);
    return true;
  });
  keys.Install();
  int fileDialogs = 0;
  LFileDialog::SetRunHook([&](QFileDialog &) {
    ++fileDialogs;
    return false;
  });
  const int ctrl = Qt::ControlModifier, alt = Qt::AltModifier;
  struct Case {
    int key, modifiers;
    bool program;  // the program's key runs, not the preview's
    std::function<bool()> ran;
  };
  LSuperPreviewPars changed(preview_->CurrentPars());
  changed.line_width = 7;
  const Case cases[] = {
      {Qt::Key_P, ctrl, false, [&] { return preview_->ParameterDialog() != nullptr; }},
      {Qt::Key_I, ctrl, false, [&] { return preview_->DisplayInfos().pcFps; }},
      {Qt::Key_O, ctrl, false, [&] { return fileDialogs == 1; }},
      {Qt::Key_R, ctrl, false, nullptr},
      {Qt::Key_W, ctrl, false, nullptr},
      {Qt::Key_S, ctrl, false, nullptr},
      {Qt::Key_Z, ctrl, false, nullptr},
      {Qt::Key_L, ctrl, false,
       [&] { return preview_->CurrentPars().line_width == SuperPreviewDefaults().line_width; }},
      {Qt::Key_G, ctrl | alt, false, [&] { return preview_->GlInfoLevel() == 1; }},
      {Qt::Key_F1, 0, true, nullptr},
      {Qt::Key_2, ctrl, true, nullptr},
      {Qt::Key_E, ctrl, false, nullptr},
      // Last: "Exit" closes the preview and leaves the program alone.
      {Qt::Key_Q, ctrl, false, [&] { return !preview_->Window()->isVisible(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
    changed.WriteToValues(kSppMaskAll);
    PumpPreview();
    programKeys.clear();
    QWidget *view = preview_->Window();
    view->activateWindow();
    view->setFocus();
    QKeyEvent press(QEvent::KeyPress, c.key, Qt::KeyboardModifiers(c.modifiers));
    QCoreApplication::sendEvent(view, &press);
    PumpPreview();
    EXPECT_EQ(programKeys.size(), c.program ? 1u : 0u);
    if (c.ran) {
      EXPECT_TRUE(c.ran());
    }
  }
  EXPECT_TRUE(main.isVisible());
  LFileDialog::SetRunHook(nullptr);
  keys.Remove();
}

}  // namespace file_lsuperpreview_test
}  // namespace
