/*
 * Stores a byte stream enciphered inside another archive, in 8-byte blocks behind a header that
 * carries the nonce and the payload length. Attach takes its direction from the raw archive, then
 * reads the header or writes a new one. After that the base class's buffer calls the unbuffered
 * slots, which move plain bytes through block_ and reach the raw archive with RawReadAt and
 * RawWriteAt. payloadPosition_ is the stream offset behind block_, while rawOffset_ tracks the raw
 * archive. A writer must end with Flush or Close, because the last block and the final length are
 * written there.
 */
#include "system/larchivecrypt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/posix/file.h"
#include "system/crc32.h"

namespace {

// The built-in container key. Chosen once; every recording this program ever wrote depends on it,
// so it never changes. It is not a secret worth the name and is never logged.
constexpr LArchiveCrypt::Key kBuiltInContainerKey = {0x5AF8, 0x141D, 0x0F33, 0x195E,
                                                     0x3DBC, 0xEB57, 0xF0D3, 0xA300};

std::mutex g_keyMutex;
LArchiveCrypt::Key g_defaultKey = kBuiltInContainerKey;

// Returns a copy made under the lock, so a constructor cannot see a key that another thread has
// half replaced.
LArchiveCrypt::Key DefaultKey() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  return g_defaultKey;
}

constexpr char kRawNotValid[] = "RawArchive not valid!";
constexpr char kEndOfFile[] = "End of file!";
constexpr int32_t kHeaderSize = 32;
// Covers the header up to its CRC field, which fills the last four bytes.
constexpr int32_t kHeaderCheckedBytes = 28;
constexpr uint64_t kFirstPayloadBlockPosition = 32;

// Assembling the value byte by byte gives big-endian order on any host and needs no alignment.
uint64_t GetU64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}
void PutU64(uint8_t *p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}
uint32_t GetU32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void PutU32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Clears the low three bits: 13 gives 8, and 16 stays 16.
int64_t RoundDown8(int64_t v) {
  return v & ~int64_t{7};
}
// 13 gives 16, and 16 stays 16.
int64_t RoundUp8(int64_t v) {
  return (v + 7) & ~int64_t{7};
}

// The distance between two stream positions, which wrap at 32 bits.
int64_t PositionDistance(int32_t from, int32_t to) {
  // Subtracting as unsigned lets the difference wrap without signed overflow: from 2147483647 to
  // -2147483648 is a distance of 1.
  return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

// The decrypting subkeys are derived from the encrypting ones, so the expansion has to come before
// the inversion.
void ExpandKeys(const LArchiveCrypt::Key &key, uint16_t (&encrypt)[kIdeaSubkeys],
                uint16_t (&decrypt)[kIdeaSubkeys]) {
  uint16_t words[kIdeaKeyWords];
  std::copy(key.begin(), key.end(), words);
  IdeaExpandKey(words, encrypt);
  IdeaInvertKey(encrypt, decrypt);
  std::fill(std::begin(words), std::end(words), uint16_t{0});
}

}  // namespace

void LArchiveCrypt::SetDefaultKey(const Key &key) noexcept {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  g_defaultKey = key;
}

void LArchiveCrypt::ResetDefaultKey() noexcept {
  SetDefaultKey(kBuiltInContainerKey);
}

LArchiveCrypt::LArchiveCrypt() noexcept : LArchiveCrypt(DefaultKey()) {}

LArchiveCrypt::LArchiveCrypt(const Key &key) noexcept {
  ExpandKeys(key, encryptKeys_, decryptKeys_);
}

LArchiveCrypt::~LArchiveCrypt() {
  (void)LArchiveCrypt::Close(false);  // no one to report to here; callers who care call Close
  // Close may still encipher the last block and the header, so the subkeys are wiped after it.
  IdeaWipeKeys(encryptKeys_);
  IdeaWipeKeys(decryptKeys_);
}

// ---- Block transform ----------------------------------------------------------------------------

