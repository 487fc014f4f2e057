// An archive stream whose bytes are stored enciphered inside another, raw archive (a file or a
// string archive). Layout of the raw archive (absolute offsets, big-endian fields):
//
//   0..63    belongs to the enclosing format (written as zeros when the raw archive is shorter)
//   64..95   header, four enciphered 8-byte blocks at block positions 0, 8, 16, 24:
//              0 zero (carries the nonce), 8 payload length (u64), 16 version (i32, 0),
//              20 oldest version able to read (i32, 0), 24 reserved (u32, 0),
//              28 CRC-32 of header bytes 0..27 (bytes 0..7 taken as zero)
//   96..     payload in 8-byte blocks; payload byte p lies in the block at block position
//            32 + (p - p mod 8)
//
// A block at block position q (its raw offset less 64) is whitened, v' = v + nonce + q on its
// big-endian u64, and then enciphered with IDEA on its own (no chaining). Header block 0 is thus
// IDEA(nonce), which a reader deciphers with nonce 0. The nonce of a new container is the time of
// its creation (100-ns intervals since 1601).
//
// The key is a setting (SetDefaultKey) whose default is a fixed value of this program; containers
// can be read only with the key they were written with. The cipher hides the content from casual
// eyes, no more: the key ships with the program and the payload carries no check sum, so deciphered
// content is untrusted input like any file.
#pragma once

#include <array>
#include <cstdint>

#include "system/defines/amem.h"
#include "system/idea.h"
#include "system/larchive.h"

class LArchiveCrypt : public LArchiveBase {
 public:
  using Key =
      std::array<uint16_t, kIdeaKeyWords>;  // eight 16-bit words, the first most significant

  static constexpr int32_t kRawHeaderOffset = 64;
  static constexpr int32_t kRawPayloadOffset = 96;
  static constexpr int32_t kBufferSize = 1024;
  static constexpr int32_t kFallbackBufferSize = 16;

  // The key of containers constructed from now on without a key of their own. The program sets it
  // from its settings at start-up; ResetDefaultKey returns to the built-in value.
  static void SetDefaultKey(const Key &key) noexcept;
  static void ResetDefaultKey() noexcept;

  // No raw archive; the subkeys of the default key are expanded.
  LArchiveCrypt() noexcept;
  explicit LArchiveCrypt(const Key &key) noexcept;
  // Close(false); the subkeys are wiped.
  ~LArchiveCrypt() override;

  // Stacks the container on an open raw archive: it writes when the raw archive has a write
  // buffer, else it reads. Writing into an existing container continues it: with append at the
  // payload's end, otherwise from its start (overwriting). A raw archive too short for a header, or
  // one whose header is not valid, gets a new container when writing.
  [[nodiscard]] virtual bool Attach(LArchiveBase *raw, bool append);

  int32_t UnbufferedReadRaw(void *destination, int32_t min, int32_t max) override;
  int32_t UnbufferedSkipRaw(int32_t min, int32_t max) override;
  int32_t UnbufferedWriteRaw(const void *source, int32_t n) override;
  // Finishes a writing container (pending bytes, its last block, the header), detaches it and
  // closes the raw archive with the same force flag. True unless in error.
  [[nodiscard]] bool Close(bool force) override;
  // The payload length.
  int32_t GetSize() override;
  bool IsSeekable() override { return true; }
  // Positions are payload offsets. A target before the payload's start or beyond its length
  // records "LArchiveCrypt::Invalid seek position!" and is clamped.
  int32_t SeekRel(int32_t delta) override;

  // Writes everything a writing container holds (pending bytes, its last block, the header) into
  // the raw archive and flushes that, without detaching; a writer into a string archive takes the
  // string's contents after this and before Close. True unless in error.
  [[nodiscard]] bool Flush();

  bool IsAttached() const noexcept { return raw_ != nullptr; }

 private:
  // Stage functions of Attach and of the raw access.
  [[nodiscard]] bool CheckRaw();
  [[nodiscard]] bool SetupBuffers();
  void ReadRawInfo();
  [[nodiscard]] bool ReadHeader();
  void WriteHeader();
  uint64_t MakeNonce();
  [[nodiscard]] bool RawSeek(int64_t offset);
  int32_t RawReadAt(int64_t offset, uint8_t *destination, int32_t n);
  int32_t RawWriteAt(int64_t offset, const uint8_t *source, int32_t n);
  void LoadPartialBlock();
  void FlushBlocks();
  void FinishWriting();
  void ClearBlockBuffer() noexcept { blockFill_ = blockCursor_ = 0; }
  void Encipher(uint8_t *blocks, int32_t count, uint64_t blockPosition) const noexcept;
  void Decipher(uint8_t *blocks, int32_t count, uint64_t blockPosition) const noexcept;
  void ClearState() noexcept;

  LArchiveBase *raw_ = nullptr;
  uint16_t encryptKeys_[kIdeaSubkeys] = {};
  uint16_t decryptKeys_[kIdeaSubkeys] = {};
  uint64_t nonce_ = 0;
  int64_t rawSize_ = 0;
  int64_t rawOffset_ = 0;
  int64_t payloadLength_ = 0;
  int64_t payloadPosition_ = 0;
  bool writing_ = false;
  AMem<uint8_t> buffer_;
  uint8_t fallback_[kFallbackBufferSize] = {};
  AMem<uint8_t> block_;
  int32_t blockSize_ = 0;
  int32_t blockFill_ = 0;
  int32_t blockCursor_ = 0;
};
