// The main window: its commands and keys, Enter and Escape, hiding to the tray, the minimum
// size, exit with pending files, the status line, and the settings it writes at exit and reads
// back at the next start.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <QtGui/QFontMetrics>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTableView>

#include "app/ui/list_view.h"
#include "platform/ui/resources.h"
#include "platform/ui/services.h"
#include "platform/ui/ui_thread.h"
#include "tests/app_ui/app_ui_fixture.h"
#include "tests/ui/ui_test_support.h"
#include "values/controls/ltrayicon.h"

namespace vztest {
namespace {
namespace file_main_window_test {

using Dlg = LVedidozMainDialog;

TEST_F(MainWindowTest, KeysTranslateToTheirCommands) {
  struct Case {
    int key, mods;
    bool mainWindow;
    int32_t command;
  } cases[] = {
      {Qt::Key_P, Qt::ControlModifier, false, 32818},
      {Qt::Key_P, Qt::ControlModifier | Qt::AltModifier, false, 32818},
      {Qt::Key_O, Qt::ControlModifier, false, 32817},
      {Qt::Key_0, Qt::ControlModifier | Qt::KeypadModifier, false, 32777},
      {Qt::Key_Z, Qt::ControlModifier, false, 32832},
      {Qt::Key_F8, 0, false, 32832},
      {Qt::Key_Q, Qt::ControlModifier, false, 32778},
      {Qt::Key_W, Qt::ControlModifier, false, 32784},
      {Qt::Key_F1, 0, false, 32834},
      {Qt::Key_M, Qt::AltModifier, false, 32834},
      {Qt::Key_I, Qt::ControlModifier, false, 32783},
      {Qt::Key_A, Qt::AltModifier, false, 32783},
      {Qt::Key_A, Qt::ControlModifier, false, 32803},
      {Qt::Key_S, Qt::ControlModifier | Qt::AltModifier, false, 32823},
      {Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, false, 32829},
      {Qt::Key_G, Qt::ControlModifier | Qt::AltModifier, false, 32837},
      {Qt::Key_F, Qt::ControlModifier | Qt::AltModifier, false, 32838},
      // Ctrl+V and Ctrl+D belong to the main window only.
      {Qt::Key_V, Qt::ControlModifier, true, 32828},
      {Qt::Key_V, Qt::ControlModifier, false, 0},
      {Qt::Key_D, Qt::ControlModifier, true, 32815},
      {Qt::Key_D, Qt::ControlModifier, false, 0},
      // Ctrl+Alt+A is no accelerator (it starts the paste-state sequence).
      {Qt::Key_A, Qt::ControlModifier | Qt::AltModifier, true, 0},
      {Qt::Key_Return, 0, true, 0},
      {Qt::Key_Escape, 0, true, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Dlg::TranslateKey(c.key, c.mods, c.mainWindow), c.command) << c.key << " " << c.mods;
  }
}

TEST_F(MainWindowTest, CommandsReachTheirHandlers) {
  Create();
  main->OnCommand(Dlg::kCmdParameters);
  EXPECT_EQ(seams.parameterOpens, 1);
  EXPECT_EQ(seams.pasteRefreshes, 1);
  main->OnCommand(Dlg::kCmdOpenPreview);
  EXPECT_EQ(seams.previewOpens, 1);
  main->OnCommand(Dlg::kCmdSuperPreviewProperties);
  main->OnCommand(Dlg::kCmdOpenSuperPreview);
  EXPECT_EQ(seams.superPreviews, (std::vector<bool>{true, false}));
  main->OnCommand(Dlg::kCmdAbout);
  main->OnCommand(Dlg::kCmdTrayAbout);
  main->OnCommand(Dlg::kCmdSystemAbout);
  EXPECT_EQ(dialogs.aboutCount, 3);
  main->OnCommand(Dlg::kCmdRowProperties);
  EXPECT_TRUE(dialogs.visible);
  main->OnCommand(Dlg::kCmdCheckForUpdates);
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_EQ(BoxTexts()[0], Dlg::kUpdatesText);
  // Chosen in the nested popup of the menu bar.
  ASSERT_NE(main->MenuAction(Dlg::kCmdPriorityLow), nullptr);
  main->MenuAction(Dlg::kCmdPriorityLow)->trigger();
  EXPECT_EQ(main->Priority(), 2);
  EXPECT_TRUE(main->MenuAction(Dlg::kCmdPriorityLow)->isChecked());
  EXPECT_FALSE(main->MenuAction(Dlg::kCmdPriorityNormal)->isChecked());
  // The worker takes the priority (or says why the system refused it).
  LConverterTask &task = main->Task();
  ASSERT_TRUE(PumpUntil([&] {
    return task.GetAppliedPriority() == LWorkerPriority::kLow || !task.PriorityNotice().IsEmpty();
  }));
  main->OnCommand(Dlg::kCmdPriorityNormal);
  ASSERT_TRUE(PumpUntil([&] { return task.GetAppliedPriority() == LWorkerPriority::kNormal; }));
  EXPECT_TRUE(main->MenuAction(Dlg::kCmdPriorityNormal)->isChecked());
  // An account that could not come back from low hears why, and Normal stays checked.
  SetReturnToNormalPriorityCheck([] { return false; });
  main->MenuAction(Dlg::kCmdPriorityLow)->trigger();
  SetReturnToNormalPriorityCheck(nullptr);
  EXPECT_EQ(BoxTexts().back(), LConverterTask::kLowPriorityRefusedText);
  EXPECT_EQ(main->Priority(), 0);
  EXPECT_TRUE(main->MenuAction(Dlg::kCmdPriorityNormal)->isChecked());
  EXPECT_FALSE(main->MenuAction(Dlg::kCmdPriorityLow)->isChecked());
  // Ctrl+Alt+S before any clipboard conversion.
  main->OnCommand(Dlg::kCmdSaveLastClipboard);
  EXPECT_EQ(BoxTexts().back(), "No clipboard conversion done yet!");
  main->OnCommand(Dlg::kCmdFormatAi);
  EXPECT_EQ(main->ClipboardFormat(), 3);
  EXPECT_TRUE(main->MenuAction(Dlg::kCmdFormatAi)->isChecked());
  // Without a manual the item stays disabled and F1 does nothing.
  main->UpdateMenuItems();
  EXPECT_FALSE(main->MenuAction(Dlg::kCmdManual)->isEnabled());
  // The tray's "Manual" too; its other items stay enabled.
  QMenu *popup = nullptr;
  const std::unique_ptr<QMenu> trayMenu = main->Tray().BuildMenu(1002, popup);
  ASSERT_NE(popup, nullptr);
  for (QAction *a : popup->actions()) {
    if (a->isSeparator()) continue;
    EXPECT_EQ(a->isEnabled(), a->data().toInt() != Dlg::kCmdManual) << a->text().toStdString();
  }
  // Add Row: a new row, selected, with its properties opened.
  main->OnCommand(Dlg::kCmdAddRow);
  EXPECT_EQ(list.GetRowCount(), 2);
  EXPECT_EQ(main->ListCtrl().GetSelectedIndex(), 1);
  EXPECT_EQ(list.GetSelectedIndex(), 1);
  // Delete Row asks first; No keeps the row.
  QueueBoxAnswer(plat::MessageBoxAnswer::kNo);
  main->OnCommand(Dlg::kCmdDeleteRow);
  EXPECT_EQ(list.GetRowCount(), 2);
  main->OnCommand(Dlg::kCmdDeleteRow);
  EXPECT_EQ(list.GetRowCount(), 1);
  EXPECT_EQ(main->ListCtrl().GetItemCount(), 1);
  EXPECT_EQ(main->ListCtrl().GetSelectedIndex(), 0);
  EXPECT_EQ(BoxTexts().back(), "Do you really want to remove the entire row?");
  // Reconverting with nothing converted yet.
  list.GetRow(0)->enabled = false;
  main->OnCommand(Dlg::kCmdSaveToDisk);
  EXPECT_EQ(BoxTexts().back(), "Nothing converted yet!");
}

TEST_F(MainWindowTest, EnterAndEscapeDoNothingAndClosingHidesToTheTray) {
  LTrayIcon::AssumeTrayAvailable(true);
  Create();
  QWidget *w = main->Widget();
  ShowAndFocus(w, main->ListCtrl().Widget());
  Key(w, Qt::Key_Return);
  Key(w, Qt::Key_Escape);
  Key(main->ListCtrl().Widget(), Qt::Key_Escape);
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(main->HasTray());
  EXPECT_FALSE(w->close());  // the close request is refused: the window goes to the tray
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(plat::ui::IsQuitRequested());
  main->OnCommand(Dlg::kCmdTrayOpen);
  EXPECT_TRUE(w->isVisible());
  main->OnCommand(Dlg::kCmdHideToTrayKey);
  EXPECT_FALSE(w->isVisible());
}

// Without a tray closing minimises; the windows hidden with the main window come back when it is
// restored from the taskbar, and a window only minimised by the user leaves the others alone.
TEST_F(MainWindowTest, WithoutATrayClosingMinimisesAndRestoringBringsTheWindowsBack) {
  {
    LRegKey key(LOwnedWindows::kPropertiesKey, true);
    ASSERT_TRUE(key.WriteInt("Left", 10) && key.WriteInt("Top", 20) && key.WriteInt("Width", 300) &&
                key.WriteInt("Height", 500) && key.WriteBool("Open", true));
  }
  Create();
  QWidget *w = main->Widget();
  ShowAndFocus(w);
  EXPECT_FALSE(main->HasTray());
  ASSERT_TRUE(dialogs.visible);
  (void)w->close();
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->isMinimized());
  EXPECT_EQ(seams.previewHides, 1);
  EXPECT_FALSE(dialogs.visible);
  w->showNormal();
  EXPECT_EQ(seams.previewShows, 1);
  EXPECT_TRUE(dialogs.visible);
  EXPECT_FALSE(main->Owned().WindowsHidden());
  // Minimised and restored by the user: nothing was hidden, nothing is shown anew.
  w->showMinimized();
  w->showNormal();
  main->Open();
  EXPECT_EQ(seams.previewShows, 1);
  // A hidden start without a tray starts minimised; restored, its windows open.
  main->Shutdown();
  RecordingDialogs hiddenDialogs;
  RecordingSeams hiddenSeams;
  OwnMainWindow hidden(prompts, engine, dir.File("hidden.cvl"), hiddenDialogs, hiddenSeams);
  hidden.window.SetStartMinimised(true);
  ASSERT_TRUE(hidden.window.Create());
  EXPECT_TRUE(hidden.window.Widget()->isMinimized());
  EXPECT_FALSE(hiddenDialogs.visible);
  hidden.window.Widget()->showNormal();
  EXPECT_EQ(hiddenSeams.previewShows, 1);
  EXPECT_TRUE(hiddenDialogs.visible);
  hidden.window.Shutdown();
}

TEST_F(MainWindowTest, MinimumSizeIs260WideAndThreeQuartersOfTheFirstHeight) {
  Create();
  const QRect first = main->InitialWindowRect();
  EXPECT_EQ(main->Widget()->minimumSize(), QSize(260, first.height() * 3 / 4));
  main->Widget()->resize(100, 50);
  EXPECT_EQ(main->Widget()->size(), QSize(260, first.height() * 3 / 4));
}

TEST_F(MainWindowTest, ExitWithPendingFilesAsksFirst) {
  Create();
  // A disabled row keeps its files.
  list.GetRow(0)->enabled = false;
  ASSERT_TRUE(list.AddFilesToRow(0, {XAString("/nowhere/a.dxf")}));
  QueueBoxAnswer(plat::MessageBoxAnswer::kCancel);
  EXPECT_FALSE(main->Exit());
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_EQ(BoxTexts()[0], "There are still files pending!\nExit 'Vedidoz converter DSP' anyway?");
  EXPECT_FALSE(plat::ui::IsQuitRequested());
  EXPECT_TRUE(main->Exit());
  EXPECT_TRUE(plat::ui::IsQuitRequested());
  plat::ui::ClearQuitRequest();
  // Nothing pending: no question.
  list.ClearPendingFiles(list.GetRow(0));
  ClearBoxes();
  EXPECT_TRUE(main->Exit());
  EXPECT_TRUE(BoxTexts().empty());
  plat::ui::ClearQuitRequest();
}

TEST_F(MainWindowTest, StatusLineShowsIdle) {
  Create();
  EXPECT_EQ(main->StatusLineText(), QStringLiteral("Status: Idle"));
  EXPECT_EQ(main->Widget()->windowTitle(), QStringLiteral("Vedidoz converter DSP"));
}

TEST_F(MainWindowTest, SettingsAreWrittenAtExitAndReadBack) {
  Create();
  QMainWindow *w = static_cast<QMainWindow *>(main->Widget());
  ShowAndFocus(w);
  w->setGeometry(40, 50, 600, 300);
  QTableView *view = main->ListCtrl().View();
  view->setColumnWidth(8, 77);
  view->setColumnWidth(2, 33);
  main->OnCommand(Dlg::kCmdFormatEmf);
  main->Shutdown();
  {
    LRegKey key(LConverterListCtrl::kWidthsKey, false);
    int32_t width = 0;
    ASSERT_TRUE(key.ReadInt("Clipboard Watch", width));
    EXPECT_EQ(width, 77);
    ASSERT_TRUE(key.ReadInt("Priority", width));
    EXPECT_EQ(width, 33);
    EXPECT_FALSE(key.ReadInt("Clipboard", width));
  }
  {
    LRegKey key(Dlg::kConfigurationKey, false);
    int32_t format = -1;
    ASSERT_TRUE(key.ReadInt("Clipboard Format", format));
    EXPECT_EQ(format, 2);
  }
  {
    LRegKey key(Dlg::kPositionKey, false);
    int32_t v = 0;
    ASSERT_TRUE(key.ReadInt("Left", v));
    EXPECT_EQ(v, 40);
    ASSERT_TRUE(key.ReadInt("Width", v));
    EXPECT_EQ(v, 600);
  }
  // The next start reads them back.
  OwnMainWindow next(prompts, engine, dir.File("Vedidoz.cvl"), dialogs, seams);
  LVedidozMainDialog &again = next.window;
  ASSERT_TRUE(again.Create());
  EXPECT_EQ(again.ClipboardFormat(), 2);
  EXPECT_EQ(again.ListCtrl().View()->columnWidth(8), 77);
  EXPECT_EQ(again.ListCtrl().View()->columnWidth(2), 33);
  EXPECT_EQ(again.ListCtrl().View()->columnWidth(0), 20);
  EXPECT_EQ(again.Widget()->geometry(), QRect(40, 50, 600, 300));
}

TEST_F(MainWindowTest, AnIncompletePositionIsIgnoredAndAFarOneComesBackOnScreen) {
  {
    LRegKey key(Dlg::kPositionKey, true);
    ASSERT_TRUE(key.WriteInt("Left", 5));
    ASSERT_TRUE(key.WriteInt("Top", 6));
    ASSERT_TRUE(key.WriteInt("Width", 500));  // no "Height"
    LRegKey config(Dlg::kConfigurationKey, true);
    ASSERT_TRUE(config.WriteInt("Clipboard Format", 9));  // outside 0..3
  }
  Create();
  EXPECT_NE(main->Widget()->geometry().topLeft(), QPoint(5, 6));
  EXPECT_EQ(main->ClipboardFormat(), 0);
  main.reset();

  {
    LRegKey key(Dlg::kPositionKey, true);
    ASSERT_TRUE(key.WriteInt("Left", 30000));
    ASSERT_TRUE(key.WriteInt("Top", -20000));
    ASSERT_TRUE(key.WriteInt("Height", 300));
  }
  OwnMainWindow next(prompts, engine, dir.File("Vedidoz.cvl"), dialogs, seams);
  LVedidozMainDialog &again = next.window;
  ASSERT_TRUE(again.Create());
  const QRect screen = plat::ui::PrimaryScreenRect();
  const QRect r = again.Widget()->geometry();
  EXPECT_EQ(r.size(), QSize(500, 300));
  EXPECT_TRUE(screen.intersects(r)) << r.x() << "," << r.y();
}

// Converts until it is told to stop.
class EndlessEngine : public IConversionEngine {
 public:
  CError Convert(LConverterJob &, const std::atomic<bool> &abort) override {
    started = true;
    while (!abort) std::this_thread::yield();
    return CError();
  }
  std::atomic<bool> started{false};
};

TEST_F(MainWindowTest, ExitAbortsTheRunningJobAndKeepsItsSource) {
  const std::string watched = dir.File("watched.dxf");
  PutFile(watched);
  EndlessEngine endless;
  OwnMainWindow second(prompts, endless, dir.File("Own.cvl"), dialogs, seams);
  LConverterCore &own = second.core;
  LVedidozMainDialog &window = second.window;
  ASSERT_TRUE(window.Create());
  {
    std::lock_guard guard(own.List().Lock());
    auto row = own.List().GetRow(0);  // the default row of a new list
    ASSERT_TRUE(row);
    row->disposalRule = 1;  // delete the source after its conversion
    ASSERT_TRUE(row->SetWatchedFiles({XAString(watched.c_str())}, nullptr));
  }
  window.Task().Signal();
  ASSERT_TRUE(PumpUntil([&] { return endless.started.load(); }));
  window.Shutdown();
  EXPECT_TRUE(std::filesystem::exists(watched));
}

class FailingEngine : public IConversionEngine {
 public:
  CError Convert(LConverterJob &, const std::atomic<bool> &) override {
    CError e;
    e.SetError("Broken file!");
    return e;
  }
};

TEST_F(MainWindowTest, ExitWhileTheWorkerWaitsForItsErrorBoxDoesNotHang) {
  FailingEngine failing;
  OwnMainWindow second(prompts, failing, dir.File("Own.cvl"), dialogs, seams);
  LConverterCore &own = second.core;
  LVedidozMainDialog &window = second.window;
  own.List().SetOpenRetryTicks(0);  // bad.dxf does not exist
  ASSERT_TRUE(window.Create());
  window.Task().SetErrorPauseTicks(0);
  ASSERT_TRUE(window.List().AddFilesToRow(0, {XAString(dir.File("bad.dxf").c_str())}));
  // The fourth failure sends the file box to this thread, which does not run it yet.
  while (plat::ui::WaitingUiCalls() == 0) std::this_thread::yield();
  window.Shutdown();
  EXPECT_FALSE(window.HasWindow());
}

TEST_F(MainWindowTest, TheStatusLineAndTheTrayAnimationFollowTheWorker) {
  LTrayIcon::AssumeTrayAvailable(true);
  EndlessEngine endless;
  OwnMainWindow second(prompts, endless, dir.File("Own.cvl"), dialogs, seams);
  LVedidozMainDialog &window = second.window;
  ASSERT_TRUE(window.Create());
  ASSERT_TRUE(window.List().AddFilesToRow(0, {XAString("/in/Logo.dxf")}));
  ASSERT_TRUE(PumpUntil([&] { return endless.started.load(); }));
  ASSERT_TRUE(PumpUntil([&] { return window.StatusLineText().startsWith("Status: Convert"); }));
  EXPECT_NE(window.Tray().GetTimerId(), 0);  // animating
  window.Task().Abort(LAbortReason::kUser);
  // The aborted file stays listed and counted.
  ASSERT_TRUE(PumpUntil([&] {
    return window.StatusLineText() ==
           QStringLiteral("Status: Idle - 1 not converted (the Pending column's tip tells why)");
  }));
  EXPECT_EQ(window.Tray().GetTimerId(), 0);
  window.Shutdown();
}

// Files pending behind an error box: the line says the conversion waits for the user and how many
// files wait, not that it is idle. Nobody answers: each box's timeout sets its file aside, and the
// list settles with both files listed instead of asking again every few seconds. Once the row's
// files are cleared the line goes back to "Idle".
TEST_F(MainWindowTest, TheStatusLineTellsWhatWaitsAndUnansweredBoxesSettle) {
  LTrayIcon::AssumeTrayAvailable(true);
  FailingEngine failing;
  OwnMainWindow second(prompts, failing, dir.File("Own.cvl"), dialogs, seams);
  LVedidozMainDialog &window = second.window;
  second.core.List().SetOpenRetryTicks(0);
  window.Task().SetErrorPauseTicks(1);
  ASSERT_TRUE(window.Create());
  ASSERT_TRUE(window.List().AddFilesToRow(0, {XAString("/in/a.dxf"), XAString("/in/b.dxf")}));
  ASSERT_TRUE(PumpUntil([&] {
    return window.StatusLineText() ==
           QStringLiteral("Status: ") + LVedidozMainDialog::kWaitingForErrorBox +
               QStringLiteral(" - 2 files waiting (stopped after an error)");
  }));
  EXPECT_EQ(window.Tray().GetTimerId(), 0);  // no animation while nothing runs
  // At any width the line shows whole or cut at its end, with the whole text as its tip.
  auto *status = qobject_cast<QLabel *>(
      plat::ui::FindItem(static_cast<QMainWindow *>(window.Widget())->centralWidget(), 1035));
  ASSERT_NE(status, nullptr);
  const QString whole = window.StatusLineText();
  const QFontMetrics metrics(status->font());
  window.Widget()->resize(window.Widget()->minimumWidth(), window.Widget()->height());
  EXPECT_LE(metrics.horizontalAdvance(status->text()), status->contentsRect().width());
  EXPECT_TRUE(status->text().endsWith(QChar(0x2026))) << status->text().toStdString();
  EXPECT_TRUE(whole.startsWith(status->text().chopped(1)));
  EXPECT_EQ(status->toolTip(), whole);
  window.Widget()->resize(2000, window.Widget()->height());
  EXPECT_EQ(status->text(), whole);
  EXPECT_TRUE(status->toolTip().isEmpty());
  // A reset of the rows does not answer the box.
  window.List().ResetRowStates();
  EXPECT_TRUE(window.List().IsErrorBoxOpen());
  for (size_t boxes = 1; boxes <= 2; ++boxes) {
    ASSERT_TRUE(PumpUntil([&] { return window.List().IsErrorBoxOpen() && window.Timer2Id(); }));
    FireTimer(window.Widget(), window.Timer2Id());  // ten seconds without an answer
  }
  ASSERT_TRUE(PumpUntil([&] {
    return window.StatusLineText() ==
           QStringLiteral("Status: Idle - 2 not converted (the Pending column's tip tells why)");
  }));
  EXPECT_EQ(window.List().GetPendingCount(), 0);
  EXPECT_FALSE(window.List().IsErrorBoxOpen());
  window.List().ClearPendingFiles();
  ASSERT_TRUE(PumpUntil([&] { return window.StatusLineText() == QStringLiteral("Status: Idle"); }));
  window.Shutdown();
}

TEST_F(MainWindowTest, AFileErrorBoxUnansweredForTenSecondsCountsAsSkip) {
  Create();
  main->SendFileError(XAString("An error occured"));
  ASSERT_EQ(dialogs.errors.size(), 1u);
  EXPECT_NE(main->Timer2Id(), 0);
  FireTimer(main->Widget(), main->Timer2Id());
  EXPECT_EQ(main->Timer2Id(), 0);
  EXPECT_FALSE(dialogs.errorOpen);
}

}  // namespace file_main_window_test

}  // namespace
}  // namespace vztest
