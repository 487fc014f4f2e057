// The metafile reader and the enhanced-metafile player.
//
// Coordinates: a record's logical point goes through the world transform (page space), the
// mapping mode with window and viewport (the reference device's pixels, whose size the header's
// szlDevice and szlMillimeters give), and finally the frame mapping, which puts the header's frame
// (0.01 mm, converted to reference pixels) onto the whole surface. The three are kept as one
// affine matrix, rebuilt whenever a part changes. Points are clamped well outside the surface
// before they become integers, so no input can overflow a conversion.
#include "picture/readers/emfreader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "picture/bitmap/bmpcodec.h"
#include "picture/bitmap/imagelimits.h"
#include "picture/gdi/surfacesize.h"
#include "picture/import/emfrecords.h"
#include "picture/import/wmftoemf.h"
#include "system/larchivefile.h"

using namespace emf;

namespace {

constexpr double kClamp = double(1 << 24);  // device coordinates beyond this are clamped
constexpr int64_t kMaxDibPixels = 1 << 24;  // larger embedded bitmaps are not drawn
constexpr double kReferenceDotsPerMm = 96 / 25.4;
constexpr int32_t kMaxCurveSteps = 64;

// Raster operations: of the blits without source, and those with source that are combined as
// such (every other one with a source copies it).
constexpr uint32_t kPatCopy = 0x00F00021;
constexpr uint32_t kSrcAnd = 0x008800C6;
constexpr uint32_t kSrcPaint = 0x00EE0086;
constexpr uint32_t kSrcInvert = 0x00660046;
constexpr uint32_t kBlackness = 0x00000042;
constexpr uint32_t kWhiteness = 0x00FF0062;

// What SAVEDC keeps.
struct DcState {
  MappingState map;
  Object pen = StockObject(7);    // black pen
  Object brush = StockObject(0);  // white brush
  bool winding = false;
  bool clockwise = false;
  Pt current{0, 0};  // surface coordinates
  // The clip rectangle in surface pixels, [l, r) x [t, b); none: the whole surface.
  bool clipped = false;
  int32_t clipL = 0, clipT = 0, clipR = 0, clipB = 0;
};

// Region modes of the clip records.
constexpr uint32_t kRegionAnd = 1;
constexpr uint32_t kRegionCopy = 5;

struct Figure {
  std::vector<Pt> points;  // surface coordinates
  bool closed = false;
};

class Player {
 public:
  explicit Player(plat::raster::Surface &surface) : s_(surface) {}

  bool Play(const uint8_t *bytes, int64_t length) {
    if (length < kHeaderMappingBytes || U32(bytes) != kHeader) return false;
    const uint32_t headerSize = U32(bytes + 4);
    if (headerSize < kHeaderMappingBytes || headerSize > length) return false;
    if (!ReadHeader(bytes)) return false;
    Rebuild();
    WalkRecords(bytes, bytes + length, [this](const uint8_t *record, int32_t size) {
      const uint32_t type = U32(record);
      if (type == kEof) return false;
      if (size < MinimumSize(type)) return false;
      return PlayRecord(record, size);
    });
    return true;
  }

 private:
  // The frame in reference pixels and the reference pixels per millimetre.
  bool ReadHeader(const uint8_t *h) {
    device_ = ReadReferenceDevice(h);
    const double devX = device_.devX, devY = device_.devY;
    const double mmX = I32(h + kMillimetersOffset), mmY = I32(h + kMillimetersOffset + 4);
    dotsPerMmX_ = devX > 0 && mmX > 0 ? devX / mmX : kReferenceDotsPerMm;
    dotsPerMmY_ = devY > 0 && mmY > 0 ? devY / mmY : kReferenceDotsPerMm;
    // Pixels the header's millimetres make other than square are made square.
    const double fy = device_.frameScaleY;
    if (fy != 1) dotsPerMmY_ = dotsPerMmX_;
    // The mapping modes' sizes on the same reference device as the frame.
    device_.devX = dotsPerMmX_, device_.mmX = 1, device_.pixelX = 100 / dotsPerMmX_;
    device_.devY = dotsPerMmY_, device_.mmY = 1, device_.pixelY = 100 / dotsPerMmY_;
    double l = I32(h + kFrameOffset), t = I32(h + kFrameOffset + 4) * fy;
    double r = I32(h + kFrameOffset + 8), b = I32(h + kFrameOffset + 12) * fy;
    // A frame of one point gives way to the bounds (see ReadHeaderBox).
    if (const HeaderBox box = ReadHeaderBox(h, ReadReferenceDevice(h));
        box.source == HeaderBox::kBounds) {
      l = box.l, t = box.t, r = box.r, b = box.b;
    }
    const double fw = (r - l) * dotsPerMmX_ / 100, fh = (b - t) * dotsPerMmY_ / 100;
    if (fw == 0 || fh == 0) return false;
    frame_.m11 = s_.Width() / fw;
    frame_.m22 = s_.Height() / fh;
    frame_.dx = -l * dotsPerMmX_ / 100 * frame_.m11;
    frame_.dy = -t * dotsPerMmY_ / 100 * frame_.m22;
    return frame_.Finite();
  }

