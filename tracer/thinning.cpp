// The three thinnings: the standard one with its corner clean-up, the mask-based one and the
// boundary peeling of the forced passes. Every decision is a lookup on the 8-bit neighbour code.
#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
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
  const int32_t *p = levels + y * kTracePitch + x;
  const int W = kTracePitch;
  return (p[-W] & 1) | ((p[-W + 1] & 1) << 1) | ((p[1] & 1) << 2) | ((p[W + 1] & 1) << 3) |
         ((p[W] & 1) << 4) | ((p[W - 1] & 1) << 5) | ((p[-1] & 1) << 6) | ((p[-W - 1] & 1) << 7);
}

void LTraceBitmap::LevelsToBits() {
  for (int y = 0; y < height; ++y) {
    int32_t *row = levels + y * kTracePitch;
    for (int x = 0; x < width; ++x) row[x] = row[x] >= kTraceInkLevel ? 1 : 0;
  }
}

void LTraceBitmap::BitsToLevels() {
  for (int y = 0; y < height; ++y) {
    int32_t *row = levels + y * kTracePitch;
    for (int x = 0; x < width; ++x) row[x] = (row[x] & 1) ? 255 : 0;
  }
}

void LTraceBitmap::BorderBitsToLevels() {
  int32_t *top = levels, *bottom = levels + (height - 1) * kTracePitch;
  for (int x = 0; x < width; ++x) {
    top[x] = (top[x] & 1) ? 255 : 0;
    bottom[x] = (bottom[x] & 1) ? 255 : 0;
  }
  for (int y = 1; y < height - 1; ++y) {
    int32_t *row = levels + y * kTracePitch;
    row[0] = (row[0] & 1) ? 255 : 0;
    row[width - 1] = (row[width - 1] & 1) ? 255 : 0;
  }
}

void LTraceBitmap::PixelsFromBit0() {
  PixelsChange();
  for (int y = 0; y < height; ++y) {
    const int32_t *src = levels + y * kTracePitch;
    uint8_t *dst = pixels + y * kTracePitch;
    for (int x = 0; x < width; ++x) dst[x] = (src[x] & 1) ? 255 : 0;
  }
}

void LTraceBitmap::CollectBit0() {
  work.list.clear();
  for (int y = 1; y < height - 1; ++y) {
    const int32_t *row = levels + y * kTracePitch;
    for (int x = 1; x < width - 1; ++x)
      if (row[x] & 1) work.list.push_back(y * kTracePitch + x);
  }
}

