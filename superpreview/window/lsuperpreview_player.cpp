/*
 * Joins the playback engine to one preview window: what the engine asks of its host is answered
 * with the window's renderer, GL context, title and dialogs. Recordings chosen in the dialog are
 * gathered as a batch, and the first is opened only when the batch ends and nothing is current.
 * Painting passes through PlaybackTick() and DrawPlayback(), which count themselves in painting_
 * so that ShowError() can put off its modal box. Frames pass through RenderFrame(), which notes
 * changes of picture before handing them to the renderer. The window is held by reference and must
 * outlive the player.
 */
#include "superpreview/window/lsuperpreview_player.h"

#include <algorithm>
#include <new>
#include <string>

#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

#include "platform/ui/ui_thread.h"
#include "platform/ui_hooks.h"
#include "superpreview/playback/ui/csuperpreviewplaybackdlg.h"
#include "superpreview/window/lsuperpreview.h"
#include "system/sysclock.h"
#include "values/controls/lfiledialog.h"

LSuperPreviewPlayer::LSuperPreviewPlayer(LSuperPreview &window)
    : window_(window), playback_(*this) {}

// The callback goes first, so that clearing the playlist sends no status to the bar during
// destruction.
LSuperPreviewPlayer::~LSuperPreviewPlayer() {
  playback_.SetStatusCallback(nullptr);
  playback_.ClearPlaylist();
}

// The busy flag belongs to the window and is shared with its other file operations. The modal
// dialog runs an event loop, so a second request can arrive while it is open; that one returns
// false.
bool LSuperPreviewPlayer::RunRecordingsDialog(bool append) {
  bool &busy = window_.FileOperationFlag();
  if (busy) return false;
  busy = true;
  window_.BeginCursorHideSuspension();
  // Hide read-only, keep the folder, several files, files must exist, sizable.
  constexpr uint32_t kFlags = 0x88120C;
  LFileDialog dialog(true, "lpv", nullptr, kFlags, "Lpv Files (*.lpv)|*.lpv|All Files (*.*)|*.*||",
                     window_.Window());
  HArray<XAString> names(0, 16);
  bool ok = dialog.DoModal() == LFileDialog::kIdOk && dialog.GetFileNames(names);
  if (ok) {
    // Inside the batch the files are only appended; opening waits for EndPlaylistBatch().
    BeginPlaylistBatch();
    ok = AddChosenRecordings(names, append, *this);
    EndPlaylistBatch();
  }
  window_.EndCursorHideSuspension();
  busy = false;
  return ok;
}

// Creates the bar on first use and afterwards only brings it up. Returns false if there is no
// preview window, no memory, or the bar's window cannot be created.
bool LSuperPreviewPlayer::ShowPlaybackBar() {
  QWidget *preview = window_.Window();
  if (!preview) return false;
  if (!bar_) {
    bar_.reset(new (std::nothrow) CSuperPreviewPlaybackDlg());
    if (!bar_) return false;
  }
  // The bar object can outlast its window, so the window is checked separately and made anew when
  // needed.
  if (!bar_->Window()) {
    // The bar belongs to the window the preview belongs to; a preview of its own keeps it above.
    QWidget *owner = window_.ParentWindow() ? window_.ParentWindow() : preview->window();
    if (!bar_->Create(owner)) {
      // Drops the half-made bar, so the next call starts afresh.
      bar_.reset();
      return false;
    }
    // Target and callback must be in place before the status request, or the answer would not
    // reach the new bar.
    bar_->SetTarget(&playback_);
    playback_.SetStatusCallback(bar_.get());
    // Everything but "switched at the end", so the new bar shows the present state at once.
    playback_.RequestStatus(0xFFEF);
  }
  bar_->ShowOnTop();
  return true;
}

bool LSuperPreviewPlayer::RouteCommand(int32_t id) {
  return bar_ && bar_->Window() && bar_->RouteCommand(id, 0, nullptr, nullptr) != 0;
}

// ---- LPlaybackHost ------------------------------------------------------------------------------

uint64_t LSuperPreviewPlayer::NowUs() {
  // An assigned clock_ replaces the system clock and must count in microseconds too.
  return clock_ ? clock_() : GetSysTimeUsNow();
}

std::unique_ptr<plat::SoundDevice> LSuperPreviewPlayer::MakeSoundDevice() {
  return makeSoundDevice_ ? makeSoundDevice_() : LPlaybackHost::MakeSoundDevice();
}

