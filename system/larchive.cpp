/*
 * Moves bytes between callers and a transport through optional read and write buffers, and builds
 * values, counts, strings and version pairs on top. Fixed-size values pass through TakeValueBytes
 * and PutValueBytes, blocks through ReadBytes, Skip and WriteBytes, and these fall back on the
 * Unbuffered calls when a buffer cannot serve them. positionBase_ counts bytes exchanged with the
 * transport, and GetPosition corrects it by what still lies in a buffer, so code that transfers
 * bytes must advance the base too. Readers go on after a failure with zeros or empty strings,
 * passing over what they could not keep, so callers test IsError after a record.
 */
#include "system/larchive.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr char kTextOutOfMemory[] = "Out of memory while reading AString!";

// Positions count bytes moved through a 32-bit stream; they wrap rather than overflow.
int32_t AddWrapping(int32_t a, int32_t b) {
  // Unsigned addition wraps by definition where signed overflow would be undefined: 2147483647 + 1
  // gives -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Counts above this size that cannot be checked against the data (archives that are not
// seekable) are read in pieces that grow with what really arrives.
constexpr int32_t kUncheckedAllocationLimit = 65536;

// Texts read in pieces start with this many bytes and then double.
constexpr int32_t kFirstPieceSize = 4096;

// Scratch space for skipping without a read buffer.
constexpr int32_t kSkipScratchSize = 256;

}  // namespace

// Nothing is flushed here: the derived transport is already destroyed when this runs, so pending
// output must be flushed earlier, while UnbufferedWriteRaw can still reach it.
LArchiveBase::~LArchiveBase() = default;

// ---- Transport defaults -------------------------------------------------------------------------

int32_t LArchiveBase::UnbufferedSkipRaw(int32_t min, int32_t max) {
  // The bytes land in the read buffer's storage (empty whenever Skip gets here) and are dropped.
  uint8_t scratch[kSkipScratchSize];
  min = std::max(min, 0);
  uint8_t *area = readStart_ ? readStart_ : scratch;
  int32_t areaSize = readStart_ ? readSize_ : kSkipScratchSize;
  int32_t total = 0;
  while (total < max) {
    int32_t chunk = std::min(max - total, areaSize);
    // Demands only what is still missing from min. With min 300, max 1000 and the 256-byte
    // scratch, the first request needs 256 bytes, the second 44 of up to 256, and the third is not
    // made.
    int32_t least = std::clamp(min - total, 0, chunk);
    int32_t r = UnbufferedReadRaw(area, least, chunk);
    // Without this exit a transport at its end would keep the loop running for good.
    if (r <= 0) break;
    total += std::min(r, chunk);
    if (total >= min) break;
  }
  return total;
}

int32_t LArchiveBase::SeekRel(int32_t) {
  error_.SetError("LArchiveBase::SeekRel () unsupported!", 0);
  return GetPosition();
}

// ---- Set-up -------------------------------------------------------------------------------------

void LArchiveBase::Reset() noexcept {
  // Must come first: it needs the buffer pointers and the position base that are cleared below. A
  // failure it records is wiped by the Clear that follows.
  FlushWriteBuffer();
  error_.Clear();
  readStart_ = readCursor_ = readEnd_ = nullptr;
  readSize_ = 0;
  writeStart_ = writeCursor_ = writeEnd_ = nullptr;
  writeSize_ = 0;
  positionBase_ = 0;
  version1_ = VersionSlot();
  version2_ = VersionSlot();
}

void LArchiveBase::SetReadBuffer(void *buffer, int32_t size) noexcept {
  if (!buffer || size <= 0) {
    readStart_ = nullptr;
    readSize_ = 0;
  } else {
    readStart_ = static_cast<uint8_t *>(buffer);
    readSize_ = size;
  }
  // Equal cursors mean no read-ahead. Bytes still unread in the old buffer are forgotten while
  // positionBase_ stays, so the position moves on past them.
  readCursor_ = readEnd_ = readStart_;
}

