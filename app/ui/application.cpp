#include "app/ui/application.h"

#include <algorithm>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include "app/engine/vedidoz_cvtctx.h"
#include "app/handover.h"
#include "app/previews/cvtpars_window.h"
#include "app/previews/window_seams.h"
#include "app/ui/owned_dialogs.h"
#include "app/vedidoz_app.h"
#include "controller/sendtask.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui_hooks.h"
#include "values/controls/lframedialog.h"

namespace {

plat::MessageBoxAnswer ShowOnUiThread(const char *text, const char *title,
                                      plat::MessageBoxIcon icon, plat::MessageBoxButtons buttons) {
  QMessageBox box(GetMainWindow());
  box.setWindowTitle(plat::ui::FromAnsi(title));
  // Lines end with '\r' or "\r\n" in the program's texts.
  QString body = plat::ui::FromAnsi(text);
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
  box.setTextFormat(Qt::PlainText);
  box.setText(body);
  switch (icon) {
    case plat::MessageBoxIcon::kError:
      box.setIcon(QMessageBox::Critical);
      break;
    case plat::MessageBoxIcon::kQuestion:
      box.setIcon(QMessageBox::Question);
      break;
    case plat::MessageBoxIcon::kInformation:
      box.setIcon(QMessageBox::Information);
      break;
    default:
      box.setIcon(QMessageBox::Warning);
      break;
  }
  switch (buttons) {
    case plat::MessageBoxButtons::kOk:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case plat::MessageBoxButtons::kOkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case plat::MessageBoxButtons::kYesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    case plat::MessageBoxButtons::kYesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
    case plat::MessageBoxButtons::kRetryCancel:
      box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
      break;
  }
  switch (box.exec()) {
    case QMessageBox::Ok:
      return plat::MessageBoxAnswer::kOk;
    case QMessageBox::Cancel:
      return plat::MessageBoxAnswer::kCancel;
    case QMessageBox::Yes:
      return plat::MessageBoxAnswer::kYes;
    case QMessageBox::No:
      return plat::MessageBoxAnswer::kNo;
    case QMessageBox::Retry:
      return plat::MessageBoxAnswer::kRetry;
    default:
      return buttons == plat::MessageBoxButtons::kOk ? plat::MessageBoxAnswer::kOk
                                                     : plat::MessageBoxAnswer::kCancel;
  }
}

plat::MessageBoxAnswer BoxHook(void *, const char *text, const char *title,
                               plat::MessageBoxIcon icon, plat::MessageBoxButtons buttons) {
  plat::MessageBoxAnswer answer = plat::MessageBoxAnswer::kNone;
  const std::string t = text ? text : "", c = title ? title : "";
  (void)plat::ui::SendToUiThread(
      [&] { answer = ShowOnUiThread(t.c_str(), c.c_str(), icon, buttons); });
  return answer;
}

void AppBox(const char *text, plat::MessageBoxIcon icon = plat::MessageBoxIcon::kWarning) {
  (void)plat::ShowMessageBox(text, LVedidozApp::kAppName, icon, plat::MessageBoxButtons::kOk);
}

}  // namespace

void InstallMessageBoxes() {
  plat::SetMessageBoxHook(&BoxHook, nullptr);
}

LVedidozUiApp::LVedidozUiApp() = default;

LVedidozUiApp::~LVedidozUiApp() {
  if (qApp) qApp->removeEventFilter(this);
}