  // Page space to reference pixels for the current mapping mode.
  Affine PageToDevice() const {
    double sx = 1, sy = 1, tx = 0, ty = 0;
    if (!dc_.map.page.Axes(sx, sy, tx, ty)) return pageToDevice_;
    Affine a;
    a.m11 = sx;
    a.m22 = sy;
    a.dx = tx;
    a.dy = ty;
    return a;
  }

  void Rebuild() {
    const Affine page = PageToDevice();
    const Affine m = dc_.map.world.Then(page).Then(frame_);
    if (!m.Finite()) return;  // a mapping that cannot be computed keeps the previous one
    pageToDevice_ = page;
    map_ = m;
  }

  Pt Map(Pt p) const { return map_(p); }
  Pt Map(double x, double y) const { return map_(Pt{x, y}); }
  bool AxisAligned() const { return map_.m12 == 0 && map_.m21 == 0; }

  static plat::raster::Point ToPixel(Pt p) {
    const auto c = [](double v) {
      if (!(v > -kClamp)) return -int32_t(kClamp);  // also NaN
      if (v > kClamp) return int32_t(kClamp);
      return int32_t(std::lround(v));
    };
    return plat::raster::Point{c(p.x), c(p.y)};
  }

  // ---- Pens and brushes -----------------------------------------------------------------------

  static uint32_t Rgb(const Object &o) {
    return uint32_t(o.color.r) << 16 | uint32_t(o.color.g) << 8 | o.color.b;
  }

  void SetPen() {
    if (dc_.pen.null) {
      s_.SetNoPen();
      return;
    }
    const double scale = std::sqrt(std::fabs(map_.m11 * map_.m22 - map_.m12 * map_.m21));
    const double w = std::fabs(double(dc_.pen.width)) * scale;
    // A pen twice as wide as the surface covers it from anywhere on it: wider ones only cost.
    const int32_t widest = 2 * std::max(s_.Width(), s_.Height()) + 2;
    s_.SetPen(Rgb(dc_.pen), !(w >= 1.5) ? 1 : w > widest ? widest : int32_t(std::lround(w)));
  }

  void SetBrush(bool fill) {
    if (fill && !dc_.brush.null) {
      s_.SetBrush(Rgb(dc_.brush));
    } else {
      s_.SetNoBrush();
    }
  }

  // ---- Figures --------------------------------------------------------------------------------

  // Shapes go into the path while a bracket is open; otherwise closed shapes are filled together
  // and outlined, open ones stroked.
  void Emit(std::vector<Figure> &figures, bool fill) {
    if (inPath_) {
      for (Figure &f : figures) {
        if (!f.points.empty()) path_.push_back(std::move(f));
      }
      return;
    }
    Draw(figures, fill, true);
  }

