// The bitmap tracer's working image and its image steps.
//
// A trace image holds two planes of 2048 rows of 2048 elements with a fixed row pitch of
// kTracePitch: the pixel plane (bytes) and the level plane (signed 32-bit). The picture proper lies
// in columns 1 to width - 2 and rows 1 to height - 2; the outermost row and column on each side
// form a border, so a step can read the 8 neighbours of every inner element at fixed offsets
// without bounds tests. x is the column (0 at the left), y the row (0 at the top row of the source
// image).
//
// The two planes live in separate blocks: a loop that copies one plane into the other is then
// never a copy within one huge record, which an optimiser was seen to get wrong.
//
// Every step reads the context's abort flag once per row and returns at once when it is set,
// leaving its intermediate values. Region fills and chain walks keep explicit stacks that visit
// in the order a recursion would, so no image can exhaust the call stack.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "system/modules/hmem.h"

class LCvtCtx;
class LPic;
struct LPicPoint;
struct LTraceBoxes;

inline constexpr int kTraceMaxSize = 2048;                  // side of both planes
inline constexpr int kTraceMaxPicture = kTraceMaxSize - 2;  // largest picture, border excluded
// The row pitch of both planes and of the steps' bit planes (element index y * kTracePitch + x):
// 64 columns more than the side. At a pitch of 2048 the level plane's rows lie 8 KiB apart, so
// the rows of one column all fall into one set of the first-level cache and 16 sets of the
// second (12 and 128 lines): the levels of a line drawn down the picture (a tall stroke's
// skeleton, a frame's sides) were fetched afresh by every step that wrote or read them. 64 more
// columns move each row by 4 cache lines of levels (one line of pixels), which spreads a column
// over 16 and 512 sets, and keep the bit planes' rows whole words (the last word of a row lies
// beyond every picture and never holds ink).
inline constexpr int kTracePitch = kTraceMaxSize + 64;
inline constexpr int kTracePitchWords = kTracePitch / 64;  // a bit plane's words a row
// An element index's row and column.
inline constexpr int32_t TraceRowOf(int32_t i) {
  return static_cast<int32_t>(static_cast<uint32_t>(i) / kTracePitch);
}
inline constexpr int32_t TraceColumnOf(int32_t i) {
  return static_cast<int32_t>(static_cast<uint32_t>(i) % kTracePitch);
}
inline constexpr int kTraceInkLevel = 191;  // levels from here on are ink

// The bit planes of the steps have rows of kTracePitch bits, one word for 64 columns. Sets the
// words of a row whose bits are the inner columns (1 to width - 2): a word's bits from its first
// inner column to its last, made from the two bounds rather than bit by bit (every trace makes
// the row twice, and a bit at a time it was 2,048 tests).
inline void InnerColumnWords(uint64_t *words, int width) {
  const int last = width - 2;  // the last inner column
  for (int j = 0; j < kTracePitchWords; ++j) {
    const int from = std::max(1, 64 * j), to = std::min(last, 64 * j + 63);
    words[j] =
        from > to ? 0 : (~uint64_t{0} >> (63 - (to - 64 * j))) & (~uint64_t{0} << (from - 64 * j));
  }
}

// Pixel classes of the chain steps (bit values; a mask is their OR).
inline constexpr int32_t kClassBorder = 0;
inline constexpr int32_t kClassBackground = 1;
inline constexpr int32_t kClassJunction = 2;
inline constexpr int32_t kClassEnd = 4;
inline constexpr int32_t kClassChain = 8;
inline constexpr int32_t kClassWalked = 16;
inline constexpr int32_t kClassMarked = 32;
inline constexpr int32_t kClassResolved = 64;

// Junctions with more ends than this pair only their first ends; the others end at the
// junction's centre (bounds the quadratic pairing on huge junctions, e.g. dithered pictures).
inline constexpr int kMaxPairedEnds = 256;

// A run of pixels of one row (columns x0 to x1).
struct LTraceRun {
  int32_t y, x0, x1;
};

// A point of a traced chain, as the chain tracer gathers them before they become picture points
// (white, z 0); blank: the path ends here.
struct LTraceChainPoint {
  double x, y;
  int32_t blank;
};

// Working storage of the steps. It is kept with the planes for the next trace image, so that a
// live source does not grow it anew (and touch fresh memory) frame after frame.
struct LTraceWork {
  std::vector<int32_t> list;    // element indices (y * kTracePitch + x) a step works on
  std::vector<LTraceRun> runs;  // the region steps
  std::vector<LTraceRun> gaps;
  std::vector<int32_t> edge;  // the pixels the gap filling sets
  std::vector<int32_t> parent;
  std::vector<int64_t> size;
  std::vector<uint64_t> marks;           // gap filling, one bit a pixel
  std::vector<LTraceChainPoint> points;  // the chain tracer's output
  // ---- The bit planes of the standard thinning and the gap filling ----
  std::vector<uint64_t> cells;
  // The first words of cells known to hold 0: a trace whose walks took the thinning's plane as
  // their walk plane cleared every bit of it; the next thinning need not clear them again. Any
  // other writer of cells drops it.
  size_t cellsZero = 0;
  // ---- The threshold's classes, two rows of bits an image row (dark, then light) ----
  std::vector<uint64_t> classBits;
  // ---- The border's ink the threshold leaves unwritten with the inner ink (element indices) ----
  std::vector<int32_t> borderInk;
  // ---- Per row of the pixel plane as loaded, the rows up to it (itself included) equal to it ----
  std::vector<int32_t> rowRuns;
};

