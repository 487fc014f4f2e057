// Hidden-line removal over a map of the filled regions. The map is a stack of horizontal slabs;
// in every slab the pieces of the fill edges that cross it span the whole slab and are kept in a
// list ordered by x between two sentinel edges, linked to their neighbours left and right and to
// an edge of the slab above and below near their ends. Fill edges go in one by one: a new edge
// splits the slabs where it starts, where it ends and where it crosses an edge already there, so
// edges never cross inside a slab. A sweep over every slab then gives each interval between two
// edges the topmost fill covering it (by path id, with even-odd or nonzero winding), and every
// drawn segment is walked through the map piece by piece: pieces under a higher fill go.
//
// Positions within o_dshl_epsilon_same of an edge are moved onto it while walking (touch-up), so
// that rounding never puts a point on the wrong side of an edge it lies on.
//
// One map over a whole picture holds every fill edge once per slab it spans, which grows with the
// square of the fills that overlap. A picture whose map would be large is therefore cut into
// tiles (rows by the fill edges' heights, each row into columns by their places), and one small
// map is built per tile from the fill edges near it: within a margin wider than every tolerance
// the walk uses (the colour distance only where a stroke's colour may be merged), cut at the
// margin, and with what lies left of the margin replaced by vertical edges on it that carry the
// same winding (the sweep only counts edges to the left). The drawn segments are cut at the tiles'
// borders and walked tile by tile; their pieces are then written in picture order, where pieces of
// one colour that meet at a border join again. Small pictures keep one map over everything.
//
// The rows of tiles share nothing but what the cut into tiles made (every map, working list and
// piece list is a row's own), so a tiled picture's rows are walked by several threads, each with
// maps of its own, taking the next row not yet taken. A piece keeps its row and its place in the
// walk, and the pieces are put in the order one thread walking the rows in turn gives them: the
// picture comes out the same whatever thread walked a row.
#include "pipeline/hiddenlines.h"

#include "pipeline/hiddenlines_internal.h"

using hiddenlines::DSHLRowQueue;
using hiddenlines::DSHLTree;
using hiddenlines::kMostWalkers;

int HiddenLineWalkers(int64_t rowEdges, int usable) noexcept {
  // A walker costs maps and lists of its own (made fresh: their pages cost CPU) and gains its
  // share of the rows' wall clock. On this stage a small drawing (some 20,000 row edges) gained
  // little past two walkers; mid-sized ones (about 100,000) gained up to four, while six or eight
  // gained nothing there for more CPU; the largest (about a million) still gained from eight
  // against four. So one walker for every 10,000 row edges up to four, and past four one for
  // every 100,000.
  constexpr int64_t kRowEdgesPerWalker = 10000, kRowEdgesPerLateWalker = 100000;
  constexpr int kEarlyWalkers = 4;
  const int64_t early = std::min<int64_t>(kEarlyWalkers, rowEdges / kRowEdgesPerWalker);
  const int64_t late = std::min<int64_t>(kMostWalkers, rowEdges / kRowEdgesPerLateWalker);
  const int64_t want = std::max<int64_t>({1, early, late});
  return static_cast<int>(std::min<int64_t>(want, std::max(usable, 1)));
}

int64_t HiddenLineBound(int64_t count, int64_t each, int64_t base) noexcept {
  if (base < 0 || count < 0 || each < 0) return base;
  if (count > 0 && each > (INT64_MAX - base) / count) return INT64_MAX;
  return each * count + base;
}

bool RemoveHiddenLines(LPic &picture, LCvtCtx &context, int64_t maxEdges, int64_t singleMapRecords,
                       HiddenLineBoundPassed *passed, HiddenLineSpent *spent) noexcept {
  return RemoveHiddenLinesBy(picture, context, maxEdges, singleMapRecords, HiddenLineRoads(),
                             passed, HiddenLineBudget(), spent);
}