  void Draw(const std::vector<Figure> &figures, bool fill, bool stroke) {
    std::vector<plat::raster::Point> points;
    std::vector<int32_t> counts;
    for (const Figure &f : figures) {
      if (f.points.empty()) continue;
      for (const Pt &p : f.points) points.push_back(ToPixel(p));
      counts.push_back(int32_t(f.points.size()));
    }
    if (counts.empty()) return;
    if (fill) {
      SetBrush(true);
      s_.SetNoPen();
      s_.PolyPolygon(points.data(), counts.data(), int32_t(counts.size()), dc_.winding);
    }
    if (!stroke) return;
    SetPen();
    const plat::raster::Point *p = points.data();
    for (size_t i = 0; i < counts.size(); ++i) {
      const int32_t n = counts[i];
      if (figures[i].closed || fill) {
        s_.SetNoBrush();
        s_.Polygon(p, n, dc_.winding);
      } else {
        s_.Polyline(p, n);
      }
      p += n;
    }
  }

  // Appends a cubic Bézier from the figure's last point, flattened.
  static void AddBezier(Figure &f, Pt c1, Pt c2, Pt e) {
    const Pt s = f.points.back();
    const double length = std::hypot(c1.x - s.x, c1.y - s.y) +
                          std::hypot(c2.x - c1.x, c2.y - c1.y) + std::hypot(e.x - c2.x, e.y - c2.y);
    const int steps =
        !(length < 3 * kMaxCurveSteps) ? kMaxCurveSteps : std::max(1, int(length / 3));
    for (int i = 1; i <= steps; ++i) {
      const double t = double(i) / steps, u = 1 - t;
      const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
      f.points.push_back(
          Pt{a * s.x + b * c1.x + c * c2.x + d * e.x, a * s.y + b * c1.y + c * c2.y + d * e.y});
    }
  }

  // Points along an ellipse (logical centre and radii) from angle a0 over span.
  void AddArcPoints(Figure &f, double cx, double cy, double rx, double ry, double a0,
                    double span) const {
    const Pt c = Map(cx, cy), e = Map(cx + rx, cy + ry);
    const double radius = std::max(std::fabs(e.x - c.x), std::fabs(e.y - c.y)) +
                          std::max(std::fabs(e.y - c.y), std::fabs(e.x - c.x));
    const double turns = std::fabs(span) / 6.283185307179586;
    const double want = radius * turns * 3;  // about one point per two pixels of the outline
    const int n = !(want < 512) ? 512 : std::max(4, int(want));
    for (int i = 0; i <= n; ++i) {
      const double a = a0 + span * i / n;
      f.points.push_back(Map(cx + rx * std::cos(a), cy + ry * std::sin(a)));
    }
  }

  // The figure that path records extend: the last one when it is open.
  Figure &OpenFigure() {
    if (path_.empty() || path_.back().closed) {
      path_.push_back(Figure());
      path_.back().points.push_back(dc_.current);
    }
    return path_.back();
  }

  // ---- Clipping: rectangles only ------------------------------------------------------------

  void ApplyClip() {
    if (dc_.clipped) {
      s_.SetClip(dc_.clipL, dc_.clipT, dc_.clipR, dc_.clipB);
    } else {
      s_.ResetClip();
    }
  }

  // Combines the box of the points (surface coordinates) with the clip: kRegionCopy replaces it,
  // kRegionAnd intersects; other modes (union, difference) are not kept. A region that is not a
  // rectangle is clipped to its bounding box, which lets slightly more through, never less.
  void Clip(const std::vector<Pt> &points, uint32_t mode) {
    if ((mode != kRegionCopy && mode != kRegionAnd) || points.empty()) return;
    int32_t l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    for (const Pt &p : points) {
      const plat::raster::Point q = ToPixel(p);
      l = std::min(l, q.x), t = std::min(t, q.y), r = std::max(r, q.x), b = std::max(b, q.y);
    }
    if (mode == kRegionAnd && dc_.clipped) {
      l = std::max(l, dc_.clipL), t = std::max(t, dc_.clipT);
      r = std::min(r, dc_.clipR), b = std::min(b, dc_.clipB);
    }
    dc_.clipped = true;
    dc_.clipL = l, dc_.clipT = t, dc_.clipR = std::max(l, r), dc_.clipB = std::max(t, b);
    ApplyClip();
  }

  // ---- Records --------------------------------------------------------------------------------

