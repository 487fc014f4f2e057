// Plays arbitrary bytes as an enhanced metafile, or translates them as a Windows metafile first
// (the first byte chooses). Any crash, overflow, undefined behaviour, endless loop or non-finite
// coordinate is a finding.
#include <cstdint>

#include "fuzz/engine_fuzz_support.h"
#include "picture/import/finitesize.h"
#include "picture/import/wmftoemf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  LCvtCtx &ctx = vzfuzz::FuzzContext();
  ctx.o_auto_maximize = data[0] & 1;
  ctx.o_hidden_line = data[0] & 2;
  XAString bytes =
      BytesAsString(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
  if (data[0] & 4) bytes = WmfToEmf(bytes);
  (void)IsEmfData(bytes);
  LDxfParser engine(&ctx, nullptr);
  (void)engine.ImportMetafile("fuzz.emf", bytes);
  vzfuzz::CheckFinite(engine.pic);
  // The placement by the drawing's own extent, which the engine gives a drawing outside the frame.
  if ((data[0] & 8) && PictureSizeFinite(engine.pic)) {
    engine.PlaceByDrawnExtent();
    vzfuzz::CheckFinite(engine.pic);
  }
  return 0;
}
