// The six stage preview windows and their settings.
#include "app/previews/preview_registry.h"

#include <algorithm>
#include <functional>

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

#include "platform/ui/free_space.h"
#include "platform/ui/window_frame.h"
#include "platform/ui_hooks.h"
#include "system/lregkey.h"

namespace {

XAString PreviewKeyOf(int i) {
  return XAString::Format(LConverterPreviewRegistry::kKeyFormat, i + 1);
}

bool IsFramed(const QWidget *w) {
  return w->isVisible() && w->frameGeometry() != w->geometry();
}

// Calls back once the main window is on the screen with its frame: at the first of its events
// that finds the frame known, or a moment after it was shown where the window system frames
// nothing (no window manager, the offscreen platform). Gone with the call or with the window.
class MainPlacedWatcher : public QObject {
 public:
  MainPlacedWatcher(QWidget *main, std::function<void()> placed)
      : QObject(main), placed_(std::move(placed)) {
    main->installEventFilter(this);
    if (main->isVisible()) Arm(main);
  }

 protected:
  bool eventFilter(QObject *watched, QEvent *e) override {
    auto *w = qobject_cast<QWidget *>(watched);
    if (w == nullptr || done_) return false;
    if (IsFramed(w)) {
      Fire(w);
    } else if (e->type() == QEvent::Show) {
      Arm(w);
    }
    return false;
  }

 private:
  static constexpr int kUnframedWaitMs = 400;
  void Arm(QWidget *w) {
    QPointer<QWidget> main(w);
    QPointer<MainPlacedWatcher> self(this);
    QTimer::singleShot(kUnframedWaitMs, w, [main, self] {
      if (main && self && !self->done_) self->Fire(main);
    });
  }
  void Fire(QWidget *w) {
    done_ = true;
    w->removeEventFilter(this);
    deleteLater();
    // After the event that found the frame: the window system may still be moving it.
    QPointer<QWidget> main(w);
    auto placed = std::move(placed_);
    QTimer::singleShot(0, w, [main, placed] {
      if (main) placed();
    });
  }
  std::function<void()> placed_;
  bool done_ = false;
};

}  // namespace

LConverterPreviewRegistry::LConverterPreviewRegistry() {
  SetLayout(2);
}

LConverterPreviewRegistry::~LConverterPreviewRegistry() = default;

int32_t LConverterPreviewRegistry::CaptionHeight() {
  if (!qApp) return 0;
  return QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
}

void LConverterPreviewRegistry::SetLayout(int perRow) {
  const int32_t c = CaptionHeight();
  // Wide enough for the toolbar's buttons, frame included.
  int32_t width = 0;
  if (qApp) {
    const QMargins m = plat::ui::FrameMarginsOf(main_);
    // A few pixels spare: the frame of a window not framed yet is a guess.
    width = LPreviewToolBar::NeededWidth() + m.left() + m.right() + 8;
  }
  // The layout gives sizes, open states and masks; where the windows stand is decided as they
  // are shown, in the free room beside the main window (PlaceUnplaced).
  for (int i = 0; i < kWindows; ++i) {
    const LPreviewLayoutEntry e = DefaultPreviewLayout(perRow, i, c, width);
    rects_[i] = e.rect;
    placed_[i] = false;
    open_[i] = e.open;
    masks_[i] = e.mask;
    if (windows_[i]) windows_[i]->SetStates(e.mask);
  }
}

void LConverterPreviewRegistry::PlaceUnplaced(const std::vector<int> &indices) {
  std::vector<int> unplaced;
  std::vector<QSize> sizes;
  for (int i : indices) {
    if (placed_[i]) continue;
    unplaced.push_back(i);
    sizes.emplace_back(rects_[i].right - rects_[i].left, rects_[i].bottom - rects_[i].top);
  }
  if (unplaced.empty() || !qApp) return;
  const std::vector<QRect> places = plat::ui::FreePlacesBeside(main_, sizes);
  for (size_t k = 0; k < unplaced.size(); ++k) {
    const QRect &r = places[k];
    rects_[unplaced[k]] = LRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    placed_[unplaced[k]] = true;
  }
}

void LConverterPreviewRegistry::Init(bool startHidden) {
  for (int i = 0; i < kWindows; ++i) windows_[i] = std::make_unique<LConverterPreview>(this, i);
  LoadPositions();
  for (int i = 0; i < kWindows; ++i) windows_[i]->SetMask(masks_[i]);
  if (!startHidden) ShowBesideMain();
}

void LConverterPreviewRegistry::ShowBesideMain() {
  // Places from the settings, or a main window already on the screen: they show at once.
  if (!defaultLayout_ || !main_ || IsFramed(main_)) {
    if (defaultLayout_) SetLayout(2);
    ShowOpenWindows();
    return;
  }
  if (waitingForMain_) return;
  waitingForMain_ = true;
  new MainPlacedWatcher(main_, [this] { OnMainPlaced(); });
}

void LConverterPreviewRegistry::OnMainPlaced() {
  waitingForMain_ = false;
  // Nothing moved them meanwhile (still the first layout): the layout goes beside the main
  // window where it now stands, frame included.
  bool shown = false;
  for (auto &w : windows_) shown = shown || (w && w->IsVisible());
  if (defaultLayout_ && !shown) SetLayout(2);
  ShowOpenWindows();
}

