// The roads a hidden-line run can take to the same picture, for the tests that compare them.
#pragma once

#include <cstdint>

#include "picture/engine/lcvtctx.h"
#include "picture/lpic.h"
#include "pipeline/nextsteps.h"

struct HiddenLineRoads {
  // Every slab's visibility swept once the map is built, instead of on the first question about
  // the slab.
  bool eagerVisibility = false;
  // Searches on a slab's border start from the slab's edge that the walk reached, instead of from
  // the link of the slab searched before.
  bool plainBorderSearch = false;
  // Border searches and colour merges walk a slab's linked edges, instead of the copy of the
  // slab's edges in order made when its visibility is swept (searched by halves).
  bool plainSlabScans = false;
  // Colour merges over a slab's copies test every copy the scan passes, instead of only those
  // whose colour could brighten the piece's.
  bool plainMerges = false;
  // A slab's sweep finds the next fill that covers below the topmost one by stepping down through
  // the fills, instead of from a mask of those that cover.
  bool plainVisibilityTop = false;
  // The threads that walk a tiled picture's rows (0: HiddenLineWalkers of the picture's size and
  // the processors this process may use; one map is always walked by one). Up to eight.
  int walkers = 0;
  // The rows handed to the walking threads in turn, instead of those with the most fill edges
  // first (which thread walks a row, and when, leaves every piece as it is).
  bool rowsInTurn = false;
  // The least height of a row of tiles and width of a column, in margins (0: rows and columns
  // are cut by the count of fill edges alone). A tile narrower than its margins shares nearly all
  // of its map with its neighbours, and large drawings cut by count are made of such tiles; a
  // tile much wider than its margins holds more crossing edges than it needs where long fill
  // edges crowd (its map grows with the square of them): two margins weigh the one against the
  // other (docs/decisions.md).
  double tileSpan = 2.0;
  // How many times as high as wide the tiles are cut, about (over the fills' box: fewer rows of
  // more columns). A slab's records are the edges across the whole tile, and a crossing copies
  // all of them: a narrower tile holds fewer where long fill edges crowd, at the price of more
  // margin edges and cuts at the tiles' sides; twice as high as wide weighs the two
  // (docs/decisions.md).
  double tileAspect = 2.0;
};

// The threads that walk a tiled picture's rows when none are asked for: by the fill edges its
// rows' maps are built from (each counted once for every row it reaches), one for small pictures,
// up to four for mid-sized ones and up to eight for the largest, never more than `usable`.
[[nodiscard]] int HiddenLineWalkers(int64_t rowEdges, int usable) noexcept;

// The work hidden-line removal may spend on a picture (kHiddenLinePictureRecords* in nextsteps.h),
// the records past which a single map gives way to tiles and the memory it may hold
// (kHiddenLineBytes*).
struct HiddenLineBudget {
  int64_t perFillEdge = kHiddenLinePictureRecordsPerFillEdge;
  int64_t perInputByte = kHiddenLinePictureRecordsPerInputByte;
  int64_t base = kHiddenLinePictureRecordsBase;
  int64_t singleMapMostRecords = kHiddenLineSingleMapMostRecords;
  int64_t bytesPerInputByte = kHiddenLineBytesPerInputByte;
  int64_t bytesPerFillEdge = kHiddenLineBytesPerFillEdge;
  int64_t bytesBase = kHiddenLineBytesBase;
};

// each x count + base, or INT64_MAX where that would pass it (count and each at least 0): the
// budgets' arithmetic, whose counts come from the input.
[[nodiscard]] int64_t HiddenLineBound(int64_t count, int64_t each, int64_t base) noexcept;

// RemoveHiddenLines (pipeline/nextsteps.h) by the given roads and budget; *spent: the work spent
// (the records of every map built, a single map given up for tiles included, the parts' and the
// walk's steps) and the memory the last run held (parts, maps, pieces and their points).
[[nodiscard]] bool RemoveHiddenLinesBy(LPic &picture, LCvtCtx &context, int64_t maxEdges,
                                       int64_t singleMapRecords, const HiddenLineRoads &roads,
                                       HiddenLineBoundPassed *passed = nullptr,
                                       HiddenLineBudget budget = {},
                                       HiddenLineSpent *spent = nullptr) noexcept;
