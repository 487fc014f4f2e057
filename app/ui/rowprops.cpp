#include "app/ui/rowprops.h"

#include <algorithm>
#include <cstring>

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include "app/converter_row.h"
#include "app/ui/rowprops_pages.h"
#include "controller/lqzdspdll.h"
#include "platform/ui/free_space.h"
#include "platform/ui/resources.h"
#include "platform/ui/window_frame.h"
#include "values/controls/ldialogmanager.h"

namespace {

constexpr int32_t kCheckString = 2132;
constexpr const char *kCheckText = "This is a test string";
constexpr int32_t kFrameSeparator = 2152;
constexpr int kButtonMargin = 6;

// Move and show events of the frame, which the frame's own hooks do not pass on.
class FrameEvents : public QObject {
 public:
  bool eventFilter(QObject *watched, QEvent *e) override {
    if (e->type() == QEvent::Move || e->type() == QEvent::WindowStateChange) {
      auto *w = qobject_cast<QWidget *>(watched);
      if (auto *d = plat::ui::OwnerAs<LRowPropertiesDialog>(w)) d->OnFrameEvent(e->type());
    }
    return false;
  }
};

QRect WindowRect(const QWidget *w) {
  return w->frameGeometry();
}

// The width of the window with its frame: before the window system has framed the window, with
// the frame of the program's other windows.
int32_t OuterWidth(const QWidget *w) {
  const QMargins m = plat::ui::FrameMarginsOf(w);
  return w->width() + m.left() + m.right();
}

}  // namespace

LRowPropertiesDialog::LRowPropertiesDialog(IRowPropertiesOwner *owner, IDspDeviceList *devices)
    : owner_(owner), devices_(devices) {}

LRowPropertiesDialog::~LRowPropertiesDialog() {
  DestroyFrame();
  container_.Release();
}

bool LRowPropertiesDialog::Open(QWidget *parent) {
  if (HasWindow()) return false;
  // The resources must be this program's own: a catalogue that reads otherwise builds nothing.
  const char *check = plat::ui::LoadResourceString(kCheckString);
  if (!check || std::strcmp(check, kCheckText) != 0) return false;
  if (!CreateFrame(kFrameTemplate, parent)) return false;
  QWidget *w = Widget();
  w->setWindowTitle(QStringLiteral("Row Properties"));
  w->setWindowFlags(w->windowFlags() | Qt::WindowMinimizeButtonHint);
  if (QWidget *line = Item(kFrameSeparator)) line->hide();
  if (!CreatePages()) {
    DestroyFrame();
    container_.Release();
    return false;
  }
  // Changes are stored as they are made: the one button closes the window.
  auto *close = new QPushButton(QStringLiteral("Close"), w);
  close->setAutoDefault(false);
  QObject::connect(close, &QPushButton::clicked, w, [this] { OnCloseRequest(); });
  closeButton_ = close;
  filter_ = std::make_unique<FrameEvents>();
  w->installEventFilter(filter_.get());
  OnResize();
  CentreOverOwner();
  // 600 pixels high around the old vertical centre (the halving toward zero), never above the
  // screen's top.
  const QRect old = WindowRect(w);
  QPoint at(old.left(), std::max(0, old.top() - (kOpenHeight - old.height()) / 2));
  // Beside the main window in the free room of the screen (without free room, where it covers
  // least of the program's windows) rather than over it.
  if (parent && parent->isVisible()) {
    QRect place;
    (void)plat::ui::FindFreePlace(parent, QSize(OuterWidth(w), kOpenHeight), place, {w});
    at = place.topLeft();
  }
  Place(at.x(), at.y(), kOpenHeight);
  container_->NotifyOpened();
  return true;
}

bool LRowPropertiesDialog::CreatePages() {
  if (!container_.New()) return false;
  if (!container_->Create(static_cast<uint32_t>(kContainerTemplate), Widget())) return false;
  container_->SetCallback(nullptr);
  AMem<LDialog> general, destination, device, clipboard, watch;
  if (!general.New<LRowPropertiesSubDialogGeneral>() ||
      !destination.New<LRowPropertiesSubDialogDestination>() ||
      !device.New<LRowPropertiesSubDialogDSP>(devices_) ||
      !clipboard.New<LRowPropertiesSubDialogClipWatch>() ||
      !watch.New<LRowPropertiesSubDialogDirWatch>()) {
    return false;
  }
  struct Entry {
    AMem<LDialog> *page;
    int32_t templateId;
    const char *title;
    bool expanded;
  } const entries[] = {
      {&general, LRowPropertiesSubDialogGeneral::kTemplate, "General", false},
      {&destination, LRowPropertiesSubDialogDestination::kTemplate, "Destination", true},
      {&device, LRowPropertiesSubDialogDSP::kTemplate, "Laser Device", true},
      {&clipboard, LRowPropertiesSubDialogClipWatch::kTemplate, "Clipboard Watch", false},
      {&watch, LRowPropertiesSubDialogDirWatch::kTemplate, "Directory Watch", false},
  };
  for (const Entry &e : entries) {
    if (!container_->AddPage(*e.page, e.templateId, e.title, e.expanded)) return false;
  }
  if (QWidget *g = general->Widget()) g->setFocus(Qt::OtherFocusReason);
  for (const LDialogManagerEntry &e : container_->GetPages()) {
    if (auto *p = dynamic_cast<LRowPropertiesSubDialogBase *>(e.page.Get())) p->SetOwner(owner_);
  }
  return true;
}

