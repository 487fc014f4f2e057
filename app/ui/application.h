// The program with its windows: the start-up order (command line, controller link, single
// instance with the hand-over, splash, main window, files of the command line), the keys that
// reach the main window from every window of the program (with the Ctrl+Alt+A, Ctrl+Alt+P
// sequence that only refreshes the paste state), and the shutdown at exit.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QtCore/QObject>

#include "app/converter_list.h"
#include "app/ui/main_dialog.h"
#include "app/ui/owned_windows.h"
#include "controller/lqzdspdll.h"
#include "platform/posix/named_lock.h"
#include "platform/ui/program_keys.h"
#include "values/controls/lsplashscreen.h"

// Shows the core's message boxes as the window system's boxes, on the UI thread (a worker
// thread waits for the answer).
void InstallMessageBoxes();

class LVedidozUiApp : public QObject {
 public:
  static constexpr int32_t kSplashBitmap = 1055;
  static constexpr int32_t kSplashMs = 2400;

  LVedidozUiApp();
  ~LVedidozUiApp() override;

  // Tests: the engine the worker runs (default: the real engine), the dialogs, the seams, the
  // hand-over port (0: any free port; default: the setting) and the folder of the instance lock.
  void SetEngine(std::unique_ptr<IConversionEngine> engine) { engine_ = std::move(engine); }
  // Where the list file is (default: beside the program, else the per-user data folder).
  void SetListFilePath(const std::string &path) { listFilePath_ = path; }
  void SetDialogs(IOwnedDialogs *dialogs) { dialogs_ = dialogs; }
  void SetSeams(IOwnedWindowSeams *seams) { seams_ = seams; }
  void SetHandoverPort(int32_t port) { handoverPort_ = port; }
  void SetLockFolder(const std::string &folder) { lockFolder_ = folder; }
  // The instance lock, already held: the start before the windows claimed it (the hand-over
  // found no running copy), so this start is the first copy.
  void AdoptInstanceLock(plat::NamedLock lock) {
    lock_ = std::move(lock);
    ownsLock_ = lock_.IsLocked();
  }
  void SetShowSplash(bool on) { showSplash_ = on; }
  // The controller link of the process is shut down at exit (once per process: tests that start
  // the program several times keep it).
  void SetShutDownLinkAtExit(bool on) { shutDownLink_ = on; }

  // The start: false ends the program (after ExitInstance). True without a main window when the
  // files were handed to the running instance.
  bool InitInstance(const std::string &programPath, const std::vector<std::string> &arguments);
  // At the end of the loop: the main window shut down, the instance lock released.
  void ExitInstance();
  // Start-up, the event loop and the end; the exit code.
  int Run(const std::string &programPath, const std::vector<std::string> &arguments);
  // The end that follows is a signal's: the list is saved with the files still pending
  // (LConverterList::SetKeepPendingFiles).
  void KeepPendingFilesAtExit();

  LVedidozMainDialog *MainDialog() { return mainCreated_ ? dialog_.get() : nullptr; }
  // The converter's core once the start made it (null before and after a hand-over).
  LConverterCore *Core() { return core_.get(); }
  bool IsSequenceArmed() const { return armed_; }
  bool OwnsInstanceLock() const { return ownsLock_; }

 private:
  // A key of any window that the focused window did not take as one of its own.
  bool OnProgramKey(QWidget *target, int key, int modifiers);

  LBoxPrompts prompts_;
  std::unique_ptr<IConversionEngine> engine_;
  std::string listFilePath_;
  std::unique_ptr<LConverterCore> core_;
  IOwnedDialogs *dialogs_ = nullptr;
  IOwnedWindowSeams *seams_ = nullptr;
  // The program's own windows behind the seams when the caller gives none.
  std::unique_ptr<IOwnedWindowSeams> windowSeams_;
  // The program's own dialogs when the caller gives none.
  std::unique_ptr<IOwnedDialogs> ownDialogs_;
  std::unique_ptr<LVedidozMainDialog> dialog_;
  LQZDspDll link_;
  plat::NamedLock lock_;
  LSplashScreen splash_;
  std::string lockFolder_;
  int32_t handoverPort_ = -1;
  bool showSplash_ = true;
  bool shutDownLink_ = true;
  bool mainCreated_ = false;
  bool armed_ = false;
  bool ownsLock_ = false;
  plat::ui::ProgramKeys keys_{[this](QWidget *target, int key, int modifiers) {
    return OnProgramKey(target, key, modifiers);
  }};
};