namespace {

// The abort flag is read once per this many listed pixels.
constexpr size_t kAbortStride = 4096;
// How many listed elements ahead a level is fetched.
constexpr size_t kFetchAhead = 48;

// The neighbour code of the element at index i.
inline int CodeAt(const int32_t *levels, int32_t i) {
  const int32_t *p = levels + i;
  constexpr int W = kTracePitch;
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

// The standard thinning works on a bit plane of its own over the rows of its ink, one bit a pixel
// at the image's columns. A sub-step decides 64 pixels at once with word-wide logic on the plane
// rows, and only where a deletion of the two sub-steps before may have changed a neighbourhood.
// The corner clean-up reads the 3 x 3 window of bits (bit 3 * row + column, row 0 above).

int WindowCode(unsigned w) {
  // P2..P9, north first, clockwise.
  static constexpr int kBit[8] = {1, 2, 5, 8, 7, 6, 3, 0};
  int code = 0;
  for (int k = 0; k < 8; ++k) code |= ((w >> kBit[k]) & 1) << k;
  return code;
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
constexpr int kRowWords = kTracePitchWords;
constexpr int kRowBytes = kTracePitch / 8;
// Only a row's first words can hold ink (the last lies beyond every picture, and stays 0).
constexpr int kInkWords = kTraceMaxSize / 64;
static_assert(kInkWords <= 32, "a row's words that may hold ink are flagged in 32 bits");

struct BitPlanes {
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
  // Bits b to b + 15 from the sixteen bits of m (OR).
  static void SetBits(uint8_t *plane, int32_t b, unsigned m) {
    uint32_t v;
    std::memcpy(&v, plane + (b >> 3), sizeof v);
    v |= m << (b & 7);
    std::memcpy(plane + (b >> 3), &v, sizeof v);
  }
  // Bits b to b + 15.
  static unsigned TestSixteen(const uint8_t *plane, int32_t b) {
    uint32_t v;
    std::memcpy(&v, plane + (b >> 3), sizeof v);
    return (v >> (b & 7)) & 0xFFFFu;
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

// The pixels of a word whose sub-step deletes them (ink or not), from the words around it:
// at(dr, dc) is the word dr rows below and dc words right (-1 to 1 each). Bit k of a word is the
// pixel at column 64 j + k, so its west neighbour is bit k - 1. The words before and after a row
// are those of the rows beside it (or a spare word): they reach only the bits of the first and
// last column, which are never deleted. T is a word or a vector of words (rows side by side).
template <int kStep, int kA, typename T, typename At>
[[gnu::always_inline]] inline T Deletable(At at, T *common) {
  auto west = [&](int dr) { return (at(dr, 0) << 1) | (at(dr, -1) >> 63); };
  auto east = [&](int dr) { return (at(dr, 0) >> 1) | (at(dr, 1) << 63); };
  const T p2 = at(-1, 0), p3 = east(-1), p4 = east(0), p5 = east(1), p6 = at(1, 0), p7 = west(1),
          p8 = west(0), p9 = west(-1);
  // Exactly one paper-to-ink step around the ring. Two steps in a row cannot both be one (the
  // first ends on ink, the second starts on paper), so each pair of them holds at most one: four
  // pair flags, and exactly one of them.
  const T u0 = (~p2 & p3) | (~p3 & p4), u1 = (~p4 & p5) | (~p5 & p6), u2 = (~p6 & p7) | (~p7 & p8),
          u3 = (~p8 & p9) | (~p9 & p2);
  T ok = ((u0 | u1) ^ (u2 | u3)) & ~((u0 & u1) | (u2 & u3));
  // With one step the ink neighbours are one arc of the ring and the paper the rest: at most
  // six ink neighbours is two paper neighbours side by side, at least two (three) ink
  // neighbours two (three) ink neighbours side by side. One step has an ink neighbour.
  ok &= ~((p2 | p3) & (p3 | p4) & (p4 | p5) & (p5 | p6) & (p6 | p7) & (p7 | p8) & (p8 | p9) &
          (p9 | p2));
  if constexpr (kA >= 2) {
    const T s23 = p2 & p3, s34 = p3 & p4, s45 = p4 & p5, s56 = p5 & p6, s67 = p6 & p7,
            s78 = p7 & p8, s89 = p8 & p9, s92 = p9 & p2;
    if constexpr (kA == 2) {
      ok &= s23 | s34 | s45 | s56 | s67 | s78 | s89 | s92;
    } else {
      // Three side by side: two overlapping pairs.
      ok &= (s34 & (s23 | s45)) | (s67 & (s56 | s78)) | (s92 & (s89 | s23)) | (s56 & s45) |
            (s78 & s89);
    }
  }
  // The tests both sub-steps share end here.
  *common = ok;
  if constexpr (kStep == 1)
    ok &= ~(p4 & p6 & (p2 | p8));
  else
    ok &= ~(p2 & p8 & (p4 | p6));
  return ok;
}

// The bits set in a word, without a library call where the processor has no instruction for it.
inline int BitCount(uint64_t v) {
  v = v - ((v >> 1) & 0x5555555555555555u);
  v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<int>((v * 0x0101010101010101u) >> 56);
}

// How many elements listed from n on (before end) follow each other: the list is in raster
// order, so an entry k places on that is k elements on ends a run of k + 1.
inline size_t RunLength(const int32_t *entries, size_t n, size_t end) {
  const int32_t i = entries[n];
  // Most runs of thin ink are one element: told by one look.
  if (n + 1 >= end || entries[n + 1] != i + 1) return 1;
  size_t k = 2;
#ifdef __SSE2__
  // Sixteen at a time, without a branch on each: the run's length is rarely a round number.
  while (n + k + 16 <= end) {
    const int32_t *q = entries + n + k;
    const __m128i want =
        _mm_add_epi32(_mm_set1_epi32(i + static_cast<int32_t>(k)), _mm_setr_epi32(0, 1, 2, 3));
    const __m128i four = _mm_set1_epi32(4);
    const __m128i w1 = _mm_add_epi32(want, four), w2 = _mm_add_epi32(w1, four),
                  w3 = _mm_add_epi32(w2, four);
    auto match = [&](int at, __m128i w) {
      const __m128i got = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + at));
      return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(got, w))));
    };
    const unsigned same =
        match(0, want) | (match(4, w1) << 4) | (match(8, w2) << 8) | (match(12, w3) << 12);
    const int more = std::countr_zero(~same);
    k += static_cast<size_t>(more);
    if (more < 16) return k;
  }
#endif
  while (n + k < end && entries[n + k] - i == static_cast<int32_t>(k)) ++k;
  return k;
}

