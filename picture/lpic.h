// The laser picture: an ordered list of points that the laser beam visits one after the other.
// Every importer and the bitmap tracer build one, the processing steps rewrite it, the output turns
// it into device records and the previews draw it.
//
// A move is described by the point at which it starts: a point's `color`, `blank` and `moveFlags`
// (its move attributes) belong to the move from that point to the next. The last point's move
// attributes stand for the move that would follow it; reversing a run of points shifts them by
// one move so that every move keeps its colour, darkness and gradient flag.
//
// Coordinates are doubles; after import and fitting every coordinate lies in -1..1, and the device
// maps 1.0 to 32767.
#pragma once

#include <cstdint>

#include "system/cerror.h"
#include "system/defines/amem.h"
#include "system/defines/harray.h"

class LArchiveBase;
class LCvtConnection;
class LCvtCtx;
class LDrawContext;
struct DevicePoint;
struct DeviceColor;

// A colour of the picture: red, green and blue 0..255 and the colour index of the controller
// palette (-1 from the path builder: no colour given). Set clamps; copying does not.
struct LPicColor {
  int32_t r = 255;
  int32_t g = 255;
  int32_t b = 255;
  int32_t index = 0;

  // Each component clamped to 0..255; index 0.
  void Set(int red, int green, int blue) noexcept;
  // The colour the controller shows for index i: black keeping the index when i < 0; the
  // controller palette's entry for 0..63; white with index 0 above.
  void SetFromIndex(int i) noexcept;
  int DistanceSquared(const LPicColor &o) const noexcept;
  bool IsNear(const LPicColor &o, int maxDistSq) const noexcept;
  // The per-component maximum: this colour (with its index) when it is the maximum, else o (with
  // its index) when that is, else the maxima with index 0.
  LPicColor Max(const LPicColor &o) const noexcept;
  // This colour at t <= 0, o at t >= 1, else the mix rounded to nearest, index 0.
  LPicColor Blend(const LPicColor &o, float t) const noexcept;
  // 0x00BBGGRR of the low bytes of r, g and b, or with usePalette of the colour that the controller
  // palette gives for `index`.
  uint32_t ToColorRef(bool usePalette) const noexcept;

  // ---- Colour options and matching (colormatch.cpp) ---------------------------------------------

  // Red, green and blue all at most t.
  bool IsBlack(int t) const noexcept;
  // White (index kept) when IsBlack(t).
  void MapBlackToWhite(int t) noexcept;
  // index := the controller palette index of the colour (only the 16 full-brightness colours
  // with colour16); with replace the colour becomes that palette entry.
  void MatchDspPalette(bool colour16, bool replace) noexcept;
  void MatchIldaPalette(bool replace) noexcept;
  void MatchPangolinPalette(bool replace) noexcept;
  // Matching by hue: the colour at full value (and full saturation with fullSaturation) is matched
  // against the 16 full-brightness colours; with replace the palette colour is then mixed towards
  // white by the saturation (fullSaturation) and darkened by the value (scaleByValue).
  void MatchDspPaletteHsv(bool replace, bool scaleByValue, bool fullSaturation) noexcept;
  void MatchPangolinPaletteHsv(bool replace, bool scaleByValue, bool fullSaturation) noexcept;
  // index := the hue index 16..63 (0 for greys); with replace the hue is brought to its step.
  void MatchHueIndex(bool replace) noexcept;
};

// Three doubles: a position, a direction or per-axis factors.
struct LPicVector {
  double x;
  double y;
  double z;
};

// Bits of LPicPoint::attributes.
inline constexpr int32_t kPicAttrNormal = 0x1;        // `normal` holds a valid vector
inline constexpr int32_t kPicAttrMinRepeatShift = 4;  // bits 4..7: minimum repeat count
inline constexpr int32_t kPicAttrMaxRepeatShift = 8;  // bits 8..11: maximum repeat count
inline constexpr int32_t kPicAttrDefault = 0xF00;     // no normal, repeats 0..15
// Bit of LPicPoint::moveFlags: the move's colour blends into the next point's colour.
inline constexpr int32_t kPicMoveGradient = 0x1;

