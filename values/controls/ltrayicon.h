// LTrayIcon: the program's icon in the notification area, with a tool tip (at most 64
// characters), an animation through a list of icons while the program is busy, the tray menu on
// a right click and the default command on a double click. Where the desktop has no notification
// area, Create returns false.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QtGui/QIcon>

#include "platform/ui/window.h"
#include "system/defines/xastring.h"

class QMenu;
class QSystemTrayIcon;

class LTrayIcon : public plat::ui::WindowOwner {
 public:
  static constexpr int32_t kRightButtonUp = 0x0205;
  static constexpr int32_t kLeftDoubleClick = 0x0203;
  static constexpr int32_t kMinCallbackMessage = 1024;

  LTrayIcon() noexcept = default;
  ~LTrayIcon() override;

  bool Create(int32_t callbackMessage, const char *tip, const QIcon &icon, int32_t iconId,
              int32_t defaultCommand);
  bool SetIcon(const QIcon &icon);
  bool StartAnimation(const std::vector<QIcon> &icons, int32_t milliseconds);
  bool StopAnimation();
  // A mouse message on the icon: the menu (right button up) or the default command (left double
  // click) for the main window. 1 when handled, 0 without a main window or menu.
  virtual int32_t OnTrayNotify(int32_t iconId, int32_t mouseMessage);
  void OnTimer(int id);

  bool IsAdded() const noexcept { return added_; }
  int32_t GetFrameIndex() const noexcept { return frame_; }
  int GetTimerId() const noexcept { return timerId_; }
  QString GetToolTip() const;
  // Where the chosen commands go (the main window's command handler).
  void SetCommandHandler(std::function<void(int32_t)> handler) { onCommand_ = std::move(handler); }
  // Whether a command of the menu is enabled (the main window's command update); without one
  // every item is.
  void SetCommandStateHandler(std::function<bool(int32_t)> enabled) {
    isEnabled_ = std::move(enabled);
  }
  // The menu resource as a bar whose first popup (popup; null when there is none) is what a right
  // click shows: the default item bold, each item enabled as the state handler says. Null when
  // the resource does not exist.
  std::unique_ptr<QMenu> BuildMenu(int32_t menuId, QMenu *&popup) const;
  // Tests on a desktop without a notification area.
  static void AssumeTrayAvailable(bool assume);

 protected:
  void OnWindowGone() override;

 private:
  QSystemTrayIcon *tray_ = nullptr;  // a child of the hidden window
  QIcon still_;
  int32_t iconId_ = 0;
  int32_t defaultCommand_ = 0;
  bool added_ = false;
  int32_t frame_ = 0;
  std::vector<QIcon> frames_;
  int timerId_ = 0;
  std::function<void(int32_t)> onCommand_;
  std::function<bool(int32_t)> isEnabled_;
};
