/*
 * Keeps a ring of sound bytes on the device filled ahead of its play cursor. Open and CreateBuffer
 * come first; Write then queues data and starts playback through AutoStart, while UpdatePosition
 * turns the device's cursors into running totals. Reset empties and stops the buffer after a loss,
 * an underrun or a hard seek. Between calls writeOffset_ equals lastPlayCursor_ + writtenTotal_ -
 * playedTotal_, wrapped to the buffer size, so a change to one side needs the same change to the
 * other.
 */
#include "platform/sound/lw32dsnd.h"

#include <algorithm>

LW32DSnd::LW32DSnd(std::unique_ptr<plat::SoundDevice> device) noexcept
    : device_(std::move(device)) {}

LW32DSnd::~LW32DSnd() {
  Close();
}

void LW32DSnd::ResetFields() noexcept {
  opened_ = false;
  buffer_ = false;
  rate_ = channels_ = bits_ = blockSize_ = bytesPerSecond_ = 0;
  frameSize_ = kClosedFrameSize;
  bufferSize_ = preRoll_ = maxAdvance_ = underruns_ = 0;
  playRequested_ = looping_ = playing_ = false;
  playedTotal_ = writtenTotal_ = 0;
  lastPlayCursor_ = writeOffset_ = 0;
}

void LW32DSnd::Close() {
  if (device_) device_->Close();
  ResetFields();
}

int32_t LW32DSnd::Wrap(int64_t v) const noexcept {
  if (bufferSize_ <= 0) return 0;
  v %= bufferSize_;
  if (v < 0) v += bufferSize_;
  return static_cast<int32_t>(v);
}

bool LW32DSnd::Open(int32_t rate, int32_t channels, int32_t bits) {
  Close();
  if (!device_ || !device_->Open(rate, channels, bits)) {
    Close();
    return false;
  }
  opened_ = true;
  return true;
}

bool LW32DSnd::CreateBuffer(int32_t rate, int32_t channels, int32_t bits, int32_t size) {
  if (!IsOpen()) return false;
  if (buffer_ && playing_) (void)device_->Stop();
  buffer_ = false;
  playing_ = false;
  // At least 8 bits and one channel keep blockSize_ above 0, which the rounding below divides by.
  // A failure from here on closes the device too, so the caller must Open again.
  if (rate < 1 || channels < 1 || bits < 8) {
    Close();
    return false;
  }
  rate_ = rate;
  channels_ = channels;
  bits_ = bits;
  blockSize_ = bits / 8 * channels;
  bytesPerSecond_ = blockSize_ * rate;
  int64_t n = size >= 1 ? size : int64_t{5} * bytesPerSecond_;
  n = (n + blockSize_ - 1) / blockSize_ * blockSize_;
  if (n > INT32_MAX || !device_->CreateBuffer(static_cast<int32_t>(n))) {
    Close();
    return false;
  }
  buffer_ = true;
  bufferSize_ = static_cast<int32_t>(n);
  frameSize_ = bits * channels / 8;
  // Capped at the buffer size, since more could never be queued and playback would never start.
  // For 44100 Hz, 16-bit stereo and the default size: bufferSize_ 882000, preRoll_ 17640,
  // maxAdvance_ 793800.
  preRoll_ = std::min(bytesPerSecond_ / 10, bufferSize_);
  maxAdvance_ = bufferSize_ - bufferSize_ / 10;
  // Needs buffer_ and preRoll_ set, because Reset goes through GetStatus and AutoStart.
  return Reset(false, false, 0);
}

bool LW32DSnd::GetStatus(bool *lost) {
  bool playing = false, wasLost = false;
  if (!buffer_ || !device_->GetStatus(playing, wasLost)) return false;
  playing_ = playing;
  if (lost) *lost = wasLost;
  return true;
}

bool LW32DSnd::CheckStatus() {
  bool lost = false;
  if (!GetStatus(&lost)) return false;
  return lost ? Reset(false, false, 0) : true;
}

void LW32DSnd::AutoStart() {
  if (playRequested_ && !playing_ && writtenTotal_ - playedTotal_ >= preRoll_) {
    if (device_->Play(looping_)) playing_ = true;
  }
}

// Drops what is still queued by moving playedTotal_ up to writtenTotal_. playRequested_ survives,
// so a later Write can start playback again. The fields have already changed when Restore or Clear
// fails.
bool LW32DSnd::Reset(bool clear, bool setPosition, int64_t position) {
  bool lost = false;
  if (!GetStatus(&lost)) return false;
  if (playing_) (void)device_->Stop();
  playing_ = false;
  if (setPosition) writtenTotal_ = position;
  playedTotal_ = writtenTotal_;
  writeOffset_ = 0;
  lastPlayCursor_ = 0;
  (void)device_->SetPlayCursor(0);
  if (lost && !device_->Restore()) return false;
  if (clear && !device_->Clear()) return false;
  AutoStart();
  return true;
}

