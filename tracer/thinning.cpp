// The three thinnings: the standard one with its corner clean-up, the mask-based one and the
// boundary peeling of the forced passes. Every decision is a lookup on the 8-bit neighbour code.
#include <array>

#include "picture/engine/lcvtctx.h"
#include "tracer/tracebitmap.h"

namespace {

using Table = std::array<uint8_t, 256>;

// The neighbour record P2..P9 (north, clockwise) of a code.
struct Neighbours {
  int p[10];
};
Neighbours Decode(int code) {
  Neighbours n{};
  for (int i = 0; i < 8; ++i) n.p[2 + i] = (code >> i) & 1;
  return n;
}
int CountB(const Neighbours &n) {
  int b = 0;
  for (int i = 2; i <= 9; ++i) b += n.p[i];
  return b;
}
int CountA(const Neighbours &n) {
  int a = 0;
  for (int i = 2; i <= 9; ++i) {
    const int next = i == 9 ? n.p[2] : n.p[i + 1];
    if (n.p[i] == 0 && next == 1) ++a;
  }
  return a;
}

Table BuildZhangSuen(int a, int step) {
  Table t{};
  for (int code = 0; code < 256; ++code) {
    const Neighbours n = Decode(code);
    const int b = CountB(n);
    if (b < a || b > 6 || CountA(n) != 1) continue;
    const int *p = n.p;
    if (step == 1) {
      if (p[2] * p[4] * p[6] == 0 && p[4] * p[6] * p[8] == 0) t[code] = 1;
    } else {
      if (p[2] * p[4] * p[8] == 0 && p[2] * p[6] * p[8] == 0) t[code] = 1;
    }
  }
  return t;
}

// Built once for the process (on first use); only the conversion thread thins.
const Table &ZhangSuenTable(int a, int step) {
  static const std::array<std::array<Table, 2>, 3> tables = [] {
    std::array<std::array<Table, 2>, 3> t{};
    for (int i = 0; i < 3; ++i) {
      t[i][0] = BuildZhangSuen(i + 1, 1);
      t[i][1] = BuildZhangSuen(i + 1, 2);
    }
    return t;
  }();
  const int i = a < 1 ? 0 : (a > 3 ? 2 : a - 1);
  return tables[i][step - 1];
}

const Table &XForceTable() {
  static const Table table = [] {
    Table t{};
    for (int code = 0; code < 256; ++code) t[code] = CountB(Decode(code)) <= 6;
    return t;
  }();
  return table;
}

// The staircase corners the clean-up removes. The list holds as it stands, including the codes
// with seven ink neighbours (191, 239, 251, 254).
const Table &CornerTable() {
  static const Table table = [] {
    static constexpr int kCodes[64] = {
        5,   13,  20,  22,  23,  29,  52,  53,  54,  55,  61,  65,  67,  71,  77,  79,
        80,  83,  86,  88,  89,  91,  92,  94,  97,  99,  101, 103, 109, 111, 113, 115,
        116, 118, 121, 123, 133, 141, 149, 151, 157, 181, 183, 189, 191, 197, 205, 208,
        209, 211, 212, 214, 216, 217, 219, 220, 222, 229, 237, 239, 244, 246, 251, 254};
    Table t{};
    for (int c : kCodes) t[c] = 1;
    return t;
  }();
  return table;
}

}  // namespace

int LTraceBitmap::NeighbourCode(int x, int y) const {
  const int32_t *p = levels + y * kTraceMaxSize + x;
  const int W = kTraceMaxSize;
  return (p[-W] & 1) | ((p[-W + 1] & 1) << 1) | ((p[1] & 1) << 2) | ((p[W + 1] & 1) << 3) |
         ((p[W] & 1) << 4) | ((p[W - 1] & 1) << 5) | ((p[-1] & 1) << 6) | ((p[-W - 1] & 1) << 7);
}

void LTraceBitmap::LevelsToBits() {
  for (int y = 0; y < height; ++y) {
    int32_t *row = levels + y * kTraceMaxSize;
    for (int x = 0; x < width; ++x) row[x] = row[x] >= kTraceInkLevel ? 1 : 0;
  }
}

void LTraceBitmap::BitsToLevels() {
  for (int y = 0; y < height; ++y) {
    int32_t *row = levels + y * kTraceMaxSize;
    for (int x = 0; x < width; ++x) row[x] = (row[x] & 1) ? 255 : 0;
  }
}

