// Bit-level streams. Bits go into bytes from the most significant bit down, and a value of n bits
// is written most significant bit first. On top of the bits:
//
//   VarUInt   unsigned, below 2^31: 0 is five zero bits; otherwise w = the bit length of the value
//             in 5 bits, then the value in w bits
//   VarInt    signed, -2^30 .. 2^30-1: 0 is five zero bits; otherwise the smallest two's-complement
//             width w (1..31) in 5 bits, then the low w bits of the value
//   version   two VarUInts: the version, then the oldest version able to read it
//
// LBitLArchive runs the bits over an LArchiveBase and shares its error record, so a failure of
// either level is one status.
#pragma once

#include <cstdint>

#include "system/cerror.h"

class LArchiveBase;

class LBitArchive {
 public:
  LBitArchive() noexcept = default;
  LBitArchive(const LBitArchive &) = delete;
  LBitArchive &operator=(const LBitArchive &) = delete;
  virtual ~LBitArchive();

  // The error record in use.
  virtual CError &GetError() noexcept { return error_; }
  virtual const CError &GetError() const noexcept { return error_; }
  // Writes the low n bits of value (all 32 for n >= 32); nothing here.
  virtual void WriteBits(uint32_t value, int32_t n);
  // The next n bits (n <= 32) as the low bits of the result; 0 here.
  virtual uint32_t ReadBits(int32_t n);

  // ReadBits(n) sign-extended from bit n - 1.
  int32_t ReadSignedBits(int32_t n);
  // Values of 2^31 and above are outside the form: their low 31 bits are written.
  void WriteVarUInt(uint32_t value);
  uint32_t ReadVarUInt();
  // Values outside -2^30 .. 2^30-1 are outside the form: their low 31 bits are written.
  void WriteSignedVarInt(int32_t value);
  int32_t ReadSignedVarInt();
  void WriteVersion(uint32_t version, uint32_t oldest);
  // Reads a version pair: a stored oldest version above own records "Cannot handle incompatible
  // (newer) format!", a stored version below oldestReadable "Cannot handle incompatible (old)
  // format!" (each false); otherwise true unless the bit archive is in error.
  [[nodiscard]] bool CheckVersion(int32_t own, int32_t oldestReadable, int32_t &storedVersion,
                                  int32_t &storedOldest);
  [[nodiscard]] bool CheckVersion(int32_t own, int32_t oldestReadable, int32_t &storedVersion);
  [[nodiscard]] bool CheckVersion(int32_t own, int32_t oldestReadable);
  bool IsError() const noexcept { return GetError().IsError(); }

 private:
  CError error_;
};

// The bit stream over bytes that a derived class reads and writes.
class LBitArchiveBytes : public LBitArchive {
 public:
  ~LBitArchiveBytes() override;

  void WriteBits(uint32_t value, int32_t n) override;
  uint32_t ReadBits(int32_t n) override;
  // The next byte of input (0 here) and one byte of output (nothing here).
  virtual uint8_t ReadByte();
  virtual void WriteByte(uint8_t byte);
  // Writes a partly filled byte with its remaining low bits 0, then clears the read and write
  // state (unread bits of the read byte are dropped).
  virtual void Flush();

 private:
  uint8_t readByte_ = 0;   // the unread low bits of the byte being read
  int32_t readCount_ = 0;  // how many bits of it are left
  uint8_t writeByte_ = 0;  // bits written so far, from bit 7 down
  int32_t writeRoom_ = 8;  // free bits in writeByte_
};

// The bit stream over an archive (not owned). The last partial byte reaches the archive when the
// object is destroyed or flushed.
class LBitLArchive : public LBitArchiveBytes {
 public:
  explicit LBitLArchive(LArchiveBase *archive) noexcept : archive_(archive) {}
  ~LBitLArchive() override;

  // The archive's error record (this object's own without an archive).
  CError &GetError() noexcept override;
  const CError &GetError() const noexcept override;
  uint8_t ReadByte() override;
  void WriteByte(uint8_t byte) override;

 private:
  LArchiveBase *archive_;
};
