#include "app/ui/errorbox.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include "app/converter_list.h"
#include "tests/app_ui_dialogs/dialogs_test_support.h"
#include "tests/ui/ui_test_support.h"

namespace {
namespace file_errorbox_test {

// The main window's part: the worker's reports become the list's one error box.
class BoxWindow : public IConverterListWindow {
 public:
  explicit BoxWindow(LErrorBoxOwner &boxes) : boxes_(boxes) {}
  void SendFileError(const XAString &text) override { boxes_.ShowFileError(text); }
  void SendError(const XAString &text) override { boxes_.ShowError(text); }
  void PostRefresh() override {}

 private:
  LErrorBoxOwner &boxes_;
};

// A row with two files, the first of which failed four times: the file box is up.
class ErrorBoxTest : public ::testing::Test {
 protected:
  ErrorBoxTest() : boxes(list), window(boxes) {
    list.SetWindow(&window);
    list.SetOpenRetryTicks(0);  // the sources named here do not exist
    list.AddRow();
    row = list.GetRow(0);
    EXPECT_TRUE(row->AddFiles({"/bad/x.png", "/bad/y.png"}, nullptr));
    for (int i = 0; i < 4; ++i) list.OnConversionDone(list.GetNextJob(), CError::MakeError("e"));
  }
  QPushButton *Button(int index) {
    static const int ids[] = {2163, 2165, 2147};
    return qobject_cast<QPushButton *>(boxes.Current()->Item(ids[index]));
  }

  LConverterList list;
  LErrorBoxOwner boxes;
  BoxWindow window;
  LConverterList::RowHandle row;
};

TEST_F(ErrorBoxTest, FileBoxHasRetrySkipAndSkipAll) {
  ASSERT_NE(boxes.Current(), nullptr);
  QWidget *w = boxes.Current()->Widget();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Vedidoz converter DSP"));
  EXPECT_EQ(Button(0)->text(), QStringLiteral("&Retry"));
  EXPECT_EQ(Button(1)->text(), QStringLiteral("&Skip"));
  EXPECT_EQ(Button(2)->text(), QStringLiteral("Skip All"));
  EXPECT_TRUE(qobject_cast<QLabel *>(boxes.Current()->Item(2159))
                  ->text()
                  .contains(QStringLiteral("'/bad/x.png'")));
  vztest::SaveScreenshot(w, "errorbox");
  EXPECT_EQ(row->state, 4);
  Button(1)->click();  // Skip: the failed file goes, the row is ready again
  EXPECT_EQ(boxes.Current(), nullptr);
  EXPECT_EQ(row->state, 0);
  EXPECT_EQ(row->GetPendingCount(), 1);
  EXPECT_FALSE(list.IsErrorBoxOpen());
}

TEST_F(ErrorBoxTest, RetryKeepsTheFileAndSkipAllDropsTheRowsFiles) {
  Button(0)->click();
  EXPECT_EQ(row->state, 0);
  EXPECT_EQ(row->GetPendingCount(), 2);
  for (int i = 0; i < 4; ++i) list.OnConversionDone(list.GetNextJob(), CError::MakeError("e"));
  ASSERT_NE(boxes.Current(), nullptr);
  Button(2)->click();
  EXPECT_EQ(row->GetPendingCount(), 0);
  EXPECT_FALSE(list.IsErrorBoxOpen());
}

TEST_F(ErrorBoxTest, TheUnansweredBoxSkipsAndAnotherErrorReplacesIt) {
  boxes.SkipAndClose();  // ten seconds without an answer
  EXPECT_EQ(boxes.Current(), nullptr);
  EXPECT_EQ(row->state, 0);
  // The file is set aside with its reason, not tried again.
  EXPECT_EQ(row->GetPendingCount(), 1);
  ASSERT_EQ(row->failedFiles.size(), 1u);
  EXPECT_STREQ(row->failedFiles[0].name.Text(), "/bad/x.png");
  EXPECT_STREQ(row->failedFiles[0].reason.Text(), "e");
  boxes.ShowFileError("first");
  XErrorDialog *first = boxes.Current();
  ASSERT_NE(first, nullptr);
  boxes.ShowError("second");
  ASSERT_NE(boxes.Current(), nullptr);
  EXPECT_EQ(qobject_cast<QLabel *>(boxes.Current()->Item(2159))->text(), QStringLiteral("second"));
}

TEST_F(ErrorBoxTest, OkOfThePlainBoxIsRetry) {
  boxes.ShowError("Something failed");
  ASSERT_NE(boxes.Current(), nullptr);
  EXPECT_EQ(Button(0)->text(), QStringLiteral("OK"));
  EXPECT_EQ(row->state, 4);
  Button(0)->click();
  EXPECT_EQ(row->state, 0);
  EXPECT_EQ(row->GetPendingCount(), 2);
}

// The keyboard answers the box: the first button has the focus and is drawn as the default,
// Tab moves the focus, Return presses the focused button, Escape answers Skip (OK in the plain
// box).
TEST_F(ErrorBoxTest, ReturnPressesTheFocusedButtonAndEscapeSkips) {
  QWidget *w = boxes.Current()->Widget();
  EXPECT_EQ(w->focusWidget(), Button(0));
  EXPECT_TRUE(Button(0)->isDefault());
  vztest::Key(w, Qt::Key_Tab);
  EXPECT_EQ(w->focusWidget(), Button(1));
  vztest::Key(w->focusWidget(), Qt::Key_Return);  // Skip
  EXPECT_EQ(boxes.Current(), nullptr);
  EXPECT_EQ(row->GetPendingCount(), 1);

  for (int i = 0; i < 4; ++i) list.OnConversionDone(list.GetNextJob(), CError::MakeError("e"));
  ASSERT_NE(boxes.Current(), nullptr);
  vztest::Key(boxes.Current()->Widget()->focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(boxes.Current(), nullptr);
  EXPECT_EQ(row->GetPendingCount(), 0);
  EXPECT_EQ(row->failedFiles.size(), 2u);

  boxes.ShowError("Something failed");
  ASSERT_NE(boxes.Current(), nullptr);
  vztest::Key(boxes.Current()->Widget()->focusWidget(), Qt::Key_Return);
  EXPECT_EQ(boxes.Current(), nullptr);
}

}  // namespace file_errorbox_test
}  // namespace
