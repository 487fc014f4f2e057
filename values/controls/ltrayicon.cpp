/*
 * Keeps a system tray icon alive through a small tool window that is never shown here. That window
 * owns the tray object and receives the animation timer, and both tray activations and timer ticks
 * reach the LTrayIcon through the window's owner pointer. Create must succeed before icons can be
 * set or animated. Commands leave through the handler, chosen from the popup menu or taken from
 * the stored default.
 */
#include "values/controls/ltrayicon.h"

#include <QtCore/QTimerEvent>
#include <QtGui/QCursor>
#include <QtWidgets/QMenu>
#include <QtWidgets/QSystemTrayIcon>
#include <QtWidgets/QWidget>

#include "platform/ui/resources.h"
#include "platform/ui/text.h"
#include "values/controls/lframedialog.h"

namespace {

constexpr int kTipMax = 64;
bool g_assumeTray = false;

class TrayWindow : public QWidget, public plat::ui::OwnedWidget {
 public:
  explicit TrayWindow(LTrayIcon *owner) : QWidget(nullptr, Qt::Tool), OwnedWidget(owner) {
    resize(10, 10);
  }

 private:
  void timerEvent(QTimerEvent *e) override {
    if (auto *t = static_cast<LTrayIcon *>(Owner())) t->OnTimer(e->timerId());
  }
};

}  // namespace

void LTrayIcon::AssumeTrayAvailable(bool assume) {
  g_assumeTray = assume;
}

LTrayIcon::~LTrayIcon() {
  DestroyWindow();
}

bool LTrayIcon::Create(int32_t callbackMessage, const char *tip, const QIcon &icon, int32_t iconId,
                       int32_t defaultCommand) {
  if (callbackMessage < kMinCallbackMessage || HasWindow()) return false;
  if (!g_assumeTray && !QSystemTrayIcon::isSystemTrayAvailable()) return false;
  auto *w = new TrayWindow(this);
  AttachWidget(w, w);
  tray_ = new QSystemTrayIcon(icon, w);
  tray_->setToolTip(plat::ui::FromAnsi(XAString(tip).Left(kTipMax)));
  // Kept apart from the animation frames so that StopAnimation can put it back.
  still_ = icon;
  iconId_ = iconId;
  defaultCommand_ = defaultCommand;
  QObject::connect(tray_, &QSystemTrayIcon::activated,
                   [w](QSystemTrayIcon::ActivationReason reason) {
                     auto *t = static_cast<LTrayIcon *>(w->Owner());
                     // The window may have lost its owner by the time an activation arrives.
                     if (!t) return;
                     if (reason == QSystemTrayIcon::Context) {
                       (void)t->OnTrayNotify(t->iconId_, kRightButtonUp);
                     } else if (reason == QSystemTrayIcon::DoubleClick) {
                       (void)t->OnTrayNotify(t->iconId_, kLeftDoubleClick);
                     }
                   });
  tray_->show();
  added_ = true;
  return true;
}

QString LTrayIcon::GetToolTip() const {
  return tray_ ? tray_->toolTip() : QString();
}

bool LTrayIcon::SetIcon(const QIcon &icon) {
  if (!added_ || !tray_) return false;
  tray_->setIcon(icon);
  return true;
}

bool LTrayIcon::StartAnimation(const std::vector<QIcon> &icons, int32_t milliseconds) {
  if (icons.empty()) return false;
  // A restart first ends the running timer, otherwise two timers would tick and the id of the old
  // one would be lost.
  if (timerId_ && Widget()) Widget()->killTimer(timerId_);
  timerId_ = 0;
  frame_ = 0;
  frames_ = icons;
  (void)SetIcon(frames_[0]);
  // Without a window no timer starts and the result is false, although the frames are already
  // stored.
  if (Widget()) timerId_ = Widget()->startTimer(milliseconds);
  return timerId_ != 0;
}

bool LTrayIcon::StopAnimation() {
  if (timerId_ && Widget()) Widget()->killTimer(timerId_);
  timerId_ = 0;
  return SetIcon(still_);
}

void LTrayIcon::OnTimer(int id) {
  // A tick whose id is not the current one is dropped, so a stopped or replaced timer cannot
  // advance the frame.
  if (id != timerId_ || frames_.empty()) return;
  // Wraps after the last frame: with three icons the index runs 0, 1, 2, 0.
  frame_ = frame_ + 1 >= static_cast<int32_t>(frames_.size()) ? 0 : frame_ + 1;
  (void)SetIcon(frames_[static_cast<size_t>(frame_)]);
}

int32_t LTrayIcon::OnTrayNotify(int32_t iconId, int32_t mouseMessage) {
  QWidget *main = GetMainWindow();
  if (!main) return 0;
  if (mouseMessage == kRightButtonUp) {
    QMenu *popup = nullptr;
    // The bar owns the popup and its actions, so it has to live until the chosen action's data has
    // been read.
    const std::unique_ptr<QMenu> bar = BuildMenu(iconId, popup);
    if (!popup) return 0;
    main->activateWindow();
    QAction *chosen = popup->exec(QCursor::pos());
    // exec returns null when the menu is dismissed without a choice; the message still counts as
    // handled.
    if (chosen && onCommand_) onCommand_(chosen->data().toInt());
    return 1;
  }
  if (mouseMessage == kLeftDoubleClick) {
    main->activateWindow();
    main->raise();
    if (onCommand_) onCommand_(defaultCommand_);
  }
  return 1;
}

std::unique_ptr<QMenu> LTrayIcon::BuildMenu(int32_t menuId, QMenu *&popup) const {
  std::unique_ptr<QMenu> bar(plat::ui::LoadResourceMenu(menuId));
  popup = nullptr;
  if (bar && !bar->actions().isEmpty()) popup = bar->actions().first()->menu();
  if (!popup) return bar;
  for (QAction *a : popup->actions()) {
    if (a->isSeparator()) continue;
    const int32_t command = a->data().toInt();
    // Without a state handler the items keep the enabled state they were loaded with.
    if (isEnabled_) a->setEnabled(isEnabled_(command));
    if (command == defaultCommand_) {
      QFont f = a->font();
      f.setBold(true);
      a->setFont(f);
      popup->setDefaultAction(a);
    }
  }
  return bar;
}

void LTrayIcon::OnWindowGone() {
  if (timerId_ && Widget()) Widget()->killTimer(timerId_);
  timerId_ = 0;
  if (tray_) tray_->hide();
  // Only the pointer is cleared, since the tray object is deleted with its parent window.
  tray_ = nullptr;
  added_ = false;
}
