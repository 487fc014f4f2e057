// The path-order optimiser: the picture cut into its paths, then an order and a direction for each
// path that make the blank moves between paths short (the frame repeats, so the move from the last
// path back to the first counts too). A greedy nearest-neighbour order over a k-d tree of the path
// ends is the start; 2-opt moves and Or-opt moves (chains of one to three paths, each way round),
// both tried at the nearest ends of a path, improve it while a queue of paths still worth a look
// lasts, until no move gains or a limit is reached. The search is deterministic: the same picture
// and parameters give the same order.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "picture/engine/lcvtctx.h"
#include "pipeline/geometry.h"
#include "pipeline/nextsteps.h"
#include "pipeline/picwriter.h"
#include "pipeline/pipeline.h"
#include "system/sysclock.h"

namespace {

// Points of a lead-in before its path.
constexpr int kLeadIn = 2;
// Nearest ends kept per path end for the moves.
constexpr int kNeighbours = 8;
// Longest chain of paths an Or-opt move carries.
constexpr int kMaxChain = 3;
// Queue items between looks at the clock and the abort flag.
constexpr int kCheckEvery = 64;
// Coordinates beyond this (or not finite) are taken at the limit (or 0) by the search, so that
// every distance it compares is a finite number; the points themselves are written unchanged.
constexpr double kCoordinateLimit = 1e12;
// A move must gain more than this share of the picture's extent, well above the rounding of the
// distances, so that the search cannot cycle on equal costs.
constexpr double kMinGainShare = 1e-12;

struct PathEntry {
  int32_t firstIndex;
  int32_t count;
  int32_t group;
  uint8_t leadIn;
  uint8_t closed;
};

// A group's paths hold one fixed range of places in the order; their ends one range of the tree.
struct PathGroup {
  int32_t first, last;     // places
  int32_t treeLo, treeHi;  // ends in the tree, [lo, hi)
};

struct Vec3 {
  double x, y, z;
};

double Clean(double v) noexcept {
  if (!std::isfinite(v)) return 0.0;
  return std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
}

Vec3 CleanPoint(const LPicPoint &p) noexcept {
  return {Clean(p.x), Clean(p.y), Clean(p.z)};
}

// The square Distance takes the root of.
double DistanceSquared(const Vec3 &a, const Vec3 &b) noexcept {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dy * dy + dx * dx + dz * dz;
}

double Distance(const Vec3 &a, const Vec3 &b) noexcept {
  return std::sqrt(DistanceSquared(a, b));
}

double Axis(const Vec3 &v, int axis) noexcept {
  return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}

class PathOrder {
 public:
  PathOrder(const LPic &pic, LCvtCtx &ctx, bool byGroup, uint32_t (*ticks)()) noexcept
      : pic_(pic), ctx_(ctx), byGroup_(byGroup), ticks_(ticks) {
    const double tol = ctx.o_closed_contour_epsilon;
    closedTolSq_ = tol * tol;
  }

  // Paths, groups, the tree of their ends, the neighbour lists and the greedy order.
  [[nodiscard]] bool Load() noexcept;
  // One round: 2-opt and Or-opt moves, each path looked at again while a move at it gains, until
  // no move gains; stops early at the deadline or on abort. True when a move was made.
  bool Improve(uint32_t deadline) noexcept;
  // The greedy order instead when the search ended above it (it cannot in the search's own
  // measure; closed paths are measured there by their first point only), the first path first.
  void Settle() noexcept;
  [[nodiscard]] bool Output(LPic &out) const noexcept;
  double cost = 0.0;

 private:
  // Path ends: 2 id is the first point, 2 id + 1 the last; a closed path counts its first point
  // for both, so that its direction never matters to the search.
  int InEnd(int id) const noexcept { return 2 * id + rev_[id]; }
  int OutEnd(int id) const noexcept { return 2 * id + 1 - rev_[id]; }
  double D(int e, int f) const noexcept { return Distance(ends_[e], ends_[f]); }
  int Succ(int id) const noexcept { return tour_[pos_[id] + 1 == n_ ? 0 : pos_[id] + 1]; }
  int Pred(int id) const noexcept { return tour_[pos_[id] == 0 ? n_ - 1 : pos_[id] - 1]; }
  int Wrap(int p) const noexcept { return p >= n_ ? p - n_ : (p < 0 ? p + n_ : p); }
  bool Aborted() const noexcept { return ctx_.abortFlag.load(std::memory_order_relaxed); }
  double TotalCost() const noexcept;
  double RealCost(const int32_t *tour, const uint8_t *rev) const noexcept;

