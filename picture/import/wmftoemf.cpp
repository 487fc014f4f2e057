#include "picture/import/wmftoemf.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "picture/engine/budget.h"
#include "picture/import/emfrecords.h"

namespace {

constexpr int kEmfHeaderMinimum = 44;
constexpr int kSignatureOffset = 40;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"

uint32_t U32(const char *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

XAString BytesAsString(const char *data, int n) {
  XAString out;
  if (n <= 0) return out;
  char *buffer = out.NewBuffer(n);
  if (buffer) std::memcpy(buffer, data, static_cast<size_t>(n));
  return out;
}

bool IsEmfData(const XAString &bytes) {
  if (bytes.Length() < kEmfHeaderMinimum) return false;
  const char *p = bytes.Text();
  return U32(p) == 1 && U32(p + 4) >= kEmfHeaderMinimum &&
         U32(p + kSignatureOffset) == kEmfSignature;
}

// Windows metafile input: an optional 22-byte placeable header (key D7 CD C6 9A; bounding box
// left, top, right, bottom as i16 at 6..12; units per inch u16 at 14), then an 18-byte header
// (u16 type 1 or 2, u16 header size 9 words), then records {u32 size in 16-bit words (at least 3),
// u16 function, u16 parameters...} up to the end record (size 3, function 0). Parameters of
// coordinate pairs stand y before x.
// A file whose records end without the end record, or that holds fewer bytes than its header's
// size (u32 at 6, in words), is cut short; its output has no end-of-file record.
// Output: an enhanced metafile with a header whose frame is the placeable box (0.01 mm) or, without
// one, the box of the coordinates on a 96-dpi reference device; the window of the metafile is
// mapped onto that frame through the viewport. The output starts in MM_ANISOTROPIC, as players of
// Windows metafiles set it up, and carries the file's own SETMAPMODE records. SAVEDC and
// RESTOREDC pass on (the translation keeps and gives back its own mapping with them, as the
// player does); so do the clip records, a region that SELECTCLIPREGION selects (CREATEREGION's
// rectangles, in logical units) as a path made the clip.
namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7u;
constexpr int kPlaceableBytes = 22;
constexpr int kWmfHeaderBytes = 18;
constexpr int kWmfMinRecordWords = 3;
constexpr int kHundredthsPerInch = 2540;
constexpr int kReferenceDpi = 96;
constexpr int kEmfHeaderBytes = 88;
constexpr int kMaxWmfObjects = 65535;

uint16_t U16(const char *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
int16_t I16(const char *p) {
  return static_cast<int16_t>(U16(p));
}

class EmfWriter {
 public:
  std::string bytes;
  int32_t records = 0;
  void Record(uint32_t type, std::initializer_list<uint32_t> words) {
    Put(type);
    Put(static_cast<uint32_t>(8 + 4 * words.size()));
    for (uint32_t w : words) Put(w);
    ++records;
  }
  void Put(uint32_t v) { bytes.append(reinterpret_cast<const char *>(&v), 4); }
  void Put16(int16_t v) { bytes.append(reinterpret_cast<const char *>(&v), 2); }
};

// Bytes of a DIB's header and colour table (colours of 2 bytes with palette indices), or 0 when
// the header does not fit the bytes.
int64_t DibInfoBytes(const char *dib, int64_t n, bool paletteColours) {
  if (n < 40) return 0;
  const int64_t header = U32(dib);
  if (header < 40 || header > n) return 0;
  const int bits = U16(dib + 14);
  const uint32_t compression = U32(dib + 16);
  int64_t colours = U32(dib + 32);
  if (colours == 0 && bits <= 8) colours = int64_t{1} << bits;
  int64_t info = header + colours * (paletteColours ? 2 : 4);
  if (header == 40 && (compression == 3 || compression == 6)) info += compression == 3 ? 12 : 16;
  return info <= n ? info : 0;
}

// Device units per logical unit of a mapping mode other than MM_ANISOTROPIC: the frame's device
// unit is 0.01 mm for a placeable file and a reference pixel otherwise. MM_TEXT: one unit; the
// fixed modes their own unit, y upwards; MM_ISOTROPIC the smaller of the extents' scales.
struct PageScale {
  double x, y;
};
PageScale ModeScale(int32_t mode, bool placeable, int64_t winX, int64_t winY, int64_t vpX,
                    int64_t vpY) {
  if (mode == emf::kMapText) return PageScale{1, 1};
  if (mode == emf::kMapIsotropic) {
    if (winX == 0 || winY == 0) return PageScale{1, 1};
    const double sx = double(vpX) / double(winX), sy = double(vpY) / double(winY);
    const double m = std::min(std::fabs(sx), std::fabs(sy));
    return PageScale{std::copysign(m, sx), std::copysign(m, sy)};
  }
  const double perMm = placeable ? 100.0 : kReferenceDpi / 25.4;
  const double s = perMm / emf::FixedUnitsPerMm(mode);
  return PageScale{s, -s};
}

struct Box {
  bool any = false;
  int32_t l = 0, t = 0, r = 0, b = 0;
  void Add(int32_t x, int32_t y) {
    if (!any) {
      l = r = x;
      t = b = y;
      any = true;
      return;
    }
    l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
  }
};

// The mapping the translation follows, as SAVEDC keeps it and RESTOREDC gives it back.
struct MappingKept {
  int32_t winOrgX = 0, winOrgY = 0, winExtX = 0, winExtY = 0;
  int32_t vpOrgX = 0, vpOrgY = 0;
  int64_t vpExtX = 1, vpExtY = 1;
  bool viewportChosen = false;
  int64_t mapOrgX = 0, mapOrgY = 0, mapExtX = 1, mapExtY = 1;
  int32_t mapMode = emf::kMapAnisotropic;
  // The region object (its serial) the last SELECTCLIPREGION made the clip, and the mapping its
  // rectangles were written under; -1 when a clip record has changed the clip since. Selecting
  // it again under the same mapping changes nothing, and is not written again.
  int64_t clipRegion = -1;
  std::array<int64_t, 15> clipMapping{};
};

// The mapping's values, to tell whether a region selected again would land where it did.
std::array<int64_t, 15> MappingOf(const MappingKept &k) {
  return {k.winOrgX, k.winOrgY, k.winExtX, k.winExtY,        k.vpOrgX,
          k.vpOrgY,  k.vpExtX,  k.vpExtY,  k.viewportChosen, k.mapOrgX,
          k.mapOrgY, k.mapExtX, k.mapExtY, k.mapMode,        0};
}

// A rectangle of a region object (logical units).
struct RegionRect {
  int16_t l, t, r, b;
};

// The rectangles of a CREATEREGION record's region (parameters from its first): nextInChain,
// type, object count (2 words), region size, scan count, largest scan, bounds (4 words), then
// each scan: count of x values, top, bottom, count / 2 pairs of left and right, count again.
std::vector<RegionRect> ReadRegion(const char *a, int64_t params) {
  std::vector<RegionRect> rects;
  const auto word = [&](int64_t i) -> int16_t { return i < params ? I16(a + 2 * i) : 0; };
  const int64_t scans = uint16_t(word(5));
  int64_t at = 11;
  for (int64_t k = 0; k < scans && at + 3 <= params; ++k) {
    const int64_t xs = uint16_t(word(at));
    const int16_t top = word(at + 1), bottom = word(at + 2);
    if (at + 3 + xs + 1 > params) break;
    for (int64_t j = 0; j + 1 < xs; j += 2) {
      rects.push_back(RegionRect{word(at + 3 + j), top, word(at + 4 + j), bottom});
    }
    at += 3 + xs + 1;
  }
  return rects;
}

}  // namespace

// Work the import spends on a rectangle of a selected region: its figure (five points) built,
// compared with the outlines selected before and cut against.
constexpr int64_t kUnitsPerSelectedRect = 32;

XAString WmfToEmf(const XAString &wmf, XAString *why, const LCvtCtx *context) {
  const auto refuse = [why](XAString text) {
    if (why) *why = static_cast<XAString &&>(text);
    return XAString();
  };
  const char *p = wmf.Text();
  int64_t n = wmf.Length();
  bool placeable = false;
  int32_t pl = 0, pt = 0, pr = 0, pb = 0, upi = 0;
  if (n >= 4 && U32(p) == kPlaceableKey) {
    if (n < kPlaceableBytes + kWmfHeaderBytes) {
      return refuse(XAString::Format(
          "The Windows metafile is cut short: its %d bytes cannot hold its placeable header and "
          "header (40 bytes)!",
          static_cast<int>(n)));
    }
    pl = I16(p + 6), pt = I16(p + 8), pr = I16(p + 10), pb = I16(p + 12);
    upi = U16(p + 14);
    placeable = upi != 0;
    p += kPlaceableBytes;
    n -= kPlaceableBytes;
  }
  if (n < kWmfHeaderBytes) {
    return refuse(XAString::Format(
        "Not a metafile: its %d bytes cannot hold a Windows metafile's header (18 bytes)!",
        static_cast<int>(n)));
  }
  const uint16_t kind = U16(p);
  if (kind != 1 && kind != 2) {
    return refuse(XAString::Format(
        "Not a metafile: the file begins with neither an enhanced metafile's header nor a Windows "
        "metafile's (of type 1 or 2; here %d)!",
        kind));
  }
  if (U16(p + 2) != kWmfHeaderBytes / 2) {
    return refuse(XAString::Format(
        "The Windows metafile's header is damaged: it gives its own size as %d words, where a "
        "Windows metafile's header is 9 words (18 bytes)!",
        U16(p + 2)));
  }
  const char *end = p + n;
  const char *r = p + kWmfHeaderBytes;
  // The header's size of the metafile in 16-bit words; some writers count the placeable header
  // in it, so the whole input is held against it.
  const int64_t declaredBytes = int64_t{U32(p + 6)} * 2;
  bool endRecord = false;
  int64_t recordNumber = 0;  // counted from 1, after the header

  EmfWriter body;
  Box bounds;
  std::vector<bool> used;  // WMF object slots
  // The region objects' rectangles by slot, and which slots hold a region.
  std::vector<std::vector<RegionRect>> regions;
  std::vector<bool> isRegion;
  std::vector<int64_t> regionSerial;  // by slot: the region's number among those created
  int64_t regionsCreated = 0;
  MappingKept kept;
  int32_t &winOrgX = kept.winOrgX, &winOrgY = kept.winOrgY;
  int32_t &winExtX = kept.winExtX, &winExtY = kept.winExtY;
  // The viewport as the written records leave it, and whether the file chose it itself (then a
  // later window extent no longer sets it).
  int32_t &vpOrgX = kept.vpOrgX, &vpOrgY = kept.vpOrgY;
  int64_t &vpExtX = kept.vpExtX, &vpExtY = kept.vpExtY;
  bool &viewportChosen = kept.viewportChosen;
  // The mapping of the written records, in which the frame box of an unplaceable file is taken.
  int64_t &mapOrgX = kept.mapOrgX, &mapOrgY = kept.mapOrgY;
  int64_t &mapExtX = kept.mapExtX, &mapExtY = kept.mapExtY;
  // The mapping mode the file chose; a file that chooses none is played as the players of
  // Windows metafiles set it up, anisotropic.
  int32_t &mapMode = kept.mapMode;
  // What SAVEDC kept, popped by RESTOREDC as the player pops its states.
  emf::SavedStates<MappingKept> saved;
  auto device = [&](int32_t x, int32_t y) {
    int64_t dx, dy;
    if (mapMode == emf::kMapAnisotropic) {
      dx = mapExtX ? (int64_t(x) - mapOrgX) * vpExtX / mapExtX + vpOrgX : x;
      dy = mapExtY ? (int64_t(y) - mapOrgY) * vpExtY / mapExtY + vpOrgY : y;
    } else {
      const PageScale s = ModeScale(mapMode, placeable, mapExtX, mapExtY, vpExtX, vpExtY);
      dx = std::llround(std::clamp((x - double(mapOrgX)) * s.x, -1e12, 1e12)) + vpOrgX;
      dy = std::llround(std::clamp((y - double(mapOrgY)) * s.y, -1e12, 1e12)) + vpOrgY;
    }
    bounds.Add(static_cast<int32_t>(std::clamp<int64_t>(dx, INT32_MIN / 4, INT32_MAX / 4)),
               static_cast<int32_t>(std::clamp<int64_t>(dy, INT32_MIN / 4, INT32_MAX / 4)));
  };
  // Viewport units of a placeable file are its own units; the frame's device unit is 0.01 mm.
  auto toDevice = [&](int32_t v) -> int32_t {
    return placeable ? static_cast<int32_t>(int64_t(v) * kHundredthsPerInch / upi) : v;
  };
  auto writeWindowOrg = [&]() {
    body.Record(10, {uint32_t(winOrgX), uint32_t(winOrgY)});
    mapOrgX = winOrgX, mapOrgY = winOrgY;
  };
  auto writeViewportOrg = [&]() { body.Record(12, {uint32_t(vpOrgX), uint32_t(vpOrgY)}); };
  auto writeViewportExt = [&](int64_t x, int64_t y) {
    body.Record(11, {static_cast<uint32_t>(x), static_cast<uint32_t>(y)});
    vpExtX = x, vpExtY = y;
  };
  auto allocate = [&]() -> int32_t {
    for (size_t i = 0; i < used.size(); ++i) {
      if (!used[i]) {
        used[i] = true;
        isRegion[i] = false;
        return static_cast<int32_t>(i);
      }
    }
    if (used.size() >= kMaxWmfObjects) return -1;
    used.push_back(true);
    isRegion.push_back(false);
    return static_cast<int32_t>(used.size() - 1);
  };
  auto writeWindowExt = [&]() {
    body.Record(9, {uint32_t(winExtX), uint32_t(winExtY)});
    mapExtX = winExtX, mapExtY = winExtY;
    if (viewportChosen) return;
    // Placeable: the window fills the frame (device units of 0.01 mm); otherwise one logical unit
    // is one reference pixel.
    if (placeable && winExtX != 0 && winExtY != 0) {
      const int64_t w = (int64_t(pr) - pl) * kHundredthsPerInch / upi;
      const int64_t h = (int64_t(pb) - pt) * kHundredthsPerInch / upi;
      writeViewportExt(w, h);
    } else if (winExtX != 0 && winExtY != 0) {
      // The first extent is the size of the device the file was made for; later extents and
      // their scaling change the scale against it.
      writeViewportExt(winExtX, winExtY);
      viewportChosen = true;
    }
  };
  if (placeable) {
    winOrgX = pl, winOrgY = pt, winExtX = pr - pl, winExtY = pb - pt;
    if (winExtX == 0 || winExtY == 0) placeable = false;
  }
  if (placeable) {
    mapOrgX = winOrgX, mapOrgY = winOrgY, mapExtX = winExtX, mapExtY = winExtY;
    vpExtX = (int64_t(pr) - pl) * kHundredthsPerInch / upi;
    vpExtY = (int64_t(pb) - pt) * kHundredthsPerInch / upi;
  }
  // A scaled extent: ext * num / denom, unchanged for a zero denominator.
  auto scaled = [](int64_t ext, int16_t num, int16_t denom) -> int64_t {
    return denom == 0 ? ext : std::clamp<int64_t>(ext * num / denom, INT32_MIN, INT32_MAX);
  };
  while (end - r >= 6) {
    const int64_t words = U32(r);
    const uint16_t fn = U16(r + 4);
    ++recordNumber;
    // A record smaller than its own size and function fields cannot be walked past: the walk
    // would stand still or land inside it. That is damage where it lies, not a file cut short.
    if (words < kWmfMinRecordWords) {
      return refuse(XAString::Format(
          "The Windows metafile is damaged: its record %K (at byte %K of the file) gives its size "
          "as %d words, less than the 3 words of a record's size and function!",
          static_cast<int>(std::min<int64_t>(recordNumber, INT32_MAX)),
          static_cast<int>(std::min<int64_t>(r - wmf.Text(), INT32_MAX)), static_cast<int>(words)));
    }
    if (words * 2 > end - r) break;
    if (fn == 0) {
      endRecord = true;
      break;
    }
    const char *a = r + 6;
    const int64_t params = words - kWmfMinRecordWords;  // 16-bit parameters
    auto param = [&](int i) -> int16_t { return i < params ? I16(a + 2 * i) : 0; };
    switch (fn) {
      case 0x020B:  // SETWINDOWORG y, x
        winOrgY = param(0), winOrgX = param(1);
        writeWindowOrg();
        break;
      case 0x020F:  // OFFSETWINDOWORG y, x
        winOrgY += param(0), winOrgX += param(1);
        writeWindowOrg();
        break;
      case 0x020C:  // SETWINDOWEXT y, x
        winExtY = param(0), winExtX = param(1);
        writeWindowExt();
        break;
      case 0x0410:  // SCALEWINDOWEXT yDenom, yNum, xDenom, xNum
        winExtY = static_cast<int32_t>(scaled(winExtY, param(1), param(0)));
        winExtX = static_cast<int32_t>(scaled(winExtX, param(3), param(2)));
        writeWindowExt();
        break;
      case 0x020D:  // SETVIEWPORTORG y, x
        vpOrgY = toDevice(param(0)), vpOrgX = toDevice(param(1));
        writeViewportOrg();
        break;
      case 0x0211:  // OFFSETVIEWPORTORG y, x
        vpOrgY += toDevice(param(0)), vpOrgX += toDevice(param(1));
        writeViewportOrg();
        break;
      case 0x020E:  // SETVIEWPORTEXT y, x
        viewportChosen = true;
        writeViewportExt(toDevice(param(1)), toDevice(param(0)));
        break;
      case 0x0412:  // SCALEVIEWPORTEXT yDenom, yNum, xDenom, xNum
        viewportChosen = true;
        writeViewportExt(scaled(vpExtX, param(3), param(2)), scaled(vpExtY, param(1), param(0)));
        break;
      case 0x0103: {  // SETMAPMODE
        const int32_t mode = param(0);
        // A placeable file's units are those of its box: MM_TEXT's device pixels, which are the
        // playing program's, keep the box's mapping.
        if (mode < emf::kMapText || mode > emf::kMapAnisotropic) break;
        if (placeable && mode == emf::kMapText) break;
        mapMode = mode;
        body.Record(17, {uint32_t(mode)});
        break;
      }
      case 0x001E:  // SAVEDC
        body.Record(33, {});
        saved.Save(kept);
        break;
      case 0x0127: {  // RESTOREDC level (negative: back from the deepest)
        const int32_t level = param(0);
        body.Record(34, {uint32_t(level)});
        uint8_t restore[12] = {};
        std::memcpy(restore + 8, &level, 4);
        // A level the states do not hold leaves the clip as the player leaves it: unknown here.
        if (!saved.Restore(restore, kept)) kept.clipRegion = -1;
        break;
      }
      case 0x0416:    // INTERSECTCLIPRECT bottom, right, top, left
      case 0x0415: {  // EXCLUDECLIPRECT
        const int32_t b = param(0), rr = param(1), t = param(2), l = param(3);
        body.Record(fn == 0x0416 ? 30 : 29, {uint32_t(l), uint32_t(t), uint32_t(rr), uint32_t(b)});
        kept.clipRegion = -1;
        break;
      }
      case 0x0220:  // OFFSETCLIPRGN y, x
        body.Record(26, {uint32_t(int32_t(param(1))), uint32_t(int32_t(param(0)))});
        kept.clipRegion = -1;
        break;
      case 0x012C: {  // SELECTCLIPREGION region
        const size_t slot = uint16_t(param(0));
        if (slot >= used.size() || !used[slot] || !isRegion[slot]) break;
        const std::vector<RegionRect> &rects = regions[slot];
        if (rects.empty()) {
          // An empty region leaves nothing visible.
          body.Record(30, {0, 0, 0, 0});
          kept.clipRegion = -1;
          break;
        }
        // The clip in force is this region as it would be written now: nothing changes.
        const int64_t serial = slot < regionSerial.size() ? regionSerial[slot] : -1;
        if (serial >= 0 && kept.clipRegion == serial && kept.clipMapping == MappingOf(kept)) break;
        // The rectangles as a path (a Windows metafile has no paths of its own), made the clip.
        const int64_t bytes = int64_t(body.bytes.size()) + 40 + 20 * int64_t(rects.size());
        // The translation is held whole while it grows (by doubling) and while the import reads
        // it: a quarter of the memory at most.
        if (context && !(FitsMemory(*context, 0, 4 * bytes) &&
                         SpendWork(*context, kUnitsPerSelectedRect * int64_t(rects.size())))) {
          char text[320];
          BudgetRefusalText(*context,
                            "the Windows metafile's clip regions, drawn again for every selection",
                            text);
          return refuse(XAString(text));
        }
        body.Record(59, {});
        EmfWriter &w = body;
        w.Put(91);  // POLYPOLYGON16
        w.Put(static_cast<uint32_t>(8 + 16 + 8 + 4 * rects.size() + 16 * rects.size()));
        for (int i = 0; i < 4; ++i) w.Put(0);
        w.Put(static_cast<uint32_t>(rects.size()));
        w.Put(static_cast<uint32_t>(4 * rects.size()));
        for (size_t i = 0; i < rects.size(); ++i) w.Put(4);
        for (const RegionRect &q : rects) {
          for (const auto &[x, y] : {std::pair{q.l, q.t}, std::pair{q.r, q.t}, std::pair{q.r, q.b},
                                     std::pair{q.l, q.b}}) {
            w.Put16(x);
            w.Put16(y);
          }
        }
        ++w.records;
        body.Record(60, {});
        body.Record(67, {5});  // SELECTCLIPPATH, RGN_COPY
        kept.clipRegion = serial;
        kept.clipMapping = MappingOf(kept);
        break;
      }
      case 0x0214:  // MOVETO y, x
        body.Record(27, {uint32_t(int32_t(param(1))), uint32_t(int32_t(param(0)))});
        device(param(1), param(0));
        break;
      case 0x0213:  // LINETO y, x
        body.Record(54, {uint32_t(int32_t(param(1))), uint32_t(int32_t(param(0)))});
        device(param(1), param(0));
        break;
      case 0x0106:  // SETPOLYFILLMODE (a clip path's area follows it)
        body.Record(19, {uint32_t(uint16_t(param(0)))});
        kept.clipRegion = -1;
        break;
      case 0x0325:    // POLYLINE
      case 0x0324: {  // POLYGON
        const int64_t count = params >= 1 ? U16(a) : -1;
        if (count < 0 || 1 + 2 * count > params) break;
        EmfWriter &w = body;
        w.Put(fn == 0x0325 ? 87 : 86);
        w.Put(static_cast<uint32_t>(8 + 16 + 4 + 4 * count));
        for (int i = 0; i < 4; ++i) w.Put(0);
        w.Put(static_cast<uint32_t>(count));
        for (int64_t i = 0; i < count; ++i) {
          const int16_t x = I16(a + 2 + 4 * i), y = I16(a + 4 + 4 * i);
          w.Put16(x);
          w.Put16(y);
          device(x, y);
        }
        ++w.records;
        break;
      }
      case 0x0538: {  // POLYPOLYGON: count, counts[], points
        const int64_t polys = params >= 1 ? U16(a) : -1;
        if (polys < 0 || 1 + polys > params) break;
        int64_t total = 0;
        for (int64_t i = 0; i < polys; ++i) total += U16(a + 2 + 2 * i);
        if (1 + polys + 2 * total > params) break;
        // A count of 0 is a polygon of the one point written for it: exporters write a lone point
        // (a subpath "M p z") so, counted as none while its point stays in the record, and the
        // other players of Windows metafiles give that point to it, not to the next polygon (whose
        // first move would then come from it). The polygons after it keep the points the record
        // holds; one it runs out of points for is shorter.
        std::vector<uint32_t> counts(static_cast<size_t>(polys));
        int64_t left = (params - 1 - polys) / 2;  // the points the record holds
        total = 0;
        for (int64_t i = 0; i < polys; ++i) {
          const int64_t c = std::min<int64_t>(std::max<int64_t>(U16(a + 2 + 2 * i), 1), left);
          counts[size_t(i)] = static_cast<uint32_t>(c);
          left -= c;
          total += c;
        }
        EmfWriter &w = body;
        w.Put(91);
        w.Put(static_cast<uint32_t>(8 + 16 + 8 + 4 * polys + 4 * total));
        for (int i = 0; i < 4; ++i) w.Put(0);
        w.Put(static_cast<uint32_t>(polys));
        w.Put(static_cast<uint32_t>(total));
        for (uint32_t c : counts) w.Put(c);
        const char *pts = a + 2 + 2 * polys;
        for (int64_t i = 0; i < total; ++i) {
          const int16_t x = I16(pts + 4 * i), y = I16(pts + 2 + 4 * i);
          w.Put16(x);
          w.Put16(y);
          device(x, y);
        }
        ++w.records;
        break;
      }
      case 0x041B:    // RECTANGLE bottom, right, top, left
      case 0x0418: {  // ELLIPSE
        const int32_t b = param(0), rr = param(1), t = param(2), l = param(3);
        body.Record(fn == 0x041B ? 43 : 42, {uint32_t(l), uint32_t(t), uint32_t(rr), uint32_t(b)});
        device(l, t);
        device(rr, b);
        break;
      }
      case 0x061C: {  // ROUNDRECT corner height, corner width, bottom, right, top, left
        const int32_t b = param(2), rr = param(3), t = param(4), l = param(5);
        body.Record(44, {uint32_t(l), uint32_t(t), uint32_t(rr), uint32_t(b),
                         uint32_t(int32_t(param(1))), uint32_t(int32_t(param(0)))});
        device(l, t);
        device(rr, b);
        break;
      }
      case 0x0817:    // ARC end y, end x, start y, start x, bottom, right, top, left
      case 0x081A:    // PIE
      case 0x0830: {  // CHORD
        const int32_t b = param(4), rr = param(5), t = param(6), l = param(7);
        const uint32_t type = fn == 0x0817 ? 45 : fn == 0x081A ? 47 : 46;
        body.Record(type, {uint32_t(l), uint32_t(t), uint32_t(rr), uint32_t(b),
                           uint32_t(int32_t(param(3))), uint32_t(int32_t(param(2))),
                           uint32_t(int32_t(param(1))), uint32_t(int32_t(param(0)))});
        device(l, t);
        device(rr, b);
        break;
      }
      case 0x0F43:    // STRETCHDIB rop, usage, source h, w, y, x, destination h, w, y, x, DIB
      case 0x0B41:    // DIBSTRETCHBLT rop, source h, w, y, x, destination h, w, y, x, DIB
      case 0x0940: {  // DIBBITBLT rop, source y, x, height, width, destination y, x, DIB
        const int at = fn == 0x0F43 ? 11 : fn == 0x0B41 ? 10 : 8;
        if (params <= at) break;  // a blit without bitmap
        const uint32_t rop = uint16_t(param(0)) | (uint32_t(uint16_t(param(1))) << 16);
        const int o = fn == 0x0F43 ? 1 : 0;
        int32_t ys, xs, hs, ws, yd, xd, hd, wd;
        if (fn == 0x0940) {
          ys = param(2), xs = param(3), hs = hd = param(4), ws = wd = param(5);
          yd = param(6), xd = param(7);
        } else {
          hs = param(2 + o), ws = param(3 + o), ys = param(4 + o), xs = param(5 + o);
          hd = param(6 + o), wd = param(7 + o), yd = param(8 + o), xd = param(9 + o);
        }
        const bool paletteColours = fn == 0x0F43 && param(2) == 1;
        const char *dib = a + 2 * at;
        const int64_t dibBytes = 2 * (params - at);
        const int64_t info = DibInfoBytes(dib, dibBytes, paletteColours);
        if (info <= 0) break;
        EmfWriter &w = body;
        constexpr uint32_t kFixed = 80;
        w.Put(81);                                   // STRETCHDIBITS
        const int64_t pad = (4 - dibBytes % 4) % 4;  // records keep a size of whole words
        w.Put(static_cast<uint32_t>(kFixed + dibBytes + pad));
        w.Put(uint32_t(xd)), w.Put(uint32_t(yd)), w.Put(uint32_t(xd + wd)),
            w.Put(uint32_t(yd + hd));
        w.Put(uint32_t(xd)), w.Put(uint32_t(yd)), w.Put(uint32_t(xs)), w.Put(uint32_t(ys));
        w.Put(uint32_t(ws)), w.Put(uint32_t(hs));
        w.Put(kFixed), w.Put(static_cast<uint32_t>(info));
        w.Put(static_cast<uint32_t>(kFixed + info)), w.Put(static_cast<uint32_t>(dibBytes - info));
        w.Put(paletteColours ? 1 : 0), w.Put(rop);
        w.Put(uint32_t(wd)), w.Put(uint32_t(hd));
        w.bytes.append(dib, static_cast<size_t>(dibBytes));
        w.bytes.append(static_cast<size_t>(pad), '\0');
        ++w.records;
        device(xd, yd);
        device(xd + wd, yd + hd);
        break;
      }
      case 0x02FA: {  // CREATEPENINDIRECT style, width x, width y, colour (2 words)
        const int32_t slot = allocate();
        if (slot < 0 || params < 5) break;
        const uint32_t colour = uint16_t(param(3)) | (uint32_t(uint16_t(param(4))) << 16);
        body.Record(38, {uint32_t(slot + 1), uint32_t(uint16_t(param(0))),
                         uint32_t(int32_t(param(1))), 0, colour});
        break;
      }
      case 0x02FC: {  // CREATEBRUSHINDIRECT style, colour (2 words), hatch
        const int32_t slot = allocate();
        if (slot < 0 || params < 3) break;
        const uint32_t colour = uint16_t(param(1)) | (uint32_t(uint16_t(param(2))) << 16);
        body.Record(39, {uint32_t(slot + 1), uint32_t(uint16_t(param(0))), colour, 0});
        break;
      }
      case 0x00F7:
      case 0x01F9:
      case 0x0142:
      case 0x02FB:
      case 0x06FF: {
        // Palettes, pattern brushes, fonts and regions take a slot too.
        const int32_t slot = allocate();
        if (slot >= 0 && (fn == 0x01F9 || fn == 0x0142))
          body.Record(93, {uint32_t(slot + 1), 0, 0, 0, 0, 0});
        if (slot >= 0 && fn == 0x06FF) {
          if (regions.size() <= size_t(slot)) regions.resize(size_t(slot) + 1);
          regions[size_t(slot)] = ReadRegion(a, params);
          isRegion[size_t(slot)] = true;
          if (regionSerial.size() <= size_t(slot)) regionSerial.resize(size_t(slot) + 1, -1);
          regionSerial[size_t(slot)] = regionsCreated++;
        }
        break;
      }
      case 0x012D: {  // SELECTOBJECT
        const int32_t slot = uint16_t(param(0));
        if (slot < int32_t(used.size()) && used[size_t(slot)])
          body.Record(37, {uint32_t(slot + 1)});
        break;
      }
      case 0x01F0: {  // DELETEOBJECT
        const int32_t slot = uint16_t(param(0));
        if (slot < int32_t(used.size()) && used[size_t(slot)]) {
          used[size_t(slot)] = false;
          if (size_t(slot) < regions.size()) regions[size_t(slot)].clear();
          if (size_t(slot) < regionSerial.size()) regionSerial[size_t(slot)] = -1;
          body.Record(40, {uint32_t(slot + 1)});
        }
        break;
      }
      default:
        break;
    }
    r += words * 2;
  }
  // The frame (0.01 mm) and the reference device.
  int32_t fl = 0, ft = 0, fr = 0, fb = 0;
  uint32_t devX = 0, devY = 0, mmX = 0, mmY = 0;
  EmfWriter head;
  if (placeable) {
    fr = static_cast<int32_t>((int64_t(pr) - pl) * kHundredthsPerInch / upi);
    fb = static_cast<int32_t>((int64_t(pb) - pt) * kHundredthsPerInch / upi);
    // One device unit is 0.01 mm.
    devX = devY = 100000;
    mmX = mmY = 1000;
  } else {
    // A fixed 96-dpi reference device; the frame is the box of the coordinates.
    devX = devY = kReferenceDpi * 100;
    mmX = mmY = kHundredthsPerInch;
    if (bounds.any) {
      fl = static_cast<int32_t>(int64_t(bounds.l) * kHundredthsPerInch / kReferenceDpi);
      ft = static_cast<int32_t>(int64_t(bounds.t) * kHundredthsPerInch / kReferenceDpi);
      fr = static_cast<int32_t>(int64_t(bounds.r) * kHundredthsPerInch / kReferenceDpi);
      fb = static_cast<int32_t>(int64_t(bounds.b) * kHundredthsPerInch / kReferenceDpi);
    }
  }
  // A metafile cut short (its end record lost, or fewer bytes than its header gives) is passed on
  // cut short: without an end-of-file record, which the importer refuses.
  const bool whole = endRecord && declaredBytes <= wmf.Length();
  // The header, the four mapping records below, the body and the end-of-file record.
  const int32_t totalRecords = 1 + 4 + body.records + (whole ? 1 : 0);
  head.Put(1);
  head.Put(kEmfHeaderBytes);
  for (int i = 0; i < 4; ++i) head.Put(0);  // bounds
  head.Put(uint32_t(fl)), head.Put(uint32_t(ft)), head.Put(uint32_t(fr)), head.Put(uint32_t(fb));
  head.Put(kEmfSignature);
  head.Put(0x10000);  // version
  head.Put(0);        // size, written below
  head.Put(uint32_t(totalRecords));
  head.Put(static_cast<uint32_t>(used.size() + 1));  // handles and reserved
  head.Put(0), head.Put(0), head.Put(0);             // description, palette
  head.Put(devX), head.Put(devY), head.Put(mmX), head.Put(mmY);
  head.Record(17, {uint32_t(emf::kMapAnisotropic)});
  if (placeable) {
    // The placeable box is the window the records start in (the body's own window records
    // change it later; the last of them is no start for what comes before it).
    head.Record(10, {uint32_t(int32_t(pl)), uint32_t(int32_t(pt))});
    head.Record(9, {uint32_t(int32_t(pr) - pl), uint32_t(int32_t(pb) - pt)});
    const int64_t w = (int64_t(pr) - pl) * kHundredthsPerInch / upi;
    const int64_t h = (int64_t(pb) - pt) * kHundredthsPerInch / upi;
    head.Record(11, {static_cast<uint32_t>(w), static_cast<uint32_t>(h)});
  } else {
    head.Record(10, {0, 0});
    head.Record(9, {1, 1});
    head.Record(11, {1, 1});
  }
  std::string out = head.bytes + body.bytes;
  if (whole) {
    EmfWriter eof;
    eof.Record(14, {0, 16, 20});
    out += eof.bytes;
  }
  const uint32_t size = static_cast<uint32_t>(out.size());
  std::memcpy(out.data() + 48, &size, 4);
  return BytesAsString(out.data(), static_cast<int>(out.size()));
}
