// The C++ object of a window and its widget are two things: an object exists before its window is
// created, can lose its window and make it again, and is never deleted by Qt. Every window class
// of the program owns its widget through a WindowOwner (never derives from QWidget); its widget
// class derives from the Qt widget and from OwnedWidget, through which it reaches its owner.
//
// Qt's parent ownership still deletes child widgets with their parent; the owner then simply has
// no window any more (OnWindowGone). Destroying a window from the owner hides it at once and
// deletes it from the event loop, so a window may destroy itself from inside its own event
// handlers.
#pragma once

#include <QtCore/QPointer>

class QWidget;

namespace plat::ui {

class WindowOwner;

class OwnedWidget {
 public:
  explicit OwnedWidget(WindowOwner *owner) noexcept : owner_(owner) {}
  virtual ~OwnedWidget();
  OwnedWidget(const OwnedWidget &) = delete;
  OwnedWidget &operator=(const OwnedWidget &) = delete;

  WindowOwner *Owner() const noexcept { return owner_; }
  void Unlink() noexcept { owner_ = nullptr; }

 private:
  WindowOwner *owner_;
};

class WindowOwner {
 public:
  WindowOwner() noexcept = default;
  virtual ~WindowOwner();
  WindowOwner(const WindowOwner &) = delete;
  WindowOwner &operator=(const WindowOwner &) = delete;

  QWidget *Widget() const noexcept;
  bool HasWindow() const noexcept { return !widget_.isNull(); }
  // Hides and unlinks the widget and deletes it from the event loop; OnWindowGone runs first.
  // Nothing without a window.
  void DestroyWindow();

 protected:
  // Takes the widget (which links back to this object through `link`).
  void AttachWidget(QWidget *widget, OwnedWidget *link) noexcept;
  // The window is going: destroyed by the owner, or deleted by Qt with its parent.
  virtual void OnWindowGone() {}

 private:
  friend class OwnedWidget;
  void WidgetDeleted(OwnedWidget *link) noexcept;

  QPointer<QWidget> widget_;
  OwnedWidget *link_ = nullptr;
};

// The owner of a widget made by the window layer, or null (a plain Qt widget).
WindowOwner *OwnerOf(const QWidget *widget) noexcept;

template <class T>
T *OwnerAs(const QWidget *widget) noexcept {
  return dynamic_cast<T *>(OwnerOf(widget));
}

// Deletes every widget whose deletion the event loop still owes (tests and pumps).
void FlushDeferredDeletes();

}  // namespace plat::ui
