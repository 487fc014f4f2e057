#include "platform/ui/program_keys.h"

#include <utility>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractSpinBox>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>

#include "platform/ui/window.h"

namespace plat::ui {

bool IsTextField(const QWidget *widget) {
  if (!widget) return false;
  if (auto *combo = qobject_cast<const QComboBox *>(widget)) return combo->isEditable();
  return qobject_cast<const QLineEdit *>(widget) ||
         qobject_cast<const QAbstractSpinBox *>(widget) ||
         qobject_cast<const QTextEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget);
}

bool IsTextEditingKey(int key, int modifiers) {
  const int ctrl = modifiers & Qt::ControlModifier;
  const bool shiftOnly = (modifiers & ~Qt::ShiftModifier) == 0;
  const bool ctrlShift = (modifiers & ~(Qt::ControlModifier | Qt::ShiftModifier)) == 0;
  switch (key) {
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
    case Qt::Key_Insert:
    case Qt::Key_Left:
    case Qt::Key_Right:
      // Moving, selecting, deleting a character or a word; Shift+Insert pastes, Ctrl+Insert
      // copies, Shift+Delete cuts.
      return ctrlShift;
    case Qt::Key_A:
    case Qt::Key_Y:
    case Qt::Key_C:
    case Qt::Key_V:
    case Qt::Key_X:
      if (ctrl) return modifiers == Qt::ControlModifier;
      return shiftOnly;
    case Qt::Key_Z:
      // Ctrl+Shift+Z is the redo of this desktop.
      if (ctrl) return ctrlShift;
      return shiftOnly;
    default:
      // Text typed: a character key with Shift at most.
      return shiftOnly && key > 0 && key < Qt::Key_Escape;
  }
}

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
  // The focused text field's editing keys are its own, also where it left one unused and the
  // key travels on to its window: neither the window nor the program takes them from it.
  QWidget *focus = QApplication::focusWidget();
  if (focus && (focus == target || target->isAncestorOf(focus)) && IsTextField(focus) &&
      IsTextEditingKey(k, mods)) {
    return false;
  }
  // An unhandled key travels on from the focused widget to its parents and comes here again:
  // a window that left it then leaves it again.
  if (OfferOwnKey(target, k, mods)) return true;
  return programKey_ && programKey_(target, k, mods);
}

}  // namespace plat::ui
