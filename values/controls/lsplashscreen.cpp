/*
 * Shows a resource image in a frameless window until a timer ends it. The widget paints the pixmap
 * and passes its timer events to its owner, which compares the id with the one stored by Show and
 * destroys the window on a match. An id of zero means that no timer is running.
 */
#include "values/controls/lsplashscreen.h"

#include <QtCore/QTimerEvent>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

#include "platform/ui/resources.h"

namespace {

class SplashWidget : public QWidget, public plat::ui::OwnedWidget {
 public:
  SplashWidget(LSplashScreen *owner, QWidget *parent, const QPixmap &pixmap)
      : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
        OwnedWidget(owner),
        pixmap_(pixmap) {
    setFixedSize(pixmap.size());
  }

 private:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.drawPixmap(0, 0, pixmap_);
  }
  void timerEvent(QTimerEvent *e) override {
    if (auto *s = static_cast<LSplashScreen *>(Owner())) s->OnTimer(e->timerId());
  }
  QPixmap pixmap_;
};

}  // namespace

LSplashScreen::~LSplashScreen() {
  DestroyWindow();
}

bool LSplashScreen::Show(int32_t bitmapId, int32_t milliseconds, QWidget *parent) {
  if (HasWindow()) return false;
  const QImage image = plat::ui::LoadResourceImage(bitmapId);
  if (image.isNull()) return false;
  auto *w = new SplashWidget(this, parent, QPixmap::fromImage(image));
  AttachWidget(w, w);
  // On a 1920 x 1080 screen at the origin, a 400 x 300 image lands at 959 - 199 = 760, 539 - 149 =
  // 390.
  if (QScreen *s = w->screen()) w->move(s->geometry().center() - w->rect().center());
  timerId_ = w->startTimer(milliseconds);
  // Without a timer nothing here would close the window, so it is destroyed before it is ever
  // shown.
  if (timerId_ == 0) {
    DestroyWindow();
    return false;
  }
  w->show();
  return true;
}

void LSplashScreen::OnTimer(int id) {
  if (id != timerId_ || timerId_ == 0) return;
  if (QWidget *w = Widget()) w->killTimer(timerId_);
  timerId_ = 0;
  DestroyWindow();
}

void LSplashScreen::OnWindowGone() {
  if (timerId_ && Widget()) Widget()->killTimer(timerId_);
  timerId_ = 0;
}