// Zero to elements p to p + k - 1 (stores of four that may overlap).
inline void ZeroRun(int32_t *p, size_t k) {
#ifdef __SSE2__
  if (k >= 4) {
    for (size_t j = 0; j + 4 <= k; j += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(p + j), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + k - 4), _mm_setzero_si128());
    return;
  }
#endif
  for (size_t j = 0; j < k; ++j) p[j] = 0;
}

// The bits of word w that lie in b to end - 1.
inline uint64_t RangeInWord(int32_t w, int32_t b, int32_t end) {
  uint64_t m = ~uint64_t{0};
  if (w == b >> 6) m &= ~uint64_t{0} << (b & 63);
  if (w == (end - 1) >> 6) m &= ~uint64_t{0} >> (63 - ((end - 1) & 63));
  return m;
}

// Two rows' words side by side, decided at once.
using WordPair = uint64_t __attribute__((vector_size(16)));

// The ink plane of a thinning and the records of its rows (one bit a word): the words that hold
// ink, and the words with deletions in the last two sub-steps.
struct WordPlane {
  uint64_t *ink;          // a spare row follows the last
  const uint64_t *inner;  // per word of a row, the columns that may be deleted
  uint32_t *inkWords;
  uint32_t *changed[3];  // the sub-step under way, the one before, the one before that
  // Per record of changed, a bit for each row whose record may hold a word (every row whose record
  // does, maybe more), so that a sub-step can pass over the rows far from every deletion.
  uint64_t *changedRows[3];
  int rowWords;     // the words of each of changedRows
  int first, last;  // the rows whose pixels may be deleted
};

// Which pixels a sub-step tries: all of them; those the first trial of the other sub-step
// (just before) left beside its deletions or found passing the tests both share; those beside a
// deletion since their last trial by the same sub-step.
enum class Trial { kAll, kAfterAll, kBeside };