void LArchiveBase::SetWriteBuffer(void *buffer, int32_t size) noexcept {
  // Has to run before the pointers change, or the bytes waiting in the old buffer would be lost.
  FlushWriteBuffer();
  if (!buffer || size <= 0) {
    writeStart_ = nullptr;
    writeSize_ = 0;
  } else {
    writeStart_ = static_cast<uint8_t *>(buffer);
    writeSize_ = size;
  }
  writeCursor_ = writeStart_;
  writeEnd_ = writeStart_ ? writeStart_ + writeSize_ : nullptr;
}

int32_t LArchiveBase::GetPosition() const noexcept {
  // With base 100 and 30 bytes read ahead the consumer stands at 70. Without a read buffer, base
  // 100 and 30 pending bytes give 130.
  if (readStart_) return AddWrapping(positionBase_, -GetReadAvailable());
  return AddWrapping(positionBase_, GetWritePending());
}

void LArchiveBase::SetPosition(int32_t p) noexcept {
  // The inverse of GetPosition: the base is set so that the bytes now in the buffer still count.
  // Declaring position 0 with 30 bytes read ahead sets the base to 30.
  if (readStart_)
    positionBase_ = AddWrapping(p, GetReadAvailable());
  else
    positionBase_ = AddWrapping(p, -GetWritePending());
}

void LArchiveBase::AdvancePositionBase(int32_t n) noexcept {
  positionBase_ = AddWrapping(positionBase_, n);
}

int32_t LArchiveBase::Seek(int32_t p) {
  int32_t current = GetPosition();
  if (p == current) return current;
  // The difference of two 32-bit positions can need 33 bits, for example 2147483647 - (-1), so it
  // is formed in 64 bits and then clamped to what SeekRel accepts.
  int64_t delta = static_cast<int64_t>(p) - current;
  delta = std::clamp<int64_t>(delta, INT32_MIN, INT32_MAX);
  return SeekRel(static_cast<int32_t>(delta));
}

// ---- Raw bytes ----------------------------------------------------------------------------------

int32_t LArchiveBase::FillReadBuffer(int32_t n) {
  int32_t rest = GetReadAvailable();
  if (rest >= n || !readStart_) return rest;
  // Unread bytes go to the front so that all free room lies behind them. The two ranges may
  // overlap, hence memmove.
  if (rest > 0) std::memmove(readStart_, readCursor_, static_cast<size_t>(rest));
  readCursor_ = readStart_;
  readEnd_ = readStart_ + rest;
  int32_t room = readSize_ - rest;
  if (room > 0) {
    // The transport must bring what is missing but may fill the whole room. For n 8 with 3 bytes
    // left in a 4096-byte buffer it is asked for at least 5 and at most 4093. An n above the
    // buffer size is cut to the room, so the result can be below n.
    auto least = static_cast<int32_t>(std::clamp<int64_t>(int64_t{n} - rest, 0, room));
    int32_t r = UnbufferedReadRaw(readEnd_, least, room);
    if (r > 0) {
      r = std::min(r, room);
      readEnd_ += r;
      // The base grows by the same amount as the read-ahead, so GetPosition does not change by
      // filling.
      AdvancePositionBase(r);
    }
  }
  return GetReadAvailable();
}

int32_t LArchiveBase::ReadBytes(void *destination, int32_t min, int32_t max) {
  if (!destination) return Skip(min, max);
  if (max <= 0) return 0;
  if (min > max) min = max;
  auto *out = static_cast<uint8_t *>(destination);
  int32_t c = std::min(max, GetReadAvailable());
  if (c > 0) {
    std::memcpy(out, readCursor_, static_cast<size_t>(c));
    readCursor_ += c;
  }
  // Once min is met the call returns, even below max, rather than wait on the transport.
  if (c >= min) return c;
  min -= c;
  max -= c;
  out += c;
  // The buffer is empty here, since fewer than min bytes were in it, so reading straight into the
  // destination keeps the byte order. Without a read buffer readSize_ is 0 and this branch is
  // taken for whatever remains.
  if (max >= readSize_) {
    int32_t r = UnbufferedReadRaw(out, min, max);
    if (r > 0) AdvancePositionBase(std::min(r, max));
    return c + std::clamp(r, 0, max);
  }
  // min is at most max and max is below the buffer size, so the request fits. Asked for 100 bytes
  // with 10 buffered, the call copies 10, fills for at least 90, copies 90 and leaves any surplus
  // for the next read.
  FillReadBuffer(min);
  int32_t more = std::min(max, GetReadAvailable());
  if (more > 0) {
    std::memcpy(out, readCursor_, static_cast<size_t>(more));
    readCursor_ += more;
  }
  return c + std::max(more, 0);
}

