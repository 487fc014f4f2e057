/*
 * Reads stored compression options and counted byte blocks from an archive. Before memory is
 * allocated for a count from the data, the count is checked against a cap and, if the archive can
 * seek, against the bytes left. Both readers clear their output first and leave it empty on
 * failure.
 */
#include "superpreview/recording/lavicompressoptions.h"

#include "system/larchive.h"

namespace {

constexpr int32_t kMaxBlockBytes = 16 * 1024 * 1024;

// A count of bytes that can follow: not negative, within the cap, not beyond the data.
bool BytesFollow(LArchiveBase &a, int32_t n, int32_t cap) {
  if (n < 0 || n > cap) return false;
  // An archive that cannot seek gives no remaining size to compare with, so the cap alone limits n
  // there.
  return !a.IsSeekable() || n <= a.GetSize() - a.GetPosition();
}

}  // namespace

LAviCompressOptions::~LAviCompressOptions() {
  Reset();
}

void LAviCompressOptions::FreeParameters() noexcept {
  parameters.Reset();
  fields[kParameterPointer] = 0;
  fields[kParameterSize] = 0;
}

void LAviCompressOptions::Reset() noexcept {
  FreeParameters();
  for (uint32_t &f : fields) f = 0;
}

bool LAviCompressOptions::Read(LArchiveBase &a) {
  Reset();
  if (!a.ReadVersion(0, 0)) return false;
  const int32_t size = a.ReadCount();
  if (size == kRecordBytes) {
    uint8_t bytes[kRecordBytes] = {};
    (void)a.ReadBytes(bytes, kRecordBytes, kRecordBytes);
    // Shifting the bytes together makes the result independent of the machine's byte order: 2C 01
    // 00 00 gives 0x12C, which is 300.
    for (int32_t i = 0; i < kFields; ++i) {
      fields[i] = static_cast<uint32_t>(bytes[4 * i]) |
                  (static_cast<uint32_t>(bytes[4 * i + 1]) << 8) |
                  (static_cast<uint32_t>(bytes[4 * i + 2]) << 16) |
                  (static_cast<uint32_t>(bytes[4 * i + 3]) << 24);
    }
    fields[kFormatPointer] = fields[kFormatSize] = 0;  // addresses of another process
    fields[kParameterPointer] = fields[kParameterSize] = 0;
    const int32_t n = a.ReadCount();
    if (n > 0) {
      if (!BytesFollow(a, n, kMaxParameterBytes)) {
        a.GetError().SetError("Invalid compression options!");
      } else if (!parameters.AllocArray(n)) {
        a.GetError().SetOutOfMemory();
      } else {
        (void)a.ReadBytes(parameters.Get(), n, n);
        // Goes with the block just filled; if the read raised an error, the check at the end
        // resets both.
        fields[kParameterSize] = static_cast<uint32_t>(n);
      }
    }
  } else {
    if (!BytesFollow(a, size, kMaxBlockBytes)) {
      a.GetError().SetError("Invalid compression options!");
    } else {
      (void)a.Skip(size, size);
      (void)a.SkipCountedBlock();
    }
  }
  (void)a.ReadCount();
  (void)a.ReadCount();
  // The branches above record errors without returning, so this one test covers them all.
  if (a.IsError()) {
    Reset();
    return false;
  }
  return true;
}

bool ReadByteBlock(AMem<uint8_t> &block, int32_t &size, LArchiveBase &a) {
  block.Reset();
  size = 0;
  const int32_t n = a.ReadCount();
  // A count of zero or less is a valid empty block and gives true; an archive error gives false.
  if (a.IsError() || n <= 0) return !a.IsError();
  if (!BytesFollow(a, n, kMaxBlockBytes)) {
    a.GetError().SetError("Invalid byte block!");
    return false;
  }
  if (!block.AllocArray(n)) {
    a.GetError().SetOutOfMemory();
    return false;
  }
  (void)a.ReadBytes(block.Get(), n, n);
  if (a.IsError()) {
    block.Reset();
    return false;
  }
  // Set last, so a nonzero size means a complete block.
  size = n;
  return true;
}