void LArchiveCrypt::Encipher(uint8_t *blocks, int32_t count,
                             uint64_t blockPosition) const noexcept {
  // Works in place; count is in blocks, not bytes, and blockPosition advances by 8 with each
  // block.
  for (int32_t i = 0; i < count; ++i, blocks += 8, blockPosition += 8) {
    // The position makes equal plain blocks encipher differently within a container. The sum wraps
    // modulo 2^64, which the subtraction in Decipher undoes.
    PutU64(blocks, GetU64(blocks) + nonce_ + blockPosition);
    IdeaCipherBlock(blocks, blocks, encryptKeys_);
  }
}

void LArchiveCrypt::Decipher(uint8_t *blocks, int32_t count,
                             uint64_t blockPosition) const noexcept {
  for (int32_t i = 0; i < count; ++i, blocks += 8, blockPosition += 8) {
    // The reverse order of Encipher: the cipher comes off first, then the whitening.
    IdeaCipherBlock(blocks, blocks, decryptKeys_);
    PutU64(blocks, GetU64(blocks) - nonce_ - blockPosition);
  }
}

// ---- Attach -------------------------------------------------------------------------------------

bool LArchiveCrypt::Attach(LArchiveBase *raw, bool append) {
  (void)Close(false);  // an earlier container ends here; Reset clears what it left
  Reset();
  // From here on Close also closes the raw archive, so the failure paths below that call it leave
  // raw closed.
  raw_ = raw;
  if (!CheckRaw() || !SetupBuffers()) {
    (void)Close(false);  // the failure above is the one reported
    return false;
  }
  // ReadHeader needs rawSize_ for its length limit and rawOffset_ for its seek, so both are taken
  // first.
  ReadRawInfo();
  if (!writing_) {
    if (!ReadHeader() || IsError()) {
      if (!IsError()) GetError().SetError("Invalid format!", 0);
      (void)Close(false);  // the error above is the one reported
      return false;
    }
    return true;
  }
  // At 96 bytes a complete header can be present. Without append the position stays 0 and the
  // stored length is kept, so overwriting the first 100 bytes of a 500-byte payload leaves it 500
  // bytes long.
  if (rawSize_ >= kRawPayloadOffset && ReadHeader() && !IsError()) {
    if (append) {
      payloadPosition_ = payloadLength_;
      // The base class counts in 32 bits, so its position stops at INT32_MAX while
      // payloadPosition_ holds the full offset.
      SetPosition(static_cast<int32_t>(std::min<int64_t>(payloadLength_, INT32_MAX)));
    }
  } else {
    // Nothing usable there: a new container begins.
    GetError().Clear();
    // The failed header read may have moved the raw archive, so size and offset are taken afresh.
    // An error the raw archive still holds is merged again and makes Attach fail.
    ReadRawInfo();
    // The nonce must be set before WriteHeader, which stores it through the whitening of the first
    // block.
    nonce_ = MakeNonce();
    payloadLength_ = 0;
    WriteHeader();
  }
  return !IsError();
}

// A raw archive with neither a read nor a write buffer counts as not open. Errors it already holds
// are taken over, so they stop the caller too.
bool LArchiveCrypt::CheckRaw() {
  if (!raw_ || (!raw_->HasReadBuffer() && !raw_->HasWriteBuffer())) {
    if (raw_) GetError().Merge(raw_->GetError());
    GetError().SetError(kRawNotValid, 0);
    return false;
  }
  GetError().Merge(raw_->GetError());
  return !IsError();
}

bool LArchiveCrypt::SetupBuffers() {
  writing_ = raw_->HasWriteBuffer();
  uint8_t *buffer = buffer_.AllocPlain(kBufferSize);
  int32_t size = kBufferSize;
  // Without memory for the normal buffer the stream still works through the 16-byte member; block_
  // has no such substitute, and its failure ends the Attach.
  if (!buffer) {
    buffer = fallback_;
    size = kFallbackBufferSize;
  }
  if (writing_)
    SetWriteBuffer(buffer, size);
  else
    SetReadBuffer(buffer, size);
  // A multiple of 8, so a full buffer is made of whole cipher blocks: 1024 gives 1040, the
  // fallback's 16 gives 32.
  blockSize_ = (size & ~7) + 16;
  if (!block_.AllocPlain(blockSize_)) {
    GetError().SetOutOfMemory();
    return false;
  }
  ClearBlockBuffer();
  return true;
}

