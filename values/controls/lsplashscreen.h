// LSplashScreen: a bitmap of the resources in a borderless window that stays on top, centred on
// the desktop, and closes itself after the given time (while the event loop runs).
#pragma once

#include <cstdint>

#include "platform/ui/window.h"

class LSplashScreen : public plat::ui::WindowOwner {
 public:
  LSplashScreen() noexcept = default;
  ~LSplashScreen() override;

  // False, and no window, when the bitmap is missing or the timer cannot be started.
  bool Show(int32_t bitmapId, int32_t milliseconds, QWidget *parent = nullptr);
  int GetTimerId() const noexcept { return timerId_; }
  void OnTimer(int id);

 protected:
  void OnWindowGone() override;

 private:
  int timerId_ = 0;
};