void LTraceBitmap::BorderBitsToLevels() {
  int32_t *top = levels, *bottom = levels + (height - 1) * kTraceMaxSize;
  for (int x = 0; x < width; ++x) {
    top[x] = (top[x] & 1) ? 255 : 0;
    bottom[x] = (bottom[x] & 1) ? 255 : 0;
  }
  for (int y = 1; y < height - 1; ++y) {
    int32_t *row = levels + y * kTraceMaxSize;
    row[0] = (row[0] & 1) ? 255 : 0;
    row[width - 1] = (row[width - 1] & 1) ? 255 : 0;
  }
}

void LTraceBitmap::PixelsFromBit0() {
  for (int y = 0; y < height; ++y) {
    const int32_t *src = levels + y * kTraceMaxSize;
    uint8_t *dst = pixels + y * kTraceMaxSize;
    for (int x = 0; x < width; ++x) dst[x] = (src[x] & 1) ? 255 : 0;
  }
}

void LTraceBitmap::CollectBit0() {
  work.list.clear();
  for (int y = 1; y < height - 1; ++y) {
    const int32_t *row = levels + y * kTraceMaxSize;
    for (int x = 1; x < width - 1; ++x)
      if (row[x] & 1) work.list.push_back(y * kTraceMaxSize + x);
  }
}

namespace {

// The abort flag is read once per this many listed pixels.
constexpr size_t kAbortStride = 4096;
// The standard thinning's flag of a pixel on its list of edge pixels (beside bit 0 and the two
// marks, which the neighbour codes do not read).
constexpr int32_t kEdgeFlag = 8;

// The neighbour code of the element at index i.
inline int CodeAt(const int32_t *levels, int32_t i) {
  const int32_t *p = levels + i;
  constexpr int W = kTraceMaxSize;
  return (p[-W] & 1) | ((p[-W + 1] & 1) << 1) | ((p[1] & 1) << 2) | ((p[W + 1] & 1) << 3) |
         ((p[W] & 1) << 4) | ((p[W - 1] & 1) << 5) | ((p[-1] & 1) << 6) | ((p[-W - 1] & 1) << 7);
}

}  // namespace

// Marking reads only bit 0, which marking never changes: the listed pixels (every inner pixel
// with bit 0) in any order give what a sweep gives.
void LTraceBitmap::MarkListed(LCvtCtx &ctx, const uint8_t *table, int32_t mark) {
  for (size_t n = 0; n < work.list.size(); ++n) {
    if (n % kAbortStride == 0 && ctx.abortFlag) return;
    const int32_t i = work.list[n];
    if ((levels[i] & 1) && table[CodeAt(levels, i)]) levels[i] |= mark;
  }
}

void LTraceBitmap::MarkThinStep1(LCvtCtx &ctx, int a) {
  MarkListed(ctx, ZhangSuenTable(a, 1).data(), 2);
}

void LTraceBitmap::MarkThinStep2(LCvtCtx &ctx, int a) {
  MarkListed(ctx, ZhangSuenTable(a, 2).data(), 4);
}

int LTraceBitmap::RemoveMarked(LCvtCtx &ctx) {
  if (ctx.abortFlag) return 0;
  size_t kept = 0;
  for (const int32_t i : work.list) {
    if (levels[i] & 6)
      levels[i] &= ~7;
    else
      work.list[kept++] = i;
  }
  const int count = static_cast<int>(work.list.size() - kept);
  work.list.resize(kept);
  return count;
}

void LTraceBitmap::MarkEdge(LCvtCtx &ctx, const uint8_t *table, int32_t mark) {
  for (size_t n = 0; n < work.edge.size(); ++n) {
    if (n % kAbortStride == 0 && ctx.abortFlag) return;
    const int32_t i = work.edge[n];
    if ((levels[i] & 1) && table[CodeAt(levels, i)]) levels[i] |= mark;
  }
}

int LTraceBitmap::RemoveMarkedEdge(LCvtCtx &ctx) {
  if (ctx.abortFlag) return 0;
  std::vector<int32_t> &edge = work.edge;
  static constexpr int kOffsets[8] = {-kTraceMaxSize - 1, -kTraceMaxSize, -kTraceMaxSize + 1, -1, 1,
                                      kTraceMaxSize - 1,  kTraceMaxSize,  kTraceMaxSize + 1};
  const int lastX = width - 2, lastY = height - 2;
  int count = 0;
  size_t kept = 0;
  const size_t before = edge.size();
  for (size_t n = 0; n < before; ++n) {
    const int32_t i = edge[n];
    if (!(levels[i] & 6)) {
      edge[kept++] = i;
      continue;
    }
    levels[i] = 0;
    ++count;
    // Its inner ink neighbours are next to the paper now. They join behind the old entries
    // and are moved down with them.
    for (const int off : kOffsets) {
      const int32_t j = i + off;
      const int x = j % kTraceMaxSize, y = j / kTraceMaxSize;
      if ((levels[j] & (1 | kEdgeFlag)) != 1 || x < 1 || x > lastX || y < 1 || y > lastY) continue;
      levels[j] |= kEdgeFlag;
      edge.push_back(j);
    }
  }
  // Entries added during the loop follow the kept ones.
  for (size_t n = before; n < edge.size(); ++n) edge[kept++] = edge[n];
  edge.resize(kept);
  return count;
}

