/*
 * Gives page controls their shared window behavior. Create has the subclass make the widget,
 * applies the template's id, font, geometry, text and styles, then hands over to OnCreated; the
 * other methods act on that widget and tolerate its absence. ShowEnabled and FinishPendingDisable
 * cooperate through a pending flag that the caller owns.
 */
#include "values/controls/lcontrol.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include "platform/ui/resources.h"
#include "platform/ui/text.h"
#include "resources/resource_tables.h"
#include "values/controls/ldialog.h"

bool LControl::Create(const char *text, uint32_t style, const QRect &rect, QWidget *parent,
                      int32_t id) {
  if (HasWindow()) return false;
  QWidget *w = MakeWidget(parent, style);
  if (!w) return false;
  plat::ui::SetItemId(w, id);
  w->setFont(parent ? parent->font() : plat::ui::DialogFont());
  w->setGeometry(rect);
  w->setWindowTitle(plat::ui::FromAnsi(text));
  if (auto *b = dynamic_cast<QAbstractButton *>(w)) b->setText(plat::ui::FromAnsi(text));
  w->setFocusPolicy((style & res::kStyleTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
  if (style & res::kStyleVisible) w->show();
  // Comes last, so the subclass finds font, geometry and text already in place.
  OnCreated(style);
  return true;
}

LDialog *LControl::GetPage() const {
  QWidget *w = Widget();
  return w ? plat::ui::OwnerAs<LDialog>(w->parentWidget()) : nullptr;
}

bool LControl::IsWindowEnabled() const {
  QWidget *w = Widget();
  return w && w->isEnabled();
}

void LControl::EnableWindow(bool enable) {
  if (QWidget *w = Widget()) w->setEnabled(enable);
}

QRect LControl::GetScreenRect() const {
  QWidget *w = Widget();
  if (!w) return QRect();
  return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

QPoint LControl::Centre() const {
  QWidget *w = Widget();
  return w ? QPoint(w->width() / 2, w->height() / 2) : QPoint();
}

void LControl::ShowEnabled(bool enabled, bool busy, bool &pending) {
  if (enabled) {
    pending = false;
    EnableWindow(true);
  } else if (busy) {
    // The widget stays enabled for now: Qt delivers no mouse events to a disabled one, which would
    // cut the gesture off.
    pending = true;
  } else {
    pending = false;
    EnableWindow(false);
  }
  if (QWidget *w = Widget()) w->update();
}

void LControl::FinishPendingDisable(bool &pending) {
  if (!pending) return;
  pending = false;
  EnableWindow(false);
}
