// The main window: the converter list under a status line, the menu bar of every command, the
// icon in the notification area while it is hidden, and the clipboard watch. The converter's core
// (the list, the worker, the hand-over server) does the work: the window starts it when it is
// created, forwards its commands and timer to it, shows what it asks through its ports and shuts
// it down at exit.
//
// Closing the window hides it to the tray (or minimises it where the desktop has no tray); only
// "Exit" ends the program, asking first while files are pending.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <QtCore/QObject>
#include <QtCore/QRect>
#include <QtGui/QIcon>

#include "app/clipboard_input.h"
#include "app/engine/converter_core.h"
#include "app/ui/list_view.h"
#include "app/ui/owned_dialogs.h"
#include "app/ui/owned_windows.h"
#include "platform/ui/window.h"
#include "values/controls/ltrayicon.h"

class QAction;
class QKeyEvent;
class QLabel;
class QMenuBar;

// Questions and messages as the program's boxes (caption "Vedidoz converter DSP").
class LBoxPrompts : public IPrompts {
 public:
  void Message(const XAString &text) override;
  bool YesNo(const XAString &text) override;
  bool RetryCancel(const XAString &text) override;
};

class LVedidozMainDialog : public plat::ui::WindowOwner, public IConverterListWindow {
 public:
  static constexpr const char *kCaption = "Vedidoz converter DSP";
  static constexpr const char *kConfigurationKey = "Vedidoz converter DSP\\Configuration";
  static constexpr const char *kPositionKey = "Vedidoz converter DSP\\Position";
  // The status while the conversion waits for the user to answer an error box.
  static constexpr const char *kWaitingForErrorBox = "Waiting for the error message to be answered";
  static constexpr const char *kExitPendingText =
      "There are still files pending!\nExit 'Vedidoz converter DSP' anyway?";
  static constexpr const char *kUpdatesText =
      "Updates of Vedidoz converter DSP come with the system's packages.\n"
      "Use the system's package manager to look for a newer version.";
  static constexpr int32_t kTimer1Ms = 125;
  static constexpr int32_t kTimer2Ms = 10000;

  // Commands.
  enum : int32_t {
    kCmdHideToTray = 32833,
    kCmdHideToTrayKey = 32784,
    kCmdOpenFiles = 32817,
    kCmdClearPending = 32777,
    kCmdLoadIntoMemory = 32836,
    kCmdEditInToval = 32826,
    kCmdSaveToDisk = 32827,
    kCmdAbort = 32803,
    kCmdDisableOutput = 32832,
    kCmdPriorityNormal = 32813,
    kCmdPriorityLow = 32814,
    kCmdExit = 32778,
    kCmdAddRow = 32779,
    kCmdDeleteRow = 32781,
    kCmdRowProperties = 32780,
    kCmdParameters = 32818,
    kCmdSuperPreviewProperties = 32837,
    kCmdPaste = 32828,
    kCmdFormatBmp = 32801,
    kCmdFormatWmf = 32805,
    kCmdFormatEmf = 32802,
    kCmdFormatAi = 32806,
    kCmdOpenPreview = 32815,
    kCmdOpenSuperPreview = 32838,
    kCmdTwoWindows = 32821,
    kCmdThreeWindows = 32822,
    kCmdManual = 32834,
    kCmdCheckForUpdates = 32831,
    kCmdAbout = 32783,
    kCmdSaveLastClipboard = 32823,
    kCmdToggleClipboardWatch = 32829,
    kCmdTrayOpen = 32772,
    kCmdTrayMinimize = 32830,
    kCmdTrayAbout = 32773,
    kCmdTrayExit = 32774,
    kCmdSystemAbout = 16,
    // The list view's context menu.
    kCmdRowOpenFiles = 32775,
    kCmdRowProperties2 = 32776,
    kCmdRowParameters = 32819,
  };

  // The core is started by Create and shut down by Shutdown (or when the window goes).
  LVedidozMainDialog(LConverterCore &core, IOwnedDialogs &dialogs, IOwnedWindowSeams &seams);
  ~LVedidozMainDialog() override;

  void SetStartMinimised(bool on) { startMinimised_ = on; }
  // The hand-over port (-1: the settings value; 0: any free port, for tests).
  void SetHandoverPort(int32_t port) { coreOptions_.handoverPort = port; }
  // How the core is started (before Create).
  LConverterCore::Options &CoreOptions() { return coreOptions_; }
  // Creates the window and starts the core (worker and server), the tray icon, timer 1 and the
  // clipboard watch; shows the window unless started minimised. False when it cannot be made.
  bool Create();
  void AddCommandLineFiles(const std::vector<LCommandLineEntry> &entries);
  void RefreshPasteState();
  // Everything at exit, in order; the window is gone afterwards.
  void Shutdown();

