// What the super preview window asks of the player of recordings, the sound output, the open
// dialog and the playback bar. The base class is the window's behaviour with no recording open:
// nothing plays, every command does nothing.
// The player derives from it and is attached with LSuperPreview::SetPlayback.
#pragma once

#include <cstdint>

#include "system/defines/xastring.h"

class LSuperPreviewPlayback {
 public:
  virtual ~LSuperPreviewPlayback() = default;

  // State.
  virtual bool RecordingOpen() const { return false; }
  virtual int32_t PlaylistCount() const { return 0; }
  virtual int32_t PlaylistIndex() const { return 0; }
  virtual bool Paused() const { return false; }
  virtual bool Muted() const { return false; }
  virtual XAString RecordingName() const { return XAString(); }
  // The picture clock in microseconds (snapshot names).
  virtual int64_t PictureTime() const { return 0; }

  // Frame drawing: advance the clocks, then draw the recording's bitmaps and channels.
  virtual void PlaybackTick() {}
  virtual void DrawPlayback() {}

  // Commands.
  virtual void TogglePlayPause() {}
  virtual void Play() {}
  virtual void Pause() {}
  virtual void Stop() {}
  virtual void Step(int32_t) {}
  virtual void StepFile(bool) {}
  virtual void OpenLpv(int32_t) {}
  virtual void CloseCurrentFile() {}
  virtual void ClosePlayback() {}
  virtual void OpenRecordingsDialog(bool) {}
  virtual void SetMute(bool) {}
  // time in microseconds; relative: from the picture clock, without clamping.
  virtual void Seek(int64_t time, bool relative) { (void)time, (void)relative; }
  virtual void ResyncAudio() {}
  virtual void FlushStatus() {}
  // The sound format and the data statistics lines of the information text.
  virtual void ToggleSoundInfo() {}
  virtual void ToggleDataStatistics() {}
  // Status bits for the playback bar (0x01 title, 0x02 mute, 0x04 state, 0x08 file index).
  virtual void RequestStatus(int32_t bits) { (void)bits; }

  // Offers a command to the playback bar first; true when the bar took it.
  virtual bool RouteCommand(int32_t id) {
    (void)id;
    return false;
  }

  // Windows.
  virtual bool ShowPlaybackBar() { return false; }
};