  // False when the points reach past the record.
  bool PolyRecord(const uint8_t *record, int32_t size, bool bezier, bool closed, bool to) {
    PointRun run;
    if (!ReadRun(record, size, run)) return false;
    std::vector<Figure> figures(1);
    Figure *f = &figures[0];
    int32_t i = 0;
    if (to) {
      if (inPath_) {
        f = &OpenFigure();
      } else {
        f->points.push_back(dc_.current);
      }
    } else {
      if (run.count == 0) return true;
      f->points.push_back(Map(run[0]));
      i = 1;
    }
    if (bezier) {
      for (; i + 3 <= run.count; i += 3)
        AddBezier(*f, Map(run[i]), Map(run[i + 1]), Map(run[i + 2]));
    } else {
      for (; i < run.count; ++i) f->points.push_back(Map(run[i]));
    }
    if (to) {
      dc_.current = f->points.back();
      if (inPath_) return true;
    }
    f->closed = closed;
    Emit(figures, closed);
    return true;
  }

  bool PolyPolyRecord(const uint8_t *record, int32_t size, bool closed) {
    PolyPolyRun run;
    if (!ReadPolyPoly(record, size, run)) return false;
    std::vector<Figure> figures;
    int64_t next = 0;
    for (int64_t k = 0; k < run.polygons; ++k) {
      const int64_t n = run.Count(k);
      if (n > run.points.count - next) break;
      Figure f;
      f.closed = closed;
      for (int64_t j = 0; j < n; ++j) f.points.push_back(Map(run.points[int32_t(next + j)]));
      if (!f.points.empty()) figures.push_back(std::move(f));
      next += n;
    }
    Emit(figures, closed);
    return true;
  }

  void BoxShape(const uint8_t *record, uint32_t type) {
    double l, t, r, b;
    ReadBox(record, l, t, r, b);
    if (!inPath_ && AxisAligned() && type != kRoundRect) {
      const plat::raster::Point p = ToPixel(Map(l, t)), q = ToPixel(Map(r, b));
      SetPen();
      SetBrush(true);
      const int32_t x0 = std::min(p.x, q.x), x1 = std::max(p.x, q.x);
      const int32_t y0 = std::min(p.y, q.y), y1 = std::max(p.y, q.y);
      if (type == kRectangle) {
        s_.Rectangle(x0, y0, x1, y1);
      } else {
        s_.Ellipse(x0, y0, x1, y1);
      }
      return;
    }
    std::vector<Figure> figures(1);
    Figure &f = figures[0];
    f.closed = true;
    const double cx = (l + r) / 2, cy = (t + b) / 2;
    if (type == kRectangle) {
      f.points = {Map(l, t), Map(r, t), Map(r, b), Map(l, b)};
    } else if (type == kEllipse) {
      AddArcPoints(f, cx, cy, (r - l) / 2, (b - t) / 2, 0, 6.283185307179586);
    } else {
      // Rounded corners of the record's corner width and height.
      const double rx = std::min(std::fabs(double(I32(record + 24))), r - l) / 2;
      const double ry = std::min(std::fabs(double(I32(record + 28))), b - t) / 2;
      const double q = 1.5707963267948966;
      AddArcPoints(f, r - rx, t + ry, rx, ry, -q, q);
      AddArcPoints(f, r - rx, b - ry, rx, ry, 0, q);
      AddArcPoints(f, l + rx, b - ry, rx, ry, q, q);
      AddArcPoints(f, l + rx, t + ry, rx, ry, 2 * q, q);
    }
    Emit(figures, true);
  }

  void ArcShape(const uint8_t *record, uint32_t type) {
    const ArcSweep arc = ReadArc(record, dc_.clockwise);
    std::vector<Figure> figures(1);
    Figure *f = &figures[0];
    if (type == kArcTo) {
      if (inPath_)
        f = &OpenFigure();
      else
        f->points.push_back(dc_.current);
    }
    if (type == kPie) f->points.push_back(Map(arc.cx, arc.cy));
    AddArcPoints(*f, arc.cx, arc.cy, arc.rx, arc.ry, arc.a0, arc.span);
    if (type == kArcTo) {
      dc_.current = f->points.back();
      if (inPath_) return;
    }
    const bool closed = type == kPie || type == kChord;
    f->closed = closed;
    Emit(figures, closed);
  }

