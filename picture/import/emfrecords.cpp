/*
 * Decodes records of an enhanced metafile (EMF) in memory and keeps the coordinate state that
 * playing them needs. Size checks come first: the readers that take no size use fixed offsets and
 * rely on the caller having established the record's length. The point and region readers serve
 * twice, as validators in the search for a damaged record and as parsers, and they return pointers
 * into the record, so its bytes must outlive the result. The header yields a reference device,
 * whose pixel sizes then feed the header box and the page mapping.
 */
#include "picture/import/emfrecords.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace emf {

// Counts the bytes up to the end of a type's fixed fields, header included: a world transform is 8
// + 24 = 32, and the modifying form adds a 4-byte mode to make 36. Types that fall to the default
// get no more than a header check here; the point runs among them are measured by their own
// readers. Raise a value whenever a reader starts using a later field.
int32_t MinimumSize(uint32_t type) {
  switch (type) {
    case kSetWindowExt:
    case kSetWindowOrg:
    case kSetViewportExt:
    case kSetViewportOrg:
    case kMoveTo:
    case kLineTo:
    case kOffsetClipRgn:
      return 16;
    case kSetPixel:
      return 20;
    case kModifyWorldTransform:
      return 36;
    case kSetPolyFillMode:
    case kSelectObject:
    case kDeleteObject:
    case kSetArcDirection:
    case kSetMapMode:
    case kRestoreDc:
    case kSelectClipPath:
      return 12;
    case kExtSelectClipRgn:
      return 16;
    case kIntersectClipRect:
    case kExcludeClipRect:
      return 24;
    case kSetWorldTransform:
      return 32;
    case kCreatePen:
      return 28;
    case kCreateBrush:
      return 24;
    case kCreateMonoBrush:
    case kCreateDibBrush:
      return 12;
    case kExtCreatePen:
      return 44;
    case kBitBlt:
      return 100;
    case kStretchBlt:
      return 108;
    case kSetDiBitsToDevice:
      return 76;
    case kStretchDiBits:
      return 80;
    default:
      return kRecordHeaderBytes;
  }
}

// Runs the same readers that parse the data and discards their output, so validation and parsing
// can't disagree about what fits. The fixed size is tested first because ReadRegionRects loads its
// byte count without checking for it.
bool RecordHoldsItsCounts(const uint8_t *record, int32_t size) {
  const uint32_t type = U32(record);
  if (size < MinimumSize(type)) return false;
  switch (type) {
    case kPolyBezier:
    case kPolygon:
    case kPolyline:
    case kPolyBezierTo:
    case kPolylineTo:
    case kPolyBezier16:
    case kPolygon16:
    case kPolyline16:
    case kPolyBezierTo16:
    case kPolylineTo16: {
      PointRun run;
      return ReadRun(record, size, run);
    }
    case kPolyPolyline:
    case kPolyPolygon:
    case kPolyPolyline16:
    case kPolyPolygon16: {
      PolyPolyRun run;
      return ReadPolyPoly(record, size, run);
    }
    case kExtSelectClipRgn: {
      RegionRects rects;
      return ReadRegionRects(record, size, rects);
    }
    default:
      return true;
  }
}

// Numbers records from 1 and writes found only when it returns true. The end record is itself
// checked before the walk stops on it, and whatever follows it is not examined.
bool FindDamagedRecord(const uint8_t *begin, const uint8_t *end, DamagedRecord &found) {
  int64_t number = 0;
  bool damaged = false;
  WalkRecords(begin, end, [&](const uint8_t *record, int32_t size) {
    ++number;
    if (!RecordHoldsItsCounts(record, size)) {
      found = DamagedRecord{number, record - begin, U32(record), size};
      damaged = true;
      return false;
    }
    return U32(record) != kEof;
  });
  return damaged;
}

