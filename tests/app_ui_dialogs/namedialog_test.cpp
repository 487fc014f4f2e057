/*
 * Tests a dialog with one name field, which turns down an empty name or one holding a forbidden
 * character and otherwise hands the name back. One test calls the command handler directly on a
 * created window, one looks at the title, size and preset text, and one runs the dialog modally
 * with a key press or click queued beforehand. Message boxes go to a log object, so a refusal
 * shows up as one logged text.
 */
#include "app/ui/namedialog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include "platform/ui/resources.h"
#include "platform/ui_hooks.h"
#include "tests/app_ui_dialogs/dialogs_test_support.h"
#include "tests/ui/ui_test_support.h"

namespace {
namespace file_namedialog_test {

const char kForbidden[] =
    "The name must not contain one of the\nfollowing characters: \\ / : * ? \" < > |";

TEST(ParameterNameDialog, ChecksTheNameOnOk) {
  struct Case {
    const char *typed;
    const char *message;  // null: accepted
  } const cases[] = {
      {"", "The name must not be empty!"},
      {"a/b", kForbidden},
      {"what?", kForbidden},
      {"x|y", kForbidden},
      {"  ", nullptr},
      {"Laser 1", nullptr},
  };
  // Each case gets its own log and dialog, so a box or result from one case cannot count in the
  // next.
  for (const Case &c : cases) {
    vztest::MessageLog boxes;
    LParameterNameDialog d;
    ASSERT_TRUE(d.Create());
    auto *edit = qobject_cast<QLineEdit *>(d.Item(LParameterNameDialog::kNameEdit));
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromLatin1(c.typed));
    // Without a modal loop the outcome is read from GetResult: still 0 after a refusal, kIdOk
    // after acceptance.
    d.OnCommand(LParameterNameDialog::kIdOk);
    if (c.message) {
      ASSERT_EQ(boxes.texts.size(), 1u) << c.typed;
      EXPECT_EQ(boxes.texts[0], c.message);
      EXPECT_EQ(boxes.titles[0], "Vedidoz converter DSP");
      EXPECT_EQ(d.GetResult(), 0) << "the dialog stays open for " << c.typed;
    } else {
      EXPECT_TRUE(boxes.texts.empty()) << c.typed;
      EXPECT_EQ(d.GetResult(), LParameterNameDialog::kIdOk);
      // The text must come back exactly as typed: the two blanks of the fifth case count as a name
      // and are not trimmed.
      EXPECT_STREQ(d.GetName().Text(), c.typed);
    }
  }
}

TEST(ParameterNameDialog, TemplateAndPreset) {
  LParameterNameDialog d;
  // Set before Create, so the edit field has to take the name over when the window is built.
  d.SetName("Outline");
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(d.Widget()->windowTitle(), QStringLiteral("Conversion Parameters"));
  // 168 x 68 dialog units, as wide as its captions need in the program's font.
  EXPECT_EQ(d.Widget()->size(),
            QSize(plat::ui::StretchX(252, plat::ui::CaptionStretch(d.Widget())), 111));
  EXPECT_EQ(qobject_cast<QLineEdit *>(d.Item(LParameterNameDialog::kNameEdit))->text(),
            QStringLiteral("Outline"));
  vztest::SaveScreenshot(d.Widget(), "namedialog");
  EXPECT_EQ(qobject_cast<QPushButton *>(d.Item(2))->text(), QStringLiteral("Cancel"));
}

TEST(ParameterNameDialog, ModalRunEnterAcceptsAndCancelSkipsTheCheck) {
  {
    LParameterNameDialog d;
    d.SetName("Laser 1");
    // Queued before DoModal, which blocks until the dialog ends; the key press then arrives inside
    // its event loop.
    QTimer::singleShot(
        0, [&d] { vztest::Key(d.Item(LParameterNameDialog::kNameEdit), Qt::Key_Return); });
    EXPECT_EQ(d.DoModal(), LParameterNameDialog::kIdOk);
    EXPECT_STREQ(d.GetName().Text(), "Laser 1");
    EXPECT_FALSE(d.HasWindow());
  }
  {
    vztest::MessageLog boxes;
    LParameterNameDialog d;  // empty name: Cancel does not check it
    QTimer::singleShot(0, [&d] { qobject_cast<QPushButton *>(d.Item(2))->click(); });
    EXPECT_EQ(d.DoModal(), LParameterNameDialog::kIdCancel);
    EXPECT_TRUE(boxes.texts.empty());
  }
}

}  // namespace file_namedialog_test
}  // namespace
