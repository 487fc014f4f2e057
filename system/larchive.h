// The serialisation stream of the system. Every stored or transmitted structure is written and read
// through LArchiveBase in one byte-exact encoding:
//
//   byte, bool        1 byte (bool written 1 or 0; any non-zero byte reads as true)
//   u16, u32, u64     big-endian; i32 as u32 in two's complement
//   float, double     the IEEE-754 bits as a big-endian u32 or u64
//   count             compact form of an i32: 0..253 one byte; 254..65535 FE + u16;
//                     anything else (above 65535 or negative) FF + u32. Long forms read too.
//   counted block     count n, then the n bytes; an AString is the same (no terminator)
//   version pair      two counts: the structure's version, then the oldest version able to read it
//   string list       count n, then n AStrings
//
// There are no tags or alignment gaps: a reader must know the writer's layout, and structures carry
// version pairs for that purpose.
//
// The base owns the encoding, a read buffer and a write buffer (both owned by the derived archive
// or the caller), the stream position, an error record and two version slots. The transport lies
// behind LArchiveImplementationInterface (file, string, socket and enciphered archives).
//
// Failures never throw: the archive records the first failure in its CError, delivers neutral
// values (zeros, empty strings, short counts) and goes on, so a reader reads a whole record and
// then asks IsError once. Every count, size and position is a signed 32-bit integer.
#pragma once

#include <cstdint>

#include "system/cerror.h"
#include "system/defines/harray.h"
#include "system/defines/xastring.h"

// The maxLength of ReadAString for a text without a limit of its own.
inline constexpr int32_t kArchiveNoLengthLimit = 2147483647;

// The transport of an archive.
class LArchiveImplementationInterface {
 public:
  virtual ~LArchiveImplementationInterface() = default;
  // Transfers at least min and at most max bytes into destination; fewer than min is a failure
  // the implementation records in the archive's error with its own message. Returns the count.
  virtual int32_t UnbufferedReadRaw(void *destination, int32_t min, int32_t max) = 0;
  // Passes over at least min, at most max bytes of input; returns the count.
  virtual int32_t UnbufferedSkipRaw(int32_t min, int32_t max) = 0;
  // Hands n bytes to the transport; returns the count taken.
  virtual int32_t UnbufferedWriteRaw(const void *source, int32_t n) = 0;
  // Finishes the transport; true unless the archive is in error.
  [[nodiscard]] virtual bool Close(bool force) = 0;
  // Total size in bytes of the underlying data.
  virtual int32_t GetSize() = 0;
  virtual bool IsSeekable() = 0;
  // Moves the stream by delta bytes; returns the new stream position.
  virtual int32_t SeekRel(int32_t delta) = 0;
};

class LArchiveBase : public LArchiveImplementationInterface {
 public:
  LArchiveBase() noexcept = default;
  ~LArchiveBase() override;
  LArchiveBase(const LArchiveBase &) = delete;
  LArchiveBase &operator=(const LArchiveBase &) = delete;

  // Defaults: skipping reads the bytes and drops them; no size; not seekable; SeekRel records
  // "LArchiveBase::SeekRel () unsupported!" and answers the current position.
  int32_t UnbufferedSkipRaw(int32_t min, int32_t max) override;
  int32_t GetSize() override { return 0; }
  bool IsSeekable() override { return false; }
  int32_t SeekRel(int32_t delta) override;

  // ---- Set-up -----------------------------------------------------------------------------------

