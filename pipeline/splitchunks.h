// Searches that find split records over chunks of a picture, taken in turn by several threads,
// each thread with a list of its own; the lists are joined in the chunks' order afterwards, so
// that the records come out as one thread searching the chunks in turn finds them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include "pipeline/overlapmatch.h"
#include "pipeline/picwriter.h"
#include "pipeline/runparts.h"
#include "platform/posix/thread.h"

class SplitChunks {
 public:
  // RunParts's limit: the steps that size their per-thread arrays by this and hand the parts to
  // RunParts (the fill edges' ranges of hidden-line removal, the picture's written ranges) would
  // leave parts past its limit undone if the two differed.
  static constexpr int kMostThreads = kMostPartThreads;

  // The threads a search of `size` (points or pieces) gets: one below `least`, else up to
  // kMostThreads, as many as the process may use. `asked` > 0 (tests) is taken as it is, up to
  // kMostThreads.
  static int Threads(int asked, int64_t size, int64_t least) noexcept {
    if (asked > 0) return std::min(asked, kMostThreads);
    return size >= least ? std::clamp(plat::UsableProcessorCount(), 1, kMostThreads) : 1;
  }

  // Runs search(worker, chunk, splits) for every chunk in [0, chunks) on `threads` threads (this
  // one among them; worker 0 is this thread), each chunk once, in increasing order within a
  // worker; splits is the worker's own list. A thread that does not start leaves its chunks to
  // the others. False when memory ran out or a search returned false (the others then stop at
  // their next chunk, and may read Stopped() to stop sooner).
  template <class Search>
  [[nodiscard]] bool Run(int threads, int chunks, Search &search) noexcept {
    threads = std::clamp(threads, 1, kMostThreads);
    chunks_ = chunks;
    by_ = AllocWork(chunkBlock_, 2 * int64_t{std::max(chunks, 1)});
    if (!by_) return false;
    end_ = by_ + std::max(chunks, 1);
    struct Worker {
      SplitChunks *owner;
      Search *search;
      int index;
      bool ok;
      void Walk() noexcept {
        SplitChunks &o = *owner;
        for (;;) {
          if (o.stop_.load(std::memory_order_relaxed)) return;
          const int c = o.next_.fetch_add(1, std::memory_order_relaxed);
          if (c >= o.chunks_) return;
          if (!(*search)(index, c, o.lists_[index])) {
            ok = false;
            o.stop_.store(true, std::memory_order_relaxed);
            return;
          }
          o.by_[c] = index;
          o.end_[c] = o.lists_[index].Count();
        }
      }
    };
    Worker workers[kMostThreads];
    plat::Thread started[kMostThreads - 1];
    for (int w = 0; w < threads; ++w) workers[w] = Worker{this, &search, w, true};
    for (int w = 1; w < threads; ++w) {
      (void)started[w - 1].Start([](void *arg) { static_cast<Worker *>(arg)->Walk(); }, &workers[w],
                                 0, "vz-overlaps");
    }
    workers[0].Walk();
    bool ok = true;
    for (int w = 0; w < threads; ++w) {
      if (w > 0 && started[w - 1].IsJoinable() && !started[w - 1].Join()) ok = false;
      if (!workers[w].ok) ok = false;
    }
    return ok;
  }

  // A search failed: the others may stop.
  const std::atomic<bool> &Stopped() const noexcept { return stop_; }

  // The workers' records appended to `out` in the chunks' order, the workers' lists freed; false
  // when memory runs out.
  [[nodiscard]] bool JoinInto(SplitList &out) noexcept {
    int64_t total = out.Count();
    for (const SplitList &list : lists_) total += list.Count();
    if (!out.Reserve(total)) return false;
    int32_t begin[kMostThreads] = {};
    for (int c = 0; c < chunks_; ++c) {
      const int w = by_[c];
      (void)out.Append(lists_[w].Data() + begin[w], end_[c] - begin[w]);
      begin[w] = end_[c];
    }
    for (SplitList &list : lists_) list = SplitList();
    return true;
  }

 private:
  SplitList lists_[kMostThreads];
  AMem<int32_t> chunkBlock_;
  int32_t *by_ = nullptr;   // the worker that searched each chunk
  int32_t *end_ = nullptr;  // where each chunk's records end in its worker's list
  int chunks_ = 0;
  std::atomic<int> next_{0};
  std::atomic<bool> stop_{false};
};