// Larger values are clamped, not wrapped: a type of 0x80000001 is shown as 2147483647 instead of a
// negative number.
XAString DamagedRecordText(const DamagedRecord &r) {
  // The bytes come in one string, so the numbers fit an int (the formatter's integer).
  return XAString::Format(
      "The metafile is damaged: its record %K (type %d, at byte %K) is %K bytes long, too short "
      "for what it declares!",
      static_cast<int>(std::min<int64_t>(r.number, INT32_MAX)),
      static_cast<int>(std::min<uint32_t>(r.type, INT32_MAX)),
      static_cast<int>(std::min<int64_t>(r.offset, INT32_MAX)), static_cast<int>(r.size));
}

RecordEnd FindRecordEnd(const uint8_t *begin, const uint8_t *end) {
  RecordEnd r;
  r.length = end - begin;
  r.header = r.length >= kRecordHeaderBytes && U32(begin) == kHeader;
  if (r.header && r.length >= kHeaderBytesField + 4) r.declared = U32(begin + kHeaderBytesField);
  // Returning true even at an end record keeps the walk going, so walked can reach past it, unlike
  // in FindDamagedRecord.
  const uint8_t *stop = WalkRecords(begin, end, [&](const uint8_t *record, int32_t) {
    if (U32(record) == kEof) r.endRecord = true;
    return true;
  });
  r.walked = stop - begin;
  return r;
}

// Succeeds with present left false when the region has no data, so callers must tell that case
// from a region with zero rectangles. The record must already be known to hold its 16 fixed bytes.
bool ReadRegionRects(const uint8_t *record, int32_t size, RegionRects &rects) {
  rects = RegionRects();
  const int64_t bytes = U32(record + 8);
  if (bytes == 0) return true;
  constexpr int64_t kRegionHeaderBytes = 32, kRectBytes = 16, kDataAt = 16;
  if (bytes < kRegionHeaderBytes || bytes > size - kDataAt) return false;
  const uint8_t *data = record + kDataAt;
  const int64_t header = U32(data), count = U32(data + 8);
  // Testing header against bytes first keeps the subtraction from going negative. With bytes 64
  // and header 32, two 16-byte rectangles fit and a count of 3 is refused.
  if (header < kRegionHeaderBytes || header > bytes || count > (bytes - header) / kRectBytes) {
    return false;
  }
  rects.present = true;
  rects.kind = U32(data + 4);
  rects.count = count;
  rects.data = data + header;
  return true;
}

bool ReadRun(const uint8_t *record, int32_t size, PointRun &run) {
  const int32_t countAt = kRecordHeaderBytes + kBoundsBytes;
  if (size < countAt + 4) return false;
  const bool small = Is16(U32(record));
  const int64_t count = U32(record + countAt);
  // The product is taken in 64 bits: a count of 0x20000001 at 8 bytes a point would wrap to 8 in
  // 32 bits and pass the test below. Once it passes, count is small enough for the int32_t cast.
  const int64_t bytes = count * (small ? 4 : 8);
  if (bytes > size - (countAt + 4)) return false;
  run.data = record + countAt + 4;
  run.count = static_cast<int32_t>(count);
  run.small = small;
  return true;
}

// The layout is polygon count, total point count, one 4-byte count per polygon, then the points.
// The check covers the two arrays as a whole; the per-polygon counts are not added up against the
// total here. run is untouched on failure.
bool ReadPolyPoly(const uint8_t *record, int32_t size, PolyPolyRun &run) {
  const int32_t at = kRecordHeaderBytes + kBoundsBytes;
  if (size < at + 8) return false;
  const int64_t polygons = U32(record + at);
  const int64_t total = U32(record + at + 4);
  const bool small = Is16(U32(record));
  const int64_t need = at + 8 + polygons * 4 + total * (small ? 4 : 8);
  if (need > size) return false;
  run.counts = record + at + 8;
  run.polygons = polygons;
  run.points.data = run.counts + polygons * 4;
  run.points.count = static_cast<int32_t>(total);
  run.points.small = small;
  return true;
}

// Sorts the edges, so callers get l <= r and t <= b even from a mirrored box, and ReadArc's radii
// can't be negative.
void ReadBox(const uint8_t *record, double &l, double &t, double &r, double &b) {
  l = I32(record + 8);
  t = I32(record + 12);
  r = I32(record + 16);
  b = I32(record + 20);
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
}

