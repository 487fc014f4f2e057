// The distance-map statistics of a straight segment between two chain ends.
#include <cstdio>
#include <cstdlib>

#include "system/debug.h"
#include "tracer/tracebitmap.h"

bool LTraceSegmentStats::IsWorseThan(const LTraceSegmentStats &other) const {
  if (minDev >= -1 && other.minDev >= -1) return meanSqDev > other.meanSqDev;
  if (minDev < -1) return other.minDev > minDev;
  return false;
}

void LTraceSegmentStats::Print() const {
  // One line per measured segment (tens of thousands for one picture): only into the log file,
  // never onto the standard output.
  if (!FileLoggingOn()) return;
  // The line is laid out with the C conventions of its fields; the log printer's own letters
  // read their arguments differently, so it only receives the finished text.
  char line[256];
  std::snprintf(line, sizeof line, "(%d,%d)-(%d,%d): min:%i  uerr:%f  udev:%f  dev:%f\n", x0, y0,
                x1, y1, minDev, meanNonPosDev, meanSqNonPosDev, meanSqDev);
  printff("%S", line);
}

LTraceSegmentStats &LTraceBitmap::SegmentStats(LTraceSegmentStats &st, int x0, int y0, int x1,
                                               int y1, bool sameEnds, bool reversed) const {
  st.Init(x0, y0, x1, y1, sameEnds);
  const int32_t d0 = distMap[y0 * kTracePitch + x0];
  const int32_t d1 = sameEnds ? d0 : distMap[y1 * kTracePitch + x1];
  int ax = x0, ay = y0, bx = x1, by = y1;
  int32_t dStart = d0, dEnd = d1;
  if (reversed) {
    ax = x1, ay = y1, bx = x0, by = y0;
    dStart = d1, dEnd = d0;
  }
  const int a = std::abs(bx - ax), b = std::abs(by - ay);
  const int n = a > b ? a : b;
  if (n <= 1) return st;
  const double step = static_cast<double>(dEnd - dStart) / n;
  double w = dStart;
  const int sx = bx - ax > 0 ? 1 : -1, sy = by - ay > 0 ? 1 : -1;
  int x = ax, y = ay;
  double sum = 0, sumSq = 0, sumNonPos = 0, sumSqNonPos = 0, sumPos = 0, sumSqPos = 0;
  int err = a >= b ? 2 * b - a : 2 * a - b;
  for (int i = 1; i < n; ++i) {
    if (a >= b) {
      if (err >= 0) {
        y += sy;
        err -= 2 * a;
      }
      x += sx;
      err += 2 * b;
    } else {
      if (err >= 0) {
        x += sx;
        err -= 2 * b;
      }
      y += sy;
      err += 2 * a;
    }
    w += step;
    const int expected = static_cast<int>(w + 0.5);
    const int d = distMap[y * kTracePitch + x] - expected;
    if (d < st.minDev) st.minDev = d;
    if (d > st.maxDev) st.maxDev = d;
    sum += d;
    sumSq += static_cast<double>(d) * d;
    if (d <= 0) {
      sumNonPos += d;
      sumSqNonPos += static_cast<double>(d) * d;
    } else {
      sumPos += d;
      sumSqPos += static_cast<double>(d) * d;
    }
  }
  const double samples = n - 1;
  st.meanDev = sum / samples;
  st.meanNonPosDev = sumNonPos / samples;
  st.meanPosDev = sumPos / samples;
  st.meanSqDev = sumSq / samples;
  st.meanSqNonPosDev = sumSqNonPos / samples;
  st.meanSqPosDev = sumSqPos / samples;
  st.Print();
  return st;
}
