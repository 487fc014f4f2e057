/*
 * Runs the super preview window: it builds the widget as popup, child or full screen, hands
 * pictures to the renderer and decides when to draw. Live pictures are parked under BigLock with a
 * pending flag, and a call posted to the UI thread makes Redraw pick them up in TakeLiveFrame.
 * Paint events and Redraw lead to BeforeFrame and then UpdateAndDraw, which starts or stops the 10
 * ms timer as NeedsAnimation says. Changing the window's form replaces the widget and its OpenGL
 * context, while the renderer, the parameters and the playback belong to the preview and stay.
 */
#include "superpreview/window/lsuperpreview.h"

#include <GL/gl.h>

#include <algorithm>
#include <new>
#include <vector>

#include <QtCore/QTimer>
#include <QtGui/QCursor>
#include <QtGui/QGuiApplication>
#include <QtGui/QOpenGLContext>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "pipeline/picsteps.h"
#include "platform/gl/gl_context.h"
#include "platform/ui/free_space.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/window_frame.h"
#include "preview_params/sppars_descriptors.h"
#include "superpreview/window/lsuperpreview_player.h"
#include "superpreview/window/sp_widget.h"
#include "system/lmutex.h"
#include "values/controls/lmodelessmessagebox.h"
#include "values/controls/placement.h"

namespace {

// BigLock for one block.
class BigLockHold {
 public:
  // Lock's result is kept so that the destructor gives back only a lock that was obtained.
  BigLockHold() : held_(BigLock.Lock() != 0) {}
  ~BigLockHold() {
    if (held_) BigLock.Unlock();
  }
  BigLockHold(const BigLockHold &) = delete;
  BigLockHold &operator=(const BigLockHold &) = delete;

 private:
  bool held_;
};

// The modeless box shown while a 3-D fog volume is generated; "&Abort" stops the generation.
class LFogProgressBox : public sp::LFogProgress {
 public:
  explicit LFogProgressBox(LSuperPreview *preview) : preview_(preview) {}
  void Begin() override {
    box_ = std::make_unique<LModelessMessageBox>();
    // In full screen the pointer may be hidden; it has to be visible for the user to reach the
    // Abort button. End takes the suspension back.
    preview_->BeginCursorHideSuspension();
    if (box_->Show("Super Preview", "Creating Fog data, please wait...", "&Abort", nullptr, nullptr,
                   32515)) {
      box_->SetParentEnabled(false);
    }
  }
  bool ShouldAbort() override {
    if (!box_) return false;
    // Either a failed pump or a chosen button (a result of 0 or more) stops the generation.
    return !box_->PumpMessages(true) || box_->GetResult() >= 0;
  }
  void End() override {
    if (box_) {
      box_->SetParentEnabled(true);
      box_->DestroyBox();
      box_.reset();
    }
    preview_->EndCursorHideSuspension();
    // The box's paints left the window system's own context current: the fog volume goes into
    // this window's texture, not into one of that context (where it was lost, and the beams
    // showed the overlay text's glyphs instead).
    (void)preview_->MakeCurrent();
  }

 private:
  // Not owned: the preview holds this object in fogProgress_.
  LSuperPreview *preview_;
  std::unique_ptr<LModelessMessageBox> box_;
};

enum Mode : int32_t { kPopup = 0, kChild = 1, kFullScreen = 2 };

}  // namespace

LSuperPreview::LSuperPreview(bool selectDspsEnabled)
    : selectDspsEnabled_(selectDspsEnabled), alive_(std::make_shared<int>(0)) {
  // The renderer reads currentPars_ through this pointer, so later changes to the block need no
  // new hand-over.
  renderer_.SetParameters(&currentPars_);
  fogProgress_ = std::make_unique<LFogProgressBox>(this);
  renderer_.SetFogProgress(fogProgress_.get());
  player_ = std::make_unique<LSuperPreviewPlayer>(*this);
  playback_ = player_.get();
  // Must follow the setting of playback_, because it closes the playback and rebuilds the title
  // through that pointer.
  ClearPlaylist(false);
}

LSuperPreview::~LSuperPreview() {
  // The parameter window acts on this preview: it goes before anything it could reach.
  parameterDialog_.Release();
  ClearPlaylist(false);
  // The player goes first: its sound stops and its bar closes while the window still stands.
  playback_ = &noPlayback_;
  // playback_ already points to noPlayback_ here: DestroyOrHide below still reaches StopTimer,
  // which calls FlushStatus, and that call must not land in the destroyed player.
  player_.reset();
  DestroyOrHide(true);
  // DestroyOrHide stops the timer only when a widget exists, so one may be left. Its timeout
  // handler holds this object's address and must not outlive it.
  delete timer_;
  timer_ = nullptr;
  plat::ui::FlushDeferredDeletes();
}

