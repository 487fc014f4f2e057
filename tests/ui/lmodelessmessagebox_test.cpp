/*
 * Shows message boxes that do not block the caller and checks their layout, their closing and the
 * result they leave. The captions passed to Show decide the template and which button, if any,
 * acts as cancel; Escape or a click then closes the box and stores the button's index. The fixture
 * supplies the main window that a box can disable while it is up, and resets the shared window and
 * quit state after each test.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "platform/ui/services.h"
#include "platform/ui/window.h"
#include "tests/ui/ui_test_support.h"
#include "values/controls/lmodelessmessagebox.h"

namespace {
namespace file_lmodelessmessagebox_test {

// Records the button callbacks in call order, so a test can see both which one ran and that it ran
// once.
class Box : public LModelessMessageBox {
 public:
  void OnButton0() override { pressed.push_back(0); }
  void OnButton1() override { pressed.push_back(1); }
  void OnButton2() override { pressed.push_back(2); }
  std::vector<int> pressed;
};

class BoxTest : public ::testing::Test {
 protected:
  BoxTest() {
    owner.resize(600, 400);
    owner.show();
    SetMainWindow(&owner);
  }
  // The quit request outlives a test and would make the next PumpMessages fail, so it is cleared
  // here. The owner is a member and still exists while the deferred deletes run.
  ~BoxTest() override {
    SetMainWindow(nullptr);
    plat::ui::ClearQuitRequest();
    plat::ui::FlushDeferredDeletes();
  }
  void Escape(Box &b) { vztest::Key(b.Widget(), Qt::Key_Escape); }
  QWidget owner;
};

// The number of buttons picks the template. Case and the ampersand do not matter for finding a
// cancel button, and OK counts as one only when it stands alone: "OK" gives 0, but "OK" with
// "More" gives -1. Without a cancel button there is no close box and Escape leaves the window
// open.
TEST_F(BoxTest, TemplatesAndCancelButtons) {
  struct Case {
    const char *b0, *b1, *b2;
    int32_t templateId, cancel;
    bool closeBox;
  } cases[] = {
      {"&Retry", "&Skip", "Skip All", 2146, -1, false}, {"OK", nullptr, nullptr, 2142, 0, true},
      {"&Yes", "&Cancel", nullptr, 2138, 1, true},      {"ABORT", "Other", nullptr, 2138, 0, true},
      {nullptr, nullptr, nullptr, 2200, -1, false},     {"OK", "More", nullptr, 2138, -1, false},
  };
  for (const Case &c : cases) {
    Box b;
    ASSERT_TRUE(b.Show("Title", "Text", c.b0, c.b1, c.b2, 32515)) << c.templateId;
    EXPECT_EQ(b.GetTemplateId(), c.templateId);
    EXPECT_EQ(b.GetCancelButton(), c.cancel);
    EXPECT_EQ((b.Widget()->windowFlags() & Qt::WindowCloseButtonHint) != 0, c.closeBox);
    Escape(b);
    EXPECT_EQ(b.HasWindow(), c.cancel < 0) << c.templateId;
    EXPECT_EQ(b.GetResult(), c.cancel);
  }
}

TEST_F(BoxTest, GapsInTheButtonsAndASecondShowAreRefused) {
  Box b;
  EXPECT_FALSE(b.Show("T", "M", "", "B", "", 0));
  EXPECT_FALSE(b.Show("T", "M", "A", "", "C", 0));
  EXPECT_FALSE(b.HasWindow());
  ASSERT_TRUE(b.Show("T", "M", "A", nullptr, nullptr, 0));
  EXPECT_FALSE(b.Show("T", "M", "A", nullptr, nullptr, 0));
}

TEST_F(BoxTest, ButtonsCloseAndReport) {
  Box b;
  ASSERT_TRUE(b.Show("T", "M", "&Retry", "&Skip", "Skip All", 0));
  auto *skip = qobject_cast<QPushButton *>(b.Item(2165));
  ASSERT_NE(skip, nullptr);
  EXPECT_EQ(skip->text(), "&Skip");
  skip->click();
  EXPECT_FALSE(b.HasWindow());
  EXPECT_EQ(b.GetResult(), 1);
  EXPECT_EQ(b.pressed, std::vector<int>{1});
  // Shown again: the result of the earlier showing stays until a button is pressed.
  ASSERT_TRUE(b.Show("T", "M", "OK", nullptr, nullptr, 0));
  EXPECT_EQ(b.GetResult(), 1);
}

TEST_F(BoxTest, TextIsLiteralAndTheBoxFitsIt) {
  Box narrow;
  ASSERT_TRUE(narrow.Show("T", "x", "OK", nullptr, nullptr, 0));
  const QSize small = narrow.Widget()->size();
  EXPECT_EQ(small, QSize(96, 94));  // 64 x 58 dialog units
  Box b;
  const char *path = "Cannot read C:/Tom & Jerry/a very long folder name/picture.dxf";
  ASSERT_TRUE(b.Show("T", path, "OK", nullptr, nullptr, 0));
  auto *text = qobject_cast<QLabel *>(b.Item(2159));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), QString::fromLatin1(path));
  EXPECT_EQ(text->textFormat(), Qt::PlainText);
  const int need = text->fontMetrics().horizontalAdvance(QString::fromLatin1(path));
  // dw is the growth over the template. If the text field gained 300 pixels, the box would be 396
  // wide and the button would start at 161, moved by half the growth to stay centred.
  const int dw = text->width() - 27;  // the template's field is 18 units = 27 pixels
  EXPECT_GE(text->width(), need);
  EXPECT_EQ(b.Widget()->width(), 96 + dw);
  EXPECT_EQ(b.Item(2163)->x(), 11 + dw / 2);
  // One line in the two-line field is centred vertically.
  EXPECT_GT(text->y(), 11);
}

// Both ways of closing, by button and by DestroyBox, must enable the owner again, or the main
// window would stay dead to input.
TEST_F(BoxTest, OwnerDisabledWhileShownAndEnabledAfter) {
  Box b;
  ASSERT_TRUE(b.Show("T", "Creating Fog data, please wait...", "&Abort", nullptr, nullptr, 0));
  b.SetParentEnabled(false);
  EXPECT_FALSE(owner.isEnabled());
  EXPECT_TRUE(b.Widget()->isEnabled());
  EXPECT_TRUE(b.PumpMessages(false));
  Escape(b);  // "&Abort" is the cancel button
  EXPECT_EQ(b.GetResult(), 0);
  EXPECT_TRUE(owner.isEnabled());
  EXPECT_TRUE(b.PumpMessages(false));  // gone: true at once
  Box c;
  ASSERT_TRUE(c.Show("T", "M", nullptr, nullptr, nullptr, 0));
  c.SetParentEnabled(false);
  EXPECT_FALSE(owner.isEnabled());
  EXPECT_TRUE(c.DestroyBox());
  EXPECT_TRUE(owner.isEnabled());
}

// The pump reports the quit by returning false but must not consume it: the code 3 is still
// readable afterwards.
TEST_F(BoxTest, PumpReportsAQuitRequest) {
  Box b;
  ASSERT_TRUE(b.Show("T", "M", "&Abort", nullptr, nullptr, 0));
  plat::ui::RequestQuit(3);
  EXPECT_FALSE(b.PumpMessages(true));
  int32_t code = 0;
  EXPECT_TRUE(plat::ui::IsQuitRequested(&code));
  EXPECT_EQ(code, 3);
}

}  // namespace file_lmodelessmessagebox_test
}  // namespace
