// The trace image's planes and the whole-plane operations every step uses.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "picture/lpic.h"
#include "tracer/tracebitmap.h"

namespace {
constexpr size_t kPlaneElements = size_t{kTraceMaxSize} * kTracePitch;

// A plane in blocks of the system's large pages where it offers them: the steps walk the planes
// down columns and along chains, a row (over 8 KiB of levels) apart, and with small pages nearly
// every such step needs a translation of its own. The blocks are rounded up to whole large pages.
constexpr size_t kLargePage = size_t{2} << 20;
void *AllocatePlane(size_t bytes) {
  bytes = (bytes + kLargePage - 1) / kLargePage * kLargePage;
  void *block = std::aligned_alloc(kLargePage, bytes);
#ifdef MADV_HUGEPAGE
  if (block) (void)madvise(block, bytes, MADV_HUGEPAGE);  // only advice: small pages do too
#endif
  return block;
}
}  // namespace

// Released planes are kept for the next trace image (a live source traces frame after frame):
// fresh blocks of this size come straight from the system, and touching their pages for the
// first time costs more than a whole frame's image steps. At most two pairs are kept (the traced
// image and its distance map), each with the working storage of its steps.
namespace {

struct KeptImage {
  uint8_t *pixels;
  int32_t *levels;
  LTraceWork work;
  LTraceBitmap::ZeroRecord zero;  // where the level plane is known to be 0
};
constexpr int kKeptPlanes = 2;
std::mutex keptLock;
KeptImage kept[kKeptPlanes];
int keptCount = 0;

}  // namespace

std::unique_ptr<LTraceBitmap> LTraceBitmap::Make() {
  std::unique_ptr<LTraceBitmap> image(new (std::nothrow) LTraceBitmap());
  if (!image) return nullptr;
  {
    std::lock_guard<std::mutex> guard(keptLock);
    if (keptCount > 0) {
      --keptCount;
      image->pixels = kept[keptCount].pixels;
      image->levels = kept[keptCount].levels;
      image->work = std::move(kept[keptCount].work);
      image->zeroKept = std::exchange(kept[keptCount].zero, ZeroRecord{});
      return image;
    }
  }
  image->pixels = static_cast<uint8_t *>(AllocatePlane(kPlaneElements));
  image->levels = static_cast<int32_t *>(AllocatePlane(kPlaneElements * sizeof(int32_t)));
  if (!image->pixels || !image->levels) return nullptr;
  return image;
}

namespace {

// Working storage beyond this many bytes a vector is not kept: one huge frame (a dithered
// photograph) must not hold its memory for the rest of the run.
constexpr size_t kKeptWorkBytes = size_t{8} << 20;

template <class T>
void DropIfLarge(std::vector<T> &v) {
  if (v.capacity() * sizeof(T) > kKeptWorkBytes) std::vector<T>().swap(v);
}

}  // namespace

LTraceBitmap::~LTraceBitmap() {
  if (pixels && levels) {
    DropIfLarge(work.list);
    DropIfLarge(work.runs);
    DropIfLarge(work.gaps);
    DropIfLarge(work.edge);
    DropIfLarge(work.parent);
    DropIfLarge(work.size);
    DropIfLarge(work.marks);
    DropIfLarge(work.points);
    DropIfLarge(work.cells);
    if (work.cells.empty()) work.cellsZero = 0;
    DropIfLarge(work.classBits);
    std::lock_guard<std::mutex> guard(keptLock);
    if (keptCount < kKeptPlanes) {
      kept[keptCount].pixels = pixels;
      kept[keptCount].levels = levels;
      kept[keptCount].zero = zeroLeft;
      kept[keptCount++].work = std::move(work);
      return;
    }
  }
  std::free(pixels);
  std::free(levels);
}

void LTraceBitmap::PixelsToLevels() {
  WritePixelRows();
  listed = Listed::kNone;
  DropZeroRecord();
  for (int y = 0; y < height; ++y) {
    const uint8_t *src = pixels + y * kTracePitch;
    int32_t *dst = levels + y * kTracePitch;
    for (int x = 0; x < width; ++x) dst[x] = src[x];
  }
}