// One chain end at a junction.
struct LTraceEnd {
  int32_t partner = -1;  // index of the paired end; -1 unpaired; -2 the path ends at the centre
  int32_t x = 0;
  int32_t y = 0;
  uint8_t viaCentre = 0;
  uint8_t tangentCached = 0;
  double tangentX = 0, tangentY = 0;
  double curveX = 0, curveY = 0;
  int32_t walkSteps = 0;
  int32_t chainLength = -1;
  double centreX = 0, centreY = 0;
  double pairCost[10] = {};
  uint8_t pairFlag[10] = {};
  uint8_t pairKnown[10] = {};

  LTraceEnd() = default;
  LTraceEnd(int32_t px, int32_t py) : x(px), y(py) {}
};

// How well the distance map agrees with a straight segment between two chain ends.
struct LTraceSegmentStats {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool sameEnds = false;
  int32_t minDev = 0;
  int32_t maxDev = 0;
  double meanDev = 0;
  double meanNonPosDev = 0;
  double meanPosDev = 0;
  double meanSqDev = 0;
  double meanSqNonPosDev = 0;
  double meanSqPosDev = 0;

  void Init(int px0, int py0, int px1, int py1, bool same) {
    *this = LTraceSegmentStats();
    x0 = px0, y0 = py0, x1 = px1, y1 = py1, sameEnds = same;
  }
  // Whether other (a candidate) describes a better segment than this one (the best so far).
  bool IsWorseThan(const LTraceSegmentStats &other) const;
  // The diagnostic line of the measurement.
  void Print() const;
};

// The page of a picture and the threshold's bounds it sets (see PageOf, below).
struct LTracePage {
  int ink = 0;           // 0: not decided by the page; 1: dark is ink; 2: light is ink
  int darkBelow = 0;     // the threshold's bounds: dark below darkBelow,
  int lightAbove = 255;  // light above lightAbove
  // A page on both sides on which nothing differs from it by kPageStep: its greys and the
  // picture's darkest and brightest.
  bool blank = false;
  int pageLo = 0, pageHi = 0, darkest = 0, brightest = 0;
};

class LTraceBitmap {
 public:
  int32_t width = 0;   // used columns, border included
  int32_t height = 0;  // used rows, border included
  // The grey of the paper transparent pixels of the picture's border lie on, -1 when none is
  // known, and how many of the file's pixels are transparent (the loaded bitmap's borderPaper
  // and paperPixels): see PageOf.
  int32_t borderPaper = -1;
  int64_t paperPixels = 0;
  // The counts of the picture's border greys as the blur found them (NoteBorderGreys, by
  // GaussFilter for the Threshold after it), and whether they are known: see PageOf.
  int64_t borderGreys[256] = {};
  bool borderGreysKnown = false;
  // Where LoadBitmap shrank the file, the greys and sides of the file's own border, which
  // NoteBorderGreys takes for the plane's (see LoadBitmap).
  bool fileBorderKnown = false;
  int64_t fileBorderGreys[256] = {};
  int16_t fileBorderSides[4] = {-1, -1, -1, -1};
  // Where LoadBitmap shrank the file: its size, its own darkest and brightest grey, and whether
  // the planes hold its blocks' averages (else their pixels of the ink's tone). 0 x 0 otherwise.
  int32_t fileWidth = 0, fileHeight = 0;
  int fileDarkest = 0, fileBrightest = 0;
  bool fileAveraged = false;
  // The page the automatic polarity found by the last threshold (see PageOf): `blank` where nothing
  // on a grey page differed from it enough to be ink. Cleared by each load.
  LTracePage thresholdPage;
  // The grey of each whole side (top, bottom, left, right) where the side is of one grey, else -1.
  int16_t borderSides[4] = {-1, -1, -1, -1};
  uint8_t *pixels = nullptr;
  int32_t *levels = nullptr;
  const int32_t *distMap = nullptr;  // a level plane read by the chain tracing, or null
  int32_t gaussKernel[11] = {};
  int32_t gaussSize = 0;
  int32_t gaussHalf = 0;
  int32_t gaussSum = 0;
  std::vector<LTraceEnd> ends;
  std::vector<LTraceEnd> junctionPixels;
  int32_t endCount = 0;
  double bestCost = 1e30;
  std::vector<LTraceEnd> pairing;
  std::vector<LTraceEnd> pairings;
  LTraceWork work;

