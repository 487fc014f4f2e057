// How much of what an import drew the finished picture still draws. The pipeline's tolerances
// (dots, overlap distances, straightening) are fixed sizes of the frame, so a drawing that is small
// against them can be erased whole. Lit length before and after cannot tell: overlap removal
// rightly drops lines drawn twice. The measure is geometric instead: the share of the imported
// lines' length that lies close to a lit move of the finished picture.
//
// It runs on every conversion, live frames included, so its cost is linear in the points of both
// pictures with small constants: a raster of at most 516 x 516 cells over the imported drawing's
// box marked along the finished moves, and at most 65,536 places along the imported ones.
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

// What a picture draws as imported, kept for the comparison after processing: its box, and
// places spread evenly along its drawn moves (at most 65,536 of them, however large the picture)
// that lie inside the clip boxes, at the finished picture's scale.
// A shape (a run of drawn moves) whose larger side is under this, at the finished scale, is small
// against the pipeline's tolerances (ten times the default dot size); so is a drawing.
inline constexpr double kSmallAgainstTolerances = 0.05;

class LImportedLines {
 public:
  struct Place {
    double x, y;
    bool smallShape;  // on a run of drawn moves smaller than kSmallAgainstTolerances
  };

  LImportedLines() = default;
  LImportedLines(const LPic &picture, const LCoverageFrame &frame, const LDrawnMoves &drawn);

  // A drawn move of positive length was imported.
  bool Draws() const { return draws_; }
  // The drawn moves' box and length are finite numbers. Coordinates near the largest double make
  // them infinite; nothing is measured of such a picture (Draws is false), and it cannot be
  // processed either: the caller refuses it.
  bool SizeFinite() const { return sizeFinite_; }
  // The box of the drawn moves at the finished picture's scale.
  double Width() const { return box_[1] - box_[0]; }
  double Height() const { return box_[3] - box_[2]; }
  // That box: x0, x1, y0, y1.
  const double *Box() const { return box_; }
  // The places inside the clip boxes; each stands for `Spacing` of the drawn length.
  const std::vector<Place> &Places() const { return places_; }
  double Spacing() const { return spacing_; }
  // The distance counted as close (CoverageTolerance of the box).
  double Tolerance() const { return tolerance_; }

 private:
  std::vector<Place> places_;
  bool draws_ = false;
  bool sizeFinite_ = true;
  double box_[4] = {0, 0, 0, 0};
  double spacing_ = 0.0;
  double tolerance_ = 0.0;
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
  // Share (0..1) of the places not near a finished move that lie on shapes small against the
  // tolerances; 0 when none was lost.
  double lostOnSmallShapes = 0.0;
};

// Close means within 0.01 (half a percent of the frame's width), or a hundredth of the drawing's
// larger side when that is less: a drawing smaller than the tolerances must not count as kept
// because its remains lie somewhere inside it.
double CoverageTolerance(double width, double height);

LCoverage MeasureCoverage(const LImportedLines &imported, const LPic &finished);