void LArchiveCrypt::ReadRawInfo() {
  rawSize_ = raw_->GetSize();
  // The starting point of the 64-bit offset; later seeks and transfers add to it what they really
  // moved.
  rawOffset_ = raw_->GetPosition();
  GetError().Merge(raw_->GetError());
  payloadLength_ = 0;
  payloadPosition_ = 0;
}

uint64_t LArchiveCrypt::MakeNonce() {
  // FILETIME now; strictly increasing within the process, so two containers never share a nonce.
  static std::atomic<uint64_t> last{0};
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  uint64_t now = plat::FileTimeFromUnix(ns / 1000000000, ns % 1000000000);
  uint64_t previous = last.load();
  uint64_t next;
  do {
    // With 1000 handed out last, a clock reading of 1000 gives 1001 and one of 2000 gives 2000.
    // When another thread gets in first, the failed exchange reloads previous and the choice is
    // made again.
    next = std::max(now, previous + 1);
  } while (!last.compare_exchange_weak(previous, next));
  return next;
}

bool LArchiveCrypt::ReadHeader() {
  uint8_t header[kHeaderSize];
  if (RawReadAt(kRawHeaderOffset, header, kHeaderSize) < kHeaderSize) return false;
  // The first block was zero before whitening at position 0, so deciphering it with a zero nonce
  // yields the nonce itself, which the other three blocks then need.
  nonce_ = 0;
  Decipher(header, 1, 0);
  nonce_ = GetU64(header);
  // The check sum was taken with these bytes zero, before the nonce was added.
  std::memset(header, 0, 8);
  Decipher(header + 8, 3, 8);
  const uint64_t length = GetU64(header + 8);
  const auto version = static_cast<int32_t>(GetU32(header + 16));
  const auto oldest = static_cast<int32_t>(GetU32(header + 20));
  if (Crc32(header, kHeaderCheckedBytes) != GetU32(header + kHeaderCheckedBytes)) {
    GetError().SetError("Invalid format!", 0);
    return false;
  }
  if (oldest > 0) {
    GetError().SetError("Cannot handle incompatible (newer) format!", 0);
    return false;
  }
  if (version < 0) {
    GetError().SetError("Cannot handle incompatible (older) format!", 0);
    return false;
  }
  // Limits the stored length to the whole blocks really present: a raw size of 203 leaves 107
  // bytes, so 104 count. Comparing unsigned keeps a huge length field from turning negative in the
  // cast.
  const uint64_t room =
      static_cast<uint64_t>(RoundDown8(std::max<int64_t>(rawSize_ - kRawPayloadOffset, 0)));
  payloadLength_ = static_cast<int64_t>(std::min(length, room));
  return true;
}

void LArchiveCrypt::WriteHeader() {
  // Fills the gap up to the header: a raw archive of 10 bytes gets 54 zeros at offset 10.
  if (rawSize_ < kRawHeaderOffset) {
    uint8_t zeros[kRawHeaderOffset] = {};
    RawWriteAt(rawSize_, zeros, static_cast<int32_t>(kRawHeaderOffset - rawSize_));
  }
  // Starting from zeros also sets the nonce block, both version fields and the reserved field.
  uint8_t header[kHeaderSize] = {};
  PutU64(header + 8, static_cast<uint64_t>(payloadLength_));
  // Taken over the plain bytes, so it must come before Encipher.
  PutU32(header + kHeaderCheckedBytes, Crc32(header, kHeaderCheckedBytes));
  Encipher(header, kHeaderSize / 8, 0);
  RawWriteAt(kRawHeaderOffset, header, kHeaderSize);
}

// ---- Raw access ---------------------------------------------------------------------------------

