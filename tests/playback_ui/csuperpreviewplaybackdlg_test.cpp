/*
 * Runs the playback bar as a real Qt window on the offscreen platform. State and position are
 * pushed into the bar, button and slider actions come back through a recording target, and the
 * test then checks how the layout stretches and what closing does.
 */
#include "superpreview/playback/ui/csuperpreviewplaybackdlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <cstdlib>
#include <string>

namespace {
namespace file_csuperpreviewplaybackdlg_test {

// Counts or stores the calls the test looks at and answers true to each, as if the command had
// worked.
struct Target : LSuperPreviewPlaybackCallback {
  bool SeekTo(float f) override {
    seek = f;
    return true;
  }
  bool Play() override { return ++plays > 0; }
  bool Pause() override { return true; }
  bool TogglePlayPause() override { return true; }
  bool Stop() override { return true; }
  bool StepBackward() override { return true; }
  bool StepForward() override { return true; }
  bool PreviousFile() override { return true; }
  bool NextFile() override { return ++nexts > 0; }
  bool ToggleMute() override { return true; }
  float seek = -1.0f;
  int plays = 0, nexts = 0;
};

QPushButton *Button(QWidget *w, const char *text) {
  for (QPushButton *b : w->findChildren<QPushButton *>())
    if (b->text() == text) return b;
  return nullptr;
}

TEST(PlaybackBarWindow, ShowsTheStateAndStretchesTheSlider) {
  CSuperPreviewPlaybackDlg bar;
  Target target;
  ASSERT_TRUE(bar.Create(nullptr));
  // A second Create is refused while the window exists.
  EXPECT_FALSE(bar.Create(nullptr));
  bar.SetTarget(&target);
  QWidget *w = bar.Window();
  EXPECT_EQ(w->windowTitle(), "Super Preview");
  EXPECT_EQ(w->size(), QSize(354, 76));  // 236 x 47 dialog units
  bar.ShowOnTop();
  bar.SetState(4, false, true);
  bar.SetPosition(0.9995f, 1.0f);
  auto *slider = w->findChild<QSlider *>();
  ASSERT_NE(slider, nullptr);
  EXPECT_EQ(slider->value(), 1023);
  EXPECT_TRUE(Button(w, "Play")->isEnabled());
  EXPECT_FALSE(Button(w, "Next")->isEnabled());
  Button(w, "Play")->click();
  EXPECT_EQ(target.plays, 1);
  // Acts like a user's move, which a plain setValue would not. Since seek starts at -1, a value of
  // 0 proves that the target was called.
  slider->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(target.seek, 0.0f);

  // The picture is saved only when the variable names a folder.
  const char *tmp = std::getenv("VZ_TEST_TMP");
  if (tmp) {
    (void)std::system((std::string("mkdir -p '") + tmp + "'").c_str());
    (void)w->grab().save(QString(tmp) + "/playback_bar.png");
  }

  const int sliderWidth = slider->width(), nextX = Button(w, "Next")->x(),
            playX = Button(w, "Play")->x();
  w->resize(w->width() + 100, w->height() + 50);
  QApplication::processEvents();
  // The extra 50 pixels of height are refused; the extra 100 of width all go to the slider, which
  // pushes Next to the right and leaves Play in place.
  EXPECT_EQ(w->height(), 76);
  EXPECT_EQ(slider->width(), sliderWidth + 100);
  EXPECT_EQ(Button(w, "Next")->x(), nextX + 100);
  EXPECT_EQ(Button(w, "Play")->x(), playX);

  // Closing only hides the window, so w stays valid and ShowOnTop can bring it back.
  w->close();
  EXPECT_FALSE(w->isVisible());
  bar.ShowOnTop();
  EXPECT_TRUE(w->isVisible());
}

}  // namespace file_csuperpreviewplaybackdlg_test
}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Has to come before QApplication, which loads the platform plugin in its constructor.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
