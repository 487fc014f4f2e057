// Growable arrays. The elements live in one reference-counted block with some slack; the array
// changes its block instead of resizing it, so iterators and views, which hold their own reference
// to a block, keep walking the elements they started with while the array reallocates.
//
// Out of memory never throws: the operation answers false and the array keeps its data.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <type_traits>

#include "system/defines/amem.h"

// How HArray copies elements: n elements from src to dst by assignment, so handles and strings add
// references. The forward form goes first to last (for moves towards the start of the block), the
// backward form last to first (for moves towards its end); either may be used with overlapping
// ranges in its direction. Plain types are copied as bytes; every other type through its copy
// assignment, which must add the new reference before it drops the old one and do nothing when an
// element is assigned to itself. A type that needs another rule specialises this template next to
// its own declaration (the initialisation of fresh elements comes from AMemElementTraits).
template <class T>
struct HArrayElementTraits {
  static void AssignForward(T *dst, const T *src, int32_t n) noexcept {
    if (n <= 0) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memmove(static_cast<void *>(dst), static_cast<const void *>(src),
                   sizeof(T) * static_cast<size_t>(n));
    } else {
      for (int32_t i = 0; i < n; ++i) dst[i] = src[i];
    }
  }
  static void AssignBackward(T *dst, const T *src, int32_t n) noexcept {
    if (n <= 0) return;
    if constexpr (std::is_trivially_copyable_v<T>) {
      std::memmove(static_cast<void *>(dst), static_cast<const void *>(src),
                   sizeof(T) * static_cast<size_t>(n));
    } else {
      for (int32_t i = n; i-- > 0;) dst[i] = src[i];
    }
  }
};

// Handles: n handles from src to dst, first to last (AssignRefs) or last to first
// (AssignRefsBackward); each assignment adds the new reference before it drops the old one.
template <class U>
void AssignRefs(AMem<U> *dst, const AMem<U> *src, int32_t n) noexcept {
  for (int32_t i = 0; i < n; ++i) dst[i].Assign(src[i]);
}
template <class U>
void AssignRefsBackward(AMem<U> *dst, const AMem<U> *src, int32_t n) noexcept {
  for (int32_t i = n; i-- > 0;) dst[i].Assign(src[i]);
}

template <class U>
struct HArrayElementTraits<AMem<U>> {
  static void AssignForward(AMem<U> *dst, const AMem<U> *src, int32_t n) noexcept {
    AssignRefs(dst, src, n);
  }
  static void AssignBackward(AMem<U> *dst, const AMem<U> *src, int32_t n) noexcept {
    AssignRefsBackward(dst, src, n);
  }
};

template <class T>
class HArray;

// Walks the elements of one block of an array while holding a reference to it. A walk:
//   for (HArrayItor<T> it = array.Begin(); it.Current(); it.Next()) use(*it.Current());
// An iterator also names a position for HArray::InsertAt and HArray::RemoveAt; it is accepted only
// while the array still has the block the iterator was made on.
template <class T>
class HArrayItor {
 public:
  HArrayItor() noexcept = default;
  // Iterator at index i over n elements of the array's current block. The index is not checked
  // against n (an iterator at index count is the end position for insertion), but only an index
  // inside the walk and the block has a current element.
  HArrayItor(const HArray<T> &array, int32_t i, int32_t n) noexcept;
  HArrayItor(const HArrayItor &other) noexcept = default;
  HArrayItor &operator=(const HArrayItor &other) noexcept {
    Assign(other);
    return *this;
  }

  void Assign(const HArrayItor &other) noexcept {
    data_.Assign(other.data_);
    current_ = other.current_;
    index_ = other.index_;
    count_ = other.count_;
  }
  // Moves to the next element; past the last one the iterator drops its block and becomes empty.
  void Next() noexcept {
    if (!current_) return;
    if (++index_ < count_) {
      ++current_;
    } else {
      Clear();
    }
  }
  // Ends the walk early: drops the block; no current element, index and count 0.
  void Clear() noexcept {
    data_.Reset();
    current_ = nullptr;
    index_ = 0;
    count_ = 0;
  }

  T *Current() const noexcept { return current_; }
  T *operator->() const noexcept { return current_; }
  T &operator*() const noexcept { return *current_; }
  int32_t Index() const noexcept { return index_; }
  int32_t Count() const noexcept { return count_; }