// A sub-step: marks all, then deletes all. A pixel is tried only when a pixel of its
// neighbourhood was deleted since its last trial by the same sub-step (in the first pass, as
// `trial` says). Two rows are decided at once, and their marks are applied once the two rows below
// have been decided. Returns the pixels deleted, or -1 when aborted.
// After the first pass only the pairs of rows next to a row that the two sub-steps before changed
// are visited (changedRows): every other pair tries no word, and its rows' records are 0. The
// marks of a pair are applied once the next pair visited is decided; a pair two rows or more
// below reads none of the rows they change, so the order is free there.
template <int kStep, int kA>
[[gnu::always_inline]] inline int SubStepBody(LCvtCtx &ctx, WordPlane &plane, Trial trial) {
  const bool all = trial == Trial::kAll;
  if (plane.first > plane.last) return 0;
  uint64_t buffers[2][2][kRowWords];
  uint64_t(*pending)[kRowWords] = buffers[0], (*current)[kRowWords] = buffers[1];
  uint32_t pendingWords[2] = {0, 0};
  int pendingAt = plane.first - 2;  // the first row of the pair whose marks are pending
  const uint32_t *c1 = plane.changed[1], *c2 = plane.changed[2];
  uint32_t *out = plane.changed[0];
  uint64_t *outRows = plane.changedRows[0];
  const uint64_t *rows1 = plane.changedRows[1], *rows2 = plane.changedRows[2];
  const bool sparse = trial == Trial::kBeside;
  // This sub-step writes its records anew: where it passes over rows, the old ones are cleared.
  for (int w = 0; w < plane.rowWords; ++w) {
    if (sparse)
      for (uint64_t m = outRows[w]; m; m &= m - 1) out[64 * w + std::countr_zero(m)] = 0;
    outRows[w] = 0;
  }
  if (all) std::fill_n(plane.changedRows[1], plane.rowWords, uint64_t{0});
  uint64_t *ink = plane.ink;
  int count = 0;
  auto apply = [&](int r, int k) __attribute__((always_inline)) {
    if (r < plane.first || r > plane.last) return;
    uint64_t *row = ink + r * kRowWords;
    const uint64_t *marks = pending[k];
    uint32_t left = plane.inkWords[r];
    for (uint32_t m = pendingWords[k]; m; m &= m - 1) {
      const int j = std::countr_zero(m);
      count += BitCount(marks[j]);
      row[j] &= ~marks[j];
      if (!row[j]) left &= ~(1u << j);
    }
    plane.inkWords[r] = left;
    out[r] = pendingWords[k];
    if (pendingWords[k]) outRows[r >> 6] |= uint64_t{1} << (r & 63);
  };
  auto activeIn = [&](int r) __attribute__((always_inline))->uint32_t {
    if (r > plane.last) return 0;
    uint32_t active = plane.inkWords[r];
    if (trial == Trial::kAfterAll) {
      const uint32_t near = c1[r - 1] | c1[r] | c1[r + 1];
      active &= near | (near << 1) | (near >> 1) | c2[r];
    } else if (!all) {
      const uint32_t near = c1[r - 1] | c1[r] | c1[r + 1] | c2[r - 1] | c2[r] | c2[r + 1];
      active &= near | (near << 1) | (near >> 1);
    }
    return active;
  };
  // The first row from `from` on that a record of the two sub-steps before may mark, or -1.
  auto nextChanged = [&](int from) __attribute__((always_inline)) {
    int w = from >> 6;
    if (w >= plane.rowWords) return -1;
    uint64_t m = (rows1[w] | rows2[w]) & (~uint64_t{0} << (from & 63));
    while (!m) {
      if (++w >= plane.rowWords) return -1;
      m = rows1[w] | rows2[w];
    }
    return 64 * w + std::countr_zero(m);
  };
  int next = -1;  // with sparse: the first such row from r - 1 on
  for (int r = plane.first; r <= plane.last; r += 2) {
    if (sparse) {
      // The pair of rows r, r + 1 tries words only beside a record of rows r - 1 to r + 2.
      if (next < r - 1 && (next = nextChanged(r - 1)) < 0) break;
      if (next > r + 2) {
        r += (next - 1 - r) / 2 * 2;  // the first pair with that record in reach
        if (r > plane.last) break;
      }
    }
    const uint32_t active = activeIn(r) | activeIn(r + 1);
    uint32_t marked[2] = {0, 0}, maybe[2] = {0, 0};
    if (active) {
      if (ctx.abortFlag) return -1;
      const uint64_t *mid = ink + r * kRowWords;
      const uint64_t secondRow = r + 1 <= plane.last ? ~uint64_t{0} : 0;
      for (uint32_t m = active; m; m &= m - 1) {
        const int j = std::countr_zero(m);
        WordPair common;
        const WordPair d = Deletable<kStep, kA, WordPair>(
            [&](int dr, int dc) {
              const uint64_t *q = mid + dr * kRowWords + j + dc;
              return WordPair{q[0], q[kRowWords]};
            },
            &common);
        const uint64_t d0 = d[0] & mid[j] & plane.inner[j];
        const uint64_t d1 = d[1] & mid[kRowWords + j] & plane.inner[j] & secondRow;
        if (all) {
          maybe[0] |= static_cast<uint32_t>((common[0] & mid[j] & plane.inner[j]) != 0) << j;
          maybe[1] |= static_cast<uint32_t>(
                          (common[1] & mid[kRowWords + j] & plane.inner[j] & secondRow) != 0)
                      << j;
        }
        current[0][j] = d0;
        current[1][j] = d1;
        marked[0] |= static_cast<uint32_t>(d0 != 0) << j;
        marked[1] |= static_cast<uint32_t>(d1 != 0) << j;
      }
    }
    if (all) {
      // The words whose pixels pass the tests both sub-steps share, for the other one's first
      // trial: read by it as the records of two sub-steps before (unused by a first trial).
      uint64_t *maybeRows = plane.changedRows[1];
      plane.changed[1][r] = maybe[0];
      if (maybe[0]) maybeRows[r >> 6] |= uint64_t{1} << (r & 63);
      if (r + 1 <= plane.last) {
        plane.changed[1][r + 1] = maybe[1];
        if (maybe[1]) maybeRows[(r + 1) >> 6] |= uint64_t{1} << ((r + 1) & 63);
      }
    }
    apply(pendingAt, 0);
    apply(pendingAt + 1, 1);
    std::swap(pending, current);
    pendingWords[0] = marked[0];
    pendingWords[1] = marked[1];
    pendingAt = r;
  }
  apply(pendingAt, 0);
  apply(pendingAt + 1, 1);
  std::rotate(plane.changed, plane.changed + 2, plane.changed + 3);
  std::rotate(plane.changedRows, plane.changedRows + 2, plane.changedRows + 3);
  return count;
}

