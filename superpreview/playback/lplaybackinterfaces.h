// The two interfaces between the preview's playback and a control panel: the panel drives
// playback through LSuperPreviewPlaybackCallback, and the preview reports title, state and
// position through LSuperPreviewStatusCallback.
#pragma once

#include "system/defines/xastring.h"

class LSuperPreviewPlaybackCallback {
 public:
  virtual ~LSuperPreviewPlaybackCallback() = default;
  virtual bool SeekTo(float fraction) = 0;
  virtual bool Play() = 0;
  virtual bool Pause() = 0;
  virtual bool TogglePlayPause() = 0;  // the result is not used
  virtual bool Stop() = 0;
  virtual bool StepBackward() = 0;
  virtual bool StepForward() = 0;
  virtual bool PreviousFile() = 0;
  virtual bool NextFile() = 0;
  virtual bool ToggleMute() = 0;
};

// Playback states reported through SetState.
enum LPlaybackState : int {
  kPlaybackNone = 1,     // no recording
  kPlaybackStopped = 2,  // paused at or before the first time
  kPlaybackPlaying = 3,
  kPlaybackPaused = 4,
};

class LSuperPreviewStatusCallback {
 public:
  virtual ~LSuperPreviewStatusCallback() = default;
  // Every command of the preview passes here first; non-zero: handled.
  virtual int RouteCommand(int command, int code, void *extra, void *handlerInfo) {
    (void)command, (void)code, (void)extra, (void)handlerInfo;
    return 0;
  }
  virtual void SetTitle(const XAString &title) { (void)title; }
  virtual void SetState(int state, bool severalFiles, bool opened) {
    (void)state, (void)severalFiles, (void)opened;
  }
  virtual void SetFileIndex(int index, int count, bool switchedAtEnd) {
    (void)index, (void)count, (void)switchedAtEnd;
  }
  virtual void SetPosition(float position, float available) { (void)position, (void)available; }
  virtual void SetMuteState(bool muted) { (void)muted; }
};
