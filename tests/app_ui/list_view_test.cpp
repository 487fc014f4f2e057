// The converter list view: columns, placeholders, the switch images, the "open files" image and
// drops of files and folders (text/uri-list).
#include <gtest/gtest.h>

#include <filesystem>

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QDropEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTableView>

#include "app/ui/list_view.h"
#include "params/lcvtpars.h"
#include "tests/app_ui/app_ui_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "values/controls/lfiledialog.h"

namespace vztest {
namespace {
namespace file_list_view_test {

// Sends synthetic mouse and drag events to the list's viewport and checks what reaches the row
// objects, the cell texts and images, and the recorded message boxes. SetUp creates and shows the
// window first, because the helpers take their points from the laid-out view. Tests that write to
// a row directly refresh the list before they read its cells. The file dialog hook counts openings
// in fileDialogs, and since it captures the fixture it has to be removed again in TearDown.
class ListViewTest : public MainWindowTest {
 protected:
  void SetUp() override {
    Create();
    ShowAndFocus(main->Widget(), main->ListCtrl().Widget());
    LFileDialog::SetRunHook([this](QFileDialog &) {
      ++fileDialogs;
      return false;
    });
  }
  // The hook is set through the class, not on an object, so it would outlive this test and then
  // count into a destroyed fixture.
  void TearDown() override { LFileDialog::SetRunHook(nullptr); }
  LConverterListCtrl &Ctrl() { return main->ListCtrl(); }
  QWidget *Viewport() { return Ctrl().View()->viewport(); }
  // Press and release go to the same point, the centre of the cell's image, so the result does not
  // depend on column widths or row height.
  void Click(int32_t line, int32_t column) {
    const QPoint p = Ctrl().ImageRect(line, column).center();
    MousePress(Viewport(), p);
    MouseRelease(Viewport(), p);
  }
  // Sends the order Qt uses for a real double click: press, release, then a double click event in
  // place of the second press, and a final release. A handler therefore sees an ordinary click
  // first and has to cope with both.
  void DoubleClick(int32_t line, int32_t column) {
    const QPoint p = Ctrl().ImageRect(line, column).center();
    MousePress(Viewport(), p);
    MouseRelease(Viewport(), p);
    MouseDoubleClick(Viewport(), p);
    MouseRelease(Viewport(), p);
  }
  // Plays a whole drag over the text of column 4 in the given line: enter, move, drop. sendEvent
  // returns only after the event was handled, so the mime data can live on the stack until the
  // function ends.
  void Drop(int32_t line, const QList<QUrl> &urls) {
    QMimeData data;
    data.setUrls(urls);
    const QPoint p = Ctrl().View()->visualRect(Ctrl().View()->model()->index(line, 4)).center();
    QDragEnterEvent enter(p, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Viewport(), &enter);
    QDragMoveEvent move(p, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Viewport(), &move);
    QDropEvent drop(QPointF(p), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Viewport(), &drop);
  }
  int fileDialogs = 0;
};

TEST_F(ListViewTest, TenColumnsWithHeadersWidthsAndPlaceholders) {
  const char *headers[] = {
      "",        "",     "Priority",  "Pending",        "Parameters", "Destination",
      "Preview", "Load", "Clipboard", "Directory Watch"};
  // Default widths in pixels, by column index like the headers above; columns 0 and 1 hold only an
  // image and have no title.
  const int widths[] = {20, 20, 45, 54, 78, 156, 150, 56, 60, 133};
  QAbstractItemModel *model = Ctrl().View()->model();
  ASSERT_EQ(model->columnCount(), 10);
  for (int c = 0; c < 10; ++c) {
    EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), QString::fromLatin1(headers[c]));
    EXPECT_EQ(Ctrl().View()->columnWidth(c), widths[c]) << c;
  }
  EXPECT_EQ(Ctrl().View()->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
  EXPECT_EQ(Ctrl().View()->horizontalHeader()->sectionResizeMode(1), QHeaderView::Fixed);
  EXPECT_EQ(Ctrl().View()->horizontalHeader()->sectionResizeMode(2), QHeaderView::Interactive);

  ASSERT_EQ(Ctrl().GetItemCount(), 1);  // the default row of an empty list
  auto row = Row(0);
  // Empties the three texts that have a placeholder. The negative priority shows that the number
  // appears with its sign.
  row->setName = "";
  row->outputController = "";
  row->watchDirectory = "";
  row->priority = -7;
  Ctrl().RefreshRows();
  EXPECT_EQ(Ctrl().CellText(0, 2), QStringLiteral("-7"));
  EXPECT_EQ(Ctrl().CellText(0, 3), QStringLiteral("0"));
  EXPECT_EQ(Ctrl().CellText(0, 4), QStringLiteral("<unnamed>"));
  EXPECT_EQ(Ctrl().CellText(0, 6), QStringLiteral("<automatic>"));
  EXPECT_EQ(Ctrl().CellText(0, 9), QStringLiteral("<none>"));
  EXPECT_EQ(Ctrl().CellImage(0, 1), LConverterListCtrl::kImageOpenFiles);
  EXPECT_EQ(Ctrl().CellImage(0, 0), LConverterListCtrl::kImageOn);
  row->setName = "Outline";
  row->outputController = "Stage";
  row->watchDirectory = "/in";
  Ctrl().RefreshRows();
  EXPECT_EQ(Ctrl().CellText(0, 4), QStringLiteral("Outline"));
  EXPECT_EQ(Ctrl().CellText(0, 6), QStringLiteral("Stage"));
  EXPECT_EQ(Ctrl().CellText(0, 9), QStringLiteral("/in"));
}

TEST_F(ListViewTest, SwitchImagesToggleTheirRowsSwitches) {
  auto row = Row(0);
  // Column 9 can be switched on only when a directory is set; with an empty one the click below
  // would bring up a message box and leave the switch off.
  row->watchDirectory = "/in";
  Ctrl().RefreshRows();
  // Pairs a column with the row member its image switches, so one loop can check all five through
  // a pointer to member.
  struct Case {
    int32_t column;
    bool LConverterRowSettings::*flag;
  } cases[] = {
      {0, &LConverterRowSettings::enabled},        {6, &LConverterRowSettings::liveOutput},
      {7, &LConverterRowSettings::loadIntoMemory}, {8, &LConverterRowSettings::clipboardWatch},
      {9, &LConverterRowSettings::directoryWatch},
  };
  // Example for column 0, which starts on: the click turns enabled off and the image becomes
  // kImageOff; the double click then goes on and off again, so the flag still equals !before.
  for (const Case &c : cases) {
    const bool before = (*row).*c.flag;
    Click(0, c.column);
    EXPECT_EQ((*row).*c.flag, !before) << c.column;
    Ctrl().RefreshRows();
    EXPECT_EQ(Ctrl().CellImage(0, c.column),
              before ? LConverterListCtrl::kImageOff : LConverterListCtrl::kImageOn);
    // A double click toggles twice: no change, and no file dialog.
    DoubleClick(0, c.column);
    Ctrl().RefreshRows();
    EXPECT_EQ((*row).*c.flag, !before) << c.column;
  }
  EXPECT_EQ(fileDialogs, 0);
  // The text of a switch column is not its image.
  const QRect image = Ctrl().ImageRect(0, 6);
  // A point 30 pixels right of the image at the same height, so it hits the cell but misses the
  // image.
  const QPoint text(image.right() + 30, image.center().y());
  // The loop has already changed this switch, so the value of this moment is the reference, not
  // the default.
  const bool live = row->liveOutput;
  MousePress(Viewport(), text);
  MouseRelease(Viewport(), text);
  EXPECT_EQ(row->liveOutput, live);
}

TEST_F(ListViewTest, TheOpenFilesImageOpensTheFileDialog) {
  Click(0, 1);
  EXPECT_EQ(fileDialogs, 1);
  // A double click on a text cell opens it too.
  const QPoint p = Ctrl().View()->visualRect(Ctrl().View()->model()->index(0, 4)).center();
  // The count goes from 1 to exactly 2, so the single click contained in the double click opens no
  // dialog on a text cell.
  MousePress(Viewport(), p);
  MouseRelease(Viewport(), p);
  MouseDoubleClick(Viewport(), p);
  MouseRelease(Viewport(), p);
  EXPECT_EQ(fileDialogs, 2);
}

TEST_F(ListViewTest, DirectoryWatchNeedsADirectory) {
  auto row = Row(0);
  row->watchDirectory = "";
  Click(0, 9);
  EXPECT_FALSE(row->directoryWatch);
  // Must stop the test when no box came up, since back() on an empty list is undefined.
  ASSERT_FALSE(BoxTexts().empty());
  EXPECT_EQ(BoxTexts().back(), "You must specify a directory to enable directory watch!");
}

TEST_F(ListViewTest, ClipboardWatchIsOnForOneRowOnly) {
  main->OnCommand(LVedidozMainDialog::kCmdAddRow);
  ASSERT_EQ(list.GetRowCount(), 2);
  Click(0, 8);
  EXPECT_TRUE(Row(0)->clipboardWatch);
  // Switching row 1 on has to switch row 0 off as a side effect; row 0 is not clicked a second
  // time.
  Click(1, 8);
  EXPECT_TRUE(Row(1)->clipboardWatch);
  EXPECT_FALSE(Row(0)->clipboardWatch);
}

TEST_F(ListViewTest, ANewSelectionShowsTheRowsParametersAndSetName) {
  // Adding a row also selects it, so the click on row 0 below is a real change of selection and
  // not a click on the row already selected.
  main->OnCommand(LVedidozMainDialog::kCmdAddRow);
  Row(0)->setName = "Outline";
  Row(0)->parameters.o_scp_freq = 44;
  Row(1)->setName = "Fill";
  Row(1)->parameters.o_scp_freq = 55;
  const QPoint first = Ctrl().View()->visualRect(Ctrl().View()->model()->index(0, 4)).center();
  MousePress(Viewport(), first);
  MouseRelease(Viewport(), first);
  EXPECT_STREQ(main->Values().GetSetName().Text(), "Outline");
  LCvtPars shown;
  // Fills the structure from the values currently shown, so the test sees what the selection
  // loaded and not what the row itself stores.
  shown.ReadFromValues(0xffff);
  EXPECT_EQ(shown.o_scp_freq, 44);
  const QPoint p = Ctrl().View()->visualRect(Ctrl().View()->model()->index(1, 4)).center();
  MousePress(Viewport(), p);
  MouseRelease(Viewport(), p);
  EXPECT_STREQ(main->Values().GetSetName().Text(), "Fill");
  shown.ReadFromValues(0xffff);
  EXPECT_EQ(shown.o_scp_freq, 55);
  // Nothing of this counts as a change of the rows.
  EXPECT_EQ(Row(0)->parameters.o_scp_freq, 44);
}

// The list has one row here, so a point 5 pixels above the bottom of the viewport lies in the
// empty area, and index 0 has to stay selected.
TEST_F(ListViewTest, ClickingBelowTheLastLineKeepsTheSelection) {
  const QPoint below(40, Viewport()->height() - 5);
  MousePress(Viewport(), below);
  MouseRelease(Viewport(), below);
  EXPECT_EQ(Ctrl().GetSelectedIndex(), 0);
}

TEST_F(ListViewTest, DroppedFilesAndFoldersBecomeBatches) {
  namespace fs = std::filesystem;
  // Row 0 must not convert meanwhile: a disabled row keeps its files.
  Row(0)->enabled = false;
  // The tree covers three depths and both outcomes: a.PNG is taken despite its capitals, while
  // notes.txt and shortcut.lnk are left out when they are found inside a folder.
  const fs::path folder = dir.File("drop");
  fs::create_directories(folder / "sub" / "deeper");
  PutFile((folder / "a.PNG").string());
  PutFile((folder / "notes.txt").string());
  PutFile((folder / "sub" / "b.svg").string());
  PutFile((folder / "sub" / "deeper" / "c.dxf").string());
  PutFile((folder / "sub" / "deeper" / "d.tif").string());
  PutFile((folder / "sub" / "shortcut.lnk").string());
  // A link back up must not be followed.
  fs::create_directory_symlink(folder, folder / "sub" / "loop");
  const fs::path single = dir.File("letter.txt");
  const fs::path shortcut = dir.File("picture.lnk");
  PutFile(single.string());
  PutFile(shortcut.string());

  Drop(0, {QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
  ASSERT_EQ(Row(0)->addedBatches.size(), 1u);
  std::vector<std::string> names;
  // Paths are compared relative to the dropped folder, which keeps the location of the test
  // directory out of the expected names.
  for (const XAString &n : Row(0)->addedBatches[0]->names)
    names.push_back(fs::path(n.Text()).lexically_relative(folder).string());
  // A directory walk has no guaranteed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.PNG", "sub/b.svg", "sub/deeper/c.dxf",
                                             "sub/deeper/d.tif"}));