// Null puts the preview's own player back, or noPlayback_ when there is none, so the other methods
// can use playback_ without a null check.
void LSuperPreview::SetPlayback(LSuperPreviewPlayback *playback) noexcept {
  if (!playback)
    playback = player_ ? static_cast<LSuperPreviewPlayback *>(player_.get()) : &noPlayback_;
  playback_ = playback;
}

QWidget *LSuperPreview::Window() const {
  return Widget();
}

// ---- Window creation ----------------------------------------------------------------------------

bool LSuperPreview::CreatePopup(QWidget *parent, const QRect *rect) {
  QWidget *w = Widget();
  // An unchanged request only brings the existing popup forward. A given rectangle, another parent
  // or another form leads to a new widget and a new context.
  if (w && !fullScreen_ && parent_ == parent && !rect && mode_ == kPopup) {
    w->show();
    w->raise();
    w->activateWindow();
    return true;
  }
  // The saved place counts only until this object has had a window of its own: a given rectangle
  // comes first, then windowRect_, then the saved frame, and last a free place on the owner's
  // screen.
  if (!rect && !haveWindowRect_ && haveSavedOuter_) {
    // Where the last run left it: placed by its frame, whose size is known only once the window
    // system has framed it.
    const QMargins m = plat::ui::FrameMarginsOf(parent);
    placeOuter_ = savedOuter_;
    placeByFrame_ = true;
    // A first estimate of the client from the owner's frame: a saved 656 x 519 with margins of 16
    // across and 39 down gives 640 x 480. A frame larger than the saved size still leaves 1 x 1.
    const QRect client(savedOuter_.topLeft(),
                       savedOuter_.size().shrunkBy(m).expandedTo(QSize(1, 1)));
    return CreateWindowGL(parent, client, kPopup);
  }
  QRect r = rect ? *rect : (haveWindowRect_ ? windowRect_ : FirstPopupRect(parent));
  return CreateWindowGL(parent, r, kPopup);
}

void LSuperPreview::SetSavedPlacement(const QRect &outer) {
  savedOuter_ = outer;
  haveSavedOuter_ = outer.isValid();
}

// Returns false, with both outputs untouched, before the first window and for a child window. A
// hidden popup still reports its place, with open set to false.
bool LSuperPreview::GetPlacement(QRect &outer, bool &open) const {
  if (!haveWindowRect_ || childParent_) return false;
  QWidget *w = Widget();
  open = w && w->isVisible();
  // The popup's own frame; in full screen (frameless) that of the program's framed windows.
  const QMargins m =
      w && !fullScreen_ ? plat::ui::FrameMarginsOf(w) : plat::ui::FrameMarginsOf(parent_);
  // Only the size grows: for a top-level widget pos() is already the frame's corner, while size()
  // is the client without the frame.
  outer = QRect(windowRect_.topLeft(), windowRect_.size().grownBy(m));
  return true;
}

QRect LSuperPreview::FirstPopupRect(QWidget *parent) {
  // Without an owner: the corner, at the smallest size of the keys.
  if (!parent || !parent->isVisible() || !parent->screen()) return QRect(64, 64, 320, 240);
  // Beside the owner in the free room of its screen (the stage previews and the program's other
  // open windows count), frame included: the largest 4:3 client up to 640 x 480 that finds free
  // room; where none does, 320 x 240 where it covers least. Never smaller: at 160 x 120 its
  // title could not be read and the picture hardly seen.
  const QMargins m = plat::ui::FrameMarginsOf(parent);
  const QSize frame(m.left() + m.right(), m.top() + m.bottom());
  std::vector<QSize> sizes;
  for (const QSize client :
       {QSize(640, 480), QSize(560, 420), QSize(480, 360), QSize(400, 300), QSize(320, 240)}) {
    sizes.push_back(client + frame);
  }
  const QRect outer = plat::ui::FreePlaceForOneOf(parent, sizes);
  // The window is moved by its frame's corner and sized by its client.
  return QRect(outer.topLeft(), outer.size() - frame);
}

bool LSuperPreview::CreateChild(QWidget *parent, const QRect *rect) {
  if (!parent) return false;
  QWidget *w = Widget();
  if (w && !fullScreen_ && mode_ == kChild && childParent_ == parent && !rect) {
    w->show();
    w->raise();
    return true;
  }
  QRect r = rect ? *rect : parent->rect();
  return CreateWindowGL(parent, r, kChild);
}

