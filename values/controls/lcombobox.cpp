/*
 * Shows a bound value in a combo box, either as an item index or as text. The widget reports picks
 * and typing to OnSelected, which lets the subclass choose what to send, and SendSelection passes
 * it on through ref_. During that call notSending_ is false, so a notification coming back only
 * renews the tint and leaves the user's input alone. At other times a change goes through
 * ShowValue, which sets the selection, the enabled state and the tint from the committed value.
 */
#include "values/controls/lcombobox.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>

#include "platform/ui/services.h"
#include "platform/ui/text.h"
#include "resources/resource_tables.h"
#include "values/controls/controlcolors.h"
#include "values/core/lvalue.h"

namespace {

class ComboWidget : public QComboBox, public plat::ui::OwnedWidget {
 public:
  ComboWidget(LCombobox *owner, QWidget *parent, bool editable)
      : QComboBox(parent), OwnedWidget(owner) {
    setEditable(editable);
    // By default Qt would add typed text to the list when Enter is pressed.
    setInsertPolicy(QComboBox::NoInsert);
    // Qt emits activated and textEdited for user actions only, so selecting an item or setting the
    // text from ShowValue does not send the value back.
    connect(this, &QComboBox::activated, [this](int) {
      if (Combo()) Combo()->OnSelected(true);
    });
    if (editable) {
      connect(lineEdit(), &QLineEdit::textEdited, [this](const QString &) {
        if (Combo()) Combo()->OnSelected(false);
      });
      // The edit part is a widget of its own and gets keys and mouse buttons before the combo box
      // does, hence the filter.
      lineEdit()->installEventFilter(this);
    }
  }

 private:
  LCombobox *Combo() const { return static_cast<LCombobox *>(Owner()); }
  void showPopup() override {
    indexAtDropDown_ = currentIndex();
    if (Combo()) Combo()->OnDropDown();
    QComboBox::showPopup();
  }
  void hidePopup() override {
    QComboBox::hidePopup();
    // A pick changes the current item before the list closes; an unchanged one is a cancel.
    if (Combo()) Combo()->OnCloseUp(currentIndex() != indexAtDropDown_);
  }
  void keyPressEvent(QKeyEvent *e) override {
    // Unlike in the check box, the key is consumed even when the value has no default to return
    // to.
    if (e->key() == Qt::Key_D && (e->modifiers() & Qt::ControlModifier)) {
      if (Combo()) (void)Combo()->ResetToDefault();
      return;  // never the edit part's own Ctrl+D
    }
    QComboBox::keyPressEvent(e);
  }
  bool eventFilter(QObject *o, QEvent *e) override {
    // The edit part: Ctrl+D resets, and the middle button never pastes the selection.
    if (e->type() == QEvent::KeyPress) {
      auto *k = static_cast<QKeyEvent *>(e);
      if (k->key() == Qt::Key_D && (k->modifiers() & Qt::ControlModifier)) {
        if (Combo()) (void)Combo()->ResetToDefault();
        return true;
      }
    }
    if ((e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease) &&
        static_cast<QMouseEvent *>(e)->button() == Qt::MiddleButton) {
      return true;
    }
    return QComboBox::eventFilter(o, e);
  }
  void focusInEvent(QFocusEvent *e) override {
    QComboBox::focusInEvent(e);
    if (Combo()) Combo()->OnFocusIn();
  }
  void focusOutEvent(QFocusEvent *e) override {
    QComboBox::focusOutEvent(e);
    if (Combo()) Combo()->OnFocusOut();
  }
  int indexAtDropDown_ = -1;
};

QComboBox *BoxOf(QWidget *w) {
  // Valid because MakeWidget creates nothing but a ComboWidget.
  return static_cast<QComboBox *>(w);
}

}  // namespace

LCombobox::~LCombobox() {
  DestroyWindow();
}

QWidget *LCombobox::MakeWidget(QWidget *parent, uint32_t style) {
  auto *w = new ComboWidget(this, parent, (style & res::kStyleEditable) != 0);
  AttachWidget(w, w);
  return w;
}

bool LCombobox::BindValue(const char *name, LMsgRegistryNode *node) {
  const bool ok = BindRef(name, node);
  // SetItems shows the value as well, so binding and filling can come in either order.
  ShowValue();
  return ok;
}

bool LCombobox::SetItems(const HArray<XAString> &items) {
  QWidget *w = Widget();
  if (!w) return false;
  BoxOf(w)->clear();
  for (const XAString &s : items) BoxOf(w)->addItem(plat::ui::FromAnsi(s));
  // Refilling loses the selection, and Qt may select the first item added to an empty box, so the
  // value has to be shown again.
  ShowValue();
  return true;
}

int32_t LCombobox::GetCurSel() const {
  QWidget *w = Widget();
  return w ? BoxOf(w)->currentIndex() : -1;
}

void LCombobox::SetCurSel(int32_t index) {
  if (QWidget *w = Widget()) BoxOf(w)->setCurrentIndex(index);
}

XAString LCombobox::GetWindowText() const {
  QWidget *w = Widget();
  return w ? plat::ui::ToAnsi(BoxOf(w)->currentText()) : XAString();
}

XAString LCombobox::GetItemText(int32_t index) const {
  QWidget *w = Widget();
  // An index outside the list, such as the -1 of an empty selection, gives an empty text.
  if (!w || index < 0 || index >= BoxOf(w)->count()) return XAString();
  return plat::ui::ToAnsi(BoxOf(w)->itemText(index));
}

