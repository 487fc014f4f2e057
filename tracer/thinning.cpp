// The three thinnings: the standard one with its corner clean-up, the mask-based one and the
// boundary peeling of the forced passes. Every decision is a lookup on the 8-bit neighbour code.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

namespace {

// The standard thinning works on bit planes of its own over the rows of its ink, one bit a pixel
// at the image's columns: an ink plane and a plane of the ink pixels not yet listed as edge
// pixels. A neighbourhood is then three short loads from a plane a 32nd the size of the level
// plane, and the 3 x 3 window of bits (bit 3 * row + column, row 0 above) indexes the tables
// directly.

int WindowCode(unsigned w) {
  // P2..P9, north first, clockwise.
  static constexpr int kBit[8] = {1, 2, 5, 8, 7, 6, 3, 0};
  int code = 0;
  for (int k = 0; k < 8; ++k) code |= ((w >> kBit[k]) & 1) << k;
  return code;
}

// The marking's verdicts.
constexpr uint8_t kVerdictMarks = 2 | 4;  // deletable in the first or second sub-step
constexpr uint8_t kVerdictStable = 16;    // too few ink neighbours to be deleted ever again
constexpr uint8_t kVerdictDormant = 32;   // deletable in neither sub-step as it stands

// The marking of a sub-step over windows: its mark where the centre is deletable, and
// kVerdictStable where it has fewer than `a` ink neighbours. Deletions only take ink neighbours
// away, so such a pixel is never deletable again and leaves the edge list. A pixel that neither
// sub-step deletes stays so until a neighbour is deleted: it leaves the list as unlisted, and the
// deletion of a neighbour lists it again.
struct WindowTables {
  std::array<std::array<uint8_t, 512>, 2> mark;
};
const WindowTables &ZhangSuenWindows(int a) {
  static const std::array<WindowTables, 3> tables = [] {
    std::array<WindowTables, 3> t{};
    for (int i = 0; i < 3; ++i) {
      for (int s = 0; s < 2; ++s) {
        const Table &deletable = ZhangSuenTable(i + 1, s + 1);
        for (unsigned w = 0; w < 512; ++w) {
          const int code = WindowCode(w);
          uint8_t v = deletable[code] ? static_cast<uint8_t>(2 << s) : 0;
          if (std::popcount(static_cast<unsigned>(code)) < i + 1)
            v |= kVerdictStable;
          else if (!ZhangSuenTable(i + 1, 1)[code] && !ZhangSuenTable(i + 1, 2)[code])
            v |= kVerdictDormant;
          t[i].mark[s][w] = v;
        }
      }
    }
    return t;
  }();
  return tables[a < 1 ? 0 : (a > 3 ? 2 : a - 1)];
}

// The staircase corners over windows.
const std::array<uint8_t, 512> &CornerWindows() {
  static const std::array<uint8_t, 512> table = [] {
    std::array<uint8_t, 512> t{};
    for (unsigned w = 0; w < 512; ++w) t[w] = CornerTable()[WindowCode(w)];
    return t;
  }();
  return table;
}

// A plane row holds the bits of one image row at the image's columns, so that a pixel's bit
// index is its element index less the index of the plane's first element.
constexpr int kRowWords = kTraceMaxSize / 64;
constexpr int kRowBytes = kTraceMaxSize / 8;

struct BitPlanes {
  uint8_t *ink = nullptr;
  uint8_t *unlisted = nullptr;
  int32_t base = 0;  // the element index of bit 0
  static bool Test(const uint8_t *plane, int32_t b) { return (plane[b >> 3] >> (b & 7)) & 1; }
  static void Set(uint8_t *plane, int32_t b) {
    plane[b >> 3] |= static_cast<uint8_t>(1 << (b & 7));
  }
  // Bits b to b + 3.
  static void SetFour(uint8_t *plane, int32_t b) {
    uint16_t v;
    std::memcpy(&v, plane + (b >> 3), sizeof v);
    v = static_cast<uint16_t>(v | (15u << (b & 7)));
    std::memcpy(plane + (b >> 3), &v, sizeof v);
  }
  static unsigned TestFour(const uint8_t *plane, int32_t b) {
    uint16_t v;
    std::memcpy(&v, plane + (b >> 3), sizeof v);
    return (static_cast<unsigned>(v) >> (b & 7)) & 15u;
  }
  static void Clear(uint8_t *plane, int32_t b) {
    plane[b >> 3] &= static_cast<uint8_t>(~(1 << (b & 7)));
  }
  // The 3 x 3 window around bit b (never in the first column).
  static unsigned Window(const uint8_t *plane, int32_t b) {
    const uint8_t *p = plane + ((b - 1) >> 3);
    const int shift = (b - 1) & 7;
    auto three = [&](const uint8_t *q) {
      uint16_t v;
      std::memcpy(&v, q, sizeof v);
      return (static_cast<unsigned>(v) >> shift) & 7u;
    };
    return three(p - kRowBytes) | (three(p) << 3) | (three(p + kRowBytes) << 6);
  }
};

// The pixels of a row whose left and right neighbours are set too.
inline uint64_t RowTriple(const uint64_t *row, int j) {
  const uint64_t w = row[j];
  const uint64_t left = (w << 1) | (j > 0 ? row[j - 1] >> 63 : 0);
  const uint64_t right = (w >> 1) | (j < kRowWords - 1 ? row[j + 1] << 63 : 0);
  return w & left & right;
}

// The edge pixels' bit indices, and the marked ones of a sub-step. Every inner ink pixel is
// listed once at most, so buffers of the ink's size hold them.
struct EdgeList {
  int32_t *edge;
  size_t edgeSize;
  int32_t *marked;
  size_t markedSize;
};

// Marks the deletable edge pixels (every edge pixel is ink): they move to the marked ones, the
// others stay on the edge list but for the stable ones. False when aborted.
bool MarkEdge(LCvtCtx &ctx, const BitPlanes &planes, EdgeList &list, const uint8_t *table) {
  int32_t *entries = list.edge, *out = list.marked;
  const uint8_t *ink = planes.ink;
  uint8_t *unlisted = planes.unlisted;
  const size_t size = list.edgeSize;
  size_t kept = 0, taken = 0;
  for (size_t n = 0; n < size; ++n) {
    if (n % kAbortStride == 0 && ctx.abortFlag) return false;
    const int32_t b = entries[n];
    const unsigned verdict = table[BitPlanes::Window(ink, b)];
    entries[kept] = b;
    out[taken] = b;
    kept += (verdict & (kVerdictMarks | kVerdictStable | kVerdictDormant)) == 0;
    taken += (verdict & kVerdictMarks) != 0;
    unlisted[b >> 3] |= static_cast<uint8_t>(((verdict & kVerdictDormant) != 0) << (b & 7));
  }
  list.edgeSize = kept;
  list.markedSize = taken;
  return true;
}

// Deletes the marked pixels and lists their ink neighbours not listed yet: they are next to the
// paper now.
int RemoveMarkedEdge(const BitPlanes &planes, EdgeList &list) {
  constexpr int32_t r = kTraceMaxSize;
  static constexpr int32_t kOffsets[9] = {-r - 1, -r, -r + 1, -1, 0, 1, r - 1, r, r + 1};
  uint8_t *ink = planes.ink, *unlisted = planes.unlisted;
  int32_t *edge = list.edge;
  size_t size = list.edgeSize;
  const int32_t *marked = list.marked;
  for (size_t n = 0; n < list.markedSize; ++n) {
    const int32_t b = marked[n];
    BitPlanes::Clear(ink, b);
    for (unsigned w = BitPlanes::Window(unlisted, b); w; w &= w - 1) {
      const int32_t j = b + kOffsets[std::countr_zero(w)];
      BitPlanes::Clear(unlisted, j);
      edge[size++] = j;
    }
  }
  list.edgeSize = size;
  return static_cast<int>(list.markedSize);
}

}  // namespace

