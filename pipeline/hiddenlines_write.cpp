// Writing the picture of hidden-line removal from the pieces of every row, in picture order.
#include "pipeline/hiddenlines_internal.h"

namespace hiddenlines {

template <class Writer>
bool DSHLTree::Emit(Writer &w, bool *pending, bool *wrote, const LPicPoint &s,
                    const DSHLPiece &it) noexcept {
  const LPicColor &c = it.colour;
  LPicPoint a = s, b = s;
  a.x = it.xs;
  a.y = it.ys;
  b.x = it.xe;
  b.y = it.ye;
  a.color = b.color = c;
  a.blank = b.blank = 0;
  const LPicColor &lc = w.Last().color;
  const bool same = lc.r == c.r && lc.g == c.g && lc.b == c.b && lc.index == c.index;
  bool ok = true;
  if (*pending && same) {
    if (*wrote) {
      w.Last().x = it.xe;
      w.Last().y = it.ye;
    } else {
      ok = w.Add(b);
    }
  } else {
    if (*pending) w.Last().blank = 1;
    ok = w.Add(a) && w.Add(b);
  }
  *pending = true;
  *wrote = true;
  return ok;
}

template <class Writer>
bool DSHLTree::WriteMoves(Writer &w, DSHLPieceMerge &pieces, int from, int to) const noexcept {
  const LPicPoint *p = pic_.pointData;
  bool pending = false, copying = false;
  for (int i = from; i < to; ++i) {
    if (Aborted()) return false;
    const bool fillOnly = !p[i].blank && (p[i].pathFlags & kPathFillOnly);
    if (p[i].blank || fillOnly) {
      if (pending) {
        w.Last().blank = 1;
        pending = false;
      }
      if (fillOnly) {
        // Fill-only outlines pass through for overlap removal, which drops them later.
        if (!copying && !w.Add(p[i])) return false;
        copying = true;
        if (!w.Add(p[i + 1])) return false;
      } else if (copying) {
        w.Last().blank = 1;
        copying = false;
      }
      continue;
    }
    if (copying) {
      w.Last().blank = 1;
      copying = false;
    }
    // The pieces of the move: those no higher fill covers are written.
    bool wrote = false;
    for (const DSHLPiece *front; (front = pieces.Front()) && front->seg == i; pieces.Pop()) {
      const DSHLPiece &piece = *front;
      if (piece.visible) {
        if (!Emit(w, &pending, &wrote, p[i], piece)) return false;
      } else if (pending) {
        w.Last().blank = 1;
        pending = false;
      }
    }
  }
  if ((pending || copying) && w.Count() > 0) w.Last().blank = 1;
  return true;
}

// Counts the points a range of moves writes, keeping the last one (the write reads its colour).
class DSHLCountWriter {
 public:
  bool Add(const LPicPoint &p) noexcept {
    last_ = p;
    ++count_;
    return true;
  }
  LPicPoint &Last() noexcept { return last_; }
  int64_t Count() const noexcept { return count_; }

 private:
  LPicPoint last_;
  int64_t count_ = 0;
};

// Writes a range's points into their places in the picture, as many as were counted.
class DSHLSpanWriter {
 public:
  DSHLSpanWriter(LPicPoint *at, int64_t room) noexcept : at_(at), room_(room) {}
  bool Add(const LPicPoint &p) noexcept {
    if (count_ >= room_) return false;
    at_[count_++] = p;
    return true;
  }
  // The last point written (a scratch point while none is: nothing is pending then).
  LPicPoint &Last() noexcept { return count_ > 0 ? at_[count_ - 1] : scratch_; }
  int64_t Count() const noexcept { return count_; }

