// Recombination of segment ends: the picture cut into its lit moves (segments), the ends that
// meet paired by the straightest continuation under colour, group and path rules, and the joined
// chains written as new paths.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <sys/mman.h>

#include "picture/engine/lcvtctx.h"
#include "pipeline/geometry.h"
#include "pipeline/lanes.h"
#include "pipeline/nextsteps.h"
#include "pipeline/overlapmatch.h"
#include "pipeline/segmentgrid.h"
#include "pipeline/workpages.h"
#include "system/defines/prefault.h"

namespace {

constexpr int kMaxCandidates = 256;
// A seed in a crowd that reads at most this many cells (3 x 3 of the search's radius) reads
// their lists at once, highest end first.
constexpr int kMergedCells = 9;
// Neighbourhoods up to this size are matched by exhaustive search, larger ones greedily.
constexpr int kExhaustiveLimit = 8;
// Greedy matchings of more pairs than this are made in rounds of the pairs first for both ends
// (at most kMatchingRounds of them), fewer by sorting the pairs.
constexpr int kSortedPairs = 16;
constexpr int kMatchingRounds = 8;
constexpr int32_t kFree = -1;
constexpr int32_t kKept = -2;
constexpr int32_t kConsumed = -3;
// Path flags that must agree for hidden-line pictures: stroked, fill edge, fill-only edge.
constexpr int32_t kJoinPathFlags = 1 | 2 | 4;
constexpr int32_t kEdgeTypeMask = 0xF0;
// Angle weight: g = kAngleWeight / (cos + 1 + kAngleWeight), 1 for a straight continuation.
constexpr double kAngleWeight = 0.03;
constexpr double kWeakEdgeWeight = 0.001;
constexpr double kDepthRangeMin = 1e-10;
constexpr double kTinyEpsSq = 1e-12;
// The ends' own cells: at most this many an end (4 bytes each), and 1,024. On a damaged metafile
// whose ends crowd along a few lines of a wide picture, four an end read far fewer far ends than
// one an end (and than the shared grid's 512 x 512).
constexpr int kCellsPerEnd = 4;
// Where the capped cells hold more than this many ends per occupied cell (ends crowded along a few
// lines, as on that damaged metafile, where a seed read dozens of ends for each near one), the
// ends go into cells of kCrowdedCellWidth eps kept in the open table of the occupied ones
// instead: a seed reads one or two of them each way. Spread ends (a traced dithered picture, a
// dense drawing: well under this many an occupied cell) keep the plain array, where the table's
// probes and its second filling cost what they spare.
constexpr int kCrowdedCell = 40;
constexpr double kCrowdedCellWidth = 8.0;
// The near ends a seed's cells hold are gathered this many at a time: a full list keeps only the
// kMaxCandidates highest of them, which are all a seed takes (a list of every end a crowd held
// took four bytes an end, beside the picture, on a large drawing's second overlap pass).
constexpr int kNearRoom = 4096;
// The ends' pages are made this many ends ahead of their writing (16 MiB of ends): large enough
// for their large pages, small beside a large drawing's ends.
constexpr int64_t kEndStretch = int64_t{1} << 19;
// The result's block has room for this share of its points more.
constexpr int64_t kResultRoomShare = 8;

struct Candidate {
  int32_t entry;
  int32_t partner;
  uint8_t used;
  uint8_t close;
  LPicVector d;  // from this end into its segment
  double length;
  LPicVector nd;  // the same for the normals
  double normalLength;
  uint8_t hasNormalDir;
};

struct Pair {
  int16_t a, b;
  double score;
};

struct Solution {
  double score;
  int pairCount;
  Pair pairs[kMaxCandidates / 2];
};

// A greedy matching's candidates side by side, in the order their pairs are listed (the live
// ones, or the live close ones), with room for a set of the widest lanes past the last.
constexpr int kLaneRoom = kMaxCandidates + 8;
struct PairSide {
  double x[kLaneRoom], y[kLaneRoom], z[kLaneRoom];  // the end's place
  double dx[kLaneRoom], dy[kLaneRoom], dz[kLaneRoom], length[kLaneRoom];
  double type[kLaneRoom];  // the edge type, where they are compared
  int32_t entry[kLaneRoom];
  int16_t index[kLaneRoom];  // the candidate
  uint8_t close[kLaneRoom];
};

// Each candidate's first pair in a greedy matching's order among the pairs listed so far: its
// best score (-infinity before its first pair) and that pair's place in the list.
struct FirstPairs {
  double top[kMaxCandidates];
  int32_t first[kMaxCandidates];
  // The pair at list place q, met after every pair before it.
  void Meet(const Pair &pr, int32_t q) noexcept {
    if (pr.score > top[pr.a]) {
      top[pr.a] = pr.score;
      first[pr.a] = q;
    }
    if (pr.score > top[pr.b]) {
      top[pr.b] = pr.score;
      first[pr.b] = q;
    }
  }
};

// What a pair's score takes besides its two ends.
struct PairRules {
  double eps, epsSq, cosMinAngle;
  bool tinyEps;               // epsSq under kTinyEpsSq: no weight by distance
  bool compareTypes, strict;  // edge types: compared; a pair of two types refused
};

// The pairs of a greedy matching (at most two ends with a normals' direction, no depth weight)
// from the candidates side by side, kCount pairs at a time: each lane runs the scalar loop's
// operations on its pair in their order (the build contracts no product into a sum), so that the
// same pairs come out, in the same order, with the same scores to the bit.
#if defined(VZ_WIDE_LANES)
#define VZ_PAIR_TARGET __attribute__((target("avx2")))
// The overlap steps' lanes (their loads and arithmetic), with comparisons kept as lane masks.
struct PairFour : FourLanes {
  using M = Wide4d;
  VZ_PAIR_TARGET static void Store(double *p, V v) noexcept { _mm256_storeu_pd(p, v.r); }
  // b < a ? b : a, as std::min(a, b).
  VZ_PAIR_TARGET static V Min(V a, V b) noexcept { return {_mm256_min_pd(b.r, a.r)}; }
  VZ_PAIR_TARGET static M Gt(V a, V b) noexcept { return {_mm256_cmp_pd(a.r, b.r, _CMP_GT_OQ)}; }
  VZ_PAIR_TARGET static M Ge(V a, V b) noexcept { return {_mm256_cmp_pd(a.r, b.r, _CMP_GE_OQ)}; }
  VZ_PAIR_TARGET static M Eq(V a, V b) noexcept { return {_mm256_cmp_pd(a.r, b.r, _CMP_EQ_OQ)}; }
  VZ_PAIR_TARGET static M And(M a, M b) noexcept { return {_mm256_and_pd(a.r, b.r)}; }
  // a and not b.
  VZ_PAIR_TARGET static M AndNot(M a, M b) noexcept { return {_mm256_andnot_pd(b.r, a.r)}; }
  VZ_PAIR_TARGET static V Select(M m, V t, V f) noexcept {
    return {_mm256_blendv_pd(f.r, t.r, m.r)};
  }
  VZ_PAIR_TARGET static uint32_t Bits(M m) noexcept {
    return static_cast<uint32_t>(_mm256_movemask_pd(m.r));
  }
};
#undef VZ_PAIR_TARGET

#define VZ_PAIR_TARGET __attribute__((target("avx512f")))
struct PairEight : EightLanes {
  using M = __mmask8;
  VZ_PAIR_TARGET static void Store(double *p, V v) noexcept { _mm512_storeu_pd(p, v.r); }
  // As a blend: the compiler's min of eight lanes starts from an undefined register it warns of.
  VZ_PAIR_TARGET static V Min(V a, V b) noexcept {
    return {_mm512_mask_blend_pd(_mm512_cmp_pd_mask(b.r, a.r, _CMP_LT_OQ), a.r, b.r)};
  }
  VZ_PAIR_TARGET static M Gt(V a, V b) noexcept { return _mm512_cmp_pd_mask(a.r, b.r, _CMP_GT_OQ); }
  VZ_PAIR_TARGET static M Ge(V a, V b) noexcept { return _mm512_cmp_pd_mask(a.r, b.r, _CMP_GE_OQ); }
  VZ_PAIR_TARGET static M Eq(V a, V b) noexcept { return _mm512_cmp_pd_mask(a.r, b.r, _CMP_EQ_OQ); }
  VZ_PAIR_TARGET static M And(M a, M b) noexcept { return static_cast<M>(a & b); }
  VZ_PAIR_TARGET static M AndNot(M a, M b) noexcept { return static_cast<M>(a & ~b); }
  VZ_PAIR_TARGET static V Select(M m, V t, V f) noexcept {
    return {_mm512_mask_blend_pd(m, f.r, t.r)};
  }
  VZ_PAIR_TARGET static uint32_t Bits(M m) noexcept { return m; }
};
#undef VZ_PAIR_TARGET

// The admissible pairs of the live candidates (side by side in `live`, the close ones among them
// in `close`) into out, in the order of i, then j, each met by firstPairs as it is listed; their
// count.
template <class L>
[[gnu::always_inline]] inline int LanePairs(const PairSide &live, int liveCount,
                                            const PairSide &close, int closeCount,
                                            const PairRules &rules, Pair *out,
                                            FirstPairs &firstPairs) noexcept {
  using V = typename L::V;
  using M = typename L::M;
  const V one = L::Set(1.0), zero = L::Set(0.0), angleWeight = L::Set(kAngleWeight);
  const V eps = L::Set(rules.eps), epsSq = L::Set(rules.epsSq), cosMin = L::Set(rules.cosMinAngle);
  const V weak = L::Set(kWeakEdgeWeight);
  alignas(64) double scores[L::kCount];
  int count = 0;
  for (int at = 0, q = 0; at < liveCount; ++at) {
    const int16_t i = live.index[at];
    while (q < closeCount && close.index[q] <= i) ++q;
    // A close end pairs with every live candidate after it, a far one with the close ones.
    const PairSide &js = live.close[at] ? live : close;
    const int from = live.close[at] ? at + 1 : q, to = live.close[at] ? liveCount : closeCount;
    const V px = L::Set(live.x[at]), py = L::Set(live.y[at]), pz = L::Set(live.z[at]);
    const V dx = L::Set(live.dx[at]), dy = L::Set(live.dy[at]), dz = L::Set(live.dz[at]);
    const V li = L::Set(live.length[at]), type = L::Set(live.type[at]);
    const int32_t partner = live.entry[at] ^ 1;
    // i's best so far kept in registers while its pairs are listed (j is never i).
    double topI = firstPairs.top[i];
    int32_t firstI = firstPairs.first[i];
    for (int t = from; t < to; t += L::kCount) {
      // DistanceSquared(place of i, place of j).
      const V ex = L::Sub(L::Load(js.x + t), px), ey = L::Sub(L::Load(js.y + t), py),
              ez = L::Sub(L::Load(js.z + t), pz);
      const V dSq = L::Add(L::Add(L::Mul(ey, ey), L::Mul(ex, ex)), L::Mul(ez, ez));
      const V lj = L::Load(js.length + t);
      const V dot = L::Add(L::Add(L::Mul(dx, L::Load(js.dx + t)), L::Mul(dy, L::Load(js.dy + t))),
                           L::Mul(dz, L::Load(js.dz + t)));
      const V cos = L::Div(dot, L::Mul(li, lj));
      // PairScore: both lengths are above 0 (a candidate of length 0 or NaN is never live).
      const V m = L::Min(li, lj);
      const V w = L::Div(angleWeight, L::Add(L::Add(cos, one), angleWeight));
      const V r = L::Div(m, eps);
      const V g = L::Select(L::Ge(m, eps), w, L::Add(L::Mul(w, r), L::Sub(one, r)));
      V s = rules.tinyEps ? g : L::Mul(g, L::Sub(one, L::Div(dSq, epsSq)));
      // Times the weight of the edge types: 1 where they agree (the same bits), kWeakEdgeWeight
      // where they differ, or refused.
      M same{};
      if (rules.compareTypes) {
        same = L::Eq(L::Load(js.type + t), type);
        if (!rules.strict) s = L::Mul(s, L::Select(same, one, weak));
      }
      M take = L::AndNot(L::AndNot(L::Ge(s, zero), L::Gt(dSq, epsSq)), L::Gt(cos, cosMin));
      if (rules.compareTypes && rules.strict) take = L::And(take, same);
      uint32_t bits = L::Bits(take);
      if (to - t < L::kCount) bits &= (1u << (to - t)) - 1;
      if (bits == 0) continue;
      L::Store(scores, s);
      for (; bits != 0; bits &= bits - 1) {
        const int b = std::countr_zero(bits);
        if (js.entry[t + b] == partner) continue;
        const int16_t j = js.index[t + b];
        const double score = scores[b];
        out[count] = {i, j, score};
        if (score > topI) {
          topI = score;
          firstI = count;
        }
        if (score > firstPairs.top[j]) {
          firstPairs.top[j] = score;
          firstPairs.first[j] = count;
        }
        ++count;
      }
    }
    firstPairs.top[i] = topI;
    firstPairs.first[i] = firstI;
  }
  return count;
}

[[gnu::noinline]] __attribute__((target("avx2"))) int LanePairsFour(
    const PairSide &live, int liveCount, const PairSide &close, int closeCount,
    const PairRules &rules, Pair *out, FirstPairs &firstPairs) noexcept {
  return LanePairs<PairFour>(live, liveCount, close, closeCount, rules, out, firstPairs);
}

[[gnu::noinline]] __attribute__((target("avx512f"))) int LanePairsEight(
    const PairSide &live, int liveCount, const PairSide &close, int closeCount,
    const PairRules &rules, Pair *out, FirstPairs &firstPairs) noexcept {
  return LanePairs<PairEight>(live, liveCount, close, closeCount, rules, out, firstPairs);
}
#endif

// The squared distance of two places, summed in the same order as PointDistanceSquared.
double DistanceSquared(const LPicVector &a, const LPicVector &b) {
  const double dy = b.y - a.y, dx = b.x - a.x, dz = b.z - a.z;
  return dy * dy + dx * dx + dz * dz;
}

// Below 2^1022 the mean of two places (a join's new place) cannot overflow, so every place stays
// finite and a distance is never NaN (NaN fails every comparison, false for NaN).
bool InRange(const LPicPoint &p) noexcept {
  constexpr double kLimit = 0x1p1022;
  return (std::fabs(p.x) < kLimit) & (std::fabs(p.y) < kLimit) & (std::fabs(p.z) < kLimit);
}

bool SamePlace(const LPicVector &a, const LPicVector &b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Both attribute words take the larger repeat limits of the two (MergeRepeatLimits on bare words).
void MergeLimits(int32_t &a, int32_t &b) noexcept {
  LPicPoint x, y;
  x.attributes = a;
  y.attributes = b;
  MergeRepeatLimits(x, y);
  a = x.attributes;
  b = y.attributes;
}

// What an end takes from the input besides its place: the move attributes of its segment's first
// point and its own normal, colour, repeat count and attribute word. A drawing has few of them
// (the points of a path share theirs), so each is stored once, and an end holds only its index:
// on a large drawing's second overlap pass the ends held beside the picture are millions. A join
// that merges two ends' repeats gives them the style with the merged ones. Compared and hashed as
// raw bytes: every byte is written (no padding), and equal bytes are equal fields bit for bit.
struct Style {
  LPicColor color;
  LPicVector normal;
  int32_t group;
  int32_t pathFlags;
  int32_t pathId;
  int32_t moveFlags;
  int32_t flag2;
  int32_t attributes;
  int32_t repeatCount;
  int32_t unused;
};
static_assert(sizeof(Style) == 72);

bool SameBytes(const Style &a, const Style &b) noexcept {
  return std::memcmp(&a, &b, sizeof(Style)) == 0;
}

uint64_t Bits(double v) noexcept {
  return std::bit_cast<uint64_t>(v);
}

// The distinct styles, each once, found again through an open table of their indices.
class StyleTable {
 public:
  // The index of s (added when new), or -1 when memory runs out.
  int32_t Intern(const Style &s) noexcept {
    if (2 * (int64_t{count_} + 1) > mask_ + 1 && !Grow()) return -1;
    uint64_t h = 1469598103934665603ull;
    uint64_t words[sizeof(Style) / 8];
    std::memcpy(words, &s, sizeof words);
    for (uint64_t w : words) h = (h ^ w) * 1099511628211ull;
    for (int64_t slot = (h ^ h >> 29) & mask_;; slot = (slot + 1) & mask_) {
      if (slots_[slot] < 0) {
        styles_[count_] = s;
        slots_[slot] = count_;
        return count_++;
      }
      if (SameBytes(styles_[slots_[slot]], s)) return slots_[slot];
    }
  }
  const Style &operator[](int32_t i) const noexcept { return styles_[i]; }

 private:
  // Room for twice as many styles (and their slots); the first few in the table itself.
  bool Grow() noexcept {
    const int64_t slotCount = mask_ < 0 ? kFirstSlots : 2 * (mask_ + 1);
    AMem<Style> styleBlock;
    AMem<int32_t> slotBlock;
    Style *styles = firstStyles_;
    int32_t *slots = firstSlots_;
    if (mask_ >= 0) {
      styles = AllocWork(styleBlock, slotCount / 2);
      slots = AllocWork(slotBlock, slotCount);
      if (!styles || !slots) return false;
      std::copy(styles_, styles_ + count_, styles);
    }
    std::fill(slots, slots + slotCount, -1);
    styleBlock_ = std::move(styleBlock);
    slotBlock_ = std::move(slotBlock);
    styles_ = styles;
    slots_ = slots;
    mask_ = slotCount - 1;
    const int32_t count = count_;
    count_ = 0;
    for (int32_t i = 0; i < count; ++i) (void)Intern(styles_[i]);
    return true;
  }

  static constexpr int kFirstSlots = 32;
  Style firstStyles_[kFirstSlots / 2];
  int32_t firstSlots_[kFirstSlots];
  AMem<Style> styleBlock_;
  AMem<int32_t> slotBlock_;
  Style *styles_ = nullptr;
  int32_t *slots_ = nullptr;  // a style's index, -1 free
  int64_t mask_ = -1;
  int32_t count_ = 0;
};

// An end's place, link (the joined end, or kFree, kKept, kConsumed) and style index, together: a
// seed's search reads all three of every end it meets, in cells scattered over the ends, where
// three arrays cost three lines an end met.
struct EndRecord {
  LPicVector place;
  int32_t link;
  int32_t style;
};
static_assert(sizeof(EndRecord) == 32);

// The ends of the segments are held compactly, not as whole points: entry 2k is the start and
// 2k + 1 the end of the k-th segment. An end has its place, its link and its style (which holds
// its repeat count and attribute word); a joined end's mean normal lies in normals_. Nothing of the
// input is read after Load: the result is written from the ends alone (the scratch fields of its
// points cleared), so that the input's points can go before it is written, once nothing that may
// fail is left.
class Recombiner {
 public:
  Recombiner(LCvtCtx &ctx, const LRecombinePassArgs &a) noexcept : ctx_(ctx), a_(a) {
    eps_ = a.epsilon;
    epsSq_ = eps_ * eps_;
    eps2Sq_ = 4.0 * epsSq_;
    cosMinAngle_ = std::cos(a.minAngle * kAnglePi / 180.0);
    colorTolSq_ = a.colorTolerance * a.colorTolerance;
  }
  [[nodiscard]] bool Load(const LPic &pic) noexcept;
  [[nodiscard]] bool Join() noexcept;
  // out := the joined chains. Once out has a block for all its points, the input's points are
  // freed (the pass can no longer fail).
  // *inPlace: the result was written into the input's own block instead (out left as it was).
  [[nodiscard]] bool Output(LPic &out, LPic &input, bool *inPlace) noexcept;

 private:
  const Style &StyleOf(int e) const noexcept { return styles_[end_[e].style]; }
  bool HasNormal(int e) const noexcept { return (StyleOf(e).attributes & kPicAttrNormal) != 0; }
  const LPicVector &Normal(int e) const noexcept {
    return nrm_ && nrm_[e] >= 0 ? normals_[nrm_[e]] : StyleOf(e).normal;
  }
  // The style of an end lying at point `own` of a segment starting at `start`: the segment's move
  // attributes, own's normal, and own's colour on a gradient move, else the move's.
  static Style EndStyle(const LPicPoint &start, const LPicPoint &own) noexcept;
  // Whether s is that style (SameBytes without making it: most ends have the style of the end
  // before them).
  static bool IsEndStyle(const Style &s, const LPicPoint &start, const LPicPoint &own) noexcept;
  // The end as a whole point, as the result writes it.
  void MakePoint(int e, LPicPoint *out) const noexcept;
  bool Compatible(int s, int p) const noexcept;
  void Gather(int n) noexcept;
  // Gather's walk where the cells read are at most kMergedCells.
  void GatherMerged(int n, int xlo, int xhi, int ylo, int yhi) noexcept;
  bool crowded_ = false;  // the last seed found more near ends than it had room for
  // Only the fields read before Join writes the rest (the direction and length of every candidate,
  // the normals' only where it sets hasNormalDir): a whole cleared candidate cost a string store
  // of 88 bytes, a tenth of a small neighbourhood's work.
  void AddCandidate(int e, uint8_t close) noexcept {
    Candidate &c = cand_[candCount_++];
    c.entry = e;
    c.partner = e ^ 1;
    c.used = 0;
    c.close = close;
  }
  double PairScore(double cos, double li, double lj, double dSq) const noexcept;
  bool Admissible(int i, int j) const noexcept {
    const Candidate &ci = cand_[i], &cj = cand_[j];
    return !ci.used && !cj.used && (ci.close || cj.close) && cj.partner != ci.entry &&
           score_[i * kExhaustiveLimit + j] >= 0.0;
  }
  void Search(int depth, double sum) noexcept;
  // Search's walk over the same matchings in the same order, with the candidates taken as bits
  // (used: those taken, or never free) and each candidate's admissible later partners as a mask
  // made once (pairMask_): a node reads its pairs from a word where Search asked Admissible of
  // every later candidate.
  void SearchMasked(uint32_t used, double sum) noexcept;
  uint32_t pairMask_[kExhaustiveLimit];
  // Matches the admissible pairs pairs_[0..count-1] (in the order of i, then j) greedily.
  // firstKnown: firstPairs_ holds every candidate's first pair among them (the lanes met them).
  void Greedy(int count, bool firstKnown) noexcept;
  [[nodiscard]] bool Apply() noexcept;
  // Candidate c's direction and length into its segment (and its normals', where they are
  // compared). Both inline, as the general steps' loops had them.
  [[gnu::always_inline]] void Direct(Candidate &c) noexcept;
  // The score of candidates i and j (i before j, not one segment's two ends).
  [[gnu::always_inline]] double ScorePair(const Candidate &ci, const Candidate &cj, bool depth,
                                          double depthScale) const noexcept;
  // Ends x and y joined: linked, at their mean place, with their mean normal and merged repeats.
  [[nodiscard]] bool JoinEnds(int x, int y) noexcept;
  // A seed whose only near end is one other (a long path's seeds: the next segment's start at
  // the seed's end): what the general steps make of two candidates, without the lists of live
  // ends and pairs and the matching; false when memory runs out.
  [[nodiscard]] bool JoinTwo() noexcept;
  // The candidates' dots taken (used; a close one kept or consumed).
  void TakeDots() noexcept;
  // Close candidates of some length that no pair took kept as path ends.
  void KeepUnpaired(const uint8_t *paired) noexcept;
  // Both joined ends take the larger repeat count and the larger repeat limits of the two: each
  // the style with them, where its own differs. False when memory runs out.
  [[nodiscard]] bool MergeRepeats(int x, int y) noexcept;
  // Every chain from its free end (sink: Add, Continue, Merge, End), the links used up (Links:
  // OwnLinks or MarkedLinks).
  template <class Links, class Sink>
  bool Walk(Links &link, Sink &sink) const noexcept;
  class WritingSink;
  // The result written over the input's points in their block, cut to `capacity` points where it
  // has more; false, with the input as it was, where a view holds the block or it cannot hold
  // `count` points (once it writes, nothing is left that may fail).
  [[nodiscard]] bool WriteInPlace(LPic &input, int64_t count, int64_t capacity) noexcept;

  LCvtCtx &ctx_;
  const LRecombinePassArgs a_;
  double eps_, epsSq_, eps2Sq_, cosMinAngle_;
  int colorTolSq_;
  LPic attributes_;
  int entryCount_ = 0;
  StyleTable styles_;
  AMem<EndRecord> endBlock_;
  EndRecord *end_ = nullptr;
  AMem<int32_t> normalIndexBlock_;
  // Per end the index into normals_ or -1 for the input's normal; both made at the first averaged
  // normal (pictures without normals need neither).
  int32_t *nrm_ = nullptr;
  AMem<LPicVector> normalBlock_;
  LPicVector *normals_ = nullptr;
  int normalCount_ = 0;
  AMem<LSegmentGrid> gridBlock_;
  LSegmentGrid *grid_ = nullptr;  // the picture's bounds
  // The ends' own cells: the bounds cut into nx_ x ny_ cells of about the search's radius, fewer
  // where the ends are fewer than the cells would be (at most four cells an end, and 1,024), so
  // that a crowded place is read in small cells and a sparse picture needs no large array. A
  // picture with a place that is not finite, or so large that a join's mean of two places may
  // overflow, keeps the grid's cells: a NaN distance passes the nearness test, so there the cells
  // read decide which ends are near.
  int nx_ = 1, ny_ = 1;
  double xScale_ = 0.0, yScale_ = 0.0;
  int XCell(double x) const noexcept { return CellOf(x, grid_->xmin, xScale_, nx_); }
  int YCell(double y) const noexcept { return CellOf(y, grid_->ymin, yScale_, ny_); }
  // As the grid places a coordinate: monotonic, so that the cells from seed - r to seed + r hold
  // every end within r of the seed.
  static int CellOf(double v, double min, double scale, int n) noexcept {
    const double c = (v - min) * scale;
    if (!(c >= 0.0)) return 0;
    if (c >= n - 1) return n - 1;
    return static_cast<int>(c);
  }
  // The cells' layout for the picture's bounds: cells of `width` eps, at most kCellsPerEnd an end
  // (and 1,024) when capped; whether the cap made them wider.
  bool Layout(bool finite, double width, bool capped) noexcept;
  // Every end in the one cell its place lies in (the plain array, or the table of occupied cells
  // where the layout has many more cells than ends); the count of occupied cells, -1 when memory
  // runs out.
  int64_t FillCells() noexcept;
  // The newest end of cell c (x * ny + y) in cellFirst_[c] and each end's next older one in
  // nextEnd_ (-1 at the end).
  // A grid of many more cells than ends (a small picture, a far point, crowded ends) keeps only its
  // occupied cells: cellKey_ holds cell + 1 (0 free) in an open table of cellMask_ + 1 slots,
  // cellFirst_ their heads, so that no work grows with the grid's size.
  AMem<int32_t> cellFirstBlock_;
  int32_t *cellFirst_ = nullptr, *nextEnd_ = nullptr;
  AMem<int64_t> cellKeyBlock_;
  int64_t *cellKey_ = nullptr;
  int64_t cellMask_ = 0;
  // Where cell c's head lies (a free slot of the open table for a cell without ends).
  int32_t *Head(int64_t c) noexcept {
    if (!cellKey_) return cellFirst_ + c;
    // Eight cells of a column in a row of slots: a seed reads one to three cells of each column.
    const uint64_t group = static_cast<uint64_t>(c) >> 3;
    int64_t slot = ((group * 0x9E3779B97F4A7C15ull >> 20 << 3) | (c & 7)) & cellMask_;
    while (cellKey_[slot] != 0 && cellKey_[slot] != c + 1) slot = (slot + 1) & cellMask_;
    return cellFirst_ + slot;
  }
  AMem<int32_t> nextBlock_;  // nextEnd_
  AMem<int32_t> nearBlock_;
  int32_t *near_ = nullptr;  // the ends near the seed, kNearRoom
  AMem<Candidate> candBlock_;
  Candidate *cand_ = nullptr;
  int candCount_ = 0;
  AMem<double> scoreBlock_;
  double *score_ = nullptr;  // [i * kExhaustiveLimit + j], i < j: the exhaustive search's scores
  AMem<Solution> solutionBlock_;
  Solution *work_ = nullptr, *best_ = nullptr;
  AMem<Pair> pairBlock_;
  Pair *pairs_ = nullptr;  // the admissible pairs of a greedy matching
  // A greedy matching's candidates side by side (the live ones, the live close ones) for the
  // pairs' scores in lanes, and how many lanes (1: one pair at a time).
  AMem<PairSide> sideBlock_;
  PairSide *sides_ = nullptr;
  int pairLanes_ = 1;
  FirstPairs firstPairs_{};
  // The admissible pairs of the live candidates (live[], the close ones closeLive[]) in lanes.
  int PairsInLanes(const int16_t *live, int liveCount, const int16_t *closeLive,
                   int closeCount) noexcept;
};

bool Recombiner::Load(const LPic &pic) noexcept {
  attributes_.CopyAttributes(pic);
  const int n = pic.pointCount;
  const LPicPoint *p = pic.pointData;
  cand_ = AllocWork(candBlock_, kMaxCandidates);
  near_ = AllocWork(nearBlock_, kNearRoom);
  score_ = AllocWork(scoreBlock_, kExhaustiveLimit * kExhaustiveLimit);
  work_ = AllocWork(solutionBlock_, 2);
  pairs_ = AllocWork(pairBlock_, int64_t{kMaxCandidates} * (kMaxCandidates - 1) / 2);
  grid_ = LSegmentGrid::New(gridBlock_);
  if (!cand_ || !near_ || !score_ || !work_ || !pairs_ || !grid_) return false;
#if defined(VZ_WIDE_LANES)
  // Four lanes at the least (two would not pay for the copies), eight where the processor runs
  // them.
  const int widest = WidestLaneCount();
  const int lanes = a_.pairLanes > 0 ? std::min(a_.pairLanes, widest) : widest;
  if (lanes >= 4 && (sides_ = AllocWork(sideBlock_, 2))) {
    // The lanes past a side's last candidate read these bytes (and are then dropped).
    std::memset(static_cast<void *>(sides_), 0, 2 * sizeof(PairSide));
    pairLanes_ = lanes >= 8 ? 8 : 4;
  }
#endif
  best_ = work_ + 1;
  if (n < 2) {
    grid_->InitCells(pic, 2.0 * eps_);
    return true;
  }
  // The ends are taken in one pass over the points, in blocks with room for every move lit, cut
  // to the ends taken once they are known: a pass of its own to count the lit moves read the
  // whole picture once more (a stream of its every point, half the loading's time on a large
  // drawing's second overlap pass). Their pages are made a stretch at a time ahead of the
  // writing, so that a picture with many dark moves makes no pages for the ends it lacks.
  const int64_t most = 2 * (int64_t{n} - 1);
  if (most > INT32_MAX / 2) return false;
  end_ = AllocWork(endBlock_, most);
  if (!end_) return false;
  int64_t made = 0;
  const auto makeAhead = [&] {
    const int64_t to = std::min(most, made + kEndStretch);
    MakeWorkPages(end_ + made, to - made);
    made = to;
  };
  int k = 0;
  bool finite = true;
  // Neighbouring ends mostly share their style: the last one of each kind is tried first.
  Style last[2] = {};
  int32_t lastIndex[2] = {-1, -1};
  // The grid's bounds are those of the lit geometry (LSegmentGrid::BoundsOf), whose points are
  // the ends: taken here, in the points' order (an end met twice changes nothing, and a NaN or a
  // signed zero falls as it falls there), where a pass of their own read the whole picture once
  // more.
  LPicBoundsTaker taken;
  for (int i = 0; i + 1 < n; ++i) {
    if (p[i].blank) continue;
    const LPicPoint &a = p[i], &b = p[i + 1];
    if (k + 2 > made) makeAhead();
    taken.Add(a);
    taken.Add(b);
    for (int side = 0; side < 2; ++side) {
      const LPicPoint &own = side ? b : a;
      if (lastIndex[side] < 0 || !IsEndStyle(last[side], a, own)) {
        last[side] = EndStyle(a, own);
        if ((lastIndex[side] = styles_.Intern(last[side])) < 0) return false;
      }
      end_[k + side].style = lastIndex[side];
    }
    end_[k].place = {a.x, a.y, a.z};
    end_[k + 1].place = {b.x, b.y, b.z};
    finite = finite && InRange(a) && InRange(b);
    end_[k].link = end_[k + 1].link = kFree;
    if (a_.keepJoins) {
      if (i > 0 && !p[i - 1].blank) end_[k].link = k - 1;
      if (i + 1 <= n - 2 && !p[i + 1].blank) end_[k + 1].link = k + 2;
    }
    k += 2;
  }
  if (k == 0) {
    grid_->InitCells(pic, 2.0 * eps_);
    return true;
  }
  entryCount_ = k;
  // Cut to the ends taken (a cut the allocator refuses keeps the larger block).
  if (k < most) {
    if (EndRecord *q = endBlock_.Resize(k)) end_ = q;
  }
  nextEnd_ = AllocWork(nextBlock_, entryCount_);
  if (!nextEnd_) return false;
  MakeWorkPages(nextEnd_, entryCount_);
  grid_->InitCells(GridBoundsOf(taken), 2.0 * eps_);
  // Every end in the one cell its place lies in, a cell's ends linked newest first (decreasing
  // entry index): a seed reads only them until it takes an end. Which cells a seed reads decides
  // nothing while every place is finite and the tolerance a positive number (the cells read hold
  // every end within 2 eps of it), so crowded ends may take another layout.
  const bool widened = Layout(finite, 2.0, true);
  const int64_t occupied = FillCells();
  if (occupied < 0) return false;
  if (widened && entryCount_ > kCrowdedCell * occupied) {
    const int64_t cappedCells = int64_t{nx_} * ny_;
    (void)Layout(finite, kCrowdedCellWidth, false);
    // Only where the wider cells are the finer ones (the cap took the cells past their width).
    if (int64_t{nx_} * ny_ > cappedCells) {
      if (FillCells() < 0) return false;
    } else {
      (void)Layout(finite, 2.0, true);
    }
  }
  return true;
}

int64_t Recombiner::FillCells() noexcept {
  const int64_t cells = int64_t{nx_} * ny_;
  int64_t slots = cells;
  cellKey_ = nullptr;
  cellKeyBlock_.Reset();
  cellFirstBlock_.Reset();
  if (cells > 4 * (int64_t{entryCount_} + 1024)) {
    slots = 1024;
    while (slots < 2 * int64_t{entryCount_}) slots *= 2;
    cellMask_ = slots - 1;
    cellKey_ = AllocWork(cellKeyBlock_, slots);
    if (!cellKey_) return -1;
    MakeWorkPages(cellKey_, slots);
    std::fill(cellKey_, cellKey_ + slots, int64_t{0});
  }
  cellFirst_ = AllocWork(cellFirstBlock_, slots);
  if (!cellFirst_) return -1;
  MakeWorkPages(cellFirst_, slots);
  std::fill(cellFirst_, cellFirst_ + slots, -1);
  int64_t occupied = 0;
  if (!cellKey_) {
    // The plain array's heads are read and written in the ends' order, which jumps between the
    // cells of the drawing's paths: the head of the end kFillAhead on is asked for early.
    constexpr int kFillAhead = 16;
    for (int m = 0; m < entryCount_; ++m) {
      if (m + kFillAhead < entryCount_) {
        const LPicVector &a = end_[m + kFillAhead].place;
        __builtin_prefetch(cellFirst_ + (int64_t{XCell(a.x)} * ny_ + YCell(a.y)), 1);
      }
      const LPicVector &q = end_[m].place;
      int32_t &first = cellFirst_[int64_t{XCell(q.x)} * ny_ + YCell(q.y)];
      occupied += first < 0 ? 1 : 0;
      nextEnd_[m] = first;
      first = m;
    }
    return occupied;
  }
  for (int m = 0; m < entryCount_; ++m) {
    const LPicVector &q = end_[m].place;
    const int64_t c = int64_t{XCell(q.x)} * ny_ + YCell(q.y);
    int32_t *first = Head(c);
    cellKey_[first - cellFirst_] = c + 1;
    occupied += *first < 0 ? 1 : 0;
    nextEnd_[m] = *first;
    *first = m;
  }
  return occupied;
}

bool Recombiner::Layout(bool finite, double width, bool capped) noexcept {
  nx_ = grid_->nx;
  ny_ = grid_->ny;
  xScale_ = grid_->xScale;
  yScale_ = grid_->yScale;
  // A tolerance that is not a positive number (NaN, negative, infinite) makes which ends are read
  // decide which are near, as a place that is not finite does: the grid's cells then.
  if (!finite || !(eps_ > 0.0) || eps_ == std::numeric_limits<double>::infinity()) return false;
  // Cells `width` eps wide (2: the search's radius, a seed reads 2 x 2 to 3 x 3 of them). Each
  // count is at most 2^20 and, capped, only halved while the product is over the cap (at least
  // 1,024), so the loop ends within 40 rounds and the cells take at most 16 bytes an end and 4 KiB.
  const auto count = [&](double span) {
    const double k = span / (width * eps_) + 1.0;
    return k >= 1.0 && k < 1048576.0 ? static_cast<int64_t>(k) : int64_t{1048576};
  };
  int64_t nx = count(grid_->xspan), ny = count(grid_->yspan);
  const int64_t cap = std::max<int64_t>(int64_t{kCellsPerEnd} * entryCount_, 1024);
  // Halved along the axis of the narrower cells, so that they stay about square.
  bool widened = false;
  while (capped && nx * ny > cap) {
    widened = true;
    const bool narrowerX = grid_->xspan * double(ny) < grid_->yspan * double(nx);
    int64_t &n = ny == 1 || (nx > 1 && narrowerX) ? nx : ny;
    n = (n + 1) / 2;
  }
  nx_ = static_cast<int>(nx);
  ny_ = static_cast<int>(ny);
  xScale_ = grid_->xspan > 0.0 ? nx_ / grid_->xspan : 0.0;
  yScale_ = grid_->yspan > 0.0 ? ny_ / grid_->yspan : 0.0;
  return widened;
}

Style Recombiner::EndStyle(const LPicPoint &start, const LPicPoint &own) noexcept {
  Style s;
  s.color = &own != &start && (start.moveFlags & kPicMoveGradient) ? own.color : start.color;
  s.normal = own.normal;
  s.group = start.group;
  s.pathFlags = start.pathFlags;
  s.pathId = start.pathId;
  s.moveFlags = start.moveFlags;
  s.flag2 = start.flag2;
  s.attributes = own.attributes;
  s.repeatCount = own.repeatCount;
  s.unused = 0;
  return s;
}

bool Recombiner::IsEndStyle(const Style &s, const LPicPoint &start, const LPicPoint &own) noexcept {
  const LPicColor &c =
      &own != &start && (start.moveFlags & kPicMoveGradient) ? own.color : start.color;
  return s.color.r == c.r && s.color.g == c.g && s.color.b == c.b && s.color.index == c.index &&
         Bits(s.normal.x) == Bits(own.normal.x) && Bits(s.normal.y) == Bits(own.normal.y) &&
         Bits(s.normal.z) == Bits(own.normal.z) && s.group == start.group &&
         s.pathFlags == start.pathFlags && s.pathId == start.pathId &&
         s.moveFlags == start.moveFlags && s.flag2 == start.flag2 &&
         s.attributes == own.attributes && s.repeatCount == own.repeatCount;
}

// out's scratch fields are left as they are (the caller's cleared point).
void Recombiner::MakePoint(int e, LPicPoint *out) const noexcept {
  const Style &s = StyleOf(e);
  const LPicVector &q = end_[e].place;
  out->x = q.x;
  out->y = q.y;
  out->z = q.z;
  out->color = s.color;
  out->repeatCount = s.repeatCount;
  out->blank = 0;
  out->flag2 = static_cast<uint8_t>(s.flag2);
  out->group = s.group;
  out->pathFlags = s.pathFlags;
  out->pathId = s.pathId;
  out->attributes = s.attributes;
  out->normal = Normal(e);
  out->moveFlags = s.moveFlags;
}

bool Recombiner::Compatible(int se, int pe) const noexcept {
  if (end_[se].style == end_[pe].style) return true;
  const Style &s = StyleOf(se), &p = StyleOf(pe);
  if (a_.hiddenLine &&
      (s.pathId != p.pathId || (s.pathFlags & kJoinPathFlags) != (p.pathFlags & kJoinPathFlags))) {
    return false;
  }
  if (a_.checkGroup && s.group != p.group) return false;
  if (!a_.ignoreColor && !s.color.IsNear(p.color, colorTolSq_)) return false;
  return (s.moveFlags & kPicMoveGradient) == (p.moveFlags & kPicMoveGradient);
}

void Recombiner::Gather(int n) noexcept {
  const LPicVector seed = end_[n].place;
  candCount_ = 0;
  AddCandidate(n, 1);
  // Every end lies in one cell; the cells within twice the tolerance hold every end near enough.
  // found: the near ends met; kept: those in the list.
  int found = 0, kept = 0;
  const auto higher = [](int a, int b) { return a > b; };
  int xlo, xhi, ylo, yhi;
  const double r = 2.0 * eps_;
  xlo = XCell(seed.x - r);
  xhi = XCell(seed.x + r);
  ylo = YCell(seed.y - r);
  yhi = YCell(seed.y + r);
  // Where the last seed found more near ends than it had room for (the seeds of a path follow one
  // another through a crowd), the lists are read at once up to the room; elsewhere cell by cell
  // and sorted, which costs less where all of them are taken (a dense drawing's seeds read a few
  // cells for at most a few dozen near ends). Either way the same candidates.
  if (crowded_ && int64_t{xhi - xlo + 1} * (yhi - ylo + 1) <= kMergedCells && !a_.sortedGather) {
    GatherMerged(n, xlo, xhi, ylo, yhi);
    crowded_ = candCount_ == kMaxCandidates;
    return;
  }
  for (int x = xlo; x <= xhi; ++x) {
    for (int y = ylo; y <= yhi; ++y) {
      // Newest first: the rest of the cell lies at or before n. An end that is no longer free
      // never is again: it leaves the list, so that the ends of a busy place are passed over once.
      for (int32_t *at = Head(int64_t{x} * ny_ + y); *at > n;) {
        const int m = *at;
        if (end_[m].link != kFree) {
          *at = nextEnd_[m];
          continue;
        }
        at = nextEnd_ + m;
        // Each end lies in one cell and each cell is read once: no end is met twice.
        const double dSq = DistanceSquared(seed, end_[m].place);
        if (dSq > eps2Sq_ || !Compatible(n, m)) continue;
        // The end and whether it is close in one word, sorted as the ends alone (Load takes at most
        // INT32_MAX / 2 ends, so 2 m + 1 fits).
        if (kept == kNearRoom) {
          // Only the highest ends are taken: the others go, and the list goes on after them.
          std::partial_sort(near_, near_ + kMaxCandidates, near_ + kept, higher);
          kept = kMaxCandidates;
        }
        near_[kept++] = 2 * m + (dSq <= epsSq_ ? 1 : 0);
        ++found;
      }
    }
  }
  crowded_ = found >= kMaxCandidates;
  std::sort(near_, near_ + kept, higher);
  for (int k = 0; k < kept && candCount_ < kMaxCandidates; ++k) {
    const int m = near_[k] >> 1;
    AddCandidate(m, static_cast<uint8_t>(near_[k] & 1));
  }
}

// The ends near the seed meet as the sorted list takes them: the heads of the cells' lists
// (each newest first) are read highest end first, so that the near ends come out in the order the
// sort gives and the gathering ends at the last candidate there is room for. Where the ends crowd
// (a large drawing's second overlap pass: seeds that find twice as many near ends as they have
// room for) the rest of the cells is not read and nothing is sorted. An end that is
// no longer free leaves its list as the walk passes it, as in the walk cell by cell.
void Recombiner::GatherMerged(int n, int xlo, int xhi, int ylo, int yhi) noexcept {
  const LPicVector seed = end_[n].place;
  // The list's link that holds its next end still free above n (its ends no longer free
  // unlinked on the way); false where there is none.
  const auto freeAbove = [&](int32_t *at) {
    while (*at > n && end_[*at].link != kFree) *at = nextEnd_[*at];
    return *at > n;
  };
  int32_t *heads[kMergedCells];
  int lists = 0;
  for (int x = xlo; x <= xhi; ++x) {
    for (int y = ylo; y <= yhi; ++y) {
      int32_t *at = Head(int64_t{x} * ny_ + y);
      if (freeAbove(at)) heads[lists++] = at;
    }
  }
  for (int room = kMaxCandidates - candCount_; lists > 0 && room > 0;) {
    int b = 0;
    for (int i = 1; i < lists; ++i) b = *heads[i] > *heads[b] ? i : b;
    const int m = *heads[b];
    int32_t *next = nextEnd_ + m;
    if (freeAbove(next)) {
      heads[b] = next;
    } else {
      heads[b] = heads[--lists];
    }
    const double dSq = DistanceSquared(seed, end_[m].place);
    if (dSq > eps2Sq_ || !Compatible(n, m)) continue;
    AddCandidate(m, dSq <= epsSq_ ? 1 : 0);
    --room;
  }
}

double Recombiner::PairScore(double cos, double li, double lj, double dSq) const noexcept {
  if (dSq > epsSq_) return -1.0;
  const double m = std::min(li, lj);
  double g = 1.0;
  if (m > 0.0) {
    const double w = kAngleWeight / (cos + 1.0 + kAngleWeight);
    if (m >= eps_) {
      g = w;
    } else {
      const double r = m / eps_;
      g = w * r + (1.0 - r);
    }
    if (cos > cosMinAngle_) return -1.0;
  }
  return epsSq_ < kTinyEpsSq ? g : g * (1.0 - dSq / epsSq_);
}

// Exhaustive matching: the lowest unassigned candidate left alone first, then paired with each
// later admissible one. At most kExhaustiveLimit candidates, so the depth stays below 9.
void Recombiner::Search(int depth, double sum) noexcept {
  int i = 0;
  while (i < candCount_ && cand_[i].used) ++i;
  if (i == candCount_) {
    if (sum > best_->score) {
      best_->pairCount = work_->pairCount;
      std::copy(work_->pairs, work_->pairs + work_->pairCount, best_->pairs);
      best_->score = sum;
    }
    return;
  }
  cand_[i].used = 1;
  Search(depth + 1, sum);
  for (int j = i + 1; j < candCount_; ++j) {
    cand_[i].used = 0;
    if (!Admissible(i, j)) continue;
    cand_[i].used = cand_[j].used = 1;
    const double s = score_[i * kExhaustiveLimit + j];
    work_->pairs[work_->pairCount++] = {static_cast<int16_t>(i), static_cast<int16_t>(j), s};
    Search(depth + 1, sum + s);
    --work_->pairCount;
    cand_[j].used = 0;
  }
  cand_[i].used = 0;
}

void Recombiner::SearchMasked(uint32_t used, double sum) noexcept {
  const uint32_t free = ~used & ((uint32_t{1} << candCount_) - 1);
  if (free == 0) {
    if (sum > best_->score) {
      best_->pairCount = work_->pairCount;
      std::copy(work_->pairs, work_->pairs + work_->pairCount, best_->pairs);
      best_->score = sum;
    }
    return;
  }
  const int i = std::countr_zero(free);
  const uint32_t withI = used | uint32_t{1} << i;
  SearchMasked(withI, sum);
  for (uint32_t js = pairMask_[i] & ~used; js != 0; js &= js - 1) {
    const int j = std::countr_zero(js);
    const double s = score_[i * kExhaustiveLimit + j];
    work_->pairs[work_->pairCount++] = {static_cast<int16_t>(i), static_cast<int16_t>(j), s};
    SearchMasked(withI | uint32_t{1} << j, sum + s);
    --work_->pairCount;
  }
}

void Recombiner::Greedy(int count, bool firstKnown) noexcept {
  const auto ahead = [](const Pair &x, const Pair &y) {
    if (x.score != y.score) return x.score > y.score;
    return x.a != y.a ? x.a < y.a : x.b < y.b;
  };
  best_->pairCount = 0;
  const bool rounds = count > kSortedPairs && !a_.sortedMatching;
  if (rounds) {
    // The order is strict (a score is never NaN, and no two pairs have the same ends), so the
    // matching the sorted walk makes is the one that takes, again and again, a pair that is the
    // first in the order among all open pairs of both its ends: the walk reaches such a pair with
    // both ends free, and takes it. Each round takes every such pair (they share no end) and
    // drops the pairs of the ends taken; a crowded seed's hundreds of pairs take a few rounds of
    // one pass each where the sort took hundreds of comparisons its branches mispredicted. The
    // pairs are listed in the order of a, then b, so that of two equal scores the lower index is
    // ahead; the open pairs close up in place, in that order, so that an end's first pair is the
    // first of its highest score met in a pass.
    double *const top = firstPairs_.top;
    const int32_t *const first = firstPairs_.first;
    uint8_t taken[kMaxCandidates];
    std::fill(taken, taken + candCount_, uint8_t{0});
    int open = count;
    for (int round = 0; open > 0 && round < kMatchingRounds; ++round) {
      // The pairs of the ends the last round took dropped, every end's first open pair found.
      // Scores are numbers of at least -0.0, above the start of each end's best. The first round's
      // are known where the lanes listed the pairs.
      if (round > 0 || !firstKnown) {
        std::fill(top, top + candCount_, -std::numeric_limits<double>::infinity());
        int kept = 0;
        for (int q = 0; q < open; ++q) {
          const Pair pr = pairs_[q];
          if (taken[pr.a] | taken[pr.b]) continue;
          pairs_[kept] = pr;
          firstPairs_.Meet(pr, kept++);
        }
        open = kept;
      }
      // A pair first for both its ends, found from its lower end (a) among the ends with an open
      // pair: a few hundred ends where the pairs are thousands. Taken in the order of a; the
      // pairs taken are put in the walk's order below.
      for (int e = 0; e < candCount_; ++e) {
        if (!(top[e] > -std::numeric_limits<double>::infinity())) continue;
        const int32_t q = first[e];
        const Pair &pr = pairs_[q];
        if (pr.a != e || first[pr.b] != q) continue;
        taken[pr.a] = taken[pr.b] = 1;
        cand_[pr.a].used = cand_[pr.b].used = 1;
        best_->pairs[best_->pairCount++] = pr;
      }
    }
    // Pairs left after the rounds (a long chain of ever better pairs takes one a round) are
    // sorted and walked as before; the walk then goes on from where the rounds left it.
    int kept = 0;
    for (int q = 0; q < open; ++q) {
      if (!(taken[pairs_[q].a] | taken[pairs_[q].b])) pairs_[kept++] = pairs_[q];
    }
    count = kept;
  }
  std::sort(pairs_, pairs_ + count, ahead);
  for (int k = 0; k < count; ++k) {
    Candidate &ci = cand_[pairs_[k].a], &cj = cand_[pairs_[k].b];
    if (ci.used || cj.used) continue;
    ci.used = cj.used = 1;
    best_->pairs[best_->pairCount++] = pairs_[k];
  }
  // In the walk's order, as the sorted walk alone takes them.
  if (rounds) std::sort(best_->pairs, best_->pairs + best_->pairCount, ahead);
}

bool Recombiner::Apply() noexcept {
  uint8_t paired[kMaxCandidates];
  std::fill(paired, paired + candCount_, uint8_t{0});
  for (int k = 0; k < best_->pairCount; ++k) {
    const Pair &pr = best_->pairs[k];
    paired[pr.a] = paired[pr.b] = 1;
    if (!JoinEnds(cand_[pr.a].entry, cand_[pr.b].entry)) return false;
  }
  KeepUnpaired(paired);
  return true;
}

void Recombiner::TakeDots() noexcept {
  // Zero-length segments (dots): far ones stay free; close ones are absorbed by a close end of
  // positive length, or the first of them is kept when there is none.
  bool closePositive = false;
  for (int k = 0; k < candCount_; ++k) closePositive |= cand_[k].close && cand_[k].length > 0.0;
  bool keptDot = false;
  for (int k = 0; k < candCount_; ++k) {
    Candidate &c = cand_[k];
    if (c.length > 0.0) continue;
    c.used = 1;
    if (!c.close) continue;
    if (!closePositive && !keptDot) {
      end_[c.entry].link = kKept;
      keptDot = true;
    } else {
      end_[c.entry].link = kConsumed;
    }
  }
}

void Recombiner::KeepUnpaired(const uint8_t *paired) noexcept {
  // Close ends left unpaired are kept as path ends; far ones stay free for later seeds.
  for (int k = 0; k < candCount_; ++k) {
    if (!paired[k] && cand_[k].close && end_[cand_[k].entry].link == kFree &&
        cand_[k].length > 0.0) {
      end_[cand_[k].entry].link = kKept;
    }
  }
}

bool Recombiner::JoinEnds(int x, int y) noexcept {
  end_[x].link = y;
  end_[y].link = x;
  LPicVector &px = end_[x].place, &py = end_[y].place;
  const double mx = 0.5 * (px.x + py.x), my = 0.5 * (px.y + py.y), mz = 0.5 * (px.z + py.z);
  px = py = {mx, my, mz};
  if (HasNormal(x) && HasNormal(y)) {
    if (!nrm_) {
      nrm_ = AllocWork(normalIndexBlock_, entryCount_);
      normals_ = AllocWork(normalBlock_, entryCount_ / 2);
      if (!nrm_ || !normals_) return false;
      std::fill(nrm_, nrm_ + entryCount_, -1);
    }
    const LPicVector &nx = Normal(x), &ny = Normal(y);
    normals_[normalCount_] = {0.5 * (nx.x + ny.x), 0.5 * (nx.y + ny.y), 0.5 * (nx.z + ny.z)};
    nrm_[x] = nrm_[y] = normalCount_++;
  }
  return MergeRepeats(x, y);
}

bool Recombiner::MergeRepeats(int x, int y) noexcept {
  // Ends of one style have one repeat count and one attribute word, which the merge keeps (the
  // larger of two equal limits): most joins, on a path of one style.
  if (end_[x].style == end_[y].style) return true;
  // Copies: a new style may move the table.
  const Style sx = StyleOf(x), sy = StyleOf(y);
  const int32_t repeats = std::max(sx.repeatCount, sy.repeatCount);
  int32_t ax = sx.attributes, ay = sy.attributes;
  MergeLimits(ax, ay);
  const auto give = [&](int e, Style s, int32_t attributes) {
    if (s.repeatCount == repeats && s.attributes == attributes) return true;
    s.repeatCount = repeats;
    s.attributes = attributes;
    const int32_t index = styles_.Intern(s);
    if (index < 0) return false;
    end_[e].style = index;
    return true;
  };
  return give(x, sx, ax) && give(y, sy, ay);
}

int Recombiner::PairsInLanes(const int16_t *live, int liveCount, const int16_t *closeLive,
                             int closeCount) noexcept {
#if defined(VZ_WIDE_LANES)
  PairSide &all = sides_[0], &close = sides_[1];
  const auto put = [&](PairSide &side, int at, int k) {
    const Candidate &c = cand_[k];
    const LPicVector &p = end_[c.entry].place;
    side.x[at] = p.x;
    side.y[at] = p.y;
    side.z[at] = p.z;
    side.dx[at] = c.d.x;
    side.dy[at] = c.d.y;
    side.dz[at] = c.d.z;
    side.length[at] = c.length;
    side.type[at] =
        a_.compareEdgeTypes ? static_cast<double>(StyleOf(c.entry).moveFlags & kEdgeTypeMask) : 0.0;
    side.entry[at] = c.entry;
    side.index[at] = static_cast<int16_t>(k);
    side.close[at] = c.close;
  };
  for (int at = 0; at < liveCount; ++at) put(all, at, live[at]);
  for (int at = 0; at < closeCount; ++at) put(close, at, closeLive[at]);
  const PairRules rules{
      eps_, epsSq_, cosMinAngle_, epsSq_ < kTinyEpsSq, a_.compareEdgeTypes, a_.edgeTypeStrict};
  std::fill(firstPairs_.top, firstPairs_.top + candCount_,
            -std::numeric_limits<double>::infinity());
  return pairLanes_ == 8
             ? LanePairsEight(all, liveCount, close, closeCount, rules, pairs_, firstPairs_)
             : LanePairsFour(all, liveCount, close, closeCount, rules, pairs_, firstPairs_);
#else
  (void)live, (void)liveCount, (void)closeLive, (void)closeCount;
  return 0;
#endif
}

inline void Recombiner::Direct(Candidate &c) noexcept {
  const LPicVector &a = end_[c.entry].place, &b = end_[c.partner].place;
  c.d = {b.x - a.x, b.y - a.y, b.z - a.z};
  c.length = std::sqrt(c.d.x * c.d.x + c.d.y * c.d.y + c.d.z * c.d.z);
  c.hasNormalDir = 0;
  if (a_.useNormalAngle && HasNormal(c.entry) && HasNormal(c.partner)) {
    const LPicVector &na = Normal(c.entry), &nb = Normal(c.partner);
    c.nd = {nb.x - na.x, nb.y - na.y, nb.z - na.z};
    c.normalLength = std::sqrt(c.nd.x * c.nd.x + c.nd.y * c.nd.y + c.nd.z * c.nd.z);
    c.hasNormalDir = 1;
  }
}

inline double Recombiner::ScorePair(const Candidate &ci, const Candidate &cj, bool depth,
                                    double depthScale) const noexcept {
  double w = 1.0;
  if (a_.compareEdgeTypes && (StyleOf(ci.entry).moveFlags & kEdgeTypeMask) !=
                                 (StyleOf(cj.entry).moveFlags & kEdgeTypeMask)) {
    w = a_.edgeTypeStrict ? -1.0 : kWeakEdgeWeight;
  }
  if (w < 0.0) return -1.0;
  if (depth && HasNormal(ci.entry) && HasNormal(cj.entry)) {
    // Ends at the same depth weigh 1, ends a whole depth range apart 1 - depthEpsilon.
    const double h = (Normal(ci.entry).z - Normal(cj.entry).z) * depthScale;
    w = (1.0 - a_.depthEpsilon) + (1.0 - h * h) * a_.depthEpsilon;
    w = std::clamp(w, 0.0, 1.0);
  }
  // Ends too far apart score -w (PairScore's refusal) without the angle.
  const double dSq = DistanceSquared(end_[ci.entry].place, end_[cj.entry].place);
  if (dSq > epsSq_) return -1.0 * w;
  double cos;
  if (ci.hasNormalDir && cj.hasNormalDir) {
    cos = (ci.nd.x * cj.nd.x + ci.nd.y * cj.nd.y + ci.nd.z * cj.nd.z) /
          (ci.normalLength * cj.normalLength);
  } else {
    cos = (ci.d.x * cj.d.x + ci.d.y * cj.d.y + ci.d.z * cj.d.z) / (ci.length * cj.length);
  }
  return PairScore(cos, ci.length, cj.length, dSq) * w;
}

bool Recombiner::JoinTwo() noexcept {
  // The seed (always close) and the near end, in the general steps' order.
  Candidate &c0 = cand_[0], &c1 = cand_[1];
  Direct(c0);
  Direct(c1);
  TakeDots();
  // The one pair, where neither end is a dot and they are not one segment's two ends, taken
  // where it scores above leaving both alone (0).
  uint8_t paired[2] = {0, 0};
  if (!c0.used && !c1.used && c1.partner != c0.entry && ScorePair(c0, c1, false, 0.0) > 0.0) {
    if (!JoinEnds(c0.entry, c1.entry)) return false;
    paired[0] = paired[1] = 1;
  }
  KeepUnpaired(paired);
  return true;
}

bool Recombiner::Join() noexcept {
  for (int n = 0; n < entryCount_; ++n) {
    if (end_[n].link != kFree) continue;
    if (ctx_.abortFlag.load(std::memory_order_relaxed)) return true;
    Gather(n);
    // Depth weighting takes the general road: a weight of one pair alone may still be 0.
    if (candCount_ == 2 && !a_.useDepth && !a_.generalPairs) {
      if (!JoinTwo()) return false;
      continue;
    }
    for (int k = 0; k < candCount_; ++k) Direct(cand_[k]);
    TakeDots();
    // Depth weighting over the free candidates with normals.
    bool depth = false;
    double zlo = 0.0, zhi = 0.0, depthScale = 0.0;
    if (a_.useDepth) {
      bool any = false;
      for (int k = 0; k < candCount_; ++k) {
        const int e = cand_[k].entry;
        if (cand_[k].used || !HasNormal(e)) continue;
        const double z = Normal(e).z;
        zlo = any ? std::min(zlo, z) : z;
        zhi = any ? std::max(zhi, z) : z;
        any = true;
      }
      if (any && zhi - zlo > kDepthRangeMin) {
        depth = true;
        depthScale = 1.0 / (zhi - zlo);
      }
    }
    // Scores only of the pairs a matching may take (a close end, not one segment's two ends): the
    // others are never read.
    // A far end pairs only with a close one: it reads the free close candidates after it, a close
    // end every free candidate after it (the pairs and their order as over all j > i).
    const bool greedy = candCount_ > kExhaustiveLimit;
    int16_t live[kMaxCandidates], closeLive[kMaxCandidates];
    int liveCount = 0, closeCount = 0;
    for (int k = 0; k < candCount_; ++k) {
      if (cand_[k].used) continue;
      live[liveCount++] = static_cast<int16_t>(k);
      if (cand_[k].close) closeLive[closeCount++] = static_cast<int16_t>(k);
    }
    int pairCount = 0;
    int normalDirs = 0;
    for (int at = 0; at < liveCount; ++at) normalDirs += cand_[live[at]].hasNormalDir;
    // In lanes where every pair's weight is that of its edge types alone (no depth, and no pair
    // of two ends with a normals' direction).
    const bool lanes = greedy && pairLanes_ > 1 && !depth && normalDirs < 2;
    if (lanes) pairCount = PairsInLanes(live, liveCount, closeLive, closeCount);
    for (int at = 0, q = 0; !lanes && at < liveCount; ++at) {
      const int i = live[at];
      const Candidate &ci = cand_[i];
      while (q < closeCount && closeLive[q] <= i) ++q;
      const int16_t *js = ci.close ? live + at + 1 : closeLive + q;
      const int jn = ci.close ? liveCount - at - 1 : closeCount - q;
      for (int t = 0; t < jn; ++t) {
        const int j = js[t];
        const Candidate &cj = cand_[j];
        if (cj.partner == ci.entry) continue;
        const double s = ScorePair(ci, cj, depth, depthScale);
        // The exhaustive search reads the scores of i < j (Admissible), the greedy matching the
        // admissible pairs in this order.
        if (!greedy) {
          score_[i * kExhaustiveLimit + j] = s;
        } else if (s >= 0.0) {
          pairs_[pairCount++] = {static_cast<int16_t>(i), static_cast<int16_t>(j), s};
        }
      }
    }
    best_->pairCount = 0;
    best_->score = -1.0;
    if (candCount_ == 2) {
      // What the search finds for two candidates (most seeds of a traced picture): leaving both
      // alone scores 0, so the pair is taken only where it scores above 0 (0 + s is s).
      if (Admissible(0, 1) && score_[1] > 0.0) {
        best_->pairs[0] = {0, 1, score_[1]};
        best_->pairCount = 1;
        best_->score = score_[1];
      }
    } else if (!greedy) {
      work_->pairCount = 0;
      if (a_.plainSearch) {
        Search(0, 0.0);
      } else {
        // The candidates free when the search starts, and each one's admissible later partners
        // (Admissible without the used flags, which the search keeps in its word).
        uint32_t used = 0;
        for (int i = 0; i < candCount_; ++i) {
          pairMask_[i] = 0;
          if (cand_[i].used) {
            used |= uint32_t{1} << i;
            continue;
          }
          for (int j = i + 1; j < candCount_; ++j) {
            const Candidate &ci = cand_[i], &cj = cand_[j];
            if ((ci.close || cj.close) && cj.partner != ci.entry &&
                score_[i * kExhaustiveLimit + j] >= 0.0) {
              pairMask_[i] |= uint32_t{1} << j;
            }
          }
        }
        SearchMasked(used, 0.0);
      }
    } else {
      Greedy(pairCount, lanes);
    }
    if (!Apply()) return false;
  }
  // The search's storage goes before the result is written.
  cellFirstBlock_.Reset();
  cellKeyBlock_.Reset();
  nextBlock_.Reset();
  nextEnd_ = nullptr;
  gridBlock_.Reset();
  return true;
}

// The links as the writing walk reads them, used up in place.
struct OwnLinks {
  EndRecord *end;
  int32_t operator[](int e) const noexcept { return end[e].link; }
  void Consume(int e) noexcept { end[e].link = kConsumed; }
};

// The links as the counting walk reads them, left as they are: the ends it used up are marked in
// a bit each instead (a copy of the links took four bytes an end).
struct MarkedLinks {
  const EndRecord *end;
  uint64_t *used;
  int32_t operator[](int e) const noexcept {
    return (used[e >> 6] >> (e & 63)) & 1 ? kConsumed : end[e].link;
  }
  void Consume(int e) noexcept { used[e >> 6] |= uint64_t{1} << (e & 63); }
};

template <class Links, class Sink>
bool Recombiner::Walk(Links &link, Sink &sink) const noexcept {
  for (int i = 0; i < entryCount_; i += 2) {
    if (link[i] == kConsumed) continue;
    // The chain's free end; a closed chain is cut where the walk came back to i.
    int b = i;
    for (int steps = 0; link[b] >= 0 && steps <= entryCount_; ++steps) {
      const int next = link[b] ^ 1;
      if (next == i) {
        b = i;
        break;
      }
      b = next;
    }
    if (link[b] >= 0) link.Consume(link[b]);
    const int64_t start = sink.Count();
    if (!sink.Add(b)) return false;
    for (;;) {
      link.Consume(b);
      const int s = b ^ 1;
      if (!SamePlace(end_[s].place, sink.LastPlace())) {
        if (!sink.Continue(s)) return false;
      } else {
        sink.Merge(s);
      }
      b = link[s];
      link.Consume(s);
      if (b < 0) break;
      if (!SamePlace(end_[b].place, sink.LastPlace()) && !sink.Add(b)) return false;
    }
    if (!sink.End(start)) return false;
  }
  return true;
}

// The points the walk would write, counted.
struct CountingSink {
  const EndRecord *end;
  int64_t count = 0;
  LPicVector last{};
  int64_t Count() const noexcept { return count; }
  const LPicVector &LastPlace() const noexcept { return last; }
  bool Add(int e) noexcept {
    last = end[e].place;
    ++count;
    return true;
  }
  bool Continue(int e) noexcept { return Add(e); }
  void Merge(int) noexcept {}
  bool End(int64_t start) noexcept {
    if (count - start == 1) ++count;
    return true;
  }
};

// The walk written into the result's block, whose count is already the walk's: the ends as
// points, a far end's move attributes on the point before it, an end at the same place merged into
// the point there; a chain of one point written twice, dark at its last. Each point is a cleared
// point with the end's fields, copied whole.
class Recombiner::WritingSink {
 public:
  WritingSink(const Recombiner &r, LPicPoint *out) noexcept : r_(r), out_(out) {}
  int64_t Count() const noexcept { return count_; }
  // The walk asks only once a chain has its first point.
  LPicVector LastPlace() const noexcept {
    const LPicPoint &last = out_[count_ - 1];
    return {last.x, last.y, last.z};
  }
  bool Add(int e) noexcept {
    r_.MakePoint(e, &pt_);
    Put(pt_);
    return true;
  }
  bool Continue(int e) noexcept {
    r_.MakePoint(e, &pt_);
    LPicPoint &last = out_[count_ - 1];
    last.moveFlags = pt_.moveFlags;
    if (!(pt_.moveFlags & kPicMoveGradient)) last.color = pt_.color;
    Put(pt_);
    return true;
  }
  void Merge(int e) noexcept {
    r_.MakePoint(e, &pt_);
    LPicPoint &last = out_[count_ - 1];
    last.repeatCount = std::max(last.repeatCount, pt_.repeatCount);
    MergeRepeatLimits(last, pt_);
  }
  bool End(int64_t start) noexcept {
    if (count_ - start == 1) Put(out_[count_ - 1]);
    out_[count_ - 1].blank = 1;
    return true;
  }

 private:
  void Put(const LPicPoint &p) noexcept {
    std::memcpy(static_cast<void *>(out_ + count_), &p, sizeof(LPicPoint));
    ++count_;
  }

  const Recombiner &r_;
  LPicPoint *out_;
  int64_t count_ = 0;
  LPicPoint pt_;  // scratch fields cleared
};

bool Recombiner::Output(LPic &out, LPic &input, bool *inPlace) noexcept {
  *inPlace = false;
  (void)out.SetSize(0, kPicGrowBy);
  out.CopyAttributes(attributes_);
  if (entryCount_ == 0) return true;
  // The points counted first: the result's block is made at its size and a result past the
  // picture's bound fails, both before the input's points are freed.
  int64_t count = 0;
  {
    AMem<uint64_t> usedBlock;
    const int64_t words = (int64_t{entryCount_} + 63) / 64;
    uint64_t *used = AllocWork(usedBlock, words);
    if (!used) return false;
    std::fill(used, used + words, uint64_t{0});
    MarkedLinks marked{end_, used};
    CountingSink counting{end_};
    (void)Walk(marked, counting);
    count = counting.count;
  }
  if (count > kMaxPicturePoints) {
    NotePointCapPassed(count);
    return false;
  }
  // With room for an eighth more (its pages made only as written): the overlap passes' splits,
  // which follow, then insert their points within the block (a dense drawing's later passes
  // insert a few per cent of its points) where a picture at exactly its count was copied whole
  // into a fresh block for each.
  const int64_t capacity =
      std::min<int64_t>(count + count / kResultRoomShare + 1, kMaxPicturePoints);
  // A block of that capacity would be mapped on its own, every page of it still to be made (see
  // below): the input's block takes the result without it being asked for, where it can.
  if (capacity >= kPicMappedPoints && WriteInPlace(input, count, capacity)) {
    *inPlace = true;
    return true;
  }
  if (!out.Reserve(capacity)) return false;
  // The count within the block (its step, as Reserve left it, covers the room), the points
  // written in place below: the writing walk makes exactly the points the count walk counted.
  if (count < 1 || !out.SetSize(static_cast<int>(count), out.points.GrowBy()) ||
      out.points.Capacity() < count) {
    return false;
  }
  out.CopyAttributes(attributes_);
  // Where the new block's pages are not made yet (the heap had no free memory for it), the
  // input's block takes the result instead, if it can: its pages are made and mapped already.
  // Where the heap hands out memory it made before, the new block is kept: the input's block is
  // then freed for the steps that follow (a dense drawing's first overlap pass written in place
  // left its block out of the heap's reach and the removal's peak higher).
  // A result under kPrefaultLeastBytes is not asked (its few faults cost less than the question).
  const size_t bytes = sizeof(LPicPoint) * static_cast<size_t>(count);
  if (bytes >= kPrefaultLeastBytes &&
      MissingPageBytes(out.pointData, bytes) >= kPrefaultLeastBytes &&
      WriteInPlace(input, count, capacity)) {
    (void)out.Reset(0, 0);
    *inPlace = true;
    return true;
  }
  (void)input.Reset(0, 0);
  // Made only now, so that the input's points and the result's are not held at once.
  PrefaultArray(out.pointData, count);
  WritingSink writing(*this, out.pointData);
  OwnLinks own{end_};
  return Walk(own, writing);
}

bool Recombiner::WriteInPlace(LPic &input, int64_t count, int64_t capacity) noexcept {
  // Nothing of the input is read after Load, so its block takes the result where no view holds it
  // and it can hold the result: its pages are made and mapped already, where a fresh block's are
  // made on first writing (on a virtual machine the larger part of writing the result, the
  // points' own copying a small one). A block with less than the new block's room keeps the room
  // it has: the splits that follow insert within it where they fit (a late pass inserts a few
  // points into a room of thousands) and make a new picture, as they would without the room,
  // where not.
  if (input.points.BlockShared() || input.points.Capacity() < count) return false;
  capacity = std::min<int64_t>(capacity, input.points.Capacity());
  WritingSink writing(*this, input.pointData);
  OwnLinks own{end_};
  if (!Walk(own, writing)) return false;
  // The count set within the block (each step covers the room, so that nothing moves and nothing
  // can fail), the block cut to the new block's capacity and given the step that block would
  // have: where it has the room, the result as Reserve and SetSize leave it. A cut the allocator
  // refuses keeps the larger block.
  const int32_t n = static_cast<int32_t>(count);
  (void)input.SetSize(n, input.points.Capacity() - n);
  (void)input.points.ResizeBlock(static_cast<int32_t>(capacity));
  (void)input.SetSize(
      n, std::max({kPicGrowBy, static_cast<int32_t>(capacity), input.points.Capacity() - n}));
  input.CopyAttributes(attributes_);
  return true;
}

}  // namespace

bool RecombinePass(LPic &picture, LCvtCtx &context, const LRecombinePassArgs &args) noexcept {
  AMem<Recombiner> block;
  Recombiner *r = block.New(context, args);
  if (!r) return false;
  // Without its grid the pass would write an empty picture: it fails instead.
  if (!r->Load(picture) || !r->Join()) return false;
  LPic out;
  bool inPlace = false;
  if (!r->Output(out, picture, &inPlace)) return false;
  if (!inPlace) ReplacePicture(picture, out);
  return true;
}