ArcSweep ReadArc(const uint8_t *record, bool clockwise) {
  constexpr double kFullTurn = 6.283185307179479;
  double l, t, r, b;
  ReadBox(record, l, t, r, b);
  ArcSweep arc;
  arc.cx = (l + r) / 2;
  arc.cy = (t + b) / 2;
  arc.rx = (r - l) / 2;
  arc.ry = (b - t) / 2;
  arc.a0 = std::atan2(I32(record + 28) - arc.cy, I32(record + 24) - arc.cx);
  double a1 = std::atan2(I32(record + 36) - arc.cy, I32(record + 32) - arc.cx);
  // Moves the end angle by whole turns until the span has the sign of the direction: positive for
  // clockwise, negative otherwise. From 1.57 to 0 that gives about 4.71 clockwise and -1.57 the
  // other way. Equal angles give a full turn, not an empty arc.
  if (clockwise) {
    while (a1 - arc.a0 >= kFullTurn) a1 -= kFullTurn;
    while (a1 <= arc.a0) a1 += kFullTurn;
  } else {
    while (a1 - arc.a0 <= -kFullTurn) a1 += kFullTurn;
    while (a1 >= arc.a0) a1 -= kFullTurn;
  }
  arc.span = a1 - arc.a0;
  return arc;
}

// Sets index only on success, while object is already reset when an unsupported type is refused.
// Pattern brushes keep the default colour because their bitmap is not read.
bool ReadCreatedObject(const uint8_t *record, int32_t size, int32_t &index, Object &object) {
  const uint32_t type = U32(record);
  if (size < MinimumSize(type)) return false;
  object = Object();
  switch (type) {
    case kCreatePen:  // index, style, width (x, y), colour
      object.kind = Object::kPen;
      object.null = U32(record + 12) == 5;
      object.width = I32(record + 16);
      object.color = ColorRef(U32(record + 24));
      break;
    case kCreateBrush:  // index, style, colour, hatch
      object.kind = Object::kBrush;
      object.null = U32(record + 12) == 1;
      object.color = ColorRef(U32(record + 16));
      break;
    case kCreateMonoBrush:
    case kCreateDibBrush:
      object.kind = Object::kBrush;
      break;
    case kExtCreatePen:  // index, bitmap (4 x u32), style, width, brush style, colour
      object.kind = Object::kPen;
      // The style shares its field with other flags, so just the low four bits are compared:
      // 0x10005 still counts as null.
      object.null = (U32(record + 28) & 0xF) == 5;
      object.width = I32(record + 32);
      object.color = ColorRef(U32(record + 40));
      break;
    default:
      return false;
  }
  index = I32(record + 8);
  return true;
}

// Composes for row vectors: a point goes through this transform first and after second, so the
// order of the operands matters.
Affine Affine::Then(const Affine &after) const {
  Affine r;
  r.m11 = m11 * after.m11 + m12 * after.m21;
  r.m12 = m11 * after.m12 + m12 * after.m22;
  r.m21 = m21 * after.m11 + m22 * after.m21;
  r.m22 = m21 * after.m12 + m22 * after.m22;
  r.dx = dx * after.m11 + dy * after.m21 + after.dx;
  r.dy = dx * after.m12 + dy * after.m22 + after.dy;
  return r;
}

bool Affine::Finite() const {
  return std::isfinite(m11) && std::isfinite(m12) && std::isfinite(m21) && std::isfinite(m22) &&
         std::isfinite(dx) && std::isfinite(dy);
}

Affine ReadXform(const uint8_t *p) {
  Affine a;
  a.m11 = F32(p);
  a.m12 = F32(p + 4);
  a.m21 = F32(p + 8);
  a.m22 = F32(p + 12);
  a.dx = F32(p + 16);
  a.dy = F32(p + 20);
  return a;
}

