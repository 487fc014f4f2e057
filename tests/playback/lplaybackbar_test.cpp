/*
 * Tests the logic behind the playback bar without a window. State and position go in through
 * SetState and SetPosition, and the tests read back the slider value and the enabled controls.
 * Button, slider and timer events go the other way, to a Recorder that logs each resulting
 * command.
 */
#include "superpreview/playback/lplaybackbar.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace file_lplaybackbar_test {

using Bar = LPlaybackBarLogic;

// Each command adds its name and a semicolon to log, so one string shows both which commands came
// and in what order.
struct Recorder : LSuperPreviewPlaybackCallback {
  bool SeekTo(float f) override {
    log += "seek " + std::to_string(f) + ";";
    return true;
  }
  bool Play() override { return Note("play"); }
  bool Pause() override { return Note("pause"); }
  bool TogglePlayPause() override { return Note("toggle"); }
  bool Stop() override { return Note("stop"); }
  bool StepBackward() override { return Note("back"); }
  bool StepForward() override { return Note("forward"); }
  bool PreviousFile() override { return Note("prev"); }
  bool NextFile() override { return Note("next"); }
  bool ToggleMute() override { return Note("mute"); }
  bool Note(const char *what) {
    log += what;
    log += ";";
    return true;
  }
  std::string log;
};

TEST(PlaybackBar, SliderPosition) {
  struct Case {
    float position;
    int slider;
  };
  // The slider runs from 0 to 1024 and rounds to the nearest step: 0.00048 * 1024 = 0.49 gives 0,
  // while 0.00049 * 1024 = 0.502 gives 1. Positions outside 0..1 stop at the ends.
  for (const Case &c : {Case{1.0f, 1024}, Case{0.9995f, 1023}, Case{0.5f, 512}, Case{-0.3f, 0},
                        Case{1.7f, 1024}, Case{0.00048f, 0}, Case{0.00049f, 1}}) {
    Bar bar;
    bar.SetPosition(c.position, 1.0f);
    EXPECT_EQ(bar.SliderPosition(), c.slider) << c.position;
  }
}

TEST(PlaybackBar, StatesEnableTheControls) {
  struct Case {
    int state;
    bool several, opened;
    const char *enabled;  // Play Stop Back Forward Prev Next Slider
  };
  // With state 4 and a single recording, Prev and Next are off. With state 3 and nothing opened,
  // only Stop, Prev and Next remain.
  for (const Case &c : {Case{2, true, true, "1000000"}, Case{4, false, true, "1111001"},
                        Case{3, true, true, "0111111"}, Case{3, true, false, "0100110"},
                        Case{1, true, true, "0000000"}}) {
    Bar bar;
    // Moves the slider away from 0 first, so that the return to 0 in states 1 and 2 is visible.
    bar.SetPosition(0.7f, 1.0f);
    bar.SetState(c.state, c.several, c.opened);
    std::string got;
    // Builds the string in the order of the Control values, which the expected strings must
    // follow.
    for (int i = 0; i < Bar::kControls; ++i) got += bar.Enabled(Bar::Control(i)) ? '1' : '0';
    EXPECT_EQ(got, c.enabled) << c.state;
    if (c.state <= 2) {
      EXPECT_EQ(bar.SliderPosition(), 0);
    }
  }
  // A state outside 1..4 changes nothing more.
  Bar bar;
  bar.SetState(9, true, true);
  EXPECT_TRUE(bar.Enabled(Bar::kNext));
}

TEST(PlaybackBar, ButtonsSliderAndRepeatReachTheTarget) {
  Bar bar;
  // Without a target everything is ignored.
  bar.OnButton(Bar::kPlay);
  bar.OnSliderMoved(512);
  bar.OnTimer(true, true);

  Recorder target;
  bar.SetTarget(&target);
  for (Bar::Control c : {Bar::kPlay, Bar::kStop, Bar::kBack, Bar::kForward, Bar::kPrev, Bar::kNext})
    bar.OnButton(c);
  EXPECT_EQ(target.log, "play;stop;back;forward;prev;next;");
  target.log.clear();
  // Held buttons repeat on every 100 ms timer.
  for (int i = 0; i < 5; ++i) bar.OnTimer(true, false);
  // With neither button held, the timer sends nothing, so the log has no entry between the last
  // "back" and "forward".
  bar.OnTimer(false, false);
  bar.OnTimer(false, true);
  EXPECT_EQ(target.log, "back;back;back;back;back;forward;");
  target.log.clear();
  // A moved slider seeks and makes the next position move it again, even to the same value.
  bar.SetPosition(0.25f, 1.0f);
  (void)bar.TakeSliderChange();
  // 256 of 1024 steps is 0.25, the same position that was set before.
  bar.OnSliderMoved(256);
  EXPECT_EQ(target.log, "seek 0.250000;");
  bar.SetPosition(0.25f, 1.0f);
  EXPECT_TRUE(bar.TakeSliderChange());
  EXPECT_EQ(bar.SliderPosition(), 256);
}

}  // namespace file_lplaybackbar_test
}  // namespace
