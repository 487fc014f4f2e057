// Appending points to a picture that a step builds: the first block as reserved, later ones by
// half the count (as every large picture grows, LPic::AddPoint), and the first point that cannot
// be stored, or that would take the picture past kMaxPicturePoints, fails the writer for good.
#pragma once

#include <cstdint>

#include "picture/lpic.h"
#include "pipeline/picsteps.h"

class PicWriter {
 public:
  // out is emptied and takes the attributes of `attributesOf`.
  PicWriter(LPic &out, const LPic &attributesOf) noexcept : out_(out) {
    (void)out_.SetSize(0, kPicGrowBy);
    out_.CopyAttributes(attributesOf);
  }
  PicWriter(const PicWriter &) = delete;
  PicWriter &operator=(const PicWriter &) = delete;

  // A first block of n points (the step's estimate of what it writes); call before the first Add.
  // The block is the peak of the step's memory: no more than the estimate is asked for (from
  // kPicMappedPoints on the block is a large one, mapped on its own, whose unwritten room makes
  // no pages).
  void Reserve(int64_t n) noexcept {
    if (n <= 0) return;
    if (n > kMaxPicturePoints) n = kMaxPicturePoints;
    reserved_ = static_cast<int>(n);
  }
  bool Add(const LPicPoint &p) noexcept {
    if (failed_) return false;
    const int count = out_.pointCount;
    if (count >= kMaxPicturePoints) {
      // How many points the step would have written is not known here.
      NotePointCapPassed(kPointCapPassedUncounted);
      return Fail();
    }
    // A reservation the memory cannot hold at once: grown step by step as without one.
    if (count == 0 && reserved_ > kPicGrowBy && !out_.Reserve(reserved_)) reserved_ = 0;
    out_.AddPoint(p);
    if (out_.pointCount != count + 1) return Fail();
    return true;
  }
  // The last point written (a scratch point while none is).
  LPicPoint &Last() noexcept {
    return out_.pointCount > 0 ? out_.pointData[out_.pointCount - 1] : scratch_;
  }
  LPicPoint &At(int i) noexcept { return out_.pointData[i]; }
  int Count() const noexcept { return out_.pointCount; }
  bool Failed() const noexcept { return failed_; }

 private:
  bool Fail() noexcept {
    failed_ = true;
    return false;
  }

  LPic &out_;
  LPicPoint scratch_;
  int reserved_ = 0;  // the first block's grow step (Reserve), 0 for the default
  bool failed_ = false;
};

// Working storage of a step: n elements (0 < n, checked against 32-bit counts), or null.
template <class T>
T *AllocWork(AMem<T> &block, int64_t n) noexcept {
  if (n <= 0 || n > INT32_MAX) return nullptr;
  return block.AllocArray(static_cast<int32_t>(n));
}

// picture := the points and attributes of built (which is left empty), without copying points.
inline void ReplacePicture(LPic &picture, LPic &built) noexcept {
  picture = static_cast<LPic &&>(built);
}
