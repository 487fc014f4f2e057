/*
 * Turns key and mouse events on a line edit into changes of a bound value, and shows the value
 * again when it changes elsewhere. EditWidget offers key and mouse events to its LEdit first and
 * falls back to QLineEdit when the handler returns false. Typing runs through OnTextChanged to
 * SendText, page keys and drags through Step, and changes come back through OnChanged. Two flags
 * break the loops: reactToText_ is off while code sets the text, notSending_ while text is being
 * sent. ButtonRelease must run to end a drag, as it brings the pointer back.
 */
#include "values/controls/ledit.h"

#include <cstdlib>

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QLineEdit>

#include "platform/ui/services.h"
#include "platform/ui/text.h"
#include "resources/resource_tables.h"
#include "system/sysclock.h"
#include "values/controls/controlcolors.h"
#include "values/core/lvalue.h"

namespace {

constexpr int32_t kDragThreshold = 10;  // pixels
// OnMouseMove renews its reference point once it is older than this, so slow movement never gets
// far enough from it and stays ordinary text selection.
constexpr int32_t kDragWindow = 20;     // ticks
constexpr int32_t kKeyStep = 100;
constexpr int32_t kDragUnitsPerPixel = 10;

class EditWidget : public QLineEdit, public plat::ui::OwnedWidget {
 public:
  EditWidget(LEdit *owner, QWidget *parent) : QLineEdit(parent), OwnedWidget(owner) {
    // The middle button steps finely here; it never pastes the selection.
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // textChanged fires for setText as well as for typing, so code that sets the text must turn
    // reactToText_ off first or the text would be sent back as if typed.
    connect(this, &QLineEdit::textChanged, [this] {
      if (Edit()) Edit()->OnTextChanged();
    });
  }

 private:
  LEdit *Edit() const { return static_cast<LEdit *>(Owner()); }
  void keyPressEvent(QKeyEvent *e) override {
    if (Edit() && Edit()->OnKeyPress(e)) return;
    QLineEdit::keyPressEvent(e);
  }
  void mousePressEvent(QMouseEvent *e) override {
    if (Edit() && Edit()->OnMousePress(e)) return;
    QLineEdit::mousePressEvent(e);
  }
  // Qt reports the second press of a quick pair as a double click instead of a press; without this
  // the button flags would miss it.
  void mouseDoubleClickEvent(QMouseEvent *e) override {
    if (Edit() && Edit()->OnMousePress(e)) return;
    QLineEdit::mouseDoubleClickEvent(e);
  }
  void mouseReleaseEvent(QMouseEvent *e) override {
    if (Edit() && Edit()->OnMouseRelease(e)) return;
    QLineEdit::mouseReleaseEvent(e);
  }
  void mouseMoveEvent(QMouseEvent *e) override {
    if (Edit() && Edit()->OnMouseMove(e)) return;
    QLineEdit::mouseMoveEvent(e);
  }
  void focusInEvent(QFocusEvent *e) override {
    QLineEdit::focusInEvent(e);
    if (Edit()) Edit()->OnFocusIn();
  }
  void focusOutEvent(QFocusEvent *e) override {
    QLineEdit::focusOutEvent(e);
    if (Edit()) Edit()->OnFocusOut();
  }
  bool event(QEvent *e) override {
    // Enter, Esc, PgUp, PgDn and Ctrl+D are the field's own keys, never shortcuts elsewhere.
    if (e->type() == QEvent::ShortcutOverride) {
      auto *k = static_cast<QKeyEvent *>(e);
      switch (k->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
          // Accepting the override makes Qt deliver the key as a normal key press, which then
          // reaches OnKeyPress.
          e->accept();
          return true;
        default:
          break;
      }
    }
    return QLineEdit::event(e);
  }
};

QLineEdit *LineOf(QWidget *w) {
  return static_cast<QLineEdit *>(w);
}

}  // namespace

LEdit::~LEdit() {
  // A field destroyed in the middle of a drag gets no ButtonRelease, so the pointer is brought
  // back here.
  if (pointerHidden_) plat::ui::ShowPointer();
  DestroyWindow();
}

QWidget *LEdit::MakeWidget(QWidget *parent, uint32_t style) {
  auto *w = new EditWidget(this, parent);
  AttachWidget(w, w);
  // A field that only shows its value (a name set elsewhere) takes no typing.
  w->setReadOnly((style & res::kStyleReadOnly) != 0);
  return w;
}

bool LEdit::BindValue(const char *name, LMsgRegistryNode *node) {
  const bool ok = BindRef(name, node);
  ShowValue();
  return ok;
}

XAString LEdit::GetWindowText() const {
  QWidget *w = Widget();
  return w ? plat::ui::ToAnsi(LineOf(w)->text()) : XAString();
}

void LEdit::SelectAll() {
  if (QWidget *w = Widget()) LineOf(w)->selectAll();
}

