/*
 * Serves archive reads and writes from bytes in memory. The base class works on the staging block,
 * and the Unbuffered calls move bytes between that block and data_ at position_, which stays
 * within 0..size_. data_ points into a shared string, a borrowed buffer or a block made by
 * Reserve; ownBlock_ is set only in the last case and is what permits writing in place. Output
 * still in the staging block is not counted in size_, so GetContents and GetSize flush first.
 */
#include "system/larchivexstring.h"

#include <algorithm>
#include <cstring>

LArchiveXString::LArchiveXString() noexcept {
  Reset();
}

LArchiveXString::LArchiveXString(int32_t capacity) noexcept {
  (void)OpenWrite(capacity);
}

LArchiveXString::LArchiveXString(const XAString &string, int32_t n) noexcept {
  (void)OpenRead(string, n);
}

LArchiveXString::LArchiveXString(const void *bytes, int32_t length, bool copy) noexcept {
  (void)OpenReadBuffer(bytes, length, copy);
}

LArchiveXString::~LArchiveXString() = default;

void LArchiveXString::Reset() noexcept {
  LArchiveBase::Reset();
  staging_ = XAString();
  stagingBytes_ = nullptr;
  contents_ = XAString();
  data_ = nullptr;
  ownBlock_ = nullptr;
  size_ = 0;
  position_ = 0;
}

bool LArchiveXString::AllocStaging(int32_t n) {
  XAString block;
  char *bytes = block.NewBuffer(std::max(n, kMinimumBlock));
  if (!bytes) {
    GetError().SetOutOfMemory();
    return false;
  }
  // Members change only after the allocation succeeded, so a failure leaves the previous staging
  // block in use.
  staging_ = block;
  stagingBytes_ = bytes;
  return true;
}

bool LArchiveXString::Reserve(int32_t n) {
  XAString block;
  char *bytes = block.NewBuffer(std::max(n, kMinimumBlock));
  if (!bytes) {
    GetError().SetOutOfMemory();
    return false;
  }
  // The copy must come before contents_ is replaced, since data_ may point into the old block. n
  // must be at least size_ for the data to fit.
  if (size_ > 0 && data_) std::memcpy(bytes, data_, static_cast<size_t>(size_));
  contents_ = block;
  ownBlock_ = reinterpret_cast<uint8_t *>(bytes);
  data_ = ownBlock_;
  return true;
}

bool LArchiveXString::OpenWrite(int32_t capacity) {
  Reset();
  if (!AllocStaging(kStagingSize) || !Reserve(capacity)) return false;
  SetWriteBuffer(stagingBytes_, kStagingSize);
  return true;
}

bool LArchiveXString::OpenRead(const XAString &string, int32_t n) {
  XAString held = string;  // string may be our own contents, which Reset releases
  Reset();
  if (!AllocStaging(kStagingSize)) return false;
  if (n < 0 || n > held.Length()) n = held.Length();
  // ownBlock_ is still null from Reset, which makes UnbufferedWriteRaw copy the data before it
  // changes anything.
  contents_ = held;
  data_ = reinterpret_cast<const uint8_t *>(contents_.Text());
  size_ = n;
  position_ = 0;
  SetReadBuffer(stagingBytes_, kStagingSize);
  return true;
}

bool LArchiveXString::OpenReadBuffer(const void *bytes, int32_t length, bool copy) {
  if (!bytes || length < 0) length = 0;
  if (!copy) {
    Reset();
    if (!AllocStaging(kStagingSize)) return false;
    data_ = static_cast<const uint8_t *>(bytes);
    size_ = length;
    position_ = 0;
    SetReadBuffer(stagingBytes_, kStagingSize);
    return true;
  }
  // The bytes are copied before OpenRead calls Reset, so they may even come from this archive's
  // own contents.
  XAString copied;
  if (length > 0) {
    char *block = copied.NewBuffer(length);
    if (!block) {
      Reset();
      GetError().SetOutOfMemory();
      return false;
    }
    std::memcpy(block, bytes, static_cast<size_t>(length));
  }
  return OpenRead(copied, -1);
}

