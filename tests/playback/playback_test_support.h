// Recordings, a window stand-in and a bar stand-in for the playback tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "superpreview/playback/lpreviewplayback.h"
#include "tests/support/fake_sound_device.h"

namespace vztest {

struct RecordingSpec {
  int64_t first = LLaserPreviewStream::kStartTime;
  int64_t length = 8000000;  // microseconds from first to last
  int soundRate = 0;         // 0: no sound
  int soundSeconds = 2;
  int soundSilentMs = 0;      // silence at the sound's start, then the tone
  int frames = 2;             // one a second from first
  double pictureLeft = -0.5;  // where each picture's row of points starts
  std::string bitmapPng;      // a PNG file's bytes for bitmap slot 0 (empty: none)
};

// Frame f of such a recording as written (every frame a row of points a step higher).
void RecordingFrame(const RecordingSpec &spec, int f, LLaserPreviewImage &image);

// Writes a recording with frames a second apart from its first time.
void WriteRecording(const std::string &path, const RecordingSpec &spec = {});

class FakePlaybackHost : public LPlaybackHost {
 public:
  uint64_t NowUs() override { return now; }
  void ShowError(const char *caption, const XAString &text) override {
    boxes.push_back(std::string(caption) + "|" + text.Text());
  }
  void ApplyRecordingParameters(const XAString &text) override {
    parameterTexts.push_back(text.Text());
  }
  void RenderFrame(const LLaserPreviewImage &frame, const LLaserPreviewChannelParams *) override {
    ++frames;
    lastWords.assign(frame.words, frame.words + frame.count);
  }
  std::unique_ptr<plat::SoundDevice> MakeSoundDevice() override {
    if (!withSound) return nullptr;
    return std::make_unique<FakeSoundDevice>(sound);
  }
  void SleepTick() override { ++sleeps; }

  uint64_t now = 5000000;
  bool withSound = false;
  std::shared_ptr<FakeSoundState> sound = std::make_shared<FakeSoundState>();
  std::vector<std::string> boxes, parameterTexts;
  int frames = 0, sleeps = 0;
  std::vector<uint32_t> lastWords;  // of the frame drawn last
};

struct StatusLog : LSuperPreviewStatusCallback {
  void SetState(int state, bool several, bool opened) override {
    lastState = state;
    lastSeveral = several;
    lastOpened = opened;
  }
  void SetFileIndex(int index, int count, bool atEnd) override {
    lastIndex = index;
    lastCount = count;
    if (atEnd) ++switchesAtEnd;
  }
  void SetPosition(float position, float) override { lastPosition = position; }
  void SetMuteState(bool muted) override { lastMuted = muted ? 1 : 0; }
  int lastState = 0, lastIndex = -2, lastCount = -1, switchesAtEnd = 0, lastMuted = -1;
  bool lastSeveral = false, lastOpened = false;
  float lastPosition = -1.0f;
};

}  // namespace vztest