  void BuildTree(int lo, int hi) noexcept;
  struct Query {
    Vec3 at;
    double place[3];  // at, by axis
    int path;
    int count;
    int found[kNeighbours];
    double dist[kNeighbours];  // squared, ascending
  };
  struct Offsets {
    double v[3];
  };
  void Nearest(Query &q, int lo, int hi, double box, Offsets offset) const noexcept;
  int NearestAlive(const Vec3 &at, int lo, int hi) const noexcept;
  void Remove(int end, int lo, int hi) noexcept;
  void Greedy() noexcept;

  void Push(int id) noexcept;
  void ReverseSpan(int start, int len) noexcept;
  void Reverse2Opt(int i, int j) noexcept;
  bool TryTwoOpt(int a) noexcept;
  bool TryOrOpt(int a) noexcept;
  void MoveChain(int at, int len, int c, bool reversed) noexcept;
  bool InChain(int id, int at, int len) const noexcept {
    const int d = Wrap(pos_[id] - at);
    return d < len;
  }

  const LPic &pic_;
  LCvtCtx &ctx_;
  const bool byGroup_;
  uint32_t (*const ticks_)();
  double closedTolSq_ = 0.0;
  double minGain_ = 0.0;
  int n_ = 0;
  int groupCount_ = 0;
  bool free_ = true;  // one group: moves may wrap round the end of the order
  AMem<PathEntry> entryBlock_;
  AMem<PathGroup> groupBlock_;
  AMem<Vec3> endBlock_;
  AMem<double> splitBlock_;
  AMem<int32_t> intBlock_;
  AMem<uint8_t> byteBlock_;
  PathEntry *entries_ = nullptr;
  PathGroup *groups_ = nullptr;
  Vec3 *ends_ = nullptr;
  Vec3 *nodes_ = nullptr;    // the ends' places in tree order, for the searches
  double *split_ = nullptr;  // each node's place on the axis it splits its span along
  // Tree of ends: tree_ the ends in k-d order, axis_/alive_ per tree node, treePos_ per end.
  int32_t *tree_ = nullptr, *alive_ = nullptr, *treePos_ = nullptr;
  int32_t *near_ = nullptr;  // kNeighbours ends per end, nearest first, -1 past the last
  int32_t *tour_ = nullptr, *pos_ = nullptr, *greedy_ = nullptr, *queue_ = nullptr;
  uint8_t *axis_ = nullptr, *rev_ = nullptr, *greedyRev_ = nullptr, *queued_ = nullptr;
  int queueHead_ = 0, queueSize_ = 0;
};

bool PathOrder::Load() noexcept {
  const int n = pic_.pointCount;
  const LPicPoint *p = pic_.pointData;
  // Paths: count first, then fill, so that the table is one block.
  for (int pass = 0; pass < 2; ++pass) {
    int count = 0;
    int a = 0;
    while (a < n) {
      while (a < n && p[a].blank && !p[a].flag2) ++a;
      if (a >= n) break;
      bool leadIn = false;
      if (p[a].flag2) {
        // A lead-in needs its path behind it; one at the very end of the picture has none.
        if (a + kLeadIn > n - 1) break;
        leadIn = true;
        a += kLeadIn;
      }
      // The path runs to the first point that is dark or starts the next lead-in.
      int e = a;
      while (e < n - 1 && !p[e].blank && !(e > a && p[e].flag2)) ++e;
      if (e - a + 1 >= 2) {
        if (pass == 1) {
          const bool closed = PointDistanceSquared(p[a], p[e]) < closedTolSq_;
          entries_[count] = {a, e - a + 1, 0, static_cast<uint8_t>(leadIn),
                             static_cast<uint8_t>(closed)};
        }
        ++count;
      }
      if (e >= n - 1) break;
      a = e;
    }
    if (pass == 0) {
      n_ = count;
      if (count == 0) return true;
      entries_ = AllocWork(entryBlock_, count);
      if (!entries_) return false;
    }
  }
  // Groups: runs of paths whose first points have equal groups, in the order loaded.
  groupCount_ = 1;
  if (byGroup_) {
    for (int k = 1; k < n_; ++k) {
      if (p[entries_[k].firstIndex].group != p[entries_[k - 1].firstIndex].group) ++groupCount_;
    }
  }
  free_ = groupCount_ == 1;
  groups_ = AllocWork(groupBlock_, groupCount_);
  ends_ = AllocWork(endBlock_, int64_t{4} * n_);
  split_ = AllocWork(splitBlock_, int64_t{2} * n_);
  const int64_t ints = int64_t{2} * n_ * (3 + kNeighbours) + int64_t{4} * n_;
  int32_t *ints0 = AllocWork(intBlock_, ints);
  uint8_t *bytes = AllocWork(byteBlock_, int64_t{2} * n_ + int64_t{3} * n_);
  if (!groups_ || !ends_ || !split_ || !ints0 || !bytes) return false;
  nodes_ = ends_ + 2 * n_;
  tree_ = ints0;
  alive_ = tree_ + 2 * n_;
  treePos_ = alive_ + 2 * n_;
  near_ = treePos_ + 2 * n_;
  tour_ = near_ + int64_t{2} * n_ * kNeighbours;
  pos_ = tour_ + n_;
  greedy_ = pos_ + n_;
  queue_ = greedy_ + n_;
  axis_ = bytes;
  rev_ = axis_ + 2 * n_;
  greedyRev_ = rev_ + n_;
  queued_ = greedyRev_ + n_;
  std::memset(bytes, 0, static_cast<size_t>(5) * n_);

  double extent = 0.0;
  int g = 0;
  int treeCount = 0;
  groups_[0] = {0, -1, 0, 0};
  for (int k = 0; k < n_; ++k) {
    PathEntry &e = entries_[k];
    if (k > 0 && byGroup_ && p[e.firstIndex].group != p[entries_[k - 1].firstIndex].group) {
      groups_[g].treeHi = treeCount;
      groups_[++g] = {0, -1, treeCount, 0};
    }
    e.group = g;
    const Vec3 a = CleanPoint(p[e.firstIndex]);
    const Vec3 b = e.closed ? a : CleanPoint(p[e.firstIndex + e.count - 1]);
    ends_[2 * k] = a;
    ends_[2 * k + 1] = b;
    for (const Vec3 &v : {a, b}) {
      extent =
          std::fmax(extent, std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z))));
    }
    treePos_[2 * k] = treePos_[2 * k + 1] = -1;
    tree_[treeCount++] = 2 * k;
    if (!e.closed) tree_[treeCount++] = 2 * k + 1;
  }
  groups_[g].treeHi = treeCount;
  minGain_ = kMinGainShare * (1.0 + extent);

  for (int k = 0; k < groupCount_; ++k) BuildTree(groups_[k].treeLo, groups_[k].treeHi);
  for (int k = 0; k < treeCount; ++k) {
    treePos_[tree_[k]] = k;
    nodes_[k] = ends_[tree_[k]];
    split_[k] = Axis(nodes_[k], axis_[k]);
  }

  // The nearest ends of every end, among the ends of its own group; asked in the tree's order, so
  // that one query finds the nodes of the last in the cache.
  for (int k = 0; k < int64_t{2} * n_ * kNeighbours; ++k) near_[k] = -1;
  for (int t = 0; t < treeCount; ++t) {
    const int end = tree_[t];
    const PathGroup &grp = groups_[entries_[end >> 1].group];
    Query q;
    q.at = nodes_[t];
    q.place[0] = q.at.x;
    q.place[1] = q.at.y;
    q.place[2] = q.at.z;
    q.path = end >> 1;
    q.count = 0;
    Nearest(q, grp.treeLo, grp.treeHi, 0.0, Offsets{{0.0, 0.0, 0.0}});
    std::memcpy(near_ + int64_t{end} * kNeighbours, q.found, sizeof(int32_t) * q.count);
  }
  Greedy();
  cost = TotalCost();
  return true;
}

