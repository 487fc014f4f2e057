// LDialog: the base of every page. A page is built from a dialog template (or an empty frame),
// remembers the page container it lives in, scrolls that container when the user grabs its
// background with the left or middle button, scrolls a rectangle into view for a control that
// takes the focus, and passes focus news up to the container.
#pragma once

#include <cstdint>
#include <map>

#include <QtCore/QPoint>
#include <QtCore/QRect>

#include "platform/ui/window.h"

class LControl;
class QMouseEvent;
class QPainter;
class QWheelEvent;
namespace res {
struct DialogTemplate;
}

class LDialog : public plat::ui::WindowOwner {
 public:
  // The template id and parent given here are not used by Create (callers name them there).
  explicit LDialog(uint32_t templateId = 0, QWidget *parent = nullptr) noexcept;
  ~LDialog() override;

  // Builds the page from the template as a window of `parent`: a child for child templates
  // (inside the container's scrolled area when the parent is a container), else a top-level
  // window owned by the parent. The container is the parent when that is an LDialog. False, and
  // no window, when the template is missing or a control cannot be made.
  bool Create(uint32_t templateId, QWidget *parent);
  // The same on the empty page frame (template 2134), with the text as window text.
  bool Create(const char *text, QWidget *parent);
  // The same on a template the caller holds (pages whose templates are made from their own tables).
  bool Create(const res::DialogTemplate &t, QWidget *parent);

  virtual void NotifyControlFocus(bool textEntry, QWidget *control);
  virtual void NotifyControlFocusLost(bool textEntry);
  // Scrolls the content by dy (positive: content moves up). Pages pass it to their container.
  virtual void ScrollBy(int32_t dy);
  virtual void BeginGrab();
  virtual void ContinueGrab();
  virtual void EndGrab();
  virtual void CancelGrab();
  // Scrolls the outermost container so that the rectangle (screen coordinates) is visible, with a
  // 2-pixel margin above and below, its top winning.
  void ScrollIntoView(QRect screenRect);

  LDialog *GetContainer() const noexcept { return container_; }
  bool IsGrabbing() const noexcept { return grabbing_; }
  // Data exchange: the member control made at the template item `id` when the page is built.
  void AttachControl(int32_t id, LControl *control);
  // Where the windows of pages and controls live (the container's scrolled area); the window
  // itself for a page.
  virtual QWidget *ClientWidget() const;
  // The window rectangle (client area) in screen coordinates.
  QRect GetClientScreenRect() const;

  // Page widget events (the widget forwards them).
  virtual void OnMousePress(QMouseEvent *e);
  virtual void OnMouseRelease(QMouseEvent *e);
  virtual void OnMouseMove(QMouseEvent *e);
  virtual void OnPaint(QPainter &) {}
  // A page passes the wheel to its container, which scrolls the pages.
  virtual void OnWheel(QWheelEvent *e);
  virtual void OnResize() {}

 protected:
  // The widget of this page class (a container adds its scroll bar).
  virtual QWidget *MakeWidget(QWidget *parent, bool topLevel);
  // Data exchange, before the template's controls are built: a page attaches its member controls
  // to their template ids here (AttachControl).
  virtual void DoDataExchange() {}
  // After the template's controls were built; false fails the creation.
  virtual bool OnInitDialog() { return true; }
  // Widens the check boxes and labels of the page built from `t` whose captions do not fit the
  // program's font (the templates are laid out for a narrower one).
  void FitCaptions(const res::DialogTemplate &t);
  void OnWindowGone() override;

 private:
  bool CreateFrom(const res::DialogTemplate &t, QWidget *parent);
  bool PointerPos(QPoint &out) const;

  LDialog *container_ = nullptr;
  bool leftHeld_ = false;
  bool middleHeld_ = false;
  bool grabbing_ = false;
  QPoint last_;
  bool cursorReplaced_ = false;
  // The pointer of the mouse event being handled, when there is one.
  bool haveEventPos_ = false;
  QPoint eventPos_;
  std::map<int32_t, LControl *> attached_;
};
