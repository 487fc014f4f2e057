/*
 * Exercises the value dialog that builds its pages from a table of rows, each row naming a
 * registered value handler. The fixture registers three handlers under a unique stem, then a test
 * passes rows to SetLayout and calls Create, in that order. From there data runs both ways: a
 * message to a handler updates its field, and typing in a field reaches the handler's committed
 * value. Other tests follow the window through failed creation, closing, reopening and
 * destruction. A separate test covers the clean-up of menu separators.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>

#include "platform/ui/resources.h"
#include "tests/ui/bound_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "values/controls/lautovaluehandlerdialog.h"
#include "values/controls/ldialogmanager.h"

namespace {
namespace file_lautovaluehandlerdialog_test {

// The member order matters: stem is built before the constructor body uses it, and dlg, declared
// last, is destroyed first, while the handlers its controls are bound to still exist.
class AutoDialogTest : public ::testing::Test {
 protected:
  AutoDialogTest()
      : flag(LValueInt(0, 0, 1, 1.0, 0.0, true, true)),
        count(LValueInt(10, 0, 100, 0.01, 0.0, true, true)),
        label(LValueString("name", 255, false, true)) {
    // The handlers are registered before a test builds its dialog, because the rows refer to them
    // by these names.
    EXPECT_TRUE(flag.Register((stem + ".flag").c_str()));
    EXPECT_TRUE(count.Register((stem + ".count").c_str()));
    EXPECT_TRUE(label.Register((stem + ".label.text").c_str()));
  }
  // Undoes a changed string 2132 even when a failed ASSERT leaves the test early, so that the next
  // test can create its dialog.
  ~AutoDialogTest() override { plat::ui::ResetResourceStrings(); }

  std::string stem = vztest::UniqueName("set");
  LValueHandlerT<LValueInt> flag, count;
  LValueHandlerT<LValueString> label;
  LAutoValueHandlerDialog dlg;
};

TEST_F(AutoDialogTest, PagesFromRowsBoundToRealValues) {
  const XAString f = (stem + ".flag").c_str(), c = (stem + ".count").c_str(),
                 t = (stem + ".label.text").c_str();
  // The first row comes before any page and the last one after kEnd, so neither may produce a
  // control. Of the rest, the first page gets three value rows and the second a lone separator.
  const LAutoValueRow rows[] = {
      {LAutoValueRow::kCheckbox, "skipped before any page"},
      {LAutoValueRow::kPage, "Main"},
      {LAutoValueRow::kCheckbox, f},
      {LAutoValueRow::kNumber, c},
      {LAutoValueRow::kText, t},
      {LAutoValueRow::kPageCollapsed, "More"},
      {LAutoValueRow::kSeparator, ""},
      {LAutoValueRow::kEnd, ""},
      {LAutoValueRow::kCheckbox, "after the end"},
  };
  ASSERT_TRUE(dlg.SetLayout(rows, "Values"));
  ASSERT_TRUE(dlg.Create(nullptr));
  // Once the window exists a new layout is refused, and the title from the first call stays.
  EXPECT_FALSE(dlg.SetLayout(rows, "again"));
  EXPECT_EQ(dlg.Widget()->windowTitle(), "Values");
  LDialogManager *m = dlg.GetManager();
  ASSERT_NE(m, nullptr);
  HArrayView<LDialogManagerEntry> pages = m->GetPages();
  ASSERT_EQ(pages.Count(), 2);
  // Three value rows of 25 pixels with 8 above and 4 below give a height of 87.
  EXPECT_EQ(pages[0].page->Widget()->size(), QSize(310, 8 + 3 * 25 + 4));
  EXPECT_TRUE(pages[0].caption->IsExpanded());
  EXPECT_FALSE(pages[1].caption->IsExpanded());
  // One checkbox, though the table has three checkbox rows: the one before the page and the one
  // after the end are dropped.
  EXPECT_EQ(dlg.GetCheckboxCount(), 1);
  // The number row and the text row each have an edit field, but the spin control belongs to the
  // number row alone.
  EXPECT_EQ(dlg.GetEditCount(), 2);
  EXPECT_EQ(dlg.GetSpinCount(), 1);
  // Labels: after the first dot, keeping the later ones ("UiTestN.set.label.text").
  QStringList labels;
  for (QLabel *l : pages[0].page->Widget()->findChildren<QLabel *>()) labels << l->text();
  EXPECT_TRUE(labels.contains("set.label.text")) << labels.join("|").toStdString();
  // A change elsewhere shows in the control; a change in the control reaches the value.
  QList<QLineEdit *> edits = pages[0].page->Widget()->findChildren<QLineEdit *>();
  ASSERT_EQ(edits.size(), 2);
  // The number field is picked by its position and width, so the test does not depend on the order
  // in which findChildren returns the two edits.
  QLineEdit *number = edits[0]->x() == 168 && edits[0]->width() == 55 ? edits[0] : edits[1];
  EXPECT_EQ(number->text(), "10");
  // The message goes to the handler and not to the dialog, so the field can show 42 only by way of
  // its binding.
  LValueModifyMsgToReceiver to(&count);
  (void)to.SetInt(LValueMsg::kFlagsProgram, 42);
  EXPECT_EQ(number->text(), "42");
  vztest::ShowAndFocus(dlg.Widget(), number);
  number->selectAll();
  vztest::TypeText(number, "77");
  // Return commits the typed text. The check then reads the committed value from the handler, not
  // the text of the field.
  vztest::Key(number, Qt::Key_Return);
  EXPECT_EQ(count.GetCommittedValue()->GetInt(1), 77);
  // Fixed width, a minimum height of 100.
  EXPECT_EQ(dlg.Widget()->minimumWidth(), m->GetMinimumWidth());
  EXPECT_EQ(dlg.Widget()->maximumWidth(), m->GetMinimumWidth());
  EXPECT_EQ(dlg.Widget()->minimumHeight(), 100);
}

// Create depends on string resource 2132. A different text and a removed string both make it fail
// without leaving a window, and the same dialog with the same layout succeeds once the string is
// restored.
TEST_F(AutoDialogTest, ResourceCheckStringMustMatchExactly) {
  const LAutoValueRow rows[] = {{LAutoValueRow::kPage, "P"}, {LAutoValueRow::kEnd, ""}};
  ASSERT_TRUE(dlg.SetLayout(rows, "T"));
  plat::ui::SetResourceString(2132, "This is a test string.");
  EXPECT_FALSE(dlg.Create(nullptr));
  EXPECT_FALSE(dlg.HasWindow());
  plat::ui::SetResourceString(2132, nullptr);
  EXPECT_FALSE(dlg.Create(nullptr));
  plat::ui::ResetResourceStrings();
  EXPECT_TRUE(dlg.Create(nullptr));
}

TEST_F(AutoDialogTest, CloseHidesAndShowOnTopRestoresTheFocus) {
  const LAutoValueRow rows[] = {{LAutoValueRow::kPage, "P"},
                                {LAutoValueRow::kNumber, (stem + ".count").c_str()},
                                {LAutoValueRow::kEnd, ""}};
  ASSERT_TRUE(dlg.SetLayout(rows, "T"));
  ASSERT_TRUE(dlg.Create(nullptr));
  QLineEdit *edit = dlg.GetManager()->GetPages()[0].page->Widget()->findChild<QLineEdit *>();
  ASSERT_NE(edit, nullptr);
  // The edit needs the focus before the window closes, since that is the control RestoreFocus is
  // expected to return to.
  vztest::ShowAndFocus(dlg.Widget(), edit);
  ASSERT_TRUE(edit->hasFocus());
  // Closing hides the window and keeps it, so ShowOnTop can bring it back with its pages.
  // DestroyPages is what really removes it, and after that ShowOnTop reports failure.
  dlg.Widget()->close();
  EXPECT_TRUE(dlg.HasWindow());
  EXPECT_FALSE(dlg.Widget()->isVisible());
  ASSERT_TRUE(dlg.ShowOnTop());
  vztest::ShowAndFocus(dlg.Widget());
  dlg.GetManager()->RestoreFocus();
  EXPECT_TRUE(edit->hasFocus());
  dlg.DestroyPages();
  EXPECT_FALSE(dlg.HasWindow());
  EXPECT_FALSE(dlg.ShowOnTop());
}

// Escape in a number field first takes back what was typed; with nothing to take back (or from
// the window itself) it closes the window as its close box does.
TEST_F(AutoDialogTest, EscapeTakesBackTypingThenClosesTheWindow) {
  const LAutoValueRow rows[] = {{LAutoValueRow::kPage, "P"},
                                {LAutoValueRow::kNumber, (stem + ".count").c_str()},
                                {LAutoValueRow::kEnd, ""}};
  ASSERT_TRUE(dlg.SetLayout(rows, "T"));
  ASSERT_TRUE(dlg.Create(nullptr));
  QLineEdit *edit = dlg.GetManager()->GetPages()[0].page->Widget()->findChild<QLineEdit *>();
  ASSERT_NE(edit, nullptr);
  vztest::ShowAndFocus(dlg.Widget(), edit);
  // Nothing has been typed yet, so the first Escape already closes the window.
  vztest::Key(edit, Qt::Key_Escape);
  EXPECT_FALSE(dlg.Widget()->isVisible());
  ASSERT_TRUE(dlg.ShowOnTop());
  vztest::ShowAndFocus(dlg.Widget(), edit);
  edit->selectAll();
  vztest::TypeText(edit, "33");
  // Here 33 has been typed but not committed. Escape puts back 10 and leaves the window open, and
  // the next Escape finds nothing to take back and closes it.
  vztest::Key(edit, Qt::Key_Escape);
  EXPECT_TRUE(dlg.Widget()->isVisible());
  EXPECT_EQ(edit->text(), "10");
  EXPECT_EQ(count.GetCommittedValue()->GetInt(1), 10);
  vztest::Key(edit, Qt::Key_Escape);
  EXPECT_FALSE(dlg.Widget()->isVisible());
  ASSERT_TRUE(dlg.ShowOnTop());
  vztest::ShowAndFocus(dlg.Widget());
  // This time the key goes to the window itself, with no edit field involved.
  vztest::Key(dlg.Widget(), Qt::Key_Escape);
  EXPECT_FALSE(dlg.Widget()->isVisible());
  EXPECT_TRUE(dlg.HasWindow());
}

// A value row with no page row before it is skipped, and creation still succeeds: the manager
// exists and holds zero pages.
TEST_F(AutoDialogTest, NoPageRowsGiveAnEmptyContainer) {
  const LAutoValueRow rows[] = {{LAutoValueRow::kCheckbox, (stem + ".flag").c_str()},
                                {LAutoValueRow::kEnd, ""}};
  ASSERT_TRUE(dlg.SetLayout(rows, "T"));
  ASSERT_TRUE(dlg.Create(nullptr));
  EXPECT_EQ(dlg.GetManager()->GetPages().Count(), 0);
  EXPECT_EQ(dlg.GetCheckboxCount(), 0);
}

// Separators at the start and end go, and a run of them shrinks to one: -,A,-,-,B,- becomes A,-,B.
// A null menu is accepted as well.
TEST(MenuSeparators, RedundantOnesGo) {
  QMenu menu;
  menu.addSeparator();
  menu.addAction("A");
  menu.addSeparator();
  menu.addSeparator();
  menu.addAction("B");
  menu.addSeparator();
  RemoveRedundantMenuSeparators(&menu);
  QStringList shape;
  for (QAction *a : menu.actions()) shape << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(shape.join(","), "A,-,B");
  RemoveRedundantMenuSeparators(nullptr);
}

TEST_F(AutoDialogTest, ActivationDoesNotScrollUntilItsEventsHaveRun) {
  const LAutoValueRow rows[] = {{LAutoValueRow::kPage, "P"}, {LAutoValueRow::kEnd, ""}};
  ASSERT_TRUE(dlg.SetLayout(rows, "T"));
  ASSERT_TRUE(dlg.Create(nullptr));
  QEvent activate(QEvent::WindowActivate);
  // sendEvent delivers the event before it returns, so the next check sees the state while events
  // queued by the activation are still waiting. Automatic scrolling comes back once PumpUntil has
  // let them run.
  QCoreApplication::sendEvent(dlg.Widget(), &activate);
  EXPECT_FALSE(dlg.GetManager()->IsAutoScrollEnabled());
  EXPECT_TRUE(vztest::PumpUntil([&] { return dlg.GetManager()->IsAutoScrollEnabled(); }));
}

}  // namespace file_lautovaluehandlerdialog_test
}  // namespace
