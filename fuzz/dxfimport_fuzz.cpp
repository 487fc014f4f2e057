// Imports arbitrary bytes as a DXF file's (the first byte chooses the options), through the
// decoding of byte-order marks and the refusal of binary DXF. Any crash, overflow, undefined
// behaviour or non-finite coordinate is a finding.
#include <cstdint>
#include <cstring>

#include "fuzz/engine_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  LCvtCtx &ctx = vzfuzz::FuzzContext();
  ctx.o_auto_maximize = data[0] & 1;
  ctx.o_eliminate_diagonale = data[0] & 2;
  ctx.o_vektor = data[0] & 4;
  XAString bytes;
  if (char *buffer = bytes.NewBuffer(static_cast<int>(size - 1))) {
    std::memcpy(buffer, data + 1, size - 1);
  }
  const XAString text = DxfTextOf(bytes, ctx.error);
  if (ctx.error.IsError()) return 0;
  LDxfParser engine(&ctx, text.Text());
  engine.SetCommaDecimal(true);
  (void)engine.ImportDxf("fuzz.dxf");
  vzfuzz::CheckFinite(engine.pic);
  return 0;
}