 private:
  friend class HArray<T>;

  AMem<T> data_;
  T *current_ = nullptr;
  int32_t index_ = 0;
  int32_t count_ = 0;
};

// Keeps an array's block and count alive for a reader.
template <class T>
class HArrayView {
 public:
  HArrayView() noexcept = default;
  explicit HArrayView(const HArray<T> &array) noexcept;

  T *Data() const noexcept { return data_.Get(); }
  int32_t Count() const noexcept { return count_; }
  T &operator[](int32_t i) const noexcept { return data_.Get()[i]; }
  T *begin() const noexcept { return data_.Get(); }
  T *end() const noexcept { return data_.Get() + count_; }

 private:
  AMem<T> data_;
  int32_t count_ = 0;
};

template <class T>
class HArray {
  using Copy = HArrayElementTraits<T>;

 public:
  // An array of n initialised elements (empty when memory runs out) with grow step g.
  explicit HArray(int32_t n = 0, int32_t g = 0) noexcept : growBy_(g) { (void)SetSize(n); }
  // A copy shares the elements' contents (handles and strings add references); it is empty when
  // memory runs out, like Assign.
  HArray(const HArray &other) noexcept : growBy_(other.growBy_) { Assign(other); }
  HArray(HArray &&other) noexcept { MoveAssign(other); }
  HArray &operator=(const HArray &other) noexcept { return Assign(other); }
  HArray &operator=(HArray &&other) noexcept {
    MoveAssign(other);
    return *this;
  }
  ~HArray() = default;

  int32_t Count() const noexcept { return count_; }
  int32_t Capacity() const noexcept { return capacity_; }
  int32_t GrowBy() const noexcept { return growBy_; }
  bool IsEmpty() const noexcept { return count_ == 0; }
  // The elements (null when the array is empty). Pointers into the block are only good until the
  // next change of size; walk with an iterator or a view where the array may change meanwhile.
  T *Data() noexcept { return data_.Get(); }
  const T *Data() const noexcept { return data_.Get(); }
  T &operator[](int32_t i) noexcept { return data_.Get()[i]; }
  const T &operator[](int32_t i) const noexcept { return data_.Get()[i]; }
  T *begin() noexcept { return data_.Get(); }
  T *end() noexcept { return data_.Get() + count_; }
  const T *begin() const noexcept { return data_.Get(); }
  const T *end() const noexcept { return data_.Get() + count_; }

  // Sets the count. The block is kept while n fits and leaves at most the grow step unused, or at
  // most n unused (an array shrinks to a block of its own size only once fewer than half of its
  // places are used). Otherwise a new block receives the kept elements: n + (grow step + 1) / 2
  // elements, at least the grow step, and when the array grows out of its block at least half as
  // many again as that block held, so that an array filled element by element is copied a
  // bounded number of times per element whatever its grow step. False only when memory runs out,
  // and the array is then unchanged.
  [[nodiscard]] bool SetSize(int32_t n) noexcept { return Fit(n, false); }
  // Whether an iterator or view holds the block besides the array.
  bool BlockShared() const noexcept { return data_ && data_.RefCount() > 1; }
  // The array's own block resized to `capacity` elements (not fewer than the count), the elements
  // kept, without a second block where the allocator can: only for plain elements in a block no
  // iterator or view holds. Count and grow step stay. False, with nothing changed, otherwise or
  // when memory runs out.
  [[nodiscard]] bool ResizeBlock(int32_t capacity) noexcept {
    if constexpr (std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>) {
      if (!data_ || capacity < count_ || capacity < 1 || BlockShared()) return false;
      if (!data_.Resize(capacity)) return false;
      capacity_ = capacity;
      return true;
    } else {
      (void)capacity;
      return false;
    }
  }
  // Grow step := g, then the count applied again (which may trim or widen the block).
  // Unlike SetSize, a block with more than the grow step unused is trimmed to the count and the
  // step, which is how a caller hands back the room it no longer needs.
  [[nodiscard]] bool SetGrowBy(int32_t g) noexcept {
    growBy_ = g;
    return Fit(count_, true);
  }
  // The grow step set, then the count applied with SetGrowBy's trimming.
  [[nodiscard]] bool SetSizeAndGrowBy(int32_t n, int32_t g) noexcept {
    growBy_ = g;
    return Fit(n, true);
  }
  // A fresh array of n initialised elements with grow step g.
  [[nodiscard]] bool Reset(int32_t n = 0, int32_t g = 0) noexcept {
    data_.Reset();
    capacity_ = 0;
    count_ = 0;
    growBy_ = g;
    return Fit(n, true);
  }
  // Count 0 with the block kept, for an array that is filled and emptied again and again.
  void Empty() noexcept { count_ = 0; }
  // Drops the block; capacity, count and grow step 0.
  void Clear() noexcept {
    data_.Reset();
    capacity_ = 0;
    count_ = 0;
    growBy_ = 0;
  }

