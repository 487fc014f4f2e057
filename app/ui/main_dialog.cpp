#include "app/ui/main_dialog.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <QtCore/QTimerEvent>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtGui/QCloseEvent>
#include <QtGui/QDesktopServices>
#include <QtGui/QFontMetrics>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QTableView>

#include "app/ui/clipboard_source.h"
#include "app/ui/manual.h"
#include "platform/posix/os_path.h"
#include "platform/ui/resources.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui_hooks.h"
#include "system/lregkey.h"
#include "system/sysclock.h"
#include "values/controls/lframedialog.h"
#include "values/controls/placement.h"

namespace {

constexpr int32_t kTrayCallbackMessage = 0x8001;  // the first application message
constexpr int32_t kTrayMenuId = 1002;

// The program's accelerators: table 1048 reaches the main window from every window of the
// program, the main window's own keys only from the main window.
struct Accelerator {
  int key;
  int modifiers;
  int32_t command;
};
constexpr int kCtrl = Qt::ControlModifier;
constexpr int kAlt = Qt::AltModifier;
const Accelerator kProgramKeys[] = {
    {Qt::Key_W, kCtrl, 32784},        {Qt::Key_O, kCtrl, 32817},
    {Qt::Key_0, kCtrl, 32777},        {Qt::Key_L, kCtrl, 32836},
    {Qt::Key_E, kCtrl, 32826},        {Qt::Key_S, kCtrl, 32827},
    {Qt::Key_A, kCtrl, 32803},        {Qt::Key_Z, kCtrl, 32832},
    {Qt::Key_F8, 0, 32832},           {Qt::Key_Q, kCtrl, 32778},
    {Qt::Key_R, kCtrl, 32780},        {Qt::Key_P, kCtrl, 32818},
    {Qt::Key_P, kCtrl | kAlt, 32818}, {Qt::Key_G, kCtrl | kAlt, 32837},
    {Qt::Key_F, kCtrl | kAlt, 32838}, {Qt::Key_2, kCtrl, 32821},
    {Qt::Key_3, kCtrl, 32822},        {Qt::Key_F1, 0, 32834},
    {Qt::Key_M, kAlt, 32834},         {Qt::Key_I, kCtrl, 32783},
    {Qt::Key_A, kAlt, 32783},         {Qt::Key_S, kCtrl | kAlt, 32823},
    {Qt::Key_C, kCtrl | kAlt, 32829},
};
const Accelerator kMainWindowKeys[] = {
    {Qt::Key_V, kCtrl, 32828},
    {Qt::Key_D, kCtrl, 32815},
    // Where no window manager closes the window, Alt+F4 reaches the program.
    {Qt::Key_F4, kAlt, 32833},
};

bool IsSelectedCommand(int32_t id) {
  return id == 32817 || id == 32777 || id == 32781 || id == 32780 || id == 32818;
}

class MainWidget : public QMainWindow, public plat::ui::OwnedWidget {
 public:
  explicit MainWidget(LVedidozMainDialog *owner) : QMainWindow(nullptr), OwnedWidget(owner) {}

 private:
  LVedidozMainDialog *Dlg() const { return static_cast<LVedidozMainDialog *>(Owner()); }
  void closeEvent(QCloseEvent *e) override {
    e->ignore();
    if (Dlg()) Dlg()->OnCloseRequest();
  }
  void timerEvent(QTimerEvent *e) override {
    if (Dlg()) Dlg()->OnTimer(e->timerId());
  }
  void moveEvent(QMoveEvent *e) override {
    QMainWindow::moveEvent(e);
    if (Dlg()) Dlg()->OnMovedOrResized();
  }
  void resizeEvent(QResizeEvent *e) override {
    QMainWindow::resizeEvent(e);
    if (Dlg()) {
      Dlg()->OnMovedOrResized();
      Dlg()->OnResized();
    }
  }
  // Restored from the taskbar (where there is no tray): the windows hidden with it come back.
  void changeEvent(QEvent *e) override {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && Dlg() && isVisible() && !isMinimized())
      Dlg()->OnRestored();
  }
  // Enter and Escape do nothing here.
  void keyPressEvent(QKeyEvent *e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape) {
      e->accept();
      return;
    }
    QMainWindow::keyPressEvent(e);
  }
};

}  // namespace