void LCombobox::SetEditText(const XAString &text) {
  QWidget *w = Widget();
  if (w && BoxOf(w)->isEditable()) BoxOf(w)->setEditText(plat::ui::FromAnsi(text));
}

// Starts from the standard palette each time, so an earlier tint disappears once the value is back
// at its default. It reads the enabled state from the widget, which is why the ShowValue methods
// call EnableWindow first.
void LCombobox::UpdateDefaultTint() {
  atDefault_ = ValueAtDefault();
  QWidget *w = Widget();
  if (!w) return;
  const bool enabled = w->isEnabled();
  QPalette p = QPalette();
  // The field: 11/12 at the default, else 13/14; disabled: text 3 on 1 (default) or 14.
  if (!enabled) {
    p.setColor(QPalette::Disabled, QPalette::Text, plat::ui::ToQColor(ControlColor(3)));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, plat::ui::ToQColor(ControlColor(3)));
    const uint32_t back = ControlColor(atDefault_ ? 1 : 14);
    p.setColor(QPalette::Disabled, QPalette::Base, plat::ui::ToQColor(back));
    p.setColor(QPalette::Disabled, QPalette::Button, plat::ui::ToQColor(back));
  } else if (!atDefault_) {
    p.setColor(QPalette::Text, plat::ui::ToQColor(ControlColor(13)));
    p.setColor(QPalette::Base, plat::ui::ToQColor(ControlColor(14)));
    p.setColor(QPalette::ButtonText, plat::ui::ToQColor(ControlColor(13)));
    p.setColor(QPalette::Button, plat::ui::ToQColor(ControlColor(14)));
  }
  w->setPalette(p);
  // The list always shows 11 on 12.
  QPalette list;
  list.setColor(QPalette::Text, plat::ui::ToQColor(ControlColor(11)));
  list.setColor(QPalette::Base, plat::ui::ToQColor(ControlColor(12)));
  // A palette of its own keeps the tint of the field out of the list.
  BoxOf(w)->view()->setPalette(list);
}

void LCombobox::OnChanged(LValueNotifyMsg &) {
  // Showing the value in the middle of typing would replace the edit text and move the cursor.
  if (notSending_) {
    ShowValue();
  } else {
    UpdateDefaultTint();
  }
}

// The subclass reads fromList_ to decide where the text comes from, so it is set first. Only
// notifications that arrive before OnSelectionChanged returns find notSending_ false.
void LCombobox::OnSelected(bool fromList) {
  fromList_ = fromList;
  notSending_ = false;
  OnSelectionChanged();
  notSending_ = true;
}

void LCombobox::OnDropDown() {
  dropDownCancelled_ = false;
}

void LCombobox::OnCloseUp(bool selectionMade) {
  dropDownCancelled_ = !selectionMade;
  // A cancelled list brings the committed value back into the field; the flag is lowered before
  // that, so it does not outlast this call.
  if (dropDownCancelled_) {
    dropDownCancelled_ = false;
    ShowValue();
  }
}

void LCombobox::SendSelection(int32_t kind, int32_t index, const XAString &text) {
  // The kind decides which argument counts: the index for kSetInt, otherwise the text.
  const LValueModifyStatus s = kind == LValueModifyMsg::kSetInt
                                   ? ref_.SetInt(ctlflags::kSelect, index, 1)
                                   : ref_.SetText(ctlflags::kSelect, text, 1);
  // After a refusal the field still holds the user's input, so the committed value is put back
  // directly, whatever notSending_ says.
  if (s.error.IsError()) ShowValue();
}

void LComboboxInt::ShowValue() {
  LValue *v = Committed();
  int32_t i = 0;
  if (v->GetInt(i, 1)) {
    const int32_t count = Widget() ? BoxOf(Widget())->count() : 0;
    // An index the list does not have clears the selection: with three items, 5 becomes -1. The
    // same happens to every value while the list is empty.
    SetCurSel(i >= 0 && i < count ? i : -1);
  }
  EnableWindow(v->IsEnabled());
  UpdateDefaultTint();
  if (QWidget *w = Widget()) w->update();
}

void LComboboxInt::OnSelectionChanged() {
  const int32_t sel = GetCurSel();
  // With nothing selected there is no index to send, and the value stays as it is.
  if (sel < 0) return;
  SendSelection(LValueModifyMsg::kSetInt, sel, XAString());
}

void LComboboxString::ShowValue() {
  LValue *v = Committed();
  XAString text;
  QWidget *w = Widget();
  if (w && v->GetText(text, 1)) {
    QComboBox *box = BoxOf(w);
    const int32_t n = box->count();
    int32_t found = -1;
    // The exact-item search starts after the first item and comes to it last.
    for (int32_t k = 1; k <= n && found < 0; ++k) {
      const int32_t i = k % n;
      if (XAString(plat::ui::ToAnsi(box->itemText(i))).EqualsTextNoCase(text.Text())) found = i;
    }
    if (found >= 0) {
      fromList_ = true;
      box->setCurrentIndex(found);
    } else {
      fromList_ = false;
      // Comes before SetEditText because clearing the selection also clears the edit part. A box
      // that is not editable stays blank, as SetEditText does nothing there.
      box->setCurrentIndex(-1);
      SetEditText(text);
    }
  }
  EnableWindow(v->IsEnabled());
  UpdateDefaultTint();
  if (w) w->update();
}

void LComboboxString::OnSelectionChanged() {
  // A pick is read from the chosen item, typed text from the edit part, which need not match any
  // item.
  const XAString text = IsFromList() ? GetItemText(GetCurSel()) : GetWindowText();
  SendSelection(LValueModifyMsg::kSetText, 0, text);
}