  // What a step leaves listed for the step after it, so that the next one need not search the
  // planes. Set by the step that makes it and taken (forgotten) by the next step that reads it;
  // whoever changes the levels otherwise in between calls ForgetListed first (it writes the
  // levels a run state left unwritten).
  //  kInkRuns: work.runs are the runs of inner ink in raster order; inner levels are 255 on them
  //            and 0 elsewhere; the border is 255 on work.borderInk and 0 elsewhere.
  //  kKeptRuns: work.runs, parent and size as the speck step left them; inner levels are 255 on
  //            the runs of regions above listedLimit pixels and 0 elsewhere; border 0.
  //  kGaps:    the same for the hole step's background runs: inner levels are 0 on the runs of
  //            regions above listedLimit pixels and 255 elsewhere; border 0.
  //  kInk:     work.list holds in raster order every element whose level is not 0 (and maybe
  //            some that are); border 0.
  // With the three run states the levels may be left unwritten (levelsUnwritten): then the inner
  // levels are 0 everywhere, and the 255 the state describes is not yet written (the border is as
  // stated, but with kInkRuns 0 too until written: its columns are a cache line a row, which the
  // speck step would only clear again). Most of the ink the threshold finds is removed again as
  // specks or erased as the interior of a deep region, so it is written once, by the step that
  // settles it: the threshold leaves its levels unwritten, the speck and hole steps keep it so, and
  // the outline writes the ink it keeps. Any other reader of the levels needs them written first
  // (WriteListedLevels).
  enum class Listed : uint8_t { kNone, kInkRuns, kKeptRuns, kGaps, kInk };
  Listed listed = Listed::kNone;
  int32_t listedLimit = 0;
  // With kInk from the outline: the list holds exactly the ink, every listed level 255 (the
  // thinning then reads no level to start). Taken by the thinning, dropped by a new outline.
  bool listedExact = false;
  // Whether the levels of a run state are still to be written (meaningless with other states).
  bool LevelsUnwritten() const {
    return levelsUnwritten &&
           (listed == Listed::kInkRuns || listed == Listed::kKeptRuns || listed == Listed::kGaps);
  }
  // Writes the levels a run state left unwritten (nothing otherwise); the state stays listed.
  void WriteListedLevels();
  void ForgetListed() {
    WriteListedLevels();
    listed = Listed::kNone;
    listedExact = false;
  }

  // A new trace image with both planes (not cleared), or null when memory runs out.
  static std::unique_ptr<LTraceBitmap> Make();
  ~LTraceBitmap();
  LTraceBitmap(const LTraceBitmap &) = delete;
  LTraceBitmap &operator=(const LTraceBitmap &) = delete;

  // A pixel to write: the pixel plane's rows are no longer those LoadBitmap compared.
  uint8_t &Pixel(int x, int y) {
    PixelsChange();
    return pixels[y * kTracePitch + x];
  }
  uint8_t Pixel(int x, int y) const { return PixelRow(y)[x]; }
  // Row y of the pixel plane as it reads: the first row of its run of equal rows while the load
  // leaves the later ones unwritten (see pixelRowsShared), else the row itself.
  const uint8_t *PixelRow(int y) const {
    return pixels + (pixelRowsShared && y < static_cast<int>(work.rowRuns.size())
                         ? y - work.rowRuns[y] + 1
                         : y) *
                        kTracePitch;
  }
  // Writes the rows the load left unwritten (nothing when it wrote them all): every step that
  // reads the pixel plane but through PixelRow calls it first.
  void WritePixelRows();
  int32_t &Level(int x, int y) { return levels[y * kTracePitch + x]; }
  int32_t Level(int x, int y) const { return levels[y * kTracePitch + x]; }

  // ---- Whole-plane operations (over width x height) ---------------------------------------------
  void PixelsToLevels();
  void LevelsToPixels();  // clamped to 0..255
  void AddToLevels(int k);
  void MultiplyLevels(int k);
  void MaskLevels(int m);
  void CopyLevels(const LTraceBitmap &src);  // takes src's size too
  void OverlayLevels(const LTraceBitmap &src, int transparent);
  void SetLevelsBorder(int v);
  void SetPixelsBorder(uint8_t v);
  void ExtendLevelsBorder();
  void ExtendPixelsBorder();

  // Stage bitmaps: an 8-bit indexed bitmap named "Name" of the pixel plane or of the low byte of
  // every level, grey palette (with markers: the class colours); empty when it cannot be made.
  LHMemPtr ToBitmap(bool markers) const;
  LHMemPtr LevelsToBitmap(bool markers) const;

  // ---- Loading
  // ----------------------------------------------------------------------------------- Grey of the
  // bitmap into the pixel plane (and its colours, 0x00RRGGBB, into colours' levels), scaled down to
  // at most 2046 x 2046, with a repeated border. False (3 x 3 of zeros) for an empty or unreadable
  // bitmap or when a scaled copy cannot be made.
  [[nodiscard]] bool LoadBitmap(LCvtCtx &ctx, const LHMemPtr &bitmap, LTraceBitmap *colours);
  // The picture's size in the planes (border excluded) of a bitmap of srcW x srcH pixels, as
  // LoadBitmap scales it.
  static void PlaneSize(int srcW, int srcH, int &w, int &h);
  // The darkest and brightest grey of the loaded picture, read until a pixel on either side of
  // the threshold's bounds (dark below thresh, light above 255 - thresh) is seen: true when the
  // whole picture was read.
  bool ScanGreys(int thresh, int &darkest, int &brightest) const;