// The implicit k-d tree of ends lo..hi-1: the middle one splits the rest on the axis along which
// they spread most.
void PathOrder::BuildTree(int lo, int hi) noexcept {
  if (hi - lo <= 0) return;
  Vec3 mn = ends_[tree_[lo]], mx = mn;
  for (int k = lo + 1; k < hi; ++k) {
    const Vec3 &v = ends_[tree_[k]];
    mn = {std::fmin(mn.x, v.x), std::fmin(mn.y, v.y), std::fmin(mn.z, v.z)};
    mx = {std::fmax(mx.x, v.x), std::fmax(mx.y, v.y), std::fmax(mx.z, v.z)};
  }
  const double sx = mx.x - mn.x, sy = mx.y - mn.y, sz = mx.z - mn.z;
  const int axis = sx >= sy && sx >= sz ? 0 : (sy >= sz ? 1 : 2);
  const int mid = lo + (hi - lo) / 2;
  std::nth_element(tree_ + lo, tree_ + mid, tree_ + hi, [this, axis](int32_t a, int32_t b) {
    const double va = Axis(ends_[a], axis), vb = Axis(ends_[b], axis);
    return va < vb || (va == vb && a < b);
  });
  axis_[mid] = static_cast<uint8_t>(axis);
  alive_[mid] = hi - lo;
  BuildTree(lo, mid);
  BuildTree(mid + 1, hi);
}

