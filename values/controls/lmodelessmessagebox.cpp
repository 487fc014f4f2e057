#include "values/controls/lmodelessmessagebox.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QFontMetrics>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include "platform/ui/services.h"
#include "platform/ui/text.h"

namespace {

constexpr int32_t kButtonIds[3] = {2163, 2165, 2147};
constexpr int32_t kTextId = 2159;
constexpr int32_t kIconId = 2161;

// The text without '&', compared without regard to case.
bool IsCancelText(const XAString &text) {
  const XAString plain = text.Replace("&", "");
  return plain.EqualsTextNoCase("Cancel") || plain.EqualsTextNoCase("Abort");
}

}  // namespace

LModelessMessageBox::~LModelessMessageBox() {
  DestroyBox();
}

bool LModelessMessageBox::Show(const char *title, const char *message, const char *button0,
                               const char *button1, const char *button2, int32_t icon) {
  if (HasWindow()) return false;
  title_ = title;
  message_ = message;
  buttons_[0] = button0;
  buttons_[1] = button1;
  buttons_[2] = button2;
  icon_ = icon;
  if ((!buttons_[2].IsEmpty() && buttons_[1].IsEmpty()) ||
      (!buttons_[1].IsEmpty() && buttons_[0].IsEmpty())) {
    return false;
  }
  cancel_ = -1;
  for (int32_t i = 0; i < 3 && cancel_ < 0; ++i) {
    if (IsCancelText(buttons_[i])) cancel_ = i;
  }
  if (cancel_ < 0 && buttons_[0].EqualsText("OK") && buttons_[1].IsEmpty() &&
      buttons_[2].IsEmpty()) {
    cancel_ = 0;
  }
  templateId_ = !buttons_[2].IsEmpty()   ? 2146
                : !buttons_[1].IsEmpty() ? 2138
                : !buttons_[0].IsEmpty() ? 2142
                                         : 2200;
  if (!CreateFrame(templateId_, GetMainWindow())) return false;
  Widget()->show();
  CentreOverOwner();
  // The keyboard answers too: the first button has the focus (drawn as the default button),
  // Return presses the button with the focus, Tab moves it.
  Widget()->activateWindow();
  Widget()->raise();
  if (auto *first = qobject_cast<QPushButton *>(Item(kButtonIds[0]))) first->setFocus();
  return true;
}

bool LModelessMessageBox::OnInitDialog() {
  QWidget *w = Widget();
  w->setWindowTitle(plat::ui::FromAnsi(title_));
  auto *iconLabel = qobject_cast<QLabel *>(Item(kIconId));
  const QIcon icon = plat::ui::SystemIcon(icon_);
  if (iconLabel && !icon.isNull()) iconLabel->setPixmap(icon.pixmap(iconLabel->size()));
  auto *text = qobject_cast<QLabel *>(Item(kTextId));
  // Line ends start new lines; long lines are not wrapped.
  const QString message = plat::ui::FromAnsi(message_).replace(QStringLiteral("\r\n"), "\n");
  if (text) {
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(false);
    text->setText(message);
  }
  // Without a cancel button there is no close box: only the buttons end the box.
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (cancel_ >= 0) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  w->setWindowFlags(flags);
  for (int32_t i = 0; i < 3; ++i) {
    if (auto *b = qobject_cast<QPushButton *>(Item(kButtonIds[i]))) {
      b->setText(plat::ui::FromAnsi(buttons_[i]));
      b->setFocusPolicy(Qt::StrongFocus);
      // The button with the focus is the one Return presses: it is drawn as the default.
      b->setAutoDefault(true);
      b->setDefault(i == 0);
    }
  }
  if (!text) return true;
  // Fit to the text: the field grows to it, the buttons move with it, the window around both.
  QRect t = text->geometry();
  const QRect need = text->fontMetrics().boundingRect(QRect(0, 0, 100000, 100000),
                                                      Qt::AlignLeft | Qt::AlignTop, message);
  int32_t dw = 0, dh = 0;
  if (need.width() > t.width()) {
    dw = need.width() - t.width();
    t.setRight(t.right() + dw);
  }
  if (need.height() > t.height()) {
    dh = need.height() - t.height();
    t.setBottom(t.bottom() + dh);
  } else {
    t.moveTop(t.top() + (t.height() - need.height()) / 2);
    t.setHeight(need.height());
  }
  text->setGeometry(t);
  for (int32_t id : kButtonIds) {
    if (QWidget *b = Item(id)) b->move(b->pos() + QPoint(dw / 2, dh));
  }
  w->resize(w->width() + dw, w->height() + dh);
  return true;
}

void LModelessMessageBox::Press(int32_t index) {
  result_ = index;
  DestroyBox();
  switch (index) {
    case 0:
      OnButton0();
      break;
    case 1:
      OnButton1();
      break;
    default:
      OnButton2();
      break;
  }
}

void LModelessMessageBox::OnCommand(int32_t id) {
  for (int32_t i = 0; i < 3; ++i) {
    if (kButtonIds[i] == id) {
      Press(i);
      return;
    }
  }
}

void LModelessMessageBox::OnCancel() {
  if (cancel_ >= 0) Press(cancel_);
}

bool LModelessMessageBox::DestroyBox() {
  if (!HasWindow()) return false;
  if (ownerDisabled_) SetParentEnabled(true);
  DestroyWindow();
  return true;
}

void LModelessMessageBox::OnWindowGone() {
  if (ownerDisabled_) SetParentEnabled(true);
}

void LModelessMessageBox::SetParentEnabled(bool enabled) {
  if (ownerDisabled_ == !enabled) return;
  ownerDisabled_ = !enabled;
  QWidget *w = Widget();
  if (!w) return;
  QWidget *owner = w->parentWidget() ? w->parentWidget() : GetMainWindow();
  if (!owner) {
    ownerDisabled_ = false;
    return;
  }
  owner->setEnabled(enabled);
  // The box itself must stay usable.
  if (!enabled) w->setEnabled(true);
}

bool LModelessMessageBox::PumpMessages(bool) {
  if (!HasWindow()) return true;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  plat::ui::FlushDeferredDeletes();
  return !plat::ui::IsQuitRequested();
}
