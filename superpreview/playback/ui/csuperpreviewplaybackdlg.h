// The playback bar: a small tool window with a position slider (0 .. 1024) and the buttons Play,
// Stop, Back, Forward, Prev and Next, laid out in dialog units (236 x 47, caption "Super
// Preview"). It shows the state of an LPlaybackBarLogic and forwards its events there; held
// Back and Forward buttons repeat every 100 ms. Closing only hides it. Wider, the slider
// stretches and Prev/Next stay at the right edge; the height is fixed.
#pragma once

#include <memory>

#include "superpreview/playback/lplaybackbar.h"

class QWidget;

class CSuperPreviewPlaybackDlg : public LSuperPreviewStatusCallback {
 public:
  CSuperPreviewPlaybackDlg();
  ~CSuperPreviewPlaybackDlg() override;
  CSuperPreviewPlaybackDlg(const CSuperPreviewPlaybackDlg &) = delete;
  CSuperPreviewPlaybackDlg &operator=(const CSuperPreviewPlaybackDlg &) = delete;

  // Makes the window (owned by owner, which may be null); false when it exists.
  bool Create(QWidget *owner);
  void SetTarget(LSuperPreviewPlaybackCallback *target) { logic_.SetTarget(target); }
  // Shows and raises the window without moving or sizing it.
  void ShowOnTop();
  QWidget *Window() const;
  const LPlaybackBarLogic &Logic() const { return logic_; }

  void SetTitle(const XAString &title) override;
  void SetState(int state, bool severalFiles, bool opened) override;
  void SetPosition(float position, float available) override;

 private:
  struct Widgets;
  void Refresh();

  LPlaybackBarLogic logic_;
  std::unique_ptr<Widgets> w_;
};