// A result that is not finite or not invertible is dropped and world stays as it was, which keeps
// later inversions possible. Unknown modes change nothing.
void PlayWorldRecord(Affine &world, const uint8_t *record) {
  const Affine a = ReadXform(record + 8);
  const auto take = [&world](const Affine &next) {
    if (next.Finite() && next.Invertible()) world = next;
  };
  if (U32(record) == kSetWorldTransform) {
    take(a);
    return;
  }
  const uint32_t mode = U32(record + 8 + kXformBytes);
  // Mode 1 resets without looking at the matrix, so bad numbers in it do no harm.
  if (mode == 1) {
    world = Affine();
  } else if (a.Finite()) {
    // Mode 2 applies the new matrix before the current one, mode 3 after it. With a world shift of
    // 10 and a new scale of 2, x becomes 2x + 10 in mode 2 and 2x + 20 in mode 3.
    if (mode == 2) take(a.Then(world));
    if (mode == 3) take(world.Then(a));
    if (mode == 4) take(a);
  }
}

// Pixel sizes are in hundredths of a millimetre, the unit of the header's frame. A zero pixel
// count returns before the divisions.
ReferenceDevice ReadReferenceDevice(const uint8_t *header) {
  ReferenceDevice d;
  d.devX = I32(header + kDeviceOffset);
  d.devY = I32(header + kDeviceOffset + 4);
  d.mmX = I32(header + kMillimetersOffset);
  d.mmY = I32(header + kMillimetersOffset + 4);
  if (d.devX == 0 || d.devY == 0) return d;
  d.pixelX = 100 * d.mmX / d.devX;
  d.pixelY = 100 * d.mmY / d.devY;
  if (!(d.devX > 0 && d.devY > 0 && d.mmX > 0 && d.mmY > 0)) return d;
  // Square pixels fit when some millimetre sizes within half a millimetre of the header's give
  // both axes the same pixel size.
  const bool square = (d.mmX - 0.5) / d.devX <= (d.mmY + 0.5) / d.devY &&
                      (d.mmY - 0.5) / d.devY <= (d.mmX + 0.5) / d.devX;
  if (square) return d;
  // Takes the horizontal pixel size for both axes. For 1000 x 1000 pixels on 200 x 250 mm, the
  // sizes 20 and 25 give a frameScaleY of 0.8, and pixelY and mmY become 20 and 200. The scale
  // must be computed before pixelY is overwritten.
  d.frameScaleY = d.pixelX / d.pixelY;
  d.pixelY = d.pixelX;
  d.mmY = d.devY * d.mmX / d.devX;
  return d;
}

HeaderBox ReadHeaderBox(const uint8_t *header, const ReferenceDevice &device) {
  HeaderBox box;
  const double fy = device.frameScaleY;
  box.l = I32(header + kFrameOffset), box.t = I32(header + kFrameOffset + 4) * fy;
  box.r = I32(header + kFrameOffset + 8), box.b = I32(header + kFrameOffset + 12) * fy;
  // A frame is passed over only when both its width and height are zero. The bounds then stand in,
  // multiplied by the pixel size to reach the frame's unit: 500 pixels at 20 become 10000.
  if (box.l != box.r || box.t != box.b) {
    box.source = HeaderBox::kFrame;
    return box;
  }
  // Reference pixels are placed at these sizes (see ReferenceDevice), so the bounds are too.
  const double bl = I32(header + 8), bt = I32(header + 12);
  const double br = I32(header + 16), bb = I32(header + 20);
  if ((bl != br || bt != bb) && device.Usable()) {
    box = HeaderBox{HeaderBox::kBounds, bl * device.pixelX, bt * device.pixelY, br * device.pixelX,
                    bb * device.pixelY};
  }
  return box;
}

// The table is indexed by distance from kMapLoMetric, so its order must follow the mode constants.
// Zero means the mode has no fixed scale.
double FixedUnitsPerMm(int32_t mode) {
  static constexpr double kUnitsPerMm[] = {10, 100, 100 / 25.4, 1000 / 25.4, 1440 / 25.4};
  return mode >= kMapLoMetric && mode <= kMapTwips ? kUnitsPerMm[mode - kMapLoMetric] : 0;
}

