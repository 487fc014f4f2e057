/*
 * Tests the properties dialog of a converter row and its five pages against a fake owner and a
 * fake device list. A row's values go into the pages with LoadFromRow and come out with
 * StoreToRow; in between, clicks and completed edits are reported through ApplyRowProperties,
 * whose flag says whether to convert again. The fixture opens the dialog before each of its tests,
 * and its Load helper drops earlier reports so that counts start at zero. Hooks, logs and
 * hand-fired timers stand in for file dialogs, message boxes and waiting, and controls are
 * addressed by their numeric ids.
 */
#include "app/ui/rowprops.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QUrl>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include "app/converter_list.h"
#include "app/ui/rowprops_pages.h"
#include "platform/ui/resources.h"
#include "system/lregkey.h"
#include "tests/app_ui_dialogs/dialogs_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_test_support.h"
#include "values/controls/ldialogmanager.h"
#include "values/controls/lfiledialog.h"
#include "values/core/lvaluehandlert.h"

namespace {
namespace file_rowprops_test {

// Records calls instead of acting on them. There is one bool per report, so a test can compare the
// number and order of reports as well as the flags.
class FakeOwner : public IRowPropertiesOwner {
 public:
  void ApplyRowProperties(bool reconvert) override { applied.push_back(reconvert); }
  void OpenParametersWindow() override { ++parameterWindows; }
  void OnSaveParameters() override { ++saves; }
  void RememberRowPropertiesRect() override { ++remembered; }
  void OnRowPropertiesClosed() override { ++closed; }
  std::vector<bool> applied;
  int parameterWindows = 0, saves = 0, remembered = 0, closed = 0;
};

// A device list under the test's control. A refresh rewinds the cursor and GetNextDsp then hands
// out entries until it returns false; changing the list between two refreshes lets devices appear
// and disappear.
class FakeDevices : public IDspDeviceList {
 public:
  // Fails when startable is false, which plays the case of no link to the controllers.
  bool Init() override {
    ++inits;
    return startable;
  }
  int RefreshDspList(bool) override {
    ++refreshes;
    next = 0;
    return static_cast<int>(list.size());
  }
  bool GetNextDsp(uint32_t &address, XAString &name) override {
    if (next >= list.size()) return false;
    address = list[next].first;
    name = list[next].second.c_str();
    ++next;
    return true;
  }
  std::vector<std::pair<uint32_t, std::string>> list;
  size_t next = 0;
  bool startable = true;
  int inits = 0, refreshes = 0;
};

// Puts the first number in the highest byte: Ip(127, 0, 0, 5) is 0x7F000005, which the device box
// has to show as 127.0.0.5.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

std::vector<std::string> Items(QComboBox *box) {
  std::vector<std::string> out;
  for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
  return out;
}

// The dialog with a fake owner and fake controllers, and the set-name value the list registers.
class RowPropsTest : public ::testing::Test {
 protected:
  RowPropsTest() : dialog(&owner, &devices) {
    (void)setName.Register("VedidozConverter.ParametersName");
    // Filled before SetUp opens the dialog, so the first fill of the device box already finds Lab.
    devices.list = {{Ip(127, 0, 0, 5), "Lab"}};
  }
  // Opening is done here and not in the constructor because the ASSERT macros return from the
  // function, which a constructor does not allow.
  void SetUp() override {
    ASSERT_TRUE(dialog.Open(nullptr));
    ASSERT_TRUE(dialog.ShowAndActivate());
  }
  // T must be the real class of the page at that index: a wrong pair makes the cast null, and the
  // null is dereferenced.
  template <class T>
  T &Page(int index) {
    return *dynamic_cast<T *>(dialog.GetManager()->GetPages()[index].page.Get());
  }
  LRowPropertiesSubDialogGeneral &General() { return Page<LRowPropertiesSubDialogGeneral>(0); }
  LRowPropertiesSubDialogDestination &Destination() {
    return Page<LRowPropertiesSubDialogDestination>(1);
  }
  LRowPropertiesSubDialogDSP &Device() { return Page<LRowPropertiesSubDialogDSP>(2); }
  LRowPropertiesSubDialogClipWatch &Clipboard() {
    return Page<LRowPropertiesSubDialogClipWatch>(3);
  }
  LRowPropertiesSubDialogDirWatch &Watch() { return Page<LRowPropertiesSubDialogDirWatch>(4); }
  // Drops what was recorded so far, so a test counts from zero. The test that proves loading
  // reports nothing calls LoadFromRow itself, since this helper would hide a report.
  void Load() {
    dialog.LoadFromRow(row);
    owner.applied.clear();
  }
  // The old text is selected first so that typing replaces it, and Return completes the edit,
  // which is the moment a page reports it.
  static void TypeAndEnter(LEdit &edit, const char *text) {
    QLineEdit *line = qobject_cast<QLineEdit *>(edit.Widget());
    line->selectAll();
    vztest::TypeText(line, text);
    vztest::Key(line, Qt::Key_Return);
  }