// The same decisions compiled for wider instruction sets, taken where the processor runs them:
// the words stay two 64-bit lanes, but three-operand forms (and, with AVX-512, more registers
// and three-input logic) spare most of the copies and spills of the plain code.
template <int kStep, int kA>
int SubStep(LCvtCtx &ctx, WordPlane &plane, Trial trial) {
  return SubStepBody<kStep, kA>(ctx, plane, trial);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define VZ_THIN_WIDE 1
template <int kStep, int kA>
__attribute__((target("avx2"))) int SubStepAvx2(LCvtCtx &ctx, WordPlane &plane, Trial trial) {
  return SubStepBody<kStep, kA>(ctx, plane, trial);
}

template <int kStep, int kA>
__attribute__((target("avx512f,avx512vl"))) int SubStepAvx512(LCvtCtx &ctx, WordPlane &plane,
                                                              Trial trial) {
  return SubStepBody<kStep, kA>(ctx, plane, trial);
}
#endif

using SubStepFn = int (*)(LCvtCtx &, WordPlane &, Trial);

// The widest the processor runs, no wider than asked.
LTraceBitmap::ThinWords WordsFor(LTraceBitmap::ThinWords asked) {
  using W = LTraceBitmap::ThinWords;
#ifdef VZ_THIN_WIDE
  static const W widest = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) return W::kAvx512;
    if (__builtin_cpu_supports("avx2")) return W::kAvx2;
    return W::kPlain;
  }();
  return std::min(asked, widest);
#else
  (void)asked;
  return W::kPlain;
#endif
}

SubStepFn SubStepFor(int a, int step, LTraceBitmap::ThinWords words) {
  static constexpr SubStepFn kFns[3][2] = {{SubStep<1, 1>, SubStep<2, 1>},
                                           {SubStep<1, 2>, SubStep<2, 2>},
                                           {SubStep<1, 3>, SubStep<2, 3>}};
  const int i = a < 1 ? 0 : (a > 3 ? 2 : a - 1);
#ifdef VZ_THIN_WIDE
  static constexpr SubStepFn kAvx2[3][2] = {{SubStepAvx2<1, 1>, SubStepAvx2<2, 1>},
                                            {SubStepAvx2<1, 2>, SubStepAvx2<2, 2>},
                                            {SubStepAvx2<1, 3>, SubStepAvx2<2, 3>}};
  static constexpr SubStepFn kAvx512[3][2] = {{SubStepAvx512<1, 1>, SubStepAvx512<2, 1>},
                                              {SubStepAvx512<1, 2>, SubStepAvx512<2, 2>},
                                              {SubStepAvx512<1, 3>, SubStepAvx512<2, 3>}};
  switch (WordsFor(words)) {
    case LTraceBitmap::ThinWords::kAvx512:
      return kAvx512[i][step - 1];
    case LTraceBitmap::ThinWords::kAvx2:
      return kAvx2[i][step - 1];
    default:
      break;
  }
#else
  (void)words;
#endif
  return kFns[i][step - 1];
}

}  // namespace