void LEdit::ShowText(const XAString &text) {
  QWidget *w = Widget();
  if (!w) return;
  reactToText_ = false;
  LineOf(w)->setText(plat::ui::FromAnsi(text));
  reactToText_ = true;
  // Selected in a focused field, so the next key typed replaces the whole value.
  if (w->hasFocus()) SelectAll();
  savedText_ = text;
}

void LEdit::UpdateDefaultTint() {
  const bool atDefault = ValueAtDefault();
  QWidget *w = Widget();
  if (!w) {
    atDefault_ = atDefault;
    return;
  }
  if (atDefault) {
    // An empty palette drops the two colors set below, and the widget inherits its colors again.
    w->setPalette(QPalette());
  } else {
    QPalette p = w->palette();
    p.setColor(QPalette::Base, plat::ui::ToQColor(ControlColor(14)));
    p.setColor(QPalette::Text, plat::ui::ToQColor(ControlColor(13)));
    w->setPalette(p);
  }
  atDefault_ = atDefault;
}

void LEdit::ApplyEnabled(bool enabled) {
  ShowEnabled(enabled, dragging_, pendingDisable_);
}

void LEditInt::ShowValue() {
  UpdateDefaultTint();
  int32_t v = 0;
  LValue *value = Committed();
  // When the value yields no integer the old text stays, but the enabled state is still applied.
  if (value->GetInt(v, 1)) ShowText(XAString::Format("%d", v));
  ApplyEnabled(value->IsEnabled());
}

void LEditString::ShowValue() {
  UpdateDefaultTint();
  XAString text;
  LValue *value = Committed();
  if (value->GetText(text, 1)) ShowText(text);
  ApplyEnabled(value->IsEnabled());
}

void LEdit::OnChanged(LValueNotifyMsg &) {
  // A change that arrives while SendText runs answers the field's own text. Showing it would
  // overwrite half-typed input, so only the tint follows.
  if (notSending_) {
    ShowValue();
  } else {
    UpdateDefaultTint();
  }
}

void LEdit::OnTextChanged() {
  if (reactToText_) SendText(false);
}

// Marks each text with its place in the typing sequence. Typing 1 and 2 into an empty field and
// pressing Enter sends "1" as begin, "12" as continue and "12" as end; Enter with nothing typed
// sends the end alone.
void LEdit::SendText(bool final) {
  const XAString text = GetWindowText();
  int32_t flags = LValueMsg::kFlagQuiet | LValueMsg::kFlagControl | LValueMsg::kFlagKeyboard;
  if (final) {
    typing_ = false;
    flags |= LValueMsg::kPhaseEnd;
  } else if (!typing_) {
    typing_ = true;
    flags |= LValueMsg::kPhaseBegin;
  } else {
    flags |= LValueMsg::kPhaseContinue;
  }
  notSending_ = false;
  (void)ref_.SetText(flags, text, 1);
  notSending_ = true;
  if (final) {
    ShowValue();
    // Read back from the window, because ShowValue leaves the typed text standing when the value
    // cannot be read.
    savedText_ = GetWindowText();
  }
}

// Adds the count, scaled by 65536, to the pending amount and passes it on; a count of 0 only marks
// the start or end of a drag. The product is taken in 64 bits, since a count of 32768 already
// gives 2147483648, one more than int32_t holds.
void LEdit::Step(int32_t count, bool fine, bool begin, bool end, bool keyboard) {
  if (!Committed()->IsNumeric(1)) return;
  const int32_t flags = ctlflags::Step(fine, begin, end, keyboard);
  // Saturates: an amount nobody consumes (no handler, a step of 0) must not wrap around.
  stepAmount_ = AddStepAmount(stepAmount_, static_cast<int64_t>(count) * 65536);
  (void)ref_.Step(flags, stepCarry_, stepAmount_, 1);
}

bool LEdit::OnKeyPress(QKeyEvent *e) {
  ctrlHeld_ = (e->modifiers() & Qt::ControlModifier) != 0;
  const bool fine = middleDown_ || ctrlHeld_;
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      SendText(true);
      SelectAll();
      return true;
    case Qt::Key_Escape:
      if (dragging_) {
        // Both flags go first, because ButtonRelease returns early while a button counts as held.
        leftDown_ = middleDown_ = false;
        ButtonRelease();
        return true;
      }
      // With nothing typed to take back, Escape is the window's (a dialog closes).
      if (!typing_ && GetWindowText().EqualsText(savedText_.Text())) return false;
      if (QWidget *w = Widget()) {
        // The reaction is off so that the restored text does not count as typing; the final
        // SendText below then sends it once and closes the sequence.
        reactToText_ = false;
        LineOf(w)->setText(plat::ui::FromAnsi(savedText_));
        reactToText_ = true;
      }
      if (typing_) SendText(true);
      SelectAll();
      return true;
    case Qt::Key_PageUp:
      // One key press is a complete step, worth as much as 10 pixels of dragging.
      Step(kKeyStep, fine, false, true, true);
      return true;
    case Qt::Key_PageDown:
      Step(-kKeyStep, fine, false, true, true);
      return true;
    case Qt::Key_D:
      // Ctrl+D is the reset; the line edit's own binding (delete a character) never runs.
      if (ctrlHeld_) {
        (void)ResetToDefault();
        return true;
      }
      return false;
    default:
      return false;
  }
}

