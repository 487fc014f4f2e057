#include "app/ui/aboutbox.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include "tests/app_ui_dialogs/dialogs_test_support.h"
#include "tests/ui/ui_test_support.h"

namespace {
namespace file_aboutbox_test {

// Words only: line breaks and indentation of a licence file do not count.
std::string Words(const std::string &text) {
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) {
    if (word == ".") continue;  // an empty line of a Debian copyright file
    out += word + ' ';
  }
  return out;
}

// The licence paragraphs of libtiff as the installed package carries them.
std::string InstalledLibtiffLicence() {
  for (const char *path :
       {"/usr/share/doc/libtiff6/copyright", "/usr/share/doc/libtiff-dev/copyright"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    // The stand-alone licence paragraph (not the field of a "Files:" paragraph).
    const size_t start = text.find("\n\nLicense: Hylafax\n");
    if (start == std::string::npos) continue;
    // start + 2 steps over the two line breaks to the "License:" line, and the body begins after
    // that line's end. With start at 100 the 16 characters of the line fill 102 to 117, its line
    // break is at 118 and body is 119.
    const size_t body = text.find('\n', start + 2) + 1;
    const size_t end = text.find("\n\n", body);
    return text.substr(body, end == std::string::npos ? std::string::npos : end - body);
  }
  return std::string();
}

TEST(AboutBox, CaptionTitleAndThreeSections) {
  LAboutDialog box(nullptr);
  ASSERT_TRUE(box.Create());
  EXPECT_FALSE(box.Create()) << "one window";
  QWidget *w = box.Widget();
  EXPECT_FALSE(w->isVisible()) << "created hidden";
  EXPECT_EQ(w->windowTitle(), QStringLiteral("About Vedidoz converter DSP"));
  // Dialog units are quarters of the base width and eighths of the base height; bases of 6 and 13
  // give 380 * 6 / 4 = 570 and 290 * 13 / 8 = 471.25, cut to 471.
  EXPECT_EQ(w->size(), QSize(570, 471));  // 380 x 290 dialog units
  EXPECT_EQ(qobject_cast<QLabel *>(box.Item(LAboutDialog::kTitleLine))->text(),
            QStringLiteral("Vedidoz converter DSP 2026/09/11"));

  const std::string text = box.GetAcknowledgments().Text();
  // Three sections, each but the last followed by "----" and an empty line, "\r\n" line ends.
  const size_t first = text.find("\r\n----\r\n\r\n");
  // If the first separator is missing, first + 1 wraps to 0 and this search fails as well, so one
  // ASSERT covers both.
  const size_t second = text.find("\r\n----\r\n\r\n", first + 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(text.find("\r\n----\r\n", second + 1), std::string::npos);
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  EXPECT_EQ(text.substr(0, first),
            "This software is based in part on the work of the Independent JPEG Group.");
  // The separator is 10 characters long, so the next section starts 10 after its position.
  EXPECT_EQ(text.find("This software is based in part on libpng and zlib."), first + 10);
  for (const char *library : {"Qt", "FFmpeg", "SDL2", "FreeType", "Vorbis", "giflib"}) {
    const size_t at = text.find(library);
    // A name that is not found gives npos, which is not below second.
    EXPECT_TRUE(at > first && at < second) << library;
  }
  EXPECT_EQ(text.find("The following is the copyright notice for libtiff which is included in "
                      "this software:\r\n\r\nCopyright (c) 1988-1997 Sam Leffler\r\n"
                      "Copyright (c) 1991-1997 Silicon Graphics, Inc.\r\n\r\nPermission"),
            second + 10);

  auto *edit = qobject_cast<QPlainTextEdit *>(box.Item(LAboutDialog::kAcknowledgments));
  ASSERT_NE(edit, nullptr);
  EXPECT_TRUE(edit->isReadOnly());
  // The edit field returns its text with plain "\n" line ends, unlike the "\r\n" of the source
  // text.
  EXPECT_TRUE(edit->toPlainText().contains(QStringLiteral("\n----\n")));
}

TEST(AboutBox, LibtiffNoticeIsTheInstalledOne) {
  const std::string licence = InstalledLibtiffLicence();
  if (licence.empty()) GTEST_SKIP() << "no installed libtiff copyright file";
  const std::string text = LAboutDialog::BuildAcknowledgments().Text();
  const size_t notice = text.find("Permission to use");
  ASSERT_NE(notice, std::string::npos);
  // The libtiff notice is the last section, so the rest of the text is the licence alone.
  EXPECT_EQ(Words(text.substr(notice)), Words(licence));
}

TEST(AboutBox, EnterEscapeAndOkHideItAndItComesBackWhereItWas) {
  std::unique_ptr<LAboutDialog> box;
  QWidget main;
  main.setGeometry(100, 100, 800, 600);
  ShowAboutBox(box, &main);
  ASSERT_TRUE(box);
  QWidget *w = box->Widget();
  EXPECT_TRUE(w->isVisible());
  vztest::SaveScreenshot(w, "aboutbox");
  QWidget *text = box->Item(LAboutDialog::kAcknowledgments);
  // A text field can use Return and Enter itself, so sending them there shows that they still hide
  // the box.
  const struct {
    QWidget *target;
    int key;
  } keys[] = {{text, Qt::Key_Return}, {w, Qt::Key_Escape}, {text, Qt::Key_Enter}};
  for (const auto &k : keys) {
    ShowAboutBox(box, &main);
    ASSERT_TRUE(w->isVisible());
    vztest::Key(k.target, k.key);
    EXPECT_FALSE(w->isVisible()) << k.key;
  }
  ShowAboutBox(box, &main);
  w->move(33, 44);
  qobject_cast<QPushButton *>(box->Item(1))->click();
  EXPECT_FALSE(w->isVisible());
  ShowAboutBox(box, &main);
  EXPECT_EQ(box->Widget(), w);
  EXPECT_EQ(w->pos(), QPoint(33, 44)) << "centred only when it is made";
}

}  // namespace file_aboutbox_test
}  // namespace