bool LSuperPreviewPlayer::WindowExists() {
  return window_.Window() != nullptr;
}

bool LSuperPreviewPlayer::TimerRunning() {
  return window_.TimerRunning();
}

void LSuperPreviewPlayer::ShowError(const char *caption, const XAString &text) {
  if (painting_ > 0) {
    // A modal box must not run its loop inside a paint (a recording that failed at its turn in
    // the playlist, or while playing): it comes once the paint is over.
    std::weak_ptr<int> alive = alive_;
    // The caption is copied because the pointer may no longer be valid when the posted call runs.
    // The weak pointer turns that call into nothing if the player is gone by then.
    const std::string title(caption);
    if (plat::ui::PostToUiThread([this, alive, title, text] {
          if (alive.lock()) ShowError(title.c_str(), text);
        })) {
      return;
    }
  }
  // Reached outside a paint, and also when posting failed, so that the error is still shown.
  window_.BeginCursorHideSuspension();
  (void)plat::ShowMessageBox(text.Text(), caption, plat::MessageBoxIcon::kError,
                             plat::MessageBoxButtons::kOk);
  window_.EndCursorHideSuspension();
}

void LSuperPreviewPlayer::ApplyRecordingParameters(const XAString &text) {
  window_.ApplyRecordingParameters(text);
}

XAString LSuperPreviewPlayer::Title() {
  return window_.Title();
}

void LSuperPreviewPlayer::UpdateTitle() {
  window_.UpdateTitle();
}

void LSuperPreviewPlayer::RedrawNow() {
  window_.Redraw();
}

void LSuperPreviewPlayer::Invalidate() {
  if (QWidget *w = window_.Window()) w->update();
}

// The renderer learns of the bitmaps even without a GL context; only the loading of them needs
// one.
void LSuperPreviewPlayer::ReloadRecordingBitmaps() {
  sp::LSuperPreviewRenderer &renderer = window_.Renderer();
  renderer.SetRecordingBitmaps(playback_.stream.bitmaps, playback_.stream.bitmapCount);
  if (renderer.GlReady() && window_.MakeCurrent()) renderer.ReloadRecordingBitmaps();
}

// Works in the opposite order: the renderer deletes its bitmaps while it still knows them, then
// lets go of the pointer into playback_.stream.
void LSuperPreviewPlayer::DeleteRecordingBitmaps() {
  sp::LSuperPreviewRenderer &renderer = window_.Renderer();
  if (renderer.GlReady() && window_.MakeCurrent()) renderer.DeleteRecordingBitmaps();
  renderer.SetRecordingBitmaps(nullptr, 0);
}

void LSuperPreviewPlayer::DrawRecordingBitmaps() {
  window_.Renderer().DrawRecordingBitmaps();
}

void LSuperPreviewPlayer::PlaybackTick() {
  // A counter and not a flag, so a nested call does not end the painting state of the outer one.
  ++painting_;
  playback_.PlaybackTick();
  --painting_;
}

void LSuperPreviewPlayer::DrawPlayback() {
  ++painting_;
  playback_.DrawPlayback();
  --painting_;
  const sp::LDisplayInfos &infos = window_.DisplayInfos();
  if (!playback_.HasRecording() || !infos.infos) return;
  sp::LSuperPreviewRenderer &renderer = window_.Renderer();
  XAString text(renderer.InfoText().c_str());
  // The info text is copied whole, and only what AppendInfoLines() adds goes back. With 40
  // characters present and 15 added, just the 15 are appended; otherwise the old lines would show
  // twice.
  const int32_t before = text.Length();
  playback_.AppendInfoLines(text, infos.timecode);
  renderer.AppendInfoText(text.Text() + before);
}

// Counts each frame, but records a picture change only if the content differs from the last one
// kept. Once A is kept, the frames A, A, B raise framesRendered_ by 3 and pictureChanges_ by 1. If
// memory for the copy is lacking, the bookkeeping is skipped and the frame is still drawn.
void LSuperPreviewPlayer::RenderFrame(const LLaserPreviewImage &frame,
                                      const LLaserPreviewChannelParams *block) {
  ++framesRendered_;
  if (!lastFrame_) lastFrame_.reset(new (std::nothrow) LLaserPreviewImage());
  if (lastFrame_ && !lastFrame_->IsSameImage(frame)) {
    lastFrame_->count = frame.count;
    std::copy(frame.words, frame.words + frame.count, lastFrame_->words);
    ++pictureChanges_;
    lastChangeTime_ = playback_.pictureClock.position;
  }
  window_.Renderer().RenderFrame(frame, block);
}