void LBoxPrompts::Message(const XAString &text) {
  (void)plat::ShowMessageBox(text.Text(), LVedidozMainDialog::kCaption,
                             plat::MessageBoxIcon::kWarning, plat::MessageBoxButtons::kOk);
}

bool LBoxPrompts::YesNo(const XAString &text) {
  return plat::ShowMessageBox(text.Text(), LVedidozMainDialog::kCaption,
                              plat::MessageBoxIcon::kWarning,
                              plat::MessageBoxButtons::kYesNo) == plat::MessageBoxAnswer::kYes;
}

bool LBoxPrompts::RetryCancel(const XAString &text) {
  return plat::ShowMessageBox(
             text.Text(), LVedidozMainDialog::kCaption, plat::MessageBoxIcon::kError,
             plat::MessageBoxButtons::kRetryCancel) == plat::MessageBoxAnswer::kRetry;
}

LVedidozMainDialog::LVedidozMainDialog(LConverterCore &core, IOwnedDialogs &dialogs,
                                       IOwnedWindowSeams &seams)
    : core_(core),
      list_(core.List()),
      listCtrl_(list_),
      owned_(list_, dialogs, seams),
      clipboard_(list_) {
  owned_.SetParameterSets(&core_.Sets());
  listCtrl_.SetSelectionHandler([this] { SelectRowParameters(); });
  listCtrl_.SetCommandHandler([this](int32_t id) {
    switch (id) {
      case kCmdRowOpenFiles:
        OnCommand(kCmdOpenFiles);
        break;
      case kCmdClearPending:
        OnCommand(kCmdClearPending);
        break;
      case kCmdRowProperties2:
        OnCommand(kCmdRowProperties);
        break;
      case kCmdRowParameters:
        OnCommand(kCmdParameters);
        break;
      default:
        break;
    }
  });
}

LVedidozMainDialog::~LVedidozMainDialog() {
  QObject::disconnect(clipboardWatch_);
  // The core calls no window that is gone.
  list_.SetWindow(nullptr);
  if (coreStarted_) (void)core_.Shutdown();
  list_.SetDialogs(nullptr);
  DestroyWindow();
}

bool LVedidozMainDialog::Create() {
  if (HasWindow()) return false;
  const res::DialogTemplate *t = res::FindDialog(1006);
  if (!t) return false;
  auto *w = new MainWidget(this);
  AttachWidget(w, w);
  w->setWindowTitle(QString::fromLatin1(kCaption));
  auto *client = new QWidget(w);
  const bool built = plat::ui::BuildDialogItems(
      *t, client, [this](const res::DialogItem &item, QWidget *parent) -> QWidget * {
        return item.id == 1012 ? listCtrl_.Create(parent) : nullptr;
      });
  if (!built) {
    DestroyWindow();
    return false;
  }
  const QSize clientSize = client->size();
  w->setCentralWidget(client);
  BuildMenuBar(w->menuBar());
  w->resize(clientSize.width(), clientSize.height() + w->menuBar()->sizeHint().height());
  SetMainWindow(w);
  listDialogs_.SetParent(w);
  owned_.SetMainWindow(w);

  smallIcon_ = plat::ui::LoadResourceIcon(1002);
  QIcon big = plat::ui::LoadResourceIcon(128);
  big.addPixmap(smallIcon_.pixmap(16, 16));
  w->setWindowIcon(big);
  trayCreated_ =
      tray_.Create(kTrayCallbackMessage, kCaption, smallIcon_, kTrayMenuId, kCmdTrayOpen);
  tray_.SetCommandHandler([this](int32_t id) { OnCommand(id); });
  // The tray's items follow the rules of the menu bar's (Manual only when there is one).
  tray_.SetCommandStateHandler([this](int32_t id) { return IsCommandEnabled(id); });
  for (int32_t id = 1059; id <= 1062; ++id) animation_.push_back(plat::ui::LoadResourceIcon(id));

  // The core reads the list file (a list read in part is told), binds the parameter
  // windows' values to the selected row and starts the worker and the hand-over server.
  (void)core_.Start(this, &listDialogs_, coreOptions_);
  coreStarted_ = true;
  if (!core_.IsConverting()) std::fprintf(stderr, "Cannot start the conversion worker!\n");
  if (!core_.IsServing()) std::fprintf(stderr, "Cannot listen for hand-overs!\n");
  // The main window stands where it opens before the stage previews are laid out beside it.
  initialWindow_ = w->geometry();
  PlaceFromSettings();
  owned_.Init(startMinimised_);
  listCtrl_.RefreshRows();
  if (list_.GetSelectedIndex() >= 0) listCtrl_.SelectIndex(list_.GetSelectedIndex());
  SelectRowParameters();

  initialClient_ = client->rect();
  initialList_ = listCtrl_.Widget()->geometry();
  if (QWidget *s = plat::ui::FindItem(client, 1035)) initialStatus_ = s->geometry();
  if (QWidget *l = plat::ui::FindItem(client, 1051)) initialLine1_ = l->geometry();
  if (QWidget *l = plat::ui::FindItem(client, 1050)) initialLine2_ = l->geometry();
  layoutReady_ = true;
  w->setMinimumSize(260, initialWindow_.height() * 3 / 4);
  OnMovedOrResized();

  LoadSettings();
  if (auto *status = static_cast<QLabel *>(plat::ui::FindItem(client, 1035))) {
    QFont f = status->font();
    f.setPixelSize(16);  // 12 points at 96 dots per inch
    status->setFont(f);
    if (statusText_.isEmpty()) statusText_ = status->text();
    ShowStatusLine();
  }
  if (!startMinimised_) {
    w->show();
  } else if (!trayCreated_) {
    // Without a notification area a hidden window could not be found again.
    w->showMinimized();
  }
  timer1_ = w->startTimer(kTimer1Ms);
  if (!inViewerChain_) {
    inViewerChain_ = true;
    if (QClipboard *c = QGuiApplication::clipboard())
      clipboardWatch_ =
          QObject::connect(c, &QClipboard::dataChanged, w, [this] { OnClipboardChanged(); });
  }
  return true;
}

