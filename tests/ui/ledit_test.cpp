/*
 * Drives edit fields with simulated keys, mouse moves and focus changes, and checks both ends of
 * the binding: the text on screen and the value committed in the handler. The fixture registers an
 * int and a double under fresh names, and MakeInt builds, binds and focuses the int field. A
 * ChangeLog made after that set-up collects the flags of the sends, so that the first, middle and
 * final sends of one edit can be told apart.
 */
#include <gtest/gtest.h>

#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>

#include "tests/ui/bound_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "values/controls/ledit.h"

namespace {
namespace file_ledit_test {

using vztest::ChangeLog;

// Members are destroyed in reverse order of declaration, so edit goes before the handlers it is
// bound to and before the page that holds its widget. Keep it last.
class EditTest : public ::testing::Test {
 protected:
  EditTest()
      : intHandler(LValueInt(5, 0, 100, 0.01, 0.0, true, true)),
        dblHandler(LValueDouble(2.0, -10.0, 10.0, 0.01, 0.0, true, true)) {
    EXPECT_TRUE(intHandler.Register(intName.c_str()));
    EXPECT_TRUE(dblHandler.Register(dblName.c_str()));
  }
  // Binds before taking the focus, so the field already shows 5 when the focus arrives; the Escape
  // test counts on that text coming back.
  void MakeInt() {
    ASSERT_TRUE(
        edit.Create("", res::kStyleVisible | res::kStyleTabStop, QRect(10, 10, 60, 20), fx.Page()));
    (void)edit.BindValue(intName.c_str());
    vztest::ShowAndFocus(&fx.top, edit.Widget());
  }
  QLineEdit *Line() { return static_cast<QLineEdit *>(edit.Widget()); }
  int32_t IntValue() { return intHandler.GetCommittedValue()->GetInt(1); }

