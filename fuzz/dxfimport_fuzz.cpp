// Imports arbitrary text as a DXF drawing (the first byte chooses the options). Any crash,
// overflow, undefined behaviour or non-finite coordinate is a finding.
#include <cstdint>
#include <string>

#include "fuzz/engine_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  LCvtCtx &ctx = vzfuzz::FuzzContext();
  ctx.o_auto_maximize = data[0] & 1;
  ctx.o_eliminate_diagonale = data[0] & 2;
  ctx.o_vektor = data[0] & 4;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  LDxfParser engine(&ctx, text.c_str());
  engine.SetCommaDecimal(true);
  (void)engine.ImportDxf("fuzz.dxf");
  vzfuzz::CheckFinite(engine.pic);
  return 0;
}
