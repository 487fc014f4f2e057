// Video compression options as a parameter file stores them (read only; nothing writes them):
//   version pair (0, 0)
//   count a                options size; 44 for a usable record
//   a bytes                a = 44: eleven u32 in little-endian order (stream type, codec handler,
//                          key frame interval, quality, bytes per second, flags, format pointer,
//                          format size, parameter pointer, parameter size, interleave)
//                          then count n and n parameter bytes (n <= 0: none);
//                          a != 44: the a bytes and a counted block are skipped
//   count, count           reserved, ignored
// The two pointer fields held addresses of the writer's process: they are kept as plain numbers
// and cleared on reading; the parameter bytes live in `parameters`.
#pragma once

#include <cstdint>

#include "system/defines/amem.h"

class LArchiveBase;

class LAviCompressOptions {
 public:
  static constexpr int32_t kFields = 11;
  static constexpr int32_t kRecordBytes = 4 * kFields;
  static constexpr int32_t kMaxParameterBytes = 16 * 1024 * 1024;

  enum Field {
    kStreamType,
    kHandler,
    kKeyFrameEvery,
    kQuality,
    kBytesPerSecond,
    kFlags,
    kFormatPointer,
    kFormatSize,
    kParameterPointer,
    kParameterSize,
    kInterleaveEvery,
  };

  LAviCompressOptions() noexcept = default;
  virtual ~LAviCompressOptions();

  void Reset() noexcept;
  void FreeParameters() noexcept;
  // False when the archive is in error afterwards (the options are then reset).
  [[nodiscard]] bool Read(LArchiveBase &archive);

  uint32_t fields[kFields] = {};
  AMem<uint8_t> parameters;  // [fields[kParameterSize]] bytes
};

// Count n, then n bytes into block (empty for n <= 0 or on failure).
[[nodiscard]] bool ReadByteBlock(AMem<uint8_t> &block, int32_t &size, LArchiveBase &archive);
