#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <QtCore/QFile>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QWidget>

#include "platform/posix/os_path.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/resources.h"
#include "platform/ui/text.h"
#include "tests/support/temp_dir.h"
#include "values/controls/ldialog.h"
#include "values/controls/ledit.h"

namespace {
namespace file_resources_test {

TEST(DialogUnits, ConvertWithFixedBaseUnits) {
  struct Case {
    int32_t du, x, y;
  } cases[] = {
      {0, 0, 0},      {1, 2, 2},    {2, 3, 3},    {3, 5, 5},       {4, 6, 7},       {186, 279, 302},
      {95, 143, 154}, {-1, -2, -2}, {-3, -5, -5}, {199, 299, 323}, {290, 435, 471},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(plat::ui::DluToPixelsX(c.du), c.x) << c.du;
    EXPECT_EQ(plat::ui::DluToPixelsY(c.du), c.y) << c.du;
  }
}

TEST(Resources, StringTableAndReplacement) {
  EXPECT_STREQ(plat::ui::LoadResourceString(2132), "This is a test string");
  EXPECT_EQ(plat::ui::LoadResourceString(999999), nullptr);
  plat::ui::SetResourceString(2132, "changed");
  EXPECT_STREQ(plat::ui::LoadResourceString(2132), "changed");
  plat::ui::SetResourceString(2132, nullptr);
  EXPECT_EQ(plat::ui::LoadResourceString(2132), nullptr);
  plat::ui::ResetResourceStrings();
  EXPECT_STREQ(plat::ui::LoadResourceString(2132), "This is a test string");
}

TEST(Resources, MenusOpenNestedPopupsWithMinusOneOnly) {
  // A text with command 0 would be a separator that lost its popup.
  for (int32_t id : {1002, 1044, 1047, 2195}) {
    const res::MenuResource *m = res::FindMenu(id);
    ASSERT_NE(m, nullptr) << id;
    for (int32_t i = 0; i < m->itemCount; ++i) {
      const res::MenuItem &item = m->items[i];
      if (item.level > 0 && item.command == 0) {
        EXPECT_TRUE(item.text == nullptr || *item.text == 0) << id << " " << item.text;
      }
    }
  }
  EXPECT_FALSE(plat::ui::LoadResourceMenuBar(4242, nullptr));
  QMenuBar bar;
  EXPECT_FALSE(plat::ui::LoadResourceMenuBar(4242, &bar));
  ASSERT_TRUE(plat::ui::LoadResourceMenuBar(1047, &bar));
  ASSERT_EQ(bar.actions().size(), 5);
  QMenu *file = bar.actions()[0]->menu();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->title(), QStringLiteral("&File"));
  QMenu *priority = nullptr;
  int separators = 0;
  for (QAction *a : file->actions()) {
    if (a->menu()) priority = a->menu();
    separators += a->isSeparator() ? 1 : 0;
  }
  EXPECT_EQ(separators, 3);
  ASSERT_NE(priority, nullptr);
  EXPECT_EQ(priority->title(), QStringLiteral("Conversion Thread &Priority"));
  ASSERT_EQ(priority->actions().size(), 2);
  EXPECT_EQ(priority->actions()[0]->text(), QStringLiteral("Normal"));
  EXPECT_EQ(priority->actions()[0]->data().toInt(), 32813);
  EXPECT_EQ(priority->actions()[1]->data().toInt(), 32814);
  // The popup menu form holds the same popups.
  const std::unique_ptr<QMenu> menu(plat::ui::LoadResourceMenu(1047));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions().size(), 5);
}

TEST(Resources, ImagesCursorsAndIcons) {
  QImage splash = plat::ui::LoadResourceImage(1055);
  ASSERT_FALSE(splash.isNull());
  EXPECT_EQ(splash.size(), QSize(400, 400));
  QCursor hand;
  ASSERT_TRUE(plat::ui::LoadResourceCursor(2194, hand));
  EXPECT_EQ(hand.hotSpot(), QPoint(16, 14));
  EXPECT_EQ(hand.pixmap().size(), QSize(32, 32));
  for (int id : {1002, 1059, 1060, 1061, 1062})
    EXPECT_FALSE(plat::ui::LoadResourceIcon(id).isNull());
  EXPECT_TRUE(plat::ui::LoadResourceImage(4242).isNull());
}

TEST(Resources, EmptyPageTemplateIs279x154) {
  LDialog page;
  QWidget parent;
  ASSERT_TRUE(page.Create("Page", &parent));
  EXPECT_EQ(page.Widget()->size(), QSize(279, 154));
  EXPECT_EQ(page.GetContainer(), nullptr);
}

TEST(Resources, MissingTemplateLeavesNoWindow) {
  LDialog page;
  QWidget parent;
  EXPECT_FALSE(page.Create(4321u, &parent));
  EXPECT_FALSE(page.HasWindow());
}

