#include "picture/lpic.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "picture/engine/lcvtctx.h"
#include "picture/palette.h"
#include "system/defines/prefault.h"

static_assert(std::is_trivially_copyable_v<LPicPoint>, "points are copied as raw memory");

// ---- LPicColor ----------------------------------------------------------------------------------

namespace {

int Clamp255(int v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

}  // namespace

void LPicColor::Set(int red, int green, int blue) noexcept {
  r = Clamp255(red);
  g = Clamp255(green);
  b = Clamp255(blue);
  index = 0;
}

void LPicColor::SetFromIndex(int i) noexcept {
  if (i < 0) {
    r = g = b = 0;
    index = i;
    return;
  }
  if (i > kDspPaletteSize) i = kDspPaletteSize;
  const LPaletteEntry *found = nullptr;
  if (i < kDspPaletteSize && DspPalette[i].index == i) {
    found = &DspPalette[i];
  } else {
    for (const LPaletteEntry &e : DspPalette) {
      if (e.index == i) {
        found = &e;
        break;
      }
    }
  }
  if (found) {
    r = found->red;
    g = found->green;
    b = found->blue;
    index = i;
  } else {
    r = g = b = 255;
    index = 0;
  }
}

int LPicColor::DistanceSquared(const LPicColor &o) const noexcept {
  const int dr = r - o.r, dg = g - o.g, db = b - o.b;
  return dr * dr + dg * dg + db * db;
}

bool LPicColor::IsNear(const LPicColor &o, int maxDistSq) const noexcept {
  return DistanceSquared(o) <= maxDistSq;
}

LPicColor LPicColor::Max(const LPicColor &o) const noexcept {
  const int mr = r > o.r ? r : o.r, mg = g > o.g ? g : o.g, mb = b > o.b ? b : o.b;
  if (mr == r && mg == g && mb == b) return *this;
  if (mr == o.r && mg == o.g && mb == o.b) return o;
  LPicColor c;
  c.Set(mr, mg, mb);
  return c;
}

LPicColor LPicColor::Blend(const LPicColor &o, float t) const noexcept {
  if (t <= 0.0f) return *this;
  if (t >= 1.0f) return o;
  const float u = 1.0f - t;
  auto mix = [&](int a, int b2) {
    const double v =
        static_cast<double>(u * static_cast<float>(a) + t * static_cast<float>(b2)) + 0.5;
    // Components are 0..255, so the mix is too; the clamp only guards copied records.
    if (v <= 0.0) return 0;
    if (v >= 255.0) return 255;
    return static_cast<int>(v);
  };
  LPicColor c;
  c.Set(mix(r, o.r), mix(g, o.g), mix(b, o.b));
  return c;
}

uint32_t LPicColor::ToColorRef(bool usePalette) const noexcept {
  LPicColor c = *this;
  if (usePalette) c.SetFromIndex(index);
  return (static_cast<uint32_t>(c.r) & 0xFF) | ((static_cast<uint32_t>(c.g) & 0xFF) << 8) |
         ((static_cast<uint32_t>(c.b) & 0xFF) << 16);
}

// ---- LPicPoint ----------------------------------------------------------------------------------

LPicPoint::LPicPoint() noexcept : normal{0.0, 0.0, 0.0} {
  Set(0.0, 0.0, 0.0, LPicColor(), 0, 0, 0);
}

LPicPoint::LPicPoint(double px, double py, double pz, const LPicColor &c, int isBlank, int repeats,
                     int secondFlag) noexcept
    : normal{0.0, 0.0, 0.0} {
  Set(px, py, pz, c, isBlank, repeats, secondFlag);
}

void LPicPoint::Set(double px, double py, double pz, const LPicColor &c, int isBlank, int repeats,
                    int secondFlag) noexcept {
  x = px;
  y = py;
  z = pz;
  color = c;
  repeatCount = repeats;
  blank = static_cast<uint8_t>(isBlank);
  flag2 = static_cast<uint8_t>(secondFlag);
  group = 0;
  pathFlags = 0;
  pathId = 0;
  attributes = kPicAttrDefault;
  moveFlags = 0;
  mark = 0;
  mark2 = 0;
  link = 0;
  link2 = 0;
  link3 = 0;
  value = 0.0;
  value2 = 0.0;
}

namespace {

// One point's bytes, copied inline: a library call per point costs more than the copy itself when
// a picture is written point by point.
inline void CopyOnePoint(const LPicPoint &src, LPicPoint *dst) noexcept {
#if defined(__SSE2__)
  static_assert(sizeof(LPicPoint) % 16 == 0);
  constexpr size_t kLanes = sizeof(LPicPoint) / 16;
  __m128i v[kLanes];
  const auto *from = reinterpret_cast<const unsigned char *>(&src);
  auto *to = reinterpret_cast<unsigned char *>(dst);
  for (size_t k = 0; k < kLanes; ++k)
    v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 16 * k));
  for (size_t k = 0; k < kLanes; ++k)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 16 * k), v[k]);