LTraceBitmap::ThinWords LTraceBitmap::ThinWordsRun(ThinWords asked) {
  return WordsFor(asked);
}

int LTraceBitmap::ThinZhangSuen(LCvtCtx &ctx, int a, int *passes, bool cleanUp, int maxPasses) {
  const bool fromList = listed == Listed::kInk;
  const bool exactList = fromList && listedExact;
  listed = Listed::kNone;
  listedExact = false;
  thinnedPlane = ThinnedPlane{};
  std::vector<int32_t> &list = work.list;
  if (!fromList) {
    list.clear();
    for (int y = 0; y < height; ++y) {
      if (ctx.abortFlag) return 0;
      int32_t *row = levels + y * kTracePitch;
      const bool inner = y > 0 && y < height - 1;
      for (int x = 0; x < width; ++x) {
        if (row[x] == 0) continue;  // most of the paper, which stays 0
        row[x] = row[x] >= kTraceInkLevel ? 1 : 0;
        if (row[x] && inner && x > 0 && x < width - 1) list.push_back(y * kTracePitch + x);
      }
    }
  }
  // The plane covers the rows of the listed elements (the ink is among them) and one more on
  // either side.
  int y0 = 1, y1 = 1;
  if (!list.empty()) {
    y0 = TraceRowOf(list.front());
    y1 = TraceRowOf(list.back());
  }
  const int32_t base = (y0 - 1) * kTracePitch;
  const int rows = y1 - y0 + 3;
  // A spare word before the plane and a spare row and word after it, for the neighbours of its
  // first and last bits and the second row of the last pair, then the columns that may be
  // deleted, the rows' records (32 bits each, two to a word) and the bits of the rows whose
  // records of deletions may hold a word.
  const size_t planeWords = static_cast<size_t>(rows + 1) * kRowWords;
  const size_t recordWords = (static_cast<size_t>(rows) + 1) / 2;
  const int changedRowWords = rows / 64 + 1;
  const size_t cellWords =
      planeWords + 2 + kRowWords + 4 * recordWords + 3 * static_cast<size_t>(changedRowWords);
  // The plane's words hold 0 already where the last trace's walks cleared them (then the vector
  // holds them, and a larger one only adds words of 0).
  const bool planeZero = work.cellsZero >= planeWords + 2;
  work.cellsZero = 0;
  if (work.cells.size() < cellWords) work.cells.resize(cellWords);
  uint64_t *inkWords = work.cells.data() + 1;
  uint8_t *ink = reinterpret_cast<uint8_t *>(inkWords);
  if (!planeZero) {
    std::fill_n(work.cells.data(), planeWords + 2, 0);
  } else {
#ifndef NDEBUG
    for (size_t w = 0; w < planeWords + 2; ++w) assert(work.cells[w] == 0);
#endif
  }
  uint64_t *innerColumns = inkWords + planeWords + 1;
  InnerColumnWords(innerColumns, width);
  auto *records = reinterpret_cast<uint32_t *>(innerColumns + kRowWords);
  std::fill_n(records, 4 * 2 * recordWords, 0u);
  uint64_t *changedRows = innerColumns + kRowWords + 4 * recordWords;
  std::fill_n(changedRows, 3 * changedRowWords, uint64_t{0});
  WordPlane plane{inkWords,
                  innerColumns,
                  records,
                  {records + 2 * recordWords, records + 4 * recordWords, records + 6 * recordWords},
                  {changedRows, changedRows + changedRowWords, changedRows + 2 * changedRowWords},
                  changedRowWords,
                  std::max(1, 1 - (y0 - 1)),
                  std::min(rows - 2, height - 2 - (y0 - 1))};
  if (exactList) {
    // The list is the ink, all at 255: its bits alone, without a look at the levels, set a run
    // at a time, and the words' records with them.
    const int32_t *entries = list.data();
    const size_t size = list.size();
    for (size_t block = 0; block < size; block += kAbortStride) {
      if (ctx.abortFlag) return 0;
      const size_t blockEnd = std::min(size, block + kAbortStride);
      for (size_t n = block; n < blockEnd;) {
        const size_t k = RunLength(entries, n, blockEnd);
        if (k == 1) {
          assert(levels[entries[n]] == 255);
          const int32_t b = entries[n] - base;
          BitPlanes::Set(ink, b);
          plane.inkWords[TraceRowOf(b)] |= 1u << (TraceColumnOf(b) / 64);
          ++n;
          continue;
        }
#ifndef NDEBUG
        for (size_t e = n; e < n + k; ++e) assert(levels[entries[e]] == 255);
#endif
        const int32_t b = entries[n] - base, end = b + static_cast<int32_t>(k);
        for (int32_t w = b >> 6; w <= (end - 1) >> 6; ++w) {
          inkWords[w] |= RangeInWord(w, b, end);
          const auto word = static_cast<uint32_t>(w);  // a word of the plane: not negative
          plane.inkWords[word / kRowWords] |= 1u << (word % kRowWords);
        }
        n += k;
      }
    }
  } else if (fromList) {
    // Only the listed elements can hold anything but 0 (the border included).
    int32_t *entries = list.data(), *lv = levels;
    const size_t size = list.size();
    size_t kept = 0;
    for (size_t block = 0; block < size; block += kAbortStride) {
      if (ctx.abortFlag) return 0;
      const size_t blockEnd = std::min(size, block + kAbortStride);
      for (size_t n = block; n < blockEnd; ++n) {
        const int32_t i = entries[n];
#ifdef __SSE2__
        // The listed levels lie scattered over the plane, a few to a row: fetched well ahead.
        if (n + kFetchAhead < size)
          _mm_prefetch(reinterpret_cast<const char *>(lv + entries[n + kFetchAhead]), _MM_HINT_T0);
        // Sixteen listed elements in a row are read at once; an outline lists the inside it
        // erased (0) and the ink (255).
        if (n + 16 <= blockEnd && entries[n + 15] - i == 15) {
          const __m128i zero = _mm_setzero_si128(), below = _mm_set1_epi32(kTraceInkLevel - 1);
          unsigned inkBits = 0, zeroBits = 0;
          for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lv + i + 4 * k));
            auto mask = [](__m128i m) {
              return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(m)));
            };
            inkBits |= mask(_mm_cmpgt_epi32(v, below)) << (4 * k);
            zeroBits |= mask(_mm_cmpeq_epi32(v, zero)) << (4 * k);
          }
          if ((inkBits | zeroBits) == 0xFFFFu) {
            if (inkBits) {
              BitPlanes::SetBits(ink, i - base, inkBits);
              for (unsigned m = inkBits; m; m &= m - 1) entries[kept++] = i + std::countr_zero(m);
            }
            n += 15;
            continue;
          }
        }
        // Four in a row that are all 0, or all ink.
        if (n + 4 <= blockEnd && entries[n + 3] - i == 3) {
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
    }
    list.resize(kept);
  } else {
    for (const int32_t i : list) BitPlanes::Set(ink, i - base);
    // The border's ink counts in the neighbourhoods but is never deleted.
    for (int r = 0; r < rows; ++r) {
      const int y = y0 - 1 + r;
      const int32_t *row = levels + y * kTracePitch;
      const bool whole = y == 0 || y == height - 1;
      for (int x = 0; x < width; x += (whole || x == width - 1) ? 1 : width - 1)
        if (row[x] & 1) BitPlanes::Set(ink, r * kTracePitch + x);
    }
  }
  for (int r = 0; r < rows && !exactList; ++r) {
    const uint64_t *row = inkWords + r * kRowWords;
    uint32_t m = 0;
    for (int j = 0; j < kInkWords; ++j) m |= static_cast<uint32_t>(row[j] != 0) << j;
    plane.inkWords[r] = m;
  }
  const std::array<uint8_t, 512> &cornerWindows = CornerWindows();
  const SubStepFn step1 = SubStepFor(a, 1, thinWords), step2 = SubStepFor(a, 2, thinWords);
  int removed = 0;
  *passes = 0;
  while (*passes < maxPasses) {
    if (ctx.abortFlag) return 0;
    // The first pass tries every ink pixel with the first sub-step, and with the second only
    // those that passed the tests they share or lie beside a deletion of the first.
    const bool first = *passes == 0;
    const int r1 = step1(ctx, plane, first ? Trial::kAll : Trial::kBeside);
    if (r1 < 0) return 0;
    const int r2 = step2(ctx, plane, first ? Trial::kAfterAll : Trial::kBeside);
    if (r2 < 0) return 0;
    // The pixel plane shows the pass; nobody reads it unless a stage image is made of it.
    if (ctx.WantsStageImage(14) || ctx.WantsStageImage(20)) {
      // The level plane holds the bits outside the listed pixels.
      PixelsFromBit0();
      for (const int32_t i : list) pixels[i] = BitPlanes::Test(ink, i - base) ? 255 : 0;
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
    const size_t size = list.size();
    size_t kept = 0;
    for (size_t block = 0; block < size; block += kAbortStride) {
      if (corners && ctx.abortFlag) {
        corners = false;
        cornerCount = 0;
      }
      const size_t blockEnd = std::min(size, block + kAbortStride);
      for (size_t n = block; n < blockEnd;) {
        // A run of listed ink, mostly deleted: paper at once, then the kept in raster order
        // (corners cleaned) ink again.
        const int32_t i = entries[n];
#ifdef __SSE2__
        // The runs lie scattered over the level plane, a few to a row: fetched well ahead.
        if (n + kFetchAhead < size)
          _mm_prefetch(reinterpret_cast<const char *>(lv + entries[n + kFetchAhead]), _MM_HINT_T0);
#endif
        const size_t k = RunLength(entries, n, blockEnd);
        n += k;
        if (k == 1) {
          const int32_t c = i - base;
          if (BitPlanes::Test(ink, c)) {
            entries[kept++] = i;
            if (corners && cornerWindows[BitPlanes::Window(ink, c)]) {
              BitPlanes::Clear(ink, c);
              lv[i] = 0;
              ++cornerCount;
            } else {
              lv[i] = 255;
            }
          } else {
            lv[i] = 0;
          }
          continue;
        }
        ZeroRun(lv + i, k);
        const int32_t b = i - base, end = b + static_cast<int32_t>(k);
        for (int32_t w = b >> 6; w <= (end - 1) >> 6; ++w) {
          for (uint64_t m = inkWords[w] & RangeInWord(w, b, end); m; m &= m - 1) {
            const int32_t c = w * 64 + std::countr_zero(m);
            entries[kept++] = c + base;
            if (corners && cornerWindows[BitPlanes::Window(ink, c)]) {
              BitPlanes::Clear(ink, c);
              ++cornerCount;
            } else {
              lv[c + base] = 255;
            }
          }
        }
      }
    }
    list.resize(kept);
  }
  removed += cornerCount;
  if (fromList) {
    listed = Listed::kInk;  // the border stayed 0
    // The plane now holds exactly the inner ink left: the gap filling after it reads it.
    thinnedPlane.kept = true;
    thinnedPlane.base = base;
    thinnedPlane.rows = rows;
    thinnedPlane.inkAt = 1;
    thinnedPlane.innerAt = planeWords + 2;
    thinnedPlane.rowsAt = planeWords + 2 + kRowWords;
    thinnedPlane.words = cellWords;
    thinnedPlane.listData = list.data();
    thinnedPlane.listSize = list.size();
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
      int32_t *row = levels + y * kTracePitch;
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