bool LArchiveCrypt::RawSeek(int64_t offset) {
  // One SeekRel carries a 32-bit step at most, so the loop goes on from wherever the raw archive
  // landed until the offset is reached.
  while (rawOffset_ != offset) {
    const auto step =
        static_cast<int32_t>(std::clamp<int64_t>(offset - rawOffset_, INT32_MIN, INT32_MAX));
    const int32_t before = raw_->GetPosition();
    const int32_t after = raw_->SeekRel(step);
    GetError().Merge(raw_->GetError());
    if (raw_->IsError()) return false;
    // The raw archive's own position serves here just to measure the move; rawOffset_ is what the
    // loop compares.
    const int64_t moved = PositionDistance(before, after);
    if (moved == 0) {
      GetError().SetError(kRawNotValid, 0);  // a raw archive that does not move cannot hold us
      return false;
    }
    rawOffset_ += moved;
  }
  return true;
}

int32_t LArchiveCrypt::RawReadAt(int64_t offset, uint8_t *destination, int32_t n) {
  if (!CheckRaw() || n <= 0) return 0;
  if (!RawSeek(offset)) return 0;
  int32_t got = 0;
  if (!writing_) {
    // Bytes the raw archive has already buffered come first, or the direct read below would skip
    // them.
    int32_t take = std::min(n, raw_->GetReadAvailable());
    if (take > 0) got = std::max(raw_->ReadBytes(destination, take, take), 0);
  } else {
    // Pending raw bytes must be out before the direct read, which bypasses the write buffer.
    raw_->FlushWriteBuffer();
  }
  if (got < n) got += std::max(raw_->UnbufferedReadRaw(destination + got, n - got, n - got), 0);
  got = std::min(got, n);
  GetError().Merge(raw_->GetError());
  // A short read advances the offset by what arrived, so the next RawSeek still starts from the
  // right place.
  rawOffset_ += got;
  return got;
}

int32_t LArchiveCrypt::RawWriteAt(int64_t offset, const uint8_t *source, int32_t n) {
  if (!CheckRaw() || n <= 0) return 0;
  if (!RawSeek(offset)) return 0;
  raw_->FlushWriteBuffer();
  // The clamp keeps a negative or oversized result from upsetting rawOffset_ and rawSize_.
  int32_t r = std::clamp(raw_->UnbufferedWriteRaw(source, n), 0, n);
  GetError().Merge(raw_->GetError());
  rawOffset_ += r;
  rawSize_ = std::max(rawSize_, rawOffset_);
  return r;
}

// ---- The stream slots ---------------------------------------------------------------------------

int32_t LArchiveCrypt::UnbufferedReadRaw(void *destination, int32_t min, int32_t max) {
  auto *out = static_cast<uint8_t *>(destination);
  int32_t delivered = 0;
  // Loads and hands out one buffer at a time, stopping after the first piece that satisfies min
  // instead of pressing on to max.
  while (delivered < max) {
    if (blockFill_ == 0) {
      // Deciphering has to start on a block boundary: at position 13 the load begins at 8 and the
      // cursor is set to 5.
      const int64_t start = RoundDown8(payloadPosition_);
      const int64_t n = std::min<int64_t>(RoundUp8(payloadLength_) - start, blockSize_);
      if (n <= 0) break;
      int32_t got = RawReadAt(kRawPayloadOffset + start, block_.Get(), static_cast<int32_t>(n));
      // An incomplete block cannot be deciphered, so 21 bytes count as 16. If nothing then lies
      // beyond the cursor, the data has ended.
      got &= ~7;
      if (got <= payloadPosition_ - start) break;
      Decipher(block_.Get(), got / 8, kFirstPayloadBlockPosition + static_cast<uint64_t>(start));
      blockFill_ = got;
      blockCursor_ = static_cast<int32_t>(payloadPosition_ - start);
    }
    const int32_t take = std::min(max - delivered, blockFill_ - blockCursor_);
    std::memcpy(out + delivered, block_.Get() + blockCursor_, static_cast<size_t>(take));
    delivered += take;
    blockCursor_ += take;
    payloadPosition_ += take;
    if (blockCursor_ >= blockFill_) ClearBlockBuffer();
    if (delivered >= min) break;
  }
  if (delivered < min) GetError().SetError(kEndOfFile, 0);
  return delivered;
}

