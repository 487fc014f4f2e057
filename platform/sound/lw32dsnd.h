// The streaming sound buffer of the preview: a looping buffer (five seconds unless asked
// otherwise) on a plat::SoundDevice, with byte totals that count what was played and what was
// written since the last reset or seek:
//   playedTotal, writtenTotal   bytes from the position given at the last reset or seek (negative
//                               before the sound's first byte); writtenTotal - playedTotal is the
//                               data buffered ahead of the play cursor
//   preRoll                     bytes per second / 10: the data buffered before the device plays
//   maxAdvance                  bufferSize - bufferSize / 10: a play cursor that moved this far or
//                               more between two polls is taken as having moved back
// An underrun (the device passed the written data) is counted and stops the buffer until
// preRoll bytes are written again. Not thread-safe: one owner thread polls it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/sound/sound_device.h"

class LW32DSnd {
 public:
  static constexpr int32_t kClosedFrameSize = 4;

  // Without a device every call fails as if no output existed.
  explicit LW32DSnd(std::unique_ptr<plat::SoundDevice> device = {}) noexcept;
  virtual ~LW32DSnd();
  LW32DSnd(const LW32DSnd &) = delete;
  LW32DSnd &operator=(const LW32DSnd &) = delete;

  [[nodiscard]] bool Open(int32_t rate, int32_t channels, int32_t bits);
  // size < 1: five seconds. The size is raised to a whole number of sample frames.
  [[nodiscard]] bool CreateBuffer(int32_t rate, int32_t channels, int32_t bits, int32_t size);
  [[nodiscard]] bool Start(bool looping);
  [[nodiscard]] bool Stop();
  [[nodiscard]] bool Reset(bool clear, bool setPosition, int64_t position);
  // Bytes taken: -1 on failure, 0 when nothing fits.
  int32_t Write(const void *data, int32_t length);
  // Continue at byte position of the sound: hard (or clear) restarts the buffer there; a soft
  // seek keeps playing what is queued and writes the new data a fifth of a second beyond the
  // write cursor.
  [[nodiscard]] bool Seek(int64_t position, bool hard, bool clear);
  [[nodiscard]] bool GetPositions(int64_t *played, int64_t *written);
  void AddOffset(int64_t delta) noexcept;
  void Close();

  bool IsOpen() const noexcept { return device_ && opened_; }
  bool HasBuffer() const noexcept { return buffer_; }
  int32_t FrameSize() const noexcept { return frameSize_; }
  int32_t BufferSize() const noexcept { return bufferSize_; }
  int32_t PreRoll() const noexcept { return preRoll_; }
  int32_t MaxAdvance() const noexcept { return maxAdvance_; }
  int32_t Underruns() const noexcept { return underruns_; }
  int32_t Rate() const noexcept { return rate_; }
  int32_t BlockSize() const noexcept { return blockSize_; }
  bool Playing() const noexcept { return playing_; }
  int64_t PlayedTotal() const noexcept { return playedTotal_; }
  int64_t WrittenTotal() const noexcept { return writtenTotal_; }

 private:
  [[nodiscard]] bool CheckStatus();
  [[nodiscard]] bool GetStatus(bool *lost);
  [[nodiscard]] bool UpdatePosition(int32_t *play, int32_t *write);
  void AutoStart();
  void ResetFields() noexcept;
  int32_t Wrap(int64_t v) const noexcept;

  std::unique_ptr<plat::SoundDevice> device_;
  bool opened_ = false;
  bool buffer_ = false;
  int32_t rate_ = 0, channels_ = 0, bits_ = 0, blockSize_ = 0, bytesPerSecond_ = 0;
  int32_t frameSize_ = kClosedFrameSize;
  int32_t bufferSize_ = 0;
  int32_t preRoll_ = 0;
  int32_t maxAdvance_ = 0;
  int32_t underruns_ = 0;
  bool playRequested_ = false, looping_ = false, playing_ = false;
  int64_t playedTotal_ = 0;
  int32_t lastPlayCursor_ = 0;
  int64_t writtenTotal_ = 0;
  int32_t writeOffset_ = 0;
};