int LTraceBitmap::ThinZhangSuen(LCvtCtx &ctx, int a, int *passes, bool cleanUp, int maxPasses) {
  const bool fromList = listed == Listed::kInk;
  listed = Listed::kNone;
  std::vector<int32_t> &list = work.list;
  if (!fromList) {
    list.clear();
    for (int y = 0; y < height; ++y) {
      if (ctx.abortFlag) return 0;
      int32_t *row = levels + y * kTraceMaxSize;
      const bool inner = y > 0 && y < height - 1;
      for (int x = 0; x < width; ++x) {
        if (row[x] == 0) continue;  // most of the paper, which stays 0
        row[x] = row[x] >= kTraceInkLevel ? 1 : 0;
        if (row[x] && inner && x > 0 && x < width - 1) list.push_back(y * kTraceMaxSize + x);
      }
    }
  }
  // The planes cover the rows of the listed elements (the ink is among them) and one more on
  // either side.
  BitPlanes planes;
  int y0 = 1, y1 = 1;
  if (!list.empty()) {
    y0 = list.front() / kTraceMaxSize;
    y1 = list.back() / kTraceMaxSize;
  }
  planes.base = (y0 - 1) * kTraceMaxSize;
  const int rows = y1 - y0 + 3;
  // A spare word after each plane for the loads of the windows in the last row.
  const size_t planeWords = static_cast<size_t>(rows) * kRowWords + 1;
  if (work.cells.size() < 2 * planeWords) work.cells.resize(2 * planeWords);
  uint64_t *inkWords = work.cells.data(), *unlistedWords = inkWords + planeWords;
  planes.ink = reinterpret_cast<uint8_t *>(inkWords);
  planes.unlisted = reinterpret_cast<uint8_t *>(unlistedWords);
  std::fill_n(inkWords, planeWords, 0);
  if (fromList) {
    // Only the listed elements can hold anything but 0 (the border included).
    int32_t *entries = list.data(), *lv = levels;
    uint8_t *ink = planes.ink;
    const int32_t base = planes.base;
    const size_t size = list.size();
    size_t kept = 0;
    for (size_t n = 0; n < size; ++n) {
      if (n % kAbortStride == 0 && ctx.abortFlag) return 0;
      const int32_t i = entries[n];
#ifdef __SSE2__
      // An outline lists the inside it erased: four listed elements in a row that are all 0
      // are passed at once.
      // Four in a row that are all ink are listed and set at once.
      if (n % kAbortStride < kAbortStride - 4 && n + 4 <= size && entries[n + 3] - i == 3) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lv + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(four, _mm_setzero_si128())) == 0xFFFF) {
          n += 3;
          continue;
        }
        const __m128i inkFour = _mm_cmpgt_epi32(four, _mm_set1_epi32(kTraceInkLevel - 1));
        if (_mm_movemask_epi8(inkFour) == 0xFFFF) {
          for (int k = 0; k < 4; ++k) entries[kept + k] = i + k;
          kept += 4;
          BitPlanes::SetFour(ink, i - base);
          n += 3;
          continue;
        }
      }