  // ---- Smoothing and threshold -----------------------------------------------------------------
  void MakeGaussKernel(double sigma);
  void GaussFilter(LCvtCtx &ctx, double sigma);
  // Counts the greys of the picture's outermost rows and columns into borderGreys: the file's
  // where the load shrank it (fileBorderKnown), else the pixel plane's.
  void NoteBorderGreys();
  // Whether a whole side of the picture is of the transparent border's paper (NoteBorderGreys).
  bool PaperAlongASide() const;
  void Threshold(LCvtCtx &ctx, int thresh, bool invert, bool autoInvert);
  // GaussFilter and Threshold in one pass, for a trace that shows neither the blurred levels nor
  // the pixel plane after them (the pixel plane keeps its grey); false when aborted. Lists the
  // ink's runs (kInkRuns) with their levels unwritten.
  bool BlurThreshold(LCvtCtx &ctx, double sigma, int thresh, bool invert, bool autoInvert);

  // ---- Edge detection ---------------------------------------------------------------------------
  void GradientX(LCvtCtx &ctx);
  void GradientY(LCvtCtx &ctx);
  void CombineGradients(const LTraceBitmap &other, bool sumOfAbs);
  void SuppressNonMaxima(LCvtCtx &ctx, const int32_t *dxPlane, const int32_t *dyPlane);
  void ApplyHysteresis(LCvtCtx &ctx, int low, int high);
  void FollowEdge(LCvtCtx &ctx, int x, int y, int low, int high);
  // False only when a gradient image cannot be made.
  [[nodiscard]] bool DetectEdges(LCvtCtx &ctx, int low, int high, bool sumOfAbs);

  // ---- Colour layers ----------------------------------------------------------------------------
  void ColorToGrey(LCvtCtx &ctx);
  int32_t SeparateBackground(LCvtCtx &ctx);
  int32_t ExtractColorLayer(LCvtCtx &ctx, int32_t background, LTraceBitmap &colours);

  // ---- Specks, holes and gaps -------------------------------------------------------------------
  void RemoveSpecks(LCvtCtx &ctx, int n, int *count, int *total);
  void FillHoles(LCvtCtx &ctx, int n, int *count, int *total);
  // FillHoles right after RemoveSpecks(ctx, specks, ...), from the speck step's runs instead of
  // the image.
  void FillHolesAfterSpecks(LCvtCtx &ctx, int specks, int n, int *count, int *total);
  int FillGaps(LCvtCtx &ctx);
  // FillGaps right after ThinZhangSuen, whose list (the inner pixels it kept, some cleared by
  // the corner clean-up) is taken for the inner ink instead of a search of the whole image.
  int FillGapsOfThinned(LCvtCtx &ctx);

  // ---- Distance map and outline -----------------------------------------------------------------
  void DistanceMap(LCvtCtx &ctx, int reach, int outsideReach);
  int Outline(LCvtCtx &ctx, int n);
  void EraseInterior(LCvtCtx &ctx, int x, int y);

  // ---- Thinning ---------------------------------------------------------------------------------
  int NeighbourCode(int x, int y) const;
  int ThinZhangSuen(LCvtCtx &ctx, int a, int *passes, bool cleanUp, int maxPasses);
  // The instruction sets the standard thinning decides its words with: the widest the processor
  // runs, no wider than thinWords (narrower ones are for tests; every one decides the same).
  enum class ThinWords : uint8_t { kPlain, kAvx2, kAvx512 };
  ThinWords thinWords = ThinWords::kAvx512;
  static ThinWords ThinWordsRun(ThinWords asked);  // the one taken when asked for this one
  int ThinManzanera(LCvtCtx &ctx, int maxPasses);
  int ThinXForce(LCvtCtx &ctx, int *passes, int maxPasses);
  // The steps of the thinnings work on work.list (the inner pixels with bit 0, in raster order):
  // marking flags deletable pixels, RemoveMarked clears them and drops them from the list.
  void MarkThinStep1(LCvtCtx &ctx, int a);
  void MarkThinStep2(LCvtCtx &ctx, int a);
  int RemoveMarked(LCvtCtx &ctx);
  int CleanCorners(LCvtCtx &ctx);  // collects the list first
  void MarkXForce(LCvtCtx &ctx);
  bool ManzaneraKeep(int x, int y) const;
  bool ManzaneraAlpha1(int x, int y) const;
  bool ManzaneraAlpha2(int x, int y) const;

  // ---- Pixel classes and chain walking ----------------------------------------------------------
  int CountNeighbourClass(int mask, int x, int y) const;
  bool StepToNeighbour(int mask, int &x, int &y) const;
  int CountClassRuns(int mask, int x, int y) const;
  int WalkChain(int x, int y, int maxLen, int *xs, int *ys);
  void SampleChain(bool skipStart, int &x, int &y, int &x1, int &y1, int &x2, int &y2, int &steps,
                   int &length);
  void ClassifyChainPixels(LCvtCtx &ctx, const int32_t *distanceMap, double factor);

  // ---- Open chains and closed loops -------------------------------------------------------------
  int TraceOpenChains(LCvtCtx &ctx, LPic &pic);
  int TraceClosedLoops(LCvtCtx &ctx, LPic &pic);