void LVedidozMainDialog::BuildMenuBar(QMenuBar *bar) {
  if (!plat::ui::LoadResourceMenuBar(1047, bar)) return;
  // The window menu's "About" item.
  if (const char *about = plat::ui::LoadResourceString(101); about && *about) {
    QMenu *help = bar->actions().isEmpty() ? nullptr : bar->actions().last()->menu();
    if (help) {
      help->addSeparator();
      help->addAction(plat::ui::FromAnsi(about))->setData(kCmdSystemAbout);
    }
  }
  // The command items of every popup, nested ones too; the command update runs when a popup
  // of the bar opens.
  std::vector<QMenu *> menus;
  for (QAction *top : bar->actions()) {
    if (QMenu *m = top->menu()) {
      menus.push_back(m);
      QObject::connect(m, &QMenu::aboutToShow, bar, [this] { UpdateMenuItems(); });
    }
  }
  for (size_t i = 0; i < menus.size(); ++i) {
    for (QAction *a : menus[i]->actions()) {
      if (QMenu *nested = a->menu()) {
        menus.push_back(nested);
      } else if (!a->isSeparator() && a->data().toInt() != kCmdSystemAbout) {
        actions_.emplace_back(a->data().toInt(), a);
      }
    }
  }
  QObject::connect(bar, &QMenuBar::triggered, bar, [this](QAction *a) {
    if (const int32_t id = a->data().toInt(); id != 0) OnCommand(id);
  });
}

QAction *LVedidozMainDialog::MenuAction(int32_t id) const {
  for (const auto &[command, action] : actions_) {
    if (command == id) return action;
  }
  return nullptr;
}

void LVedidozMainDialog::UpdateMenuItems() {
  for (const auto &[id, action] : actions_) {
    action->setEnabled(IsCommandEnabled(id));
    const bool checkable = id == kCmdPriorityNormal || id == kCmdPriorityLow ||
                           id == kCmdFormatBmp || id == kCmdFormatWmf || id == kCmdFormatEmf ||
                           id == kCmdFormatAi;
    action->setCheckable(checkable);
    if (checkable) action->setChecked(IsCommandChecked(id));
  }
}