void LEdit::ButtonPress(QPoint p) {
  if (QWidget *w = Widget()) w->setFocus(Qt::MouseFocusReason);
  if (dragging_) return;
  buttonDown_ = p;
  reference_ = p;
  referenceTime_ = plat::ui::UiTicks();
}

void LEdit::ButtonRelease() {
  // With both buttons down the drag lasts until the second is released, so the middle button can
  // be pressed and let go during a left drag to switch to fine steps.
  if (leftDown_ || middleDown_) return;
  if (dragging_) {
    (void)plat::ui::WarpPointer(Widget(), buttonDown_);
    if (pointerHidden_) {
      plat::ui::ShowPointer();
      pointerHidden_ = false;
    }
    dragging_ = false;
    Step(0, false, false, true, false);
  }
  FinishPendingDisable(pendingDisable_);
}

void LEdit::BeginDrag(QPoint p) {
  SelectAll();
  plat::ui::HidePointer();
  pointerHidden_ = true;
  // Counting starts here and not at the press point, so the pixels that triggered the drag do not
  // change the value.
  lastDragY_ = p.y();
  dragging_ = true;
  Step(0, false, true, false, false);
}

bool LEdit::OnMousePress(QMouseEvent *e) {
  ctrlHeld_ = (e->modifiers() & Qt::ControlModifier) != 0;
  const QPoint p = e->position().toPoint();
  switch (e->button()) {
    case Qt::LeftButton:
      leftDown_ = true;
      ButtonPress(p);
      return dragging_;
    case Qt::MiddleButton:
      middleDown_ = true;
      ButtonPress(p);
      return true;
    case Qt::RightButton:
      leftDown_ = middleDown_ = false;
      ButtonRelease();
      return true;
    default:
      return false;
  }
}

bool LEdit::OnMouseRelease(QMouseEvent *e) {
  ctrlHeld_ = (e->modifiers() & Qt::ControlModifier) != 0;
  if (e->button() == Qt::LeftButton) {
    leftDown_ = false;
  } else if (e->button() == Qt::MiddleButton) {
    middleDown_ = false;
    ButtonRelease();
    return true;  // no paste of the selection
  } else {
    return false;
  }
  // Read before ButtonRelease clears it: a release during a drag is kept from QLineEdit, that of a
  // plain click is passed on.
  const bool wasDragging = dragging_;
  ButtonRelease();
  return wasDragging;
}

bool LEdit::OnMouseMove(QMouseEvent *e) {
  ctrlHeld_ = (e->modifiers() & Qt::ControlModifier) != 0;
  const QPoint p = e->position().toPoint();
  if (dragging_) {
    // Upward movement counts as positive: from y 89 to y 86 gives 3, which Step receives as 30
    // units.
    const int32_t dy = lastDragY_ - p.y();
    if (dy != 0) {
      Step(kDragUnitsPerPixel * dy, middleDown_ || ctrlHeld_, false, false, false);
      // Held at the press point; where the pointer cannot be moved, motion counts from here.
      lastDragY_ = plat::ui::WarpPointer(Widget(), buttonDown_) ? buttonDown_.y() : p.y();
    }
    return true;
  }
  if (!leftDown_ && !middleDown_) return false;
  // After a press at y 100, y 90 is not far enough and y 89 starts the drag. The distance is
  // tested before the age of the reference, so one large jump starts a drag however long the
  // button was held.
  if (std::abs(p.y() - reference_.y()) > kDragThreshold) {
    BeginDrag(p);
    return true;
  }
  const uint32_t now = plat::ui::UiTicks();
  if (TickDiff(now, referenceTime_) > kDragWindow) {
    reference_ = p;
    referenceTime_ = now;
  }
  // A left-button move goes on to QLineEdit, which extends the selection; a middle-button move is
  // consumed.
  return middleDown_;
}

void LEdit::OnFocusIn() {
  savedText_ = GetWindowText();
  FocusGained(true, true);
}

void LEdit::OnFocusOut() {
  // Losing the focus ends a drag without waiting for the release, so the pointer does not stay
  // hidden.
  if (leftDown_ || middleDown_ || dragging_) {
    leftDown_ = middleDown_ = false;
    ButtonRelease();
  }
  FocusLost(true);
  // Only unfinished typing is committed; leaving an untouched field sends nothing.
  if (typing_) SendText(true);
}
