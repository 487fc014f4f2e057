#include "engine/picturecoverage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "picture/lpic.h"
#include "pipeline/overlapmatch.h"

namespace {

// The samples taken along the imported lines: about this many, one per line at least. The share
// is a statistic; more samples would only cost time on large drawings.
constexpr double kSampleBudget = 65536.0;
// The close distance at most, and as a share of the drawing's larger side.
constexpr double kNearDistance = 0.01;
constexpr double kNearShareOfDrawing = 0.01;

bool Inside(const double *box, double x, double y) {
  return x >= box[0] && x <= box[1] && y >= box[2] && y <= box[3];
}

double DistanceSquared(double px, double py, const LImportedLines::Line &s) {
  const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
  const double lengthSq = dx * dx + dy * dy;
  double t = 0.0;
  if (lengthSq > 0.0) t = std::clamp(((px - s.x0) * dx + (py - s.y0) * dy) / lengthSq, 0.0, 1.0);
  const double ex = s.x0 + t * dx - px, ey = s.y0 + t * dy - py;
  return ex * ex + ey * ey;
}

// The lit moves of the finished picture in a uniform grid (cells listed in one array, counted
// first): a cell is at least the close distance wide, so a query looks at 2 x 2 cells at most,
// and the grid has about as many cells as moves.
class MoveGrid {
 public:
  MoveGrid(const LPic &finished, double near) : near_(near) {
    const LPicPoint *p = finished.pointData;
    double length = 0.0;
    for (int i = 0; i + 1 < finished.pointCount; ++i) {
      if (p[i].blank) continue;
      const LImportedLines::Line s{p[i].x, p[i].y, p[i + 1].x, p[i + 1].y};
      if (!(std::isfinite(s.x0) && std::isfinite(s.y0) && std::isfinite(s.x1) &&
            std::isfinite(s.y1))) {
        continue;
      }
      if (moves_.empty()) {
        x0_ = x1_ = s.x0;
        y0_ = y1_ = s.y0;
      }
      x0_ = std::min({x0_, s.x0, s.x1});
      x1_ = std::max({x1_, s.x0, s.x1});
      y0_ = std::min({y0_, s.y0, s.y1});
      y1_ = std::max({y1_, s.y0, s.y1});
      length += std::hypot(s.x1 - s.x0, s.y1 - s.y0);
      moves_.push_back(s);
    }
    if (moves_.empty()) return;
    const double m = static_cast<double>(moves_.size());
    const double w = x1_ - x0_, h = y1_ - y0_;
    cell_ = std::max({near_, std::sqrt(w * h / (m + 1.0)), length / (4.0 * m + kSampleBudget)});
    if (!(cell_ > 0.0)) cell_ = 1.0;
    const double cellLimit = 4.0 * (m + 1.0) + 4096.0;
    while ((std::floor(w / cell_) + 1.0) * (std::floor(h / cell_) + 1.0) > cellLimit) cell_ *= 2;
    nx_ = static_cast<int>(std::floor(w / cell_)) + 1;
    ny_ = static_cast<int>(std::floor(h / cell_)) + 1;
    start_.assign(static_cast<size_t>(nx_) * ny_ + 1, 0);
    ForEachCell([this](size_t cell, int32_t) { ++start_[cell + 1]; });
    for (size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
    entries_.resize(start_.back());
    std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
    ForEachCell([this, &fill](size_t cell, int32_t move) { entries_[fill[cell]++] = move; });
  }

  bool Near(double x, double y) const {
    if (moves_.empty()) return false;
    if (x < x0_ - near_ || x > x1_ + near_ || y < y0_ - near_ || y > y1_ + near_) return false;
    const int cxl = XCell(x - near_), cxh = XCell(x + near_);
    const int cyl = YCell(y - near_), cyh = YCell(y + near_);
    const double nearSq = near_ * near_;
    for (int cx = cxl; cx <= cxh; ++cx) {
      for (int cy = cyl; cy <= cyh; ++cy) {
        const size_t cell = static_cast<size_t>(cx) * ny_ + cy;
        for (int32_t e = start_[cell]; e < start_[cell + 1]; ++e) {
          if (DistanceSquared(x, y, moves_[entries_[e]]) <= nearSq) return true;
        }
      }
    }
    return false;
  }

  bool Draws() const { return !moves_.empty(); }

 private:
  int XCell(double x) const {
    return std::clamp(static_cast<int>(std::floor((x - x0_) / cell_)), 0, nx_ - 1);
  }
  int YCell(double y) const {
    return std::clamp(static_cast<int>(std::floor((y - y0_) / cell_)), 0, ny_ - 1);
  }

  // Every cell a move passes through, by pieces no longer than a cell (each piece's box meets at
  // most 2 x 2 cells); a move may be listed twice in a cell, which costs a repeated test only.
  template <class Visit>
  void ForEachCell(Visit visit) const {
    for (size_t i = 0; i < moves_.size(); ++i) {
      const LImportedLines::Line &s = moves_[i];
      const double length = std::hypot(s.x1 - s.x0, s.y1 - s.y0);
      const int pieces = std::max(1, static_cast<int>(std::ceil(length / cell_)));
      for (int k = 0; k < pieces; ++k) {
        const double t0 = static_cast<double>(k) / pieces, t1 = static_cast<double>(k + 1) / pieces;
        const double ax = s.x0 + t0 * (s.x1 - s.x0), bx = s.x0 + t1 * (s.x1 - s.x0);
        const double ay = s.y0 + t0 * (s.y1 - s.y0), by = s.y0 + t1 * (s.y1 - s.y0);
        const int cxh = XCell(std::max(ax, bx)), cyh = YCell(std::max(ay, by));
        for (int cx = XCell(std::min(ax, bx)); cx <= cxh; ++cx) {
          for (int cy = YCell(std::min(ay, by)); cy <= cyh; ++cy) {
            visit(static_cast<size_t>(cx) * ny_ + cy, static_cast<int32_t>(i));
          }
        }
      }
    }
  }

  double near_;
  std::vector<LImportedLines::Line> moves_;
  double x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0;
  double cell_ = 1.0;
  int nx_ = 1, ny_ = 1;
  std::vector<int32_t> start_;
  std::vector<int32_t> entries_;
};

}  // namespace

LImportedLines::LImportedLines(const LPic &picture, const LCoverageFrame &frame,
                               const LDrawnMoves &drawn)
    : frame_(frame) {
  const LPicPoint *p = picture.pointData;
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  for (int i = 0; i + 1 < picture.pointCount; ++i) {
    const LPicPoint &a = p[i];
    if (a.blank) continue;
    if (drawn.fillOnlyDark && (a.pathFlags & kPathFillOnly)) continue;
    if (drawn.blackThreshold >= 0 && a.color.IsBlack(drawn.blackThreshold)) continue;
    const Line s{a.x, a.y, p[i + 1].x, p[i + 1].y};
    if (!(std::isfinite(s.x0) && std::isfinite(s.y0) && std::isfinite(s.x1) &&
          std::isfinite(s.y1))) {
      continue;
    }
    if (s.x0 == s.x1 && s.y0 == s.y1) continue;
    if (lines_.empty()) {
      x0 = x1 = s.x0;
      y0 = y1 = s.y0;
    }
    x0 = std::min({x0, s.x0, s.x1});
    x1 = std::max({x1, s.x0, s.x1});
    y0 = std::min({y0, s.y0, s.y1});
    y1 = std::max({y1, s.y0, s.y1});
    lines_.push_back(s);
  }
  const double scale = frame_.scale;
  box_[0] = std::min(x0 * scale, x1 * scale);
  box_[1] = std::max(x0 * scale, x1 * scale);
  box_[2] = std::min(y0 * scale, y1 * scale);
  box_[3] = std::max(y0 * scale, y1 * scale);
  width_ = box_[1] - box_[0];
  height_ = box_[3] - box_[2];
}

double CoverageTolerance(double width, double height) {
  return std::min(kNearDistance, kNearShareOfDrawing * std::max(width, height));
}

LCoverage MeasureCoverage(const LImportedLines &imported, const LPic &finished) {
  LCoverage result;
  result.tolerance = CoverageTolerance(imported.Width(), imported.Height());
  const MoveGrid grid(finished, result.tolerance);
  result.finishedDraws = grid.Draws();
  const LCoverageFrame &f = imported.Frame();
  const double scale = std::fabs(f.scale);
  double total = 0.0;
  for (const LImportedLines::Line &s : imported.Lines()) {
    total += std::hypot(s.x1 - s.x0, s.y1 - s.y0) * scale;
  }
  if (!(total > 0.0)) return result;
  const double spacing = std::max(result.tolerance, total / kSampleBudget);
  double covered = 0.0;
  for (const LImportedLines::Line &s : imported.Lines()) {
    const double length = std::hypot(s.x1 - s.x0, s.y1 - s.y0) * scale;
    const int samples = std::max(1, static_cast<int>(std::ceil(length / spacing)));
    const double weight = length / samples;
    for (int k = 0; k < samples; ++k) {
      const double t = (k + 0.5) / samples;
      const double x = s.x0 + t * (s.x1 - s.x0), y = s.y0 + t * (s.y1 - s.y0);
      if (f.clipFrame && !Inside(f.frameBox, x, y)) continue;
      const double sx = x * f.scale, sy = y * f.scale;
      if (f.clipExplicit && !Inside(f.explicitBox, sx, sy)) continue;
      result.measuredLength += weight;
      if (grid.Near(sx, sy)) covered += weight;
    }
  }
  if (result.measuredLength > 0.0) result.share = covered / result.measuredLength;
  return result;
}