bool LVedidozMainDialog::IsCommandEnabled(int32_t id) {
  if (IsSelectedCommand(id)) return listCtrl_.GetSelectedIndex() >= 0;
  if (id == kCmdPaste) return HasClipboardData();
  if (id == kCmdManual) return !ManualPath().IsEmpty();
  return true;
}

bool LVedidozMainDialog::IsCommandChecked(int32_t id) const {
  switch (id) {
    case kCmdPriorityNormal:
      return priority_ == 0;
    case kCmdPriorityLow:
      return priority_ == 2;
    case kCmdFormatBmp:
      return clipboardFormat_ == 0;
    case kCmdFormatWmf:
      return clipboardFormat_ == 1;
    case kCmdFormatEmf:
      return clipboardFormat_ == 2;
    case kCmdFormatAi:
      return clipboardFormat_ == 3;
    default:
      return false;
  }
}

int32_t LVedidozMainDialog::TranslateKey(int key, int modifiers, bool mainWindow) {
  const int mods =
      modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
  for (const Accelerator &a : kProgramKeys) {
    if (a.key == key && a.modifiers == mods) return a.command;
  }
  if (mainWindow) {
    for (const Accelerator &a : kMainWindowKeys) {
      if (a.key == key && a.modifiers == mods) return a.command;
    }
  }
  return 0;
}

void LVedidozMainDialog::OnCommand(int32_t id) {
  if (!IsCommandEnabled(id)) return;
  switch (id) {
    case kCmdHideToTray:
    case kCmdHideToTrayKey:
      HideToTray();
      break;
    case kCmdOpenFiles:
      (void)list_.OpenFiles();
      break;
    case kCmdClearPending:
      list_.ClearPendingFiles();
      break;
    case kCmdLoadIntoMemory:
      (void)list_.ReconvertWithOptions(true, false, false);
      break;
    case kCmdEditInToval:
      (void)list_.ReconvertWithOptions(false, true, false);
      break;
    case kCmdSaveToDisk:
      (void)list_.ReconvertWithOptions(false, false, true);
      break;
    case kCmdAbort:
      Task().Abort(LAbortReason::kUser);
      break;
    case kCmdDisableOutput:
      Task().DisableLaserOutput();
      break;
    case kCmdPriorityNormal:
    case kCmdPriorityLow: {
      const int32_t priority = id == kCmdPriorityLow ? 2 : 0;
      if (priority == priority_) break;
      // Most accounts may lower a thread's priority but not raise it again: rather than a low
      // priority for good, the user hears why it is not available and Normal stays checked.
      if (!Task().SetPriority(priority == 2 ? LWorkerPriority::kLow : LWorkerPriority::kNormal)) {
        (void)plat::ShowMessageBox(Task().PriorityNotice().Text(), kCaption,
                                   plat::MessageBoxIcon::kInformation,
                                   plat::MessageBoxButtons::kOk);
        UpdateMenuItems();
        break;
      }
      priority_ = priority;
      UpdateMenuItems();
      break;
    }
    case kCmdExit:
    case kCmdTrayExit:
      (void)Exit();
      break;
    case kCmdAddRow:
      // The list opens the row properties through OpenRowProperties.
      if (list_.OnAddRow()) ShowRowsNow();
      break;
    case kCmdDeleteRow:
      if (list_.OnDeleteRow()) ShowRowsNow();
      break;
    case kCmdRowProperties:
      owned_.OpenRowProperties();
      break;
    case kCmdParameters:
      owned_.OpenParametersWindow();
      break;
    case kCmdSuperPreviewProperties:
      owned_.OpenSuperPreview(true);
      break;
    case kCmdOpenSuperPreview:
      owned_.OpenSuperPreview(false);
      break;
    case kCmdPaste: {
      LQtClipboardSource source;
      if (clipboard_.TakeClipboard(source, clipboardFormat_, false)) Task().Signal();
      break;
    }
    case kCmdFormatBmp:
      SetClipboardFormat(0);
      break;
    case kCmdFormatWmf:
      SetClipboardFormat(1);
      break;
    case kCmdFormatEmf:
      SetClipboardFormat(2);
      break;
    case kCmdFormatAi:
      SetClipboardFormat(3);
      break;
    case kCmdOpenPreview:
      owned_.Seams().OpenPreviewWindow();
      break;
    case kCmdTwoWindows:
      owned_.Seams().HidePreviewWindows();
      owned_.Seams().SetDefaultTwoPreviewWindows();
      owned_.Seams().ShowPreviewWindows();
      break;
    case kCmdThreeWindows:
      owned_.Seams().HidePreviewWindows();
      owned_.Seams().SetDefaultThreePreviewWindows();
      owned_.Seams().ShowPreviewWindows();
      break;
    case kCmdManual:
      OpenManual();
      break;
    case kCmdCheckForUpdates:
      (void)plat::ShowMessageBox(kUpdatesText, kCaption, plat::MessageBoxIcon::kInformation,
                                 plat::MessageBoxButtons::kOk);
      break;
    case kCmdAbout:
    case kCmdTrayAbout:
    case kCmdSystemAbout:
      owned_.ShowAboutBox();
      break;
    case kCmdToggleClipboardWatch:
      list_.ToggleClipboardWatch();
      owned_.LoadSelectedRow();
      break;
    case kCmdSaveLastClipboard:
      (void)list_.SaveLastClipboardConversion();
      break;
    case kCmdTrayOpen:
      Open();
      break;
    case kCmdTrayMinimize:
      owned_.HideWindows();
      if (Widget()) Widget()->hide();
      break;
    default:
      break;
  }
}

