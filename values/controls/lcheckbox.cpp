/*
 * Paints a check box and a push button and ties each to a bound value. The Qt widgets only collect
 * input and hand clicks, focus and paint requests to the owning control. A click sends a request
 * through ref_ and does not touch the stored state; ShowValue reads the committed value back,
 * after binding and on each change, into the members that DrawItem paints from. A request that
 * changes nothing therefore leaves the shown state as it was.
 */
#include "values/controls/lcheckbox.h"

#include <algorithm>
#include <memory>

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>

#include "platform/ui/services.h"
#include "values/controls/controlcolors.h"
#include "values/controls/gdi_draw.h"
#include "values/controls/middle_as_left.h"
#include "values/core/lvalue.h"

namespace {

// An owner-drawn button: the owner paints it, the middle button acts as the left one, and a
// double click is a second press.
template <class Ctl>
class DrawnButton : public QAbstractButton, public plat::ui::OwnedWidget {
 public:
  // The owner is checked on each call, here and in the event handlers, because the widget may have
  // none.
  DrawnButton(Ctl *owner, QWidget *parent) : QAbstractButton(parent), OwnedWidget(owner) {
    connect(this, &QAbstractButton::clicked, [this] {
      if (Control()) Control()->OnClicked();
    });
  }

 protected:
  Ctl *Control() const { return static_cast<Ctl *>(Owner()); }
  void paintEvent(QPaintEvent *) override {
    if (!Control()) return;
    QPainter p(this);
    Control()->DrawItem(p, rect(), isDown(), !isEnabled(), hasFocus());
  }
  void mousePressEvent(QMouseEvent *e) override { QAbstractButton::mousePressEvent(asLeft_(e)); }
  void mouseReleaseEvent(QMouseEvent *e) override {
    QAbstractButton::mouseReleaseEvent(asLeft_(e));
  }
  void mouseMoveEvent(QMouseEvent *e) override { QAbstractButton::mouseMoveEvent(asLeft_(e)); }
  void mouseDoubleClickEvent(QMouseEvent *e) override {
    QAbstractButton::mousePressEvent(asLeft_(e));
  }
  // Empty so that Qt keeps no checked state of its own beside the one taken from the value.
  void nextCheckState() override {}

 private:
  MiddleAsLeft asLeft_;
};

class CheckWidget : public DrawnButton<LCheckbox> {
 public:
  using DrawnButton::DrawnButton;
  // The box, a space and the text, as DrawItem lays them out.
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    // 15 is the 13 pixel box and a gap of 2. The '&' is removed because it only marks the mnemonic
    // and is not drawn, and the height never falls below that of the box.
    return {15 + fm.horizontalAdvance(QLatin1Char(' ')) +
                fm.horizontalAdvance(QString(text()).remove(QLatin1Char('&'))) + 1,
            std::max(13, fm.height())};
  }

 private:
  void keyPressEvent(QKeyEvent *e) override {
    if (e->key() == Qt::Key_D && (e->modifiers() & Qt::ControlModifier) && Control() &&
        Control()->ResetToDefault()) {
      return;
    }
    DrawnButton::keyPressEvent(e);
  }
  void focusInEvent(QFocusEvent *e) override {
    DrawnButton::focusInEvent(e);
    if (Control()) Control()->OnFocusIn();
  }
  void focusOutEvent(QFocusEvent *e) override {
    DrawnButton::focusOutEvent(e);
    if (Control()) Control()->OnFocusOut();
  }
};

class PushWidget : public DrawnButton<LButton> {
 public:
  using DrawnButton::DrawnButton;
  // The text centred inside the button's edges.
  QSize sizeHint() const override {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QString(text()).remove(QLatin1Char('&'))) + 8, fm.height() + 6};
  }

 private:
  // There is no focus-out partner: LButton only has itself scrolled into view and sends the page
  // no focus news.
  void focusInEvent(QFocusEvent *e) override {
    DrawnButton::focusInEvent(e);
    if (Control()) Control()->OnFocusIn();
  }
};