  vztest::FakeTicks ticks;
  vztest::PageFixture fx;
  std::string intName = vztest::UniqueName("int");
  std::string dblName = vztest::UniqueName("dbl");
  LValueHandlerT<LValueInt> intHandler;
  LValueHandlerT<LValueDouble> dblHandler;
  LEditInt edit;
};

TEST_F(EditTest, TypingSendsQuietlyAndEnterShowsTheCommittedValue) {
  MakeInt();
  EXPECT_EQ(Line()->text(), "5");
  ChangeLog log(intHandler);
  Line()->selectAll();
  vztest::TypeText(Line(), "12x");
  // The trailing x does not count for the value, but the text keeps it until Enter rewrites the
  // field from the committed 12.
  EXPECT_EQ(IntValue(), 12);
  EXPECT_EQ(Line()->text(), "12x");
  EXPECT_TRUE(edit.IsTyping());
  vztest::Key(Line(), Qt::Key_Return);
  EXPECT_EQ(Line()->text(), "12");
  EXPECT_FALSE(edit.IsTyping());
  ASSERT_GE(log.flags.size(), 2u);
  // One edit is bracketed: the first send has 0x1030C, the next 0x1020C and the last, from Enter,
  // 0x1040C.
  EXPECT_EQ(log.flags.front(), 0x1030C);
  EXPECT_EQ(log.flags[1], 0x1020C);
  EXPECT_EQ(log.flags.back(), 0x1040C);
}

TEST_F(EditTest, OutOfRangeEntryIsClampedAndShown) {
  MakeInt();
  Line()->selectAll();
  vztest::TypeText(Line(), "150");
  vztest::Key(Line(), Qt::Key_Return);
  EXPECT_EQ(IntValue(), 100);
  EXPECT_EQ(Line()->text(), "100");
}

// Typing has already sent 42, so restoring the text is not enough: Escape must also send 5, or the
// value would stay at 42.
TEST_F(EditTest, EscapeRestoresTheTextFromFocusAndSendsIt) {
  MakeInt();
  Line()->selectAll();
  vztest::TypeText(Line(), "42");
  EXPECT_EQ(IntValue(), 42);
  vztest::Key(Line(), Qt::Key_Escape);
  EXPECT_EQ(Line()->text(), "5");
  EXPECT_EQ(IntValue(), 5);
}

TEST_F(EditTest, FocusLossAfterTypingIsAFinalSend) {
  MakeInt();
  QLineEdit other(fx.Page());
  other.show();
  ChangeLog log(intHandler);
  Line()->selectAll();
  vztest::TypeText(Line(), "7");
  other.setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(edit.IsTyping());
  ASSERT_FALSE(log.flags.empty());
  EXPECT_EQ(log.flags.back(), 0x1040C);
  EXPECT_EQ(IntValue(), 7);
}

// PageUp alone counts 100 times the step of 0.01 and takes 2.0 to 3.0. With Ctrl it counts one
// step, giving 3.01, and the send carries 0x1140C instead of 0x1040C.
TEST_F(EditTest, PageKeysStepInHundredthsOfTheStep) {
  LEditString dbl;
  ASSERT_TRUE(dbl.Create("", res::kStyleVisible, QRect(10, 40, 60, 20), fx.Page()));
  (void)dbl.BindValue(dblName.c_str());
  vztest::ShowAndFocus(&fx.top, dbl.Widget());
  ChangeLog log(dblHandler);
  vztest::Key(dbl.Widget(), Qt::Key_PageUp);
  EXPECT_DOUBLE_EQ(dblHandler.GetCommittedValue()->GetDouble(1), 3.0);
  EXPECT_EQ(log.flags.back(), 0x1040C);
  vztest::Key(dbl.Widget(), Qt::Key_PageUp, Qt::ControlModifier);
  EXPECT_NEAR(dblHandler.GetCommittedValue()->GetDouble(1), 3.01, 1e-12);
  EXPECT_EQ(log.flags.back(), 0x1140C);
  vztest::Key(dbl.Widget(), Qt::Key_PageDown);
  EXPECT_NEAR(dblHandler.GetCommittedValue()->GetDouble(1), 2.01, 1e-12);
}

TEST_F(EditTest, QuickVerticalDragStepsAndHoldsThePointer) {
  MakeInt();
  ChangeLog log(intHandler);
  QWidget *w = Line();
  vztest::MousePress(w, QPoint(20, 10));
  vztest::MouseMove(w, QPoint(20, -1));  // 11 pixels at once: a drag
  ASSERT_TRUE(edit.IsDragging());
  EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);  // hidden
  // Starting the drag uses up the first 11 pixels: the next move is measured from y -1, so going
  // to -11 gives one step. Counted from the press at y 10 it would be 21 pixels and two steps.
  EXPECT_EQ(log.flags.back(), 0x10309);
  // 10 pixels up: 100 spin units, one step of 0.01 * 100 = +1.
  vztest::MouseMove(w, QPoint(20, -11));
  EXPECT_EQ(IntValue(), 6);
  EXPECT_EQ(log.flags.back(), 0x10209);
  EXPECT_EQ(QCursor::pos(), w->mapToGlobal(QPoint(20, 10)));
  // From the press point again: 20 pixels down is two steps down.
  vztest::MouseMove(w, QPoint(20, 30));
  EXPECT_EQ(IntValue(), 4);
  vztest::MouseRelease(w, QPoint(20, 10));
  EXPECT_FALSE(edit.IsDragging());
  EXPECT_EQ(log.flags.back(), 0x10409);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// The pointer ends 22 pixels above the press, twice the distance that starts a drag in the quick
// test, but in six moves with 25 ticks before each, so distance alone must not start one.
TEST_F(EditTest, SlowMovementSelectsInsteadOfDragging) {
  MakeInt();
  QWidget *w = Line();
  vztest::MousePress(w, QPoint(5, 10));
  for (int y = 8; y >= -12; y -= 4) {
    vztest::FakeTicks::Advance(25);
    vztest::MouseMove(w, QPoint(5, y));
  }
  EXPECT_FALSE(edit.IsDragging());
  vztest::MouseRelease(w, QPoint(5, -12));
  EXPECT_EQ(IntValue(), 5);
}

// A disabled Qt widget gets no mouse events, so disabling at once would lose the release that ends
// the drag.
TEST_F(EditTest, DisableDuringDragWaitsForTheRelease) {
  MakeInt();
  QWidget *w = Line();
  vztest::MousePress(w, QPoint(20, 10));
  vztest::MouseMove(w, QPoint(20, -5));
  ASSERT_TRUE(edit.IsDragging());
  LValueModifyMsgToReceiver to(&intHandler);
  (void)to.SetBool(LValueMsg::kFlagsProgram, false, LValueModifyMsg::kAttrEnabled);
  EXPECT_TRUE(w->isEnabled());
  vztest::MouseRelease(w, QPoint(20, 10));
  EXPECT_FALSE(w->isEnabled());
}

TEST_F(EditTest, RightButtonEndsADrag) {
  MakeInt();
  QWidget *w = Line();
  vztest::MousePress(w, QPoint(20, 10));
  vztest::MouseMove(w, QPoint(20, -5));
  ASSERT_TRUE(edit.IsDragging());
  vztest::MousePress(w, QPoint(20, 10), 2);
  EXPECT_FALSE(edit.IsDragging());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// With a step of 0.0 the amounts never become a value change and pile up. The way down needs more
// calls because it crosses the whole int32 range; the total must stop at each limit instead of
// wrapping.
TEST_F(EditTest, StepAmountSaturatesWhenNothingConsumesIt) {
  LEditInt unbound;
  ASSERT_TRUE(unbound.Create("", res::kStyleVisible, QRect(10, 40, 60, 20), fx.Page()));
  LValueHandlerT<LValueInt> zeroStep(LValueInt(0, 0, 10, 0.0, 0.0, false, true));
  const std::string name = vztest::UniqueName("zero");
  ASSERT_TRUE(zeroStep.Register(name.c_str()));
  (void)unbound.BindValue(name.c_str());
  for (int i = 0; i < 400; ++i) unbound.Step(100, false, false, true, true);
  EXPECT_EQ(unbound.GetStepAmount(), 2147483647);
  for (int i = 0; i < 800; ++i) unbound.Step(-100, false, false, true, true);
  EXPECT_EQ(unbound.GetStepAmount(), -2147483647 - 1);
}

TEST_F(EditTest, CtrlDResetsOnlyAValueWithADefault) {
  MakeInt();
  Line()->selectAll();
  vztest::TypeText(Line(), "9");
  vztest::Key(Line(), Qt::Key_Return);
  EXPECT_EQ(IntValue(), 9);
  vztest::Key(Line(), Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(IntValue(), 5);
  EXPECT_EQ(Line()->text(), "5");
}

// Byte 0x96 is an en dash in Windows-1252 but a control character in Latin-1, so a Latin-1
// conversion would fail here.
TEST_F(EditTest, TextValuesKeepWindows1252CharactersThroughTheField) {
  // "±" and an en dash: both must come back unchanged at the next Enter.
  LValueHandlerT<LValueString> text(LValueString("a \xB1 b \x96 c", 255, false, true));
  const std::string name = vztest::UniqueName("text");
  ASSERT_TRUE(text.Register(name.c_str()));
  LEditString field;
  ASSERT_TRUE(field.Create("", res::kStyleVisible, QRect(10, 40, 120, 20), fx.Page()));
  (void)field.BindValue(name.c_str());
  vztest::ShowAndFocus(&fx.top, field.Widget());
  auto *line = static_cast<QLineEdit *>(field.Widget());
  EXPECT_EQ(line->text(), QString::fromUtf8("a ± b – c"));
  vztest::Key(line, Qt::Key_End);
  vztest::TypeText(line, "d");
  vztest::Key(line, Qt::Key_Return);
  XAString stored;
  ASSERT_TRUE(text.GetCommittedValue()->GetText(stored, 1));
  EXPECT_STREQ(stored.Text(), "a \xB1 b \x96 cd");
}

TEST_F(EditTest, UnboundFieldKeepsItsTextAndStaysEnabled) {
  LEditInt unbound;
  ASSERT_TRUE(unbound.Create("", res::kStyleVisible, QRect(10, 40, 60, 20), fx.Page()));
  static_cast<QLineEdit *>(unbound.Widget())->setText("abc");
  (void)unbound.BindValue(vztest::UniqueName("nobody").c_str());
  EXPECT_EQ(static_cast<QLineEdit *>(unbound.Widget())->text(), "abc");
  EXPECT_TRUE(unbound.Widget()->isEnabled());
}

// The field is white at the initial 5 and tinted once 9 is committed.
TEST_F(EditTest, NonDefaultValueIsTinted) {
  MakeInt();
  EXPECT_EQ(Line()->palette().color(QPalette::Base), QColor(Qt::white));
  Line()->selectAll();
  vztest::TypeText(Line(), "9");
  vztest::Key(Line(), Qt::Key_Return);
  EXPECT_EQ(Line()->palette().color(QPalette::Base), QColor(255, 229, 127));
}

}  // namespace file_ledit_test
}  // namespace