#endif
      const int32_t v = lv[i];
      if (v >= kTraceInkLevel) {
        entries[kept++] = i;
        BitPlanes::Set(ink, i - base);
      } else if (v != 0) {
        lv[i] = 0;  // most are 0 already (an outline's erased inside): left clean
      }
    }
    list.resize(kept);
  } else {
    for (const int32_t i : list) BitPlanes::Set(planes.ink, i - planes.base);
  }
  // The inner ink, before the border's joins the ink plane: it counts in the neighbourhoods but
  // is never listed.
  std::copy_n(inkWords, planeWords, unlistedWords);
  if (!fromList) {
    for (int r = 0; r < rows; ++r) {
      const int y = y0 - 1 + r;
      const int32_t *row = levels + y * kTraceMaxSize;
      const bool whole = y == 0 || y == height - 1;
      for (int x = 0; x < width; x += (whole || x == width - 1) ? 1 : width - 1)
        if (row[x] & 1) BitPlanes::Set(planes.ink, r * kTraceMaxSize + x);
    }
  }
  // Only pixels next to the paper can be deleted (seven or eight ink neighbours never are), and
  // a pixel gets there only when a neighbour is deleted: the passes mark and delete among these
  // edge pixels alone, in any order, as the marking reads only bit 0. The inner ink with eight
  // ink neighbours stays unlisted.
  const WindowTables &tables = ZhangSuenWindows(a);
  const std::array<uint8_t, 512> &cornerWindows = CornerWindows();
  if (work.edge.size() < list.size() + 1) work.edge.resize(list.size() + 1);
  EdgeList edge{work.edge.data(), 0, nullptr, 0};
  // The marked pixels' buffer grows with the edge list (which stays well below the ink's size).
  auto markedRoom = [&] {
    if (work.marked.size() < edge.edgeSize + 1) work.marked.resize(edge.edgeSize + 1);
    edge.marked = work.marked.data();
  };
  for (int r = 1; r < rows - 1; ++r) {
    const uint64_t *above = inkWords + (r - 1) * kRowWords;
    uint64_t *unlisted = unlistedWords + r * kRowWords;
    for (int j = 0; j < kRowWords; ++j) {
      const uint64_t inner = unlisted[j];
      if (!inner) continue;
      const uint64_t surrounded = RowTriple(above, j) & RowTriple(above + kRowWords, j) &
                                  RowTriple(above + 2 * kRowWords, j);
      unlisted[j] = inner & surrounded;
      for (uint64_t bits = inner & ~surrounded; bits; bits &= bits - 1) {
        const int32_t b = r * kTraceMaxSize + j * 64 + std::countr_zero(bits);
        if (!(tables.mark[0][BitPlanes::Window(planes.ink, b)] & kVerdictStable))
          edge.edge[edge.edgeSize++] = b;
      }
    }
  }
  int removed = 0;
  *passes = 0;
  while (*passes < maxPasses) {
    if (ctx.abortFlag) return 0;
    markedRoom();
    if (!MarkEdge(ctx, planes, edge, tables.mark[0].data())) return 0;
    const int r1 = RemoveMarkedEdge(planes, edge);
    markedRoom();
    if (!MarkEdge(ctx, planes, edge, tables.mark[1].data())) return 0;
    const int r2 = RemoveMarkedEdge(planes, edge);
    // The pixel plane shows the pass; nobody reads it unless a stage image is made of it.
    if (ctx.WantsStageImage(14) || ctx.WantsStageImage(20)) {
      // The level plane holds the bits outside the listed pixels.
      PixelsFromBit0();
      for (const int32_t i : list)
        pixels[i] = BitPlanes::Test(planes.ink, i - planes.base) ? 255 : 0;
    }
    DeliverTraceImage(ctx, 14, *this, false, false);
    if (ctx.abortFlag) return 0;
    removed += r1 + r2;
    ++*passes;
    if (r1 + r2 == 0) break;
  }
  // Back to the level plane: the remaining inner ink stays listed in raster order, and the corner
  // clean-up sweeps it in that order, as a removed corner changes the codes of the pixels after it.
  bool corners = cleanUp;
  int cornerCount = 0;
  {
    int32_t *entries = list.data(), *lv = levels;
    uint8_t *ink = planes.ink;
    const int32_t base = planes.base;
    const size_t size = list.size();
    size_t kept = 0;
    for (size_t n = 0; n < size; ++n) {
      if (corners && n % kAbortStride == 0 && ctx.abortFlag) {
        corners = false;
        cornerCount = 0;
      }
      const int32_t i = entries[n];
      const int32_t b = i - base;
#ifdef __SSE2__
      // Four deleted pixels in a row are paper at once.
      if (n % kAbortStride < kAbortStride - 4 && n + 4 <= size && entries[n + 3] - i == 3 &&
          BitPlanes::TestFour(ink, b) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lv + i), _mm_setzero_si128());
        n += 3;
        continue;
      }
#endif
      if (!BitPlanes::Test(ink, b)) {
        lv[i] = 0;
        continue;
      }
      entries[kept++] = i;
      if (corners && cornerWindows[BitPlanes::Window(ink, b)]) {
        BitPlanes::Clear(ink, b);
        lv[i] = 0;
        ++cornerCount;
      } else {
        lv[i] = 255;
      }
    }
    list.resize(kept);
  }
  removed += cornerCount;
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