  // Single files are taken whatever their extension; a ".lnk" is an ordinary file.
  Drop(0, {QUrl::fromLocalFile(QString::fromStdString(single.string())),
           QUrl::fromLocalFile(QString::fromStdString(shortcut.string())),
           QUrl::fromLocalFile(QString::fromStdString(dir.File("missing.png")))});
  // The second drop makes a batch of its own instead of extending the first. Of its three files
  // the missing one is left out, and the other two keep the order in which they were dropped.
  ASSERT_EQ(Row(0)->addedBatches.size(), 2u);
  ASSERT_EQ(Row(0)->addedBatches[1]->names.size(), 2u);
  EXPECT_STREQ(Row(0)->addedBatches[1]->names[0].Text(), single.c_str());
  EXPECT_STREQ(Row(0)->addedBatches[1]->names[1].Text(), shortcut.c_str());
  // The Pending column counts files, not batches: 4 from the folder and 2 single ones give 6. The
  // text may follow the drop with a delay, hence the pumping.
  ASSERT_TRUE(PumpUntil([&] { return Ctrl().CellText(0, 3) == QStringLiteral("6"); }));

  // Other data is accepted and ignored.
  Drop(0, {QUrl(QStringLiteral("https://example.invalid/a.png"))});
  EXPECT_EQ(Row(0)->addedBatches.size(), 2u);
}

// The window system sends a widget that refused the enter no moves: a drag that comes in below
// the rows must be taken there and decided at each move and at the drop.
TEST_F(ListViewTest, ADragEnteringBelowTheRowsReachesARow) {
  Row(0)->enabled = false;
  const std::string file = dir.File("late.png");
  PutFile(file);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
  const QPoint below(40, Viewport()->height() - 5);
  // Guards the premise of the test: if a row reached down to this point, the checks below would
  // prove nothing.
  ASSERT_FALSE(Ctrl().View()->indexAt(below).isValid());
  const QPoint onRow = Ctrl().View()->visualRect(Ctrl().View()->model()->index(0, 4)).center();

  QDragEnterEvent enter(below, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Viewport(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent overEmpty(below, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Viewport(), &overEmpty);
  EXPECT_FALSE(overEmpty.isAccepted()) << "no drop below the rows";
  QDropEvent dropEmpty(QPointF(below), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // The drop is sent although the move was refused, so the drop handler has to check the position
  // itself and must not rely on the last move.
  QCoreApplication::sendEvent(Viewport(), &dropEmpty);
  EXPECT_TRUE(Row(0)->addedBatches.empty());

  // A second drag begins in the same empty area but moves onto the row, which shows that the
  // earlier refusal leaves nothing behind.
  QDragEnterEvent again(below, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Viewport(), &again);
  QDragMoveEvent overRow(onRow, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Viewport(), &overRow);
  EXPECT_TRUE(overRow.isAccepted());
  EXPECT_EQ(overRow.dropAction(), Qt::CopyAction);
  QDropEvent drop(QPointF(onRow), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Viewport(), &drop);
  ASSERT_EQ(Row(0)->addedBatches.size(), 1u);
  EXPECT_STREQ(Row(0)->addedBatches[0]->names[0].Text(), file.c_str());
}

TEST_F(ListViewTest, ADroppedParameterFileIsImported) {
  LCvtPars pars;
  pars.o_scp_freq = 33;
  const std::string path = dir.File("Outline.CVP");
  ASSERT_FALSE(pars.SaveFile(path.c_str(), 0x2ffff).IsError());
  // A disabled row keeps its files, so one queued by mistake would still be there for the check
  // that no batch was added.
  Row(0)->enabled = false;
  Drop(0, {QUrl::fromLocalFile(QString::fromStdString(path))});
  EXPECT_TRUE(Row(0)->addedBatches.empty());
  EXPECT_STREQ(Row(0)->setName.Text(), "Outline");
  EXPECT_EQ(Row(0)->parameters.o_scp_freq, 33);
  EXPECT_TRUE(std::filesystem::exists(dir.File("Parameters/Outline.cvp")));
  Ctrl().RefreshRows();
  EXPECT_EQ(Ctrl().CellText(0, 4), QStringLiteral("Outline"));
}

}  // namespace file_list_view_test

}  // namespace
}  // namespace vztest