XAString LArchiveXString::GetContents() {
  FlushWriteBuffer();
  // An empty result can mean no data or a failed allocation; only the error record tells them
  // apart.
  if (!data_ || size_ <= 0) return XAString();
  XAString result;
  char *bytes = result.NewBuffer(size_);
  if (!bytes) {
    GetError().SetOutOfMemory();
    return XAString();
  }
  std::memcpy(bytes, data_, static_cast<size_t>(size_));
  return result;
}

int32_t LArchiveXString::UnbufferedReadRaw(void *destination, int32_t min, int32_t max) {
  // max is what the destination can take, min what the caller needs. With size_ 10, position_ 8,
  // min 4 and max 1024, two bytes are delivered and the error is recorded as well.
  int32_t n = std::max(std::min(size_ - position_, max), 0);
  if (n > 0) {
    std::memcpy(destination, data_ + position_, static_cast<size_t>(n));
    position_ += n;
  }
  if (n < min) GetError().SetError("UnbufferedReadRaw: End of file!", 0);
  return n;
}

int32_t LArchiveXString::UnbufferedSkipRaw(int32_t min, int32_t max) {
  int32_t n = std::max(std::min(size_ - position_, max), 0);
  position_ += n;
  if (n < min) GetError().SetError("UnbufferedSkipRaw: End of file!", 0);
  return n;
}

int32_t LArchiveXString::UnbufferedWriteRaw(const void *source, int32_t n) {
  if (n <= 0) return n;
  // The sum is taken in 64 bits because position_ + n can exceed the int32_t range.
  int64_t end = static_cast<int64_t>(position_) + n;
  if (end > INT32_MAX) {
    GetError().SetOutOfMemory();
    return 0;
  }
  // Overwriting inside the data keeps its size: with size_ 100, position_ 20 and n 30, end is 50
  // and newSize stays 100.
  auto newSize = static_cast<int32_t>(std::max<int64_t>(size_, end));
  // A shared string or a borrowed buffer is never written into: the data moves to a block of the
  // archive's own first. Growth doubles, so appending costs amortised constant time per byte.
  if (!ownBlock_ || contents_.Length() < newSize) {
    // A newSize of 1500 asks for 3000 bytes. Near the top of the range the cap can fall below
    // newSize, so the larger of the two is reserved.
    auto grown =
        static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(newSize), INT32_MAX - 64));
    if (!Reserve(std::max(grown, newSize))) return 0;
  }
  std::memcpy(ownBlock_ + position_, source, static_cast<size_t>(n));
  position_ = static_cast<int32_t>(end);
  size_ = newSize;
  return n;
}

bool LArchiveXString::Close(bool) {
  if (HasWriteBuffer()) {
    // Flushing needs the staging block and the contents, so it precedes their release. An error it
    // records survives and makes the result false.
    FlushWriteBuffer();
    SetWriteBuffer(nullptr, 0);
  } else {
    SetReadBuffer(nullptr, 0);
  }
  staging_ = XAString();
  stagingBytes_ = nullptr;
  contents_ = XAString();
  data_ = nullptr;
  ownBlock_ = nullptr;
  size_ = 0;
  position_ = 0;
  SetPosition(0);
  return !IsError();
}

int32_t LArchiveXString::GetSize() {
  FlushWriteBuffer();
  return size_;
}

int32_t LArchiveXString::SeekRel(int32_t delta) {
  if (delta == 0) return GetPosition();
  int64_t move = 0;
  if (SeekWithinBuffers(delta, &move)) return GetPosition();
  // move counts from position_, the transport's offset, which can differ from GetPosition() while
  // bytes sit in the staging block.
  int64_t target = position_ + move;
  if (target < 0 || target > size_) {
    GetError().SetError("LArchiveXString::Invalid seek position!", 0);
    target = std::clamp<int64_t>(target, 0, size_);
  }
  // The archive position shifts by the distance the transport really moves, so this must run
  // before position_ changes. With position_ 100, size_ 120 and move 50, the target is clamped to
  // 120 and both advance by 20.
  SetPosition(static_cast<int32_t>(GetPosition() + (target - position_)));
  position_ = static_cast<int32_t>(target);
  return GetPosition();
}
