// Playback of recordings (".lpv") without a window: the playlist, opening and closing, the picture
// clock, the transport commands, the per-paint tick and the status reports, and the sound (an Ogg
// Vorbis decoder feeding an LW32DSnd). The window owns one LPreviewPlayback and gives it an
// LPlaybackHost for everything that belongs to the window: the clock, message boxes, the title,
// redraws, textures, the recording's parameters and frame drawing.
//
// Times are microseconds of recording time; sound sample 0 is at 3,600,000,000. The picture clock
// follows the sound clock (the sound card's play position) while sound plays.
//   Step flags: 0x01 beginning, 0x02 end (the later of last - 5 s and three quarters), otherwise a
//   relative step of 0.5 s (0x20: 2 s, 0x40: 10 ms), backward with 0x08.
//   Status bits: 0x01 title, 0x02 mute state, 0x04 state and position, 0x08 file index, 0x10 file
//   index after passing a recording's end.
// User-interface thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/sound/lw32dsnd.h"
#include "superpreview/playback/lplaybackclock.h"
#include "superpreview/playback/lplaybackinterfaces.h"
#include "superpreview/recording/loggvorbisstream.h"
#include "superpreview/recording/lpvstream.h"
#include "system/defines/harray.h"
#include "system/defines/xastring.h"

struct LPlaylistEntry {
  XAString name;     // the file, or a display name for data held in memory
  XAString data;     // the whole recording in memory; empty: read from the file
  int32_t tag = -1;  // bytes of data to use (negative: all)
};

// What playback needs of the window. Every operation but NowUs has a harmless default.
class LPlaybackHost {
 public:
  virtual ~LPlaybackHost() = default;
  // The process-wide microsecond clock.
  virtual uint64_t NowUs() = 0;
  virtual bool WindowExists() { return true; }
  virtual bool TimerRunning() { return false; }
  // A message box owned by the preview, with the error icon.
  virtual void ShowError(const char *caption, const XAString &text) { (void)caption, (void)text; }
  // The recording's parameter text (empty: back to the user's own parameters).
  virtual void ApplyRecordingParameters(const XAString &text) { (void)text; }
  virtual XAString Title() { return XAString(); }
  virtual void UpdateTitle() {}
  virtual void RedrawNow() {}
  virtual void Invalidate() {}
  virtual void ReloadRecordingBitmaps() {}
  virtual void DeleteRecordingBitmaps() {}
  virtual void DrawRecordingBitmaps() {}
  // block: the 4 x 24 channel records of the frame's channel, or null for the fallback table.
  virtual void RenderFrame(const LLaserPreviewImage &frame,
                           const LLaserPreviewChannelParams *block) {
    (void)frame, (void)block;
  }
  // The output a recording's sound plays on (SDL2 by default).
  virtual std::unique_ptr<plat::SoundDevice> MakeSoundDevice();
  // One wait of the seek's poll (10 ms by default).
  virtual void SleepTick();
};

class LPreviewPlayback : public LSuperPreviewPlaybackCallback {
 public:
  static constexpr int64_t kAudioBase = 3600000000LL;
  static constexpr int32_t kChunkBytes = 38400;

  explicit LPreviewPlayback(LPlaybackHost &host) noexcept;
  ~LPreviewPlayback() override;
  LPreviewPlayback(const LPreviewPlayback &) = delete;
  LPreviewPlayback &operator=(const LPreviewPlayback &) = delete;

  // The bar (or none); reports go there.
  void SetStatusCallback(LSuperPreviewStatusCallback *callback) noexcept { status_ = callback; }

  // ---- Playlist and files
  // ------------------------------------------------------------------------ Opens entry index
  // (negative: the last, past the end: the first). A broken recording is reported (once, when
  // report is set), removed, and the next entry tried, until one opens or none is left.
  [[nodiscard]] bool OpenLpv(int32_t index, bool fromEnd, bool report, int32_t *bytesNeeded,
                             bool complete);
  void ClosePlayback();
  // Lists an entry without opening anything (a link's target in place of the link; in-memory
  // data without a name as "<lpv>"); false without a window or memory.
  [[nodiscard]] bool AppendToPlaylist(const XAString &name, const XAString &data, int32_t tag);
  // Lists the entry and opens entry 0 when nothing is open.
  [[nodiscard]] bool AddToPlaylist(const XAString &name, const XAString &data, int32_t tag,
                                   int32_t *bytesNeeded, bool complete);
  // Closes playback and empties the playlist.
  void ClearPlaylist();
  bool StepFile(bool forward, bool fromEnd);
  void CloseCurrentFile();
  bool HasRecording() const noexcept { return !currentName.IsEmpty(); }