// The kNeighbours ends nearest the query's place, other paths' only. box: the squared distance
// from the place to the box of the nodes lo..hi-1, offset its part along each axis.
void PathOrder::Nearest(Query &q, int lo, int hi, double box, Offsets offset) const noexcept {
  while (hi - lo > 0) {
    const int mid = lo + (hi - lo) / 2;
    const Vec3 &v = nodes_[mid];
    const int e = tree_[mid];
    if ((e >> 1) != q.path) {
      const double dx = q.at.x - v.x, dy = q.at.y - v.y, dz = q.at.z - v.z;
      const double d = dx * dx + dy * dy + dz * dz;
      if (q.count < kNeighbours || d < q.dist[q.count - 1]) {
        int k = q.count < kNeighbours ? q.count++ : kNeighbours - 1;
        for (; k > 0 && q.dist[k - 1] > d; --k) {
          q.dist[k] = q.dist[k - 1];
          q.found[k] = q.found[k - 1];
        }
        q.dist[k] = d;
        q.found[k] = e;
      }
    }
    const int axis = axis_[mid];
    const double diff = q.place[axis] - split_[mid];
    // The far side: its box is at least diff away along this axis.
    const double old = offset.v[axis];
    const double farBox = box - old * old + diff * diff;
    Offsets farOffset = offset;
    farOffset.v[axis] = diff;
    const int farLo = diff < 0 ? mid + 1 : lo, farHi = diff < 0 ? hi : mid;
    // The near side first (an empty one asks nothing), then the far one by looping on.
    if (diff < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
    if (hi - lo > 0) Nearest(q, lo, hi, box, offset);
    if (q.count < kNeighbours || farBox < q.dist[q.count - 1]) {
      lo = farLo;
      hi = farHi;
      box = farBox;
      offset = farOffset;
    } else {
      return;
    }
  }
}

// The nearest end still in the tree lo..hi-1, or -1.
int PathOrder::NearestAlive(const Vec3 &at, int lo, int hi) const noexcept {
  int best = -1;
  double bestD = 0.0, bestSq = 0.0;
  // Depth-first by hand: the tree may be deep on unlucky inputs, and this runs once per path.
  struct Span {
    int32_t lo, hi;
    double bound;
  };
  // A span is passed over when it is empty, every end in it is gone, or its bound is no less than
  // the best root; the ends gone and the spans stay as they are during a search, and the best
  // root only falls, so a span found so when it is made is left out of the stack at once.
  auto passed = [&](const Span &s) {
    return s.hi - s.lo <= 0 || alive_[s.lo + (s.hi - s.lo) / 2] == 0 ||
           (best >= 0 && s.bound >= bestD);
  };
  Span stack[128];
  int top = 0;
  if (!passed(Span{lo, hi, 0.0})) stack[top++] = {lo, hi, 0.0};
  while (top > 0) {
    const Span s = stack[--top];
    if (best >= 0 && s.bound >= bestD) continue;
    const int mid = s.lo + (s.hi - s.lo) / 2;
    const int e = tree_[mid];
    if (treePos_[e] >= 0) {
      // A larger square has a root at least as large (the root rounds monotonically), which wins
      // only as a tie with a lower end: no root is taken for the rest.
      const double sq = DistanceSquared(at, nodes_[mid]);
      if (best < 0 || sq <= bestSq || e < best) {
        const double d = std::sqrt(sq);
        if (best < 0 || d < bestD || (d == bestD && e < best)) best = e, bestD = d, bestSq = sq;
      }
    }
    const double diff = Axis(at, axis_[mid]) - split_[mid];
    // Every place is finite (CleanPoint): the larger of two needs no call.
    const double size = diff < 0 ? -diff : diff;
    const double farBound = s.bound > size ? s.bound : size;
    const Span nearSide = diff < 0 ? Span{s.lo, mid, s.bound} : Span{mid + 1, s.hi, s.bound};
    const Span farSide = diff < 0 ? Span{mid + 1, s.hi, farBound} : Span{s.lo, mid, farBound};
    if (top + 2 > 128) {
      // Deeper than any balanced tree of 32-bit counts; cannot happen, but stay in bounds.
      continue;
    }
    if (!passed(farSide)) stack[top++] = farSide;
    if (!passed(nearSide)) stack[top++] = nearSide;
  }
  return best;
}

// Takes the end out of the tree lo..hi-1 (treePos_ -1 marks it gone).
void PathOrder::Remove(int end, int lo, int hi) noexcept {
  const int at = treePos_[end];
  if (at < 0) return;
  for (;;) {
    const int mid = lo + (hi - lo) / 2;
    --alive_[mid];
    if (at == mid) break;
    if (at < mid) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  treePos_[end] = -1;
}

// From the first path, drawn as loaded, always on to the nearest free end of the group being
// drawn; the groups follow one another in their loaded order.
void PathOrder::Greedy() noexcept {
  int g = 0;
  auto take = [this](int id, int place) {
    tour_[place] = id;
    pos_[id] = place;
    const PathGroup &grp = groups_[entries_[id].group];
    Remove(2 * id, grp.treeLo, grp.treeHi);
    Remove(2 * id + 1, grp.treeLo, grp.treeHi);
  };
  rev_[0] = 0;
  take(0, 0);
  groups_[0].first = 0;
  for (int k = 1; k < n_; ++k) {
    while (true) {
      const PathGroup &grp = groups_[g];
      if (grp.treeHi > grp.treeLo && alive_[grp.treeLo + (grp.treeHi - grp.treeLo) / 2] > 0) break;
      groups_[g].last = k - 1;
      ++g;
      groups_[g].first = k;
    }
    const PathGroup &grp = groups_[g];
    const int end = NearestAlive(ends_[OutEnd(tour_[k - 1])], grp.treeLo, grp.treeHi);
    const int id = end >> 1;
    rev_[id] = static_cast<uint8_t>((end & 1) && !entries_[id].closed);
    take(id, k);
  }
  groups_[g].last = n_ - 1;
  std::memcpy(greedy_, tour_, sizeof(int32_t) * n_);
  std::memcpy(greedyRev_, rev_, static_cast<size_t>(n_));
}

double PathOrder::TotalCost() const noexcept {
  double c = 0.0;
  for (int k = 0; k < n_; ++k) c += D(OutEnd(tour_[k]), InEnd(tour_[k + 1 == n_ ? 0 : k + 1]));
  return c;
}

// The blank travel as drawn: closed paths end at their own last point.
double PathOrder::RealCost(const int32_t *tour, const uint8_t *rev) const noexcept {
  double c = 0.0;
  for (int k = 0; k < n_; ++k) {
    const PathEntry &a = entries_[tour[k]];
    const PathEntry &b = entries_[tour[k + 1 == n_ ? 0 : k + 1]];
    const bool ra = rev[tour[k]] && !a.closed;
    const bool rb = rev[tour[k + 1 == n_ ? 0 : k + 1]] && !b.closed;
    const LPicPoint &from = pic_.pointData[ra ? a.firstIndex : a.firstIndex + a.count - 1];
    const LPicPoint &to = pic_.pointData[rb ? b.firstIndex + b.count - 1 : b.firstIndex];
    c += Distance(CleanPoint(from), CleanPoint(to));
  }
  return c;
}

void PathOrder::Push(int id) noexcept {
  if (queued_[id]) return;
  queued_[id] = 1;
  queue_[Wrap(queueHead_ + queueSize_)] = id;
  ++queueSize_;
}

// Places start .. start+len-1 (wrapping) in reverse order, each open path the other way round.
void PathOrder::ReverseSpan(int start, int len) noexcept {
  auto turn = [this](int place) {
    const int id = tour_[place];
    pos_[id] = place;
    rev_[id] ^= static_cast<uint8_t>(!entries_[id].closed);
  };
  if (start + len <= n_) {
    std::reverse(tour_ + start, tour_ + start + len);
    for (int k = start; k < start + len; ++k) turn(k);
    return;
  }
  for (int a = start, b = Wrap(start + len - 1), k = 0; k < len / 2; ++k) {
    std::swap(tour_[a], tour_[b]);
    a = a + 1 == n_ ? 0 : a + 1;
    b = b == 0 ? n_ - 1 : b - 1;
  }
  for (int k = 0, a = start; k < len; ++k, a = a + 1 == n_ ? 0 : a + 1) turn(a);
}

// The 2-opt move that reverses places i..j (taken round the end of the order when j < i);
// reversing the other places j+1..i-1 instead gives the same frame drawn the other way round, so
// the shorter stretch is taken. By group, i and j are not wrapped, and the stretch that does not
// run round the end is the one inside the group.
void PathOrder::Reverse2Opt(int i, int j) noexcept {
  if (free_) {
    i = Wrap(i);
    j = Wrap(j);
    const int len = Wrap(j - i) + 1;
    if (2 * len > n_) {
      ReverseSpan(Wrap(j + 1), n_ - len);
    } else {
      ReverseSpan(i, len);
    }
  } else if (i <= j) {
    ReverseSpan(i, j - i + 1);
  } else {
    ReverseSpan(j + 1, i - j - 1);
  }
}

// A 2-opt move at one of the two joins of path a: its end is joined to a near end y of path c
// (both leaving ends, or both entering ends), and the two ends they were joined to take each
// other.
bool PathOrder::TryTwoOpt(int a) noexcept {
  for (int side = 0; side < 2; ++side) {
    const bool out = side == 0;
    const int x = out ? OutEnd(a) : InEnd(a);
    const int b = out ? Succ(a) : Pred(a);
    const int xn = out ? InEnd(b) : OutEnd(b);
    const double d1 = D(x, xn);
    const int32_t *list = near_ + int64_t{x & ~static_cast<int>(entries_[a].closed)} * kNeighbours;
    for (int k = 0; k < kNeighbours && list[k] >= 0; ++k) {
      const int y = list[k];
      const double g1 = d1 - D(x, y);
      if (g1 <= minGain_) break;
      const int c = y >> 1;
      if (!entries_[c].closed && y != (out ? OutEnd(c) : InEnd(c))) continue;
      const int cn = out ? Succ(c) : Pred(c);
      const int yn = out ? InEnd(cn) : OutEnd(cn);
      const double gain = g1 + D(y, yn) - D(xn, yn);
      if (gain <= minGain_) continue;
      if (out) {
        Reverse2Opt(pos_[a] + 1, pos_[c]);
      } else {
        Reverse2Opt(pos_[a], pos_[c] - 1);
      }
      for (int id : {a, b, c, cn}) Push(id);
      return true;
    }
  }
  return false;
}

// Moves the chain of places at .. at+len-1 between path c and the path after it, turned round
// when reversed; the places between shift by len, on the shorter side (by group, on the side
// inside the group).
void PathOrder::MoveChain(int at, int len, int c, bool reversed) noexcept {
  int32_t chain[kMaxChain];
  for (int k = 0; k < len; ++k) chain[k] = tour_[Wrap(at + k)];
  const int d = Succ(c);
  const int forwardCount = Wrap(pos_[c] - Wrap(at + len)) + 1;  // places after the chain to c
  const int backwardCount = Wrap(at - 1 - pos_[d]) + 1;         // places from d to the chain
  bool forward;
  if (free_) {
    forward = forwardCount <= backwardCount;
  } else {
    forward = entries_[c].group == entries_[chain[0]].group && pos_[c] > at;
  }
  int start;
  if (forward) {
    for (int k = 0, p = Wrap(at + len); k < forwardCount; ++k, p = Wrap(p + 1)) {
      const int id = tour_[p];
      const int to = Wrap(p - len);
      tour_[to] = id;
      pos_[id] = to;
    }
    start = Wrap(at + forwardCount);
  } else {
    for (int k = 0, p = Wrap(at - 1); k < backwardCount; ++k, p = Wrap(p - 1)) {
      const int id = tour_[p];
      const int to = Wrap(p + len);
      tour_[to] = id;
      pos_[id] = to;
    }
    start = Wrap(at - backwardCount);
  }
  for (int k = 0; k < len; ++k) {
    const int id = chain[reversed ? len - 1 - k : k];
    const int to = Wrap(start + k);
    tour_[to] = id;
    pos_[id] = to;
    if (reversed && !entries_[id].closed) rev_[id] ^= 1;
  }
}

// An Or-opt move of the chain of one to three paths that starts with path a: taken out, and put
// back between two paths near one of its ends, either way round.
bool PathOrder::TryOrOpt(int a) noexcept {
  const int at = pos_[a];
  for (int len = 1; len <= kMaxChain; ++len) {
    if (n_ < len + 3) break;
    const int last = at + len - 1;
    if (!free_ && last > groups_[entries_[a].group].last) break;
    const int s = a, e = tour_[Wrap(last)];
    const int p = Pred(s), q = Succ(e);
    const int sIn = InEnd(s), eOut = OutEnd(e);
    const double g0 = D(OutEnd(p), sIn) + D(eOut, InEnd(q)) - D(OutEnd(p), InEnd(q));
    if (g0 <= minGain_) continue;
    for (int side = 0; side < 2; ++side) {
      const int x = side == 0 ? sIn : eOut;
      const int32_t *list =
          near_ + int64_t{x & ~static_cast<int>(entries_[x >> 1].closed)} * kNeighbours;
      for (int k = 0; k < kNeighbours && list[k] >= 0; ++k) {
        const int y = list[k];
        if (D(x, y) >= g0) break;
        const int c = y >> 1;
        if (InChain(c, at, len)) continue;
        const bool closed = entries_[c].closed;
        // y leaving c: the chain goes after c; y entering c: before c. Which way round follows
        // from which end of the chain y is near.
        for (int role = 0; role < 2; ++role) {
          const bool leaving = role == 0;
          if (!closed && y != (leaving ? OutEnd(c) : InEnd(c))) continue;
          const int left = leaving ? c : Pred(c);
          const int right = leaving ? Succ(c) : c;
          if (InChain(left, at, len) || InChain(right, at, len)) continue;
          const bool reversed = (side == 0) == leaving ? false : true;
          const int lOut = OutEnd(left), rIn = InEnd(right);
          const double added = reversed ? D(lOut, eOut) + D(sIn, rIn) : D(lOut, sIn) + D(eOut, rIn);
          const double gain = g0 + D(lOut, rIn) - added;
          if (gain <= minGain_) continue;
          MoveChain(at, len, left, reversed);
          for (int id : {p, q, s, e, left, right}) Push(id);
          return true;
        }
      }
    }
  }
  return false;
}

bool PathOrder::Improve(uint32_t deadline) noexcept {
  if (n_ < 3) return false;
  bool moved = false;
  queueHead_ = 0;
  queueSize_ = 0;
  std::memset(queued_, 0, static_cast<size_t>(n_));
  for (int k = 0; k < n_; ++k) Push(tour_[k]);
  for (int looks = 0; queueSize_ > 0; ++looks) {
    if (looks % kCheckEvery == 0 && (Aborted() || static_cast<int32_t>(ticks_() - deadline) >= 0)) {
      break;
    }
    const int a = queue_[queueHead_];
    queueHead_ = Wrap(queueHead_ + 1);
    --queueSize_;
    queued_[a] = 0;
    if (TryTwoOpt(a) || TryOrOpt(a)) {
      moved = true;
      Push(a);
    }
  }
  cost = TotalCost();
  return moved;
}

void PathOrder::Settle() noexcept {
  if (n_ == 0) return;
  if (free_) {
    // The first path leads again, drawn as loaded: the frame turned round where it is not.
    if (rev_[0]) {
      for (int k = 0; k < n_; ++k) {
        if (!entries_[k].closed) rev_[k] ^= 1;
      }
      std::reverse(tour_, tour_ + n_);
    }
    std::rotate(tour_, std::find(tour_, tour_ + n_, 0), tour_ + n_);
    for (int k = 0; k < n_; ++k) pos_[tour_[k]] = k;
  }
  if (RealCost(tour_, rev_) > RealCost(greedy_, greedyRev_)) {
    std::memcpy(tour_, greedy_, sizeof(int32_t) * n_);
    std::memcpy(rev_, greedyRev_, static_cast<size_t>(n_));
    for (int k = 0; k < n_; ++k) pos_[tour_[k]] = k;
  }
  cost = TotalCost();
}

bool PathOrder::Output(LPic &out) const noexcept {
  int64_t total = 0;
  for (int k = 0; k < n_; ++k) total += entries_[k].count + (entries_[k].leadIn ? kLeadIn : 0);
  if (!out.SetSize(0, static_cast<int>(total > 0 ? total : kPicGrowBy))) return false;
  out.CopyAttributes(pic_);
  const LPicPoint *p = pic_.pointData;
  for (int k = 0; k < n_; ++k) {
    const int id = tour_[k];
    const PathEntry &e = entries_[id];
    if (e.leadIn) out.AppendPoints(p + e.firstIndex - kLeadIn, kLeadIn);
    // A closed path is always written in the direction it was loaded.
    if (rev_[id] && !e.closed) {
      out.AppendReversed(p + e.firstIndex, e.count);
    } else {
      out.AppendPoints(p + e.firstIndex, e.count);
    }
    // Whatever follows now, the path's last move is dark.
    if (out.pointCount > 0) out.pointData[out.pointCount - 1].blank = 1;
  }
  return out.pointCount == total;
}

}  // namespace

bool OptimizePathOrder(LPic &picture, LCvtCtx &context, bool byGroup,
                       const LPipelineEnv &env) noexcept {
  uint32_t (*ticks)() = env.ticks ? env.ticks : &GetSysTicks;
  // The paths are read from the picture itself: it changes only when the new one is complete.
  PathOrder order(picture, context, byGroup, ticks);
  if (!order.Load()) return false;
  double cost = order.cost;
  const uint32_t t0 = ticks();
  const int32_t timeout = context.o_optimize_timeout;
  const int32_t step = std::min(context.o_optimize_timeout_step, timeout);
  int fails = 0;
  for (;;) {
    const double old = cost;
    // The round ends at its own limit or at the step's, whichever comes first.
    const uint32_t now = ticks();
    const int32_t left = timeout - static_cast<int32_t>(now - t0);
    const bool moved =
        order.Improve(now + static_cast<uint32_t>(std::max(0, std::min(step, left))));
    cost = order.cost;
    if (context.abortFlag.load(std::memory_order_relaxed)) break;
    if (old * context.o_optimize_improvement > cost) {
      fails = 0;
    } else {
      ++fails;
    }
    if (fails >= context.o_optimize_fails) break;
    // No move gained: every further round would find the same.
    if (!moved) break;
    if (static_cast<int32_t>(ticks() - t0) >= timeout) break;
  }
  order.Settle();
  LPic out;
  if (!order.Output(out)) return false;
  ReplacePicture(picture, out);
  return true;
}