// One point. A plain record: copied, moved and compared as raw memory; arrays of points grow
// without constructing the new elements.
//
// The scratch fields (mark bytes, link integers, value doubles) belong to whichever processing step
// runs; the steps that need names for them use the aliases of the same storage.
struct LPicPoint {
  double x;
  double y;
  double z;
  LPicColor color;      // colour of the move from this point to the next
  int32_t repeatCount;  // extra outputs of the point; the device keeps 0..15
  uint8_t blank;        // the move from this point to the next is dark
  uint8_t flag2;        // second point flag (device status bit 7 holds its inverse)
  int32_t group;        // group (layer) number from the importer
  int32_t pathFlags;    // path attribute bits 0..3
  int32_t pathId;       // running path number
  int32_t attributes;   // kPicAttr* bits
  LPicVector normal;    // meaningful while attributes has kPicAttrNormal
  int32_t moveFlags;    // bit 0 gradient; bits 4..11 compared by the joining steps

  // Scratch storage of the processing steps.
  union {
    uint8_t mark;
    uint8_t drawn;        // overlap removal: the point starts or ends a lit move
    uint8_t softRampOff;  // output points: the intensity ramp goes off here
  };
  union {
    uint8_t mark2;
    uint8_t softRampOn;  // output points: the intensity ramp goes on here
  };
  union {
    int32_t link;
    int32_t runNext;       // overlap removal: next point of the run, -1 at an open end
    int32_t splitSegment;  // split records: first point of the split segment
  };
  union {
    int32_t link2;
    int32_t runPrev;     // overlap removal: previous point of the run, -1 at an open end
    int32_t splitOther;  // split records: the segment or point that caused the split
  };
  union {
    int32_t link3;
    int32_t owner;  // overlap removal: the point this one was last marked for, -1 at first
  };
  union {
    double value;
    double splitT;  // split records: parameter along the segment
  };
  double value2;

  // The default point: Set at the origin, white with index 0, lit, no repeats; normal (0, 0, 0).
  LPicPoint() noexcept;
  LPicPoint(double px, double py, double pz, const LPicColor &c, int isBlank = 0, int repeats = 0,
            int secondFlag = 0) noexcept;
  // Writes the seven values and resets every other field except `normal`: group, path fields,
  // move flags and scratch fields 0, attributes kPicAttrDefault.
  void Set(double px, double py, double pz, const LPicColor &c, int isBlank, int repeats,
           int secondFlag) noexcept;
};

// Points are never constructed when an array of them grows: their writer fills them.
template <>
struct AMemElementTraits<LPicPoint> {
  static constexpr AMemElementDestructor destroy = &DestroyPodArray;
  static void Construct(LPicPoint *, int32_t) noexcept {}
};

// The run of points joined by lit moves that LPic::FindContour found last.
struct LPicContourCache {
  int32_t first = -1;         // index of the run's first point, -1 when none
  int32_t last = -1;          // index of its last point, -1 when none
  int32_t length = 0;         // last - first
  int32_t closed = 0;         // 1 when both ends lie within the join tolerance
  double toleranceSq = -1.0;  // squared join tolerance; negative: no run is closed
};

inline constexpr int32_t kPicGrowBy = 4096;
// The points of a large block (32 MiB, the allocator's mapping threshold: app/ui/main.cpp). Such a
// block grows without moving where it can (LPic::Reserve); a smaller one is copied into each
// larger block, and the blocks left behind stay in the heap.
inline constexpr int32_t kPicLargeBlockPoints =
    static_cast<int32_t>((size_t{32} << 20) / sizeof(LPicPoint));
// The points a large block made by LPic::Reserve keeps address space for: as many as the
// processing lets a picture hold (1 GiB). The block grows in that room where it lies, so that its
// large pages stay whole (a block the allocator remaps to a new address has them split); the room
// never made usable costs no memory.
inline constexpr int32_t kPicReservedPoints = 8 * 1024 * 1024;
// Most points a picture may hold, from its import through every step: a picture that would pass
// it is refused naming the count (PointCapRefusalText), the same way on every machine.
inline constexpr int32_t kMaxPicturePoints = kPicReservedPoints;
// The count of a refusal that stopped at the cap without counting on.
inline constexpr int64_t kPointCapPassedUncounted = INT64_MAX;
// The refusal's text for a picture that would hold `points` (> kMaxPicturePoints) points: "Out of
// memory: the picture would hold N points, more than the 8,388,608 a picture may hold!", or
// without N for kPointCapPassedUncounted; with the step that grew it where one is named ("Out of
// memory: RemoveOverlaps would make the picture hold N points, ...").
void PointCapRefusalText(int64_t points, char (&text)[160], const char *step = nullptr) noexcept;
// n with its digits in groups of three ("2,097,152").
void GroupedDigits(int64_t n, char (&out)[32]) noexcept;