  void SelectObject(uint32_t index) {
    Object o;
    if (index & kStockObjectBit) {
      o = StockObject(index & ~kStockObjectBit);
    } else if (index < objects_.size()) {
      o = objects_[index];
    }
    if (o.kind == Object::kPen) dc_.pen = o;
    if (o.kind == Object::kBrush) dc_.brush = o;
  }

  void CreateObject(const uint8_t *record, int32_t size) {
    int32_t index = 0;
    Object o;
    if (!ReadCreatedObject(record, size, index, o)) return;
    if (index < 0 || index > kMaxObjectIndex) return;
    if (size_t(index) >= objects_.size()) objects_.resize(size_t(index) + 1);
    objects_[size_t(index)] = o;
  }

  // A device-independent bitmap of a record (header at offBmi, cbBmi bytes; bits at offBits,
  // cbBits bytes) drawn from its source rectangle into the logical destination rectangle.
  void Dib(const uint8_t *record, int32_t size, int32_t offsets, double xd, double yd, double cxd,
           double cyd, int64_t xs, int64_t ys, int64_t cxs, int64_t cys, uint32_t rop) {
    const int64_t offBmi = U32(record + offsets), cbBmi = U32(record + offsets + 4);
    const int64_t offBits = U32(record + offsets + 8), cbBits = U32(record + offsets + 12);
    if (cbBmi < 40 || offBmi + cbBmi > size || offBits + cbBits > size) return;
    const uint8_t *bmi = record + offBmi;
    const int64_t w = I32(bmi + 4), h = I32(bmi + 8);
    if (w < 1 || h == 0 || w * std::llabs(h) > kMaxDibPixels) return;
    std::string dib(reinterpret_cast<const char *>(bmi), size_t(cbBmi));
    dib.append(reinterpret_cast<const char *>(record + offBits), size_t(cbBits));
    LHMemPtr bitmap;
    if (DibFromHdib(BytesAsString(dib.data(), int(dib.size())), bitmap, nullptr).IsError()) return;
    const LHMemPtr rgb = bitmap.As<LHBitmap>()->ToRgb32();
    if (rgb.IsNone()) return;
    const LHBitmap &b = *rgb.As<LHBitmap>();
    // Source rows of a bottom-up bitmap count from its bottom row.
    if (h > 0) ys = b.height - ys - cys;
    const int64_t x0 = std::max<int64_t>(xs, 0), y0 = std::max<int64_t>(ys, 0);
    const int64_t x1 = std::min<int64_t>(xs + cxs, b.width),
                  y1 = std::min<int64_t>(ys + cys, b.height);
    if (x1 <= x0 || y1 <= y0) return;
    const plat::raster::Point p = ToPixel(Map(xd, yd)), q = ToPixel(Map(xd + cxd, yd + cyd));
    const int64_t dw = int64_t(q.x) - p.x, dh = int64_t(q.y) - p.y;
    if (dw == 0 || dh == 0 || std::llabs(dw) > kMaxDibPixels || std::llabs(dh) > kMaxDibPixels)
      return;
    const LHMemPtr block(LHMem::FromHandle(b.pixels));
    const int64_t rowBytes = int64_t(b.stride) * 2;
    const uint8_t *pixels = block.As<const uint8_t>() + y0 * rowBytes + x0 * 4;
    using Combine = plat::raster::Surface::Combine;
    const Combine combine = rop == kSrcAnd      ? Combine::kAnd
                            : rop == kSrcPaint  ? Combine::kOr
                            : rop == kSrcInvert ? Combine::kXor
                                                : Combine::kCopy;
    s_.DrawImage(pixels, int32_t(x1 - x0), int32_t(y1 - y0), rowBytes, std::min(p.x, q.x),
                 std::min(p.y, q.y), int32_t(dw), int32_t(dh), combine);
  }

  // A blit without source bitmap fills its rectangle.
  void Fill(double x, double y, double cx, double cy, uint32_t rop) {
    uint32_t colour;
    if (rop == kPatCopy) {
      if (dc_.brush.null) return;
      colour = Rgb(dc_.brush);
    } else if (rop == kBlackness || rop == kWhiteness) {
      colour = rop == kBlackness ? 0 : 0xFFFFFF;
    } else {
      return;
    }
    const plat::raster::Point p = ToPixel(Map(x, y)), q = ToPixel(Map(x + cx, y + cy));
    s_.FillRect(std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x), std::max(p.y, q.y),
                colour);
  }