TEST(Resources, TextsConvertLosslessly) {
  const char ansi[] = "Folder \xB1 \x96 \x80 \xE9";
  const QString q = plat::ui::FromAnsi(ansi);
  EXPECT_EQ(q, QString::fromUtf8("Folder ± – € é"));
  EXPECT_STREQ(plat::ui::ToAnsi(q).Text(), ansi);
  // Characters Windows-1252 lacks are escaped and come back as they were; so does a byte of a
  // file name that is not UTF-8 (a lone surrogate in the window's text).
  const QString foreign = QString::fromUtf8("a\xE2\x88\x9E \xD0\x96\xF0\x9F\x98\x80");
  const plat::ui::AnsiText escaped = plat::ui::ToAnsi(foreign);
  EXPECT_STREQ(escaped.Text(),
               "a\x81"
               "221E \x81"
               "0416\x81"
               "D83D\x81"
               "DE00");
  EXPECT_EQ(plat::ui::FromAnsi(escaped), foreign);
  const QString withByte = plat::ui::FromAnsi(
      "caf\x81"
      "DCE9");
  ASSERT_EQ(withByte.size(), 4);
  EXPECT_EQ(withByte[3].unicode(), 0xDCE9);
  EXPECT_STREQ(plat::ui::ToAnsi(withByte).Text(),
               "caf\x81"
               "DCE9");
  EXPECT_STREQ(plat::ui::ToAnsi(QStringLiteral("a\\b")).Text(), "a\\b");
  EXPECT_STREQ(plat::ui::ToAnsiName(QStringLiteral("a\\b")).Text(),
               "a\x81"
               "005Cb");
}

// A file dialog reads names as UTF-8; a name that is not is found again by how Qt read it, unless
// two names of the folder read the same.
TEST(Resources, FileDialogNamesThatAreNotUtf8AreFoundAgain) {
  vztest::TempDir dir;
  std::filesystem::create_directories(dir.File("caf\xE9"));
  vztest::PutFile(dir.File("caf\xE9/one\xFF.png"));
  vztest::PutFile(dir.File("caf\xE9/two\xFE.png"));
  vztest::PutFile(dir.File("caf\xE9/two\xFD.png"));
  const auto viaQt = [&](const std::string &bytes) {
    return XAString(plat::ui::ToAnsiLocalFile(QFile::decodeName(bytes.c_str())));
  };
  EXPECT_EQ(plat::OsPathOf(viaQt(dir.File("caf\xE9/one\xFF.png")).Text()),
            dir.File("caf\xE9/one\xFF.png"));
  const std::string unclear = plat::OsPathOf(viaQt(dir.File("caf\xE9/two\xFE.png")).Text());
  EXPECT_EQ(unclear, dir.File("caf\xE9/two\xEF\xBF\xBD.png"));  // left as Qt read it
  // A new name for a save, in a folder whose name is not UTF-8.
  EXPECT_EQ(plat::OsPathOf(viaQt(dir.File("caf\xE9/new \xD0\x96.png")).Text()),
            dir.File("caf\xE9/new \xD0\x96.png"));
}

// A dropped file is named by the URL's bytes, also where they are not UTF-8.
TEST(Resources, DroppedUrlsKeepEveryByte) {
  EXPECT_STREQ(plat::ui::LocalFileOf(QUrl(QStringLiteral("file:///tmp/Bild%20%C3%BC.jpg"))).Text(),
               "/tmp/Bild \xFC.jpg");
  EXPECT_STREQ(plat::ui::LocalFileOf(QUrl(QStringLiteral("file:///tmp/%D0%96.png"))).Text(),
               "/tmp/\x81"
               "0416.png");
  EXPECT_STREQ(plat::ui::LocalFileOf(QUrl(QStringLiteral("file:///tmp/caf%E9.png"))).Text(),
               "/tmp/caf\x81"
               "DCE9.png");
  EXPECT_STREQ(plat::ui::LocalFileOf(QUrl(QStringLiteral("https://example.org/a.png"))).Text(), "");
}

// A page with a member control at a template id, as the pages of later windows are built.
class BoxPage : public LDialog {
 public:
  void DoDataExchange() override { AttachControl(2159, &text); }
  LEditString text;
};

TEST(Resources, DataExchangeAttachesMembersAtTheirIds) {
  BoxPage page;
  QWidget parent;
  ASSERT_TRUE(page.Create(2142u, &parent));
  ASSERT_TRUE(page.text.HasWindow());
  EXPECT_EQ(plat::ui::FindItem(page.Widget(), 2159), page.text.Widget());
  EXPECT_EQ(page.text.Widget()->geometry(), QRect(59, 11, 27, 36));
  EXPECT_EQ(page.text.GetPage(), &page);
  EXPECT_EQ(page.Widget()->size(), QSize(96, 94));
}

}  // namespace file_resources_test
}  // namespace