  // ---- Transport
  // ---------------------------------------------------------------------------------
  bool Play() override;
  bool Pause() override;
  bool TogglePlayPause() override;
  bool Stop() override;
  bool Seek(int64_t time, bool absolute, bool clamp);
  bool SeekAbsolute(int64_t time) { return Seek(time, true, true); }
  bool SeekToFraction(float x);
  bool Step(int flags);
  bool CheckEnds(int64_t position);

  // ---- Every paint: the tick, then the frames --------------------------------------------------
  void PlaybackTick();
  void DrawPlayback();
  // Appends the playback lines of the information text: with timecode the timecode and the
  // file's title (and " (i of n)"), then " PAUSED" or " MUTED", the sound's format when
  // showSoundInfo, the read position and buffered sound bytes when showDataStatistics.
  void AppendInfoLines(XAString &text, bool timecode);
  void RequestStatus(int32_t bits);
  void FlushStatus();
  int State() const noexcept;

  // ---- Sound
  // --------------------------------------------------------------------------------------
  [[nodiscard]] bool StartAudio(int64_t start, bool paused, bool complete);
  void StopAudio();
  void PumpAudio();
  bool SeekAudio(int64_t time, bool hard, bool clear);
  bool ResyncAudio(bool clear) { return SeekAudio(-1, true, clear); }
  bool PauseAudio(int64_t time);
  bool ResumeAudio(int64_t time);
  bool SetMute(bool on);
  bool SoundOpen() const noexcept { return output_ && output_->IsOpen(); }
  LW32DSnd *Output() noexcept { return output_.get(); }
  int64_t FrameOfTime(int64_t time) const noexcept;
  int64_t TimeOfFrame(int64_t frame) const noexcept;

  // ---- The bar's slots
  // ---------------------------------------------------------------------------
  bool SeekTo(float fraction) override { return SeekToFraction(fraction); }
  bool StepBackward() override { return Step(0x08); }
  bool StepForward() override { return Step(0x04); }
  bool PreviousFile() override;
  bool NextFile() override;
  bool ToggleMute() override { return SetMute(!muted); }

  // ---- State (read by the window)
  // -----------------------------------------------------------------
  HArray<LPlaylistEntry> playlist{0, 16};
  int32_t currentIndex = -1;
  XAString currentName, currentData;
  int32_t currentTag = -1;
  bool opened = false;
  bool paused = false;
  bool waiting = false;
  int64_t waitingPosition = 0;
  LPlaybackClock pictureClock;
  float positionFraction = 0.0f;
  float availableFraction = 0.0f;
  int32_t pendingStatus = 0;
  bool showSoundInfo = false, showDataStatistics = false;
  LLaserPreviewStream stream;

  LOggVorbisStream decoder;
  int64_t decoderPosition = 0;  // sample frames; negative: that much silence first
  bool clampToLength = true;
  LPlaybackClock soundClock;
  int64_t audioBase = kAudioBase;
  bool audioPaused = false;
  bool muted = false;  // survives the opening of other recordings
  int32_t chunkSize = 0;

 private:
  enum class OpenResult { kOpened, kQuiet, kBroken };
  OpenResult OpenOnce(int32_t index, bool fromEnd, int32_t *bytesNeeded, bool complete);
  void ReportOpenFailure(bool backward, bool report);
  uint32_t Now() { return static_cast<uint32_t>(host_.NowUs()); }
  bool Running() const noexcept { return !paused && !waiting; }
  bool DecoderSeek(int64_t frame);
  bool DecoderSeekFrom(int64_t frame, int64_t target);
  int32_t DecodeInto(uint8_t *buffer, int32_t length);

  // The picture of the moment on an index channel: the one drawn last when its record is the
  // same, else read and decoded into that channel's buffer; null when there is none.
  const LLaserPreviewImage *PictureAt(int32_t channel, int64_t time);
  void ForgetShownPictures() noexcept;

  LPlaybackHost &host_;
  LSuperPreviewStatusCallback *status_ = nullptr;
  bool openComplete_ = true;
  // A picture stays on screen for several paints; it is decoded once.
  struct ShownPicture {
    LpvIndexEntry entry;
    bool valid = false;
    std::unique_ptr<LLaserPreviewImage> image;
  };
  std::unique_ptr<ShownPicture[]> shown_;  // one per index channel, made on the first draw
  std::unique_ptr<LW32DSnd> output_;
  uint8_t chunk_[kChunkBytes] = {};
  int32_t chunkFill_ = 0, chunkUsed_ = 0;
};