// In raster order, as a sweep: a removed corner changes the codes of the pixels after it.
int LTraceBitmap::CleanListedCorners(LCvtCtx &ctx) {
  const Table &t = CornerTable();
  int count = 0;
  for (size_t n = 0; n < work.list.size(); ++n) {
    if (n % kAbortStride == 0 && ctx.abortFlag) return 0;
    const int32_t i = work.list[n];
    if ((levels[i] & 1) && t[CodeAt(levels, i)]) {
      levels[i] &= ~1;
      ++count;
    }
  }
  return count;
}

int LTraceBitmap::CleanCorners(LCvtCtx &ctx) {
  CollectBit0();
  return CleanListedCorners(ctx);
}

int LTraceBitmap::ThinZhangSuen(LCvtCtx &ctx, int a, int *passes, bool cleanUp, int maxPasses) {
  // Ink to bit 0, listing the inner ink on the way.
  const bool fromList = listed == Listed::kInk;
  listed = Listed::kNone;
  if (fromList) {
    // Only the listed elements can hold anything but 0 (the border included).
    size_t kept = 0;
    for (size_t n = 0; n < work.list.size(); ++n) {
      if (n % kAbortStride == 0 && ctx.abortFlag) return 0;
      const int32_t i = work.list[n];
      levels[i] = levels[i] >= kTraceInkLevel ? 1 : 0;
      if (levels[i]) work.list[kept++] = i;
    }
    work.list.resize(kept);
  } else {
    work.list.clear();
    for (int y = 0; y < height; ++y) {
      if (ctx.abortFlag) return 0;
      int32_t *row = levels + y * kTraceMaxSize;
      const bool inner = y > 0 && y < height - 1;
      for (int x = 0; x < width; ++x) {
        if (row[x] == 0) continue;  // most of the paper, which stays 0
        row[x] = row[x] >= kTraceInkLevel ? 1 : 0;
        if (row[x] && inner && x > 0 && x < width - 1) work.list.push_back(y * kTraceMaxSize + x);
      }
    }
  }
  // Only pixels next to the paper can be deleted (seven or eight ink neighbours never are), and
  // a pixel gets there only when a neighbour is deleted: the passes mark and delete among these
  // edge pixels alone (flagged with kEdgeFlag), in any order, as the marking reads only bit 0.
  std::vector<int32_t> &edge = work.edge;
  edge.clear();
  for (const int32_t i : work.list) {
    if (CodeAt(levels, i) != 255) {
      levels[i] |= kEdgeFlag;
      edge.push_back(i);
    }
  }
  int removed = 0;
  *passes = 0;
  while (*passes < maxPasses) {
    if (ctx.abortFlag) return 0;
    MarkEdge(ctx, ZhangSuenTable(a, 1).data(), 2);
    const int r1 = RemoveMarkedEdge(ctx);
    MarkEdge(ctx, ZhangSuenTable(a, 2).data(), 4);
    const int r2 = RemoveMarkedEdge(ctx);
    // The pixel plane shows the pass; nobody reads it unless a stage image is made of it.
    if (ctx.WantsStageImage(14) || ctx.WantsStageImage(20)) PixelsFromBit0();
    DeliverTraceImage(ctx, 14, *this, false, false);
    if (ctx.abortFlag) return 0;
    removed += r1 + r2;
    ++*passes;
    if (r1 + r2 == 0) break;
  }
  // The remaining inner ink, still in raster order, for the corner clean-up.
  size_t kept = 0;
  for (const int32_t i : work.list)
    if (levels[i] & 1) work.list[kept++] = i;
  work.list.resize(kept);
  if (cleanUp) removed += CleanListedCorners(ctx);
  // Only the listed pixels and the border can hold bit 0 now; every other element is 0, which
  // BitsToLevels would leave as it is.
  for (const int32_t i : work.list) levels[i] = (levels[i] & 1) ? 255 : 0;
  if (fromList) {
    listed = Listed::kInk;  // the border stayed 0
  } else {
    BorderBitsToLevels();
  }
  return removed;
}

void LTraceBitmap::MarkXForce(LCvtCtx &ctx) {
  MarkListed(ctx, XForceTable().data(), 2);
}

