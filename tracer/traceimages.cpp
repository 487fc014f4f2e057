// The stage bitmaps made from a trace image's planes, and their delivery to the context.
#include <cstring>

#include "picture/bitmap/lhbitmap.h"
#include "picture/engine/lcvtctx.h"
#include "tracer/tracebitmap.h"

namespace {

// An 8-bit indexed bitmap of the plane, one byte per element from get(x, y).
template <class Get>
LHMemPtr PlaneBitmap(int width, int height, bool markers, Get get) {
  LHMemPtr result = LHBitmap::CreateIndexed8("Name", width, height);
  if (result.IsNone()) return result;
  const auto *bitmap = result.As<LHBitmap>();
  const LHMemPtr palette(LHMem::FromHandle(bitmap->palette));
  const LHMemPtr pixelBlock(LHMem::FromHandle(bitmap->pixels));
  // A failed lock of either block gives an empty result, never a half-filled bitmap.
  if (palette.IsNone() || pixelBlock.IsNone()) return LHMemPtr();
  auto *entries = palette.As<LRgbColor>();
  // The grey ramp comes first, so any index that gets no mark shows as its own value.
  for (int i = 0; i < 256; ++i) {
    entries[i].red = entries[i].green = entries[i].blue = static_cast<uint8_t>(i);
  }
  // The marks replace single-bit indices only: 2 turns red, while 0, 128 and sums such as 3 keep
  // their grey.
  if (markers) {
    static constexpr uint8_t kMarks[7][4] = {{1, 0, 0, 0},       {2, 255, 0, 0},  {4, 0, 255, 0},
                                             {8, 255, 255, 255}, {16, 0, 0, 255}, {32, 255, 255, 0},
                                             {64, 255, 0, 255}};
    for (const auto &m : kMarks) {
      entries[m[0]].red = m[1];
      entries[m[0]].green = m[2];
      entries[m[0]].blue = m[3];
    }
  }
  auto *rows = pixelBlock.As<uint8_t>();
  // The stride counts 16-bit units, so a stride of 8 steps 16 bytes.
  const size_t rowBytes = size_t{2} * static_cast<size_t>(bitmap->stride);
  for (int y = 0; y < height; ++y) {
    uint8_t *row = rows + rowBytes * static_cast<size_t>(y);
    for (int x = 0; x < width; ++x) row[x] = get(x, y);
  }
  return result;
}

}  // namespace

// PixelRow finds the rows that a load left unwritten as repeats; indexing the plane directly would
// show stale bytes there.
LHMemPtr LTraceBitmap::ToBitmap(bool markers) const {
  return PlaneBitmap(width, height, markers, [this](int x, int y) { return PixelRow(y)[x]; });
}

// Only the low byte of a level survives: 256 shows as 0 and -1 as 255.
LHMemPtr LTraceBitmap::LevelsToBitmap(bool markers) const {
  return PlaneBitmap(width, height, markers, [this](int x, int y) {
    return static_cast<uint8_t>(levels[y * kTracePitch + x] & 0xFF);
  });
}

void DeliverTraceImage(LCvtCtx &ctx, int stage, const LTraceBitmap &image, bool levelPlane,
                       bool markers) {
  // The callback captures by reference, so it must run before this call returns, while the plane
  // is unchanged.
  ctx.DeliverMadeImage(
      stage, [&] { return levelPlane ? image.LevelsToBitmap(markers) : image.ToBitmap(markers); });
}
