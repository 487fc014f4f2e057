/*
 * Turns numbers into bit fields and bit fields into bytes. The variable-length and version forms
 * rest only on the virtual ReadBits and WriteBits; LBitArchiveBytes implements those over ReadByte
 * and WriteByte, which LBitLArchive connects to an archive. Input and output have separate partial
 * bytes, but Flush clears both, so a write that completes a byte also drops unread input bits.
 */
#include "system/lbitarchive.h"

#include "system/larchive.h"

namespace {

// Shifting a 32-bit value by 32 is undefined, so the full width is handled apart.
uint32_t LowBits(uint32_t value, int32_t n) {
  return n >= 32 ? value : value & ((uint32_t{1} << n) - 1);
}

// The smallest w >= 1 with value < 2^w.
int32_t BitLength(uint32_t value) {
  // For 5 the shifts by 1, 2 and 3 give 2, 1 and 0, so w is 3. Zero gives 1.
  int32_t w = 1;
  while (w < 32 && (value >> w) != 0) ++w;
  return w;
}

}  // namespace

// ---- LBitArchive --------------------------------------------------------------------------------

LBitArchive::~LBitArchive() = default;

void LBitArchive::WriteBits(uint32_t, int32_t) {}

uint32_t LBitArchive::ReadBits(int32_t) {
  return 0;
}

int32_t LBitArchive::ReadSignedBits(int32_t n) {
  if (n <= 0) return 0;
  if (n > 32) n = 32;
  const uint32_t v = ReadBits(n);
  if (n == 32) return static_cast<int32_t>(v);
  const uint32_t sign = uint32_t{1} << (n - 1);
  // Flipping the sign bit and subtracting its weight extends the sign: for n = 3 and v = 5 (101),
  // 5 ^ 4 is 1 and 1 - 4 is -3.
  return static_cast<int32_t>((v ^ sign) - sign);
}

void LBitArchive::WriteVarUInt(uint32_t value) {
  // At most 31 bits remain, so the width always fits its 5-bit field. The value 5 becomes 00011
  // 101.
  value &= 0x7FFFFFFF;
  if (value == 0) {
    WriteBits(0, 5);
    return;
  }
  const int32_t w = BitLength(value);
  WriteBits(static_cast<uint32_t>(w), 5);
  WriteBits(value, w);
}

uint32_t LBitArchive::ReadVarUInt() {
  const auto w = static_cast<int32_t>(ReadBits(5));
  return w == 0 ? 0 : ReadBits(w);
}

void LBitArchive::WriteSignedVarInt(int32_t value) {
  if (value == 0) {
    WriteBits(0, 5);
    return;
  }
  int32_t w = 1;
  // Finds the narrowest signed range holding the value: 5 needs w = 4 (-8..7), -3 needs w = 3
  // (-4..3), and -1 fits in w = 1 (-1..0). Stopping at 31 keeps w within 5 bits.
  while (w < 31) {
    const int64_t low = -(int64_t{1} << (w - 1));
    const int64_t high = (int64_t{1} << (w - 1)) - 1;
    if (value >= low && value <= high) break;
    ++w;
  }
  WriteBits(static_cast<uint32_t>(w), 5);
  WriteBits(static_cast<uint32_t>(value), w);
}

int32_t LBitArchive::ReadSignedVarInt() {
  const auto w = static_cast<int32_t>(ReadBits(5));
  return w == 0 ? 0 : ReadSignedBits(w);
}

void LBitArchive::WriteVersion(uint32_t version, uint32_t oldest) {
  WriteVarUInt(version);
  WriteVarUInt(oldest);
}

