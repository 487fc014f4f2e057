#include "platform/ui/window_frame.h"

#include <algorithm>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

namespace plat::ui {

namespace {

bool Framed(const QWidget *w) {
  return w->isVisible() && w->frameGeometry() != w->geometry();
}

QMargins OwnMargins(const QWidget *w) {
  const QRect f = w->frameGeometry(), g = w->geometry();
  return {g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom()};
}

void Apply(QWidget *w, const QRect &outer, const QMargins &m) {
  // A window shown but not framed yet has no frame to move: its client goes where the frame
  // will put it.
  const bool shownUnframed = w->isVisible() && !Framed(w);
  w->move(shownUnframed ? outer.topLeft() + QPoint(m.left(), m.top()) : outer.topLeft());
  const int width = w->minimumWidth() == w->maximumWidth()
                        ? w->width()
                        : std::max(1, outer.width() - m.left() - m.right());
  w->resize(width, std::max(1, outer.height() - m.top() - m.bottom()));
  // A hidden window placed where the user last dragged it has not moved for Qt, which then maps
  // it without a place, and the window manager puts it where it chose the first time. Given to
  // the window itself, the place goes with the mapping.
  if (!w->isVisible()) {
    if (QWindow *handle = w->windowHandle()) handle->setFramePosition(outer.topLeft());
  }
}

// Sets the size again once the window system has put its frame around the window; gone with
// that, with the window's hiding, or with the window.
class FrameCorrector : public QObject {
 public:
  FrameCorrector(QWidget *w, const QRect &outer, const QMargins &guess)
      : QObject(w), outer_(outer), guess_(guess) {
    w->installEventFilter(this);
  }

  // A newer placement takes over.
  void Retire(QWidget *w) {
    pending_ = false;
    Finish(w);
  }

  // Outside the window's events: a frame already known is taken at once.
  void Settle(QWidget *w) {
    if (!done_ && Framed(w)) Correct(w);
    if (pending_) ApplyPending(w);
  }

 protected:
  bool eventFilter(QObject *watched, QEvent *e) override {
    auto *w = qobject_cast<QWidget *>(watched);
    if (!w) return false;
    if (e->type() == QEvent::Hide) {
      Finish(w);
    } else if (e->type() == QEvent::Show) {
      // A window system that frames at once sends no move: look once the showing is done.
      QPointer<QWidget> later(w);
      QPointer<FrameCorrector> self(this);
      QTimer::singleShot(0, w, [later, self] {
        if (later && self && !self->done_ && Framed(later)) self->Correct(later);
      });
    } else if (Framed(w)) {
      // The first event that finds the frame known. A window manager that puts the frame around
      // the client where it stands (above and beside it) sends neither a move nor a resize: the
      // frame shows first with the paint or the activation that follows it.
      Correct(w);
    }
    return false;
  }

 private:
  void Correct(QWidget *w) {
    if (done_) return;
    real_ = OwnMargins(w);
    // A window moved while shown but not framed yet has its client, not its frame, at the
    // place: with the right frame guessed it still stands a frame's width off.
    pending_ = real_ != guess_ || w->frameGeometry().topLeft() != outer_.topLeft();
    Finish(w);
    if (!pending_) return;
    // Not from within the window's own event.
    QPointer<QWidget> later(w);
    QPointer<FrameCorrector> self(this);
    QTimer::singleShot(0, w, [later, self] {
      if (later && self) self->ApplyPending(later);
    });
  }
  void ApplyPending(QWidget *w) {
    if (!pending_) return;
    pending_ = false;
    deleteLater();
    Apply(w, outer_, real_);
  }
  // Stops watching; gone now, or once the size is set again.
  void Finish(QWidget *w) {
    done_ = true;
    w->removeEventFilter(this);
    if (!pending_) deleteLater();
  }
  QRect outer_;
  QMargins guess_;
  QMargins real_;
  bool done_ = false;
  bool pending_ = false;  // the frame is known and the size is still to be set again
};

}  // namespace

QMargins FrameMarginsOf(const QWidget *window) {
  if (!window) return {};
  if (Framed(window)) return OwnMargins(window);
  if (window->windowFlags() & Qt::FramelessWindowHint) return {};
  for (const QWidget *other : QApplication::topLevelWidgets()) {
    if (other == window || (other->windowFlags() & Qt::FramelessWindowHint)) continue;
    const Qt::WindowType type = other->windowType();
    if (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool) continue;
    if (Framed(other)) return OwnMargins(other);
  }
  return {};
}

namespace {

// (No meta-object of its own: found by its C++ type.)
template <class F>
void ForEachCorrector(QWidget *window, F f) {
  const QObjectList children = window->children();
  for (QObject *child : children) {
    if (auto *corrector = dynamic_cast<FrameCorrector *>(child)) f(*corrector);
  }
}

}  // namespace

namespace {

bool ShownNormal(const QWidget *w) {
  return w && w->isVisible() && !w->isMinimized() && !w->isMaximized() && !w->isFullScreen();
}

}  // namespace

void NormalRect::Record(const QWidget *window) {
  if (!ShownNormal(window)) return;
  outer_ = window->frameGeometry();
  valid_ = true;
}

bool NormalRect::Get(const QWidget *window, QRect &outer) const {
  if (ShownNormal(window)) {
    outer = window->frameGeometry();
    return true;
  }
  if (valid_) {
    outer = outer_;
    return true;
  }
  if (!window || window->isVisible()) return false;
  // Never shown: the size it was given, with the frame it will have.
  outer = window->geometry().marginsAdded(FrameMarginsOf(window));
  return true;
}

void SettleWindowFrame(QWidget *window) {
  if (!window || !window->isWindow()) return;
  ForEachCorrector(window, [window](FrameCorrector &c) { c.Settle(window); });
}

void PlaceWindowFrame(QWidget *window, const QRect &outer) {
  if (!window || !window->isWindow()) return;
  ForEachCorrector(window, [window](FrameCorrector &c) { c.Retire(window); });
  const bool known = Framed(window);
  const QMargins m = FrameMarginsOf(window);
  Apply(window, outer, m);
  if (!known) new FrameCorrector(window, outer, m);
}

}  // namespace plat::ui
