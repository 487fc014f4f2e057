// Reads arbitrary bytes as a PNG image, with and without alpha kept (the first byte chooses). Any
// crash, leak, overflow, undefined behaviour or oversized allocation is a finding.
#include <cstddef>
#include <cstdint>

#include "picture/readers/pngreader.h"
#include "system/larchivexstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1u << 24)) return 0;
  LArchiveXString archive(data + 1, static_cast<int32_t>(size - 1), false);
  LHMemPtr bitmap;
  (void)LPngReader((data[0] & 1) != 0).ReadArchive(bitmap, archive);
  return 0;
}