// The size is only remembered, to recognise a repeated request and to serve Recreate and
// SetFullScreen; the window itself takes the screen's geometry.
bool LSuperPreview::CreateFullScreen(QWidget *parent, int32_t width, int32_t height) {
  QWidget *w = Widget();
  if (w && fullScreen_ && parent_ == parent && width == fullScreenWidth_ &&
      height == fullScreenHeight_) {
    w->show();
    w->raise();
    return true;
  }
  return CreateWindowGL(parent, QRect(0, 0, width, height), kFullScreen);
}

bool LSuperPreview::SetFullScreen(bool on) {
  if (on) {
    if (fullScreen_) return true;
    return CreateFullScreen(parent_, fullScreenWidth_, fullScreenHeight_);
  }
  if (!fullScreen_) return true;
  // Full screen leaves childParent_ and windowRect_ alone, so they still tell which form and place
  // to return to.
  if (childParent_) return CreateChild(childParent_, &windowRect_);
  return CreatePopup(parent_, &windowRect_);
}

bool LSuperPreview::Recreate() {
  ++rebuilds_.recreate;
  QWidget *w = Widget();
  if (!w) return false;
  if (mode_ == kFullScreen) {
    return CreateWindowGL(parent_, QRect(0, 0, fullScreenWidth_, fullScreenHeight_), kFullScreen);
  }
  // A child's geometry is relative to its parent. For a popup this pairs the frame's corner with
  // the client's size, which is what move and resize in CreateWindowGL expect.
  QRect r = mode_ == kChild ? w->geometry() : QRect(w->pos(), w->size());
  return CreateWindowGL(mode_ == kChild ? childParent_ : parent_, r, mode_);
}

// Replaces whatever window there is by a new one of the given form. On failure it returns false
// and no window is left, the old one included, since that goes before OpenGL is probed.
bool LSuperPreview::CreateWindowGL(QWidget *parent, const QRect &rect, int32_t mode) {
  // The flag holds for one creation: it is read and cleared before anything can fail, so it cannot
  // place a later window.
  const bool byFrame = placeByFrame_ && mode == kPopup;
  placeByFrame_ = false;
  ConnectParameters();
  QScreen *screen = nullptr;
  // Asked before the old widget goes, so that full screen opens on the monitor the window was on.
  if (QWidget *old = Widget()) screen = old->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  DestroyOrHide(true);
  // An existing context keeps the renderer it was made with, so the choice is made after the old
  // one is gone and before the new widget gets its own.
  plat::gl::RequestSoftwareRenderer(currentPars_.force_generic_opengl);
  // Without an OpenGL context there is no window; the converter goes on without its preview.
  if (!screen || !plat::gl::ProbeOpenGl(nullptr)) return false;

  QRect r = rect;
  parent_ = parent;
  mode_ = mode;
  if (mode == kFullScreen) {
    // The monitor keeps its mode: the window covers the monitor at its present size.
    fullScreenWidth_ = rect.width();
    fullScreenHeight_ = rect.height();
    fullScreen_ = true;
    r = screen->geometry();
  } else {
    // Only popup and child record their rectangle and parent form here; the full-screen branch
    // must not overwrite them.
    windowRect_ = rect;
    haveWindowRect_ = true;
    fullScreen_ = false;
    childParent_ = mode == kChild ? parent : nullptr;
  }
  Qt::WindowFlags flags = mode == kChild ? Qt::Widget : Qt::Window;
  if (mode == kFullScreen) flags |= Qt::FramelessWindowHint;
  if (mode == kPopup && frameState_ == 1) flags |= Qt::CustomizeWindowHint;
  if (mode == kPopup && frameState_ == 2) flags |= Qt::FramelessWindowHint;
  if (topMost_ && mode != kChild) flags |= Qt::WindowStaysOnTopHint;
  // Only a child is given its parent as Qt parent. The other forms are top-level widgets, and
  // their owner is known through parent_ alone.
  auto *w =
      new (std::nothrow) sp::LSuperPreviewWidget(this, mode == kChild ? parent : nullptr, flags);
  if (!w) return false;
  // Attached before it is shown, because showing creates the context and OnInitGL finds the widget
  // through Widget() to set the viewport.
  AttachWidget(w, w);
  w->setWindowTitle("Super Preview");
  if (mode == kFullScreen) {
    w->setGeometry(r);
    w->showFullScreen();
  } else if (mode == kChild) {
    w->setGeometry(r);
    w->show();
  } else if (byFrame) {
    plat::ui::PlaceWindowFrame(w, placeOuter_);
    w->show();
    plat::ui::SettleWindowFrame(w);
  } else {
    w->resize(r.size());
    w->move(r.topLeft());
    w->show();
  }
  // A window made anew (full screen and back) takes the keyboard the old one had: its keys
  // (Escape, F11) must reach it.
  if (mode != kChild) {
    w->raise();
    w->activateWindow();
  }
  w->setFocus(Qt::OtherFocusReason);
  {
    // StoreLiveFrame reads published_ under the same lock, possibly on another thread, to decide
    // whether a redraw is worth posting.
    BigLockHold hold;
    published_ = true;
  }
  // The context is made when the widget is first shown; no context, or one that failed its
  // set-up, destroys the window.
  if (!w->context() || !w->context()->isValid() || !renderer_.GlReady()) {
    DestroyOrHide(true);
    return false;
  }
  UpdateTitle();
  return true;
}