// A block asked for this many points or more is made a large block at once: mapped on its own, it
// grows by remapping (a step that adds points in place holds no second picture beside the first),
// and when freed its pages go back at once rather than staying in the heap, where a picture's
// later growth, mapped apart, could not use them. The room never written costs no memory.
inline constexpr int32_t kPicMappedPoints = kPicLargeBlockPoints / 4;

// The bounds of points taken one by one, as LPic::GetBounds takes them: the first point sets all
// six, each later one widens them (a NaN coordinate falls as it falls there). Steps that walk the
// points anyway take their bounds in the same walk with it.
struct LPicBoundsTaker {
  double b[6] = {0, 0, 0, 0, 0, 0};  // xmin, xmax, ymin, ymax, zmin, zmax
  bool any = false;
  void Add(const LPicPoint &p) noexcept {
    if (!any) {
      b[0] = b[1] = p.x;
      b[2] = b[3] = p.y;
      b[4] = b[5] = p.z;
      any = true;
      return;
    }
    if (p.x < b[0]) b[0] = p.x;
    if (p.x > b[1]) b[1] = p.x;
    if (p.y < b[2]) b[2] = p.y;
    if (p.y > b[3]) b[3] = p.y;
    if (p.z < b[4]) b[4] = p.z;
    if (p.z > b[5]) b[5] = p.z;
  }
};

class LPic {
 public:
  // [pointCount] points; pointCount and pointData mirror the array's count and data (null when
  // empty) whenever no operation of this class runs, so that loops can index plainly.
  HArray<LPicPoint> points;
  int32_t pointCount = 0;
  LPicPoint *pointData = nullptr;
  // The scanner's output point count estimated at the end of processing; 0: no estimate.
  int32_t outputPoints = 0;
  LPicContourCache contourCache;

  LPic() noexcept;
  // Grow step 4096 (or growBy), then Assign(o).
  LPic(const LPic &o) noexcept;
  LPic(const LPic &o, int growBy) noexcept;
  LPic(LPic &&o) noexcept;
  LPic &operator=(const LPic &o) noexcept {
    Assign(o);
    return *this;
  }
  LPic &operator=(LPic &&o) noexcept;
  virtual ~LPic();

  // ---- Storage ----------------------------------------------------------------------------------

  // Grow step := growBy, then count points (kept points keep their values, new ones are not
  // initialised); the contour cache is reset and outputPoints set to 0. True when the picture
  // now holds count points.
  [[nodiscard]] bool SetSize(int count, int growBy) noexcept;
  // All points freed, then count default points with the grow step; resets as SetSize.
  [[nodiscard]] bool Reset(int count, int growBy) noexcept;
  // The grow step alone, applied to the current count (0: exact allocation); nothing else changes.
  void SetGrowBy(int growBy) noexcept;
  int GrowBy() const noexcept { return points.GrowBy(); }
  // This picture becomes a copy of o: attributes, then points (own grow step kept). Nothing when
  // o is this picture; empty when memory runs out.
  void Assign(const LPic &o) noexcept;
  // outputPoints and the contour cache of o; the points stay.
  void CopyAttributes(const LPic &o) noexcept;

  // ---- Points -----------------------------------------------------------------------------------

  // Appending past the block: a picture of more than kPicGrowBy points moves to a block half its
  // size (or its grow step, if larger) beyond what it then holds, through Reserve.

