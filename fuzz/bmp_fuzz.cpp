// Reads arbitrary bytes as a BMP stream (plain, RLE8, RLE4, bit fields, core and OS/2 headers),
// writes what was read back as BMP and reads that again, and feeds the same bytes to both RLE
// decoders. Any crash, leak, overflow, undefined behaviour or oversized allocation is a finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/bitmap/bmpcodec.h"
#include "system/larchivexstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 24)) return 0;
  LArchiveXString archive(data, static_cast<int32_t>(size), false);
  LHMemPtr bitmap;
  const bool ok = LoadBmp(bitmap, archive, "f");
  if (ok == bitmap.IsNone()) __builtin_trap();
  if (ok) {
    const LHBitmap &b = *bitmap.As<LHBitmap>();
    LArchiveXString out(1024);
    if (b.WriteBmp(out)) {
      out.FlushWriteBuffer();
      LArchiveXString again(out.GetContents());
      LHMemPtr back;
      if (!LoadBmp(back, again, "g")) __builtin_trap();
    }
  }
  std::vector<uint8_t> pixels(16 * 16);
  (void)DecodeRle8(data, static_cast<int64_t>(size), pixels.data(), 16, 16);
  (void)DecodeRle4(data, static_cast<int64_t>(size), pixels.data(), 16, 16);
  return 0;
}