void LVedidozMainDialog::SetClipboardFormat(int32_t format) {
  if (format == clipboardFormat_) return;
  clipboardFormat_ = format;
  LQtClipboardSource source;
  if (clipboard_.TakeClipboard(source, clipboardFormat_, true)) Task().Signal();
  UpdateMenuItems();
}

bool LVedidozMainDialog::HasClipboardData() {
  LQtClipboardSource source;
  for (LClipFormat f : {LClipFormat::kBmp, LClipFormat::kWmf, LClipFormat::kEmf, LClipFormat::kAi})
    if (source.Has(f)) return true;
  return false;
}

void LVedidozMainDialog::OnClipboardChanged() {
  if (!inViewerChain_) return;
  LQtClipboardSource source;
  if (clipboard_.TakeClipboard(source, clipboardFormat_, true)) Task().Signal();
}

const XAString &LVedidozMainDialog::ManualPath() {
  // Looked up once per run, at the first command or menu update that asks.
  if (!manualLooked_) {
    manual_ = FindManual();
    manualLooked_ = true;
  }
  return manual_;
}

void LVedidozMainDialog::OpenManual() {
  const XAString manual = ManualPath();
  if (manual.IsEmpty()) return;
  std::string os;
  if (!plat::ToOsPath(manual.Text(), os)) return;
  (void)QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(os)));
}

void LVedidozMainDialog::HideToTray() {
  owned_.HideWindows();
  QWidget *w = Widget();
  if (!w) return;
  // Without a notification area the window could not be found again: it is minimised instead.
  if (trayCreated_) {
    w->hide();
  } else {
    w->showMinimized();
  }
}

void LVedidozMainDialog::Open() {
  QWidget *w = Widget();
  if (!w) return;
  if (w->isMinimized()) w->showNormal();
  w->show();
  owned_.ShowWindows();
  w->raise();
  w->activateWindow();
  if (listCtrl_.Widget()) listCtrl_.Widget()->setFocus(Qt::OtherFocusReason);
}

bool LVedidozMainDialog::Exit() {
  if (list_.GetPendingCount() > 0 &&
      plat::ShowMessageBox(kExitPendingText, kCaption, plat::MessageBoxIcon::kWarning,
                           plat::MessageBoxButtons::kOkCancel) != plat::MessageBoxAnswer::kOk) {
    return false;
  }
  plat::ui::RequestQuit(0);
  QCoreApplication::exit(0);
  return true;
}

void LVedidozMainDialog::SelectRowParameters() {
  list_.SelectRowParameters();
  owned_.LoadSelectedRow();
  owned_.ParametersShowSelectedRow();
}

void LVedidozMainDialog::RefreshPasteState() {
  owned_.RefreshPasteState();
}

void LVedidozMainDialog::AddCommandLineFiles(const std::vector<LCommandLineEntry> &entries) {
  list_.AddCommandLineFiles(entries);
  Task().Signal();
  listCtrl_.RefreshRows();
}

QString LVedidozMainDialog::StatusLineText() const {
  return statusText_;
}