  // A block for `capacity` points at once (not fewer than the count; from kPicMappedPoints on at
  // least kPicLargeBlockPoints), the points kept, the grow step raised to the free room; a large
  // block asks for large pages, and a large block no view holds is resized where it lies rather
  // than copied. A new large block reserves room for kPicReservedPoints (or the capacity, if
  // more), within which it later grows without moving; where the system refuses the reservation
  // the allocator's block serves, which grows by remapping. False, with nothing changed, when
  // memory runs out or the capacity is out of range.
  [[nodiscard]] bool Reserve(int64_t capacity) noexcept;
  // The count raised to `count` within the picture's own block, the points and attributes kept,
  // the new points not initialised: a block that lacks the room grows only when it is large,
  // through Reserve (remapped, not copied). False, with nothing changed, for an empty picture, a
  // block a view or iterator holds, a small block without the room, or when memory runs out.
  [[nodiscard]] bool GrowInPlace(int count) noexcept;
  // Appends a copy of p; nothing when the array cannot grow.
  void AddPoint(const LPicPoint &p) noexcept;
  // Appends copies of src[0..n-1]; nothing when n <= 0 or memory runs out.
  void AppendPoints(const LPicPoint *src, int n) noexcept;
  // An empty picture takes the points of `from` (left empty) with their block, without copying
  // them; attributes stay. False, with nothing changed, when this picture has points.
  [[nodiscard]] bool TakePoints(HArray<LPicPoint> &from) noexcept;
  // Appends src[n-1] down to src[0] with the move attributes shifted (WriteReversed).
  void AppendReversed(const LPicPoint *src, int n) noexcept;
  // Removes first..last; nothing when last < first. Attributes stay.
  void RemoveRange(int first, int last) noexcept;
  // A new picture (grow step 0) of copies of first..last, with this picture's attributes when the
  // range is the whole picture.
  LPic Extract(int first, int last) const noexcept;
  // Extract, then RemoveRange; the result has grow step 4096.
  LPic Cut(int first, int last) noexcept;
  // A new picture (grow step 0, these attributes) of all points in reverse order.
  LPic Reversed() const noexcept;
  // Reverses first..last in place as WriteReversed would write them (every move keeps its own
  // attributes, the range's last move taken as the one after its first point); nothing when
  // last < first or the range leaves the picture. Needs no memory.
  void ReverseRange(int first, int last) noexcept;
  // Writes src[n-1] down to src[0] over this picture's points at..at+n-1 (which must exist), the
  // move attributes shifted so that every move keeps its own.
  void WriteReversed(const LPicPoint *src, int n, int at) noexcept;
  // Copies n points between possibly overlapping ranges.
  static void MovePoints(const LPicPoint *src, int n, LPicPoint *dst) noexcept;

  // ---- The contour cache ------------------------------------------------------------------------

  // Resets the cache with the squared closed-contour tolerance of the context.
  void ResetContourCache(const LCvtCtx &ctx) noexcept;
  // Makes the cache describe the lit run that contains point i.
  void FindContour(int i) noexcept;
  // j mapped onto the cached run: modulo the ring when closed; else j inside the run, -1 outside.
  int WrapContourIndex(int j) const noexcept;

  // ---- Whole-picture operations (picops.cpp) ----------------------------------------------------

  // Bounding box of all points, or of the lit geometry (points that start or end a lit move, the
  // last point's own move not counted). All zero when no point qualifies.
  void GetBounds(double *xmin, double *xmax, double *ymin, double *ymax, double *zmin, double *zmax,
                 bool allPoints) const noexcept;
  void Scale(double f) noexcept;
  void ScaleAxes(const LPicVector &f) noexcept;
  void Translate(double dx, double dy, double dz) noexcept;
  // InterpolatePoints between point i and i + 1 at t in 0..1 (t outside counts as 0).
  void InterpolatePoint(LPicPoint *out, int i, double t) const noexcept;
  // Keeps the part of the picture inside the box; moves crossing a face get a point on it, and the
  // move from an exit point is dark. An empty box in x or y empties the picture. A picture that
  // lies wholly inside the box is left as it is, without a copy.
  void ClipToBox(double xmin, double xmax, double ymin, double ymax, double zmin,
                 double zmax) noexcept;
  // out := what ClipToBox would leave of this picture (with these attributes), and true; false,
  // with out untouched, when ClipToBox would leave the picture as it is (empty, or wholly inside
  // the box). The points made on the box's faces lie inside it exactly. *stored (when given) turns
  // false when a point of out could not be stored (no memory): out is then short of points.
  bool ClipToBoxInto(LPic &out, double xmin, double xmax, double ymin, double ymax, double zmin,
                     double zmax, bool *stored = nullptr) const noexcept;

  // ---- Drawing for the 2D previews (picdraw.cpp) ------------------------------------------------

  // Draws the lit moves (the dark ones with drawDark) as one-pixel lines into the square
  // left, top, width, height; with pointColours each line in its end point's colour (from the
  // controller palette with paletteColours), else in colorRef (0x00BBGGRR).
  void DrawLines(LDrawContext &dc, int left, int top, int width, int height, uint32_t colorRef,
                 bool drawDark, bool pointColours, bool paletteColours) const;
  // Marks the points of lit runs: crosses sized by the repeat count (markRepeats), small pluses
  // at every such point (markAll).
  void DrawMarks(LDrawContext &dc, int left, int top, int width, int height, uint32_t colorRef,
                 bool markRepeats, bool markAll) const;

