// The archive stream over bytes in memory: it writes a structure into a growing string and reads
// one from a string (sharing its block) or from a byte buffer (read in place, or copied first).
//
//   writing:  LArchiveXString a(65536); ...write...; XAString data = a.GetContents();
//   reading:  LArchiveXString a(data); ...read...; if (a.IsError()) ...
//
// A 1024-byte staging string is the archive's read or write buffer. The data is never changed in a
// block the archive does not own: writing over a string it reads, or over a borrowed buffer, first
// copies the data into a block of its own.
#pragma once

#include <cstdint>

#include "system/defines/xastring.h"
#include "system/larchive.h"

class LArchiveXString : public LArchiveBase {
 public:
  static constexpr int32_t kStagingSize = 1024;
  static constexpr int32_t kMinimumBlock = 1024;

  // Empty and closed.
  LArchiveXString() noexcept;
  // Opened for writing: OpenWrite(capacity).
  explicit LArchiveXString(int32_t capacity) noexcept;
  // Opened for reading over a string: OpenRead(string, n).
  explicit LArchiveXString(const XAString &string, int32_t n = -1) noexcept;
  // Opened for reading over a byte buffer: OpenReadBuffer(bytes, length, copy).
  LArchiveXString(const void *bytes, int32_t length, bool copy) noexcept;
  // Releases the data and the staging block without flushing (pending output is lost).
  ~LArchiveXString() override;

  // Opens for writing with room for capacity bytes (at least 1024).
  [[nodiscard]] bool OpenWrite(int32_t capacity);
  // Opens for reading the first n bytes of the string (all of it when n < 0; an n beyond the
  // length reads the whole string). The string's block is shared, not copied.
  [[nodiscard]] bool OpenRead(const XAString &string, int32_t n = -1);
  // Opens for reading a byte buffer: with copy the bytes are copied into a new string first;
  // without, they are read in place and must stay valid while the archive reads them.
  [[nodiscard]] bool OpenReadBuffer(const void *bytes, int32_t length, bool copy);
  // A copy of the data written (or held) so far, after flushing pending output.
  XAString GetContents();
  // LArchiveBase::Reset, then staging block and data released, size and position 0.
  void Reset() noexcept;
  // A new block of max(n, 1024) bytes holding the valid data becomes the contents.
  [[nodiscard]] bool Reserve(int32_t n);
  // The staging block becomes a new string of max(n, 1024) bytes.
  [[nodiscard]] bool AllocStaging(int32_t n);

  int32_t UnbufferedReadRaw(void *destination, int32_t min, int32_t max) override;
  int32_t UnbufferedSkipRaw(int32_t min, int32_t max) override;
  int32_t UnbufferedWriteRaw(const void *source, int32_t n) override;
  // Flushes, removes the buffer and releases everything: the data is gone afterwards.
  [[nodiscard]] bool Close(bool force) override;
  int32_t GetSize() override;
  bool IsSeekable() override { return true; }
  // A target outside 0..size records "LArchiveXString::Invalid seek position!" and is clamped.
  int32_t SeekRel(int32_t delta) override;

 private:
  XAString staging_;
  char *stagingBytes_ = nullptr;
  XAString contents_;
  const uint8_t *data_ = nullptr;  // the contents' bytes or the borrowed buffer; null when closed
  uint8_t *ownBlock_ = nullptr;    // data_ when the contents block was made by this archive
  int32_t size_ = 0;               // valid data bytes
  int32_t position_ = 0;           // the transport's offset in the data
};
