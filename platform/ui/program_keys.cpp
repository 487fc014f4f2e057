#include "platform/ui/program_keys.h"

#include <utility>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include "platform/ui/window.h"

namespace plat::ui {

bool OfferOwnKey(QWidget *widget, int key, int modifiers) {
  for (QWidget *w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
    if (auto *own = dynamic_cast<OwnKeys *>(OwnerOf(w))) {
      if (own->OnOwnKey(key, modifiers)) return true;
    }
  }
  return false;
}

ProgramKeys::ProgramKeys(Handler programKey) : programKey_(std::move(programKey)) {}

ProgramKeys::~ProgramKeys() {
  Remove();
}

void ProgramKeys::Install() {
  if (installed_ || !qApp) return;
  qApp->installEventFilter(this);
  installed_ = true;
}

void ProgramKeys::Remove() {
  if (!installed_) return;
  if (qApp) qApp->removeEventFilter(this);
  installed_ = false;
}

bool ProgramKeys::eventFilter(QObject *watched, QEvent *event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto *key = static_cast<QKeyEvent *>(event);
  const int k = key->key();
  // Modifier keys alone are not keys of the sequence.
  if (k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_Shift || k == Qt::Key_Meta ||
      k == Qt::Key_AltGr || k == 0 || k == Qt::Key_unknown)
    return false;
  QWidget *target = qobject_cast<QWidget *>(watched);
  if (!target) return false;
  // A key meant for an open menu or box stays there.
  QWidget *window = target->window();
  if (qobject_cast<QMenu *>(window) || qobject_cast<QMessageBox *>(window)) return false;
  const int mods = key->modifiers() &
                   (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
  // An unhandled key travels on from the focused widget to its parents and comes here again:
  // a window that left it then leaves it again.
  if (OfferOwnKey(target, k, mods)) return true;
  return programKey_ && programKey_(target, k, mods);
}

}  // namespace plat::ui