QString TextOf(QWidget *w) {
  // The cast relies on MakeWidget creating nothing but button widgets.
  return w ? static_cast<QAbstractButton *>(w)->text() : QString();
}

}  // namespace

// ---- LCheckbox ---------------------------------------------------------------------------------

LCheckbox::~LCheckbox() {
  // Done here, while the object is still a complete LCheckbox, because the widget calls back into
  // it; by the time the base destructor runs, this part is gone.
  DestroyWindow();
}

QWidget *LCheckbox::MakeWidget(QWidget *parent, uint32_t) {
  auto *w = new CheckWidget(this, parent);
  AttachWidget(w, w);
  return w;
}

bool LCheckbox::BindValue(const char *name, LMsgRegistryNode *node) {
  const bool ok = BindRef(name, node);
  // Shown even when binding fails, so that the control reflects the null value and not an earlier
  // one.
  ShowValue();
  return ok;
}

void LCheckbox::ShowValue() {
  LValue *v = Committed();
  atDefault_ = ValueAtDefault();
  int32_t i = 0;
  // If the value cannot be read as an integer, the last shown state stays.
  if (v->GetInt(i, 1)) shown_ = i;
  EnableWindow(v->IsEnabled());
  if (QWidget *w = Widget()) w->update();
}

void LCheckbox::OnChanged(LValueNotifyMsg &) {
  ShowValue();
}

void LCheckbox::OnClicked() {
  (void)ref_.Cycle(ctlflags::kSelect, 1);
}

void LCheckbox::DrawItem(QPainter &p, const QRect &item, bool pressed, bool disabled, bool focus) {
  const gdi::Box R = gdi::Box::From(item);
  gdi::Fill(p, R, ControlColor(1));
  // Centres the 13 pixel box in the item: with a height of 20 it starts (20 - 13) / 2 = 3 pixels
  // down and ends before 16.
  gdi::Box box{R.left, R.top + (R.Height() - 13) / 2, R.left + 13, 0};
  box.bottom = box.top + 13;
  gdi::Rect3d(p, box, ControlColor(3), ControlColor(2));
  box = box.Shrunk(1);
  gdi::Rect3d(p, box, ControlColor(5), ControlColor(4));
  // Two edges of one pixel on each side leave an inside of 9 x 9.
  box = box.Shrunk(1);
  int32_t inside;
  // Being pressed outranks the tint. A value away from its default keeps colour 14 even when
  // disabled, while a disabled one at its default takes the background colour.
  if (pressed) {
    inside = 1;
  } else if (!disabled) {
    inside = atDefault_ ? 12 : 14;
  } else {
    inside = !atDefault_ ? 14 : 1;
  }
  gdi::Fill(p, box, ControlColor(inside));
  const uint32_t mark = ControlColor(disabled ? 3 : atDefault_ ? 11 : 13);
  // The tick is one line pair drawn three times, each a pixel lower. For k = 0 it runs from (1, 3)
  // down to (3, 5) and up to (7, 1) inside the box; the second line draws the corner, as the first
  // leaves out its end. Values other than 1 and 2 leave the box empty.
  if (shown_ == 1) {
    for (int32_t k = 0; k < 3; ++k) {
      gdi::Line(p, box.left + 1, box.top + 3 + k, box.left + 3, box.top + 5 + k, mark);
      gdi::Line(p, box.left + 3, box.top + 5 + k, box.left + 8, box.top + k, mark);
    }
  } else if (shown_ == 2) {
    // The third state ("as the source asks") is a bar across the box: a grey tick read as
    // neither on nor off.
    gdi::Fill(p, gdi::Box{box.left + 1, box.top + 3, box.right - 1, box.top + 6}, mark);
  }
  QWidget *w = Widget();
  const QString text = TextOf(w);
  if (w) p.setFont(w->font());
  const QFontMetrics fm = p.fontMetrics();
  const int32_t left = R.left + 15 + fm.horizontalAdvance(QLatin1Char(' '));
  const int32_t th = fm.height(), tw = fm.horizontalAdvance(text);
  const int32_t top = R.top + (R.Height() - th) / 2;
  // A QRect made from two points includes both, so the frame stands one pixel outside the text at
  // the left, top and right and two below. The intersection keeps it within the item.
  focusRect_ = QRect(QPoint(left - 1, top - 1), QPoint(left + tw, top + th + 1)) & item;
  const QRect tr(left, top, tw + 1, th);
  // Disabled text is drawn twice for an engraved look: first a copy in colour 2, one pixel down
  // and right, then the text in colour 3 over it.
  if (disabled) {
    p.setPen(plat::ui::ToQColor(ControlColor(2)));
    p.drawText(tr.translated(1, 1), Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, text);
  }
  p.setPen(plat::ui::ToQColor(ControlColor(disabled ? 3 : 0)));
  p.drawText(tr, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, text);
  if (focus) gdi::FocusRect(p, gdi::Box::From(focusRect_), ControlColor(0));
}

