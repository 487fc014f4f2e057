// The record layer of enhanced metafiles, shared by the metafile importer (records into paths)
// and the metafile player (records drawn into a bitmap), so that both read a record the same way.
//
// Bytes: little-endian records of {u32 type, u32 size, data}; size counts the whole record, is at
// least 8, a multiple of 4 and within the bytes. The header (type 1) holds rclBounds at 8
// (4 x i32, device pixels), rclFrame at 24 (4 x i32, 0.01 mm), nBytes at 48 (u32, the size of the
// whole metafile), szlDevice at 72 (2 x i32, pixels) and szlMillimeters at 80 (2 x i32). Drawing
// records carry a bounds rectangle (16 bytes) after the type and size, then their counts and
// points: 2 x i32 per point, 2 x i16 for the "16" forms.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "system/defines/xastring.h"

namespace emf {

inline constexpr int32_t kRecordHeaderBytes = 8;
inline constexpr int32_t kBoundsBytes = 16;       // the bounds rectangle before a point count
inline constexpr int32_t kFrameOffset = 24;       // header: rclFrame
inline constexpr int32_t kHeaderBytesField = 48;  // header: nBytes, the size of the metafile
inline constexpr int32_t kDeviceOffset = 72;
inline constexpr int32_t kMillimetersOffset = 80;
inline constexpr int32_t kHeaderMappingBytes = 88;
inline constexpr int32_t kXformBytes = 24;  // six f32: m11, m12, m21, m22, dx, dy
inline constexpr uint32_t kStockObjectBit = 0x80000000u;
// The header counts handles in 16 bits: a larger object index is damage, not a reason to allocate.
inline constexpr int32_t kMaxObjectIndex = 0xFFFF;

enum Type : uint32_t {
  kHeader = 1,
  kPolyBezier = 2,
  kPolygon = 3,
  kPolyline = 4,
  kPolyBezierTo = 5,
  kPolylineTo = 6,
  kPolyPolyline = 7,
  kPolyPolygon = 8,
  kSetWindowExt = 9,
  kSetWindowOrg = 10,
  kSetViewportExt = 11,
  kSetViewportOrg = 12,
  kEof = 14,
  kSetPixel = 15,
  kSetMapMode = 17,
  kSetPolyFillMode = 19,
  kOffsetClipRgn = 26,
  kMoveTo = 27,
  kExcludeClipRect = 29,
  kIntersectClipRect = 30,
  kSaveDc = 33,
  kRestoreDc = 34,
  kSetWorldTransform = 35,
  kModifyWorldTransform = 36,
  kSelectObject = 37,
  kCreatePen = 38,
  kCreateBrush = 39,
  kDeleteObject = 40,
  kEllipse = 42,
  kRectangle = 43,
  kRoundRect = 44,
  kArc = 45,
  kChord = 46,
  kPie = 47,
  kLineTo = 54,
  kArcTo = 55,
  kSetArcDirection = 57,
  kBeginPath = 59,
  kEndPath = 60,
  kCloseFigure = 61,
  kFillPath = 62,
  kStrokeAndFillPath = 63,
  kStrokePath = 64,
  kSelectClipPath = 67,
  kAbortPath = 68,
  kExtSelectClipRgn = 75,
  kBitBlt = 76,
  kStretchBlt = 77,
  kSetDiBitsToDevice = 80,
  kStretchDiBits = 81,
  kPolyBezier16 = 85,
  kPolygon16 = 86,
  kPolyline16 = 87,
  kPolyBezierTo16 = 88,
  kPolylineTo16 = 89,
  kPolyPolyline16 = 90,
  kPolyPolygon16 = 91,
  kCreateMonoBrush = 93,
  kCreateDibBrush = 94,
  kExtCreatePen = 95
};

inline uint32_t U32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline int32_t I32(const uint8_t *p) {
  return static_cast<int32_t>(U32(p));
}
inline int16_t I16(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return static_cast<int16_t>(v);
}
inline float F32(const uint8_t *p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

inline bool Is16(uint32_t type) {
  return type >= kPolyBezier16 && type <= kPolyPolygon16;
}

// The size below which a record of this type cannot hold the fields its readers use.
int32_t MinimumSize(uint32_t type);

// The record holds what its type and counts declare: the fields of its type (MinimumSize) and,
// for the poly records, the points and polygon counts their counts give. A record that does not
// is damage, not a shorter drawing.
[[nodiscard]] bool RecordHoldsItsCounts(const uint8_t *record, int32_t size);

// A record that cannot hold what it declares: its number (from 1), place, type and size.
struct DamagedRecord {
  int64_t number = 0;
  int64_t offset = 0;
  uint32_t type = 0;
  int32_t size = 0;
};
// The first record, walked as WalkRecords walks them, that does not hold what it declares
// (RecordHoldsItsCounts); records after the end-of-file record are not the metafile's and are not
// judged. False when every record holds what it declares.
[[nodiscard]] bool FindDamagedRecord(const uint8_t *begin, const uint8_t *end,
                                     DamagedRecord &found);
// The text that refuses a metafile with such a record, the same on every road that reads one.
XAString DamagedRecordText(const DamagedRecord &record);

// Calls visit(record, size) for each record from begin on while visit returns true. Stops at the
// end of the bytes or at the first record whose size is below 8, not a multiple of 4 or past the
// end. Returns the position where it stopped.
template <class Visit>
const uint8_t *WalkRecords(const uint8_t *begin, const uint8_t *end, Visit &&visit) {
  const uint8_t *p = begin;
  while (end - p >= kRecordHeaderBytes) {
    const uint32_t size = U32(p + 4);
    if (size < kRecordHeaderBytes || size % 4 != 0 || size > static_cast<uint64_t>(end - p)) break;
    if (!visit(p, static_cast<int32_t>(size))) break;
    p += size;
  }
  return p;
}

// How the records of a metafile end. Records are walked as WalkRecords walks them; a metafile
// that begins with a header record is whole when an end-of-file record came and the bytes reach
// the size its header gives (nBytes at 48, when the header holds it). A file cut anywhere loses
// its end record, and most cuts leave a last record that reaches past the bytes.
struct RecordEnd {
  bool header = false;     // the bytes begin with a header record
  bool endRecord = false;  // an end-of-file record came
  int64_t walked = 0;      // where the walk stopped: the end, or a record that is not whole
  int64_t length = 0;      // the bytes
  int64_t declared = 0;    // the header's size of the metafile; 0 when it gives none
  bool CutShort() const { return header && (!endRecord || declared > length); }
};
RecordEnd FindRecordEnd(const uint8_t *begin, const uint8_t *end);

// A logical point.
struct Pt {
  double x;
  double y;
};

// The points of a poly record, within the record.
struct PointRun {
  const uint8_t *data = nullptr;
  int32_t count = 0;
  bool small = false;  // 16-bit points
  Pt operator[](int32_t i) const {
    if (small) return Pt{double(I16(data + 4 * i)), double(I16(data + 4 * i + 2))};
    return Pt{double(I32(data + 8 * i)), double(I32(data + 8 * i + 4))};
  }
};

// The point run of a poly record (count at 24, points from 28); false when the points reach past
// the record.
[[nodiscard]] bool ReadRun(const uint8_t *record, int32_t size, PointRun &run);

// A poly-poly record: bounds, u32 polygon count, u32 total point count, counts[], points[].
struct PolyPolyRun {
  const uint8_t *counts = nullptr;  // [polygons] u32
  int64_t polygons = 0;
  PointRun points;  // [total]
  int64_t Count(int64_t k) const { return U32(counts + 4 * k); }
};
// False when the counts or points reach past the record.
[[nodiscard]] bool ReadPolyPoly(const uint8_t *record, int32_t size, PolyPolyRun &run);

// The region of an EXTSELECTCLIPRGN record (cbRgnData at 8, the mode at 12, the region data
// from 16): a header (dwSize, iType, nCount, nRgnSize, bounds) and nCount rectangles (4 x i32,
// device units of the reference device) from dwSize on. No data (cbRgnData 0) is no region.
struct RegionRects {
  bool present = false;
  uint32_t kind = 0;  // iType: 1 for rectangles
  int64_t count = 0;
  const uint8_t *data = nullptr;
  // Rectangle k: left, top, right, bottom.
  int32_t At(int64_t k, int side) const { return I32(data + 16 * k + 4 * side); }
};
// False when the region data reaches past the record or its rectangles past the data.
[[nodiscard]] bool ReadRegionRects(const uint8_t *record, int32_t size, RegionRects &rects);

// The box of a record (left, top, right, bottom as i32 at offset 8) in order.
void ReadBox(const uint8_t *record, double &l, double &t, double &r, double &b);

// The ellipse of an ARC, ARCTO, CHORD or PIE record (box at 8) with its start angle and signed
// sweep from the start point (24) to the end point (32): towards increasing angles when clockwise
// (y grows downwards), else towards decreasing ones; never a full turn or more.
struct ArcSweep {
  double cx, cy, rx, ry;
  double a0, span;
};
ArcSweep ReadArc(const uint8_t *record, bool clockwise);

// x' = x m11 + y m21 + dx, y' = x m12 + y m22 + dy: the layout of an XFORM.
struct Affine {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  Pt operator()(Pt p) const { return Pt{p.x * m11 + p.y * m21 + dx, p.x * m12 + p.y * m22 + dy}; }
  // This transform applied first, then `after`.
  Affine Then(const Affine &after) const;
  bool Finite() const;
  // The transform maps the plane onto the plane: not onto a line or a point.
  bool Invertible() const { return m11 * m22 - m12 * m21 != 0; }
  bool Identity() const {
    return m11 == 1 && m12 == 0 && m21 == 0 && m22 == 1 && dx == 0 && dy == 0;
  }
};
Affine ReadXform(const uint8_t *p);

// The world transform after a SETWORLDTRANSFORM or MODIFYWORLDTRANSFORM record (identity, left
// multiply: the record's transform first, right multiply: it last, set). A transform that is not
// finite, one that is singular (it would fold every later shape onto a line or a point; a device
// context refuses it) or an unknown mode leaves it as it was.
void PlayWorldRecord(Affine &world, const uint8_t *record);

// Mapping modes of SETMAPMODE.
enum MapMode : int32_t {
  kMapText = 1,
  kMapLoMetric = 2,
  kMapHiMetric = 3,
  kMapLoEnglish = 4,
  kMapHiEnglish = 5,
  kMapTwips = 6,
  kMapIsotropic = 7,
  kMapAnisotropic = 8
};

// Logical units per millimetre of the fixed mapping modes (MM_LOMETRIC ... MM_TWIPS); 0 for the
// others.
double FixedUnitsPerMm(int32_t mode);

// The reference device of a metafile header: its size in pixels and in millimetres (szlDevice,
// szlMillimeters), and the size of one pixel in 0.01 mm along each axis. Pixels are square: where
// the two millimetre sizes contradict that by more than their rounding to whole millimetres can
// explain (a display reporting fixed 320 x 240 mm at any resolution), the vertical pixel takes the
// horizontal one's size and the frame's vertical values are scaled by frameScaleY to the same
// pixels. Otherwise frameScaleY is 1 and the sizes are those of the header.
struct ReferenceDevice {
  double devX = 0, devY = 0, mmX = 0, mmY = 0;
  double pixelX = 0, pixelY = 0;  // 0.01 mm per pixel; 0 when the header gives none
  double frameScaleY = 1;
  bool Usable() const { return pixelX != 0 && pixelY != 0; }
};
ReferenceDevice ReadReferenceDevice(const uint8_t *header);

// The box a header places the picture by, in 0.01 mm, the vertical values in the reference
// device's square pixels (ReferenceDevice::frameScaleY): the frame (rclFrame) unless it is a
// single point, which no writer means for a drawing; then the bounds (rclBounds, reference
// pixels) unless they are a point too; otherwise none, and the records' own extent must give it.
struct HeaderBox {
  enum Source { kFrame, kBounds, kNone } source = kNone;
  double l = 0, t = 0, r = 0, b = 0;
};
HeaderBox ReadHeaderBox(const uint8_t *header, const ReferenceDevice &device);

// The page mapping of the playback as SETMAPMODE and the window and viewport records leave it:
// page point p goes to device (reference pixels) p * scale + offset per axis (Axes). Records
// change it as on a device context: in MM_TEXT and the fixed modes the extents cannot be set (the
// records are ignored); MM_TEXT maps one unit to one pixel; each fixed mode sets the extents of
// its unit on the reference device (y upwards); MM_ISOTROPIC starts from MM_LOMETRIC's extents
// and after every extent record shrinks the viewport extent of the axis whose units are
// physically larger to the other's (rounded to whole units, never 0); MM_ANISOTROPIC keeps the
// extents it finds. An extent with a zero value is refused, as the device context refuses it.
struct PageMapping {
  int32_t mode = kMapText;
  Pt windowOrg{0, 0}, windowExt{1, 1}, viewportOrg{0, 0}, viewportExt{1, 1};

  void SetMode(int32_t m, const ReferenceDevice &device);
  void SetWindowExt(Pt e, const ReferenceDevice &device);
  void SetViewportExt(Pt e, const ReferenceDevice &device);
  // False when the scale cannot be computed (a zero extent).
  bool Axes(double &sx, double &sy, double &tx, double &ty) const;

 private:
  bool ExtentsSettable() const { return mode == kMapIsotropic || mode == kMapAnisotropic; }
  void FixIsotropic(const ReferenceDevice &device);
};

// SAVEDC levels kept; deeper ones are counted but their states not kept.
inline constexpr int32_t kMaxSavedStates = 4096;

// What SAVEDC keeps of the mapping and RESTOREDC gives back.
struct MappingState {
  PageMapping page;
  Affine world;
};

// The states of SAVEDC: the first kMaxSavedStates levels keep their state, deeper levels are only
// counted (a metafile of SAVEDC records alone must not take memory without bound). RESTOREDC of a
// counted level pops the levels above it and leaves the state as it is: it cannot give back a
// state it never kept, and must not give back a shallower one in its place.
template <class State>
class SavedStates {
 public:
  void Save(const State &state) {
    if (kept_.size() < size_t(kMaxSavedStates)) {
      kept_.push_back(state);
    } else {
      ++counted_;
    }
  }
  // A RESTOREDC record (level at 8: negative counts back from the deepest level, positive counts
  // from the first). True when it gave a kept state to `state`; false when the level names no
  // saved state (nothing changes) or one that was only counted.
  bool Restore(const uint8_t *record, State &state) {
    const int64_t n = I32(record + 8);
    const int64_t depth = Depth();
    const int64_t level = n < 0 ? depth + n : n - 1;
    if (level < 0 || level >= depth) return false;
    if (level >= int64_t(kept_.size())) {
      counted_ = level - int64_t(kept_.size());
      return false;
    }
    state = kept_[size_t(level)];
    kept_.resize(size_t(level));
    counted_ = 0;
    return true;
  }
  void Clear() {
    kept_.clear();
    counted_ = 0;
  }
  int64_t Depth() const { return int64_t(kept_.size()) + counted_; }

 private:
  std::vector<State> kept_;
  int64_t counted_ = 0;
};

// A colour of a record: 0x00BBGGRR.
struct Rgb {
  uint8_t r, g, b;
};
inline Rgb ColorRef(uint32_t word) {
  return Rgb{uint8_t(word & 0xFF), uint8_t((word >> 8) & 0xFF), uint8_t((word >> 16) & 0xFF)};
}

// A pen or brush as the creating records and the stock objects give it.
struct Object {
  enum Kind { kNone, kPen, kBrush } kind = kNone;
  bool null = false;  // the null pen or brush: draws nothing
  Rgb color{0, 0, 0};
  int32_t width = 0;  // pens: logical width, 0 is one pixel
};

// The object a creating record (CREATEPEN, CREATEBRUSHINDIRECT, the pattern brushes, EXTCREATEPEN)
// makes, with its object-table index; false for other records. Pattern brushes are black.
[[nodiscard]] bool ReadCreatedObject(const uint8_t *record, int32_t size, int32_t &index,
                                     Object &object);
// A stock object (index without the stock bit): the five brushes, the null brush, the white and
// black pens and the null pen; others give kind kNone.
Object StockObject(uint32_t index);

}  // namespace emf