  // ---- Device records and ".PIC" files (picfile.cpp) --------------------------------------------

  // Fills new blocks with the device records of the first 32767 points (one dark point at the
  // origin for an empty picture) and, when colors is given, their colour records; returns the
  // record count, or 0 with "Out of memory!" on the status. A picture reduced to fit the device
  // range is reported on the status as an information text.
  int ToDevicePoints(CError &status, AMem<DevicePoint> &records,
                     AMem<DeviceColor> *colors) const noexcept;
  // Writes the picture as a ".PIC" file (with the colour chunk when withColours), replacing the
  // file at path only once the new one is complete.
  [[nodiscard]] CError SavePic(const char *path, bool withColours) const noexcept;
  // Replaces the points by those of a ".PIC" file; a damaged file gives "Invalid file format!"
  // or the archive's error, and leaves the picture as it was when the header is refused.
  [[nodiscard]] CError LoadPic(const char *path, bool withColours) noexcept;
  // LoadPic from an archive positioned at the start of the picture's bytes, which run to the end
  // of the archive; the archive must know its size (files and string archives do).
  [[nodiscard]] CError ReadPic(LArchiveBase &archive, bool withColours) noexcept;

  // ---- Output to a controller (controller/sendtodsp.cpp) ----------------------------------------

  // Sends the picture as one frame (command 12) over the connection, which is connected first;
  // the colour records go along with withColours. False for no connection, an empty conversion
  // or any failure, which goes into error. The picture is not changed.
  [[nodiscard]] bool SendToDsp(LCvtConnection *connection, CError &error, bool withColours,
                               bool display, bool editor, bool memory, const char *catalog,
                               const char *picture) const;

  // ---- Colour operations (colormatch.cpp); each runs on every point's colour --------------------

  void SetAllColors(const LPicColor &c) noexcept;
  void SetAllWhite() noexcept;
  void MapBlackToWhite(int threshold) noexcept;
  // Every lit point whose colour is black by the threshold gets a dark move; colours stay.
  void BlankBlackPoints(int threshold) noexcept;
  void MatchDspPaletteHsv(bool replace, bool scaleByValue, bool fullSaturation) noexcept;
  void MatchHueIndex(bool replace) noexcept;
  void MatchDspPalette(bool colour16, bool replace) noexcept;
  void MatchIldaPalette(bool replace) noexcept;
  void MatchPangolinPaletteHsv(bool replace, bool scaleByValue, bool fullSaturation) noexcept;
  void MatchPangolinPalette(bool replace) noexcept;

 private:
  // pointCount and pointData from the array.
  void Sync() noexcept {
    pointCount = points.Count();
    pointData = pointCount > 0 ? points.Data() : nullptr;  // a reserved empty block too
  }
  void ResetAttributes() noexcept;
  // Before the count grows to total: a large picture moved to a block half its size larger.
  void PrepareGrowth(int64_t total) noexcept;
  // AddPoint once any growth of the large picture is done.
  void AddPointInRoom(const LPicPoint &p) noexcept;
};

// Copies n points front to back.
void CopyPicPoints(const LPicPoint *src, LPicPoint *dst, int n) noexcept;

// ---- Point-pair operations (picops.cpp) ---------------------------------------------------------

// The offset that centres the box on the origin and the factor that brings its largest
// half-extent to 1 (1 for a box without extent).
void ComputeFitTransform(double xmin, double xmax, double ymin, double ymax, double zmin,
                         double zmax, double *ox, double *oy, double *oz, double *f) noexcept;
// The point at t on the move from a to b: a at t <= 0, b at t >= 1, else a copy of a with the
// position (and, when both are valid, the normal) interpolated, the colour blended on a gradient
// move, and repeat count 0.
void InterpolatePoints(LPicPoint *out, const LPicPoint &a, const LPicPoint &b, double t) noexcept;
// The colour of the move from a to b at t.
void InterpolateColor(LPicColor *out, const LPicPoint &a, const LPicPoint &b, double t) noexcept;
// The crossing of the lines a-b and c-d in x/y: s along a-b, t along c-d, p on a-b (in 3D). False
// for parallel lines (s = t = 0, p = a), and, with maxDistSq >= 0, when the two lines lie more
// than that apart in depth at the crossing.
bool IntersectSegments(const LPicPoint &a, const LPicPoint &b, const LPicPoint &c,
                       const LPicPoint &d, double *s, double *t, LPicVector *p,
                       double maxDistSq) noexcept;