// ---- LButton -----------------------------------------------------------------------------------

LButton::~LButton() {
  // Taken down here for the same reason as in LCheckbox.
  DestroyWindow();
}

QWidget *LButton::MakeWidget(QWidget *parent, uint32_t style) {
  // Settled before the widget exists, since painting and clicking both depend on it.
  toggle_ = (style & 0x2) != 0;
  auto *w = new PushWidget(this, parent);
  AttachWidget(w, w);
  return w;
}

bool LButton::BindValue(const char *name, LMsgRegistryNode *node) {
  const bool ok = BindRef(name, node);
  ShowValue();
  return ok;
}

void LButton::ShowValue() {
  LValue *v = Committed();
  int32_t i = 0;
  // Any value but 0 counts as pressed.
  if (v->GetInt(i, 1)) pressed_ = i != 0;
  EnableWindow(v->IsEnabled());
  if (QWidget *w = Widget()) w->update();
}

void LButton::OnChanged(LValueNotifyMsg &) {
  ShowValue();
}

void LButton::OnClicked() {
  // A toggle sends the opposite of the last value read: 5 shows as pressed, so the next click
  // sends 0.
  if (toggle_) {
    (void)ref_.SetInt(ctlflags::kSelect, pressed_ ? 0 : 1, 1);
  } else {
    (void)ref_.Cycle(ctlflags::kSelect, 1);
  }
}

void LButton::DrawItem(QPainter &p, const QRect &item, bool pressed, bool disabled, bool focus) {
  gdi::Box R = gdi::Box::From(item);
  // Swapping the two edge colours makes the button look sunk, while it is held down or while its
  // toggle is on.
  const bool sunk = pressed || (toggle_ && pressed_);
  gdi::Rect3d(p, R, ControlColor(sunk ? 3 : 2), ControlColor(sunk ? 2 : 3));
  R = R.Shrunk(1);
  if (toggle_ && pressed_) {
    gdi::Halftone(p, R, ControlColor(1), ControlColor(2));
  } else {
    gdi::Fill(p, R, ControlColor(1));
  }
  const gdi::Box remembered = R;
  QRect tr = R.ToQRect();
  // The text moves only while the button is held, not when a toggle merely stays on.
  if (pressed) tr.translate(1, 1);
  const QString text = TextOf(Widget());
  if (!text.isEmpty()) {
    if (Widget()) p.setFont(Widget()->font());
    if (disabled) {
      p.setPen(plat::ui::ToQColor(ControlColor(2)));
      p.drawText(tr.translated(1, 1), Qt::AlignCenter | Qt::TextShowMnemonic, text);
      p.setPen(plat::ui::ToQColor(ControlColor(3)));
    } else {
      p.setPen(plat::ui::ToQColor(ControlColor(0)));
    }
    p.drawText(tr, Qt::AlignCenter | Qt::TextShowMnemonic, text);
  }
  // Uses the box and not the moved text rectangle, so the focus frame stays still during a press.
  if (focus) gdi::FocusRect(p, remembered.Shrunk(2), ControlColor(0));
}
