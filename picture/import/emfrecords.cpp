#include "picture/import/emfrecords.h"

#include <cmath>
#include <utility>

namespace emf {

int32_t MinimumSize(uint32_t type) {
  switch (type) {
    case kSetWindowExt:
    case kSetWindowOrg:
    case kSetViewportExt:
    case kSetViewportOrg:
    case kMoveTo:
    case kLineTo:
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

bool ReadRun(const uint8_t *record, int32_t size, PointRun &run) {
  const int32_t countAt = kRecordHeaderBytes + kBoundsBytes;
  if (size < countAt + 4) return false;
  const bool small = Is16(U32(record));
  const int64_t count = U32(record + countAt);
  const int64_t bytes = count * (small ? 4 : 8);
  if (bytes > size - (countAt + 4)) return false;
  run.data = record + countAt + 4;
  run.count = static_cast<int32_t>(count);
  run.small = small;
  return true;
}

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