  // Flushes pending output, then clears the error, forgets both buffers, position 0, version
  // slots 0.
  void Reset() noexcept;
  // Installs a read buffer, empty. A null buffer or a size <= 0 removes it.
  void SetReadBuffer(void *buffer, int32_t size) noexcept;
  // Flushes pending output of the old write buffer, then installs the new one, empty. A null
  // buffer or a size <= 0 removes it.
  void SetWriteBuffer(void *buffer, int32_t size) noexcept;
  bool HasReadBuffer() const noexcept { return readStart_ != nullptr; }
  bool HasWriteBuffer() const noexcept { return writeStart_ != nullptr; }
  int32_t GetReadBufferSize() const noexcept { return readSize_; }
  int32_t GetWriteBufferSize() const noexcept { return writeSize_; }
  // Bytes read ahead and not yet consumed, and a pointer to the next of them. With Skip they give
  // a consumer zero-copy access to the buffered bytes.
  int32_t GetReadAvailable() const noexcept { return static_cast<int32_t>(readEnd_ - readCursor_); }
  const uint8_t *GetReadCursor() const noexcept { return readCursor_; }
  // Bytes written into the write buffer and not yet handed to the transport.
  int32_t GetWritePending() const noexcept {
    return static_cast<int32_t>(writeCursor_ - writeStart_);
  }
  // Forgets the read-ahead bytes without changing the position base.
  void DiscardReadBuffer() noexcept { readCursor_ = readEnd_ = readStart_; }

  // The current stream position: with a read buffer, the position base less the read-ahead; else
  // the position base plus the pending output.
  int32_t GetPosition() const noexcept;
  // Declares the current position to be p, without any transfer.
  void SetPosition(int32_t p) noexcept;
  // Moves to p through SeekRel; no transport call when p is the current position.
  int32_t Seek(int32_t p);

  // The error's state is neither 0 nor 1.
  bool IsError() const noexcept { return error_.IsError(); }
  XAString GetErrorText() const noexcept { return error_.GetErrorText(); }
  // The archive's status record (owners may record their own failures in it).
  CError &GetError() noexcept { return error_; }
  const CError &GetError() const noexcept { return error_; }

  // ---- Raw bytes --------------------------------------------------------------------------------

  // Reads ahead until at least n bytes are buffered (as far as the buffer and the data allow);
  // returns the bytes now buffered.
  int32_t FillReadBuffer(int32_t n);
  // Delivers at least min (when the data has them) and at most max bytes; a null destination
  // skips them instead. Blocks at least as large as the read buffer bypass it.
  int32_t ReadBytes(void *destination, int32_t min, int32_t max);
  // Passes over at least min, at most max bytes; returns the count.
  int32_t Skip(int32_t min, int32_t max);
  // Exactly n bytes as a string; the empty string when n <= 0, when the archive is already in
  // error, or when it is in error afterwards. The string is never allocated larger than the data
  // that is really there: a seekable archive's remaining size is checked first, and an unchecked
  // large count is read in growing pieces.
  XAString ReadStringOfSize(int32_t n);
  // ReadStringOfSize(GetSize()).
  XAString ReadAllToString();
  // Writes n bytes (nothing for n <= 0); blocks at least as large as the write buffer bypass it.
  void WriteBytes(const void *source, int32_t n);
  // Hands the pending bytes to the transport (given up in any case).
  void FlushWriteBuffer();

  // ---- Values: a short read gives 0 (0.0, false) and consumes nothing ---------------------------

  uint8_t ReadU8();
  uint16_t ReadU16();
  uint32_t ReadU32();
  uint64_t ReadU64();
  float ReadFloat();
  double ReadDouble();
  bool ReadBool();
  void WriteU8(uint8_t value);
  void WriteU16(uint16_t value);
  void WriteU32(uint32_t value);
  void WriteU64(uint64_t value);
  void WriteFloat(float value);
  void WriteDouble(double value);
  void WriteBool(bool value);