bool LW32DSnd::UpdatePosition(int32_t *playOut, int32_t *writeOut) {
  int32_t play = 0, write = 0;
  if (!buffer_ || !device_->GetCursors(play, write)) return false;
  // The cursor gives the position only modulo the buffer size: with bufferSize_ 1000, going from
  // 900 to 100 means -800 + 1000 = 200 bytes played. Polls must come before maxAdvance_ bytes have
  // played, or the advance is misread.
  int32_t advance = play - lastPlayCursor_;
  if (advance < 0) advance += bufferSize_;
  if (advance < maxAdvance_) {
    playedTotal_ += advance;
    lastPlayCursor_ = play;
  } else {
    // A cursor this far on has most likely moved back (a device restarted under us); nothing
    // counts as played.
    const int32_t lead = Wrap(int64_t{write} - play);
    // Measures the write cursor from the old play cursor. With size 1000, play back from 500 to
    // 450 and write at 570, lead is 120 and advance 950; 120 + 950 - 1000 = 70 gives 570 again. A
    // write cursor behind 500 becomes 500.
    write = Wrap(int64_t{lastPlayCursor_} +
                 std::max<int64_t>(0, int64_t{lead} + advance - bufferSize_));
    play = lastPlayCursor_;
  }
  if (playOut) *playOut = play;
  if (writeOut) *writeOut = write;
  if (playedTotal_ + Wrap(int64_t{write} - play) > writtenTotal_) {
    // The device has passed the written data.
    ++underruns_;
    // Reset moves the play cursor to 0, so the cursors read above are stale and are fetched again.
    if (!Reset(false, false, 0)) return false;
    if ((playOut || writeOut) && device_->GetCursors(play, write)) {
      if (playOut) *playOut = play;
      if (writeOut) *writeOut = write;
    }
  }
  return true;
}

int32_t LW32DSnd::Write(const void *data, int32_t length) {
  if (!buffer_) return -1;
  if (length < 1 || !CheckStatus()) return 0;
  int32_t play = 0, write = 0;
  if (!UpdatePosition(&play, &write)) return -1;
  const int64_t free = std::min<int64_t>(bufferSize_ - (writtenTotal_ - playedTotal_),
                                         bufferSize_ - Wrap(int64_t{write} - play));
  int32_t copied = 0;
  if (free > 0) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(length, free));
    // Splits at the buffer's end, then trims to whole frames from the tail: with frameSize_ 4 and
    // 10 bytes before the end, first drops to 8.
    int32_t first = std::min(n, bufferSize_ - writeOffset_);
    int32_t second = n - first;
    int32_t remainder = n % frameSize_;
    if (second >= remainder) {
      second -= remainder;
    } else {
      remainder -= second;
      second = 0;
      first = first > remainder ? first - remainder : 0;
    }
    const auto *bytes = static_cast<const uint8_t *>(data);
    // Totals move only after both parts are in, so after a failure the next Write starts at the
    // same offset.
    if (first > 0 && !device_->WriteAt(writeOffset_, bytes, first)) return -1;
    if (first > 0 && second > 0 && !device_->WriteAt(0, bytes + first, second)) return -1;
    copied = first > 0 ? first + second : 0;
    writtenTotal_ += copied;
    writeOffset_ = Wrap(int64_t{writeOffset_} + copied);
  }
  AutoStart();
  return copied;
}

bool LW32DSnd::Seek(int64_t position, bool hard, bool clear) {
  if (!buffer_) return false;
  int32_t play = 0, write = 0;
  if (hard || clear || !UpdatePosition(&play, &write)) return Reset(clear, true, position);
  const int32_t lead = Wrap(int64_t{write} - play);
  const int32_t margin = (rate_ / 5 + blockSize_ - 1) / blockSize_ * blockSize_;
  int64_t offset = int64_t{lead} + margin;
  // An offset of the full size would wrap onto the play cursor; one block less stays short of it.
  if (offset >= bufferSize_) offset = bufferSize_ - blockSize_;
  playedTotal_ = position;
  writtenTotal_ = position + offset;
  writeOffset_ = Wrap(int64_t{lastPlayCursor_} + offset);
  return true;
}

bool LW32DSnd::Start(bool looping) {
  if (!buffer_) return false;
  if (looping != looping_) (void)Stop();
  playRequested_ = true;
  looping_ = looping;
  if (!CheckStatus() || !UpdatePosition(nullptr, nullptr)) return false;
  // Too little data is no failure: Write starts the device later through AutoStart.
  if (!playing_ && writtenTotal_ - playedTotal_ >= preRoll_) {
    if (!device_->Play(looping_)) return false;
    playing_ = true;
  }
  return true;
}

bool LW32DSnd::Stop() {
  if (!buffer_) return false;
  playRequested_ = false;
  looping_ = false;
  const bool wasPlaying = playing_;
  if (device_->Stop() && wasPlaying) playing_ = false;
  return true;
}

bool LW32DSnd::GetPositions(int64_t *played, int64_t *written) {
  if (!UpdatePosition(nullptr, nullptr)) return false;
  if (played) *played = playedTotal_;
  if (written) *written = writtenTotal_;
  return true;
}

// Renumbers the sound without touching the buffer, as the queued amount is the difference of the
// two.
void LW32DSnd::AddOffset(int64_t delta) noexcept {
  playedTotal_ += delta;
  writtenTotal_ += delta;
}
