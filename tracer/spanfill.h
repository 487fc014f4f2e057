// The scan-line region fill shared by the tracer's fills, with an explicit stack that visits the
// spans in the order of the recursive fill: a span is filled, then every matching pixel of the
// row above (left to right) starts a fill of its own, then the row below. A limit, when given, is
// tested only before each of the two rows, against the count so far (children included).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

struct LSpanFillBounds {
  int minX, maxX, minY, maxY;  // the region stays within these columns and rows
};

// match(x, y): the pixel belongs to the region and is not filled yet; mark(x, y): fills it (after
// which match must be false). Returns the count the recursive fill would return.
template <class Match, class Mark>
int64_t SpanFill(const std::atomic<bool> &abortFlag, int x, int y, bool diagonal, int64_t limit,
                 const LSpanFillBounds &b, Match match, Mark mark) {
  struct Frame {
    int y, left, right, c, phase;
    int64_t count;
  };
  std::vector<Frame> stack;
  // Fills the span at (px, py) and pushes its frame; false when aborted (the fill returns 0).
  auto enter = [&](int px, int py) -> bool {
    if (abortFlag.load(std::memory_order_relaxed)) return false;
    mark(px, py);
    int left = px, right = px;
    while (left > b.minX && match(left - 1, py)) mark(--left, py);
    while (right < b.maxX && match(right + 1, py)) mark(++right, py);
    const int64_t count = right - left + 1;
    if (diagonal) {
      if (left > b.minX) --left;
      if (right < b.maxX) ++right;
    }
    stack.push_back(Frame{py, left, right, left, 0, count});
    return true;
  };
  if (!enter(x, y)) return 0;
  int64_t result = 0;
  while (!stack.empty()) {
    Frame &f = stack.back();
    if (f.phase == 0) {  // before the row above
      f.phase = (f.y > b.minY && (limit < 0 || f.count < limit)) ? 1 : 2;
      f.c = f.left;
      continue;
    }
    if (f.phase == 1 || f.phase == 3) {
      const int row = f.phase == 1 ? f.y - 1 : f.y + 1;
      bool pushed = false;
      while (f.c <= f.right) {
        const int c = f.c++;
        if (match(c, row)) {
          if (enter(c, row)) {
            pushed = true;
            break;
          }
        }
      }
      if (pushed) continue;
      f.phase = f.phase == 1 ? 2 : 4;
      continue;
    }
    if (f.phase == 2) {  // before the row below
      f.phase = (f.y < b.maxY && (limit < 0 || f.count < limit)) ? 3 : 4;
      f.c = f.left;
      continue;
    }
    // Done: hand the count to the parent.
    const int64_t count = f.count;
    stack.pop_back();
    if (stack.empty()) {
      result = count;
    } else {
      stack.back().count += count;
    }
  }
  return result;
}