  // Takes over the other array's block, capacity, count and grow step; the other is left without
  // block (its grow step unchanged).
  void MoveAssign(HArray &other) noexcept {
    if (&other == this) return;
    data_.MoveAssign(other.data_);
    capacity_ = other.capacity_;
    count_ = other.count_;
    growBy_ = other.growBy_;
    other.capacity_ = 0;
    other.count_ = 0;
  }
  // Takes over a block as the array's own, its element count as capacity and count; the block
  // held before goes, the grow step stays, and the handle is left empty.
  void AdoptBlock(AMem<T> &block) noexcept {
    data_.MoveAssign(block);
    capacity_ = data_.ElementCount();
    count_ = capacity_;
  }
  // Copies the other array's elements into a block of exactly its count; this array keeps its own
  // grow step. Empty when the other is empty or memory runs out.
  HArray &Assign(const HArray &other) noexcept {
    if (&other == this) return *this;
    int32_t g = growBy_;
    if (SetSizeAndGrowBy(other.count_, 0) && data_ && other.data_) {
      Copy::AssignForward(data_.Get(), other.data_.Get(), count_);
    } else {
      (void)SetSize(0);
    }
    growBy_ = g;
    return *this;
  }

  // Inserts n elements before the position; with a value every new place gets a copy of it,
  // without one they keep what they held (initialised elements where the array grew). False, with
  // no change, when n < 0, the position is of another array or block or outside 0..count, or
  // memory runs out.
  [[nodiscard]] bool InsertAt(const HArrayItor<T> &position, int32_t n,
                              const T *value = nullptr) noexcept {
    if (n < 0 || position.data_.Get() != data_.Get()) return false;
    int32_t index = position.index_;
    if (index < 0 || index > count_) return false;
    if (n == 0) return true;
    if (n > INT32_MAX - count_) return false;
    // A value taken from this array's own block would be moved by the shift or freed by a
    // reallocation: work from a copy of it.
    std::optional<T> copy;
    if (value && InBlock(value)) {
      copy.emplace(*value);
      value = &*copy;
    }
    int32_t oldCount = count_;
    if (!SetSize(oldCount + n)) return false;
    T *p = data_.Get();
    Copy::AssignBackward(p + index + n, p + index, oldCount - index);
    if (value) {
      for (int32_t i = index; i < index + n; ++i) p[i] = *value;
    }
    return true;
  }
  // Appends one copy of the value; false (and no change) when memory runs out.
  [[nodiscard]] bool Add(const T &value) noexcept { return InsertAt(ItorAt(count_), 1, &value); }
  // Removes n elements at the position. False, with no change, when n < 0, the position is of
  // another array or block, or fewer than n elements follow it.
  [[nodiscard]] bool RemoveAt(const HArrayItor<T> &position, int32_t n) noexcept {
    if (n < 0 || position.data_.Get() != data_.Get()) return false;
    int32_t index = position.index_;
    if (index < 0 || index > count_ || count_ - index < n) return false;
    if (n == 0) return true;
    if (!data_) return false;
    T *p = data_.Get();
    Copy::AssignForward(p + index, p + index + n, count_ - index - n);
    int32_t newCount = count_ - n;
    // When the smaller block cannot be had, the old one serves: shrinking needs no memory.
    if (!SetSize(newCount)) count_ = newCount;
    return true;
  }
  // Appends the other array's elements and leaves the other array empty (no block, count 0, its
  // grow step unchanged). False when memory runs out or other is this array; nothing changes then.
  [[nodiscard]] bool AppendMove(HArray &other) noexcept {
    if (&other == this) return false;
    if (other.count_ <= 0) return true;
    if (count_ == 0) {
      data_.MoveAssign(other.data_);
      capacity_ = other.capacity_;
      count_ = other.count_;
    } else {
      int32_t oldCount = count_;
      if (other.count_ > INT32_MAX - oldCount) return false;
      if (!SetSize(oldCount + other.count_)) return false;
      Copy::AssignForward(data_.Get() + oldCount, other.data_.Get(), other.count_);
      other.data_.Reset();
    }
    other.capacity_ = 0;
    other.count_ = 0;
    return true;
  }