  bool PlayRecord(const uint8_t *record, int32_t size) {
    const uint32_t type = U32(record);
    const auto pair = [&](int32_t at) {
      return Pt{double(I32(record + at)), double(I32(record + at + 4))};
    };
    switch (type) {
      case kPolyBezier:
      case kPolyBezier16:
        return PolyRecord(record, size, true, false, false);
      case kPolygon:
      case kPolygon16:
        return PolyRecord(record, size, false, true, false);
      case kPolyline:
      case kPolyline16:
        return PolyRecord(record, size, false, false, false);
      case kPolyBezierTo:
      case kPolyBezierTo16:
        return PolyRecord(record, size, true, false, true);
      case kPolylineTo:
      case kPolylineTo16:
        return PolyRecord(record, size, false, false, true);
      case kPolyPolyline:
      case kPolyPolyline16:
        return PolyPolyRecord(record, size, false);
      case kPolyPolygon:
      case kPolyPolygon16:
        return PolyPolyRecord(record, size, true);
      case kSetWindowExt:
        dc_.map.page.SetWindowExt(pair(8), device_);
        Rebuild();
        break;
      case kSetWindowOrg:
        dc_.map.page.windowOrg = pair(8);
        Rebuild();
        break;
      case kSetViewportExt:
        dc_.map.page.SetViewportExt(pair(8), device_);
        Rebuild();
        break;
      case kSetViewportOrg:
        dc_.map.page.viewportOrg = pair(8);
        Rebuild();
        break;
      case kSetMapMode:
        dc_.map.page.SetMode(I32(record + 8), device_);
        Rebuild();
        break;
      case kSetPixel: {
        const plat::raster::Point p = ToPixel(Map(pair(8)));
        const emf::Rgb c = ColorRef(U32(record + 16));
        s_.SetPixel(p.x, p.y, uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
        break;
      }
      case kSetPolyFillMode:
        dc_.winding = U32(record + 8) == 2;
        break;
      case kSetArcDirection:
        dc_.clockwise = U32(record + 8) == 2;
        break;
      case kMoveTo:
        dc_.current = Map(pair(8));
        if (inPath_) {
          path_.push_back(Figure());
          path_.back().points.push_back(dc_.current);
        }
        break;
      case kLineTo: {
        const Pt to = Map(pair(8));
        if (inPath_) {
          OpenFigure().points.push_back(to);
        } else {
          std::vector<Figure> figures(1);
          figures[0].points = {dc_.current, to};
          Draw(figures, false, true);
        }
        dc_.current = to;
        break;
      }
      case kSaveDc:
        saved_.Save(dc_);
        break;
      case kRestoreDc:
        if (!saved_.Restore(record, dc_)) break;
        Rebuild();
        ApplyClip();
        break;
      case kSetWorldTransform:
      case kModifyWorldTransform:
        PlayWorldRecord(dc_.map.world, record);
        Rebuild();
        break;
      case kSelectObject:
        SelectObject(U32(record + 8));
        break;
      case kCreatePen:
      case kCreateBrush:
      case kCreateMonoBrush:
      case kCreateDibBrush:
      case kExtCreatePen:
        CreateObject(record, size);
        break;
      case kDeleteObject: {
        const uint32_t index = U32(record + 8);
        if (index < objects_.size()) objects_[index] = Object();
        break;
      }
      case kEllipse:
      case kRectangle:
      case kRoundRect:
        if (size < (type == kRoundRect ? 32 : 24)) return false;
        BoxShape(record, type);
        break;
      case kArc:
      case kChord:
      case kPie:
      case kArcTo:
        if (size < 40) return false;
        ArcShape(record, type);
        break;
      case kBeginPath:
        path_.clear();
        inPath_ = true;
        break;
      case kEndPath:
        inPath_ = false;
        break;
      case kCloseFigure:
        if (inPath_ && !path_.empty()) path_.back().closed = true;
        break;
      case kFillPath:
      case kStrokeAndFillPath:
      case kStrokePath: {
        inPath_ = false;
        const bool fill = type != kStrokePath;
        if (fill) {
          for (Figure &f : path_) f.closed = true;
        }
        Draw(path_, fill, type != kFillPath);
        path_.clear();
        break;
      }
      case kIntersectClipRect: {
        double l, t, r, b;
        ReadBox(record, l, t, r, b);
        Clip({Map(l, t), Map(r, t), Map(r, b), Map(l, b)}, kRegionAnd);
        break;
      }
      case kExtSelectClipRgn: {
        // cbRgnData, mode, then the region: a 32-byte header whose bounds (device units of the
        // reference device) lie at 16, then its rectangles.
        const int64_t bytes = U32(record + 8);
        const uint32_t mode = U32(record + 12);
        if (bytes == 0) {
          if (mode == kRegionCopy) {
            dc_.clipped = false;
            ApplyClip();
          }
          break;
        }
        if (bytes < 32 || 16 + bytes > size) break;
        const uint8_t *box = record + 32;
        const double l = I32(box), t = I32(box + 4), r = I32(box + 8), b = I32(box + 12);
        Clip({frame_(Pt{l, t}), frame_(Pt{r, b})}, mode);
        break;
      }
      case kSelectClipPath: {
        std::vector<Pt> points;
        for (const Figure &f : path_) points.insert(points.end(), f.points.begin(), f.points.end());
        Clip(points, U32(record + 8));
        inPath_ = false;
        path_.clear();
        break;
      }
      case kAbortPath:
        inPath_ = false;
        path_.clear();
        break;
      case kStretchDiBits:
        Dib(record, size, 48, I32(record + 24), I32(record + 28), I32(record + 72),
            I32(record + 76), I32(record + 32), I32(record + 36), I32(record + 40),
            I32(record + 44), U32(record + 68));
        break;
      case kSetDiBitsToDevice:
        Dib(record, size, 48, I32(record + 24), I32(record + 28), I32(record + 40),
            I32(record + 44), I32(record + 32), I32(record + 36), I32(record + 40),
            I32(record + 44), 0);
        break;
      case kBitBlt:
      case kStretchBlt: {
        const double x = I32(record + 24), y = I32(record + 28);
        const double cx = I32(record + 32), cy = I32(record + 36);
        if (U32(record + 88) == 0) {
          Fill(x, y, cx, cy, U32(record + 40));
          break;
        }
        const int64_t cxs = type == kStretchBlt ? I32(record + 100) : int64_t(cx);
        const int64_t cys = type == kStretchBlt ? I32(record + 104) : int64_t(cy);
        Dib(record, size, 84, x, y, cx, cy, I32(record + 44), I32(record + 48), cxs, cys,
            U32(record + 40));
        break;
      }
      default:
        break;
    }
    return true;
  }

  plat::raster::Surface &s_;
  double dotsPerMmX_ = kReferenceDotsPerMm, dotsPerMmY_ = kReferenceDotsPerMm;
  ReferenceDevice device_;  // the header's reference device in the sizes the frame uses
  Affine frame_;
  Affine pageToDevice_;
  Affine map_;
  DcState dc_;
  SavedStates<DcState> saved_;
  std::vector<Object> objects_;
  bool inPath_ = false;
  std::vector<Figure> path_;
};

constexpr const char *kReadError = "Read error (wmf/emf)!";
// A frame side in 0.01 mm beyond any a header can name unscaled (2^32), with room to spare.
constexpr double kLargestFrame = 0x1p40;

}  // namespace