int32_t LArchiveBase::Skip(int32_t min, int32_t max) {
  if (max <= 0) return 0;
  min = std::clamp(min, 0, max);
  int32_t dropped = 0;
  int32_t ahead = GetReadAvailable();
  if (ahead > 0) {
    if (ahead >= max) {
      // Only the cursor moves: the position grows because the read-ahead shrinks, so the base must
      // not be advanced as well.
      readCursor_ += max;
      return max;
    }
    readCursor_ = readEnd_;
    dropped = ahead;
    min -= ahead;
    max -= ahead;
    // The dropped read-ahead already met min. With 10 bytes ahead, min 4 and max 20, the answer is
    // 10 without a transport call.
    if (min < 1) return dropped;
  }
  int32_t r = UnbufferedSkipRaw(min, max);
  if (r < 1) return dropped;
  r = std::min(r, max);
  AdvancePositionBase(r);
  return dropped + r;
}

bool LArchiveBase::MayAllocateAtOnce(int32_t n) {
  if (n <= GetReadAvailable()) return true;
  if (IsSeekable()) {
    // Checks a stored count against the bytes left, so a damaged length cannot cause a huge
    // allocation.
    int64_t remaining = static_cast<int64_t>(GetSize()) - GetPosition();
    return n <= remaining;
  }
  return n <= kUncheckedAllocationLimit;
}

bool LArchiveBase::ReadStringInPieces(XAString &string, int32_t n) {
  string = XAString();
  int32_t got = 0;
  while (got < n) {
    // Each piece is as large as what has arrived, with 4096 as the floor, so the total doubles:
    // 4096, 8192, 16384. For n 10000 the pieces are 4096, 4096 and 1808.
    int32_t piece = std::min(n - got, std::max(kFirstPieceSize, got));
    XAString larger;
    char *block = larger.NewBuffer(got + piece);
    if (!block) {
      error_.SetError(kTextOutOfMemory, 0);
      string = XAString();
      // Passing over the rest leaves the stream at the next field, so the caller can go on reading
      // its record.
      Skip(n - got, n - got);
      return false;
    }
    if (got > 0) std::memcpy(block, string.Text(), static_cast<size_t>(got));
    string = larger;
    int32_t r = ReadBytes(block + got, piece, piece);
    if (r < piece) {
      // The data ended: the implementation has recorded its end-of-data message.
      string = XAString();
      return false;
    }
    got += piece;
  }
  return true;
}

XAString LArchiveBase::ReadStringOfSize(int32_t n) {
  XAString result;
  if (n <= 0 || IsError()) return result;
  if (MayAllocateAtOnce(n)) {
    char *block = result.NewBuffer(n);
    if (!block) {
      error_.SetError(kTextOutOfMemory, 0);
      Skip(n, n);
      return XAString();
    }
    ReadBytes(block, n, n);
  } else if (!ReadStringInPieces(result, n)) {
    return XAString();
  }
  // A read that failed may have left part of the block unfilled, so the string is dropped as a
  // whole.
  if (IsError()) return XAString();
  return result;
}

XAString LArchiveBase::ReadAllToString() {
  // An archive that keeps the default GetSize of 0 gives the empty string without reading.
  return ReadStringOfSize(GetSize());
}