  // ---- Commands ----
  void OnCommand(int32_t id);
  bool IsCommandEnabled(int32_t id);
  bool IsCommandChecked(int32_t id) const;
  // Runs the command-update of every item of the menu bar.
  void UpdateMenuItems();
  // The command of a key of the program's accelerators (mainWindow: the key was meant for the
  // main window, which has a few keys of its own); 0 when none.
  static int32_t TranslateKey(int key, int modifiers, bool mainWindow);

  void HideToTray();
  void Open();
  // "Exit": asks while files are pending; true when the program is to end.
  bool Exit();
  void OnTimer(int id);

  // ---- IConverterListWindow (any thread) ----
  void SendFileError(const XAString &text) override;
  void SendError(const XAString &text) override;
  void PostRefresh() override;
  void Activate() override;
  void OpenRowProperties() override { owned_.OpenRowProperties(); }
  void LoadSelectedRow() override { owned_.LoadSelectedRow(); }

  // ---- For the application and tests ----
  LConverterCore &Core() { return core_; }
  LConverterList &List() { return list_; }
  LConverterListCtrl &ListCtrl() { return listCtrl_; }
  LOwnedWindows &Owned() { return owned_; }
  LConverterTask &Task() { return core_.Worker(); }
  LTrayIcon &Tray() { return tray_; }
  LConverterParameterManagement &ParameterSets() { return core_.Sets(); }
  LConverterListValues &Values() { return core_.Values(); }
  // A new selection: the row's parameters into the values and the row properties.
  void SelectRowParameters();
  // The whole status text (the line may show it cut short, with the whole text as its tip).
  QString StatusLineText() const;
  int32_t ClipboardFormat() const { return clipboardFormat_; }
  int32_t Priority() const { return priority_; }
  bool HasTray() const { return trayCreated_; }
  QRect InitialWindowRect() const { return initialWindow_; }
  QAction *MenuAction(int32_t id) const;
  // The clipboard changed (the watch takes it).
  void OnClipboardChanged();
  bool HasClipboardData();
  int Timer2Id() const { return timer2_; }

  // Events of the window.
  void OnMovedOrResized();
  void OnResized();
  void OnCloseRequest() { HideToTray(); }
  // The window came back from minimised.
  void OnRestored() { owned_.ShowWindows(); }

 private:
  void BuildMenuBar(QMenuBar *bar);
  // The list view shows the rows again with the list's selection (after a command on rows).
  void ShowRowsNow();
  void LoadSettings();
  // The saved placement, else centred across the top of the screen.
  void PlaceFromSettings();
  void SaveSettings();
  void SetStatusLine(const QString &text);
  // The status text into the line's width: whole when it fits, else cut at its end with the
  // whole text as the tip.
  void ShowStatusLine();
  void SetClipboardFormat(int32_t format);
  void OpenManual();
  const XAString &ManualPath();

  LConverterCore &core_;
  LConverterList &list_;
  LConverterCore::Options coreOptions_;
  bool coreStarted_ = false;
  LListFileDialogs listDialogs_;
  LConverterListCtrl listCtrl_;
  LOwnedWindows owned_;
  LClipboardInput clipboard_;
  LTrayIcon tray_;

  bool startMinimised_ = false;
  bool layoutReady_ = false;
  bool trayCreated_ = false;
  QRect initialWindow_, initialClient_, initialList_, initialStatus_, initialLine1_, initialLine2_;
  std::vector<QIcon> animation_;
  QIcon smallIcon_;
  int timer1_ = 0;
  int timer2_ = 0;
  bool inTimer_ = false;
  // What the line shows after "Status: " (the window's line starts as "Status: Idle").
  XAString shownStatus_{"Idle"};
  QString statusText_;
  bool shownConverting_ = false;  // the tray animates for it
  int32_t priority_ = 0;
  bool inViewerChain_ = false;
  // The clipboard's signal calls this object: cut when the object goes, since its window may
  // outlive it until the event loop deletes the window.
  QMetaObject::Connection clipboardWatch_;
  int32_t clipboardFormat_ = 0;
  QRect normalRect_;
  bool normalRectKnown_ = false;
  std::atomic<bool> refreshPosted_{false};
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::vector<std::pair<int32_t, QAction *>> actions_;
  bool manualLooked_ = false;
  XAString manual_;
};