bool RemoveHiddenLinesBy(LPic &picture, LCvtCtx &context, int64_t maxEdges,
                         int64_t singleMapRecords, const HiddenLineRoads &roads,
                         HiddenLineBoundPassed *passed, HiddenLineBudget budget,
                         HiddenLineSpent *spent) noexcept {
  HiddenLineSpent spentHere;
  if (!spent) spent = &spentHere;
  // The work and memory of this run, the work of a run before it (a single map given up) kept.
  auto count = [spent](const DSHLTree &t, int64_t allowed) {
    if (allowed != INT64_MAX) spent->work += allowed - std::max<int64_t>(t.RecordsLeft(), 0);
    spent->workBound = allowed;
    spent->bytes = t.AllowedBytes() - t.BytesLeft();
    spent->bytesBound = t.AllowedBytes();
  };
  if (passed) *passed = HiddenLineBoundPassed();
  AMem<DSHLTree> block;
  DSHLTree *tree = block.New(picture, context, maxEdges, singleMapRecords, roads);
  if (!tree) return false;
  tree->SetBudget(budget);
  // What a bound passed tells the caller.
  auto report = [&](DSHLTree::Bound bound) {
    if (!passed || bound == DSHLTree::Bound::kNone) return;
    if (bound == DSHLTree::Bound::kMemory) {
      *passed = HiddenLineBoundPassed{0, tree->FillEdgeCount(),
                                      tree->AllowedBytesByInput() ? context.inputBytes : 0, true,
                                      tree->AllowedBytes()};
      return;
    }
    *passed = bound == DSHLTree::Bound::kPicture
                  ? HiddenLineBoundPassed{tree->Allowed(), tree->FillEdgeCount(),
                                          tree->AllowedByBytes() ? context.inputBytes : 0, true}
                  : HiddenLineBoundPassed{maxEdges, tree->FillEdgeCount(), 0, false};
  };
  if (!tree->Prepare()) {
    count(*tree, tree->Allowed());
    report(tree->BoundPassed());
    return false;
  }
  const int64_t allowed = tree->Allowed();
  // No fill edge hides anything: the picture stays as it is (a stroke-only drawing of millions of
  // points had its rows walked for seconds to the same picture).
  if (tree->FillEdgeCount() == 0) {
    count(*tree, allowed);
    return true;
  }
  // One map, or a single row, is walked by this thread alone.
  int walkers = roads.walkers > 0
                    ? roads.walkers
                    : HiddenLineWalkers(tree->RowEdgeCount(), plat::UsableProcessorCount());
  walkers =
      std::clamp(tree->SingleMap() ? 1 : std::min(walkers, tree->RowCount()), 1, kMostWalkers);
  AMem<DSHLTree> helperBlocks[kMostWalkers - 1];
  DSHLTree *helpers[kMostWalkers - 1] = {};
  int helperCount = 0;
  for (int k = 0; k + 1 < walkers; ++k) {
    DSHLTree *h = helperBlocks[k].New(picture, context, maxEdges, singleMapRecords, roads);
    if (!h) break;  // fewer threads walk the rows
    h->ShareFrom(*tree);
    helpers[helperCount++] = h;
  }
  struct Job {
    DSHLTree *tree;
    DSHLRowQueue *queue;
    int walkers;
    bool ok;
  };
  DSHLRowQueue queue;
  Job jobs[kMostWalkers - 1];
  plat::Thread threads[kMostWalkers - 1];
  for (int k = 0; k < helperCount; ++k) {
    jobs[k] = Job{helpers[k], &queue, helperCount + 1, true};
    // A thread that does not start leaves its rows to the others.
    if (!threads[k].Start(
            [](void *arg) {
              Job &job = *static_cast<Job *>(arg);
              job.ok = job.tree->WalkRows(*job.queue, job.walkers);
            },
            &jobs[k], 0, "vz-hidden-lines")) {
      jobs[k].tree = nullptr;
    }
  }
  bool ok = tree->WalkRows(queue, helperCount + 1);
  DSHLTree::Bound bound = tree->BoundPassed();
  for (int k = 0; k < helperCount; ++k) {
    if (threads[k].IsJoinable() && !threads[k].Join()) ok = false;
    if (jobs[k].tree && !jobs[k].ok) ok = false;
    if (bound == DSHLTree::Bound::kNone) bound = helpers[k]->BoundPassed();
  }
  // The walkers count in batches and may take past what is left: at most the budget was spent.
  count(*tree, allowed);
  if (!ok && bound == DSHLTree::Bound::kSingle && tree->SingleMap() && singleMapRecords > 0 &&
      !context.abortFlag.load(std::memory_order_relaxed)) {
    // The single map was chosen by a count without the crossings, and they made it pass the
    // bound: tiles hold few edges each, and a crossing cuts only its tile.
    for (int k = 0; k < helperCount; ++k) helperBlocks[k].Release();
    block.Release();
    return RemoveHiddenLinesBy(picture, context, maxEdges, 0, roads, passed, budget, spent);
  }
  if (!ok) report(bound);
  LPic out;
  if (!ok || !tree->Write(out, helpers, helperCount)) return false;
  ReplacePicture(picture, out);
  return true;
}