  void WriteCount(int32_t value);
  int32_t ReadCount();
  // Count n, then the n bytes (none when n <= 0; a null source writes count 0).
  void WriteCountedBlock(const void *source, int32_t n);
  // Reads a count and skips that many bytes; returns the bytes skipped.
  int32_t SkipCountedBlock();
  // Consumes a block of count bytes whose count the caller has already read: records
  // "...: %d bytes available, but min %d bytes required!" when count < min, else "...but max %d
  // bytes expected!" when count > max and complainIfMore; stores min(count, max) bytes into
  // destination (none when it is null) and skips the rest. Returns the bytes stored.
  int32_t ReadCountMinMax(void *destination, int32_t count, int32_t min, int32_t max,
                          bool complainIfMore);
  // Reads an AString into string, keeping at most maxLength characters (the rest of the stored
  // text is passed over). The string is empty when the text could not be read completely.
  void ReadAString(XAString &string, int32_t maxLength);
  // A zero-terminated text as an AString; null is count 0.
  void WriteCString(const char *text);
  void WriteAString(const XAString &string);

  // ---- Version pairs ----------------------------------------------------------------------------

  void WriteVersion(int32_t version, int32_t oldest);
  // Read a pair into version slot 1 and judge it: the stored oldest above own records "Cannot
  // handle incompatible (newer) format!", the stored version below oldestReadable "Cannot handle
  // incompatible (old) format!" (each false). Otherwise true unless the archive is in error.
  [[nodiscard]] bool ReadVersion(int32_t own, int32_t oldestReadable);
  [[nodiscard]] bool ReadVersionEx(int32_t own, int32_t oldestReadable, int32_t &storedVersion);
  // The same on version slot 2 (the one record readers use), except that an archive already in
  // error does not make the answer false.
  [[nodiscard]] bool ReadVersion2(int32_t own, int32_t oldestReadable);
  [[nodiscard]] bool ReadVersion2Ex(int32_t own, int32_t oldestReadable, int32_t &storedVersion);

 protected:
  // Implementations move the position base by the bytes they transfer outside the buffers.
  void AdvancePositionBase(int32_t n) noexcept;
  // The buffer part of a relative seek by delta bytes for transports that read ahead: pending
  // output is flushed; a forward seek within the read-ahead is served by skipping and answers true.
  // Otherwise the read-ahead is dropped, *transportMove is the move the transport must make (the
  // transport stands the read-ahead beyond the stream position), and the answer is false.
  bool SeekWithinBuffers(int32_t delta, int64_t *transportMove);

 private:
  struct VersionSlot {
    int32_t version = 0;
    int32_t oldest = 0;
  };

  // k bytes of a value from the read buffer; false (nothing consumed) when they are not there.
  [[nodiscard]] bool TakeValueBytes(uint8_t *out, int32_t k);
  // k bytes of a value into the write buffer.
  void PutValueBytes(const uint8_t *bytes, int32_t k);
  [[nodiscard]] bool ReadVersionInto(VersionSlot &slot, int32_t own, int32_t oldestReadable,
                                     bool failOnError, int32_t *storedVersion);
  // ReadCountMinMax that also tells how many bytes really reached the destination.
  int32_t ReadCountMinMaxDelivered(void *destination, int32_t count, int32_t min, int32_t max,
                                   bool complainIfMore, int32_t *delivered);
  // Whether n bytes may be allocated at once: they are read ahead, or a seekable archive holds
  // them, or (not seekable) n is small.
  bool MayAllocateAtOnce(int32_t n);
  // Reads exactly n bytes into string in growing pieces; false (string empty) when the data ends
  // first or memory runs out (then the rest of the n bytes is passed over).
  [[nodiscard]] bool ReadStringInPieces(XAString &string, int32_t n);

  CError error_;

  uint8_t *readStart_ = nullptr;
  int32_t readSize_ = 0;
  uint8_t *readCursor_ = nullptr;
  uint8_t *readEnd_ = nullptr;

  uint8_t *writeStart_ = nullptr;
  int32_t writeSize_ = 0;
  uint8_t *writeCursor_ = nullptr;
  uint8_t *writeEnd_ = nullptr;

  int32_t positionBase_ = 0;
  VersionSlot version1_;
  VersionSlot version2_;
};

// Writes the string list record of the array (count, then each string as an AString). The array's
// block is held while it is written.
void WriteStringArray(LArchiveBase &archive, const HArray<XAString> &array);
