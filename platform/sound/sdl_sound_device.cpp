/*
 * Plays a ring of bytes through SDL's callback-driven output. Open starts the callback,
 * CreateBuffer supplies the ring, and from then on Fill copies from the play cursor while playing_
 * is set and writes silence otherwise. Play and Stop therefore only switch flags; the SDL device
 * itself keeps running until Close. ring_ and size_ change only in CreateBuffer and Close, on the
 * caller's side, so the other methods test them before taking the lock.
 */
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/sound/sound_device.h"

namespace plat {
namespace {

// The ring lives here; SDL's audio thread copies from it at the play cursor. Every access from
// the program's side holds the device lock, so the cursors and the bytes never tear.
class SdlSoundDevice final : public SoundDevice {
 public:
  ~SdlSoundDevice() override { Close(); }

  bool Open(int32_t rate, int32_t channels, int32_t bits) override {
    Close();
    // Only 16 bits pass, because the format below and the two bytes per sample in frameBytes_ are
    // fixed.
    if (bits != 16 || channels < 1 || channels > 8 || rate < 1000) return false;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    subsystem_ = true;
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(channels);
    want.samples = 1024;
    want.callback = &SdlSoundDevice::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // The final 0 allows no format changes: SDL converts for the hardware, and Fill can copy ring
    // bytes as they are.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      Close();
      return false;
    }
    frameBytes_ = channels * 2;
    periodBytes_ = static_cast<int32_t>(have.samples) * frameBytes_;
    SDL_PauseAudioDevice(device_, 0);  // the callback runs from now on and plays silence
    return true;
  }

  bool CreateBuffer(int32_t size) override {
    if (device_ == 0 || size < frameBytes_) return false;
    // Allocated and zeroed before the lock, so the callback is not held up. The old ring is freed
    // under the lock because Fill may be reading it, and it stays in use if the allocation fails.
    uint8_t *ring = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
    if (!ring) return false;
    std::memset(ring, 0, static_cast<size_t>(size));
    SDL_LockAudioDevice(device_);
    delete[] ring_;
    ring_ = ring;
    size_ = size;
    play_ = 0;
    playing_ = false;
    SDL_UnlockAudioDevice(device_);
    return true;
  }

  // Each step is guarded, so this also cleans up a half-finished Open and may run twice. The
  // device must close before the ring is freed, as no lock is held here.
  void Close() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for the callback to return
    device_ = 0;
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
    delete[] ring_;
    ring_ = nullptr;
    size_ = 0;
    play_ = 0;
    playing_ = false;
  }

  // Both cursors come from one locked read, so they belong together. With size 882000, play 880000
  // and a period of 4096, write wraps to 2096; when stopped the two are equal.
  bool GetCursors(int32_t &play, int32_t &write) override {
    if (!ring_) return false;
    SDL_LockAudioDevice(device_);
    play = play_;
    // The device has taken up to one period beyond the play cursor.
    write = playing_ ? static_cast<int32_t>((int64_t{play_} + periodBytes_) % size_) : play_;
    SDL_UnlockAudioDevice(device_);
    return true;
  }

  bool SetPlayCursor(int32_t position) override {
    if (!ring_ || position < 0 || position >= size_) return false;
    SDL_LockAudioDevice(device_);
    // Rounds down to a frame start so the channels keep their places: with 4-byte frames, 10
    // becomes 8.
    play_ = position - position % frameBytes_;
    SDL_UnlockAudioDevice(device_);
    return true;
  }

  bool Play(bool looping) override {
    if (!ring_) return false;
    SDL_LockAudioDevice(device_);
    playing_ = true;
    looping_ = looping;
    SDL_UnlockAudioDevice(device_);
    return true;
  }

  bool Stop() override {
    if (!ring_) return false;
    SDL_LockAudioDevice(device_);
    playing_ = false;
    SDL_UnlockAudioDevice(device_);
    return true;
  }

  bool GetStatus(bool &playing, bool &lost) override {
    if (!ring_) return false;
    SDL_LockAudioDevice(device_);
    playing = playing_;
    SDL_UnlockAudioDevice(device_);
    // The ring is the program's own memory, so it is never reported lost.
    lost = false;
    return true;
  }

  bool Restore() override { return ring_ != nullptr; }

  bool WriteAt(int32_t offset, const void *data, int32_t n) override {
    // The range may not wrap; LW32DSnd::Write splits its data at the end of the ring. The 64-bit
    // sum cannot overflow.
    if (!ring_ || offset < 0 || n < 0 || int64_t{offset} + n > size_) return false;
    SDL_LockAudioDevice(device_);
    std::memcpy(ring_ + offset, data, static_cast<size_t>(n));
    SDL_UnlockAudioDevice(device_);
    return true;
  }

  bool Clear() override {
    if (!ring_) return false;
    SDL_LockAudioDevice(device_);
    std::memset(ring_, 0, static_cast<size_t>(size_));
    SDL_UnlockAudioDevice(device_);
    return true;
  }

 private:
  static void SDLCALL Callback(void *self, Uint8 *stream, int length) {
    static_cast<SdlSoundDevice *>(self)->Fill(stream, length);
  }

  // On SDL's audio thread, under the device lock.
  void Fill(Uint8 *out, int length) {
    int done = 0;
    while (playing_ && ring_ && done < length) {
      // Copies up to the end of the ring, then goes round. For 4096 bytes at 880000 of 882000 it
      // takes 2000, then 2096 from the start; without looping it stops after 2000 and the rest
      // becomes silence. play_ stays below size_, so n is never 0 here.
      const int n = std::min(length - done, size_ - play_);
      std::memcpy(out + done, ring_ + play_, static_cast<size_t>(n));
      done += n;
      play_ += n;
      if (play_ >= size_) {
        play_ = 0;
        if (!looping_) playing_ = false;
      }
    }
    if (done < length) std::memset(out + done, 0, static_cast<size_t>(length - done));
  }

  SDL_AudioDeviceID device_ = 0;
  bool subsystem_ = false;
  uint8_t *ring_ = nullptr;
  int32_t size_ = 0;
  int32_t play_ = 0;
  int32_t frameBytes_ = 4;
  int32_t periodBytes_ = 0;
  bool playing_ = false;
  bool looping_ = true;
};

}  // namespace

std::unique_ptr<SoundDevice> MakeSdlSoundDevice() {
  // Without memory the result is null, which LW32DSnd treats as having no device.
  return std::unique_ptr<SoundDevice>(new (std::nothrow) SdlSoundDevice());
}

}  // namespace plat
