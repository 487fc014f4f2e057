// Reads arbitrary bytes as a TIFF image. Any crash, leak, overflow, undefined behaviour or
// oversized allocation is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "picture/readers/tiffreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1u << 24)) return 0;
  XAString bytes;
  char *to = bytes.NewBuffer(static_cast<int>(size));
  if (!to) return 0;
  std::memcpy(to, data, size);
  LHMemPtr bitmap;
  (void)LTiffReader().ReadMemory(bitmap, bytes);
  return 0;
}
