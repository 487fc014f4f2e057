// The outer rectangle of a top-level window (its frame included). The window system decorates a
// window only after it is shown, and until then Qt knows no frame: a size taken from a saved
// outer rectangle must not be given to the client area whole, or each save and restore grows the
// window by its frame.
#pragma once

#include <QtCore/QMargins>
#include <QtCore/QRect>

class QWidget;

namespace plat::ui {

// The frame around the client area: the window's own once known, else that of another decorated
// window of the program (one window system decorates them alike), else none.
QMargins FrameMarginsOf(const QWidget *window);

// Places a top-level window so that its outer rectangle is `outer` (a window of fixed width keeps
// its width). Where the frame is not known yet, the frame of another window stands in, and the
// size is set again once the window system has framed the window.
void PlaceWindowFrame(QWidget *window, const QRect &outer);

// The outer rectangle to save for a window: where it stands now while it is shown in its normal
// state, else where it last stood so. A hidden window is never measured: the window system takes
// its frame away, and its outer rectangle would be its client's (a preview saved while hidden
// with the main window lost its frame at every exit).
class NormalRect {
 public:
  // Notes the window's outer rectangle, when it is shown in its normal state.
  void Record(const QWidget *window);
  // A window never shown in its normal state gives the rectangle it was given while hidden, with
  // the frame of the program's framed windows; false while it is minimised or maximised and none
  // was noted.
  bool Get(const QWidget *window, QRect &outer) const;
  void Reset() { valid_ = false; }

 private:
  QRect outer_;
  bool valid_ = false;
};

// Just after a placed window is shown: where the window system framed it at once, its size is
// set now rather than after the events that follow.
void SettleWindowFrame(QWidget *window);

}  // namespace plat::ui