int32_t LArchiveCrypt::UnbufferedSkipRaw(int32_t min, int32_t max) {
  int32_t passed = 0;
  if (max <= 0) return 0;
  // Uses up the deciphered bytes first. Beyond them just the position moves, and the next read
  // loads the block there.
  if (blockFill_ > 0) {
    passed = std::min(max, blockFill_ - blockCursor_);
    blockCursor_ += passed;
    payloadPosition_ += passed;
    if (blockCursor_ >= blockFill_) ClearBlockBuffer();
  }
  if (passed < max) {
    // The skip goes towards max but stops at the payload's end: from position 13 of 50, a skip of
    // 100 passes 37 and is an error if min is larger.
    const int64_t left = std::max<int64_t>(payloadLength_ - payloadPosition_, 0);
    const auto step = static_cast<int32_t>(std::min<int64_t>(max - passed, left));
    if (step > 0) {
      ClearBlockBuffer();
      payloadPosition_ += step;
      passed += step;
    }
  }
  if (passed < min) GetError().SetError(kEndOfFile, 0);
  return passed;
}

// Prepares a write that starts inside a block. At position 13 the stored block from 8 is
// deciphered and blockFill_ becomes 5, so new bytes follow the five kept ones; without this those
// five would be lost when the block is enciphered again.
void LArchiveCrypt::LoadPartialBlock() {
  const auto inBlock = static_cast<int32_t>(payloadPosition_ & 7);
  if (inBlock == 0) return;
  const int64_t start = payloadPosition_ - inBlock;
  if (RawReadAt(kRawPayloadOffset + start, block_.Get(), 8) < 8) {
    if (!IsError()) GetError().SetError(kEndOfFile, 0);
    return;
  }
  Decipher(block_.Get(), 1, kFirstPayloadBlockPosition + static_cast<uint64_t>(start));
  blockFill_ = inBlock;
}

int32_t LArchiveCrypt::UnbufferedWriteRaw(const void *source, int32_t n) {
  const auto *in = static_cast<const uint8_t *>(source);
  int32_t taken = 0;
  if (!raw_) {
    (void)CheckRaw();  // records "RawArchive not valid!"
    return 0;
  }
  while (taken < n && !IsError()) {
    if (blockFill_ == 0) {
      LoadPartialBlock();
      if (IsError()) break;
    }
    // Bytes stay in block_ until it is full, so the returned count includes bytes that have not
    // reached the raw archive.
    const int32_t c = std::min(n - taken, blockSize_ - blockFill_);
    std::memcpy(block_.Get() + blockFill_, in + taken, static_cast<size_t>(c));
    blockFill_ += c;
    taken += c;
    payloadPosition_ += c;
    // Overwriting inside the payload leaves the length alone; writing past the end extends it.
    payloadLength_ = std::max(payloadLength_, payloadPosition_);
    if (blockFill_ == blockSize_) {
      // A multiple of 8, since LoadPartialBlock made the buffer begin on a block boundary.
      const int64_t start = payloadPosition_ - blockFill_;
      Encipher(block_.Get(), blockFill_ / 8,
               kFirstPayloadBlockPosition + static_cast<uint64_t>(start));
      RawWriteAt(kRawPayloadOffset + start, block_.Get(), blockFill_);
      ClearBlockBuffer();
    }
  }
  return taken;
}