  // ---- Segment statistics -----------------------------------------------------------------------
  LTraceSegmentStats &SegmentStats(LTraceSegmentStats &st, int x0, int y0, int x1, int y1,
                                   bool sameEnds, bool reversed) const;

  // ---- Chain tracing ----------------------------------------------------------------------------
  LPic TraceChains(LCvtCtx &ctx, const int32_t *distanceMap, double factor);
  LPic TraceJunctionBridges(LCvtCtx &ctx, const int32_t *distanceMap, double factor);
  void CollectJunction(int x, int y);
  void RestoreJunctionMarks();
  void MarkJunctionDone();
  void GatherJunction(int x, int y);
  void EndTangent(int a, bool skip, int &sx, int &sy, double &tx, double &ty, double &kx,
                  double &ky, int &steps, int &length);
  double ContinuationCost(int a, int b);
  double JunctionPathCost(int a, int b);
  double PairCost(int i, int j);
  void PairEndsExhaustive(LCvtCtx &ctx, int first, double cost);
  void PairEndsGreedy(LCvtCtx &ctx);

 private:
  LTraceBitmap() = default;
  void LevelsToBits();
  void BitsToLevels();
  void BorderBitsToLevels();
  void PixelsFromBit0();
  void CollectBit0();
  void MarkListed(LCvtCtx &ctx, const uint8_t *table, int32_t mark);
  int FillGapsFrom(LCvtCtx &ctx, bool thinned);
  // ---- The standard thinning's ink plane, handed to the gap filling that follows it ----------
  // When the thinning took and left the ink listed, its bit plane in work.cells holds exactly the
  // inner ink it left (after the corner clean-up): plane row r is image row base / kTracePitch
  // + r, kTracePitchWords words a row at the image's columns, with a spare word before and a spare
  // row after. Beside it: per word of a row the inner columns, and per plane row one bit a word
  // that may hold ink. Taken only with the very list it was made with (still listed as kInk); the
  // next thinning or gap filling drops it. A gap filling that took it hands it on with the pixels
  // it set (none on the plane's first or last row), and the chain classes count the skeleton's
  // neighbours on it and take it as their walk plane, less the junctions, instead of clearing one.
  struct ThinnedPlane {
    bool kept = false;
    int32_t base = 0, rows = 0;
    size_t inkAt = 0, innerAt = 0, rowsAt = 0, words = 0;  // offsets in work.cells, words used
    const int32_t *listData = nullptr;
    size_t listSize = 0;
  };
  ThinnedPlane thinnedPlane;
  int CleanListedCorners(LCvtCtx &ctx);
  [[nodiscard]] bool ReplaceSmallRegions(LCvtCtx &ctx, int n, bool ink, bool diagonal, int small,
                                         int *count, int *total);
  // borderZero: the level plane's border is 0 already.
  void ReplaceSmallRuns(int n, bool diagonal, int small, int *count, int *total,
                        bool borderZero = false);
  void CollectSkeleton();
  // The distance map's parts: the ink listed (true unless aborted), its chamfer distances by two
  // sweeps (returns the largest), the repeated sweeps from scratch (false when aborted), and the
  // outline's erasure of the regions deeper than n (returns their count).
  [[nodiscard]] bool ListInk(LCvtCtx &ctx);
  int32_t ChamferInk();
  [[nodiscard]] bool SweepInk(LCvtCtx &ctx, int reach);
  int EraseDeeperThan(LCvtCtx &ctx, int n);
  // The outline step over runs: the ink's runs, the runs of its interior (ink with all 8
  // neighbours ink), their regions, and the chamfer distances capped above the depth asked.
  // OutlineRuns returns the count of erased regions, -1 when aborted. Its storage is lent for
  // the call and kept between images, as the planes' working storage is. OutlineSweeps (depths
  // below 2) takes the repeated sweeps.
  struct OutlineStore;
  // Given null, lends a store (null when memory runs out); given a store, keeps it.
  static std::unique_ptr<OutlineStore> KeepOutlineStore(std::unique_ptr<OutlineStore> back);
  [[nodiscard]] bool GatherInkRuns(LCvtCtx &ctx, OutlineStore &o);
  int OutlineRuns(LCvtCtx &ctx, int n, OutlineStore &o);
  int OutlineSweeps(LCvtCtx &ctx, int n);
  // The emitters over the listed pixels append their points to work.points; AppendChainPoints
  // appends these to a picture (fresh: a picture just made, which they then size).
  int TraceListedOpenChains(LCvtCtx &ctx);
  int TraceListedClosedLoops(LCvtCtx &ctx);
  void AppendChainPoints(LPic &pic, bool fresh) const;
  void DeliverStages19And20(LCvtCtx &ctx);
  // The placement of pixel units in picture coordinates ((x + x0) kx, (y + y0) ky), which
  // TraceBitmapInto hands to TraceChains when the traced picture is its result as it stands: a
  // fresh picture's chain points are then written placed, rather than placed in a second pass
  // over the 128-byte points. (The type is public for the writers of chain points.)
 public:
  struct ChainPlacement {
    bool on = false;
    double x0 = 0, y0 = 0, kx = 1, ky = 1;
  };

 private:
  ChainPlacement chainPlacement;