void LArchiveBase::WriteBytes(const void *source, int32_t n) {
  if (n <= 0 || !source) return;
  const auto *in = static_cast<const uint8_t *>(source);
  int32_t free = static_cast<int32_t>(writeEnd_ - writeCursor_);
  int32_t pending = GetWritePending();
  // Bypasses the buffer when the block would fill an empty one, or when the part left after
  // topping up would still fill one. With size 100 and 40 pending, 160 bytes go out directly,
  // while 159 put 60 in the buffer, flush, and keep 99. Without a write buffer the size is 0 and
  // every block goes out directly.
  if ((n >= writeSize_ && pending == 0) || n - free >= writeSize_) {
    // Earlier bytes must reach the transport before this block, or the output would be out of
    // order.
    FlushWriteBuffer();
    int32_t r = UnbufferedWriteRaw(in, n);
    if (r > 0) AdvancePositionBase(std::min(r, n));
    return;
  }
  if (n <= free) {
    std::memcpy(writeCursor_, in, static_cast<size_t>(n));
    writeCursor_ += n;
    return;
  }
  std::memcpy(writeCursor_, in, static_cast<size_t>(free));
  writeCursor_ += free;
  FlushWriteBuffer();
  // The remainder is smaller than the buffer, as the test above ensured, so it fits after the
  // flush.
  std::memcpy(writeCursor_, in + free, static_cast<size_t>(n - free));
  writeCursor_ += n - free;
}

bool LArchiveBase::SeekWithinBuffers(int32_t delta, int64_t *transportMove) {
  *transportMove = delta;
  if (HasWriteBuffer()) {
    // Pending bytes belong before the seek, so they are handed over while the transport still
    // stands at their place.
    FlushWriteBuffer();
  } else if (HasReadBuffer()) {
    const int32_t ahead = GetReadAvailable();
    if (delta >= 0 && delta <= ahead) {
      Skip(delta, delta);
      return true;
    }
    // The transport is ahead of the consumer by the read-ahead. With base 100 and 30 bytes ahead
    // the position is 70; a move by -5 aims at 65, which is -35 from the transport's place. ahead
    // had to be taken before this call empties the buffer.
    DiscardReadBuffer();
    *transportMove -= ahead;
  }
  return false;
}

void LArchiveBase::FlushWriteBuffer() {
  int32_t pending = GetWritePending();
  if (pending <= 0) return;
  // Emptied before the transport is called, so a nested flush finds nothing to send twice and a
  // failed write does not leave the bytes to be sent again.
  writeCursor_ = writeStart_;
  int32_t r = UnbufferedWriteRaw(writeStart_, pending);
  // Only bytes taken count: if 20 of 50 pending bytes are taken, the position falls back by 30.
  if (r >= 1) AdvancePositionBase(std::min(r, pending));
}

// ---- Values -------------------------------------------------------------------------------------

bool LArchiveBase::TakeValueBytes(uint8_t *out, int32_t k) {
  if (GetReadAvailable() < k) {
    if (readSize_ < k) return ReadBytes(out, k, k) == k;  // no buffer that could hold the value
    FillReadBuffer(k);
    // The bytes that did arrive stay buffered, because the cursor has not moved.
    if (GetReadAvailable() < k) return false;
  }
  std::memcpy(out, readCursor_, static_cast<size_t>(k));
  readCursor_ += k;
  return true;
}

void LArchiveBase::PutValueBytes(const uint8_t *bytes, int32_t k) {
  // A value is not split across two flushes: if it does not fit in the space left, the buffer is
  // emptied first.
  if (writeEnd_ - writeCursor_ < k) FlushWriteBuffer();
  if (writeEnd_ - writeCursor_ < k) {
    WriteBytes(bytes, k);  // no buffer that could hold the value
    return;
  }
  std::memcpy(writeCursor_, bytes, static_cast<size_t>(k));
  writeCursor_ += k;
}

uint8_t LArchiveBase::ReadU8() {
  uint8_t b[1];
  return TakeValueBytes(b, 1) ? b[0] : 0;
}

