// The conversion-parameters window: its frame, toolbar and callback, a stand-in of the converter
// list that keeps the selected row's parameters, and the set of three windows with their keys.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QWidget>

#include "params/cvpars_descriptors.h"
#include "params/lcvtpars.h"
#include "params_editor/cvtpars_pages.h"
#include "params_editor/lcvtparsdialog.h"
#include "platform/ui/resources.h"
#include "platform/ui/text.h"
#include "platform/ui/window.h"
#include "tests/ui/ui_test_support.h"
#include "values/controls/lcheckbox.h"
#include "values/controls/lcvtparsdialogcallback.h"
#include "values/controls/ldialogmanager.h"
#include "values/controls/ledit.h"
#include "values/core/lmsgregistry.h"
#include "values/core/lmsgregistryref.h"
#include "values/core/lvaluehandlert.h"
#include "values/core/lvaluemsg.h"
#include "values/core/lvaluetyped.h"

namespace {
namespace file_lcvtparsdialog_test {

// What the converter list does for the windows, as far as these tests need it: it records the
// toolbar requests and, like the list, listens below "Converter" and stores every committed user
// change into the selected row's parameters.
class FakeList : public LCvtParsDialogCallbackInterface,
                 public LMsgReceiverInterface,
                 public LValueNotifyMsgDecoder {
 public:
  FakeList() {
    RegisterCvtParameters(nullptr);
    EXPECT_TRUE(parameters.Bind(this, "Converter"));
  }

  bool Receive(LMsg &m) override { return Decode(m); }
  void OnChanged(LValueNotifyMsg &m) override {
    if (m.flags & 0x08) selectedRow.ReadFromValues(kCvtParsMaskAll);
  }

  void OnOpened(LDialogManager *) override { calls.push_back("opened"); }
  void OnClosed(LDialogManager *) override { calls.push_back("closed"); }
  void OnResetParameters() override { calls.push_back("reset"); }
  void OnSaveParameters() override { calls.push_back("save"); }
  void OnDeleteParameters() override { calls.push_back("delete"); }
  void OnCopyParameters() override { calls.push_back("copy"); }
  void OnPasteParameters() override { calls.push_back("paste"); }
  void OnImportParameters() override { calls.push_back("import"); }
  void OnExportParameters() override { calls.push_back("export"); }
  void OnWindowClosed(int32_t index) override {
    calls.push_back("window closed " + std::to_string(index));
  }

  std::vector<std::string> calls;
  LMsgRegistryFromRef parameters;
  LCvtPars selectedRow;
};

// The set-name value the list registers, with the names of three sets.
class WindowTest : public ::testing::Test {
 protected:
  WindowTest() { (void)setName.Register("VedidozConverter.ParametersName"); }
  void TearDown() override {
    LCvtPars().WriteToValues(kCvtParsMaskAll, LValueMsg::kFlagsProgram);
    plat::ui::ResetResourceStrings();
  }
  static HArray<XAString> Names() {
    HArray<XAString> names;
    for (const char *n : {"<default>", "Beams", "Logos"}) EXPECT_TRUE(names.Add(XAString(n)));
    return names;
  }
  LCvtParsPage *Page(LCvtParsDialog &d, int i) {
    return static_cast<LCvtParsPage *>(d.GetManager()->GetPages()[i].page.Get());
  }