  // ---- Chain walks by element index, and what the pairing of one junction may reuse ------------
  // (chains.cpp, chaintrace.cpp)
  static constexpr int32_t kChainStepOffset[8] = {
      -kTracePitch,   -1, 1, kTracePitch, -kTracePitch - 1, -kTracePitch + 1, kTracePitch - 1,
      kTracePitch + 1};
  // Bit k set when the class of element i's neighbour k (step order) is in mask. The walks pass
  // the plane itself (lv) so that it stays in a register across their writes to the plane.
  static unsigned ChainNeighbourBitsIn(const int32_t *lv, int32_t i, int mask) {
    const int32_t *c = lv + i;
    constexpr int p = kTracePitch;
    return unsigned((c[-p] & mask) != 0) | (unsigned((c[-1] & mask) != 0) << 1) |
           (unsigned((c[1] & mask) != 0) << 2) | (unsigned((c[p] & mask) != 0) << 3) |
           (unsigned((c[-p - 1] & mask) != 0) << 4) | (unsigned((c[-p + 1] & mask) != 0) << 5) |
           (unsigned((c[p - 1] & mask) != 0) << 6) | (unsigned((c[p + 1] & mask) != 0) << 7);
  }
  unsigned ChainNeighbourBits(int32_t i, int mask) const {
    return ChainNeighbourBitsIn(levels, i, mask);
  }
  int ChainNeighbourCount(int32_t i, int mask) const {
    const int32_t *c = levels + i;
    constexpr int p = kTracePitch;
    return ((c[-p] & mask) != 0) + ((c[-1] & mask) != 0) + ((c[1] & mask) != 0) +
           ((c[p] & mask) != 0) + ((c[-p - 1] & mask) != 0) + ((c[-p + 1] & mask) != 0) +
           ((c[p - 1] & mask) != 0) + ((c[p + 1] & mask) != 0);
  }
  // StepToNeighbour on an element index.
  static bool ChainStepIn(const int32_t *lv, int mask, int32_t &i) {
    const unsigned bits = ChainNeighbourBitsIn(lv, i, mask);
    if (bits == 0) return false;
    i += kChainStepOffset[__builtin_ctz(bits)];
    return true;
  }
  bool ChainStep(int mask, int32_t &i) const { return ChainStepIn(levels, mask, i); }
  // A walk that puts back its marks restores the planes only when its way back meets every
  // pixel it marked; a walk that leaves marks behind (or starts off an end) sets this, and the
  // results below are then neither kept nor used until the classes are made anew.
  bool chainWalkLeftMarks = false;
  struct ChainEndReuse {
    bool walkKnown = false;
    bool skipKnown = false;
    int32_t walkCount = 0;
    int32_t walkX[8] = {}, walkY[8] = {};
    int32_t sx = 0, sy = 0, steps = 0, length = 0;
    double tx = 0, ty = 0, kx = 0, ky = 0;
  };
  std::vector<ChainEndReuse> chainEndReuse;  // per end of the gathered junction
  struct ChainFloodFrame {
    int32_t x, y, k;
  };
  std::vector<ChainFloodFrame> chainFlood;
  // ---- The skeleton's classes over bit planes (chains.cpp) --------------------------------
  [[nodiscard]] bool ClassifyListedSkeleton(LCvtCtx &ctx, bool inkOnly);
  [[nodiscard]] bool ClassifyOnHandedPlane(LCvtCtx &ctx, const ThinnedPlane &handed);
  // Clears count bit planes in work.cells over the listed rows and one more on either side
  // (rows of kTracePitch bits; bit q is element chainPlaneBase + q; chainPlaneBytes apart) and
  // returns the first.
  uint8_t *ClearChainPlanes(int count);
  // The walk plane, the first of them: set on the ends and chain pixels that no walk has taken.
  // The classes leave it (kept) unless the distance map's walks change them; the walks of the
  // paths then step on it instead of the levels while no walk of the pairing has left marks.
  bool chainPlaneKept = false;
  int32_t chainPlaneBase = 0;
  size_t chainPlaneBytes = 0;
  std::vector<uint8_t> chainClassOf;    // per listed pixel, its class before the ends' sweep
  std::vector<int32_t> chainJunctions;  // the junctions' elements (either road of the classes)
  // With the walk plane kept: the positions in work.list of the ends, in order, those next to a
  // junction flagged with kChainEndAtJunction.
  std::vector<int32_t> chainEnds;
  static constexpr int32_t kChainEndAtJunction = int32_t{1} << 30;
  // Chain points of a walk on the plane, as element indices (sized to the list).
  std::vector<int32_t> chainSteps;
  bool ChainPlaneUsable() const { return chainPlaneKept && !chainWalkLeftMarks && chainPlaneWalks; }
  // Set by TraceBitmapInto where it clears the listed elements after the chain steps (the default
  // road, no stage image of the classes): the walks on the plane then leave 0 instead of the
  // walked class, which nothing reads after them. Once every end and chain pixel is walked so
  // (the paths and loops all on the plane), chainWalksCleared tells LeaveLevelsZero that only the
  // junctions (chainJunctions) are left to clear.
  bool chainWalksClear = false;
  bool chainWalksCleared = false;
  // The words of cells the walk plane spans when it is the thinning's plane (else 0): all 0 once
  // every bit of it is walked.
  size_t chainPlaneWords = 0;
  // From element i (an end or chain pixel not yet walked) along the walk plane while a step
  // finds an end or chain pixel, marking each pixel walked on the plane and the levels and
  // appending it to out (y up from top); returns the last pixel. The levels take kClassWalked,
  // or 0 with chainWalksClear.
  int32_t WalkOnChainPlane(int32_t i, std::vector<LTraceChainPoint> &out, double top);
  int TraceClosedLoopsOnChainPlane(LCvtCtx &ctx);
  // While the junctions are paired, the walks of the tangents and continuations from an end take
  // their path from the plane (which the pairing leaves as it is) instead of marking the levels.
  // With no more than two neighbours on the skeleton, each pixel of the plane has only the pixel
  // before it and the next one: the path from an end runs to the next end, and the marks of a
  // walk along it are always put back.
  bool chainPlanePairing = false;
  static constexpr int kChainPathMax = 24;
  bool ChainPathUsable(int32_t start) const;
  // The path from start: the pixels (and whether each is an end) up to the first end after start
  // or max pixels; their count.
  int ChainPlanePath(int32_t start, int max, int32_t *path, bool *end) const;
  // SampleChain on a path from the plane; kChainSamplePath pixels are all it may look at.
  static constexpr int kChainSamplePath = 21;
  void SampleChainOnPath(const int32_t *path, const bool *end, int n, bool skipStart, int &x,
                         int &y, int &x1, int &y1, int &x2, int &y2, int &steps, int &length) const;
  // Per end of the gathered junction, its path (kChainSamplePath pixels at most), made once for
  // its tangents and continuations.
  struct ChainPath {
    int32_t count = 0;  // 0: not made yet
    int32_t pixels[kChainSamplePath];
    bool end[kChainSamplePath];
  };
  std::vector<ChainPath> chainPaths;
  const ChainPath &ChainPathOfEnd(int a);