 private:
  LPicPoint *at_;
  LPicPoint scratch_;
  int64_t room_, count_ = 0;
};

int DSHLTree::WriteInRanges(LPic &out, const DSHLPiece *const *lists, const int64_t *sizes,
                            int listCount, int threads) noexcept {
  const LPicPoint *p = pic_.pointData;
  const int moves = std::max(pic_.pointCount - 1, 0);
  // A range begins at a blank move (or the first): nothing is pending there, and the blank the
  // move would set on the point before it is set by the range before, at its end.
  int start[SplitChunks::kMostThreads + 1];
  start[0] = 0;
  for (int k = 1; k < threads; ++k) {
    int i = std::max(start[k - 1], static_cast<int>(int64_t{moves} * k / threads));
    while (i < moves && !p[i].blank) ++i;
    start[k] = i;
  }
  start[threads] = moves;
  struct Range {
    DSHLPieceMerge pieces;
    int64_t first = 0, count = 0, taken = 0;
    bool ok = true;
  } ranges[SplitChunks::kMostThreads];
  auto rangePieces = [&](int k) {
    DSHLPieceMerge merge;
    auto bySeg = [](const DSHLPiece &a, int seg) { return a.seg < seg; };
    for (int l = 0; l < listCount; ++l) {
      const DSHLPiece *end = lists[l] + sizes[l];
      const DSHLPiece *a = std::lower_bound(lists[l], end, start[k], bySeg);
      const DSHLPiece *b = std::lower_bound(a, end, start[k + 1], bySeg);
      merge.Add(a, b - a);
      ranges[k].taken += b - a;
    }
    return merge;
  };
  auto count = [&](int k) {
    Range &r = ranges[k];
    r.pieces = rangePieces(k);
    DSHLPieceMerge merge = r.pieces;
    DSHLCountWriter w;
    r.ok = WriteMoves(w, merge, start[k], start[k + 1]) && merge.Front() == nullptr;
    r.count = w.Count();
  };
  RunParts(threads, count);
  int64_t total = 0, taken = 0, pieceCount = 0;
  for (int k = 0; k < threads; ++k) {
    if (Aborted()) return 0;
    if (!ranges[k].ok) return -1;  // a piece left in its range: as one thread writes them
    ranges[k].first = total;
    total += ranges[k].count;
    taken += ranges[k].taken;
  }
  for (int l = 0; l < listCount; ++l) pieceCount += sizes[l];
  if (taken != pieceCount) return -1;
  if (total > kMaxPicturePoints) {
    NotePointCapPassed(total);
    return 0;
  }
  if (!out.SetSize(static_cast<int>(total), kPicGrowBy)) return -1;
  out.CopyAttributes(pic_);
  PrefaultArray(out.pointData, total);  // every point is written below
  LPicPoint *to = out.pointData;
  auto write = [&](int k) {
    Range &r = ranges[k];
    DSHLSpanWriter w(to + r.first, r.count);
    r.ok = WriteMoves(w, r.pieces, start[k], start[k + 1]) && w.Count() == r.count;
  };
  RunParts(threads, write);
  for (int k = 0; k < threads; ++k) {
    if (!ranges[k].ok) return 0;
  }
  return 1;
}

bool DSHLTree::Write(LPic &out, DSHLTree *const *others, int count) noexcept {
  const int n = pic_.pointCount;
  if (failed_) return false;
  for (int k = 0; k < count; ++k) {
    if (others[k]->failed_) return false;
    others[k]->FreeMaps();
  }
  subSegs_.Free();
  rowEdges_.Free();
  rowOrder_.Free();
  fills_.Free();
  fillColours_.Free();
  FreeMaps();
  // Each thread sorted its own pieces.
  const DSHLPiece *lists[kMostWalkers] = {pieces_.Data()};
  int64_t sizes[kMostWalkers] = {pieces_.Size()};
  for (int k = 0; k < count; ++k) {
    lists[k + 1] = others[k]->pieces_.Data();
    sizes[k + 1] = others[k]->pieces_.Size();
  }
  // A large picture is written by up to four threads, each range of the moves counted first and
  // then written into its place in a picture made at its size at once.
  const int threads = SplitChunks::Threads(roads_.walkers, n, kCutThreadPoints);
  if (threads > 1) {
    const int written = WriteInRanges(out, lists, sizes, count + 1, threads);
    if (written >= 0) return written > 0 && !failed_;
  }
  DSHLPieceMerge pieces;
  for (int k = 0; k <= count; ++k) pieces.Add(lists[k], sizes[k]);
  PicWriter w(out, pic_);
  w.Reserve(n + n / 4 + 16);
  if (!WriteMoves(w, pieces, 0, std::max(n - 1, 0))) return false;
  return !w.Failed() && !failed_;
}

}  // namespace hiddenlines