  vztest::FakeTicks ticks;
  LValueHandlerT<LValueString> setName;
  FakeList list;
};

TEST_F(WindowTest, FrameToolbarAndPages) {
  LCvtParsDialog d;
  EXPECT_FALSE(d.ShowAndActivate());
  d.EnablePaste(true);  // nothing before the window exists
  d.SetParameterSetNames(Names());
  d.SetCallback(&list);
  d.SetIndex(1);
  ASSERT_TRUE(d.Create(nullptr));
  EXPECT_FALSE(d.Create(nullptr));
  QWidget *w = d.Widget();
  EXPECT_EQ(w->windowTitle(), "Conversion Parameters");
  EXPECT_FALSE(d.IsVisible());
  EXPECT_TRUE(d.ShowAndActivate());
  EXPECT_TRUE(d.IsVisible());
  EXPECT_EQ(list.calls, std::vector<std::string>{"opened"});
  // As wide as the container's widest page, at least 100 pixels high.
  const int32_t width = d.GetManager()->GetMinimumWidth();
  EXPECT_EQ(w->width(), width);
  EXPECT_EQ(w->minimumWidth(), width);
  EXPECT_EQ(w->maximumWidth(), width);
  EXPECT_EQ(w->minimumHeight(), 100);
  // Nine pages, collapsed, in the window's order; the window as wide as the widest.
  HArrayView<LDialogManagerEntry> pages = d.GetManager()->GetPages();
  ASSERT_EQ(pages.Count(), 9);
  int widest = 0;
  for (int i = 0; i < 9; ++i) widest = std::max(widest, pages[i].page->Widget()->width());
  EXPECT_EQ(d.GetManager()->GetMaxPageWidth(), widest);
  EXPECT_GE(widest, 285);  // Anchor Detection, 190 units
  for (int i = 0; i < 9; ++i) {
    EXPECT_FALSE(pages[i].caption->IsExpanded());
    EXPECT_EQ(pages[i].caption->Widget()->windowTitle().isEmpty(), true);
    EXPECT_EQ(static_cast<LCvtParsPage *>(pages[i].page.Get())->Table().caption,
              kCvtParsPages[i].caption);
  }
  // Toolbar: seven buttons with their tool tips, the combo box in fourth place, paste disabled.
  LCvtParsToolbar *tb = d.GetToolbar();
  ASSERT_NE(tb, nullptr);
  EXPECT_FALSE(tb->Action(cvtparscmd::kPaste)->isEnabled());
  EXPECT_EQ(tb->Action(cvtparscmd::kSave)->toolTip(), "Save Parameters");
  EXPECT_EQ(tb->Action(cvtparscmd::kReset)->toolTip(), "Reset Parameters To Default");
  const QList<QAction *> items = tb->Bar()->actions();
  ASSERT_EQ(items.size(), 9);
  EXPECT_TRUE(items[6]->isSeparator());
  EXPECT_EQ(tb->Bar()->widgetForAction(items[3])->width(), 136);
  EXPECT_EQ(tb->Combo().Widget()->width(), 122);
  d.EnablePaste(true);
  EXPECT_TRUE(tb->Action(cvtparscmd::kPaste)->isEnabled());
}

TEST_F(WindowTest, TheSevenCommandsReachTheList) {
  LCvtParsDialog d;
  d.SetCallback(&list);
  ASSERT_TRUE(d.Create(nullptr));
  d.EnablePaste(true);
  list.calls.clear();
  struct Case {
    int32_t command;
    const char *call;
  } cases[] = {
      {42008, "reset"}, {42006, "save"},   {42015, "delete"}, {42048, "copy"},
      {42049, "paste"}, {42042, "import"}, {42033, "export"},
  };
  for (const Case &c : cases) {
    list.calls.clear();
    d.GetToolbar()->Action(c.command)->trigger();
    EXPECT_EQ(list.calls, std::vector<std::string>{c.call}) << c.command;
  }
}

TEST_F(WindowTest, SetNameComboShowsTheNamesAndSetsTheValue) {
  LCvtParsDialog d;
  ASSERT_TRUE(d.Create(nullptr));
  d.SetParameterSetNames(Names());
  auto *combo = static_cast<QComboBox *>(d.GetToolbar()->Combo().Widget());
  ASSERT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->itemText(1), "Beams");
  combo->setCurrentIndex(2);
  emit combo->activated(2);
  XAString name;
  ASSERT_TRUE(setName.GetCommittedValue()->GetText(name, 1));
  EXPECT_STREQ(name.Text(), "Logos");
  // A name set from elsewhere shows in the combo box.
  LValueHandlerBiRef ref;
  ASSERT_TRUE(ref.Bind("VedidozConverter.ParametersName"));
  (void)ref.SetText(LValueMsg::kFlagsProgram, "Beams");
  EXPECT_EQ(combo->currentText(), "Beams");
}

TEST_F(WindowTest, ChoosingASetNameOrACommandGivesTheFocusBackToThePage) {
  LCvtParsDialog d;
  ASSERT_TRUE(d.Create(nullptr));
  d.SetParameterSetNames(Names());
  ASSERT_TRUE(d.ShowAndActivate());
  d.GetManager()->GetPages()[3].caption->OnClicked();
  auto *angle = static_cast<QLineEdit *>(Page(d, 3)->Control(2019)->Widget());
  vztest::ShowAndFocus(d.Widget(), angle);
  ASSERT_TRUE(vztest::PumpUntil([&] { return angle->hasFocus(); }));
  auto *combo = static_cast<QComboBox *>(d.GetToolbar()->Combo().Widget());
  EXPECT_EQ(combo->focusPolicy(), Qt::NoFocus);
  d.GetManager()->Widget()->setFocus();
  emit combo->activated(1);
  EXPECT_TRUE(vztest::PumpUntil([&] { return angle->hasFocus(); }));
  d.GetManager()->Widget()->setFocus();
  d.GetToolbar()->Action(cvtparscmd::kSave)->trigger();
  EXPECT_TRUE(vztest::PumpUntil([&] { return angle->hasFocus(); }));
}

TEST_F(WindowTest, ClosingHidesAndReportsTheIndexDestroyingSendsClosedOnce) {
  auto d = std::make_unique<LCvtParsDialog>();
  d->SetCallback(&list);
  d->SetIndex(2);
  ASSERT_TRUE(d->Create(nullptr));
  ASSERT_TRUE(d->ShowAndActivate());
  list.calls.clear();
  d->Widget()->close();
  EXPECT_FALSE(d->IsVisible());
  EXPECT_TRUE(d->HasWindow());
  EXPECT_EQ(list.calls, std::vector<std::string>{"window closed 2"});
  EXPECT_TRUE(d->ShowAndActivate());
  EXPECT_TRUE(d->IsVisible());
  d.reset();
  EXPECT_EQ(list.calls, (std::vector<std::string>{"window closed 2", "closed"}));
}

// Escape closes the window from a number field too, once nothing typed is left to take back.
TEST_F(WindowTest, EscapeInANumberFieldClosesTheWindow) {
  LCvtParsDialog d;
  d.SetCallback(&list);
  d.SetIndex(1);
  ASSERT_TRUE(d.Create(nullptr));
  ASSERT_TRUE(d.ShowAndActivate());
  QLineEdit *field = Page(d, 0)->Widget()->findChild<QLineEdit *>();
  ASSERT_NE(field, nullptr);
  vztest::ShowAndFocus(d.Widget(), field);
  list.calls.clear();
  const QString before = field->text();
  field->selectAll();
  vztest::TypeText(field, "3");
  vztest::Key(field, Qt::Key_Escape);
  EXPECT_EQ(field->text(), before);
  EXPECT_TRUE(d.IsVisible());
  vztest::Key(field, Qt::Key_Escape);
  EXPECT_FALSE(d.IsVisible());
  EXPECT_EQ(list.calls, std::vector<std::string>{"window closed 1"});
}

TEST_F(WindowTest, AWrongCheckStringBuildsNothing) {
  LCvtParsDialog d;
  d.SetCallback(&list);
  plat::ui::SetResourceString(2132, "This is a test string.");
  EXPECT_FALSE(d.Create(nullptr));
  EXPECT_FALSE(d.HasWindow());
  EXPECT_TRUE(list.calls.empty());
  plat::ui::ResetResourceStrings();
  EXPECT_TRUE(d.Create(nullptr));
}

// A control's change lands in the selected row's parameters; a set loaded from elsewhere shows.
TEST_F(WindowTest, ControlChangesReachTheSelectedRowAndLoadedSetsShow) {
  LCvtParsDialog d;
  d.SetCallback(&list);
  ASSERT_TRUE(d.Create(nullptr));
  auto *limit = static_cast<LCheckbox *>(Page(d, 0)->Control(2032));
  const bool was = DefaultCvtPars().o_time_limit_en;
  limit->OnClicked();
  EXPECT_EQ(list.selectedRow.o_time_limit_en, !was);
  EXPECT_EQ(CvtParsDescriptors().o_time_limit_en.GetCommittedValue()->GetInt(1) != 0, !was);

  // Typing into Anchor Detection's first angle field.
  LCvtParsPage *anchor = Page(d, 3);
  auto *angle = static_cast<QLineEdit *>(anchor->Control(2019)->Widget());
  vztest::ShowAndFocus(d.Widget(), angle);
  angle->selectAll();
  vztest::TypeText(angle, "33");
  vztest::Key(angle, Qt::Key_Return);
  EXPECT_DOUBLE_EQ(list.selectedRow.o_anchor_a0_angle, 33.0);

  // Another row's set, written into the values by the list, shows at once.
  LCvtPars other;
  other.o_anchor_a0_angle = 12.5;
  other.o_time_limit_en = was;
  const LCvtPars before = list.selectedRow;
  other.WriteToValues(kCvtParsMaskAll, LValueMsg::kFlagsProgram);
  EXPECT_EQ(angle->text().toDouble(), 12.5);
  EXPECT_EQ(limit->GetShownState() != 0, was);
  // The program's own change is not a user's edit: the row keeps what it had.
  EXPECT_DOUBLE_EQ(list.selectedRow.o_anchor_a0_angle, before.o_anchor_a0_angle);
}

}  // namespace file_lcvtparsdialog_test
}  // namespace