 public:
  // False: the walks of the paths read the levels even when the walk plane is kept (the tests
  // compare both).
  bool chainPlaneWalks = true;

 private:
  std::vector<LTraceChainPoint> chainBackward;  // the backward half of a traced path, reversed

  // ---- The level plane known to be 0 ----------------------------------------------------------
  // A trace on the default road ends by clearing the few elements its steps set, which leaves the
  // level plane 0 over a known size; that record goes with the kept planes to the next image,
  // whose threshold then writes the ink alone. The record passes from hand to hand, and each hand
  // drops it at any other use of the planes: Make() hands it over (zeroKept); only LoadBitmap
  // takes it up (zeroLoaded); only BlurThreshold uses it, and tells the size it left 0 beside the
  // ink (zeroSpan); only the end of the default road turns that into the record the planes keep
  // (zeroLeft). An image made for anything else never returns a record; the other level writers
  // of the whole-plane operations and of the smoothing drop all four. A step run on a traced
  // image after TraceBitmapInto must drop them too.
 public:
  struct ZeroRecord {
    // The level plane is 0 on every row below height, in every column below width.
    int32_t width = 0, height = 0;
  };

 private:
  ZeroRecord zeroKept, zeroLoaded, zeroSpan, zeroLeft;
  // ---- The runs of equal rows LoadBitmap found (work.rowRuns) ----------------------------------
  // A picture stretched from a small one repeats its rows. LoadBitmap compares each row with the
  // row above while both are in the cache (an indexed row's indices, else the greys it wrote), so
  // that the threshold need not read the plane's repeated rows again only to compare them (at
  // 2046 x 2046 the plane is 4 MiB, long gone from the cache by then). Known from the load until
  // anything else writes the pixel plane: every other writer of the pixels (Pixel() included) drops
  // it; only BlurThreshold reads it.
  bool rowRunsKnown = false;
  // With the runs known the load writes only the first row of each run (and row 0): the picture's
  // repeated rows are never written, nor read again, by the threshold, which reads through the
  // runs (PixelRow). WritePixelRows writes them for any other reader; every writer of the pixels
  // calls PixelsChange, which writes them and drops the runs.
  bool pixelRowsShared = false;
  int32_t sharedRowsWidth = 0;  // the plane's width when the load left rows unwritten
  void PixelsChange() {
    if (pixelRowsShared) WritePixelRows();
    rowRunsKnown = false;
  }

 public:
  // The runs of the loaded rows for a plane of height rows, or null when not known.
  const int32_t *LoadedRowRuns() const {
    return rowRunsKnown && work.rowRuns.size() == static_cast<size_t>(height) ? work.rowRuns.data()
                                                                              : nullptr;
  }

 private:
  // ---- The run states' levels not yet written (see Listed) ----
  bool levelsUnwritten = false;
  void DropZeroRecord() { zeroKept = zeroLoaded = zeroSpan = zeroLeft = ZeroRecord{}; }
  void LeaveLevelsZero();
  friend bool TraceBitmapInto(LCvtCtx &ctx, LTraceBitmap &image, LTraceBitmap *colours, LPic &pic,
                              LTraceBoxes &boxes);

