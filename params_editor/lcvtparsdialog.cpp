/*
 * Builds and runs the floating window in which the conversion parameters are edited. Create
 * registers the parameters, makes the frame and fills it with a toolbar and a container of pages;
 * OnResize divides the room between them. A toolbar click finds its dialog through the window,
 * goes to OnCommand and on to the container as a request, after which the focus returns to the
 * container. Closing hides the window and reports its index to the callback. Toolbar and container
 * may be absent before Create or after a failed one, so the methods test for them.
 */
#include "params_editor/lcvtparsdialog.h"

#include <cstring>

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QPixmap>
#include <QtGui/QScreen>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLayout>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QWidget>

#include "params/cvpars_descriptors.h"
#include "params_editor/cvtpars_pages.h"
#include "platform/ui/resources.h"
#include "platform/ui/text.h"
#include "platform/ui/window_frame.h"
#include "resources/resource_tables.h"
#include "values/controls/lcvtparsdialogcallback.h"
#include "values/controls/ldialogmanager.h"

namespace {

constexpr int32_t kFrameTemplate = 2149;
constexpr int32_t kContainerTemplate = 2006;
constexpr int32_t kSeparatorId = 2152;
constexpr int32_t kToolbarId = 2153;
constexpr int32_t kCheckString = 2132;
constexpr const char *kCheckText = "This is a test string";
constexpr const char *kTitle = "Conversion Parameters";
constexpr const char *kSetNameValue = "VedidozConverter.ParametersName";
constexpr int32_t kButtonWidth = 16;
constexpr int32_t kButtonHeight = 15;
constexpr int32_t kButtonBoxWidth = 23;
constexpr int32_t kButtonBoxHeight = 22;
constexpr int32_t kComboSlotWidth = 136;
constexpr int32_t kComboInset = 7;
constexpr int32_t kMinTrackHeight = 100;
constexpr int32_t kToolTipMax = 80;

// Any widget inside the frame will do, since the search starts at its top-level window. Handlers
// look the dialog up when an event arrives instead of holding a pointer to it, and must expect
// null.
LCvtParsDialog *DialogOf(QWidget *w) {
  return w ? plat::ui::OwnerAs<LCvtParsDialog>(w->window()) : nullptr;
}

// Moves and state changes of the frame: the dialog keeps its last normal rectangle.
class NormalRectWatcher : public QObject {
 public:
  // The watcher is a child of the frame it filters, so Qt deletes it with the frame and the filter
  // needs no removal.
  explicit NormalRectWatcher(QWidget *frame) : QObject(frame) { frame->installEventFilter(this); }

