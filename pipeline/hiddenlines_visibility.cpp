// The sweep of hidden-line removal over a slab: the topmost fill of every interval.
#include "pipeline/hiddenlines_internal.h"

namespace hiddenlines {

// Makes room for the sweep of a slab: each slab is swept when first asked about.
bool DSHLTree::ComputeVisibility() noexcept {
  if (!slots_.Reserve(int64_t{rankCount_} + 1) || !slotBits_.Reserve(rankCount_ / 64 + 1) ||
      !rowOf_.Reserve(edgeCount_))
    return false;
  // Every record is copied at most once (a slab is swept once): room for all of them at once.
  // (Copies serve only the colour merges: a picture with none makes none.)
  rowsRoom_ = merges_ && rows_.Reserve(edgeCount_);
  if (roads_.eagerVisibility) {
    for (int32_t left = firstEdge_; left != kNone; left = E(left).down) {
      if (Aborted()) return false;
      SlabVisibility(slabs_[E(left).slab]);
    }
  }
  return true;
}

void DSHLTree::SlabVisibility(DSHLSlab &slab) noexcept {
  slab.visDone = 1;
  if (!merges_) {
    // No piece's colour is merged: the sweep sets the visibility alone, and no copies are made.
    SlabVisibilitySweep<false>(slab, [](int32_t) {});
    return;
  }
  if (roads_.plainSlabScans) {
    SlabVisibilitySweep<true>(slab, [](int32_t) {});
    return;
  }
  // In the same pass: the copies of its edges (without room for them the links are walked; a
  // slab is swept once per map, so they number at most the map's records, at half a record's
  // size) and the greatest components of the colours strokes take along them.
  const DSHLEdge *const ed = edges_;
  int32_t *const rowOf = rowOf_.Data();
  const LPicColor *const colours = fillColours_.Data();
  const int64_t start = rows_.Size();
  const bool copies = rowsRoom_;
  DSHLRow *const to = rows_.Data() + start;
  int32_t count = 0;
  int32_t r = -1, g = -1, b = -1;
  int32_t met = kNone;  // the last colour read: a run of edges of one fill reads it once
  SlabVisibilitySweep<true>(
      slab, [&](int32_t e) __attribute__((always_inline)) {
        const DSHLEdge &d = ed[e];
        if (copies) {
          to[count] = DSHLRow{d.xlo, d.xhi, d.slope, d.touch, e};
          rowOf[e] = count;
        }
        ++count;
        if (d.touch == kNone || d.touch == met) return;
        met = d.touch;
        const LPicColor &fill = colours[d.touch];
        if (fill.index == -1) return;  // merges pass it by
        r = std::max(r, fill.r);
        g = std::max(g, fill.g);
        b = std::max(b, fill.b);
      });
  slab.touchR = r;
  slab.touchG = g;
  slab.touchB = b;
  if (copies) {
    rows_.Shrink(start + count);
    slab.rowStart = static_cast<int32_t>(start);
    slab.rowCount = count;
  }
}

// One sweep over the slab from left to right: per rank its winding and last edge, and the
// highest rank that covers. Every edge of the slab (sentinels included) goes to keep in order,
// once its visibility (with kTouch, also the colour strokes along it take) is set.
template <bool kTouch, class Keep>
void DSHLTree::SlabVisibilitySweep(DSHLSlab &slab, Keep &&keep) noexcept {
  DSHLEdge *const ed = edges_;
  const int32_t left = slab.left;
  keep(left);
  int32_t e = ed[left].nextX;
  if (rankCount_ > 0) {
    Slot *slots = slots_.Data();
    // Bit i: slots[i].count is not 0 (words up to the one holding slot used). The topmost slot
    // always has its bit, slot 0 (the sentinel's, never changed) too: when the topmost one stops
    // covering, the highest bit left is the slot the plain step down through the slots finds.
    uint64_t *const bits = slotBits_.Data();
    const bool plainTop = roads_.plainVisibilityTop;
    const int32_t *const pathIds = pathIds_;
    slots[0] = {left, 1};
    bits[0] = 1;
    int32_t top = 0, used = 0, words = 1;
    // The path and colour of the interval left of the edge (the sentinel's: below everything).
    int32_t leftPath = INT_MIN, leftColour = kNone;
    for (; e != kNone && ed[e].nextX != kNone; e = ed[e].nextX) {
      DSHLEdge &d = ed[e];
      const int32_t slot = d.rank + 1;
      if (used < slot) {
        for (; used < slot; ++used) slots[used + 1] = {kNone, 0};
        for (; words <= (slot >> 6); ++words) bits[words] = 0;
      }
      Slot &st = slots[slot];
      st.edge = e;
      st.count = d.nonzero ? st.count + (d.upward ? 1 : -1) : (st.count ? 0 : 1);
      const uint64_t bit = uint64_t{1} << (slot & 63);
      if (st.count == 0) {
        bits[slot >> 6] &= ~bit;
        if (plainTop) {
          while (top > 0 && slots[top].count == 0) --top;
        } else if (slot == top) {
          int32_t w = top >> 6;
          while (bits[w] == 0) --w;
          top = 64 * w + 63 - __builtin_clzll(bits[w]);
        }
      } else {
        bits[slot >> 6] |= bit;
        if (slot > top) top = slot;
      }
      d.visRank = top > 0 ? top - 1 : kVisUncovered;
      if constexpr (!kTouch) {
        keep(e);
        continue;
      }
      const int32_t path = d.visRank == kVisUncovered ? 0 : pathIds[d.visRank];
      const int32_t colour = top > 0 ? ed[slots[top].edge].colour : kNone;
      d.touch = path >= leftPath ? colour : leftColour;
      leftPath = path;
      leftColour = colour;
      keep(e);
    }
  }
  for (; e != kNone; e = ed[e].nextX) keep(e);
}

}  // namespace hiddenlines