void LRowPropertiesDialog::Place(int32_t left, int32_t top, int32_t height) {
  QWidget *w = Widget();
  if (!w) return;
  // Through the frame's placement: a window not framed yet (the program's start, before any of
  // its windows is) is sized again once it is, so the frame's height never becomes the client's.
  plat::ui::PlaceWindowFrame(w, QRect(left, top, OuterWidth(w), height));
}

void LRowPropertiesDialog::SetWindowHeight(int32_t height) {
  QWidget *w = Widget();
  if (!w) return;
  const QPoint at = w->frameGeometry().topLeft();
  Place(at.x(), at.y(), height);
}

bool LRowPropertiesDialog::ShowAndActivate() {
  QWidget *w = Widget();
  if (!w) return false;
  w->show();
  plat::ui::SettleWindowFrame(w);
  w->raise();
  w->activateWindow();
  if (container_) container_->RestoreFocus();
  return true;
}

void LRowPropertiesDialog::Hide() {
  QWidget *w = Widget();
  if (!w) return;
  // Where it stands, framed, is what it comes back to and what is saved.
  RecordNormalRect();
  if (owner_) owner_->RememberRowPropertiesRect();
  // A window hidden while minimised comes back restored.
  if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  w->hide();
}

bool LRowPropertiesDialog::GetWindowRectOrSaved(LRect &out) const {
  QWidget *w = Widget();
  QRect r;
  if (!w || !normalRect_.Get(w, r)) return false;
  out = LRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
  return true;
}

namespace {

template <class F>
void ForEachPage(LDialogManager *container, F f) {
  if (!container) return;
  for (const LDialogManagerEntry &e : container->GetPages()) {
    if (auto *p = dynamic_cast<LRowPropertiesSubDialogBase *>(e.page.Get())) f(*p);
  }
}

}  // namespace

void LRowPropertiesDialog::SetParameterNames(const HArray<XAString> &names) {
  ForEachPage(container_.Get(),
              [&](LRowPropertiesSubDialogBase &p) { p.SetParameterNames(names); });
}

void LRowPropertiesDialog::LoadFromRow(LConverterListElement &row) {
  ForEachPage(container_.Get(), [&](LRowPropertiesSubDialogBase &p) { p.LoadFromRow(row); });
}

void LRowPropertiesDialog::StoreToRow(LConverterListElement &row) {
  ForEachPage(container_.Get(), [&](LRowPropertiesSubDialogBase &p) { p.StoreToRow(row); });
}

void LRowPropertiesDialog::DestroyFrame() {
  if (container_) container_->NotifyClosed();
  DestroyWindow();
}

void LRowPropertiesDialog::RecordNormalRect() {
  if (QWidget *w = Widget()) normalRect_.Record(w);
}

void LRowPropertiesDialog::OnResize() {
  RecordNormalRect();
  QWidget *w = Widget();
  if (!w || !container_ || !container_->HasWindow()) return;
  // As wide as the widest page; only the height changes, from 100 pixels up.
  const int32_t width = container_->GetMinimumWidth();
  if (w->minimumWidth() != width || w->maximumWidth() != width) {
    w->setFixedWidth(width);
    w->setMinimumHeight(kMinTrackHeight);
  }
  // The pages above, the Close button in a strip at the bottom right.
  const QRect all = w->rect();
  int strip = 0;
  if (closeButton_) {
    const QSize b = closeButton_->sizeHint().expandedTo(QSize(75, 0));
    strip = b.height() + 2 * kButtonMargin;
    closeButton_->setGeometry(all.right() + 1 - kButtonMargin - b.width(),
                              all.bottom() + 1 - kButtonMargin - b.height(), b.width(), b.height());
  }
  container_->Widget()->setGeometry(all.adjusted(0, 0, 0, -std::min(strip, all.height())));
}

void LRowPropertiesDialog::OnFrameEvent(int type) {
  if (type == QEvent::Move || type == QEvent::WindowStateChange) RecordNormalRect();
}

void LRowPropertiesDialog::OnActivate(bool active) {
  if (active && container_) container_->SuspendAutoScrollForActivation();
}

void LRowPropertiesDialog::OnCloseRequest() {
  Hide();
  if (owner_) owner_->OnRowPropertiesClosed();
}

void LRowPropertiesDialog::OnWindowGone() {
  normalRect_.Reset();
  closeButton_ = nullptr;
  LFrameDialog::OnWindowGone();
}

namespace {

class ControllerDeviceList final : public IDspDeviceList {
 public:
  explicit ControllerDeviceList(LQZDspDll &link) : link_(link) {}
  bool Init() override { return link_.Init(); }
  int RefreshDspList(bool waitForScan) override { return link_.RefreshDspList(waitForScan); }
  bool GetNextDsp(uint32_t &address, XAString &name) override {
    return link_.GetNextDsp(address, name);
  }

 private:
  LQZDspDll &link_;
};

}  // namespace

std::unique_ptr<IDspDeviceList> MakeControllerDeviceList(LQZDspDll &link) {
  return std::make_unique<ControllerDeviceList>(link);
}
