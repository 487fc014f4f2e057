#include "engine/picturecoverage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "picture/lpic.h"
#include "pipeline/overlapmatch.h"

namespace {

// The places taken along the imported moves: at most about this many. The share is a statistic;
// more places would only cost time on large drawings.
constexpr double kSampleBudget = 65536.0;
// The close distance at most, and as a share of the drawing's larger side.
constexpr double kNearDistance = 0.01;
constexpr double kNearShareOfDrawing = 0.01;
// The imported moves' lengths are kept from the first pass to the second for pictures of at most
// this many points (2 MiB of lengths; a still frame has some tens of thousands).
constexpr int kKeptLengthsAtMost = 1 << 18;

bool Inside(const double *box, double x, double y) {
  return x >= box[0] && x <= box[1] && y >= box[2] && y <= box[3];
}

// The cells of a raster over the imported drawing's box that a lit move of the finished picture
// passes through. A cell is the close distance wide (or a 512th of the box, for drawings far
// larger than the frame); a place is near when its cell or one around it is marked, so "near"
// means within one to three close distances, which a share of whole lines does not mind. The
// cost is the moves' length in cells inside the box plus one step per move.
class NearRaster {
 public:
  NearRaster(const LPic &finished, const double *box, double near) {
    constexpr double kMaxCells = 512.0;
    cell_ = std::max({near, (box[1] - box[0]) / kMaxCells, (box[3] - box[2]) / kMaxCells});
    // Two cells of margin: places on the box's edge look one cell beyond it.
    x0_ = box[0] - 2 * cell_;
    y0_ = box[2] - 2 * cell_;
    nx_ = static_cast<int>((box[1] - box[0]) / cell_) + 5;
    ny_ = static_cast<int>((box[3] - box[2]) / cell_) + 5;
    marked_.assign(static_cast<size_t>(nx_) * ny_, 0);
    const double w = nx_ * cell_, h = ny_ * cell_;
    const LPicPoint *p = finished.pointData;
    for (int i = 0; i + 1 < finished.pointCount; ++i) {
      if (p[i].blank) continue;
      double ax = p[i].x - x0_, ay = p[i].y - y0_, bx = p[i + 1].x - x0_, by = p[i + 1].y - y0_;
      if (!(std::isfinite(ax) && std::isfinite(ay) && std::isfinite(bx) && std::isfinite(by))) {
        continue;
      }
      draws_ = true;
      if (!ClipToRaster(ax, ay, bx, by, w, h)) continue;
      const double length = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
      const int pieces = static_cast<int>(length / cell_) + 1;
      for (int k = 0; k <= pieces; ++k) {
        const double t = static_cast<double>(k) / pieces;
        Mark(ax + t * (bx - ax), ay + t * (by - ay));
      }
    }
  }

  bool Near(double x, double y) const {
    const double cx = (x - x0_) / cell_, cy = (y - y0_) / cell_;
    if (!(cx >= 1.0 && cy >= 1.0 && cx < nx_ - 1 && cy < ny_ - 1)) return false;
    const int ix = static_cast<int>(cx), iy = static_cast<int>(cy);
    for (int u = ix - 1; u <= ix + 1; ++u) {
      const uint8_t *column = &marked_[static_cast<size_t>(u) * ny_];
      if (column[iy - 1] | column[iy] | column[iy + 1]) return true;
    }
    return false;
  }

  bool Draws() const { return draws_; }

 private:
  // Points at most a cell apart along a move mark every cell the move passes through, but for
  // corners it cuts within half a cell, which the neighbourhood of Near covers.
  void Mark(double x, double y) {
    const int ix = std::clamp(static_cast<int>(x / cell_), 0, nx_ - 1);
    const int iy = std::clamp(static_cast<int>(y / cell_), 0, ny_ - 1);
    marked_[static_cast<size_t>(ix) * ny_ + iy] = 1;
  }

