/*
 * Builds a top-level dialog window from a template and turns its Qt events into calls on the
 * LFrameDialog that owns it. CreateFrame attaches the widget, fills it with the template's items,
 * connects the buttons to OnCommand and then asks OnInitDialog, whose refusal destroys the window
 * again. The widget holds no state of its own and tests its owner for null before each call. A
 * file-wide pointer keeps the main window.
 */
#include "values/controls/lframedialog.h"

#include <QtCore/QPointer>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include "platform/ui/resources.h"
#include "platform/ui/text.h"
#include "resources/resource_tables.h"
#include "values/controls/placement.h"

namespace {

// QPointer turns null when the widget is destroyed, so GetMainWindow then gives null, not a
// dangling pointer.
QPointer<QWidget> g_mainWindow;

class FrameWidget : public QWidget, public plat::ui::OwnedWidget {
 public:
  FrameWidget(LFrameDialog *owner, QWidget *parent)
      : QWidget(parent, Qt::Dialog), OwnedWidget(owner) {}

 private:
  LFrameDialog *Frame() const { return static_cast<LFrameDialog *>(Owner()); }
  void closeEvent(QCloseEvent *e) override {
    // The object decides: it hides or destroys the window itself.
    e->ignore();
    if (Frame()) Frame()->OnCloseRequest();
  }
  void keyPressEvent(QKeyEvent *e) override {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
      if (Frame()) Frame()->OnCancel();
      return;
    }
    // Return presses the button that has the focus (a plain widget has no default button).
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // Enter on the number pad carries KeypadModifier, so that one is masked out before the test.
    if (enter && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      if (auto *b = qobject_cast<QAbstractButton *>(focusWidget()); b && b->isEnabled()) {
        b->click();
        return;
      }
    }
    QWidget::keyPressEvent(e);
  }
  void resizeEvent(QResizeEvent *) override {
    if (Frame()) Frame()->OnResize();
  }
  bool event(QEvent *e) override {
    if (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowDeactivate) {
      if (Frame()) Frame()->OnActivate(e->type() == QEvent::WindowActivate);
    }
    return QWidget::event(e);
  }
};

}  // namespace

void SetMainWindow(QWidget *w) {
  g_mainWindow = w;
}
QWidget *GetMainWindow() {
  return g_mainWindow.data();
}

LFrameDialog::~LFrameDialog() {
  DestroyWindow();
}

bool LFrameDialog::CreateFrame(int32_t templateId, QWidget *owner) {
  if (HasWindow()) return false;
  const res::DialogTemplate *t = res::FindDialog(templateId);
  if (!t) return false;
  auto *w = new FrameWidget(this, owner);
  AttachWidget(w, w);
  w->setWindowTitle(plat::ui::FromAnsi(t->caption));
  if (!plat::ui::BuildDialogItems(*t, w, nullptr)) {
    DestroyWindow();
    return false;
  }
  for (int32_t i = 0; i < t->itemCount; ++i) {
    const res::DialogItem &item = t->items[i];
    if (auto *b = dynamic_cast<QAbstractButton *>(plat::ui::FindItem(w, item.id))) {
      const int32_t id = item.id;
      // The owner is looked up at click time, not captured, so a click after the owner is gone
      // does nothing.
      QObject::connect(b, &QAbstractButton::clicked, [w, id] {
        if (auto *f = static_cast<LFrameDialog *>(w->Owner())) f->OnCommand(id);
      });
    }
  }
  if (!OnInitDialog()) {
    DestroyWindow();
    return false;
  }
  return true;
}

QWidget *LFrameDialog::Item(int32_t id) const {
  return plat::ui::FindItem(Widget(), id);
}

void LFrameDialog::CentreOverOwner() {
  QWidget *w = Widget();
  if (!w) return;
  QWidget *owner = w->parentWidget();
  QRect area;
  if (owner) {
    area = QRect(owner->mapToGlobal(QPoint(0, 0)), owner->size());
  } else if (QScreen *s = w->screen()) {
    area = s->availableGeometry();
  }
  const QSize frame = w->frameGeometry().size();
  // The frame size, title bar included, is what gets centred. An 800x600 owner at (100, 100) has
  // its centre at (499, 399), so a 300x200 frame moves to (349, 299).
  w->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
  // A window taller or wider than its owner keeps its title bar on the screen.
  (void)KeepWindowOnScreen(w, 0);
}