void PageMapping::SetMode(int32_t m, const ReferenceDevice &device) {
  if (m < kMapText || m > kMapAnisotropic) return;
  mode = m;
  if (m == kMapText) {
    windowExt = viewportExt = Pt{1, 1};
  } else if (m != kMapAnisotropic) {
    // MM_ISOTROPIC starts from MM_LOMETRIC's extents.
    const double units = FixedUnitsPerMm(m == kMapIsotropic ? kMapLoMetric : m);
    windowExt = Pt{device.mmX * units, device.mmY * units};
    // The negative height makes y grow upwards. With 200 mm across 1000 pixels, kMapLoMetric gives
    // 2000 units over 1000 pixels, or 5 pixels per millimetre. Anisotropic mode skips this and
    // keeps the extents already in force.
    viewportExt = Pt{device.devX, -device.devY};
  }
}

// In isotropic mode the viewport is refitted after each accepted change, starting from its already
// shrunken size, so the order of window and viewport calls affects the result.
void PageMapping::SetWindowExt(Pt e, const ReferenceDevice &device) {
  if (!ExtentsSettable() || e.x == 0 || e.y == 0) return;
  windowExt = e;
  if (mode == kMapIsotropic) FixIsotropic(device);
}

void PageMapping::SetViewportExt(Pt e, const ReferenceDevice &device) {
  if (!ExtentsSettable() || e.x == 0 || e.y == 0) return;
  viewportExt = e;
  if (mode == kMapIsotropic) FixIsotropic(device);
}

// Shrinks the viewport axis with the larger unit and never enlarges the other. With square pixels,
// a 100 x 100 window and a 200 x 100 viewport, x is halved to 100.
void PageMapping::FixIsotropic(const ReferenceDevice &device) {
  if (windowExt.x == 0 || windowExt.y == 0) return;
  // Physical size of one logical unit along each axis.
  const double xdim = std::fabs(viewportExt.x * device.pixelX / windowExt.x);
  const double ydim = std::fabs(viewportExt.y * device.pixelY / windowExt.y);
  if (!(xdim > 0 && ydim > 0) || !std::isfinite(xdim) || !std::isfinite(ydim)) return;
  const auto shrink = [](double &ext, double factor) {
    const double v = std::floor(ext * factor + 0.5);
    // An extent that rounds to zero becomes 1 or -1, keeping its direction and avoiding a
    // collapsed axis.
    ext = v != 0 ? v : (ext >= 0 ? 1 : -1);
  };
  if (xdim > ydim) {
    shrink(viewportExt.x, ydim / xdim);
  } else if (ydim > xdim) {
    shrink(viewportExt.y, xdim / ydim);
  }
}

bool PageMapping::Axes(double &sx, double &sy, double &tx, double &ty) const {
  if (windowExt.x == 0 || windowExt.y == 0) return false;
  sx = viewportExt.x / windowExt.x;
  sy = viewportExt.y / windowExt.y;
  // Chosen so that windowOrg lands exactly on viewportOrg under device = s * logical + t.
  tx = viewportOrg.x - sx * windowOrg.x;
  ty = viewportOrg.y - sy * windowOrg.y;
  return true;
}

// Expects the bare stock number; a value above 8, including one with a high flag bit still set,
// yields a default Object.
Object StockObject(uint32_t index) {
  static constexpr uint8_t kBrushGreys[] = {255, 192, 128, 64, 0};
  Object o;
  if (index <= 4) {
    o.kind = Object::kBrush;
    o.color = Rgb{kBrushGreys[index], kBrushGreys[index], kBrushGreys[index]};
  } else if (index == 5) {
    o.kind = Object::kBrush;
    o.null = true;
  } else if (index == 6 || index == 7) {
    o.kind = Object::kPen;
    const uint8_t v = index == 6 ? 255 : 0;
    o.color = Rgb{v, v, v};
  } else if (index == 8) {
    o.kind = Object::kPen;
    o.null = true;
  }
  return o;
}

}  // namespace emf