#else
  std::memcpy(dst, &src, sizeof(LPicPoint));
#endif
}

// Blocks from this size on come straight from the system (the allocator's mapping threshold,
// app/ui/main.cpp), and each of their pages faults in when it is first written: with large pages
// a picture of a million points takes a few hundred faults instead of tens of thousands. Only
// advice: for the block's whole mapping where it is one, else the whole large pages inside it.
constexpr size_t kLargeBlockBytes = size_t{32} << 20;
static_assert(sizeof(LPicPoint) * kPicLargeBlockPoints == kLargeBlockBytes);

bool IsLargeBlock(int32_t capacity) noexcept {
  return sizeof(LPicPoint) * static_cast<size_t>(capacity) >= kLargeBlockBytes;
}

void AdviseLargePages(void *data, size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  // A block in a reservation of its own was advised whole when it was made.
  if (!data || bytes < kLargeBlockBytes || AMemIsMappedBlock(data)) return;
  // Such a block is a mapping of its own, which begins at the allocator's chunk header (16 bytes
  // before its pointer, itself the block's header) and spans that chunk. The advice covers the
  // whole mapping where the allocator's sizes show it: advice on a part splits the mapping in the
  // kernel's books, and a split mapping cannot be remapped when the block grows (the allocator
  // then copies the block, and both are held for the moment).
  const long page = sysconf(_SC_PAGESIZE);
  void *allocated = AMemHeaderOf(data);
  const uintptr_t chunk = reinterpret_cast<uintptr_t>(allocated) - 2 * sizeof(size_t);
  const size_t mapped = malloc_usable_size(allocated) + 2 * sizeof(size_t);
  if (page > 0 && chunk % static_cast<uintptr_t>(page) == 0 &&
      mapped % static_cast<size_t>(page) == 0 && mapped >= bytes + sizeof(AMemHeader)) {
    (void)madvise(reinterpret_cast<void *>(chunk), mapped, MADV_HUGEPAGE);
    return;
  }
  const uintptr_t from = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (from + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (from + bytes) & ~(kLargePage - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// A picture written point by point or run by run into its block's room has the pages of each
// window of kWriteWindow bytes (counted from the block's start) made at once when the writing
// first reaches into it, instead of one fault a page. The pages made ahead of the writing are at
// most one window and lie within the block, so a picture left short of its block holds at most
// that much more than the faults would have made; a block under kPrefaultLeastBytes is left alone.
constexpr size_t kWriteWindow = size_t{2} << 20;

void PrefaultWritten(LPicPoint *data, int32_t from, int32_t to, int32_t capacity) noexcept {
  const size_t end = sizeof(LPicPoint) * static_cast<size_t>(to);
  const size_t next =
      (sizeof(LPicPoint) * static_cast<size_t>(from) + kWriteWindow - 1) & ~(kWriteWindow - 1);
  if (end <= next) return;
  const size_t last = std::min((end + kWriteWindow - 1) & ~(kWriteWindow - 1),
                               sizeof(LPicPoint) * static_cast<size_t>(capacity));
  if (last > next) (void)PrefaultForWrite(reinterpret_cast<char *>(data) + next, last - next);
}

}  // namespace

void CopyPicPoints(const LPicPoint *src, LPicPoint *dst, int n) noexcept {
  for (int i = 0; i < n; ++i) std::memcpy(&dst[i], &src[i], sizeof(LPicPoint));
}

// ---- LPic: construction and storage -------------------------------------------------------------

LPic::LPic() noexcept : points(0, kPicGrowBy) {
  ResetAttributes();
}

LPic::LPic(const LPic &o) noexcept : LPic(o, kPicGrowBy) {}

LPic::LPic(const LPic &o, int growBy) noexcept : points(0, growBy) {
  ResetAttributes();
  Assign(o);
}

LPic::LPic(LPic &&o) noexcept : points(std::move(o.points)) {
  CopyAttributes(o);
  Sync();
  o.Sync();
}

LPic &LPic::operator=(LPic &&o) noexcept {
  if (&o == this) return *this;
  points.MoveAssign(o.points);
  CopyAttributes(o);
  Sync();
  o.Sync();
  return *this;
}

LPic::~LPic() = default;

void LPic::ResetAttributes() noexcept {
  contourCache = LPicContourCache();
  outputPoints = 0;
}

bool LPic::SetSize(int count, int growBy) noexcept {
  const bool ok = points.SetSizeAndGrowBy(count, growBy);
  Sync();
  ResetAttributes();
  return ok && pointCount == (count < 0 ? 0 : count);
}

bool LPic::Reset(int count, int growBy) noexcept {
  const bool ok = points.Reset(count, growBy);
  Sync();
  const LPicPoint def;
  for (int i = 0; i < pointCount; ++i) pointData[i] = def;
  ResetAttributes();
  return ok && pointCount == (count < 0 ? 0 : count);
}

void LPic::SetGrowBy(int growBy) noexcept {
  // Without memory for a tighter block the old one serves; the step is taken either way.
  (void)points.SetGrowBy(growBy);
  Sync();
}

void LPic::CopyAttributes(const LPic &o) noexcept {
  outputPoints = o.outputPoints;
  contourCache = o.contourCache;
}

void LPic::Assign(const LPic &o) noexcept {
  if (&o == this) return;
  CopyAttributes(o);
  if (points.SetSize(o.pointCount)) {
    Sync();
    PrefaultArray(pointData, pointCount);
    CopyPicPoints(o.pointData, pointData, pointCount);
  } else {
    // Never copy past what the array holds: without memory the copy is empty.
    (void)points.SetSize(0);
    Sync();
  }
}

// ---- Adding and removing points -----------------------------------------------------------------

namespace {

// Where src lies within the block [first, first + capacity): its index, else -1. Appending from the
// picture's own points must survive the block moving.
int IndexInBlock(const LPicPoint *src, const LPicPoint *first, int capacity) {
  if (!first || !src) return -1;
  std::less<const LPicPoint *> before;
  if (before(src, first) || !before(src, first + capacity)) return -1;
  return static_cast<int>(src - first);
}

// fresh := a block of `capacity` points, all counted, grow step 0. A large one is a reservation of
// its own (AMemMapBlock) with room for a picture's most points, so that its growth never moves it;
// where the system refuses that, the allocator's block, advised to take large pages.
bool NewPicBlock(HArray<LPicPoint> &fresh, int32_t capacity) noexcept {
  if (IsLargeBlock(capacity)) {
    AMem<LPicPoint> block;
    if (block.MapArray(capacity, std::max(capacity, kPicReservedPoints))) {
      fresh.AdoptBlock(block);
      return true;
    }
  }
  if (!fresh.SetSizeAndGrowBy(capacity, 0)) return false;
  AdviseLargePages(fresh.Data(), sizeof(LPicPoint) * static_cast<size_t>(capacity));
  return true;
}

}  // namespace

bool LPic::Reserve(int64_t capacity) noexcept {
  const int32_t n = points.Count();
  if (capacity < n || capacity < 1 || capacity > INT32_MAX) return false;
  if (capacity >= kPicMappedPoints && capacity < kPicLargeBlockPoints) {
    capacity = kPicLargeBlockPoints;
  }
  // A large block that no view holds is resized where it lies: within its reservation, or else
  // the allocator remaps its pages instead of copying them into fresh ones, so that the old block
  // is never held beside the new one and the kept points fault in no page again.
  if (n > 0 && IsLargeBlock(points.Capacity()) &&
      points.ResizeBlock(static_cast<int32_t>(capacity))) {
    AdviseLargePages(points.Data(), sizeof(LPicPoint) * static_cast<size_t>(capacity));
    const int32_t room = static_cast<int32_t>(capacity) - n;
    (void)points.SetGrowBy(points.GrowBy() > room ? points.GrowBy() : room);
    Sync();
    return true;
  }
  HArray<LPicPoint> fresh;
  if (!NewPicBlock(fresh, static_cast<int32_t>(capacity))) return false;
  // The step covers the free room, so that the count can move within the block.
  const int32_t room = static_cast<int32_t>(capacity) - n;
  (void)fresh.SetGrowBy(points.GrowBy() > room ? points.GrowBy() : room);
  if (n > 0) {
    // The kept points' pages at once (the free room faults in as it is written, if ever).
    PrefaultArray(fresh.Data(), n);
    CopyPicPoints(points.Data(), fresh.Data(), n);
    (void)fresh.SetSize(n);
  } else {
    fresh.Empty();
  }
  points.MoveAssign(fresh);
  Sync();
  return true;
}

bool LPic::GrowInPlace(int count) noexcept {
  const int32_t n = points.Count();
  if (count < n || n == 0 || points.BlockShared()) return false;
  if (count > points.Capacity() &&
      (!IsLargeBlock(points.Capacity()) || !Reserve(int64_t{count} + (kPicGrowBy + 1) / 2))) {
    return false;
  }
  // The step covers the room left, so that the count moves within the block.
  const int32_t room = points.Capacity() - count;
  if (!points.SetSizeAndGrowBy(count, points.GrowBy() > room ? points.GrowBy() : room)) {
    return false;
  }
  Sync();
  return true;
}

void LPic::PrepareGrowth(int64_t total) noexcept {
  const int32_t n = points.Count();
  if (total <= points.Capacity() || n <= kPicGrowBy) return;
  // With the fixed step a picture built point by point or run by run would be copied whole every
  // few thousand points (quadratic in its size); growing by half its size bounds the copies to a
  // few per point.
  const int32_t step = points.GrowBy() > n ? points.GrowBy() : n;
  if (Reserve(total + (int64_t{step} + 1) / 2)) return;
  // Without memory for that block the array tries its own.
  (void)points.SetGrowBy(step);
}

void LPic::AddPoint(const LPicPoint &p) noexcept {
  if (pointCount > kPicGrowBy && pointCount >= points.Capacity()) {
    // The block is replaced and freed: p may be one of its points.
    const LPicPoint kept = p;
    PrepareGrowth(int64_t{pointCount} + 1);
    AddPointInRoom(kept);
  } else {
    AddPointInRoom(p);
  }
}

void LPic::AddPointInRoom(const LPicPoint &p) noexcept {
  // Room in the block (the count then grows without a new block): the point is written in place,
  // without the general insertion's iterator and copy; p, even a point of this block, stays valid.
  const int32_t n = points.Count(), capacity = points.Capacity();
  const int32_t growBy = points.GrowBy() < 0 ? 0 : points.GrowBy();
  if (n < capacity && capacity - (n + 1) <= growBy) {
    PrefaultWritten(points.Data(), n, n + 1, capacity);
    (void)points.SetSize(n + 1);
    CopyOnePoint(p, &points[n]);
  } else {
    (void)points.Add(p);
  }
  Sync();
}

void LPic::AppendPoints(const LPicPoint *src, int n) noexcept {
  if (n <= 0 || !src) return;
  const int old = pointCount;
  if (n > INT32_MAX - old) return;
  const int own = IndexInBlock(src, pointData, points.Capacity());
  PrepareGrowth(int64_t{old} + n);
  if (!points.SetSize(old + n)) {
    Sync();
    return;
  }
  Sync();
  if (own >= 0) src = pointData + own;
  PrefaultWritten(pointData, old, old + n, points.Capacity());
  CopyPicPoints(src, pointData + old, n);
}

bool LPic::TakePoints(HArray<LPicPoint> &from) noexcept {
  if (pointCount > 0) return false;
  points.MoveAssign(from);
  // The free room stays the picture's room to grow in (a smaller step would trim the block).
  const int32_t room = points.Capacity() - points.Count();
  (void)points.SetGrowBy(room > kPicGrowBy ? room : kPicGrowBy);
  Sync();
  return true;
}

void LPic::AppendReversed(const LPicPoint *src, int n) noexcept {
  if (n <= 0 || !src) return;
  const int old = pointCount;
  if (n > INT32_MAX - old) return;
  const int own = IndexInBlock(src, pointData, points.Capacity());
  PrepareGrowth(int64_t{old} + n);
  if (!points.SetSize(old + n)) {
    Sync();
    return;
  }
  Sync();
  if (own >= 0) src = pointData + own;
  PrefaultWritten(pointData, old, old + n, points.Capacity());
  WriteReversed(src, n, old);
}

void LPic::RemoveRange(int first, int last) noexcept {
  if (last < first) return;
  if (first < 0) first = 0;
  if (last >= pointCount) last = pointCount - 1;
  if (last < first) return;
  (void)points.RemoveAt(points.ItorAt(first), last - first + 1);
  Sync();
}

LPic LPic::Extract(int first, int last) const noexcept {
  LPic out;
  (void)out.points.SetGrowBy(0);
  if (first < 0) first = 0;
  if (last >= pointCount) last = pointCount - 1;
  if (last < first) {
    out.Sync();
    return out;
  }
  const int n = last - first + 1;
  if (first == 0 && n >= pointCount) out.CopyAttributes(*this);
  if (out.points.SetSize(n)) {
    out.Sync();
    CopyPicPoints(pointData + first, out.pointData, n);
  }
  out.Sync();
  return out;
}

LPic LPic::Cut(int first, int last) noexcept {
  LPic out = Extract(first, last);
  (void)out.points.SetGrowBy(kPicGrowBy);
  out.Sync();
  RemoveRange(first, last);
  return out;
}

LPic LPic::Reversed() const noexcept {
  LPic out;
  (void)out.points.SetGrowBy(0);
  out.CopyAttributes(*this);
  if (pointCount > 0 && out.points.SetSize(pointCount)) {
    out.Sync();
    out.WriteReversed(pointData, pointCount, 0);
  }
  out.Sync();
  return out;
}

void LPic::ReverseRange(int first, int last) noexcept {
  if (last < first) return;
  if (first < 0 || last >= pointCount) return;
  const int n = last - first + 1;
  if (n == 1) return;
  // The points are reversed first; then point k takes the move attributes of point k + 1 (its
  // predecessor in the old order), read before they are overwritten, and the last point those
  // the first point had, kept aside: the same as WriteReversed from a copy.
  LPicPoint *r = pointData + first;
  std::reverse(r, r + n);
  auto litGradient = [](const LPicPoint &p) {
    return p.blank == 0 && (p.moveFlags & kPicMoveGradient) != 0;
  };
  const uint8_t firstBlank = r[0].blank;
  const int32_t firstMoveFlags = r[0].moveFlags;
  const LPicColor firstColor = r[0].color;
  for (int k = 0; k <= n - 2; ++k) {
    LPicPoint &p = r[k];
    const LPicPoint &before = r[k + 1];
    const bool keepOwn = (k > 0 && litGradient(p)) || litGradient(before);
    p.blank = before.blank;
    p.moveFlags = before.moveFlags;
    if (!keepOwn) p.color = before.color;
  }
  LPicPoint &p = r[n - 1];
  const bool keepOwn = litGradient(p);
  p.blank = firstBlank;
  p.moveFlags = firstMoveFlags;
  if (!keepOwn) p.color = firstColor;
}

void LPic::WriteReversed(const LPicPoint *src, int n, int at) noexcept {
  if (n <= 0 || !src || at < 0 || at > pointCount - n) return;
  LPicPoint *out = pointData + at;
  auto litGradient = [](const LPicPoint &p) {
    return p.blank == 0 && (p.moveFlags & kPicMoveGradient) != 0;
  };
  if (n == 1) {
    out[0] = src[0];
    return;
  }
  for (int k = 0; k <= n - 2; ++k) {
    const int s = n - 1 - k;
    LPicPoint p = src[s];
    const LPicPoint &before = src[s - 1];
    p.blank = before.blank;
    p.moveFlags = before.moveFlags;
    const bool keepOwn = (k > 0 && litGradient(src[s])) || litGradient(before);
    if (!keepOwn) p.color = before.color;
    out[k] = p;
  }
  LPicPoint p = src[0];
  p.blank = src[n - 1].blank;
  p.moveFlags = src[n - 1].moveFlags;
  if (!litGradient(src[0])) p.color = src[n - 1].color;
  out[n - 1] = p;
}

void LPic::MovePoints(const LPicPoint *src, int n, LPicPoint *dst) noexcept {
  if (n <= 0 || src == dst) return;
  std::memmove(static_cast<void *>(dst), static_cast<const void *>(src),
               sizeof(LPicPoint) * static_cast<size_t>(n));
}

// ---- The contour cache --------------------------------------------------------------------------

void LPic::ResetContourCache(const LCvtCtx &ctx) noexcept {
  contourCache = LPicContourCache();
  contourCache.toleranceSq = ctx.o_closed_contour_epsilon * ctx.o_closed_contour_epsilon;
}

void LPic::FindContour(int i) noexcept {
  LPicContourCache &c = contourCache;
  if (c.first <= i && i <= c.last) return;
  if (i < 0 || i >= pointCount) return;
  int start = i;
  while (start > 0 && pointData[start - 1].blank == 0) --start;
  int end = start;
  while (end < pointCount - 1 && pointData[end].blank == 0) ++end;
  c.first = start;
  c.last = end;
  c.length = end - start;
  c.closed = 0;
  if (c.length >= 1) {
    const LPicPoint &a = pointData[end], &b = pointData[start];
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    if (dx * dx + dy * dy + dz * dz <= c.toleranceSq) c.closed = 1;
  }
}

int LPic::WrapContourIndex(int j) const noexcept {
  const LPicContourCache &c = contourCache;
  if (c.closed == 1 && c.length > 0) {
    int r = (j - c.first) % c.length;
    if (r < 0) r += c.length;
    return c.first + r;
  }
  return (c.first <= j && j <= c.last) ? j : -1;
}

void GroupedDigits(int64_t n, char (&out)[32]) noexcept {
  char plain[24];
  const int length = std::snprintf(plain, sizeof plain, "%lld", static_cast<long long>(n));
  int o = 0;
  for (int i = 0; i < length; ++i) {
    if (i > 0 && plain[i - 1] != '-' && (length - i) % 3 == 0) out[o++] = ',';
    out[o++] = plain[i];
  }
  out[o] = '\0';
}

void PointCapRefusalText(int64_t points, char (&text)[160], const char *step) noexcept {
  char count[32], cap[32], who[64];
  GroupedDigits(kMaxPicturePoints, cap);
  if (step && *step) {
    std::snprintf(who, sizeof who, "%s would make the picture hold", step);
  } else {
    std::snprintf(who, sizeof who, "the picture would hold");
  }
  // A long step name is cut rather than overrun (the return value read, so it may be).
  int written;
  if (points == kPointCapPassedUncounted) {
    written =
        std::snprintf(text, sizeof text,
                      "Out of memory: %s more than the %s points a picture may hold!", who, cap);
  } else {
    GroupedDigits(points, count);
    written = std::snprintf(text, sizeof text,
                            "Out of memory: %s %s points, more than the %s a picture may hold!",
                            who, count, cap);
  }
  if (written < 0) text[0] = '\0';
}
