// How much of what an import drew the finished picture still draws. The pipeline's tolerances
// (dots, overlap distances, straightening) are fixed sizes of the frame, so a drawing that is small
// against them can be erased whole. Lit length before and after cannot tell: overlap removal
// rightly drops lines drawn twice. The measure is geometric instead: the share of the imported
// lines' length that lies close to a lit move of the finished picture.
//
// The cost is linear in the points of both pictures (a grid over the finished moves, a bounded
// number of samples along the imported ones), since it runs on every conversion.
#pragma once

#include <vector>

class LPic;

// The pipeline's clip boxes and scale: what the user's clip boxes cut away on purpose is left out
// of the comparison.
struct LCoverageFrame {
  bool clipFrame = false;
  double frameBox[4] = {-1, 1, -1, 1};  // x0, x1, y0, y1, before the scale
  double scale = 1.0;
  bool clipExplicit = false;
  double explicitBox[4] = {-1, 1, -1, 1};  // x0, x1, y0, y1, after the scale
};

// Which moves of an imported picture count as drawn.
struct LDrawnMoves {
  // Fill-only edges (outlines of fills without a pen) are not drawn where the pipeline drops them.
  bool fillOnlyDark = false;
  // Black moves (every component at most this) are dark where black becomes blanking; -1: none.
  int blackThreshold = -1;
};

// The drawn moves of a picture as imported, kept for the comparison after processing.
class LImportedLines {
 public:
  struct Line {
    double x0, y0, x1, y1;  // as imported, before the scale
  };

  LImportedLines() = default;
  LImportedLines(const LPic &picture, const LCoverageFrame &frame, const LDrawnMoves &drawn);

  // A drawn move of positive length was imported.
  bool Draws() const { return !lines_.empty(); }
  // The box of the drawn moves at the finished picture's scale.
  double Width() const { return width_; }
  double Height() const { return height_; }
  // That box: x0, x1, y0, y1.
  const double *Box() const { return box_; }
  const std::vector<Line> &Lines() const { return lines_; }
  const LCoverageFrame &Frame() const { return frame_; }

 private:
  std::vector<Line> lines_;
  LCoverageFrame frame_;
  double width_ = 0.0;
  double height_ = 0.0;
  double box_[4] = {0, 0, 0, 0};
};

struct LCoverage {
  // Share (0..1) of the imported length inside the clip boxes that lies within `tolerance` of a
  // lit move of the finished picture; 1 when nothing was measured.
  double share = 1.0;
  // The imported length inside the clip boxes, at the finished scale.
  double measuredLength = 0.0;
  // The distance counted as close.
  double tolerance = 0.0;
  // The finished picture has a lit move.
  bool finishedDraws = false;
};

// Close means within 0.01 (half a percent of the frame's width), or a hundredth of the drawing's
// larger side when that is less: a drawing smaller than the tolerances must not count as kept
// because its remains lie somewhere inside it.
double CoverageTolerance(double width, double height);

LCoverage MeasureCoverage(const LImportedLines &imported, const LPic &finished);