bool PlayEmfOnSurface(plat::raster::Surface &surface, const uint8_t *bytes, int64_t length) {
  if (surface.IsNone() || !bytes) return false;
  Player player(surface);
  return player.Play(bytes, length);
}

void LEmfReader::Close() {
  ReleaseGdi();
  metafile_ = XAString();
}

CError LEmfReader::FailRead() {
  Close();
  return CError::MakeError(kReadError);
}

CError LEmfReader::ReadFile(LHMemPtr &bitmap, const char *fileName, int width, int height,
                            int maxWidth, int maxHeight, int minWidth, int minHeight, bool black) {
  return Read(bitmap, fileName, XAString(), width, height, maxWidth, maxHeight, minWidth, minHeight,
              black);
}

CError LEmfReader::ReadMemory(LHMemPtr &bitmap, const XAString &bytes, int width, int height,
                              int maxWidth, int maxHeight, int minWidth, int minHeight,
                              bool black) {
  return Read(bitmap, nullptr, bytes, width, height, maxWidth, maxHeight, minWidth, minHeight,
              black);
}

CError LEmfReader::Read(LHMemPtr &bitmap, const char *fileName, XAString bytes, int width,
                        int height, int maxWidth, int maxHeight, int minWidth, int minHeight,
                        bool black) {
  bitmap.Release();
  Close();
  if (bytes.IsEmpty() && fileName) bytes = ReadFileToString(fileName);
  if (bytes.IsEmpty()) return FailRead();
  if (!IsEmfData(bytes)) bytes = WmfToEmf(bytes);
  if (bytes.IsEmpty()) return FailRead();
  const auto *header = reinterpret_cast<const uint8_t *>(bytes.Text());
  // A record that cannot hold what it declares makes the file damaged, as on the vector road.
  if (DamagedRecord damaged; FindDamagedRecord(header, header + bytes.Length(), damaged)) {
    Close();
    return CError::MakeError(DamagedRecordText(damaged).Text());
  }
  // The picture's size in 0.01 mm: the header's frame.
  int64_t frameWidth =
      std::llabs(int64_t(I32(header + kFrameOffset + 8)) - I32(header + kFrameOffset));
  int64_t frameHeight =
      std::llabs(int64_t(I32(header + kFrameOffset + 12)) - I32(header + kFrameOffset + 4));
  // A frame of one point gives way to the bounds (see ReadHeaderBox), in the player's square
  // pixels already.
  const bool bounded =
      frameWidth == 0 && frameHeight == 0 && bytes.Length() >= kHeaderMappingBytes &&
      ReadHeaderBox(header, ReadReferenceDevice(header)).source == HeaderBox::kBounds;
  if (bounded) {
    const HeaderBox box = ReadHeaderBox(header, ReadReferenceDevice(header));
    if (!(std::fabs(box.r - box.l) < kLargestFrame && std::fabs(box.b - box.t) < kLargestFrame)) {
      return FailRead();
    }
    frameWidth = std::llround(std::fabs(box.r - box.l));
    frameHeight = std::llround(std::fabs(box.b - box.t));
  }
  // In the square pixels the player places the picture in (see ReferenceDevice).
  if (!bounded && bytes.Length() >= kHeaderMappingBytes) {
    const double fy = ReadReferenceDevice(header).frameScaleY;
    if (fy != 1) {
      // Millimetre sizes that make the pixels millions of times taller than wide are damage, not
      // a picture: its frame cannot be measured.
      const double scaled = double(frameHeight) * fy;
      if (!(scaled < kLargestFrame)) return FailRead();
      frameHeight = std::llround(scaled);
    }
  }
  // A picture smaller than one pixel still takes one, so that a tiny but valid metafile is drawn
  // (and doubled up to the minimum) rather than refused.
  if (frameWidth == 0 || frameHeight == 0) return FailRead();
  const int64_t w = width > 0 ? width : std::max<int64_t>(1, HimetricToPixels(frameWidth));
  const int64_t h = height > 0 ? height : std::max<int64_t>(1, HimetricToPixels(frameHeight));
  const SurfaceSize size = FitSurfaceSize(w, h, maxWidth, maxHeight, minWidth, minHeight);
  if (!ImageSizeAllowed(size.width, size.height)) return FailRead();
  plat::raster::Surface *dc = CreateHimetric(frameWidth, frameHeight, w, h, maxWidth, maxHeight,
                                             minWidth, minHeight, black);
  if (!dc) return FailRead();
  metafile_ = bytes;
  if (!PlayEmfOnSurface(*dc, reinterpret_cast<const uint8_t *>(metafile_.Text()),
                        metafile_.Length())) {
    return FailRead();
  }
  if (!ToBitmap(bitmap) || bitmap.IsNone()) {
    bitmap.Release();
    return FailRead();
  }
  Close();
  return CError();
}
