// The playback bar's logic without its window: which buttons are enabled, where the position
// slider stands (0 .. 1024), and what the buttons, the slider and the 100 ms repeat timer ask of
// the preview. A window shows this state and forwards its events here.
#pragma once

#include <cstdint>

#include "superpreview/playback/lplaybackinterfaces.h"

class LPlaybackBarLogic : public LSuperPreviewStatusCallback {
 public:
  static constexpr int kSliderMax = 1024;
  static constexpr int kRepeatMs = 100;
  enum Control { kPlay, kStop, kBack, kForward, kPrev, kNext, kSlider, kControls };

  void SetTarget(LSuperPreviewPlaybackCallback *target) noexcept { target_ = target; }

  void SetTitle(const XAString &title) override { title_ = title; }
  void SetState(int state, bool severalFiles, bool opened) override;
  void SetPosition(float position, float available) override;

  // Events of the window.
  void OnButton(Control control);
  void OnSliderMoved(int value);  // every scroll notification, thumb tracking included
  // Every 100 ms: a held Back or Forward steps again.
  void OnTimer(bool backHeld, bool forwardHeld);

  bool Enabled(Control c) const noexcept { return enabled_[c]; }
  int SliderPosition() const noexcept { return lastSliderPos_; }
  const XAString &Title() const noexcept { return title_; }
  // Set when the slider's position changed since the last call (the window moves its slider).
  bool TakeSliderChange() noexcept {
    const bool changed = sliderChanged_;
    sliderChanged_ = false;
    return changed;
  }

 private:
  LSuperPreviewPlaybackCallback *target_ = nullptr;
  XAString title_;
  int lastState_ = 0;
  bool lastSeveralFiles_ = false, lastOpened_ = false;
  float lastPosition_ = 0.0f;
  int lastSliderPos_ = 0;
  bool sliderChanged_ = false;
  bool enabled_[kControls] = {true, true, true, true, true, true, true};
};
