// The program's dialogs behind the main window: Ctrl+R and the about command open the real row
// properties dialog and about box, and the list's name port asks with the name dialog.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <QtCore/QRegularExpression>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QWidget>

#include "app/ui/aboutbox.h"
#include "app/ui/owned_dialogs.h"
#include "app/ui/rowprops.h"
#include "app/ui/rowprops_pages.h"
#include "engine/reader_formats.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/window.h"
#include "system/lregkey.h"
#include "tests/app_ui/app_ui_fixture.h"
#include "values/controls/ldialogmanager.h"
#include "values/controls/lfiledialog.h"
#include "values/controls/placement.h"

namespace vztest {
namespace {
namespace file_owned_dialogs_test {

using Dlg = LVedidozMainDialog;

// Fixture with a main window whose list file, documents and parameter sets lie in a temporary
// folder. The member order matters: the core takes the prompts and the engine, list is a reference
// into the core, and main is made last from core, dialogs and seams.
class OwnedDialogsTest : public ::testing::Test {
 protected:
  OwnedDialogsTest() {
    ClearBoxes();
    plat::ui::ResetUiShutdown();
    // The documents folder is a static setting, so the destructor clears it again; otherwise later
    // tests would keep a path of this one.
    LConverterListElement::SetDocumentsFolder(dir.File("Documents").c_str());
    list.SetListFilePath(dir.File("Vedidoz.cvl").c_str());
    main = std::make_unique<LVedidozMainDialog>(core, dialogs, seams);
    main->SetHandoverPort(0);
    main->CoreOptions().shutdownLinkAtEnd = false;
    main->ParameterSets().SetProgramFolder(dir.Path().c_str());
    main->ParameterSets().SetDataFolder(dir.Path().c_str());
    (void)setName.Register("VedidozConverter.ParametersName");
  }
  ~OwnedDialogsTest() override {
    main.reset();
    LConverterListElement::SetDocumentsFolder(nullptr);
  }

  TempDir dir;
  ScopedSettings settings{dir};
  template <class T>
  T &Page(int index) {
    // The page is taken by its place in the manager's list: 0 is the general page and 3 the
    // clipboard one. T must be the page's real type, since a failed dynamic_cast gives null and
    // the result is dereferenced at once. The dialog must have been opened before.
    return *dynamic_cast<T *>(dialogs.RowProperties()->GetManager()->GetPages()[index].page.Get());
  }
  // Writes the record LOwnedWindows reads at its start, with a fixed size of 300 by 420. Without
  // withOpen the Open value is left out, which makes the record incomplete. A failed ASSERT here
  // ends only this helper, not the calling test.
  static void WritePosition(bool withOpen, int32_t left, int32_t top) {
    LRegKey key(LOwnedWindows::kPropertiesKey, true);
    ASSERT_TRUE(key.WriteInt("Left", left) && key.WriteInt("Top", top) &&
                key.WriteInt("Width", 300) && key.WriteInt("Height", 420));
    if (withOpen) {
      ASSERT_TRUE(key.WriteBool("Open", true));
    }
  }

