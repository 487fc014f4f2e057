// Reads arbitrary bytes as a JPEG image, at full size and scaled down (the first byte chooses the
// largest size). Any crash, leak, overflow, undefined behaviour or oversized allocation is a
// finding.
#include <cstddef>
#include <cstdint>

#include "picture/readers/jpegreader.h"
#include "system/larchivexstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1u << 24)) return 0;
  LArchiveXString archive(data + 1, static_cast<int32_t>(size - 1), false);
  LHMemPtr bitmap;
  const int largest = 1 + data[0] * 8;
  (void)LJPegReader().ReadMemory(bitmap, archive, largest, largest);
  return 0;
}
