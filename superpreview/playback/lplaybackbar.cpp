/*
 * Turns the preview's state and position reports into enabled flags and a slider value, and turns
 * button, slider and timer events into calls on the target. Repeated reports are dropped by
 * comparing them with the last ones, and a changed slider value raises a flag for the window to
 * take. Without a target the events ask nothing of the preview.
 */
#include "superpreview/playback/lplaybackbar.h"

#include <cmath>

void LPlaybackBarLogic::SetState(int state, bool severalFiles, bool opened) {
  // lastState_ starts at 0, which is no playback state, so the first report gets through.
  if (state == lastState_ && severalFiles == lastSeveralFiles_ && opened == lastOpened_) return;
  lastState_ = state;
  lastSeveralFiles_ = severalFiles;
  lastOpened_ = opened;
  if (state == kPlaybackPlaying || state == kPlaybackPaused) {
    enabled_[kPlay] = state != kPlaybackPlaying;
    enabled_[kStop] = true;
    enabled_[kBack] = enabled_[kForward] = enabled_[kSlider] = opened;
    enabled_[kPrev] = enabled_[kNext] = severalFiles;
  } else if (state == kPlaybackNone || state == kPlaybackStopped) {
    SetPosition(0.0f, 0.0f);
    enabled_[kPlay] = state != kPlaybackNone;
    for (Control c : {kStop, kBack, kForward, kPrev, kNext, kSlider}) enabled_[c] = false;
  }
}

void LPlaybackBarLogic::SetPosition(float position, float available) {
  (void)available;  // not shown
  if (position == lastPosition_) return;
  lastPosition_ = position;
  // Rounds to the nearest step: 0.3 gives 307.7, cut to 307. Clamping before the cast keeps a huge
  // position from overflowing the int.
  const double v = std::trunc(static_cast<double>(position) * kSliderMax + 0.5);
  const int slider = v <= 0.0 ? 0 : v >= kSliderMax ? kSliderMax : static_cast<int>(v);
  if (slider != lastSliderPos_) {
    lastSliderPos_ = slider;
    sliderChanged_ = true;
  }
}

void LPlaybackBarLogic::OnButton(Control control) {
  if (!target_) return;
  switch (control) {
    case kPlay:
      (void)target_->Play();
      break;
    case kStop:
      (void)target_->Stop();
      break;
    case kBack:
      (void)target_->StepBackward();
      break;
    case kForward:
      (void)target_->StepForward();
      break;
    case kPrev:
      (void)target_->PreviousFile();
      break;
    case kNext:
      (void)target_->NextFile();
      break;
    default:
      break;
  }
}

void LPlaybackBarLogic::OnSliderMoved(int value) {
  // The next position from the preview moves the slider even when it is the same value.
  lastPosition_ = -1.0f;
  // SetPosition yields 0 to 1024, so -2 differs from its next result and the change flag is
  // raised.
  lastSliderPos_ = -2;
  if (target_) (void)target_->SeekTo(static_cast<float>(value) / kSliderMax);
}

void LPlaybackBarLogic::OnTimer(bool backHeld, bool forwardHeld) {
  if (!target_) return;
  if (backHeld) (void)target_->StepBackward();
  if (forwardHeld) (void)target_->StepForward();
}
