// Imports arbitrary text as an Illustrator/EPS page (the first byte chooses the options). Any
// crash, overflow, undefined behaviour or non-finite coordinate is a finding.
#include <cstdint>
#include <string>

#include "fuzz/engine_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  LCvtCtx &ctx = vzfuzz::FuzzContext();
  ctx.o_auto_maximize = data[0] & 1;
  ctx.o_hidden_line = data[0] & 2;
  ctx.o_aspect_en = data[0] & 4;
  ctx.o_color_favor_stroked = data[0] & 8;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  LDxfParser engine(&ctx, text.c_str());
  engine.SetCommaDecimal(true);
  (void)engine.ImportPostScript("fuzz.eps");
  return 0;
}
