// Test support: a sound output whose cursors a test moves by hand. It keeps the ring like a real
// device and also every byte written, in write order, so a test can read what would be heard.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "platform/sound/sound_device.h"

namespace vztest {

struct FakeSoundState {
  bool openFails = false;
  bool opened = false;
  int rate = 0, channels = 0;
  std::string ring;     // the buffer
  std::string written;  // every byte written, in order
  int play = 0, write = 0;
  bool playing = false, looping = false;
  int plays = 0, stops = 0;
};

class FakeSoundDevice final : public plat::SoundDevice {
 public:
  explicit FakeSoundDevice(std::shared_ptr<FakeSoundState> state) : s_(std::move(state)) {}
  bool Open(int32_t rate, int32_t channels, int32_t bits) override {
    if (s_->openFails || bits != 16) return false;
    s_->opened = true;
    s_->rate = rate;
    s_->channels = channels;
    return true;
  }
  bool CreateBuffer(int32_t size) override {
    s_->ring.assign(static_cast<size_t>(size), '\0');
    s_->play = s_->write = 0;
    s_->playing = false;
    return true;
  }
  void Close() override { s_->opened = false; }
  bool GetCursors(int32_t &play, int32_t &write) override {
    play = s_->play;
    write = s_->write;
    return !s_->ring.empty();
  }
  bool SetPlayCursor(int32_t position) override {
    s_->play = s_->write = position;
    return true;
  }
  bool Play(bool looping) override {
    s_->playing = true;
    s_->looping = looping;
    ++s_->plays;
    return true;
  }
  bool Stop() override {
    if (s_->playing) ++s_->stops;
    s_->playing = false;
    return true;
  }
  bool GetStatus(bool &playing, bool &lost) override {
    playing = s_->playing;
    lost = false;
    return !s_->ring.empty();
  }
  bool Restore() override { return true; }
  bool WriteAt(int32_t offset, const void *data, int32_t n) override {
    std::memcpy(&s_->ring[static_cast<size_t>(offset)], data, static_cast<size_t>(n));
    s_->written.append(static_cast<const char *>(data), static_cast<size_t>(n));
    return true;
  }
  bool Clear() override {
    s_->ring.assign(s_->ring.size(), '\0');
    return true;
  }

 private:
  std::shared_ptr<FakeSoundState> s_;
};

// Moves both cursors on by n bytes, wrapping.
inline void AdvanceFakeCursors(FakeSoundState &s, int n) {
  const int size = static_cast<int>(s.ring.size());
  s.play = (s.play + n) % size;
  s.write = (s.write + n) % size;
}

}  // namespace vztest