uint16_t LArchiveBase::ReadU16() {
  uint8_t b[2];
  if (!TakeValueBytes(b, 2)) return 0;
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t LArchiveBase::ReadU32() {
  uint8_t b[4];
  if (!TakeValueBytes(b, 4)) return 0;
  // The casts come before the shifts because a byte promotes to signed int, where a shift by 24
  // could reach the sign bit.
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

uint64_t LArchiveBase::ReadU64() {
  uint8_t b[8];
  if (!TakeValueBytes(b, 8)) return 0;
  uint64_t v = 0;
  for (uint8_t byte : b) v = (v << 8) | byte;
  return v;
}

float LArchiveBase::ReadFloat() {
  return std::bit_cast<float>(ReadU32());
}

double LArchiveBase::ReadDouble() {
  return std::bit_cast<double>(ReadU64());
}

bool LArchiveBase::ReadBool() {
  return ReadU8() != 0;
}

void LArchiveBase::WriteU8(uint8_t value) {
  PutValueBytes(&value, 1);
}

void LArchiveBase::WriteU16(uint16_t value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  PutValueBytes(b, 2);
}

void LArchiveBase::WriteU32(uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  PutValueBytes(b, 4);
}

void LArchiveBase::WriteU64(uint64_t value) {
  uint8_t b[8];
  // Filled from the last byte back, so the lowest eight bits end up last, as big-endian order
  // requires.
  for (int i = 7; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  PutValueBytes(b, 8);
}

void LArchiveBase::WriteFloat(float value) {
  WriteU32(std::bit_cast<uint32_t>(value));
}

void LArchiveBase::WriteDouble(double value) {
  WriteU64(std::bit_cast<uint64_t>(value));
}

void LArchiveBase::WriteBool(bool value) {
  WriteU8(value ? 1 : 0);
}

void LArchiveBase::WriteCount(int32_t value) {
  // Examples: 253 is FD, 300 is FE 01 2C, 65536 is FF 00 01 00 00, and -1 is FF followed by four
  // FF bytes.
  if (value >= 0 && value <= 253) {
    WriteU8(static_cast<uint8_t>(value));
  } else if (value >= 254 && value <= 65535) {
    const uint8_t b[3] = {254, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    PutValueBytes(b, 3);
  } else {
    const auto u = static_cast<uint32_t>(value);
    const uint8_t b[5] = {255, static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                          static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
    PutValueBytes(b, 5);
  }
}

int32_t LArchiveBase::ReadCount() {
  uint8_t first = ReadU8();
  // A failed read gives 0 here, so callers see an empty block rather than a random length.
  if (first < 254) return first;
  if (first == 254) return ReadU16();
  return static_cast<int32_t>(ReadU32());
}

void LArchiveBase::WriteCountedBlock(const void *source, int32_t n) {
  // The count must match the bytes that follow, so an absent source is written as an empty block.
  if (!source || n < 0) n = 0;
  WriteCount(n);
  if (n > 0) WriteBytes(source, n);
}

int32_t LArchiveBase::SkipCountedBlock() {
  int32_t n = ReadCount();
  return n > 0 ? Skip(n, n) : 0;
}

int32_t LArchiveBase::ReadCountMinMaxDelivered(void *destination, int32_t count, int32_t min,
                                               int32_t max, bool complainIfMore,
                                               int32_t *delivered) {
  *delivered = 0;
  // Neither complaint ends the call: the block is still consumed, so the stream stays in step with
  // the writer's layout.
  if (count < min) {
    error_.SetError(XAString::Format("LArchiveBase::ReadCountMinMax: %d bytes available, but min "
                                     "%d bytes required!",
                                     static_cast<int>(count), static_cast<int>(min))
                        .Text(),
                    0);
  } else if (count > max && complainIfMore) {
    error_.SetError(XAString::Format("LArchiveBase::ReadCountMinMax: %d bytes available, but max "
                                     "%d bytes expected!",
                                     static_cast<int>(count), static_cast<int>(max))
                        .Text(),
                    0);
  }
  if (count < 1) return 0;
  // For count 10 and max 4, four bytes are stored and six skipped. With a null destination all ten
  // are skipped.
  int32_t take = destination ? std::clamp(max, 0, count) : 0;
  if (take > 0) *delivered = ReadBytes(destination, take, take);
  if (count > take) Skip(count - take, count - take);
  // This is the planned count even if the data ended early; *delivered holds what really arrived.
  return take;
}

int32_t LArchiveBase::ReadCountMinMax(void *destination, int32_t count, int32_t min, int32_t max,
                                      bool complainIfMore) {
  int32_t delivered;
  return ReadCountMinMaxDelivered(destination, count, min, max, complainIfMore, &delivered);
}

void LArchiveBase::ReadAString(XAString &string, int32_t maxLength) {
  int32_t n = ReadCount();
  int32_t keep = std::min(n, maxLength);
  string = XAString();
  if (keep > 0 && !MayAllocateAtOnce(keep)) {
    // A count that the data cannot be checked against, or one larger than the data holds: the
    // text grows only as its bytes arrive.
    if (ReadStringInPieces(string, keep) && n > keep) Skip(n - keep, n - keep);
    return;
  }
  char *block = string.NewBuffer(keep);
  // Without a block the length becomes 0, so the call below stores nothing and passes over the
  // text, and the failure is recorded only after that.
  int32_t length = block ? keep : 0;
  int32_t delivered;
  ReadCountMinMaxDelivered(block, n, length, length, false, &delivered);
  if (length != keep) {
    string = XAString();
    error_.SetError(kTextOutOfMemory, 0);
  } else if (delivered < length) {
    string = XAString();  // the data ended inside the text: its tail was never filled
  }
}

void LArchiveBase::WriteCString(const char *text) {
  WriteCountedBlock(text, text ? static_cast<int32_t>(std::strlen(text)) : 0);
}

void LArchiveBase::WriteAString(const XAString &string) {
  WriteCountedBlock(string.Text(), string.Length());
}

// ---- Version pairs ------------------------------------------------------------------------------

void LArchiveBase::WriteVersion(int32_t version, int32_t oldest) {
  WriteCount(version);
  WriteCount(oldest);
}

bool LArchiveBase::ReadVersionInto(VersionSlot &slot, int32_t own, int32_t oldestReadable,
                                   bool failOnError, int32_t *storedVersion) {
  // Both counts are read before either is judged, so the stream stands behind the pair even when
  // the version is refused.
  slot.version = ReadCount();
  slot.oldest = ReadCount();
  if (storedVersion) *storedVersion = slot.version;
  // With own 3, a stored pair of 5 and 2 is accepted, because version 3 can still read it; a pair
  // of 5 and 4 is refused as too new.
  if (own < slot.oldest) {
    error_.SetError("Cannot handle incompatible (newer) format!", 0);
    return false;
  }
  if (slot.version < oldestReadable) {
    error_.SetError("Cannot handle incompatible (old) format!", 0);
    return false;
  }
  return failOnError ? !IsError() : true;
}

bool LArchiveBase::ReadVersion(int32_t own, int32_t oldestReadable) {
  return ReadVersionInto(version1_, own, oldestReadable, true, nullptr);
}

bool LArchiveBase::ReadVersionEx(int32_t own, int32_t oldestReadable, int32_t &storedVersion) {
  return ReadVersionInto(version1_, own, oldestReadable, true, &storedVersion);
}

bool LArchiveBase::ReadVersion2(int32_t own, int32_t oldestReadable) {
  // Slot 2 keeps a record's pair from overwriting the one read into slot 1.
  return ReadVersionInto(version2_, own, oldestReadable, false, nullptr);
}

bool LArchiveBase::ReadVersion2Ex(int32_t own, int32_t oldestReadable, int32_t &storedVersion) {
  return ReadVersionInto(version2_, own, oldestReadable, false, &storedVersion);
}

void WriteStringArray(LArchiveBase &archive, const HArray<XAString> &array) {
  HArrayView<XAString> view(array);  // holds the block while the strings are written
  // Count and strings come from the same view, so the stored count matches the strings that
  // follow.
  archive.WriteCount(view.Count());
  for (const XAString &s : view) archive.WriteAString(s);
}