  LValueHandlerT<LValueString> setName;
  LBoxPrompts prompts;
  RecordingEngine engine;
  LConverterCore core{prompts, &engine};
  LConverterList &list = core.List();
  LOwnedDialogs dialogs{nullptr};
  RecordingSeams seams;
  std::unique_ptr<LVedidozMainDialog> main;
};

TEST_F(OwnedDialogsTest, RowPropertiesKeyAndAboutCommandOpenTheRealDialogs) {
  ASSERT_TRUE(main->Create());
  EXPECT_EQ(Dlg::TranslateKey(Qt::Key_R, Qt::ControlModifier, true), Dlg::kCmdRowProperties);
  main->OnCommand(Dlg::kCmdRowProperties);
  ASSERT_NE(dialogs.RowProperties(), nullptr);
  ASSERT_NE(dialogs.RowProperties()->Widget(), nullptr);
  EXPECT_TRUE(dialogs.RowProperties()->Widget()->isVisible());
  EXPECT_TRUE(main->Owned().IsRowPropertiesOpen());
  // Closing hides it; the list remembers where it was.
  dialogs.RowProperties()->Hide();
  EXPECT_FALSE(dialogs.IsRowPropertiesVisible());
  LRect rect;
  EXPECT_TRUE(main->Owned().GetSavedRect(rect));

  main->OnCommand(Dlg::kCmdAbout);
  ASSERT_NE(dialogs.About(), nullptr);
  ASSERT_NE(dialogs.About()->Widget(), nullptr);
  EXPECT_TRUE(dialogs.About()->Widget()->isVisible());
}

TEST_F(OwnedDialogsTest, ErrorBoxIsOneAtATime) {
  ASSERT_TRUE(main->Create());
  dialogs.ShowFileError(list, XAString("first"), nullptr);
  EXPECT_TRUE(dialogs.IsErrorBoxOpen());
  dialogs.ShowError(list, XAString("second"), nullptr);
  EXPECT_TRUE(dialogs.IsErrorBoxOpen());
  dialogs.CloseErrorBox();
  EXPECT_FALSE(dialogs.IsErrorBoxOpen());
}

// The row properties dialog over the list's side of the window (LOwnedWindows).
TEST_F(OwnedDialogsTest, AnAcceptedChangeReachesTheSelectedRowAtOnce) {
  ASSERT_TRUE(main->Create());
  // The list starts with one row, so the new one has index 1. Row 0 gets the clipboard watch
  // first, to show below that it moves away.
  list.AddRow();
  list.Select(1);
  list.GetRow(0)->clipboardWatch = true;
  main->Owned().OpenRowProperties();
  ASSERT_NE(dialogs.RowProperties(), nullptr);
  auto &general = Page<LRowPropertiesSubDialogGeneral>(0);
  EXPECT_EQ(general.ParameterBox().Widget()->property("count").toInt(),
            static_cast<int>(main->ParameterSets().GetNames().size()));
  EXPECT_TRUE(list.GetRow(1)->enabled) << "opening stores nothing";

  general.Button(1031)->click();
  EXPECT_FALSE(list.GetRow(1)->enabled);
  Page<LRowPropertiesSubDialogClipWatch>(3).Button(1037)->click();
  EXPECT_TRUE(list.GetRow(1)->clipboardWatch);
  EXPECT_FALSE(list.GetRow(0)->clipboardWatch) << "one row watches the clipboard";
  EXPECT_TRUE(list.IsDirty());

  // Another selection is loaded into the dialog; its changes go to that row.
  list.Select(0);
  main->Owned().LoadSelectedRow();
  // Row 0 is still enabled, so the button must be checked again although the last click cleared it
  // for row 1.
  EXPECT_TRUE(general.IsChecked(1031));
  general.Button(1031)->click();
  EXPECT_FALSE(list.GetRow(0)->enabled);
  EXPECT_FALSE(list.GetRow(1)->enabled);
}

TEST_F(OwnedDialogsTest, ClosingHidesAndReopeningShowsTheRowAsItIsNow) {
  ASSERT_TRUE(main->Create());
  main->Owned().OpenRowProperties();
  QWidget *w = dialogs.RowProperties()->Widget();
  // This closes the widget itself instead of calling Hide on the dialog. The widget must survive
  // it, as w is used again below.
  w->close();
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(main->Owned().IsRowPropertiesOpen());
  LRect saved;
  EXPECT_TRUE(main->Owned().GetSavedRect(saved)) << "the place is remembered when it hides";
  // Changed while the dialog is hidden, so a page that kept its old state would still show 1031
  // checked after reopening.
  list.GetRow(0)->enabled = false;
  main->Owned().OpenRowProperties();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(dialogs.RowProperties()->Widget(), w) << "the same window";
  EXPECT_FALSE(Page<LRowPropertiesSubDialogGeneral>(0).IsChecked(1031));
}

TEST_F(OwnedDialogsTest, PositionIsSavedAndRestored) {
  ASSERT_TRUE(main->Create());
  main->Owned().OpenRowProperties();
  QWidget *w = dialogs.RowProperties()->Widget();
  w->move(40, 50);
  dialogs.RowProperties()->SetWindowHeight(420);
  main->Owned().SaveWindowState();
  {
    LRegKey key(LOwnedWindows::kPropertiesKey, false);
    int32_t left = 0, top = 0, width = 0, height = 0;
    bool open = false;
    ASSERT_TRUE(key.ReadInt("Left", left) && key.ReadInt("Top", top) &&
                key.ReadInt("Width", width) && key.ReadInt("Height", height) &&
                key.ReadBool("Open", open));
    EXPECT_EQ(left, 40);
    EXPECT_EQ(top, 50);
    EXPECT_EQ(width, w->frameGeometry().width());
    EXPECT_EQ(height, 420);
    EXPECT_TRUE(open);
  }
  const QRect wanted(40, 50, w->frameGeometry().width(), 420);
  // Ten starts of the program, each opening it from the settings before any other window is on
  // the screen and saving it at the end: it keeps its place and size.
  main->Shutdown();
  main.reset();
  // Carries out the deletions still queued, so no old window is left waiting when the first start
  // below opens its own.
  plat::ui::FlushDeferredDeletes();
  // Each round reads the record the one before it saved. A restore that is off by 2 pixels would
  // show a left edge of 42 at once; an error made when saving a restored window would show from
  // round 1 on.
  for (int start = 0; start < 10; ++start) {
    SCOPED_TRACE(start);
    LOwnedDialogs nextDialogs(nullptr);
    IOwnedWindowSeams nextSeams;
    LOwnedWindows next(list, nextDialogs, nextSeams);
    // false means the program is not started hidden; with Open stored as true, Init itself opens
    // the dialog.
    next.Init(false);
    ASSERT_NE(nextDialogs.RowProperties(), nullptr);
    QWidget *again = nextDialogs.RowProperties()->Widget();
    QApplication::processEvents();
    EXPECT_TRUE(again->isVisible());
    EXPECT_EQ(again->frameGeometry(), wanted);
    EXPECT_EQ(again->width(), nextDialogs.RowProperties()->GetManager()->GetMinimumWidth());
    next.SaveWindowState();
  }
}

TEST_F(OwnedDialogsTest, AnIncompleteRecordIsIgnoredAndAPlaceOffScreenComesBack) {
  WritePosition(false, 40, 50);
  LOwnedDialogs first(nullptr);
  IOwnedWindowSeams noSeams;
  LOwnedWindows owned(list, first, noSeams);
  owned.Init(false);
  LRect r;
  // Four of the five values are there, but without Open neither the rectangle nor the dialog is
  // taken from the record.
  EXPECT_FALSE(owned.GetSavedRect(r));
  EXPECT_EQ(first.RowProperties(), nullptr);

  // The same key now gets a whole record, far outside the desktop: the left edge is at -5000 and
  // the bottom at 100000 + 420 = 100420. The rectangle has to be moved into the work area with its
  // height of 420 unchanged.
  WritePosition(true, -5000, 100000);
  LOwnedDialogs second(nullptr);
  LOwnedWindows hidden(list, second, noSeams);
  hidden.Init(true);
  EXPECT_EQ(second.RowProperties(), nullptr) << "a program started hidden opens nothing";
  ASSERT_TRUE(hidden.GetSavedRect(r));
  LRect desk;
  ASSERT_TRUE(GetDesktopWorkArea(desk));
  EXPECT_GE(r.left, desk.left);
  EXPECT_LE(r.bottom, desk.bottom);
  EXPECT_EQ(r.bottom - r.top, 420);
  // True although no dialog was made: after a hidden start it answers from the stored Open value,
  // not from a visible window.
  EXPECT_TRUE(hidden.IsRowPropertiesOpen());
}

// "Open Files" shows every format the engine reads: "All Known Formats" holds each extension of
// the reader table, each format has its own entry, and the engine reads each extension.
TEST(OpenFiles, TheFilterOffersEveryFormatTheEngineReads) {
  QStringList filters;
  // The hook gets the prepared dialog, copies its filters and answers false, which makes
  // OpenInputFiles return false. It holds a reference to the local filters, so it is removed right
  // after the call.
  LFileDialog::SetRunHook([&](QFileDialog &d) {
    filters = d.nameFilters();
    return false;
  });
  LListFileDialogs dialogs;
  std::vector<XAString> paths;
  EXPECT_FALSE(dialogs.OpenInputFiles(XAString(), paths));
  LFileDialog::SetRunHook(nullptr);
  auto patterns = [](const QString &filter) {
    std::set<std::string> out;
    // mid drops the label before the bracket, so only patterns count: "Name (*.tif *.tiff)" gives
    // the set tif, tiff, while a bare * gives nothing. A set makes order and repeats irrelevant.
    const QRegularExpression star(QStringLiteral("\\*\\.([a-z0-9]+)"));
    auto it = star.globalMatch(filter.mid(filter.indexOf('(')));
    while (it.hasNext()) out.insert(it.next().captured(1).toStdString());
    return out;
  };
  ASSERT_GE(filters.size(), 2);
  EXPECT_TRUE(filters.front().startsWith(QStringLiteral("All Known Formats")));
  EXPECT_TRUE(filters.back().startsWith(QStringLiteral("All Files")));
  std::set<std::string> table;
  for (const LReaderFormat &f : kReaderFormats) {
    SCOPED_TRACE(f.name);
    std::set<std::string> own;
    for (const QString &e : QString::fromLatin1(f.extensions).split(';')) {
      EXPECT_TRUE(EngineReadsExtension(e.toLatin1().constData())) << e.toStdString();
      own.insert(e.toStdString());
      table.insert(e.toStdString());
    }
    bool entry = false;
    for (const QString &filter : filters) entry = entry || patterns(filter) == own;
    EXPECT_TRUE(entry);
  }
  EXPECT_EQ(patterns(filters.front()), table);
  // Fixed names keep the checks above from passing on an empty table; the next loop fails a lookup
  // that accepts everything.
  for (const char *known : {"dxf", "gif", "eps", "svg"}) EXPECT_EQ(table.count(known), 1u) << known;
  for (const char *other : {"txt", "doc", "cvp"})
    EXPECT_FALSE(EngineReadsExtension(other)) << other;
}

}  // namespace file_owned_dialogs_test

}  // namespace
}  // namespace vztest
