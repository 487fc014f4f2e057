// Reads arbitrary bytes as a GIF image, fitted into a size the first byte chooses. Any crash,
// leak, overflow, undefined behaviour or oversized allocation is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "picture/readers/gifreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1u << 24)) return 0;
  XAString bytes;
  char *to = bytes.NewBuffer(static_cast<int>(size - 1));
  if (!to) return 0;
  std::memcpy(to, data + 1, size - 1);
  LHMemPtr bitmap;
  const int largest = 1 + data[0] * 8;
  (void)LIPictureReader().ReadMemory(bitmap, bytes, -1, -1, largest, largest);
  return 0;
}
