/*
 * Hands each status line to the installed sink, or to standard error with a flush when there is
 * none, and turns recording times into timecodes for such lines.
 */
#include "superpreview/recording/lpvstatus.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "system/sysclock.h"

namespace {

std::atomic<LpvStatusSink> statusSink{nullptr};

}  // namespace

void SetLpvStatusSink(LpvStatusSink sink) {
  statusSink.store(sink);
}

void LpvStatusLine(const char *line) {
  if (const LpvStatusSink sink = statusSink.load()) {
    sink(line);
    return;
  }
  std::fputs(line, stderr);
  std::fflush(stderr);
}

void LpvClearStatusLine() {
  LpvStatusLine(
      "                                                                               \r");
}

const char *LpvTimecode(int64_t time, char *buffer) {
  // One frame lasts 40000 microseconds, so 1000000 gives frame 25.
  const int64_t frames = std::clamp<int64_t>(time / 40000, INT32_MIN, INT32_MAX);
  return FormatTimecodeTo(static_cast<int32_t>(frames), buffer);
}