  // ---- The threshold's classes of a drawing of two greys by words (smoothing.cpp) -------------
 public:
  // False: BlurThreshold takes its general road for every image (the tests compare the two).
  bool blurClassesByWords = true;
  // The instruction sets BlurThreshold tests a chunk's windows with: the widest the processor
  // runs, no wider than blurWords (narrower ones are for tests; every one decides the same).
  ThinWords blurWords = ThinWords::kAvx512;
  static ThinWords BlurWordsRun(ThinWords asked);  // the one taken when asked for this one
};

// ---- The colour helpers of the layer steps ------------------------------------------------------

void RgbToHsv(int r, int g, int b, int &h, int &s, int &v);
bool HsvColorMatches(int hR, int sR, int vR, int r, int g, int b, int tH, int tS, int tV);

// The engine fields the tracer writes: the picture's frame and bounds and the explicit clip box.
struct LTraceBoxes {
  bool frameKnown = false;
  double frameBox[6] = {-1, 1, -1, 1, -1, 1};
  bool boundsKnown = false;
  double boundsBox[6] = {0, 0, 0, 0, 0, 0};
  bool explicitClip = false;
  double explicitBox[4] = {0, 0, 0, 0};
};

// The whole tracing of the trace image (and the colour image, or null) into pic, under the
// context's parameters; false when aborted or out of memory (then "Out of memory!" is stored).
[[nodiscard]] bool TraceBitmapInto(LCvtCtx &ctx, LTraceBitmap &image, LTraceBitmap *colours,
                                   LPic &pic, LTraceBoxes &boxes);

// True when the trace of a w x h picture whose greys lie from darkest to brightest gives no line
// under the context's parameters, known before its blur: the threshold makes no pixel ink (the
// blur keeps every grey within that range), and no later step makes ink of nothing. False where
// that is not certain (the edge detector and the colour layers make ink of their own).
bool TraceGivesNoInk(const LCvtCtx &ctx, int darkest, int brightest, int w, int h);

// The page of a picture, the colour that fills its border, is paper: it runs on beyond the
// picture, so as ink its meeting with the picture's border would be traced as a line the picture
// does not have. The automatic polarity takes as ink what differs from the page:
//  - the paper of a transparent border is the page, whatever the share of transparent pixels
//    (transparent pixels are never ink), but for a transparent margin along a whole side, of fewer
//    pixels than the border holds, beside an opaque page of the other side (a page rendered a
//    fraction of a pixel short): that page is the page (rounded corners, however thin, are no
//    such margin);
//  - else a page is one class of the threshold (dark, light, both, neither) holding at least two
//    thirds of the border's pixels; a page on one side makes the other side the ink; a page on
//    neither side leaves the choice to the fewer pixels;
//  - a page on both sides (a grey page under a threshold whose bounds overlap, or a page whose
//    greys straddle a bound, in part of each side, whichever class holds most) whose greys lie
//    within kPageSpread of each other is paper, never ink: the bound on the side where more
//    pixels lie beyond the page by kPageMargin moves to that margin, and that side is the ink;
//    where none lies so far, the bound moves halfway between the page and the picture's farthest
//    grey on a side where that lies kPageStep or more beyond the page (both such sides: the one
//    with more pixels beyond its bound); where none does, nothing is ink (`blank`: the page is all
//    there is to see);
//  - a border that is no page (a photograph's) leaves the choice to the fewer pixels.
inline constexpr int kPageSpread = 32;
inline constexpr int kPageMargin = 24;
inline constexpr int kPageStep = 8;
// What lies beyond a grey page: the picture's pixels darker than a bound and lighter than another,
// and its darkest and brightest grey.
struct LPageBeyond {
  int64_t below = 0, above = 0;
  int darkest = 255, brightest = 0;
};
// The page from the counts of the border's greys (the picture's outermost rows and columns, before
// the blur), the grey of a transparent border's paper (-1: none), the count of transparent pixels
// and whether a whole side is of the paper's grey, under the threshold (dark below thresh, light
// above 255 - thresh). beyond(lo, hi, counts) counts the picture's pixels darker than lo and
// lighter than hi, with its darkest and brightest grey (asked only of a page on both sides, at
// most twice).
LTracePage PageOf(const int64_t (&border)[256], int paper, int64_t paperPixels, bool paperSide,
                  int thresh, const std::function<void(int lo, int hi, LPageBeyond &)> &beyond);

// For a bitmap whose pixels are all of one colour (32-bit, 15-bit or indexed, read whole as the
// reader decoded it): true, and their grey (LoadBitmap's) into grey.
bool OneColourBitmap(const LHMemPtr &bitmap, int &grey);

// The smallest side of a bitmap that can hold a figure with paper on both sides of it. In a smaller
// picture every pixel touches its border, and what the tracer drew of it would be its edge, a dot,
// or the blur's spread of one pixel.
inline constexpr int kLeastFigureSide = 4;

// Stage image `stage` made from one plane of the trace image (the level plane or the pixel plane,
// with or without markers), made only when the context wants that stage; then its stop-after rule.
void DeliverTraceImage(LCvtCtx &ctx, int stage, const LTraceBitmap &image, bool levelPlane,
                       bool markers);
