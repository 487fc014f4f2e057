// Draws arbitrary bytes as a metafile (enhanced, or Windows metafile translated first) into a
// bitmap of at most 256 x 256 pixels. Any crash, overflow, undefined behaviour or endless loop is
// a finding.
#include <cstdint>

#include "picture/import/wmftoemf.h"
#include "picture/readers/emfreader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const XAString bytes =
      BytesAsString(reinterpret_cast<const char *>(data), static_cast<int>(size));
  LHMemPtr bitmap;
  LEmfReader reader;
  (void)reader.ReadMemory(bitmap, bytes, 0, 0, 256, 256, 0, 0, size % 2 == 1);
  return 0;
}