void LConverterPreviewRegistry::LoadPositions() {
  SetLayout(2);
  defaultLayout_ = true;
  for (int i = 0; i < kWindows; ++i) {
    LRegKey key;
    if (!key.Open(LRegRoot::kCurrentUser, PreviewKeyOf(i).Text(), false)) continue;
    int32_t left, top, width, height, states;
    bool open;
    if (!key.ReadInt("Left", left) || !key.ReadInt("Top", top) || !key.ReadInt("Width", width) ||
        !key.ReadInt("Height", height) || !key.ReadBool("Open", open) ||
        !key.ReadInt("States", states))
      continue;
    rects_[i] = LRect{left, top, left + width, top + height};
    placed_[i] = true;
    open_[i] = open;
    masks_[i] = static_cast<uint32_t>(states);
    defaultLayout_ = false;
    (void)ClampRectToScreen(rects_[i], 0);
  }
}

void LConverterPreviewRegistry::SavePositions() {
  for (int i = 0; i < kWindows; ++i) {
    if (windows_[i]) {
      LRect r;
      if (windows_[i]->HasWindow() && windows_[i]->GetPlacementRect(r)) {
        rects_[i] = r;
        placed_[i] = true;
      }
      masks_[i] = windows_[i]->GetMask();
    }
    // A window that never stood anywhere keeps no place: it goes into free room when it opens.
    if (!placed_[i]) continue;
    LRegKey key;
    if (!key.Open(LRegRoot::kCurrentUser, PreviewKeyOf(i).Text(), true)) continue;
    const LRect &r = rects_[i];
    (void)key.WriteInt("Left", r.left);
    (void)key.WriteInt("Top", r.top);
    (void)key.WriteInt("Width", r.right - r.left);
    (void)key.WriteInt("Height", r.bottom - r.top);
    (void)key.WriteBool("Open", open_[i]);
    (void)key.WriteInt("States", static_cast<int32_t>(masks_[i]));
  }
}

std::vector<int> LConverterPreviewRegistry::WindowsToOpen() const {
  // The windows the user closed come back together, each where it stood with its own stages;
  // only when none was closed does a window that never stood anywhere open, one at a time.
  // (Opening every closed window at once put never-shown ones into the room the closed ones
  // had left, over them.)
  std::vector<int> closed;
  for (int i = 0; i < kWindows; ++i) {
    if (windows_[i] && !windows_[i]->IsVisible() && !open_[i] && placed_[i]) closed.push_back(i);
  }
  if (!closed.empty()) return closed;
  for (int i = 0; i < kWindows; ++i) {
    if (windows_[i] && !windows_[i]->IsVisible() && !open_[i]) return {i};
  }
  return {};
}

void LConverterPreviewRegistry::OpenWindow() {
  const std::vector<int> opening = WindowsToOpen();
  if (opening.empty()) {
    const XAString text = XAString::Format(kTooManyText, kWindows);
    (void)plat::ShowMessageBox(text.Text(), "Vedidoz converter DSP", plat::MessageBoxIcon::kWarning,
                               plat::MessageBoxButtons::kOk);
    return;
  }
  PlaceUnplaced(opening);
  for (int i : opening) {
    if (!ShowPlaced(i)) continue;
    open_[i] = true;
    // On top of whatever covered its place meanwhile.
    windows_[i]->Raise();
  }
}

bool LConverterPreviewRegistry::ShowPlaced(int i) {
  // Placed before it shows: the window system puts its frame where it belongs at once.
  LConverterPreview *w = windows_[i].get();
  if (!w || !w->CreateFrame(main_)) return false;
  w->Place(rects_[i]);
  return w->Show(main_);
}

void LConverterPreviewRegistry::ShowOpenWindows() {
  std::vector<int> open;
  for (int i = 0; i < kWindows; ++i) {
    if (windows_[i] && open_[i] && !windows_[i]->IsVisible()) open.push_back(i);
  }
  PlaceUnplaced(open);
  for (int i = 0; i < kWindows; ++i) {
    if (open_[i]) (void)ShowPlaced(i);
  }
}

void LConverterPreviewRegistry::HideAll() {
  for (int i = 0; i < kWindows; ++i) {
    LConverterPreview *w = windows_[i].get();
    if (!w) continue;
    LRect r;
    if (w->HasWindow() && w->GetPlacementRect(r)) {
      rects_[i] = r;
      placed_[i] = true;
    }
    w->Hide();
  }
}

void LConverterPreviewRegistry::OnWindowClosed(int32_t index) {
  if (index < 0 || index >= kWindows) return;
  open_[index] = false;
  LRect r;
  if (windows_[index] && windows_[index]->GetPlacementRect(r)) {
    rects_[index] = r;
    placed_[index] = true;
  }
}

void LConverterPreviewRegistry::BeginConversion() {
  for (auto &w : windows_)
    if (w) w->ClearStages();
}

void LConverterPreviewRegistry::ShowStageImage(int stage, const LHMemPtr &image,
                                               const XAString &description) {
  for (auto &w : windows_)
    if (w) w->OnStageImage(stage, image, description);
}

void LConverterPreviewRegistry::ShowPicture(int stage, std::shared_ptr<const LPic> picture,
                                            double extentX, double extentY,
                                            const XAString &description,
                                            const LStageFigures &figures, bool paletteColours) {
  for (auto &w : windows_)
    if (w) w->OnPicture(stage, picture, extentX, extentY, description, figures, paletteColours);
}
