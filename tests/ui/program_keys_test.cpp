#include <gtest/gtest.h>

#include <vector>

#include <QtGui/QKeySequence>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include "platform/ui/program_keys.h"
#include "tests/ui/ui_test_support.h"

namespace {
namespace file_program_keys_test {

struct KeyCase {
  int key;
  int modifiers;
  bool editing;
};
constexpr int kCtrl = Qt::ControlModifier;
constexpr int kShift = Qt::ShiftModifier;
constexpr int kAlt = Qt::AltModifier;

// The editing keys of the issue and their relatives, and keys that stay the program's and the
// window's (among them program keys: Ctrl+P, Ctrl+Alt+A, Alt+A, F8, Ctrl+Q).
const KeyCase kKeys[] = {
    {Qt::Key_A, kCtrl, true},
    {Qt::Key_Z, kCtrl, true},
    {Qt::Key_Z, kCtrl | kShift, true},
    {Qt::Key_Y, kCtrl, true},
    {Qt::Key_C, kCtrl, true},
    {Qt::Key_V, kCtrl, true},
    {Qt::Key_X, kCtrl, true},
    {Qt::Key_Home, 0, true},
    {Qt::Key_End, kShift, true},
    {Qt::Key_Delete, 0, true},
    {Qt::Key_Delete, kShift, true},
    {Qt::Key_Insert, kShift, true},
    {Qt::Key_Left, kCtrl | kShift, true},
    {Qt::Key_Backspace, 0, true},
    {Qt::Key_5, 0, true},
    {Qt::Key_A, kShift, true},
    {Qt::Key_P, kCtrl, false},
    {Qt::Key_Q, kCtrl, false},
    {Qt::Key_A, kCtrl | kAlt, false},
    {Qt::Key_A, kAlt, false},
    {Qt::Key_A, kCtrl | kShift, false},
    {Qt::Key_F8, 0, false},
    {Qt::Key_Escape, 0, false},
    {Qt::Key_Return, 0, false},
    {Qt::Key_Tab, 0, false},
    {Qt::Key_Up, 0, false},
    {Qt::Key_Home, kAlt, false},
    {Qt::Key_Delete, kCtrl | kAlt, false},
};

TEST(ProgramKeys, EditingKeysAreTheTextEditingOnesOnly) {
  for (const KeyCase &c : kKeys) {
    SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
    EXPECT_EQ(plat::ui::IsTextEditingKey(c.key, c.modifiers), c.editing);
  }
}

// While a text field has the focus its editing keys are its own, whatever kind of field, also a
// read-only one and also a key the field leaves unused (it travels on to the field's window);
// other keys, and every key where the focus is on no text field, reach the program as before.
TEST(ProgramKeys, AFocusedTextFieldKeepsItsEditingKeys) {
  std::vector<int> taken;
  plat::ui::ProgramKeys keys([&](QWidget *, int key, int modifiers) {
    taken.push_back(key | modifiers);
    return true;
  });
  keys.Install();
  QWidget window;
  auto *layout = new QVBoxLayout(&window);
  auto *line = new QLineEdit("1.25");
  auto *readOnly = new QLineEdit("fixed");
  readOnly->setReadOnly(true);
  auto *plain = new QPlainTextEdit("text");
  auto *spin = new QSpinBox;
  auto *combo = new QComboBox;
  combo->setEditable(true);
  auto *button = new QPushButton("Close");
  for (QWidget *w : std::initializer_list<QWidget *>{line, readOnly, plain, spin, combo, button}) {
    layout->addWidget(w);
  }
  for (QWidget *field : std::initializer_list<QWidget *>{line, readOnly, plain, spin, combo}) {
    vztest::ShowAndFocus(&window, field);
    SCOPED_TRACE(field->metaObject()->className());
    // Keys go where the focus is (an editable combo box keeps it itself).
    QWidget *target = QApplication::focusWidget();
    ASSERT_TRUE(target == field || field->isAncestorOf(target));
    for (const KeyCase &c : kKeys) {
      SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
      taken.clear();
      vztest::Key(target, c.key, c.modifiers);
      EXPECT_EQ(taken.empty(), c.editing);
    }
  }
  // Ctrl+A selects the field's text instead of running the program's key.
  vztest::ShowAndFocus(&window, line);
  line->setText("1.25");
  line->deselect();
  taken.clear();
  vztest::Key(line, Qt::Key_A, kCtrl);
  EXPECT_EQ(line->selectedText(), QString("1.25"));
  EXPECT_TRUE(taken.empty());
  // A button has no editing keys: Ctrl+A and Home are the program's.
  vztest::ShowAndFocus(&window, button);
  taken.clear();
  vztest::Key(button, Qt::Key_A, kCtrl);
  vztest::Key(button, Qt::Key_Home);
  EXPECT_EQ(taken, (std::vector<int>{Qt::Key_A | kCtrl, Qt::Key_Home}));
  keys.Remove();
}

}  // namespace file_program_keys_test
}  // namespace