// Writes out a partly filled buffer. The position is left as it is, so a later write in mid-block
// reloads that block through LoadPartialBlock.
void LArchiveCrypt::FlushBlocks() {
  if (blockFill_ <= 0 || !raw_) return;
  const int32_t fill = blockFill_;
  const int64_t start = payloadPosition_ - fill;
  int32_t whole = fill;
  const int32_t inBlock = fill & 7;
  if (inBlock != 0) {
    // Complete the last block with what is stored behind the position, then with zeros.
    uint8_t *last = block_.Get() + (fill - inBlock);
    std::memset(last + inBlock, 0, static_cast<size_t>(8 - inBlock));
    const int64_t blockStart = payloadPosition_ - inBlock;
    // With position 13 and length 15 the block starts at 8 and storedEnd is 15, so two old bytes
    // are restored and the last one stays zero.
    const int64_t storedEnd = std::min(blockStart + 8, payloadLength_);
    if (storedEnd > payloadPosition_) {
      uint8_t stored[8];
      if (RawReadAt(kRawPayloadOffset + blockStart, stored, 8) == 8) {
        Decipher(stored, 1, kFirstPayloadBlockPosition + static_cast<uint64_t>(blockStart));
        std::memcpy(last + inBlock, stored + inBlock,
                    static_cast<size_t>(storedEnd - payloadPosition_));
      }
    }
    whole = fill - inBlock + 8;
  }
  Encipher(block_.Get(), whole / 8, kFirstPayloadBlockPosition + static_cast<uint64_t>(start));
  RawWriteAt(kRawPayloadOffset + start, block_.Get(), whole);
  ClearBlockBuffer();
}

void LArchiveCrypt::FinishWriting() {
  if (!raw_ || !writing_) return;
  // The order matters: the base buffer empties into block_, block_ into the raw archive, and then
  // the final length is known for the header.
  FlushWriteBuffer();
  FlushBlocks();
  // With an empty payload the header in place already says 0, so it is not rewritten.
  if (payloadLength_ != 0) WriteHeader();
  raw_->FlushWriteBuffer();
  GetError().Merge(raw_->GetError());
}

bool LArchiveCrypt::Flush() {
  FinishWriting();
  return !IsError();
}

int32_t LArchiveCrypt::SeekRel(int32_t delta) {
  if (delta == 0) return GetPosition();
  if (writing_) {
    // Pending bytes belong to the old position and must be stored before it changes.
    FlushWriteBuffer();
    FlushBlocks();
  } else {
    const int32_t ahead = GetReadAvailable();
    // A short move forward stays within the bytes already buffered; other moves drop them and load
    // anew.
    if (delta >= 0 && delta <= ahead) {
      Skip(delta, delta);
      return GetPosition();
    }
  }
  // Added in 64 bits, so a large delta cannot overflow before the range check.
  int64_t target = static_cast<int64_t>(GetPosition()) + delta;
  if (target < 0 || target > payloadLength_) {
    GetError().SetError("LArchiveCrypt::Invalid seek position!", 0);
    target = std::clamp<int64_t>(target, 0, payloadLength_);
  }
  if (!writing_) {
    DiscardReadBuffer();
    ClearBlockBuffer();
  }
  // Both positions must change together: this one picks the block to load or write, the base's is
  // what callers see.
  payloadPosition_ = target;
  SetPosition(static_cast<int32_t>(std::min<int64_t>(target, INT32_MAX)));
  return GetPosition();
}

int32_t LArchiveCrypt::GetSize() {
  // Pending bytes count towards payloadLength_ once they pass through UnbufferedWriteRaw; those
  // still in block_ are already counted.
  if (writing_) FlushWriteBuffer();
  return static_cast<int32_t>(std::min<int64_t>(payloadLength_, INT32_MAX));
}

// The subkeys are kept, so the object can be attached again after Close.
void LArchiveCrypt::ClearState() noexcept {
  nonce_ = 0;
  rawSize_ = rawOffset_ = payloadLength_ = payloadPosition_ = 0;
  writing_ = false;
  blockSize_ = 0;
  ClearBlockBuffer();
}

bool LArchiveCrypt::Close(bool force) {
  // Must come first, as it still needs the buffers, the nonce and the raw archive. On a second
  // Close raw_ is null and this does nothing.
  FinishWriting();
  if (HasWriteBuffer())
    SetWriteBuffer(nullptr, 0);
  else
    SetReadBuffer(nullptr, 0);
  buffer_.Release();
  block_.Release();
  if (raw_) {
    (void)raw_->Close(force);  // its error is merged next
    GetError().Merge(raw_->GetError());
    raw_ = nullptr;
  }
  ClearState();
  // Errors recorded before Close count as well, so false can stem from an earlier write.
  return !IsError();
}
