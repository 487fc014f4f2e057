#include "picture/import/wmftoemf.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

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
// Output: an enhanced metafile with a header whose frame is the placeable box (0.01 mm) or, without
// one, the box of the coordinates on a 96-dpi reference device; the window of the metafile is
// mapped onto that frame through the viewport.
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

}  // namespace

XAString WmfToEmf(const XAString &wmf) {
  const char *p = wmf.Text();
  int64_t n = wmf.Length();
  bool placeable = false;
  int32_t pl = 0, pt = 0, pr = 0, pb = 0, upi = 0;
  if (n >= 4 && U32(p) == kPlaceableKey) {
    if (n < kPlaceableBytes + kWmfHeaderBytes) return XAString();
    pl = I16(p + 6), pt = I16(p + 8), pr = I16(p + 10), pb = I16(p + 12);
    upi = U16(p + 14);
    placeable = upi != 0;
    p += kPlaceableBytes;
    n -= kPlaceableBytes;
  }
  if (n < kWmfHeaderBytes) return XAString();
  const uint16_t kind = U16(p);
  if ((kind != 1 && kind != 2) || U16(p + 2) != kWmfHeaderBytes / 2) return XAString();
  const char *end = p + n;
  const char *r = p + kWmfHeaderBytes;

  EmfWriter body;
  Box bounds;
  std::vector<bool> used;  // WMF object slots
  int32_t winOrgX = 0, winOrgY = 0;
  int32_t winExtX = 0, winExtY = 0;
  bool windowSet = false;
  auto allocate = [&]() -> int32_t {
    for (size_t i = 0; i < used.size(); ++i) {
      if (!used[i]) {
        used[i] = true;
        return static_cast<int32_t>(i);
      }
    }
    if (used.size() >= kMaxWmfObjects) return -1;
    used.push_back(true);
    return static_cast<int32_t>(used.size() - 1);
  };
  auto viewport = [&]() {
    // Placeable: the window fills the frame (device units of 0.01 mm); otherwise one logical unit
    // is one reference pixel.
    if (placeable && winExtX != 0 && winExtY != 0) {
      const int64_t w = (int64_t(pr) - pl) * kHundredthsPerInch / upi;
      const int64_t h = (int64_t(pb) - pt) * kHundredthsPerInch / upi;
      body.Record(11, {static_cast<uint32_t>(w), static_cast<uint32_t>(h)});
    } else if (winExtX != 0 && winExtY != 0) {
      body.Record(11, {static_cast<uint32_t>(winExtX), static_cast<uint32_t>(winExtY)});
    }
  };
  if (placeable) {
    winOrgX = pl, winOrgY = pt, winExtX = pr - pl, winExtY = pb - pt;
    if (winExtX == 0 || winExtY == 0) placeable = false;
  }
  while (end - r >= 6) {
    const int64_t words = U32(r);
    const uint16_t fn = U16(r + 4);
    if (words < kWmfMinRecordWords || words * 2 > end - r) break;
    if (fn == 0) break;
    const char *a = r + 6;
    const int64_t params = words - kWmfMinRecordWords;  // 16-bit parameters
    auto param = [&](int i) -> int16_t { return i < params ? I16(a + 2 * i) : 0; };
    switch (fn) {
      case 0x020B:  // SETWINDOWORG y, x
        winOrgY = param(0), winOrgX = param(1);
        windowSet = true;
        body.Record(10, {uint32_t(winOrgX), uint32_t(winOrgY)});
        break;
      case 0x020C:  // SETWINDOWEXT y, x
        winExtY = param(0), winExtX = param(1);
        windowSet = true;
        body.Record(9, {uint32_t(winExtX), uint32_t(winExtY)});
        viewport();
        break;
      case 0x0214:  // MOVETO y, x
        body.Record(27, {uint32_t(int32_t(param(1))), uint32_t(int32_t(param(0)))});
        bounds.Add(param(1), param(0));
        break;
      case 0x0213:  // LINETO y, x
        body.Record(54, {uint32_t(int32_t(param(1))), uint32_t(int32_t(param(0)))});
        bounds.Add(param(1), param(0));
        break;
      case 0x0106:  // SETPOLYFILLMODE
        body.Record(19, {uint32_t(uint16_t(param(0)))});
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
          bounds.Add(x, y);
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
        EmfWriter &w = body;
        w.Put(91);
        w.Put(static_cast<uint32_t>(8 + 16 + 8 + 4 * polys + 4 * total));
        for (int i = 0; i < 4; ++i) w.Put(0);
        w.Put(static_cast<uint32_t>(polys));
        w.Put(static_cast<uint32_t>(total));
        for (int64_t i = 0; i < polys; ++i) w.Put(U16(a + 2 + 2 * i));
        const char *pts = a + 2 + 2 * polys;
        for (int64_t i = 0; i < total; ++i) {
          const int16_t x = I16(pts + 4 * i), y = I16(pts + 2 + 4 * i);
          w.Put16(x);
          w.Put16(y);
          bounds.Add(x, y);
        }
        ++w.records;
        break;
      }
      case 0x041B:    // RECTANGLE bottom, right, top, left
      case 0x0418: {  // ELLIPSE
        const int32_t b = param(0), rr = param(1), t = param(2), l = param(3);
        body.Record(fn == 0x041B ? 43 : 42, {uint32_t(l), uint32_t(t), uint32_t(rr), uint32_t(b)});
        bounds.Add(l, t);
        bounds.Add(rr, b);
        break;
      }
      case 0x02FA: {  // CREATEPENINDIRECT style, width x, width y, colour (2 words)
        const int32_t slot = allocate();
        if (slot < 0 || params < 5) break;
        const uint32_t colour = uint16_t(param(3)) | (uint32_t(uint16_t(param(4))) << 16);
        body.Record(38, {uint32_t(slot + 1), uint32_t(uint16_t(param(0))), 0, 0, colour});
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
    const int32_t ox = windowSet ? winOrgX : 0, oy = windowSet ? winOrgY : 0;
    if (bounds.any) {
      fl = static_cast<int32_t>((int64_t(bounds.l) - ox) * kHundredthsPerInch / kReferenceDpi);
      ft = static_cast<int32_t>((int64_t(bounds.t) - oy) * kHundredthsPerInch / kReferenceDpi);
      fr = static_cast<int32_t>((int64_t(bounds.r) - ox) * kHundredthsPerInch / kReferenceDpi);
      fb = static_cast<int32_t>((int64_t(bounds.b) - oy) * kHundredthsPerInch / kReferenceDpi);
    }
  }
  const int32_t totalRecords = body.records + 4;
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
  if (placeable) {
    head.Record(10, {uint32_t(winOrgX), uint32_t(winOrgY)});
    head.Record(9, {uint32_t(winExtX), uint32_t(winExtY)});
    const int64_t w = (int64_t(pr) - pl) * kHundredthsPerInch / upi;
    const int64_t h = (int64_t(pb) - pt) * kHundredthsPerInch / upi;
    head.Record(11, {static_cast<uint32_t>(w), static_cast<uint32_t>(h)});
  } else {
    head.Record(10, {0, 0});
    head.Record(9, {1, 1});
    head.Record(11, {1, 1});
  }
  std::string out = head.bytes + body.bytes;
  EmfWriter eof;
  eof.Record(14, {0, 16, 20});
  out += eof.bytes;
  const uint32_t size = static_cast<uint32_t>(out.size());
  std::memcpy(out.data() + 48, &size, 4);
  return BytesAsString(out.data(), static_cast<int>(out.size()));
}