void LSuperPreview::DestroyOrHide(bool destroy) {
  QWidget *w = Widget();
  if (!w) return;
  if (!destroy) {
    w->hide();
    return;
  }
  // The order matters: textures can be deleted only while their context still exists and is
  // current.
  DeleteGLContext();
  DestroyWindow();
}

void LSuperPreview::OnWindowGone() {
  ShowCursorAgain();
  {
    // From here on live pictures are still stored but wake nobody; the pending one waits for the
    // next window.
    BigLockHold hold;
    published_ = false;
  }
  // Still ready means that DeleteGLContext did not run first. The textures are then only
  // forgotten, without OpenGL calls.
  if (renderer_.GlReady()) renderer_.ReleaseGL(false);
}

void LSuperPreview::DeleteGLContext() {
  StopTimer();
  auto *w = static_cast<sp::LSuperPreviewWidget *>(Widget());
  if (!w) return;
  bool current = false;
  if (w->context() && w->context()->isValid()) {
    w->makeCurrent();
    current = true;
  }
  renderer_.ReleaseGL(current);
  if (current) w->doneCurrent();
}

bool LSuperPreview::MakeCurrent() {
  auto *w = static_cast<sp::LSuperPreviewWidget *>(Widget());
  if (!w || !w->context() || !w->context()->isValid()) return false;
  w->makeCurrent();
  // makeCurrent reports nothing, so success is checked by comparing contexts.
  return QOpenGLContext::currentContext() == w->context();
}

void LSuperPreview::SetCaption(const XAString &text) {
  caption_ = text;
  UpdateTitle();
}

void LSuperPreview::UpdateTitle() {
  title_ = caption_;
  if (playback_->RecordingOpen()) {
    if (!title_.IsEmpty()) title_.AppendText(" - ");
    title_.Append(playback_->RecordingName().GetFileName());
    if (playback_->PlaylistCount() > 1) {
      // The index counts from 0: index 1 in a list of 5 reads "(2 of 5)".
      title_.Append(XAString::Format(" (%d of %d)", playback_->PlaylistIndex() + 1,
                                     playback_->PlaylistCount()));
    }
  }
  if (QWidget *w = Widget()) w->setWindowTitle(plat::ui::FromAnsi(title_));
  playback_->RequestStatus(0x01);
}

void LSuperPreview::ResizeClient(int32_t width, int32_t height) {
  QWidget *w = Widget();
  if (!w) return;
  // Sizes beyond any screen (from files or keys) are not taken.
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return;
  QWidget *top = w->window();
  QSize client = w->size(), outer = top->size();
  // The top-level window changes by as much as the picture does. With a 640 wide picture in an 800
  // wide owner, asking for 500 makes the owner 660 wide.
  top->resize(width + outer.width() - client.width(), height + outer.height() - client.height());
}

void LSuperPreview::ResizeClientOnScreen(int32_t width, int32_t height) {
  QWidget *w = Widget();
  if (!w) return;
  QWidget *top = w->window();
  QScreen *screen = top->screen();
  if (!screen || fullScreen_) {
    ResizeClient(width, height);
    return;
  }
  // What stands around the picture: the frame, and in a child window the owner's other parts.
  const QRect area = screen->availableGeometry();
  const QMargins m = plat::ui::FrameMarginsOf(top);
  const QSize around = top->size() - w->size() + QSize(m.left() + m.right(), m.top() + m.bottom());
  FitSizeKeepingShape(width, height, area.width() - around.width(),
                      area.height() - around.height());
  ResizeClient(width, height);
  const QPoint at = top->frameGeometry().topLeft();
  const QSize outer(width + around.width(), height + around.height());
  // QRect's right() is the last pixel inside, hence the + 1: on an area from 0 to 1919, a window
  // 700 wide starts at 1220 at most. The max keeps the upper limit from falling below the lower
  // one, as clamp requires; a window too large for the area then sits at its top left corner.
  const QPoint inside(
      std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())),
      std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
  if (inside != at) top->move(inside);
}

