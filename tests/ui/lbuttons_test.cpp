/*
 * Exercises the combo boxes, check box and push buttons that are bound to value handlers by name,
 * along with the colour table they paint with. The fixtures register handlers and supply a page,
 * and each test creates a control on that page, binds it and then plays the user with clicks,
 * typing or emitted Qt signals. Results are read in three places: the handler's committed value,
 * the notifications caught by a ChangeLog, and the control's own selection or pixels.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>

#include "tests/ui/bound_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "values/controls/controlcolors.h"
#include "values/controls/lcheckbox.h"
#include "values/controls/lcombobox.h"

namespace {
namespace file_lbuttons_test {

using vztest::ChangeLog;

// These values hold red in the lowest byte: 0x7FE5FF is red 255, green 229, blue 127. The pixel
// checks further down have red in the highest byte, so the same colour appears there as 0xFFE57F.
TEST(ControlColors, TableFromTheFixedPalette) {
  EXPECT_EQ(ControlColor(14), 0x7FE5FFu);  // white tinted: 255 (280 held), 229, 127
  EXPECT_EQ(ControlColor(15), 0xFFFFFFu);
  EXPECT_EQ(ControlColor(12), 0xFFFFFFu);
  EXPECT_EQ(ControlColor(6), 0xD8FFD8u);  // (240, 240, 240) as 216, 264 -> 255, 216
  EXPECT_EQ(ControlColor(3), 0xA0A0A0u);
}

// The page is declared first and so destroyed last. Controls are locals of the tests and go before
// the handlers they are bound to.
class ComboTest : public ::testing::Test {
 protected:
  // The value starts at 1 and may range from -5 to 10, wider than the item indices 0 to 2, so a
  // test can set values that match no item.
  ComboTest() : intHandler(LValueInt(1, -5, 10, 1.0, 0.0, true, true)) {
    EXPECT_TRUE(intHandler.Register(intName.c_str()));
    EXPECT_TRUE(textHandler.Register(textName.c_str()));
    for (const char *s : {"Alpha", "Beta", "Gamma"}) (void)items.Add(XAString(s));
  }
  int32_t IntValue() { return intHandler.GetCommittedValue()->GetInt(1); }
  XAString Text() { return textHandler.GetCommittedValue()->GetString(1); }

  vztest::PageFixture fx;
  std::string intName = vztest::UniqueName("choice");
  std::string textName = vztest::UniqueName("name");
  LValueHandlerT<LValueInt> intHandler;
  LValueHandlerT<LValueString> textHandler;
  HArray<XAString> items;
};

TEST_F(ComboTest, IntComboSelectsByIndexAndSendsSelections) {
  LComboboxInt combo;
  ASSERT_TRUE(combo.Create("", res::kStyleVisible, QRect(5, 5, 100, 22), fx.Page()));
  (void)combo.BindValue(intName.c_str());
  // The items arrive after the binding, and the selection must still come out as the handler's
  // value 1.
  ASSERT_TRUE(combo.SetItems(items));
  EXPECT_EQ(combo.GetCurSel(), 1);
  // Attached after the combo is bound and filled, so that the log holds just what the selection
  // below causes.
  ChangeLog log(intHandler);
  auto *box = static_cast<QComboBox *>(combo.Widget());
  box->setCurrentIndex(2);
  // Qt emits activated for a choice made by the user, not for setCurrentIndex, so the test emits
  // it by hand to stand for the pick.
  emit box->activated(2);
  EXPECT_EQ(IntValue(), 2);
  ASSERT_EQ(log.flags.size(), 1u);
  EXPECT_EQ(log.flags[0], 0x10408);
  // Values outside the items show no selection.
  for (int v : {-1, 3}) {
    LValueModifyMsgToReceiver to(&intHandler);
    (void)to.SetInt(LValueMsg::kFlagsProgram, v);
    // Valid indices are 0 to 2, so -1 and 3 lie just beyond either end. Both are within the
    // handler's range and are stored, yet the combo shows them as no selection.
    EXPECT_EQ(combo.GetCurSel(), -1) << v;
  }
}

// A listener that refuses every change.
class Veto : public LMsgReceiverInterface, public LValueNotifyMsgDecoder {
 public:
  // Decode passes the message on to the matching handler method, here OnChanging.
  bool Receive(LMsg &m) override { return Decode(m); }
  // Setting an error text while the change is still pending refuses it, so the committed value
  // stays as it was.
  void OnChanging(LValueNotifyMsg &m) override { m.SetErrorText("Aborted by user", -1); }
};

TEST_F(ComboTest, VetoedSelectionSnapsBack) {
  LComboboxInt combo;
  ASSERT_TRUE(combo.Create("", res::kStyleVisible, QRect(5, 5, 100, 22), fx.Page()));
  (void)combo.BindValue(intName.c_str());
  ASSERT_TRUE(combo.SetItems(items));
  Veto veto;
  // The handler outlives this local listener, so the test detaches it again at the end.
  ASSERT_TRUE(intHandler.AttachReceiver(&veto, 0));
  auto *box = static_cast<QComboBox *>(combo.Widget());
  // The box already shows item 0 when the refusal comes, so the combo has to go back to item 1 by
  // itself to match the committed value.
  box->setCurrentIndex(0);
  emit box->activated(0);
  EXPECT_EQ(IntValue(), 1);
  EXPECT_EQ(combo.GetCurSel(), 1);
  (void)intHandler.DetachReceiver(&veto);
}

TEST_F(ComboTest, TextComboFindsItemsIgnoringCaseAndSendsTyping) {
  // The value is set before the combo exists, so the selection has to be found when the combo is
  // bound and filled: "gAMMA" matches "Gamma" at index 2.
  LValueModifyMsgToReceiver to(&textHandler);
  (void)to.SetText(LValueMsg::kFlagsProgram, "gAMMA");
  LComboboxString combo;
  // The editable style is what gives the box the line edit used for typing below.
  ASSERT_TRUE(
      combo.Create("", res::kStyleVisible | res::kStyleEditable, QRect(5, 5, 100, 22), fx.Page()));
  (void)combo.BindValue(textName.c_str());
  ASSERT_TRUE(combo.SetItems(items));
  EXPECT_EQ(combo.GetCurSel(), 2);
  EXPECT_TRUE(combo.IsFromList());
  auto *box = static_cast<QComboBox *>(combo.Widget());
  box->setCurrentIndex(0);
  emit box->activated(0);
  EXPECT_STREQ(Text().Text(), "Alpha");
  vztest::ShowAndFocus(&fx.top, box);
  box->lineEdit()->selectAll();
  vztest::TypeText(box->lineEdit(), "Zed");
  // No Return was pressed: typing alone has already sent the text to the handler.
  EXPECT_STREQ(Text().Text(), "Zed");
  EXPECT_FALSE(combo.IsFromList());
  // A value that is no item shows in the edit part with nothing selected.
  (void)to.SetText(LValueMsg::kFlagsProgram, "Other");
  EXPECT_EQ(combo.GetCurSel(), -1);
  EXPECT_EQ(box->currentText(), "Other");
}

// The value 2 differs from the default 1, which selects background colour 14, and the disabled
// attribute selects text colour 3. Both are set on the handler before binding, so the combo must
// pick them up when it is bound.
TEST_F(ComboTest, DisabledNonDefaultComboUsesColours14And3) {
  LValueModifyMsgToReceiver to(&intHandler);
  (void)to.SetInt(LValueMsg::kFlagsProgram, 2);
  (void)to.SetBool(LValueMsg::kFlagsProgram, false, LValueModifyMsg::kAttrEnabled);
  LComboboxInt combo;
  ASSERT_TRUE(combo.Create("", res::kStyleVisible, QRect(5, 5, 100, 22), fx.Page()));
  (void)combo.BindValue(intName.c_str());
  const QPalette p = combo.Widget()->palette();
  EXPECT_FALSE(combo.Widget()->isEnabled());
  EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Base), QColor(255, 229, 127));
  EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), QColor(160, 160, 160));
}

// A range of 0 to 2 gives the check box three states.
class CheckTest : public ::testing::Test {
 protected:
  CheckTest() : tri(LValueInt(0, 0, 2, 1.0, 0.0, true, true)) {
    EXPECT_TRUE(tri.Register(name.c_str()));
  }
  int32_t Value() { return tri.GetCommittedValue()->GetInt(1); }
  vztest::PageFixture fx;
  std::string name = vztest::UniqueName("tri");
  LValueHandlerT<LValueInt> tri;
};

// Each click moves the value one step, 0 to 1 to 2, and the third click wraps back to 0. The
// pixels are compared after each new state.
TEST_F(CheckTest, CheckBoxCyclesAndDrawsItsStates) {
  LCheckbox box;
  ASSERT_TRUE(box.Create("&Option", res::kStyleVisible | res::kStyleTabStop, QRect(5, 5, 120, 20),
                         fx.Page()));
  (void)box.BindValue(name.c_str());
  ChangeLog log(tri);
  QWidget *w = box.Widget();
  // Box: 13 x 13 at the left, top (20 - 13) / 2 = 3; inside from (2, 5).
  QImage img = vztest::Grab(w);
  EXPECT_EQ(vztest::PixelAt(img, 0, 3), 0xA0A0A0u);    // outer edge top-left: colour 3
  // The box spans x 0 to 12 and y 3 to 15, so this is its last pixel.
  EXPECT_EQ(vztest::PixelAt(img, 12, 15), 0xFFFFFFu);  // outer edge bottom-right: colour 2
  EXPECT_EQ(vztest::PixelAt(img, 1, 4), 0x696969u);    // inner edge: colour 5
  EXPECT_EQ(vztest::PixelAt(img, 6, 9), 0xFFFFFFu);    // inside at default: colour 12
  vztest::MousePress(w, QPoint(5, 10));
  vztest::MouseRelease(w, QPoint(5, 10));
  EXPECT_EQ(Value(), 1);
  ASSERT_EQ(log.flags.size(), 1u);
  EXPECT_EQ(log.flags[0], 0x10408);
  // Ticked away from the default: inside colour 14, mark colour 13 at (x+3, y+5).
  img = vztest::Grab(w);
  EXPECT_EQ(vztest::PixelAt(img, 9, 9), 0xFFE57Fu);
  EXPECT_EQ(vztest::PixelAt(img, 2 + 3, 5 + 5), 0x000000u);
  // The middle button clicks as well; the third state keeps the inside of its value and draws a
  // bar across the box in the mark's colour (not greyed).
  vztest::MousePress(w, QPoint(5, 10), 4);
  vztest::MouseRelease(w, QPoint(5, 10), 4);
  EXPECT_EQ(Value(), 2);
  img = vztest::Grab(w);
  // The two-pixel edge leaves an inside of x 2 to 10 and y 5 to 13, with its centre at (6, 9). The
  // samples at y 6 and 12 lie above and below the bar and show the background, while the one at y
  // 9 hits the bar.
  EXPECT_EQ(vztest::PixelAt(img, 6, 6), 0xFFE57Fu);
  EXPECT_EQ(vztest::PixelAt(img, 6, 9), 0x000000u);
  EXPECT_EQ(vztest::PixelAt(img, 6, 12), 0xFFE57Fu);
  vztest::MousePress(w, QPoint(5, 10));
  vztest::MouseRelease(w, QPoint(5, 10));
  EXPECT_EQ(Value(), 0);
}

TEST_F(CheckTest, DisabledCheckBoxEmbossesItsCaption) {
  LValueModifyMsgToReceiver to(&tri);
  (void)to.SetBool(LValueMsg::kFlagsProgram, false, LValueModifyMsg::kAttrEnabled);
  LCheckbox box;
  ASSERT_TRUE(box.Create("Wide caption", res::kStyleVisible, QRect(5, 5, 120, 20), fx.Page()));
  (void)box.BindValue(name.c_str());
  EXPECT_FALSE(box.Widget()->isEnabled());
  const QImage img = vztest::Grab(box.Widget());
  bool white = false, grey = false;
  for (int y = 0; y < img.height(); ++y) {
    // The scan starts at x 20 to pass over the box, whose edges contain the same white and grey
    // and would make the test succeed without any caption.
    for (int x = 20; x < img.width(); ++x) {
      white |= vztest::PixelAt(img, x, y) == 0xFFFFFFu;
      grey |= vztest::PixelAt(img, x, y) == 0xA0A0A0u;
    }
  }
  EXPECT_TRUE(white);
  EXPECT_TRUE(grey);
}

// The check box style makes a button a toggle that stays pressed at 1. Without that style the
// button steps through the whole range of its value.
TEST_F(CheckTest, PushButtonsToggleOrCycle) {
  LValueHandlerT<LValueInt> flag(LValueInt(0, 0, 1, 1.0, 0.0, true, true));
  const std::string flagName = vztest::UniqueName("flag");
  ASSERT_TRUE(flag.Register(flagName.c_str()));
  LButton toggle;
  ASSERT_TRUE(toggle.Create("T", res::kStyleVisible | res::kButtonCheckBox, QRect(5, 5, 40, 20),
                            fx.Page()));
  (void)toggle.BindValue(flagName.c_str());
  EXPECT_TRUE(toggle.IsToggle());
  ChangeLog log(flag);
  vztest::MousePress(toggle.Widget(), QPoint(3, 3));
  vztest::MouseRelease(toggle.Widget(), QPoint(3, 3));
  EXPECT_EQ(flag.GetCommittedValue()->GetInt(1), 1);
  EXPECT_TRUE(toggle.IsPressed());
  // Pressed toggle: the halftone of colours 1 and 2 inside the sunken edge.
  const QImage img = vztest::Grab(toggle.Widget());
  EXPECT_EQ(vztest::PixelAt(img, 0, 0), 0xA0A0A0u);
  // In a halftone, neighbouring pixels alternate between the two colours, so two adjacent ones
  // must differ.
  EXPECT_NE(vztest::PixelAt(img, 2, 2), vztest::PixelAt(img, 3, 2));
  vztest::MousePress(toggle.Widget(), QPoint(3, 3));
  vztest::MouseRelease(toggle.Widget(), QPoint(3, 3));
  EXPECT_EQ(flag.GetCommittedValue()->GetInt(1), 0);
  EXPECT_EQ(log.flags.back(), 0x10408);

  LValueHandlerT<LValueInt> four(LValueInt(0, 0, 3, 1.0, 0.0, true, true));
  const std::string fourName = vztest::UniqueName("four");
  ASSERT_TRUE(four.Register(fourName.c_str()));
  LButton push;
  ASSERT_TRUE(push.Create("P", res::kStyleVisible, QRect(50, 5, 40, 20), fx.Page()));
  (void)push.BindValue(fourName.c_str());
  EXPECT_FALSE(push.IsToggle());
  int seen[5];
  // The value is read before each click, so the array holds 0, 1, 2, 3, 0: the fourth click wraps
  // from the maximum 3 back to 0.
  for (int &v : seen) {
    v = four.GetCommittedValue()->GetInt(1);
    vztest::MousePress(push.Widget(), QPoint(3, 3), 4);
    vztest::MouseRelease(push.Widget(), QPoint(3, 3), 4);
  }
  EXPECT_EQ(seen[0], 0);
  EXPECT_EQ(seen[3], 3);
  EXPECT_EQ(seen[4], 0);
}

TEST_F(ComboTest, CancelledDropDownShowsTheCommittedValueAgain) {
  LComboboxInt combo;
  ASSERT_TRUE(combo.Create("", res::kStyleVisible, QRect(5, 5, 100, 22), fx.Page()));
  (void)combo.BindValue(intName.c_str());
  ASSERT_TRUE(combo.SetItems(items));
  vztest::ShowAndFocus(&fx.top, combo.Widget());
  auto *box = static_cast<QComboBox *>(combo.Widget());
  // As activated is not emitted here, the handler never hears of index 2. Closing the list without
  // a pick must bring the display back to the committed 1.
  box->setCurrentIndex(2);  // shown, never sent
  box->showPopup();
  box->hidePopup();  // nothing picked: a cancel
  EXPECT_EQ(combo.GetCurSel(), 1);
  EXPECT_EQ(IntValue(), 1);
}

}  // namespace file_lbuttons_test
}  // namespace