 private:
  bool eventFilter(QObject *o, QEvent *e) override {
    if (e->type() == QEvent::Move || e->type() == QEvent::WindowStateChange) {
      if (LCvtParsDialog *d = DialogOf(static_cast<QWidget *>(o))) d->RecordNormalRect();
    }
    // False lets the frame handle the event as usual; the watcher only listens.
    return false;
  }
};

// QRect::right() is left + width - 1, so the edges are computed from the size: left 10 with width
// 100 gives right 110, and right - left is the width again.
LRect ToLRect(const QRect &r) {
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

}  // namespace

// ---- LCvtParsToolbar -------------------------------------------------------------------------

LCvtParsToolbar::~LCvtParsToolbar() = default;

bool LCvtParsToolbar::Create(QWidget *parent) {
  const res::ToolbarResource *tb = res::FindToolbar(kToolbarId);
  if (!tb || !parent) return false;
  bar_ = new QToolBar(parent);
  bar_->setMovable(false);
  bar_->setFloatable(false);
  bar_->setIconSize(QSize(kButtonWidth, kButtonHeight));
  // The toolbar never keeps the keyboard focus; the page control that had it keeps it.
  bar_->setFocusPolicy(Qt::NoFocus);
  bar_->setContentsMargins(0, 0, 0, 0);
  if (QLayout *l = bar_->layout()) {
    l->setSpacing(0);
    l->setContentsMargins(0, 0, 0, 0);
  }
  const QImage strip = plat::ui::LoadResourceImage(tb->imageId);
  int32_t image = 0;
  bool comboPlaced = false;
  for (int32_t i = 0; i < tb->commandCount; ++i) {
    const int32_t cmd = tb->commands[i];
    if (cmd == 0) {
      bar_->addSeparator();
      continue;
    }
    const QRect cell(image * kButtonWidth, 0, kButtonWidth, kButtonHeight);
    // Counted for the combo box's command too, but not for separators: commands 5, 0, 6 take the
    // pictures at x = 0 and x = 16. Without the combo box's cell the later buttons would show
    // their neighbour's picture.
    ++image;
    if (cmd == cvtparscmd::kSetName) {
      // The combo box sits in a slot of 136 pixels, 7 pixels in from each side.
      auto *slot = new QWidget(bar_);
      slot->setFocusPolicy(Qt::NoFocus);
      // A throwaway combo box tells the natural height. The real one becomes 136 - 2 * 7 = 122
      // pixels wide, with one pixel free above and below it.
      const int32_t h = QComboBox().sizeHint().height();
      slot->setFixedSize(kComboSlotWidth, h + 2);
      const QRect r(kComboInset, 1, kComboSlotWidth - 2 * kComboInset, h);
      if (!combo_.Create("", res::kStyleChild | res::kStyleVisible, r, slot, cmd)) return false;
      QWidget *cw = combo_.Widget();
      cw->setFocusPolicy(Qt::NoFocus);
      cw->setFont(bar_->font());
      // Qt sends activated for the user's choice, not for a change made by code, so filling the
      // list moves no focus.
      QObject::connect(static_cast<QComboBox *>(cw), &QComboBox::activated, cw, [cw](int) {
        if (LCvtParsDialog *d = DialogOf(cw)) {
          if (d->GetManager()) d->GetManager()->RestoreFocus();
        }
      });
      bar_->addWidget(slot);
      comboPlaced = true;
      continue;
    }
    const char *tip = plat::ui::LoadResourceString(cmd);
    QAction *a = bar_->addAction(QIcon(QPixmap::fromImage(strip.copy(cell))),
                                 plat::ui::FromAnsi(tip ? tip : ""));
    // Action() finds the button again by this number.
    a->setData(cmd);
    // A 16 x 15 picture in a 23 x 22 button, as the pages' width leaves room for.
    if (QWidget *button = bar_->widgetForAction(a))
      button->setFixedSize(kButtonBoxWidth, kButtonBoxHeight);
    // Without a string the button shows no tool tip.
    a->setToolTip(tip ? plat::ui::FromAnsi(XAString(tip).Left(kToolTipMax)) : QString());
    QWidget *frame = parent;
    QObject::connect(a, &QAction::triggered, bar_, [frame, cmd] {
      if (LCvtParsDialog *d = DialogOf(frame)) d->OnCommand(cmd);
    });
  }
  // Only the kSetName branch of the loop creates the combo box; without that command there is
  // nothing to bind.
  if (!comboPlaced) return false;
  (void)combo_.BindValue(kSetNameValue);
  EnablePaste(false);
  return true;
}

// Separators and the combo box's slot carry no command number, so kSetName yields null here, as
// does a toolbar not built yet.
QAction *LCvtParsToolbar::Action(int32_t command) const {
  if (!bar_) return nullptr;
  for (QAction *a : bar_->actions()) {
    if (a->data().toInt() == command && !a->isSeparator()) return a;
  }
  return nullptr;
}

void LCvtParsToolbar::SetParameterSetNames(const HArray<XAString> &names) {
  (void)combo_.SetItems(names);
}

void LCvtParsToolbar::EnablePaste(bool enable) {
  if (QAction *a = Action(cvtparscmd::kPaste)) a->setEnabled(enable);
}

// ---- LCvtParsDialog --------------------------------------------------------------------------

LCvtParsDialog::LCvtParsDialog() noexcept = default;

// The frame goes first, while the container still exists to get NotifyClosed from DestroyFrame.
LCvtParsDialog::~LCvtParsDialog() {
  DestroyFrame();
  callback_ = nullptr;
  container_.Release();
  toolbar_.Release();
}

// Works before and after Create: the pointer is kept for BuildPages, and a container that exists
// already gets it at once.
void LCvtParsDialog::SetCallback(LCvtParsDialogCallbackInterface *callback) {
  callback_ = callback;
  if (container_) container_->SetCallback(callback);
}

bool LCvtParsDialog::Create(QWidget *parent) {
  if (HasWindow()) return false;
  // Must come before the pages are built, because their controls bind to the handlers registered
  // here.
  RegisterCvtParameters(nullptr);
  // The resources must be this program's own: a catalogue that reads otherwise builds nothing.
  const char *check = plat::ui::LoadResourceString(kCheckString);
  if (!check || std::strcmp(check, kCheckText) != 0) return false;
  if (!CreateFrame(kFrameTemplate, parent)) return false;
  QWidget *w = Widget();
  w->setWindowTitle(plat::ui::FromAnsi(kTitle));
  w->setWindowFlag(Qt::WindowMinimizeButtonHint, true);
  // The parts go in the same order as in the destructor. No window is left afterwards, so Create
  // can be tried again.
  if (!BuildPages()) {
    DestroyFrame();
    container_.Release();
    toolbar_.Release();
    return false;
  }
  new NormalRectWatcher(w);
  // Runs the layout once, which also fixes the width to the widest page.
  OnResize();
  // The pages scroll: a window taller than the screen only hides its lower edge.
  if (QScreen *screen = w->screen()) {
    // resize() counts the client area only, so the frame's height comes off first: 1040 pixels of
    // screen with 40 of frame leave room for 1000.
    const int32_t frame = plat::ui::FrameMarginsOf(w).top() + plat::ui::FrameMarginsOf(w).bottom();
    const int32_t room = screen->availableGeometry().height() - frame;
    if (w->height() > room && room >= kMinTrackHeight) w->resize(w->width(), room);
  }
  // Centring needs the final size, and the rectangle recorded next is the centred one.
  CentreOverOwner();
  RecordNormalRect();
  container_->NotifyOpened();
  return true;
}

// Stops at the first part that cannot be made and leaves the clearing up to Create.
bool LCvtParsDialog::BuildPages() {
  if (!toolbar_.New() || !toolbar_->Create(Widget())) return false;
  if (!container_.New()) return false;
  if (!container_->Create(static_cast<uint32_t>(kContainerTemplate), Widget())) return false;
  container_->SetCallback(callback_);
  for (int32_t i = 0; i < kCvtParsPageCount; ++i) {
    AMem<LDialog> handle;
    LCvtParsPage *page = NewCvtParsPage(i, handle);
    // The page's parent is the container's widget, which must exist by now. The same index picks
    // the page and its caption.
    if (!page || !page->CreateIn(container_->Widget())) return false;
    if (!container_->AddPage(handle, -1, kCvtParsPages[i].caption, false)) return false;
  }
  const HArrayView<LDialogManagerEntry> pages = container_->GetPages();
  if (pages.Count() > 0 && pages[0].page->Widget()) {
    pages[0].page->Widget()->setFocus(Qt::OtherFocusReason);
  }
  return true;
}

// NotifyClosed runs before the window is destroyed. The remembered rectangle is dropped so that a
// window made later does not inherit it. The container is missing when Create failed early.
void LCvtParsDialog::DestroyFrame() {
  if (container_) container_->NotifyClosed();
  normal_.Reset();
  DestroyWindow();
}

bool LCvtParsDialog::ShowAndActivate() {
  QWidget *w = Widget();
  if (!w) return false;
  w->show();
  w->raise();
  w->activateWindow();
  if (container_) container_->RestoreFocus();
  return true;
}

void LCvtParsDialog::Hide() {
  QWidget *w = Widget();
  if (!w) return;
  // Where it stands, framed, is what it comes back to and what is saved.
  RecordNormalRect();
  // A window hidden while minimised comes back at its normal size.
  if (w->isMinimized()) w->showNormal();
  w->hide();
}

bool LCvtParsDialog::IsVisible() const {
  QWidget *w = Widget();
  return w && w->isVisible();
}

// On false, `out` keeps what the caller put there.
bool LCvtParsDialog::GetPlacementRect(LRect &out) const {
  QWidget *w = Widget();
  QRect r;
  if (!w || !normal_.Get(w, r)) return false;
  out = ToLRect(r);
  return true;
}

void LCvtParsDialog::RecordNormalRect() {
  if (QWidget *w = Widget()) normal_.Record(w);
}

void LCvtParsDialog::SetParameterSetNames(const HArray<XAString> &names) {
  if (toolbar_) toolbar_->SetParameterSetNames(names);
}

void LCvtParsDialog::EnablePaste(bool enable) {
  if (toolbar_) toolbar_->EnablePaste(enable);
}

void LCvtParsDialog::OnCommand(int32_t id) {
  if (!container_) return;
  switch (id) {
    case cvtparscmd::kReset:
      container_->RequestResetParameterSet();
      break;
    case cvtparscmd::kSave:
      container_->RequestSaveParameterSet();
      break;
    case cvtparscmd::kDelete:
      container_->RequestDeleteParameterSet();
      break;
    case cvtparscmd::kCopy:
      container_->RequestCopyParameterSet();
      break;
    case cvtparscmd::kPaste:
      container_->RequestPasteParameterSet();
      break;
    case cvtparscmd::kImport:
      container_->RequestImportParameterSet();
      break;
    case cvtparscmd::kExport:
      container_->RequestExportParameterSet();
      break;
    default:
      // An unknown id leaves without touching the focus.
      return;
  }
  // The request may have destroyed nothing but moved the focus (a dialog of the list).
  if (container_) container_->RestoreFocus();
}

// Hiding first records the normal rectangle, which the receiver of OnWindowClosed can then read
// through GetPlacementRect.
void LCvtParsDialog::OnCloseRequest() {
  Hide();
  if (callback_) callback_->OnWindowClosed(index_);
}

void LCvtParsDialog::OnResize() {
  QWidget *w = Widget();
  if (!w || !container_ || !container_->HasWindow()) return;
  RecordNormalRect();
  // A fixed width (the container's minimum), any height from 100 pixels.
  const int32_t width = container_->GetMinimumWidth();
  // Setting the width can itself resize the window and lead back here; comparing first lets the
  // second pass change nothing.
  if (w->minimumWidth() != width || w->maximumWidth() != width) {
    w->setFixedWidth(width);
    w->setMinimumHeight(kMinTrackHeight);
  }
  QRect c = w->rect();
  if (toolbar_ && toolbar_->Bar()) {
    const int32_t th = toolbar_->Bar()->sizeHint().height();
    toolbar_->Bar()->setGeometry(0, 0, c.width(), th);
    if (QWidget *line = Item(kSeparatorId)) {
      line->setGeometry(0, th, c.width(), line->height());
      // setTop moves only the upper edge, so the container gets what remains: a toolbar of 26 and
      // a line of 2 put it at 31, and a client height of 600 leaves it 569.
      c.setTop(c.top() + th + line->height() + 3);
    }
  }
  container_->Widget()->setGeometry(c);
}

void LCvtParsDialog::SetRowTitle(const XAString &row) {
  QWidget *w = Widget();
  if (!w) return;
  // Built anew from kTitle each time, so the text of an earlier row does not pile up.
  XAString title(kTitle);
  if (!row.IsEmpty()) {
    title.AppendText(" - ");
    title.Append(row);
  }
  w->setWindowTitle(plat::ui::FromAnsi(title));
}

// Disabling the two parents disables the controls inside them, while the frame itself can still be
// moved and closed. A Paste button switched off by EnablePaste stays off when the toolbar comes
// back on.
void LCvtParsDialog::SetPagesEnabled(bool on) {
  if (container_ && container_->Widget()) container_->Widget()->setEnabled(on);
  if (toolbar_ && toolbar_->Bar()) toolbar_->Bar()->setEnabled(on);
}

void LCvtParsDialog::OnActivate(bool active) {
  // The window system gives the focus back after the activation; that must not scroll the pages,
  // so scrolling comes back once the events of the activation have run.
  QWidget *w = Widget();
  if (!active || !container_ || !w) return;
  // The values the windows share become this window's row's before anything is typed here.
  if (callback_) callback_->OnWindowActivated(index_);
  container_->EnableAutoScroll(false);
  // With the window as context, Qt drops the call if the window is destroyed first. The dialog is
  // looked up again when the timer fires.
  QTimer::singleShot(0, w, [w] {
    auto *d = plat::ui::OwnerAs<LCvtParsDialog>(w);
    if (d && d->GetManager()) d->GetManager()->EnableAutoScroll(true);
  });
}