bool LVedidozUiApp::InitInstance(const std::string &programPath,
                                 const std::vector<std::string> &arguments) {
  const LCommandLine line = LVedidozApp::ParseCommandLine(arguments);
  const XAString usage = LVedidozApp::UsageText(programPath.c_str());
  if (line.outcome == LCommandLine::Outcome::kUsage) {
    AppBox(usage.Text());
    return false;
  }
  if (line.outcome == LCommandLine::Outcome::kInvalid) {
    XAString text(LVedidozApp::kInvalidOptionText);
    text.Append(usage);
    AppBox(text.Text());
    return false;
  }
  // Paths that name nothing and folders without a file to read are told in one message; a start
  // that takes nothing has failed.
  std::vector<LCommandLineEntry> entries = line.entries;
  if (const XAString untaken = LConverterList::TakeOutEntriesWithoutFiles(entries);
      !untaken.IsEmpty()) {
    AppBox(untaken.Text());
    if (entries.empty()) return false;
  }
  // Discovery starts now, so that the controllers are known by the first conversion.
  (void)link_.Init();

  // The hand-over port is the setting's (the running copy listens there).
  const uint16_t port =
      handoverPort_ >= 0 ? static_cast<uint16_t>(handoverPort_) : HandoverPortFromSettings();
  // A lock adopted from the start before the windows: this is the first copy already.
  if (!ownsLock_) {
    if (!lockFolder_.empty()) (void)lock_.Open(LVedidozApp::kInstanceLockName, lockFolder_.c_str());
    LHandoverMessage message;
    message.startMinimised = line.startMinimised;
    message.entries = entries;
    const LVedidozApp::InstanceResult instance = LVedidozApp::ClaimSingleInstance(
        lock_,
        [&] { return ForwardToRunningInstance(message, PublishedHandoverPort(lock_, port)); },
        [](const char *text) { AppBox(text, plat::MessageBoxIcon::kError); });
    if (instance == LVedidozApp::InstanceResult::kForwarded) return true;
    if (instance == LVedidozApp::InstanceResult::kRefused) return false;
    ownsLock_ = true;
  }

  if (showSplash_) (void)splash_.Show(kSplashBitmap, kSplashMs);

  // The core: the test's engine when it gave one, else the real engine.
  if (!core_) core_ = std::make_unique<LConverterCore>(prompts_, engine_.get());
  LConverterList &list = core_->List();
  if (!listFilePath_.empty()) list.SetListFilePath(listFilePath_.c_str());

  LPreviewWindowSeams *ownSeams = nullptr;
  if (!seams_ && !windowSeams_) {
    auto windows = std::make_unique<LPreviewWindowSeams>();
    // Up to three conversion-parameters windows, reporting to the list; the set names come from
    // the main window's sets.
    windows->SetParameterWindowFactory(MakeCvtParsWindowFactory(&list),
                                       [this] { return core_->Sets().GetNames(); });
    LPreviewWindowSeams *seams = windows.get();
    list.SetParameterWindowClosedHandler([seams](int32_t index) {
      if (seams->Parameters() != nullptr) seams->Parameters()->OnWindowClosed(index);
    });
    // Each window edits the row it was opened for, named in its title.
    list.SetParameterWindowActivatedHandler([seams](int32_t index) -> const void * {
      return seams->Parameters() != nullptr ? seams->Parameters()->OnWindowActivated(index)
                                            : nullptr;
    });
    const auto indexOf = [&list](const void *row) {
      std::lock_guard guard(list.Lock());
      for (int32_t i = 0; i < list.GetRowCount(); ++i) {
        if (list.GetRow(i).get() == row) return i;
      }
      return -1;
    };
    windows->SetParameterRowNamer([indexOf](const void *row) {
      const int32_t i = indexOf(row);
      return i >= 0 ? XAString::Format("Row %d", static_cast<int>(i + 1)) : XAString();
    });
    windows->SetParameterRowPlaces(indexOf, [&list](int32_t index) -> const void * {
      std::lock_guard guard(list.Lock());
      return index < list.GetRowCount() ? list.GetRow(index).get() : nullptr;
    });
    ownSeams = seams;
    windowSeams_ = std::move(windows);
  }
  // Named sets saved, deleted or imported: the parameter windows and an open Row Properties
  // window follow the list of names.
  list.SetParameterNamesHandler([this, ownSeams] {
    if (ownSeams != nullptr && ownSeams->Parameters() != nullptr)
      ownSeams->Parameters()->SetParameterSetNames(core_->Sets().GetNames());
    if (mainCreated_ && dialog_) dialog_->Owned().FollowParameterNames();
  });
  IOwnedWindowSeams &seams = seams_ ? *seams_ : *windowSeams_;
  core_->Engine().SetPreview(seams.PreviewSink());
  if (!dialogs_ && !ownDialogs_) ownDialogs_ = std::make_unique<LOwnedDialogs>(&link_);
  dialog_ =
      std::make_unique<LVedidozMainDialog>(*core_, dialogs_ ? *dialogs_ : *ownDialogs_, seams);
  dialog_->SetStartMinimised(line.startMinimised);
  dialog_->SetHandoverPort(port);
  // The worker's end shuts the controller link down when the program's end does.
  dialog_->CoreOptions().shutdownLinkAtEnd = shutDownLink_;
  if (!dialog_->Create()) {
    dialog_.reset();
    AppBox("Can't create main dialog!");
    return false;
  }
  mainCreated_ = true;
  // The later starts of this account find the port here, whichever one the copy got.
  if (core_->IsServing()) (void)PublishHandoverPort(lock_, core_->HandoverPort());
  if (!entries.empty()) dialog_->AddCommandLineFiles(entries);
  keys_.Install();
  return true;
}

void LVedidozUiApp::ExitInstance() {
  keys_.Remove();
  const bool hadWindows = mainCreated_;
  if (mainCreated_) {
    dialog_->Shutdown();
    mainCreated_ = false;
  }
  if (core_) {
    core_->List().SetParameterWindowClosedHandler({});
    core_->List().SetParameterWindowActivatedHandler({});
    core_->List().SetParameterNamesHandler({});
  }
  // The worker has stopped: the super preview goes while its GL context and the settings exist.
  ReleaseProgramSuperPreview();
  splash_.DestroyWindow();
  if (ownsLock_) {
    lock_.Unlock();
    ownsLock_ = false;
  }
  // Calls from other threads onto the windows end here (a start that only handed its files over
  // made none).
  if (hadWindows) plat::ui::BeginUiShutdown();
  // The controller link ends before static destruction takes the socket layer away under it.
  if (shutDownLink_) ShutdownSendAndDsp();
}

void LVedidozUiApp::KeepPendingFilesAtExit() {
  if (core_) core_->List().SetKeepPendingFiles(true);
}

int LVedidozUiApp::Run(const std::string &programPath, const std::vector<std::string> &arguments) {
  if (!InitInstance(programPath, arguments)) {
    ExitInstance();
    return 1;
  }
  int code = 0;
  // A start that handed its files over has no window and ends at once.
  if (mainCreated_) code = QApplication::exec();
  ExitInstance();
  return code;
}

bool LVedidozUiApp::OnProgramKey(QWidget *target, int k, int mods) {
  if (!mainCreated_) return false;
  const int ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
  if (k == Qt::Key_A && mods == ctrlAlt) {
    armed_ = true;
  } else if (k == Qt::Key_P && mods == ctrlAlt && armed_) {
    armed_ = false;
    dialog_->RefreshPasteState();
    return true;
  } else {
    armed_ = false;
  }
  QWidget *main = dialog_->Widget();
  const bool forMain = target && main && target->window() == main;
  const int32_t command = LVedidozMainDialog::TranslateKey(k, mods, forMain);
  if (command == 0) return false;
  dialog_->OnCommand(command);
  return true;
}