void LTraceBitmap::WritePixelRows() {
  if (!pixelRowsShared) return;
  pixelRowsShared = false;
  const int32_t *runs = work.rowRuns.data();
  for (size_t r = 0; r < work.rowRuns.size(); ++r)
    if (runs[r] > 1)
      std::memcpy(pixels + r * kTracePitch, pixels + (r + 1 - runs[r]) * kTracePitch,
                  static_cast<size_t>(sharedRowsWidth));
}

void LTraceBitmap::LevelsToPixels() {
  PixelsChange();
  for (int y = 0; y < height; ++y) {
    const int32_t *src = levels + y * kTracePitch;
    uint8_t *dst = pixels + y * kTracePitch;
    for (int x = 0; x < width; ++x) {
      const int32_t v = src[x];
      dst[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

void LTraceBitmap::AddToLevels(int k) {
  listed = Listed::kNone;
  DropZeroRecord();
  for (int y = 0; y < height; ++y) {
    int32_t *row = levels + y * kTracePitch;
    for (int x = 0; x < width; ++x) row[x] += k;
  }
}

void LTraceBitmap::MultiplyLevels(int k) {
  listed = Listed::kNone;
  DropZeroRecord();
  for (int y = 0; y < height; ++y) {
    int32_t *row = levels + y * kTracePitch;
    for (int x = 0; x < width; ++x) row[x] *= k;
  }
}

void LTraceBitmap::MaskLevels(int m) {
  listed = Listed::kNone;
  DropZeroRecord();
  for (int y = 0; y < height; ++y) {
    int32_t *row = levels + y * kTracePitch;
    for (int x = 0; x < width; ++x) row[x] &= m;
  }
}

void LTraceBitmap::CopyLevels(const LTraceBitmap &src) {
  listed = Listed::kNone;
  DropZeroRecord();
  width = src.width;
  height = src.height;
  for (int y = 0; y < height; ++y) {
    const int32_t *from = src.levels + y * kTracePitch;
    int32_t *to = levels + y * kTracePitch;
    for (int x = 0; x < width; ++x) to[x] = from[x];
  }
}

void LTraceBitmap::OverlayLevels(const LTraceBitmap &src, int transparent) {
  listed = Listed::kNone;
  DropZeroRecord();
  for (int y = 0; y < height; ++y) {
    const int32_t *from = src.levels + y * kTracePitch;
    int32_t *to = levels + y * kTracePitch;
    for (int x = 0; x < width; ++x)
      if (from[x] != transparent) to[x] = from[x];
  }
}

namespace {

template <class T>
void SetBorder(T *plane, int width, int height, T v) {
  T *top = plane;
  T *bottom = plane + (height - 1) * kTracePitch;
  for (int x = 0; x < width; ++x) top[x] = bottom[x] = v;
  for (int y = 0; y < height; ++y) {
    T *row = plane + y * kTracePitch;
    row[0] = row[width - 1] = v;
  }
}

template <class T>
void ExtendBorder(T *plane, int width, int height) {
  T *top = plane;
  T *bottom = plane + (height - 1) * kTracePitch;
  for (int x = 0; x < width; ++x) {
    top[x] = top[x + kTracePitch];
    bottom[x] = bottom[x - kTracePitch];
  }
  for (int y = 0; y < height; ++y) {
    T *row = plane + y * kTracePitch;
    row[0] = row[1];
    row[width - 1] = row[width - 2];
  }
}

}  // namespace

void LTraceBitmap::SetLevelsBorder(int v) {
  if (v != 0) DropZeroRecord();
  SetBorder<int32_t>(levels, width, height, v);
}
void LTraceBitmap::SetPixelsBorder(uint8_t v) {
  PixelsChange();
  SetBorder<uint8_t>(pixels, width, height, v);
}
void LTraceBitmap::ExtendLevelsBorder() {
  DropZeroRecord();
  ExtendBorder(levels, width, height);
}
void LTraceBitmap::ExtendPixelsBorder() {
  PixelsChange();
  ExtendBorder(pixels, width, height);
}