  // The move a -> b cut to 0..w x 0..h (Liang-Barsky); false when nothing of it lies inside.
  static bool ClipToRaster(double &ax, double &ay, double &bx, double &by, double w, double h) {
    double t0 = 0.0, t1 = 1.0;
    const double dx = bx - ax, dy = by - ay;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax, w - ax, ay, h - ay};
    for (int k = 0; k < 4; ++k) {
      if (p[k] == 0.0) {
        if (q[k] < 0.0) return false;
        continue;
      }
      const double r = q[k] / p[k];
      if (p[k] < 0.0) {
        t0 = std::max(t0, r);
      } else {
        t1 = std::min(t1, r);
      }
      if (t0 > t1) return false;
    }
    bx = ax + t1 * dx;
    by = ay + t1 * dy;
    ax += t0 * dx;
    ay += t0 * dy;
    return true;
  }

  double cell_ = 1.0, x0_ = 0.0, y0_ = 0.0;
  int nx_ = 1, ny_ = 1;
  std::vector<uint8_t> marked_;
  bool draws_ = false;
};

}  // namespace

LImportedLines::LImportedLines(const LPic &picture, const LCoverageFrame &frame,
                               const LDrawnMoves &drawn) {
  const LPicPoint *p = picture.pointData;
  auto drawnMove = [&](int i) {
    const LPicPoint &a = p[i], &b = p[i + 1];
    if (a.blank) return false;
    if (drawn.fillOnlyDark && (a.pathFlags & kPathFillOnly)) return false;
    if (drawn.blackThreshold >= 0 && a.color.IsBlack(drawn.blackThreshold)) return false;
    if (!(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(b.x) && std::isfinite(b.y))) {
      return false;
    }
    return a.x != b.x || a.y != b.y;
  };
  const double scale = frame.scale;
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0, total = 0;
  auto length = [&](int i) {
    const LPicPoint &a = p[i], &b = p[i + 1];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double l = std::sqrt(dx * dx + dy * dy);
    // A drawn move far below the frame's size has squares that underflow to 0: measured so, a
    // drawing of such moves would seem to draw nothing and escape the judgement. One of 1e154 or
    // more has squares that overflow, and its finite length would seem infinite.
    return l > 0.0 && l < HUGE_VAL ? l : std::hypot(dx, dy);
  };
  // Each move's length (-1 for a move not drawn) kept for spreading the places, where the picture
  // is small enough that the lengths' room does not add to a large conversion's peak of memory.
  const bool keep = picture.pointCount <= kKeptLengthsAtMost;
  std::vector<double> lengths(keep && picture.pointCount > 1 ? picture.pointCount - 1 : 0);
  // Whether each run of drawn moves (one after another, up to a move not drawn) is small at the
  // finished scale, in the order the runs come.
  std::vector<uint8_t> smallRuns;
  double run[4] = {0, 0, 0, 0};
  bool inRun = false;
  const auto endRun = [&] {
    if (!inRun) return;
    inRun = false;
    const double side = std::max(run[1] - run[0], run[3] - run[2]) * std::fabs(scale);
    smallRuns.push_back(side < kSmallAgainstTolerances ? 1 : 0);
  };
  for (int i = 0; i + 1 < picture.pointCount; ++i) {
    if (keep) lengths[i] = -1.0;
    if (!drawnMove(i)) {
      endRun();
      continue;
    }
    const LPicPoint &a = p[i], &b = p[i + 1];
    if (!inRun) {
      run[0] = run[1] = a.x;
      run[2] = run[3] = a.y;
      inRun = true;
    }
    run[0] = std::min({run[0], a.x, b.x});
    run[1] = std::max({run[1], a.x, b.x});
    run[2] = std::min({run[2], a.y, b.y});
    run[3] = std::max({run[3], a.y, b.y});
    if (!draws_) {
      x0 = x1 = a.x;
      y0 = y1 = a.y;
      draws_ = true;
    }
    x0 = std::min({x0, a.x, b.x});
    x1 = std::max({x1, a.x, b.x});
    y0 = std::min({y0, a.y, b.y});
    y1 = std::max({y1, a.y, b.y});
    const double l = length(i);
    if (keep) lengths[i] = l;
    total += l;
  }
  endRun();
  box_[0] = std::min(x0 * scale, x1 * scale);
  box_[1] = std::max(x0 * scale, x1 * scale);
  box_[2] = std::min(y0 * scale, y1 * scale);
  box_[3] = std::max(y0 * scale, y1 * scale);
  // A sum or box that overflowed leaves nothing to measure against: no place could be spread
  // along an infinite length.
  sizeFinite_ =
      std::isfinite(total * std::fabs(scale)) && std::isfinite(Width()) && std::isfinite(Height());
  // A scale of 0 leaves no line to draw.
  draws_ = draws_ && sizeFinite_ && total * std::fabs(scale) > 0.0;
  if (!draws_) return;
  tolerance_ = CoverageTolerance(Width(), Height());
  // Places every `spacing` along the moves one after the other: moves shorter than the spacing
  // are met in proportion to their length.
  const double spacing = std::max(tolerance_ / std::fabs(scale), total / kSampleBudget);
  spacing_ = spacing * std::fabs(scale);
  places_.reserve(static_cast<size_t>(total / spacing) + 1);
  double next = 0.5 * spacing;  // the next place along the current move
  size_t runIndex = 0;
  bool wasDrawn = false;
  for (int i = 0; i + 1 < picture.pointCount; ++i) {
    double moveLength = 0.0;
    const bool drawnHere = keep ? lengths[i] >= 0.0 : drawnMove(i);
    if (wasDrawn && !drawnHere) ++runIndex;
    wasDrawn = drawnHere;
    if (!drawnHere) continue;
    moveLength = keep ? lengths[i] : length(i);
    const bool smallShape = runIndex < smallRuns.size() && smallRuns[runIndex] != 0;
    const LPicPoint &a = p[i], &b = p[i + 1];
    for (; next < moveLength; next += spacing) {
      const double t = next / moveLength;
      const double x = a.x + t * (b.x - a.x), y = a.y + t * (b.y - a.y);
      if (frame.clipFrame && !Inside(frame.frameBox, x, y)) continue;
      const double sx = x * scale, sy = y * scale;
      if (frame.clipExplicit && !Inside(frame.explicitBox, sx, sy)) continue;
      places_.push_back({sx, sy, smallShape});
    }
    next -= moveLength;
  }
}

double CoverageTolerance(double width, double height) {
  return std::min(kNearDistance, kNearShareOfDrawing * std::max(width, height));
}

LCoverage MeasureCoverage(const LImportedLines &imported, const LPic &finished) {
  LCoverage result;
  result.tolerance = imported.Tolerance();
  if (!imported.Draws()) {
    for (int i = 0; i + 1 < finished.pointCount && !result.finishedDraws; ++i) {
      result.finishedDraws = !finished.pointData[i].blank;
    }
    return result;
  }
  const NearRaster raster(finished, imported.Box(), result.tolerance);
  result.finishedDraws = raster.Draws();
  size_t near = 0, lostSmall = 0;
  for (const LImportedLines::Place &q : imported.Places()) {
    const bool kept = raster.Near(q.x, q.y);
    near += kept ? 1 : 0;
    lostSmall += !kept && q.smallShape ? 1 : 0;
  }
  const size_t places = imported.Places().size();
  result.measuredLength = static_cast<double>(places) * imported.Spacing();
  if (places > 0) result.share = static_cast<double>(near) / static_cast<double>(places);
  if (near < places) {
    result.lostOnSmallShapes = static_cast<double>(lostSmall) / static_cast<double>(places - near);
  }
  return result;
}