// ---- LDropTarget --------------------------------------------------------------------------------

void LSuperPreviewPlayer::ClearPlaylist() {
  window_.ClearPlaylist(true);
}

// In a batch the entry is appended without being opened, and the title is updated here. Outside a
// batch the engine's own AddToPlaylist() does the work.
bool LSuperPreviewPlayer::AddToPlaylist(const XAString &path) {
  if (!batching_) return playback_.AddToPlaylist(path, XAString(), -1, nullptr, true);
  if (!playback_.AppendToPlaylist(path, XAString(), -1)) return false;
  window_.UpdateTitle();
  return true;
}

// Opens the first entry only if nothing is current, so appending to a list in use does not
// interrupt it.
void LSuperPreviewPlayer::EndPlaylistBatch() {
  batching_ = false;
  // A broken entry is reported, removed and the next one tried, so one box tells of the run.
  if (playback_.currentIndex < 0 && playback_.playlist.Count() > 0) {
    (void)playback_.OpenLpv(0, false, true, nullptr, true);
  }
}

bool LSuperPreviewPlayer::LoadParameters(const XAString &path) {
  return window_.LoadParameters(path);
}

bool LSuperPreviewPlayer::LoadBackgroundBitmap(const XAString &path) {
  return window_.LoadBackgroundBitmap(path, -1, nullptr);
}

void LSuperPreviewPlayer::ClearLiveFramesAndRedraw() {
  window_.ClearPictureList();
  window_.Redraw();
}

// ---- LLppFileHost -------------------------------------------------------------------------------

bool &LSuperPreviewPlayer::FileOperationFlag() {
  return window_.FileOperationFlag();
}

const LSuperPreviewPars &LSuperPreviewPlayer::CurrentParameters() {
  // Connects first, so the caller does not get a block that was never read from the values.
  window_.ConnectParameters();
  return window_.CurrentPars();
}

LLaserPreviewBitmap *LSuperPreviewPlayer::BackgroundSlots() {
  // The file code counts in kLppBitmapSlots while the array has kBackgroundLayers entries; a
  // mismatch stops the build instead of running past the array.
  static_assert(sp::kBackgroundLayers == kLppBitmapSlots);
  return window_.Renderer().backgrounds;
}

LAviSettings &LSuperPreviewPlayer::AviSettings() {
  return window_.AviSettings();
}

bool LSuperPreviewPlayer::RunParameterFileDialog(XAString &name, bool save) {
  return RunLpvParameterFileDialog(name, save, window_.Window(), nullptr);
}

void LSuperPreviewPlayer::SuspendCursorHiding(bool suspend) {
  if (suspend) {
    window_.BeginCursorHideSuspension();
  } else {
    window_.EndCursorHideSuspension();
  }
}

// Gives the largest client size that fits the screen, or 0 by 0 without a window or screen.
void LSuperPreviewPlayer::AvailableClientArea(int32_t &width, int32_t &height) {
  QWidget *w = window_.Window();
  QScreen *screen = w ? w->screen() : nullptr;
  if (!screen) {
    width = height = 0;
    return;
  }
  const QRect area = screen->availableGeometry();
  // The frame around the client area takes its share of the screen.
  QSize frame(0, 0);
  // Only a top-level widget has a frame of its own. With 1920 by 1040 available and a frame of 16
  // by 39, 1904 by 1001 remains.
  if (w->isWindow()) frame = w->frameGeometry().size() - w->size();
  width = std::max(area.width() - frame.width(), 0);
  height = std::max(area.height() - frame.height(), 0);
}

void LSuperPreviewPlayer::ResizeClient(int32_t width, int32_t height) {
  window_.ResizeClient(width, height);
}

void LSuperPreviewPlayer::RebuildBackgrounds() {
  sp::LSuperPreviewRenderer &renderer = window_.Renderer();
  // Without a GL context there are no textures to replace, so nothing is done, not even a redraw.
  if (!renderer.GlReady() || !window_.MakeCurrent()) return;
  renderer.ReloadBackgrounds();
  window_.Redraw();
}