bool LSuperPreview::IsTopMost() const {
  QWidget *w = Widget();
  return w && (w->window()->windowFlags() & Qt::WindowStaysOnTopHint);
}

void LSuperPreview::ToggleTopMost() {
  QWidget *w = Widget();
  if (!w) return;
  QWidget *top = w->window();
  // The state comes from the window's real flags, and topMost_ keeps it for the next widget
  // CreateWindowGL builds.
  topMost_ = !IsTopMost();
  top->setWindowFlag(Qt::WindowStaysOnTopHint, topMost_);
  // Qt hides a window whose flags change, so it has to be shown again.
  top->show();
}

void LSuperPreview::CycleFrame() {
  QWidget *w = Widget();
  if (!w || mode_ == kChild) return;
  frameState_ = (frameState_ + 1) % 3;
  // In full screen only the state moves on; it takes effect when CreateWindowGL next builds a
  // popup.
  if (fullScreen_) return;
  // Caption and frame, the frame alone, neither: the window manager's closest forms.
  w->setWindowFlag(Qt::FramelessWindowHint, frameState_ == 2);
  w->setWindowFlag(Qt::CustomizeWindowHint, frameState_ == 1);
  w->show();
  Redraw();
}

// ---- Widget callbacks ---------------------------------------------------------------------------

void LSuperPreview::OnInitGL() {
  if (!quirksApplied_) {
    // The driver's rules run once per window object, before the state is set from the values.
    renderer_.ReleaseGL(false);
    ApplyGraphicsCardRules();
    (void)LoadOpenGlDefaults(false);
  }
  renderer_.SetParameters(&currentPars_);
  (void)renderer_.InitGL();
  auto *w = static_cast<sp::LSuperPreviewWidget *>(Widget());
  if (w) renderer_.SetViewport(w->width(), w->height());
}

void LSuperPreview::OnResize(int32_t width, int32_t height) {
  // Starts the period in which DrawFrame shows the picture information. It also makes
  // NeedsAnimation keep the timer running, so that BeforeFrame can end the period after 100 ticks.
  changeTime_ = plat::ui::UiTicks();
  renderer_.SetViewport(width, height);
}

void LSuperPreview::OnPaint() {
  renderer_.AdvanceFrameClock(-1, plat::ui::UiTicks());
  BeforeFrame();
  UpdateAndDraw();
}

void LSuperPreview::OnWindowMovedOrSized() {
  QWidget *w = Widget();
  // Full-screen, minimised and maximised geometry is not recorded, so windowRect_ stays the
  // rectangle to return to.
  if (!w || fullScreen_ || w->isMinimized() || w->isMaximized()) return;
  windowRect_ = mode_ == kChild ? w->geometry() : QRect(w->pos(), w->size());
  haveWindowRect_ = true;
}

void LSuperPreview::OnFocus(bool in) {
  if (in) {
    UpdateCursorHiding();
  } else {
    ShowCursorAgain();
  }
}

void LSuperPreview::OnClose() {
  // Closing full screen leads back to the window. Closing the window merely hides it: widget and
  // context remain, and CreatePopup can show them again.
  if (fullScreen_) {
    ToggleFullScreen();
    return;
  }
  if (QWidget *w = Widget()) w->hide();
}

void LSuperPreview::OnHidden() {
  StopTimer();
}

// ---- Frames -------------------------------------------------------------------------------------

void LSuperPreview::StartTimer() {
  if (!HasWindow()) return;
  if (!timer_) {
    timer_ = new QTimer();
    timer_->setInterval(10);
    // The handler holds a bare this, so the timer must be gone before the preview is; the
    // destructor sees to that.
    QObject::connect(timer_, &QTimer::timeout, [this] { OnTimer(); });
  }
  if (!timer_->isActive()) timer_->start();
}

bool LSuperPreview::TimerRunning() const {
  return timer_ && timer_->isActive();
}

void LSuperPreview::StopTimer() {
  // Pending status is flushed first, because OnTimer would otherwise have done it and no longer
  // runs.
  playback_->FlushStatus();
  if (timer_) {
    timer_->stop();
    // StopTimer can run inside this timer's own timeout (OnTimer, Redraw, UpdateAndDraw). Deleting
    // it directly would destroy the object that is still emitting.
    timer_->deleteLater();
    timer_ = nullptr;
  }
}