  // The owner and the devices stand before the dialog, which gets their addresses; so they are
  // still alive while the dialog is destroyed.
  FakeOwner owner;
  FakeDevices devices;
  LValueHandlerT<LValueString> setName;
  LConverterListElement row;
  LRowPropertiesDialog dialog;
};

TEST_F(RowPropsTest, WindowPagesAndTheirFirstState) {
  QWidget *w = dialog.Widget();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Row Properties"));
  EXPECT_EQ(w->frameGeometry().height(), 600);
  EXPECT_EQ(w->width(), dialog.GetManager()->GetMinimumWidth());
  EXPECT_EQ(w->minimumWidth(), w->maximumWidth()) << "only the height can change";
  EXPECT_EQ(w->minimumHeight(), 100);
  // The titles stand in the order of the page indexes that the Page helper uses.
  struct Expect {
    const char *title;
    bool expanded;
  } const expected[] = {{"General", false},
                        {"Destination", true},
                        {"Laser Device", true},
                        {"Clipboard Watch", false},
                        {"Directory Watch", false}};
  HArrayView<LDialogManagerEntry> pages = dialog.GetManager()->GetPages();
  ASSERT_EQ(pages.Count(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(pages[i].caption->Widget()->property("text").toString().toStdString(),
              expected[i].title);
    EXPECT_EQ(pages[i].caption->IsExpanded(), expected[i].expanded) << expected[i].title;
  }
  EXPECT_FALSE(dialog.Open(nullptr)) << "one window";
  EXPECT_FALSE(General().Item(1036)->isVisible()) << "Save As... is hidden";
  row.destination = "/home/show/Vedidoz";
  row.outputController = "Lab (127.0.0.5)";
  Load();
  vztest::SaveScreenshot(w, "rowprops");
  // The second picture is taken only when the variable is set. Pages 0, 3 and 4 start collapsed,
  // so one click expands each, and the loop after the picture collapses them again for the checks
  // below.
  if (std::getenv("VZ_SCREENSHOT_DIR")) {
    for (int i : {0, 3, 4}) pages[i].caption->OnClicked();
    dialog.SetWindowHeight(980);
    vztest::SaveScreenshot(w, "rowprops_all_pages");
    for (int i : {0, 3, 4}) pages[i].caption->OnClicked();
  }
  // The close box, Escape and the Close button each hide the window and tell the owner; the
  // window and its pages stay.
  QPushButton *close = nullptr;
  for (QPushButton *b : w->findChildren<QPushButton *>()) {
    if (b->text() == QStringLiteral("Close")) close = b;
  }
  ASSERT_NE(close, nullptr);
  EXPECT_TRUE(close->isVisible());
  EXPECT_GE(close->geometry().top(), dialog.GetManager()->Widget()->geometry().bottom())
      << "below the pages";
  EXPECT_LE(close->geometry().right(), w->rect().right());
  const std::function<void()> closings[] = {
      [&] { w->close(); }, [&] { vztest::Key(w, Qt::Key_Escape); }, [&] { close->click(); }};
  // The window is shown again before each way of closing, and both counters must rise by exactly
  // one each time: a way that told the owner twice would break the i + 1 comparison.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(dialog.ShowAndActivate());
    closings[i]();
    EXPECT_FALSE(w->isVisible()) << i;
    EXPECT_TRUE(dialog.HasWindow());
    EXPECT_EQ(owner.remembered, i + 1);
    EXPECT_EQ(owner.closed, i + 1);
  }
}

TEST_F(RowPropsTest, WhileMinimisedTheLastNormalRectangleCounts) {
  QWidget *w = dialog.Widget();
  w->move(30, 40);
  LRect normal;
  // Taken while the window is normal, as the reference for the minimised state.
  ASSERT_TRUE(dialog.GetWindowRectOrSaved(normal));
  EXPECT_EQ(normal.left, 30);
  EXPECT_EQ(normal.bottom - normal.top, 600);
  // From here the window's own geometry must not be used: the call has to give the rectangle from
  // before.
  w->setWindowState(Qt::WindowMinimized);
  LRect r;
  ASSERT_TRUE(dialog.GetWindowRectOrSaved(r));
  EXPECT_EQ(r, normal);
  // Hidden while minimised, it comes back restored.
  dialog.Hide();
  EXPECT_FALSE(w->isMinimized());
  dialog.DestroyFrame();
  // Once the frame is destroyed the call fails, and the last rectangle is not handed out any more.
  EXPECT_FALSE(dialog.GetWindowRectOrSaved(r));
}

TEST(RowProps, OpenRefusesForeignResources) {
  FakeOwner owner;
  plat::ui::SetResourceString(2132, "Dies ist ein Test");
  LRowPropertiesDialog dialog(&owner, nullptr);
  // EXPECT and not ASSERT, so that a failure still reaches the reset below and the changed string
  // does not leak into other tests.
  EXPECT_FALSE(dialog.Open(nullptr));
  EXPECT_FALSE(dialog.HasWindow());
  plat::ui::ResetResourceStrings();
  // The same dialog object opens once the strings are back, so an earlier refusal is not final.
  EXPECT_TRUE(dialog.Open(nullptr));
}

TEST_F(RowPropsTest, ValueRanges) {
  struct Range {
    const char *name;
    int32_t minimum, maximum;
  } const ranges[] = {{"Properties.Priority", -100, 100}, {"Properties.AniMinFrames", 1, 100}};
  for (const Range &r : ranges) {
    // The values are looked up by name, which works here because the fixture has already opened
    // the dialog. The limits are read as attributes of the committed value, not from the controls.
    LValueHandlerToRef ref;
    ASSERT_TRUE(ref.Bind(r.name));
    LValue *v = ref.Resolve()->GetCommittedValue();
    int32_t lo = 0, hi = 0;
    ASSERT_TRUE(v->GetInt(lo, LValueModifyMsg::kAttrMinimum) &&
                v->GetInt(hi, LValueModifyMsg::kAttrMaximum));
    EXPECT_EQ(lo, r.minimum) << r.name;
    EXPECT_EQ(hi, r.maximum) << r.name;
  }
  for (const char *name : {"Properties.DestinationDirectory", "Properties.CatalogName",
                           "Properties.WatchDirectory", "Properties.DoneDirectory"}) {
    LValueModifyToRef set(name);
    // With 300 characters the text is longer than allowed. The result of SetText is ignored
    // because refusing the text and cutting it are both acceptable; what counts is that no more
    // than 255 characters are committed.
    const std::string longText(300, 'd');
    (void)set.SetText(LValueMsg::kFlagsProgram, longText.c_str());
    LValueHandlerToRef ref;
    ASSERT_TRUE(ref.Bind(name));
    XAString text;
    ASSERT_TRUE(ref.Resolve()->GetCommittedValue()->GetText(text, 1));
    EXPECT_LE(text.Length(), 255) << name;
  }
}

TEST_F(RowPropsTest, LoadShowsTheRowAndStoreWritesItBackWithoutReports) {
  row.enabled = false;
  row.priority = -7;
  row.destination = "/data/out";
  row.namingMode = 1;
  row.catalogName = "SHOW";
  row.existingFileRule = 1;
  row.writePic = false;
  row.createAni = true;
  row.minimumFrames = 12;
  row.liveOutput = true;
  row.outputController = "Lab (127.0.0.5)";
  row.loadIntoMemory = true;
  row.clipboardWatch = true;
  row.clipboardToDisk = true;
  row.clipboardToMemory = false;
  row.clipboardToEditor = true;
  row.directoryWatch = true;
  row.watchDirectory = "/data/in";
  row.disposalRule = 3;
  row.doneDirectory = "/data/done";
  dialog.LoadFromRow(row);
  EXPECT_TRUE(owner.applied.empty()) << "loading never reports";
  EXPECT_EQ(Device().DeviceBox()->currentText(), QStringLiteral("Lab (127.0.0.5)"));
  // Naming mode 1 belongs to button 1018, and disposal rule 3 to button 1030.
  EXPECT_TRUE(Destination().IsChecked(1018));
  EXPECT_TRUE(Watch().IsChecked(1030));

  // A fresh element and not the loaded row, because a field that StoreToRow left out would still
  // hold its right value in the old one.
  LConverterListElement copy;
  dialog.StoreToRow(copy);
  EXPECT_EQ(copy.enabled, row.enabled);
  EXPECT_EQ(copy.priority, row.priority);
  EXPECT_STREQ(copy.destination.Text(), "/data/out");
  EXPECT_EQ(copy.namingMode, 1);
  EXPECT_STREQ(copy.catalogName.Text(), "SHOW");
  EXPECT_EQ(copy.existingFileRule, 1);
  EXPECT_EQ(copy.writePic, false);
  EXPECT_EQ(copy.createAni, true);
  EXPECT_EQ(copy.minimumFrames, 12);
  EXPECT_EQ(copy.liveOutput, true);
  EXPECT_STREQ(copy.outputController.Text(), "Lab (127.0.0.5)");
  EXPECT_EQ(copy.loadIntoMemory, true);
  EXPECT_EQ(copy.clipboardWatch, true);
  EXPECT_EQ(copy.clipboardToDisk, true);
  EXPECT_EQ(copy.clipboardToMemory, false);
  EXPECT_EQ(copy.clipboardToEditor, true);
  EXPECT_EQ(copy.directoryWatch, true);
  EXPECT_STREQ(copy.watchDirectory.Text(), "/data/in");
  EXPECT_EQ(copy.disposalRule, 3);
  EXPECT_STREQ(copy.doneDirectory.Text(), "/data/done");
  // Storing must not report either; the list has been empty since the load.
  EXPECT_TRUE(owner.applied.empty());
}

TEST_F(RowPropsTest, ClicksAndCompletedEditsReport) {
  Load();
  General().Button(1031)->click();
  Clipboard().Button(1052)->click();
  Destination().Button(1081)->click();
  // One report for each click, and none of these three settings asks for a new conversion.
  EXPECT_EQ(owner.applied, (std::vector<bool>{false, false, false}));
  owner.applied.clear();
  // Typing reports only when the edit is completed.
  QLineEdit *line = qobject_cast<QLineEdit *>(General().PriorityEdit().Widget());
  line->selectAll();
  vztest::TypeText(line, "42");
  EXPECT_TRUE(owner.applied.empty());
  vztest::Key(line, Qt::Key_Return);
  EXPECT_EQ(owner.applied.size(), 1u);
  LConverterListElement out;
  dialog.StoreToRow(out);
  EXPECT_EQ(out.priority, 42);
  // The buttons of the parameter set reach the owner and report nothing.
  General().Button(1035)->click();
  // This button is hidden, but click() also works on a hidden button as long as it is enabled.
  General().Button(1036)->click();
  EXPECT_EQ(owner.parameterWindows, 1);
  EXPECT_EQ(owner.saves, 1);
  EXPECT_EQ(owner.applied.size(), 1u);
}

TEST_F(RowPropsTest, APriorityBeyondTheFieldStaysUntilTheFieldChanges) {
  // The field takes only -100 to 100, so it cannot show 500. The dialog has to keep the row's own
  // number beside the field, or a change on another page would quietly store a clipped priority.
  row.priority = 500;
  Load();
  Clipboard().Button(1052)->click();  // any change stores every page
  LConverterListElement out;
  dialog.StoreToRow(out);
  EXPECT_EQ(out.priority, 500);
  // A completed edit replaces the kept number, so -3 is stored and 500 is gone.
  TypeAndEnter(General().PriorityEdit(), "-3");
  dialog.StoreToRow(out);
  EXPECT_EQ(out.priority, -3);
  // A new load forgets the edit.
  row.priority = -250;
  // The number -250 is out of range again. It comes back only if the load cleared the memory of
  // the edit to -3; otherwise the field's own number would be stored.
  Load();
  dialog.StoreToRow(out);
  EXPECT_EQ(out.priority, -250);
}

TEST_F(RowPropsTest, DevicesAfterAutomaticRefreshedAndNeverRemoved) {
  QComboBox *box = Device().DeviceBox();
  EXPECT_EQ(Items(box), (std::vector<std::string>{"<automatic>", "Lab (127.0.0.5)"}));
  EXPECT_EQ(devices.inits, 1);
  // An id of 0 means that no timer runs. The test stops here in that case, since the tick below is
  // fired with this id.
  ASSERT_NE(Device().GetTimerId(), 0);
  // A controller announced later comes with the next tick; one that went stays; a name already
  // listed (any letter case) is not added twice.
  devices.list = {{Ip(10, 1, 2, 3), "Stage"}, {Ip(127, 0, 0, 5), "LAB"}, {Ip(0, 0, 0, 1), ""}};
  vztest::FireTimer(Device().Widget(), Device().GetTimerId());
  EXPECT_EQ(Items(box),
            (std::vector<std::string>{"<automatic>", "Lab (127.0.0.5)", "Stage (10.1.2.3)"}));
  // Collapsed, the page stops refreshing; expanded again, it starts.
  HArrayView<LDialogManagerEntry> pages = dialog.GetManager()->GetPages();
  // This page starts expanded, so the first click collapses it and the second expands it again.
  pages[2].caption->OnClicked();
  EXPECT_EQ(Device().GetTimerId(), 0);
  pages[2].caption->OnClicked();
  EXPECT_NE(Device().GetTimerId(), 0);
}

TEST_F(RowPropsTest, AMissingDeviceIsKeptAndShownAsNotFound) {
  row.outputController = "Gone (10.0.0.9)";
  Load();
  QComboBox *box = Device().DeviceBox();
  EXPECT_EQ(box->currentText(), QStringLiteral("Gone (10.0.0.9) (not found)"));
  Clipboard().Button(1052)->click();  // a change elsewhere keeps the row's controller
  LConverterListElement out;
  dialog.StoreToRow(out);
  // The ending "(not found)" is for display only; stored with the row, it would no longer match
  // the device's name.
  EXPECT_STREQ(out.outputController.Text(), "Gone (10.0.0.9)");
  // When it is announced again, its entry becomes a plain one.
  devices.list.push_back({Ip(10, 0, 0, 9), "Gone"});
  // Called directly, so the check does not depend on the timer.
  Device().FillList();
  EXPECT_EQ(box->currentText(), QStringLiteral("Gone (10.0.0.9)"));
  // The three are automatic, Lab and Gone. A fourth entry would mean that the placeholder stayed
  // beside the real one.
  EXPECT_EQ(box->count(), 3);
  // Another row's load does not keep an earlier placeholder.
  row.outputController = "Other (1.2.3.4)";
  // This load creates a placeholder for Other, and the load of an empty controller below has to
  // remove it.
  Load();
  row.outputController = "";
  Load();
  EXPECT_EQ(box->currentIndex(), 0);
  // Searched by its beginning, so an entry is found with or without the ending that marks a
  // missing device.
  EXPECT_EQ(box->findText(QStringLiteral("Other"), Qt::MatchStartsWith), -1);
}

TEST_F(RowPropsTest, ChoosingAutomaticTurnsThePreviewOffAndReconverts) {
  row.liveOutput = true;
  row.outputController = "Lab (127.0.0.5)";
  Load();
  QComboBox *box = Device().DeviceBox();
  box->setCurrentIndex(0);
  // Setting the index in code does not send activated, which Qt sends only for a choice by the
  // user, so the test sends it itself.
  emit box->activated(0);
  // The page clears the preview button itself, and the two changes together make one report, with
  // the flag set to convert again.
  EXPECT_FALSE(Device().IsChecked(1020));
  EXPECT_EQ(owner.applied, std::vector<bool>{true});
  Device().Button(1020)->click();  // on: reconverts
  Device().Button(1020)->click();  // off: does not
  EXPECT_EQ(owner.applied, (std::vector<bool>{true, true, false}));
  LConverterListElement out;
  dialog.StoreToRow(out);
  // Automatic is stored as an empty controller name, not as the text shown in the box.
  EXPECT_STREQ(out.outputController.Text(), "");
}

TEST(RowProps, WithoutAControllerLinkOnlyAutomatic) {
  FakeOwner owner;
  FakeDevices devices;
  devices.startable = false;
  devices.list = {{Ip(127, 0, 0, 5), "Lab"}};
  LRowPropertiesDialog dialog(&owner, &devices);
  ASSERT_TRUE(dialog.Open(nullptr));
  auto *page =
      dynamic_cast<LRowPropertiesSubDialogDSP *>(dialog.GetManager()->GetPages()[2].page.Get());
  EXPECT_EQ(Items(page->DeviceBox()), std::vector<std::string>{"<automatic>"});
  // Since Init failed, the devices must not be asked for at all. Lab is in the list so that a
  // forgotten check would also show up as an extra entry.
  EXPECT_EQ(devices.refreshes, 0);
}

TEST_F(RowPropsTest, CatalogNameRules) {
  // Naming mode 0 is button 1017 and mode 1 is button 1018.
  row.namingMode = 0;
  row.catalogName = "";
  Load();
  vztest::MessageLog boxes;
  // Choosing the fixed name without a name is refused.
  Destination().Button(1018)->click();
  ASSERT_EQ(boxes.texts, std::vector<std::string>{"You must enter a valid catalog name!"});
  // The click had already moved the choice, so the page must put it back as well as show the box.
  EXPECT_TRUE(Destination().IsChecked(1017));
  EXPECT_FALSE(Destination().IsChecked(1018));
  EXPECT_TRUE(owner.applied.empty());
  // With a name it is taken; clearing the name goes back to automatic.
  TypeAndEnter(Destination().CatalogEdit(), "SHOW");
  Destination().Button(1018)->click();
  EXPECT_TRUE(Destination().IsChecked(1018));
  QLineEdit *line = qobject_cast<QLineEdit *>(Destination().CatalogEdit().Widget());
  line->selectAll();
  vztest::Key(line, Qt::Key_Delete);
  vztest::Key(line, Qt::Key_Return);
  // Completing an empty edit may not leave the fixed name chosen with no name to use, so the page
  // returns to button 1017, and mode 0 is stored below.
  EXPECT_TRUE(Destination().IsChecked(1017));
  LConverterListElement out;
  dialog.StoreToRow(out);
  EXPECT_EQ(out.namingMode, 0);
  // At most 14 typed characters.
  line->selectAll();
  // Of these 17 letters the last three are dropped, which leaves A to N.
  vztest::TypeText(line, "ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(line->text(), QStringLiteral("ABCDEFGHIJKLMN"));
}

TEST_F(RowPropsTest, DirectoryWatchRules) {
  row.directoryWatch = false;
  row.watchDirectory = "";
  row.doneDirectory = "";
  // Rule 1 is button 1026, rule 2 is 1027 and rule 3 is 1030; 2 and 3 are the move rules, which
  // need a done folder.
  row.disposalRule = 1;
  Load();
  vztest::MessageLog boxes;
  vztest::TempDir folders;
  const QString watched = QString::fromStdString(folders.File("watched"));
  const QString doneFolder = QString::fromStdString(folders.File("done"));
  // The folders are really made, so the file dialog has something to select. The one inside the
  // watched folder is for the refusal further down.
  for (const QString &f : {watched, watched + "/sub", doneFolder}) QDir().mkpath(f);
  // Enabling the watch before a folder is named asks for the folder: cancelled, the watch stays
  // off and nothing is reported; chosen, the watch is on with that folder, reported once.
  std::vector<std::string> titles;
  bool choose = false;
  // The hook runs in place of the dialog, and its result stands for accepted or cancelled. It
  // refers to local variables, so it has to be removed before they go out of scope.
  LFileDialog::SetRunHook([&](QFileDialog &d) {
    titles.push_back(d.windowTitle().toStdString());
    if (choose) d.selectFile(watched);
    return choose;
  });
  Watch().Button(1022)->click();
  EXPECT_FALSE(Watch().IsChecked(1022));
  EXPECT_TRUE(owner.applied.empty());
  choose = true;
  Watch().Button(1022)->click();
  LFileDialog::SetRunHook(nullptr);
  // Both clicks asked for the folder, so a cancelled attempt does not stop the next one from
  // asking.
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Select Watch Directory:", "Select Watch Directory:"}));
  EXPECT_TRUE(Watch().IsChecked(1022));
  // The folder and the watch both changed, yet they are reported together.
  ASSERT_EQ(owner.applied.size(), 1u);
  {
    LConverterListElement stored;
    dialog.StoreToRow(stored);
    EXPECT_TRUE(stored.directoryWatch);
    EXPECT_EQ(QString::fromLatin1(stored.watchDirectory.Text()), watched);
  }
  owner.applied.clear();
  // A move rule chosen before a done folder is named asks for the folder: cancelled, the
  // previous rule comes back and nothing is reported; the watched folder or one inside it is
  // refused with a box, as if cancelled (a file moved there came back for ever); another folder
  // keeps the move rule, reported once. Never a fall-back to deleting.
  titles.clear();
  QString chosen;
  // An empty chosen folder means cancel, so the same hook serves the cancelled, the refused and
  // the accepted attempts.
  LFileDialog::SetRunHook([&](QFileDialog &d) {
    titles.push_back(d.windowTitle().toStdString());
    if (!chosen.isEmpty()) d.selectFile(chosen);
    return !chosen.isEmpty();
  });
  Watch().Button(1027)->click();
  EXPECT_TRUE(Watch().IsChecked(1026)) << "the previous disposal comes back";
  EXPECT_TRUE(owner.applied.empty());
  // The second folder shows that comparing for equality is not enough: a folder below the watched
  // one must be refused as well.
  for (const QString &inside : {watched, watched + "/sub"}) {
    chosen = inside;
    Watch().Button(1030)->click();
    EXPECT_TRUE(Watch().IsChecked(1026)) << inside.toStdString();
    EXPECT_TRUE(owner.applied.empty());
  }
  // One box for each refused folder and none for the cancelled attempt, which came before them.
  ASSERT_EQ(boxes.texts.size(), 2u);
  EXPECT_NE(boxes.texts[1].find("is the watched folder or a folder inside it"), std::string::npos)
      << boxes.texts[1];
  boxes.texts.clear();
  chosen = doneFolder;
  Watch().Button(1030)->click();
  LFileDialog::SetRunHook(nullptr);
  // Four questions: one cancelled, two refused and one accepted.
  EXPECT_EQ(titles, (std::vector<std::string>(4, "Select Done Directory:")));
  EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
  EXPECT_TRUE(Watch().IsChecked(1030));
  ASSERT_EQ(owner.applied.size(), 1u);
  {
    LConverterListElement stored;
    dialog.StoreToRow(stored);
    EXPECT_EQ(stored.disposalRule, 3);
    EXPECT_EQ(QString::fromLatin1(stored.doneDirectory.Text()), doneFolder);
  }
  // Typed in, the watched folder as the done folder is refused too and the last one comes back
  // (typing switched the watch off, which alone is reported).
  QLineEdit *doneLine = qobject_cast<QLineEdit *>(Watch().DoneEdit().Widget());
  // The slash at the end makes the text differ from the watched path although it names the same
  // folder, so a plain comparison of the strings would let it through.
  doneLine->setText(watched + "/");
  vztest::Key(doneLine, Qt::Key_Return);
  EXPECT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(doneLine->text(), doneFolder);
  {
    LConverterListElement stored;
    dialog.StoreToRow(stored);
    EXPECT_EQ(QString::fromLatin1(stored.doneDirectory.Text()), doneFolder);
  }
  boxes.texts.clear();

  // Typing in the watch folder while the watch is on switches it off at the first key.
  row.directoryWatch = true;
  row.watchDirectory = "/in";
  row.doneDirectory = "/done";
  row.disposalRule = 2;
  Load();
  QLineEdit *line = qobject_cast<QLineEdit *>(Watch().WatchEdit().Widget());
  vztest::TypeText(line, "x");
  EXPECT_FALSE(Watch().IsChecked(1022));
  EXPECT_EQ(owner.applied.size(), 1u);
  // The watch is already off after the first key, so a second key has nothing to switch and the
  // count stays at 1.
  vztest::TypeText(line, "y");
  EXPECT_EQ(owner.applied.size(), 1u);
  LConverterListElement out;
  dialog.StoreToRow(out);
  EXPECT_FALSE(out.directoryWatch);

  // Clearing the done folder under a move disposal keeps the move (the worker then leaves the
  // file where it is and says why): it never falls back to deleting.
  QLineEdit *done = qobject_cast<QLineEdit *>(Watch().DoneEdit().Widget());
  done->selectAll();
  vztest::Key(done, Qt::Key_Delete);
  vztest::Key(done, Qt::Key_Return);
  EXPECT_TRUE(Watch().IsChecked(1027));
  dialog.StoreToRow(out);
  // The rule must survive even though the folder it needs is now empty.
  EXPECT_EQ(out.disposalRule, 2);
  EXPECT_STREQ(out.doneDirectory.Text(), "");

  // Disposal 4 checks nothing and is stored again.
  row.disposalRule = 4;
  Load();
  // Rule 2 was checked until this load, so the old mark has to be removed, and StoreToRow cannot
  // work the number 4 out from the buttons.
  for (int id : {1025, 1026, 1027, 1030}) EXPECT_FALSE(Watch().IsChecked(id)) << id;
  dialog.StoreToRow(out);
  EXPECT_EQ(out.disposalRule, 4);
}

TEST_F(RowPropsTest, BrowsersHaveTheirTitlesAndReportOnce) {
  Load();
  std::vector<std::string> titles;
  // Watched and done folders side by side (one inside the other is refused).
  vztest::TempDir folders;
  const QString watched = QString::fromStdString(folders.File("watched"));
  QDir().mkpath(watched);
  LFileDialog::SetRunHook([&titles, &watched](QFileDialog &d) {
    titles.push_back(d.windowTitle().toStdString());
    // The title is added first, so a size of 2 means the second browser, the one for the watched
    // folder. The other two get the temporary directory.
    d.selectFile(titles.size() == 2 ? watched : QDir::tempPath());
    return true;
  });
  Destination().Button(1014)->click();
  Watch().Button(1024)->click();
  Watch().Button(1029)->click();
  LFileDialog::SetRunHook(nullptr);
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Select Destination Directory:", "Select Watch Directory:",
                                      "Select Done Directory:"}));
  EXPECT_EQ(owner.applied.size(), 3u) << "one report per chosen folder";
  LConverterListElement out;
  dialog.StoreToRow(out);
  EXPECT_EQ(QString::fromLatin1(out.watchDirectory.Text()), watched);
  // A cancelled browser changes and reports nothing.
  LFileDialog::SetRunHook([](QFileDialog &) { return false; });
  Destination().Button(1014)->click();
  LFileDialog::SetRunHook(nullptr);
  EXPECT_EQ(owner.applied.size(), 3u);
}

TEST(RowProps, ExploreOpensOnlyAnExistingDirectory) {
  vztest::TempDir tmp;
  const std::string file = tmp.File("script.sh");
  vztest::PutFile(file);
  std::vector<QUrl> opened;
  // Records the URL instead of starting a file manager, and returns true as if it had opened. It
  // refers to a local vector, so it is taken out again before the checks.
  SetDirectoryOpener([&opened](const QUrl &url) {
    opened.push_back(url);
    return true;
  });
  vztest::MessageLog boxes;
  ExploreDirectory(tmp.Path().c_str());
  // The path exists but is a file. It must get the same message as a missing folder and must not
  // be handed to the desktop, which could open or run it.
  ExploreDirectory(file.c_str());
  ExploreDirectory("/no/such/folder");
  SetDirectoryOpener(nullptr);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QUrl::fromLocalFile(QString::fromStdString(tmp.Path())));
  EXPECT_EQ(opened[0].scheme(), QStringLiteral("file"));
  EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Directory '" + file + "' does not exist!",
                                                   "Directory '/no/such/folder' does not exist!"}));
}

}  // namespace file_rowprops_test
}  // namespace
