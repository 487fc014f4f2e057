// The lit points of a picture entered into the cells of a grid's layout (every cell within a
// radius of the point), each cell's points stored side by side, highest index first: the lists
// LSegmentGrid::BuildFromPoints makes, in compact arrays. Overlap removal reads a point's cell
// from its start for every drawn point of the picture, up to a thousand entries each time: the
// entries' indexes, places (x and y apart from z, which few of them need) sit in arrays of their
// own that are read in order, with no link to follow from one entry to the next.
#pragma once

#include <cstdint>
#include <cstring>

#include "picture/lpic.h"
#include "pipeline/runparts.h"
#include "pipeline/segmentgrid.h"
#include "system/defines/amem.h"

class PointCells {
 public:
  // The points that start or end a lit move, with the layout of `grid` (Init done) and the
  // radius. False when memory runs out. `threads` (up to kMostThreads) fill the cells of a dense
  // layout, each a range of the grid's columns: the arrays are the same whatever the count.
  static constexpr int kMostThreads = kMostPartThreads;
  [[nodiscard]] bool Build(const LSegmentGrid &grid, const LPicPoint *p, int n, double radius,
                           int threads = 1) noexcept;
  // After Build: two flag bits per entry, bit 0 and bit 1 of `flags` in every entry
  // (EightFlags, ChangeFlags). False when memory runs out; the cells are as they were.
  [[nodiscard]] bool KeepFlags(uint8_t flags) noexcept;
  // The entries of the cell with x index cx and y index cy: [*from, *to); false for a cell
  // without any.
  bool Find(int cx, int cy, int32_t *from, int32_t *to) const noexcept;
  // Entry k: its point, its place's x, y and z, as they were when entered. The arrays (and the
  // flags) go on for kPad entries past the last (point 0, place 0, flags 0), so that a set of
  // lanes may be loaded from any entry.
  static constexpr int kPad = 8;
  const int32_t *Index() const noexcept { return index_; }
  const double *X() const noexcept { return x_; }
  const double *Y() const noexcept { return y_; }
  double Z(int32_t k) const noexcept { return z_ ? z_[k] : z0_; }
  // The z of every entry, or null where they all have Z0().
  const double *Zs() const noexcept { return z_; }
  double Z0() const noexcept { return z0_; }
  // Two bits per entry that the caller keeps for the entry's point, the same in all of its
  // entries: a search reads them in order with the entries instead of looking them up by the
  // point. HasFlags: KeepFlags was asked and done.
  bool HasFlags() const noexcept { return planes_ != nullptr; }
  // Flag bit `bit` (0 or 1) of entries k .. k + 7 (any k up to the last entry), from the lowest
  // bit up; entries past the last read 0.
  uint32_t EightFlags(int32_t k, int bit) const noexcept {
    uint16_t w;
    std::memcpy(&w, planes_ + bit * planeBytes_ + (k >> 3), sizeof w);
    return (w >> (k & 7)) & 0xFFu;
  }
  // The entries in [from, to) (one cell's, or a part of one) with flag bit 0 set and bit 1
  // clear, plus those with bit 1 set for which second(k) holds: a count taken 56 entries a
  // step from the bit planes instead of entry by entry.
  template <class Second>
  [[gnu::always_inline]] int32_t CountFlags(int32_t from, int32_t to,
                                            Second &&second) const noexcept {
    int32_t count = 0;
    for (int32_t k = from; k < to; k += kWordEntries) {
      const int32_t take = to - k < kWordEntries ? to - k : kWordEntries;
      const uint64_t keep = (uint64_t{1} << take) - 1;
      const uint64_t first = PlaneWord(k, 0) & keep, other = PlaneWord(k, 1) & keep;
      count += __builtin_popcountll(first & ~other);
      for (uint64_t c = other; c != 0; c &= c - 1) count += second(k + __builtin_ctzll(c)) ? 1 : 0;
    }
    return count;
  }
  // The first entry in [from, to) of one cell whose point is not above `point` (a cell lists
  // its points highest first), or `to`: the entries before it are those of later points.
  int32_t FirstNotAbove(int32_t from, int32_t to, int point) const noexcept {
    if (from >= to) return to;
    // By halves without branches: the comparisons of a search by halves go either way at
    // random, and their branches were mispredicted for most of the time it took.
    const int32_t *at = index_ + from;
    for (int32_t count = to - from; count > 1;) {
      const int32_t half = count / 2;
      at = at[half] > point ? at + half : at;
      count -= half;
    }
    at += *at > point;
    return static_cast<int32_t>(at - index_);
  }
  // The entry of `point` in the cell [from, to) its place lay in when entered (the caller knows
  // the cell is that one), or -1 where it is not kept (not entered, an entry 32,768 or more from
  // its cell's end, a sparse layout, no memory for it): FirstNotAbove(from, to, point) at once.
  // The walk asks each point's own cell for it, mostly a cell not read for a while, where the
  // search by halves took a sixth of the walk's cell search. Kept as the distance from the
  // cell's end: 2 bytes a point, held while the walk runs.
  int32_t OwnEntry(int point, int32_t from, int32_t to) const noexcept {
    if (!own_) return -1;
    const int32_t back = own_[point];
    return back >= 1 && back < kOwnLimit && back <= to - from ? to - back : -1;
  }
  // Sets the bits `set` and clears the bits `clear` (of bits 0 and 1) in every entry of the
  // point, found in the cells of `entered`, the point's place when the cells were built.
  void ChangeFlags(int point, const LPicPoint &entered, uint8_t set, uint8_t clear) noexcept;
  // Every entered point's z is finite: the distance of two entries is then at least that of
  // their x and y (a NaN z, which makes every distance NaN, is not there to spoil it).
  bool FiniteZ() const noexcept { return finiteZ_; }