void LSuperPreview::OnTimer() {
  // Drawing may build the fog and pump messages for its progress box, which can deliver another
  // timeout in the middle of a frame.
  if (inTimer_) return;
  inTimer_ = true;
  Redraw();
  playback_->FlushStatus();
  inTimer_ = false;
}

bool LSuperPreview::NeedsAnimation() const {
  QWidget *w = Widget();
  if (!w || !w->isVisible()) return false;
  const LSuperPreviewPars &p = currentPars_;
  // The cursor conditions are here because the timer's Redraw is what calls UpdateCursorHiding:
  // without ticks a resting pointer would not be hidden in time. Live pictures are absent, as each
  // posts its own redraw.
  return (!cursorHidden_ && PointerRestsOverFullScreen()) || (infos_.infos && changeTime_ != 0) ||
         p.draw_from_dsp || !pictureList_.empty() || playback_->RecordingOpen() ||
         (p.fog_force == 1 && p.fog_intensity > 0.001f) || cursorHidden_;
}

void LSuperPreview::BeforeFrame() {
  playback_->PlaybackTick();
  if (changeTime_ != 0 && plat::ui::UiTicks() - changeTime_ > 100) changeTime_ = 0;
}

void LSuperPreview::UpdateAndDraw() {
  if (renderer_.TakeFog3dUnavailable() && currentPars_.fog_3d) {
    // The switch is turned off in a copy and written to the stored values, rather than changed
    // behind their back in currentPars_.
    LSuperPreviewPars copy(currentPars_);
    copy.fog_3d = false;
    copy.WriteToValues(kSppMaskAll);
  }
  bool needed = NeedsAnimation();
  if (needed && !(timer_ && timer_->isActive())) {
    StartTimer();
  } else if (!needed && timer_ && timer_->isActive()) {
    playback_->ResyncAudio();
    StopTimer();
  }
  QWidget *w = Widget();
  if (w && w->isVisible()) (void)DrawFrame();
}

bool LSuperPreview::DrawFrame() {
  if (!renderer_.GlReady()) return false;
  if (QOpenGLContext::currentContext() == nullptr) return false;
  // BeginFrame empties the texts, so the picture information is collected after it. The overlay
  // comes last, to show what the scene added and to lie on top.
  renderer_.BeginFrame();
  renderer_.CollectPictureInfo(infos_.infos && changeTime_ != 0);
  DrawScene();
  renderer_.DrawOverlay(infos_, glInfoLevel_);
  ++framesDrawn_;
  return true;
}

void LSuperPreview::DrawScene() {
  renderer_.DrawFileBackgrounds();
  renderer_.DrawTestFigures();
  playback_->DrawPlayback();
  // Live pictures show only while the picture list is empty. Until then a pending one stays
  // pending.
  if (!PlayPictureList()) TakeLiveFrame();
}

void LSuperPreview::Redraw() {
  auto *w = static_cast<sp::LSuperPreviewWidget *>(Widget());
  if (!w || !renderer_.GlReady()) return;
  UpdateCursorHiding();
  if (w->PaintNow()) return;
  // Nothing visible to paint: the frame still runs, without showing it.
  if (!MakeCurrent()) return;
  // The same steps as OnPaint, so that the clock and the playback move on in a hidden window;
  // UpdateAndDraw then leaves out the drawing.
  renderer_.AdvanceFrameClock(-1, plat::ui::UiTicks());
  BeforeFrame();
  UpdateAndDraw();
}

// ---- Live hand-over -----------------------------------------------------------------------------

void LSuperPreview::ShowFrame(const LCvtCtx &context, const LPic *picture, float halfX,
                              float halfY) {
  std::shared_ptr<LPic> expanded;
  if (picture) {
    try {
      expanded = std::make_shared<LPic>();
    } catch (const std::bad_alloc &) {
      return;  // no memory: the previous live picture stays
    }
    // The expansion runs on the caller's side, before any lock is taken. A null picture skips it
    // and goes on as null, which clears the live picture.
    if (!ExpandToOutputPoints(*picture, context, *expanded)) return;
  }
  StoreLiveFrame(std::move(expanded), halfX, halfY, static_cast<float>(context.o_scp_freq) * 1000,
                 context.o_scp_color_delay, static_cast<float>(context.o_scp_softblank_up),
                 static_cast<float>(context.o_scp_softblank_down));
}