void LVedidozMainDialog::SetStatusLine(const QString &text) {
  statusText_ = text;
  ShowStatusLine();
}

void LVedidozMainDialog::ShowStatusLine() {
  auto *status = qobject_cast<QLabel *>(plat::ui::FindItem(
      Widget() ? static_cast<QMainWindow *>(Widget())->centralWidget() : nullptr, 1035));
  if (!status) return;
  const QFontMetrics metrics(status->font());
  const int room = status->contentsRect().width();
  const bool fits = metrics.horizontalAdvance(statusText_) <= room;
  status->setText(fits ? statusText_ : metrics.elidedText(statusText_, Qt::ElideRight, room));
  status->setToolTip(fits ? QString() : statusText_);
}

void LVedidozMainDialog::OnTimer(int id) {
  if (inTimer_) return;
  inTimer_ = true;
  if (id == timer1_ && timer1_ != 0) {
    XAString status = Task().GetStatusText();
    // Without a conversion the line says why pending files wait (an error box waiting for the
    // user, rows stopped or switched off) and how many files the rows set aside, rather than a
    // bare "Idle"; the tray animates only while a conversion runs.
    const bool converting = !status.IsEmpty();
    if (!converting) {
      status = list_.IsErrorBoxOpen() ? XAString(kWaitingForErrorBox) : XAString("Idle");
      const XAString waiting = list_.GetWaitingText();
      if (!waiting.IsEmpty()) {
        status.AppendText(" - ");
        status.Append(waiting);
      }
    }
    if (!status.EqualsText(shownStatus_.Text())) {
      SetStatusLine(QStringLiteral("Status: ") + plat::ui::FromAnsi(status));
      if (trayCreated_ && converting && !shownConverting_)
        (void)tray_.StartAnimation(animation_, 150);
      if (trayCreated_ && !converting && shownConverting_) (void)tray_.StopAnimation();
      shownStatus_ = status;
      shownConverting_ = converting;
    }
    // A reset of the rows (Retry, Skip, a new command) closes the error box.
    if (!list_.IsErrorBoxOpen() && owned_.Dialogs().IsErrorBoxOpen())
      owned_.Dialogs().CloseErrorBox();
    // Auto-save and the ends of waiting sequences, at most every 100 ticks.
    core_.Housekeeping();
  } else if (id == timer2_ && timer2_ != 0) {
    if (Widget()) Widget()->killTimer(timer2_);
    timer2_ = 0;
    // Nobody answered: the file is set aside as by Skip (its row lists it with the reason) and
    // the rows go on. Retrying here would bring the same box back without end.
    list_.Skip();
    owned_.Dialogs().CloseErrorBox();
  }
  inTimer_ = false;
}

void LVedidozMainDialog::SendFileError(const XAString &text) {
  const XAString copy = text;
  (void)plat::ui::SendToUiThread([this, &copy] {
    QWidget *w = Widget();
    if (!w) return;
    if (timer2_) w->killTimer(timer2_);
    timer2_ = w->startTimer(kTimer2Ms);
    owned_.Dialogs().ShowFileError(list_, copy, w);
  });
}

void LVedidozMainDialog::SendError(const XAString &text) {
  const XAString copy = text;
  (void)plat::ui::SendToUiThread([this, &copy] {
    if (Widget()) owned_.Dialogs().ShowError(list_, copy, Widget());
  });
}

void LVedidozMainDialog::PostRefresh() {
  if (refreshPosted_.exchange(true)) return;
  // The call may run after this window object is gone: it checks first.
  std::weak_ptr<int> alive = alive_;
  if (!plat::ui::PostToUiThread([this, alive] {
        if (alive.expired()) return;
        refreshPosted_ = false;
        listCtrl_.RefreshRows();
        // A copy of parameters makes Paste available in the open parameter windows at once.
        owned_.FollowPasteState();
      })) {
    refreshPosted_ = false;
  }
}

void LVedidozMainDialog::OnMovedOrResized() {
  QWidget *w = Widget();
  if (!w || !layoutReady_) return;
  if (!w->isMinimized() && !w->isMaximized()) {
    normalRect_ = w->geometry();
    normalRectKnown_ = true;
  }
}