  HArrayItor<T> Begin() const noexcept { return HArrayItor<T>(*this, 0, count_); }
  HArrayItor<T> ItorAt(int32_t i) const noexcept { return HArrayItor<T>(*this, i, count_); }
  // At the last element; at index 0 when the array is empty.
  HArrayItor<T> ItorAtLast() const noexcept {
    return HArrayItor<T>(*this, count_ > 0 ? count_ - 1 : 0, count_);
  }
  HArrayItor<T> At(int32_t i) const noexcept { return ItorAt(i); }
  HArrayItor<T> Last() const noexcept { return ItorAtLast(); }

 private:
  friend class HArrayItor<T>;
  friend class HArrayView<T>;

  // SetSize's rule; `trim`: keep the block only while it leaves at most the grow step unused.
  bool Fit(int32_t n, bool trim) noexcept {
    if (growBy_ < 0) growBy_ = 0;
    if (n <= 0) {
      data_.Reset();
      capacity_ = 0;
      count_ = 0;
      return true;
    }
    const int32_t unused = capacity_ - n;
    if (n <= capacity_ && (unused <= growBy_ || (!trim && unused <= n))) {
      count_ = n;
      return true;
    }
    int64_t capacity = int64_t{n} + (int64_t{growBy_} + 1) / 2;
    if (capacity < growBy_) capacity = growBy_;
    // Growing out of the block: by half of it at least (the copies then add up to a few per
    // element; with a fixed step they add up to the square of the count over the step).
    if (n > capacity_ && capacity < int64_t{capacity_} + capacity_ / 2) {
      capacity = int64_t{capacity_} + capacity_ / 2;
    }
    // Near the largest count, the geometric part gives way before the count does.
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    if constexpr (std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>) {
      // Plain elements grow in their own block where the allocator can: a large block's pages
      // are moved, not copied and made again (a metafile's path of millions of points was copied
      // half a dozen times over as it grew). The places past the count are constructed as a new
      // block's are. Where the allocator cannot, a new block takes them below.
      if (n > capacity_ && data_ && !BlockShared() &&
          data_.Resize(static_cast<int32_t>(capacity))) {
        AMemElementTraits<T>::Construct(data_.Get() + count_,
                                        static_cast<int32_t>(capacity) - count_);
        capacity_ = static_cast<int32_t>(capacity);
        count_ = n;
        return true;
      }
    }
    AMem<T> fresh;
    T *p = fresh.AllocArray(static_cast<int32_t>(capacity));
    if (!p) return false;
    Copy::AssignForward(p, data_.Get(), n < count_ ? n : count_);
    data_.MoveAssign(fresh);  // the old block goes when no iterator or view holds it any more
    capacity_ = static_cast<int32_t>(capacity);
    count_ = n;
    return true;
  }

  bool InBlock(const T *p) const noexcept {
    const T *first = data_.Get();
    if (!first) return false;
    std::less<const T *> before;
    return !before(p, first) && before(p, first + capacity_);
  }

  AMem<T> data_;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
  int32_t growBy_ = 0;
};

template <class T>
HArrayItor<T>::HArrayItor(const HArray<T> &array, int32_t i, int32_t n) noexcept
    : data_(array.data_), index_(i), count_(n) {
  if (!data_) return;
  if (count_ > array.capacity_) count_ = array.capacity_;  // never walk past the block
  if (i >= 0 && i < count_) current_ = data_.Get() + i;
}

template <class T>
HArrayView<T>::HArrayView(const HArray<T> &array) noexcept
    : data_(array.data_), count_(array.count_) {}