int LTraceBitmap::ThinXForce(LCvtCtx &ctx, int *passes, int maxPasses) {
  listed = Listed::kNone;
  LevelsToBits();
  CollectBit0();
  int removed = 0;
  *passes = 0;
  int last = 1;
  while (*passes < maxPasses && last > 0) {
    if (ctx.abortFlag) return 0;
    MarkXForce(ctx);
    last = RemoveMarked(ctx);
    removed += last;
    ++*passes;
  }
  BitsToLevels();
  return removed;
}

bool LTraceBitmap::ManzaneraKeep(int x, int y) const {
  auto ink = [&](int dx, int dy) { return (Level(x + dx, y + dy) & 1) != 0; };
  if (!ink(0, 0)) return false;
  return (ink(1, 1) && !ink(1, 0) && !ink(0, 1)) || (ink(-1, 1) && !ink(-1, 0) && !ink(0, 1)) ||
         (ink(1, -1) && !ink(1, 0) && !ink(0, -1)) || (ink(-1, -1) && !ink(-1, 0) && !ink(0, -1));
}

bool LTraceBitmap::ManzaneraAlpha1(int x, int y) const {
  // Outside the image a pixel fails every test, ink or background.
  auto in = [&](int dx, int dy) {
    const int px = x + dx, py = y + dy;
    return px >= 0 && px < width && py >= 0 && py < height;
  };
  auto ink = [&](int dx, int dy) { return in(dx, dy) && (Level(x + dx, y + dy) & 1) != 0; };
  auto bg = [&](int dx, int dy) { return in(dx, dy) && (Level(x + dx, y + dy) & 1) == 0; };
  if (!ink(0, 0)) return false;
  return (bg(-1, 0) && ink(1, -1) && ink(1, 0) && ink(1, 1) && ink(2, 0)) ||
         (bg(1, 0) && ink(-1, -1) && ink(-1, 0) && ink(-1, 1) && ink(-2, 0)) ||
         (bg(0, -1) && ink(-1, 1) && ink(0, 1) && ink(1, 1) && ink(0, 2)) ||
         (bg(0, 1) && ink(-1, -1) && ink(0, -1) && ink(1, -1) && ink(0, -2));
}

bool LTraceBitmap::ManzaneraAlpha2(int x, int y) const {
  auto in = [&](int dx, int dy) {
    const int px = x + dx, py = y + dy;
    return px >= 0 && px < width && py >= 0 && py < height;
  };
  auto ink = [&](int dx, int dy) { return in(dx, dy) && (Level(x + dx, y + dy) & 1) != 0; };
  auto bg = [&](int dx, int dy) { return in(dx, dy) && (Level(x + dx, y + dy) & 1) == 0; };
  if (!ink(0, 0)) return false;
  return (bg(-1, 0) && bg(0, -1) && bg(-1, -1) && ink(1, 0) && ink(0, 1) && ink(1, 1) &&
          ink(2, 1) && ink(1, 2)) ||
         (bg(1, 0) && bg(0, -1) && bg(1, -1) && ink(-1, 0) && ink(0, 1) && ink(-1, 1) &&
          ink(-2, 1) && ink(-1, 2)) ||
         (bg(-1, 0) && bg(0, 1) && bg(-1, 1) && ink(1, 0) && ink(0, -1) && ink(1, -1) &&
          ink(2, -1) && ink(1, -2)) ||
         (bg(1, 0) && bg(0, 1) && bg(1, 1) && ink(-1, 0) && ink(0, -1) && ink(-1, -1) &&
          ink(-2, -1) && ink(-1, -2));
}

int LTraceBitmap::ThinManzanera(LCvtCtx &ctx, int maxPasses) {
  listed = Listed::kNone;
  LevelsToBits();
  int removed = 0;
  for (int pass = 0; pass < maxPasses; ++pass) {
    for (int y = 1; y < height - 1; ++y) {
      if (ctx.abortFlag) return 0;
      for (int x = 1; x < width - 1; ++x) {
        if (!(Level(x, y) & 1) || ManzaneraKeep(x, y)) continue;
        if (ManzaneraAlpha1(x, y) || ManzaneraAlpha2(x, y)) Level(x, y) |= 2;
      }
    }
    int count = 0;
    for (int y = 1; y < height - 1; ++y) {
      int32_t *row = levels + y * kTraceMaxSize;
      for (int x = 1; x < width - 1; ++x) {
        if (row[x] & 2) {
          row[x] &= ~3;
          ++count;
        }
      }
    }
    if (count > 0) {
      PixelsFromBit0();
      DeliverTraceImage(ctx, 12, *this, false, false);
      if (ctx.abortFlag) return 0;
    }
    removed += count;
    if (count == 0) break;
  }
  BitsToLevels();
  return removed;
}
