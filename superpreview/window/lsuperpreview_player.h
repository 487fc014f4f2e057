// The player every super preview window gets when it is made: it owns the playback of recordings
// (LPreviewPlayback with its sound output over SDL2) and the playback bar, and stands for the
// window where playback, drops and parameter files ask something of it (LPlaybackHost,
// LDropTarget, LLppFileHost). The window reaches it only through LSuperPreviewPlayback.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "superpreview/playback/ldroppedfiles.h"
#include "superpreview/playback/llppfile.h"
#include "superpreview/playback/lpreviewplayback.h"
#include "superpreview/window/superpreview_playback.h"

class CSuperPreviewPlaybackDlg;
class LSuperPreview;

class LSuperPreviewPlayer final : public LSuperPreviewPlayback,
                                  public LPlaybackHost,
                                  public LDropTarget,
                                  public LLppFileHost {
 public:
  explicit LSuperPreviewPlayer(LSuperPreview &window);
  ~LSuperPreviewPlayer() override;
  LSuperPreviewPlayer(const LSuperPreviewPlayer &) = delete;
  LSuperPreviewPlayer &operator=(const LSuperPreviewPlayer &) = delete;

  LPreviewPlayback &Playback() noexcept { return playback_; }
  const LPreviewPlayback &Playback() const noexcept { return playback_; }
  // The bar, once "Playback Control" opened it (null before).
  CSuperPreviewPlaybackDlg *Bar() const noexcept { return bar_.get(); }
  // What was drawn (read by tests): frames drawn, how often the picture changed, and the picture
  // clock's position when it last changed.
  int64_t FramesRendered() const noexcept { return framesRendered_; }
  int64_t PictureChanges() const noexcept { return pictureChanges_; }
  int64_t LastChangeTime() const noexcept { return lastChangeTime_; }
  // The picture on show since that change (null before the first).
  const LLaserPreviewImage *LastFrame() const noexcept { return lastFrame_.get(); }

  // What playback reads the time from and plays its sound on; empty (the default): the process
  // clock and SDL2. A test sets both to drive the clock and the sound card's position by hand.
  using Clock = std::function<uint64_t()>;
  using SoundDeviceMaker = std::function<std::unique_ptr<plat::SoundDevice>()>;
  void SetClock(Clock now) { clock_ = std::move(now); }
  void SetSoundDeviceMaker(SoundDeviceMaker make) { makeSoundDevice_ = std::move(make); }

  // The open dialog for recordings; false on cancel, a refused name or a running file operation.
  bool RunRecordingsDialog(bool append);
  // The recordings of one drop or one dialog are all listed before the first is opened, so that
  // a run of broken files is reported once: between Begin and End additions only list.
  void BeginPlaylistBatch() noexcept { batching_ = true; }
  void EndPlaylistBatch();

  // ---- LSuperPreviewPlayback
  // ---------------------------------------------------------------------
  bool RecordingOpen() const override { return playback_.HasRecording(); }
  int32_t PlaylistCount() const override { return playback_.playlist.Count(); }
  int32_t PlaylistIndex() const override { return playback_.currentIndex; }
  bool Paused() const override { return playback_.paused; }
  bool Muted() const override { return playback_.muted; }
  XAString RecordingName() const override { return playback_.currentName; }
  int64_t PictureTime() const override { return playback_.pictureClock.position; }
  void PlaybackTick() override;
  void DrawPlayback() override;
  // Set while a paint runs the playback (a box then waits until the paint is over).
  bool Painting() const noexcept { return painting_ > 0; }
  void TogglePlayPause() override { (void)playback_.TogglePlayPause(); }
  void Play() override { (void)playback_.Play(); }
  void Pause() override { (void)playback_.Pause(); }
  void Stop() override { (void)playback_.Stop(); }
  void Step(int32_t flags) override { (void)playback_.Step(flags); }
  void StepFile(bool forward) override { (void)playback_.StepFile(forward, false); }
  void OpenLpv(int32_t index) override {
    (void)playback_.OpenLpv(index, false, true, nullptr, true);
  }
  void CloseCurrentFile() override { playback_.CloseCurrentFile(); }
  void ClosePlayback() override { playback_.ClearPlaylist(); }
  void OpenRecordingsDialog(bool append) override { (void)RunRecordingsDialog(append); }
  void SetMute(bool on) override { (void)playback_.SetMute(on); }
  void Seek(int64_t time, bool relative) override { (void)playback_.Seek(time, !relative, false); }
  void ResyncAudio() override { (void)playback_.ResyncAudio(false); }
  void FlushStatus() override { playback_.FlushStatus(); }
  void RequestStatus(int32_t bits) override { playback_.RequestStatus(bits); }
  void ToggleSoundInfo() override { playback_.showSoundInfo = !playback_.showSoundInfo; }
  void ToggleDataStatistics() override {
    playback_.showDataStatistics = !playback_.showDataStatistics;
  }
  bool ShowPlaybackBar() override;
  bool RouteCommand(int32_t id) override;

  // ---- LPlaybackHost
  // -----------------------------------------------------------------------------
  uint64_t NowUs() override;
  bool WindowExists() override;
  bool TimerRunning() override;
  void ShowError(const char *caption, const XAString &text) override;
  void ApplyRecordingParameters(const XAString &text) override;
  XAString Title() override;
  void UpdateTitle() override;
  void RedrawNow() override;
  void Invalidate() override;
  void ReloadRecordingBitmaps() override;
  void DeleteRecordingBitmaps() override;
  void DrawRecordingBitmaps() override;
  void RenderFrame(const LLaserPreviewImage &frame,
                   const LLaserPreviewChannelParams *block) override;
  std::unique_ptr<plat::SoundDevice> MakeSoundDevice() override;

  // ---- LDropTarget
  // -------------------------------------------------------------------------------
  void ClearPlaylist() override;
  [[nodiscard]] bool AddToPlaylist(const XAString &path) override;
  bool LoadParameters(const XAString &path) override;
  [[nodiscard]] bool LoadBackgroundBitmap(const XAString &path) override;
  void ClearLiveFramesAndRedraw() override;

  // ---- LLppFileHost
  // ------------------------------------------------------------------------------
  bool &FileOperationFlag() override;
  const LSuperPreviewPars &CurrentParameters() override;
  LLaserPreviewBitmap *BackgroundSlots() override;
  LAviSettings &AviSettings() override;
  bool RunParameterFileDialog(XAString &name, bool save) override;
  void SuspendCursorHiding(bool suspend) override;
  void AvailableClientArea(int32_t &width, int32_t &height) override;
  void ResizeClient(int32_t width, int32_t height) override;
  void RebuildBackgrounds() override;

 private:
  LSuperPreview &window_;
  Clock clock_;
  SoundDeviceMaker makeSoundDevice_;
  LPreviewPlayback playback_;
  std::unique_ptr<CSuperPreviewPlaybackDlg> bar_;
  bool batching_ = false;
  int32_t painting_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // posted boxes hold a weak reference
  std::unique_ptr<LLaserPreviewImage> lastFrame_;
  int64_t framesRendered_ = 0;
  int64_t pictureChanges_ = 0;
  int64_t lastChangeTime_ = -1;
};