bool LBitArchive::CheckVersion(int32_t own, int32_t oldestReadable, int32_t &storedVersion,
                               int32_t &storedOldest) {
  // Both numbers are read before either is judged, so the outputs are set even on refusal. With
  // own 3 and oldestReadable 2, a stored pair 5, 3 is accepted: the data is newer, but declares
  // version 3 able to read it.
  storedVersion = static_cast<int32_t>(ReadVarUInt());
  storedOldest = static_cast<int32_t>(ReadVarUInt());
  if (storedOldest > own) {
    GetError().SetError("Cannot handle incompatible (newer) format!", 0);
    return false;
  }
  if (storedVersion < oldestReadable) {
    GetError().SetError("Cannot handle incompatible (old) format!", 0);
    return false;
  }
  // A failed read may yield zeros that pass both tests, so the error record has the last word.
  return !IsError();
}

bool LBitArchive::CheckVersion(int32_t own, int32_t oldestReadable, int32_t &storedVersion) {
  int32_t storedOldest;
  return CheckVersion(own, oldestReadable, storedVersion, storedOldest);
}

bool LBitArchive::CheckVersion(int32_t own, int32_t oldestReadable) {
  int32_t storedVersion;
  return CheckVersion(own, oldestReadable, storedVersion);
}

// ---- LBitArchiveBytes ---------------------------------------------------------------------------

LBitArchiveBytes::~LBitArchiveBytes() = default;

uint8_t LBitArchiveBytes::ReadByte() {
  return 0;
}

void LBitArchiveBytes::WriteByte(uint8_t) {}

uint32_t LBitArchiveBytes::ReadBits(int32_t n) {
  if (n > 32) n = 32;
  uint64_t result = 0;
  while (n > 0) {
    // A new byte is fetched only when bits are still wanted. With 3 bits left and n = 5, those 3
    // are taken first, then the top 2 of the next byte, leaving 6.
    if (readCount_ >= n) {
      result = (result << n) | ((readByte_ >> (readCount_ - n)) & ((1u << n) - 1));
      readCount_ -= n;
      n = 0;
    } else {
      result = (result << readCount_) | (readByte_ & ((1u << readCount_) - 1));
      n -= readCount_;
      readByte_ = ReadByte();
      readCount_ = 8;
    }
  }
  return static_cast<uint32_t>(result);
}

void LBitArchiveBytes::WriteBits(uint32_t value, int32_t n) {
  if (n > 32) n = 32;
  // Stray high bits would otherwise be ORed over bits already placed in writeByte_.
  value = LowBits(value, n);
  while (n > 0) {
    // An exact fit takes the other branch, so a full byte goes out at once. With room 3 and the
    // five bits 10110, 101 completes the byte and 10 starts the next.
    if (n < writeRoom_) {
      writeByte_ = static_cast<uint8_t>(writeByte_ | (value << (writeRoom_ - n)));
      writeRoom_ -= n;
      n = 0;
    } else {
      writeByte_ =
          static_cast<uint8_t>(writeByte_ | LowBits(value >> (n - writeRoom_), writeRoom_));
      n -= writeRoom_;
      writeRoom_ = 0;
      value = LowBits(value, n);
      Flush();
    }
  }
}

void LBitArchiveBytes::Flush() {
  // Room for 8 bits means nothing is pending, so a repeated Flush writes no extra byte.
  if (writeRoom_ < 8) WriteByte(writeByte_);
  readByte_ = 0;
  readCount_ = 0;
  writeByte_ = 0;
  writeRoom_ = 8;
}

// ---- LBitLArchive -------------------------------------------------------------------------------

LBitLArchive::~LBitLArchive() {
  // This must happen here: once the base destructor runs, WriteByte no longer reaches this class's
  // version. The archive must therefore outlive this object.
  LBitLArchive::Flush();
}

CError &LBitLArchive::GetError() noexcept {
  return archive_ ? archive_->GetError() : LBitArchiveBytes::GetError();
}

const CError &LBitLArchive::GetError() const noexcept {
  return archive_ ? archive_->GetError() : LBitArchiveBytes::GetError();
}

uint8_t LBitLArchive::ReadByte() {
  return archive_ ? archive_->ReadU8() : 0;
}

void LBitLArchive::WriteByte(uint8_t byte) {
  if (archive_) archive_->WriteU8(byte);
}
