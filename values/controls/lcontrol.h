// The window part every control of a page shares: its window is made from a template item (when
// the page is built) or by Create, as a child of the page, and the object owns it.
#pragma once

#include <cstdint>

#include <QtCore/QRect>

#include "platform/ui/window.h"

class LDialog;

class LControl : public plat::ui::WindowOwner {
 public:
  // Makes the window: a child of `parent` at `rect` (pixels) with the styles of a template item
  // (resources/resource_tables.h) and the text. False when a window exists already.
  bool Create(const char *text, uint32_t style, const QRect &rect, QWidget *parent, int32_t id = 0);
  // The page the control lives on (its parent window's owner), or null.
  LDialog *GetPage() const;
  bool IsWindowEnabled() const;
  void EnableWindow(bool enable);
  // The window rectangle in screen coordinates (empty without a window).
  QRect GetScreenRect() const;
  // The centre of the window (w / 2, h / 2), where drags hold the pointer.
  QPoint Centre() const;
  // Shows the value's enabled state; a disable that comes while a gesture runs (busy) waits in
  // `pending` until the gesture ends (FinishPendingDisable). Repaints.
  void ShowEnabled(bool enabled, bool busy, bool &pending);
  void FinishPendingDisable(bool &pending);

 protected:
  // Makes the widget of this control class (linked to this object).
  virtual QWidget *MakeWidget(QWidget *parent, uint32_t style) = 0;
  // After the window was made: the text and styles applied, the value shown.
  virtual void OnCreated(uint32_t /*style*/) {}
};
