// A sound output in the shape of a looping secondary buffer: a ring of bytes that the device plays
// on its own, a play cursor (the byte the device is playing) and a write cursor (the first byte
// that is safe to write; the device may already have taken the bytes between the two). Positions
// are byte offsets 0 .. buffer size - 1. The buffer arithmetic above it (totals, pre-roll,
// underruns) lives in LW32DSnd; a device only plays bytes and reports its cursors.
#pragma once

#include <cstdint>
#include <memory>

namespace plat {

class SoundDevice {
 public:
  virtual ~SoundDevice() = default;

  // Opens the output for PCM of this format; false when there is no usable output.
  [[nodiscard]] virtual bool Open(int32_t rate, int32_t channels, int32_t bits) = 0;
  // Makes the looping buffer of size bytes, silent and stopped, play cursor 0.
  [[nodiscard]] virtual bool CreateBuffer(int32_t size) = 0;
  // Releases buffer and output; Open starts afresh.
  virtual void Close() = 0;

  [[nodiscard]] virtual bool GetCursors(int32_t &play, int32_t &write) = 0;
  [[nodiscard]] virtual bool SetPlayCursor(int32_t position) = 0;
  // Starts playing from the play cursor; without looping the device stops at the buffer's end.
  [[nodiscard]] virtual bool Play(bool looping) = 0;
  [[nodiscard]] virtual bool Stop() = 0;
  // Whether the buffer plays, and whether its contents were lost (an output that went away).
  [[nodiscard]] virtual bool GetStatus(bool &playing, bool &lost) = 0;
  // Takes a lost buffer back (silent); false when the output is still gone.
  [[nodiscard]] virtual bool Restore() = 0;
  // Copies n bytes to offset .. offset + n - 1, which lie inside the buffer.
  [[nodiscard]] virtual bool WriteAt(int32_t offset, const void *data, int32_t n) = 0;
  // Every byte of the buffer zero.
  [[nodiscard]] virtual bool Clear() = 0;
};

// The output through SDL2 (its default device; SDL_AUDIODRIVER chooses the driver).
std::unique_ptr<SoundDevice> MakeSdlSoundDevice();

}  // namespace plat