void LSuperPreview::StoreLiveFrame(std::shared_ptr<const LPic> picture, float halfX, float halfY,
                                   float scanRate, int32_t colourDelay, float softBlankUp,
                                   float softBlankDown) {
  bool wake;
  {
    BigLockHold hold;
    // There is one place only: a picture not yet taken is replaced by the newer one.
    pendingLivePicture_ = std::move(picture);
    const float values[6] = {halfX,       halfY,        scanRate, static_cast<float>(colourDelay),
                             softBlankUp, softBlankDown};
    std::copy(values, values + 6, pendingLiveValues_);
    livePending_.store(true, std::memory_order_release);
    // Copied under the lock but used after it, so that BigLock is not held while posting.
    wake = published_;
  }
  if (wake) {
    // The posted call may run after the preview is gone. The weak pointer has then expired, and
    // the call does not touch this.
    std::weak_ptr<int> alive = alive_;
    (void)plat::ui::PostToUiThread([this, alive] {
      if (alive.lock()) Redraw();
    });
  }
}

void LSuperPreview::ClearLiveFrame() {
  StoreLiveFrame(nullptr, pendingLiveValues_[0], pendingLiveValues_[1], pendingLiveValues_[2],
                 static_cast<int32_t>(pendingLiveValues_[3]), pendingLiveValues_[4],
                 pendingLiveValues_[5]);
}

void LSuperPreview::TakeLiveFrame() {
  // The flag is tested first without the lock, so a frame with nothing new does not wait for
  // BigLock. It is tested again inside, since the picture may have been withdrawn in between.
  if (livePending_.load(std::memory_order_acquire)) {
    BigLockHold hold;
    if (livePending_.load(std::memory_order_relaxed)) {
      shownLivePicture_ = std::move(pendingLivePicture_);
      pendingLivePicture_.reset();
      std::copy(pendingLiveValues_, pendingLiveValues_ + 6, shownLiveValues_);
      livePending_.store(false, std::memory_order_relaxed);
    }
  }
  // The picture taken last is drawn again in each frame until another, or null, replaces it.
  if (shownLivePicture_) {
    const float *v = shownLiveValues_;
    renderer_.RenderLivePicture(*shownLivePicture_, v[0], v[1], v[2], static_cast<int32_t>(v[3]),
                                v[4], v[5]);
  }
}

// ---- Picture list -------------------------------------------------------------------------------

void LSuperPreview::AddListPicture(std::shared_ptr<const LPic> picture) {
  if (!picture) return;
  try {
    pictureList_.push_back(std::move(picture));
  } catch (const std::bad_alloc &) {
    // The list is unchanged when memory runs out; only the new picture is dropped.
    return;
  }
  Redraw();
}

// listPosition_ names the picture to show next. Showing it sets its due time and moves the
// position on, so until then the picture on screen is the one before. Returns false only for an
// empty list, which lets DrawScene show the live picture.
bool LSuperPreview::PlayPictureList() {
  if (pictureList_.empty()) return false;
  if (listPosition_ < 0 || listPosition_ >= ListPictureCount()) listPosition_ = 0;
  uint32_t now = plat::ui::UiTicks();
  // With the right button held the picture at the position is drawn without moving on, leaving the
  // position to StepPictureList.
  bool scrubbing = (mouseButtons_ & kButtonRight) != 0;
  // The picture on show stays until it is due; the window does not sleep meanwhile.
  int32_t shown = listPosition_;
  // The signed difference stays right when the tick counter wraps: due at 5 with now at 0xFFFFFFFE
  // gives 7 ticks to go.
  if (!scrubbing && listDue_ && static_cast<int32_t>(listDueTime_ - now) > 0) {
    // Adding the count before subtracting 1 avoids a negative index: position 0 of 3 shows picture
    // 2.
    shown = (listPosition_ + ListPictureCount() - 1) % ListPictureCount();
    const LPic *pic = pictureList_[shown].get();
    const LSuperPreviewPars &p = currentPars_;
    renderer_.RenderLivePicture(*pic, 1, 1, p.sim_pic_freq * 1000, p.sim_pic_color_delay,
                                p.sim_pic_sb_up, p.sim_pic_sb_down);
    return true;
  }
  const LPic *pic = pictureList_[shown].get();
  const LSuperPreviewPars &p = currentPars_;
  renderer_.RenderLivePicture(*pic, 1, 1, p.sim_pic_freq * 1000, p.sim_pic_color_delay,
                              p.sim_pic_sb_up, p.sim_pic_sb_down);
  if (scrubbing) return true;
  double rate = std::max(static_cast<double>(p.sim_pic_freq) * 1000.0, 1000.0);
  double speed = std::max(static_cast<double>(p.sim_pic_speed), 0.001);
  // The time one pass takes, in 10 ms ticks: 3000 points at 30000 per second last 10 ticks, or 20
  // at speed 0.5. The floors above prevent a division by zero, and no picture stays longer than
  // 100 ticks.
  double ticks = std::min(
      std::trunc(100.0 * std::max(pic->outputPoints, pic->pointCount) / rate / speed), 100.0);
  listDueTime_ = now + static_cast<uint32_t>(std::max(ticks, 0.0));
  listDue_ = true;
  listPosition_ = (listPosition_ + 1) % ListPictureCount();
  return true;
}