void LVedidozMainDialog::OnResized() {
  // The client follows the window through its layout; the list view fills what is left.
  QWidget *w = Widget();
  if (!w || !layoutReady_) return;
  QWidget *client = static_cast<QMainWindow *>(w)->centralWidget();
  const int cw = client->width();
  const int ch = client->height();
  for (int32_t id : {1051, 1050}) {
    if (QWidget *line = plat::ui::FindItem(client, id))
      line->setGeometry(line->x(), line->y(), cw - 2 * line->x(), line->height());
  }
  QWidget *list = listCtrl_.Widget();
  if (QWidget *status = plat::ui::FindItem(client, 1035))
    status->setGeometry(status->x(), status->y(), cw - status->x() - list->x(), status->height());
  ShowStatusLine();
  list->setGeometry(list->x(), list->y(), cw - 2 * list->x(),
                    std::max(0, initialList_.height() + ch - initialClient_.height()));
}

void LVedidozMainDialog::LoadSettings() {
  {
    LRegKey key(kConfigurationKey, false);
    int32_t format = 0;
    if (key.ReadInt("Clipboard Format", format) && format >= 0 && format <= 3)
      clipboardFormat_ = format;
  }
  listCtrl_.LoadColumnWidths();
}

void LVedidozMainDialog::PlaceFromSettings() {
  // Unless a placement was saved, the window opens centred across the top of the screen (its
  // frame's corner on the screen): the room below it holds the stage previews and the program's
  // other windows, which a window in the middle would leave no room for on a small screen.
  if (Widget()) {
    const QRect area = plat::ui::PrimaryWorkArea();
    if (!area.isEmpty()) {
      const QRect r = Widget()->geometry();
      Widget()->move(std::max(area.left(), area.center().x() - r.width() / 2), area.top());
    }
  }
  LRegKey key(kPositionKey, false);
  int32_t left = 0, top = 0, width = 0, height = 0;
  // Only a complete placement counts.
  if (key.ReadInt("Left", left) && key.ReadInt("Top", top) && key.ReadInt("Width", width) &&
      key.ReadInt("Height", height) && width > 0 && height > 0 && Widget()) {
    LRect r{left, top, left + width, top + height};
    (void)ClampRectToScreen(r, 0);
    Widget()->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
    (void)KeepWindowOnScreen(Widget(), 0);
  }
}

void LVedidozMainDialog::SaveSettings() {
  {
    LRegKey key(kConfigurationKey, true);
    (void)key.WriteInt("Clipboard Format", clipboardFormat_);
  }
  if (normalRectKnown_) {
    LRegKey key(kPositionKey, true);
    (void)key.WriteInt("Left", normalRect_.x());
    (void)key.WriteInt("Top", normalRect_.y());
    (void)key.WriteInt("Width", normalRect_.width());
    (void)key.WriteInt("Height", normalRect_.height());
  }
  listCtrl_.SaveColumnWidths();
}

void LVedidozMainDialog::Shutdown() {
  if (QWidget *w = Widget()) {
    if (timer1_) w->killTimer(timer1_);
    if (timer2_) w->killTimer(timer2_);
  }
  timer1_ = timer2_ = 0;
  SaveSettings();
  listCtrl_.DeleteAllLines();
  owned_.SaveWindowState();
  owned_.Dialogs().CloseErrorBox();
  inViewerChain_ = false;
  QObject::disconnect(clipboardWatch_);
  SetMainWindow(nullptr);
  list_.SetWindow(nullptr);
  list_.SetDialogs(nullptr);
  DestroyWindow();
  tray_.DestroyWindow();
  // A worker waiting for a box on this thread is let go before it is waited for.
  plat::ui::BeginUiShutdown();
  // The server stops, the list is saved and its rows removed, the running job is aborted keeping
  // its source and the worker ends (a list that cannot be saved is told).
  if (coreStarted_) (void)core_.Shutdown();
  coreStarted_ = false;
}

void LVedidozMainDialog::ShowRowsNow() {
  listCtrl_.RefreshRows();
  listCtrl_.SelectIndex(list_.GetSelectedIndex());
}

void LVedidozMainDialog::Activate() {
  // From the hand-over server's thread: the window comes forward on its own thread.
  (void)plat::ui::SendToUiThread([this] { Open(); });
}