 private:
  // Flag bit `bit` of entries k .. k + 55 from the lowest bit up (the planes have room for an
  // eight-byte read at any entry's byte).
  static constexpr int32_t kWordEntries = 56;
  // A point's columns of cells: the first in the low 9 bits, how many more above them; its
  // rows so in the upper 16 bits; kNotEntered for a point not entered. The grid has at most
  // kGridMaxCells columns and rows.
  using Columns = uint32_t;
  static constexpr Columns kNotEntered = 0xFFFFFFFF;
  static constexpr int kColumnBits = 9, kMostMoreColumns = 126, kRowShift = 16;
  static_assert(kGridMaxCells <= 1 << kColumnBits);
  // Counts, then places, the entries of the columns [xfrom, xto) of a dense layout, the first of
  // them at `base`: the cells of those columns are written by this call alone. `columns`: every
  // point's columns and rows as the first walk found them, or null to find them again.
  void FillColumns(const LPicPoint *p, int xfrom, int xto, int32_t base,
                   const Columns *columns) noexcept;
  // own_[i]: the distance of i's entry in the cell of its place from that cell's end
  // (1 .. kOwnLimit - 1), kOwnNone for none.
  static constexpr int32_t kOwnLimit = 0x8000;
  static constexpr uint16_t kOwnNone = 0xFFFF;
  uint64_t PlaneWord(int32_t k, int bit) const noexcept {
    uint64_t w;
    std::memcpy(&w, planes_ + bit * planeBytes_ + (k >> 3), sizeof w);
    return w >> (k & 7);
  }
  // The entries ChangeFlags changed last, by the first entry of their cells.
  struct ChangedEntry {
    int32_t from, entry;
  };
  static constexpr int kChangedKept = 4;
  ChangedEntry changed_[kChangedKept] = {};
  int changedKept_ = 0;
  const LSegmentGrid *grid_ = nullptr;
  AMem<int32_t> indexBlock_;
  AMem<uint16_t> ownBlock_;
  uint16_t *own_ = nullptr;
  AMem<double> xyBlock_, zBlock_;
  int32_t *index_ = nullptr;
  // The flags: bit plane 0, then bit plane 1, planeBytes_ each.
  AMem<uint8_t> planeBlock_;
  uint8_t *planes_ = nullptr;
  int64_t planeBytes_ = 0;
  double radius_ = 0;
  int n_ = 0;
  int32_t total_ = 0;  // entries
  double *x_ = nullptr, *y_ = nullptr;
  // Null where every entered point has the same z, z0_ (as in a flat drawing).
  double *z_ = nullptr, z0_ = 0;
  // Dense: the entries of cell cx * ny + cy are [start_[c], start_[c + 1]). Sparse (a grid with
  // many more cells than entries): the occupied cells' numbers (LSegmentGrid::CellOf) in
  // ascending order in cells_, the entries of cells_[k] in [start_[k], start_[k + 1]).
  AMem<int32_t> startBlock_, cellBlock_;
  int32_t *start_ = nullptr, *cells_ = nullptr;
  int32_t cellCount_ = 0;
  bool dense_ = false, finiteZ_ = true;
};