void LSuperPreview::StepPictureList(int32_t steps) {
  int32_t n = ListPictureCount();
  if (n == 0) return;
  if (listPosition_ < 0) listPosition_ = 0;
  // The second modulo brings negative steps back into range: one step back from 0 in a list of 3
  // gives (-1 + 3) % 3 = 2. The sum is 64-bit so that it cannot overflow.
  listPosition_ = static_cast<int32_t>(((static_cast<int64_t>(listPosition_) + steps) % n + n) % n);
  // Drops the waiting time, so the next frame shows the new position at once.
  listDue_ = false;
}

void LSuperPreview::ClearPlaylist(bool clearLive) {
  if (clearLive) {
    shownLivePicture_.reset();
    // Only the pending picture and its flag are shared with StoreLiveFrame and need the lock.
    BigLockHold hold;
    pendingLivePicture_.reset();
    livePending_.store(false);
  }
  // Closed before the title is rebuilt, which asks whether a recording is open.
  playback_->ClosePlayback();
  UpdateTitle();
  if (QWidget *w = Widget()) w->update();
}

void LSuperPreview::CloseAll() {
  ClearPlaylist(false);
  ClearPictureList();
  Redraw();
}

void LSuperPreview::ClearPictureList() {
  pictureList_.clear();
  listPosition_ = -1;
  listDue_ = false;
}

// ---- Cursor hiding ------------------------------------------------------------------------------

bool LSuperPreview::PointerRestsOverFullScreen() const {
  if (cursorHideSuspension_ != 0 || !fullScreen_ || !cursorPosKnown_) return false;
  // A hook, when set, replaces the widget's own test of focus and pointer, but not the conditions
  // above.
  if (pointerOverHook_) return pointerOverHook_();
  QWidget *w = Widget();
  return w && w->hasFocus() && w->underMouse();
}

void LSuperPreview::ShowCursorAgain() {
  if (cursorHidden_) {
    if (QWidget *w = Widget()) w->unsetCursor();
    cursorHidden_ = false;
  }
  // Each call moves the hiding 200 ticks (two seconds) ahead.
  cursorHideTime_ = plat::ui::UiTicks() + 200;
  // When nothing else is animated the timer has to be started, or nobody would notice that the
  // time is up.
  if (!(timer_ && timer_->isActive()) && PointerRestsOverFullScreen()) StartTimer();
}

void LSuperPreview::UpdateCursorHiding() {
  // While the pointer is elsewhere each call renews the delay, so the two seconds count from its
  // return.
  if (!PointerRestsOverFullScreen()) {
    ShowCursorAgain();
    return;
  }
  if (!cursorHidden_ && static_cast<int32_t>(plat::ui::UiTicks() - cursorHideTime_) >= 0) {
    if (QWidget *w = Widget()) w->setCursor(Qt::BlankCursor);
    cursorHidden_ = true;
  }
}

void LSuperPreview::BeginCursorHideSuspension() {
  // Suspensions are counted, so they may nest; hiding resumes after the last End, and a surplus
  // End is held at zero.
  ++cursorHideSuspension_;
  ShowCursorAgain();
}

void LSuperPreview::EndCursorHideSuspension() {
  if (--cursorHideSuspension_ < 0) cursorHideSuspension_ = 0;
  UpdateCursorHiding();
}

// ---- Display information ------------------------------------------------------------------------

void LSuperPreview::SetDisplaySwitch(bool &member, bool on) {
  member = on;
  // Drawn at once, because without animation no timer tick would bring the change to the screen.
  if (HasWindow()) Redraw();
  // The switches are not stored: every new window starts with the defaults.
}

void LSuperPreview::SetDisplayInfos(bool on) {
  SetDisplaySwitch(infos_.infos, on);
}
void LSuperPreview::SetDisplayTimecode(bool on) {
  SetDisplaySwitch(infos_.timecode, on);
}
void LSuperPreview::SetDisplayDspTimecode(bool on) {
  SetDisplaySwitch(infos_.dspTimecode, on);
}
void LSuperPreview::SetDisplayPcFps(bool on) {
  SetDisplaySwitch(infos_.pcFps, on);
}
void LSuperPreview::SetDisplayLaserFps(bool on) {
  SetDisplaySwitch(infos_.laserFps, on);
}
