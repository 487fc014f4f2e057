// Reference-counted memory blocks. One allocation holds a small header and the elements behind
// it; a handle is one pointer to the first element, so it doubles as the element pointer. Copying
// a handle shares the block, the last release destroys the elements and frees the block.
//
// The reference count changes only atomically, so a block may be handed between threads; its
// contents are not locked and shared blocks are read-only by convention.
//
// Out of memory never throws: allocation answers null and leaves the handle empty.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "system/defines/prefault.h"

template <class T>
class AMem;

// Runs over the elements of a block when its last reference goes: (first element, element count).
using AMemElementDestructor = void (*)(void *first, int32_t count);

// The header in front of the elements. 16 bytes on 64-bit, so the elements keep the 16-byte
// alignment of the heap.
struct AMemHeader {
  std::atomic<uint32_t> refCount;
  int32_t count;
  AMemElementDestructor destroy;
};
static_assert(sizeof(AMemHeader) == 16, "elements must start 16 bytes into the allocation");

// Blocks whose rounded size with the header would reach this many bytes are refused: no address
// range holds them, and their sizes would overflow. Anything smaller is asked of the allocator,
// so that only the machine's memory bounds a block (counts stay 32-bit: a block of 128-byte
// points may take 256 GiB).
inline constexpr size_t kAMemMaxAllocation = size_t{PTRDIFF_MAX} - 64;

// ---- Block operations (on element pointers; the untyped core of every handle) -------------------

// A fresh block with reference count 1, or null when memory runs out or the size is too large.
// The elements are left as allocated.
void *AMemAllocBlock(size_t bytes, AMemElementDestructor destroy, int32_t count) noexcept;
// Runs the element destructor (when there is one) over the stored count, then frees the block.
void AMemFreeBlock(void *elements) noexcept;
// The block resized to `bytes` with element count `count`, its bytes kept up to the smaller size:
// the allocator moves it only when it must (a block it mapped on its own is remapped, not
// copied). Only for a block of plain elements that one handle holds. The new element pointer, or
// null with the block unchanged when memory runs out or the size is too large.
void *AMemResizeBlock(void *elements, size_t bytes, int32_t count) noexcept;
// A block of plain elements (no destructor, no pointers to other blocks: a leak checker does not
// look into it) in a mapping of its own that reserves `reserveBytes` of address space (at least
// the block) and makes only the block's part usable. The reservation starts on a large-page
// boundary and asks for large pages over its whole length, and AMemResizeBlock grows and shrinks
// the block within it where it lies: the block does not move, so its large pages are never split
// by a remap. Past the reservation the block moves to a new one of twice its new size, its pages
// remapped (not copied) between large-page boundaries. Null when the system refuses the
// reservation or the memory, or the sizes are too large; the caller then takes an ordinary block.
void *AMemMapBlock(size_t bytes, size_t reserveBytes, int32_t count) noexcept;
// Whether the block was made by AMemMapBlock.
bool AMemIsMappedBlock(const void *elements) noexcept;

inline AMemHeader *AMemHeaderOf(const void *elements) noexcept {
  return reinterpret_cast<AMemHeader *>(static_cast<char *>(const_cast<void *>(elements)) -
                                        sizeof(AMemHeader));
}
inline void AMemAddRef(const void *elements) noexcept {
  if (elements) AMemHeaderOf(elements)->refCount.fetch_add(1, std::memory_order_relaxed);
}
// True when this dropped the last reference.
inline bool DecrementRefCount(const void *elements) noexcept {
  return AMemHeaderOf(elements)->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1;
}
// Drops one reference; the last one frees the block. A null pointer is ignored.
inline void AMemReleaseBlock(void *elements) noexcept {
  if (elements && DecrementRefCount(elements)) AMemFreeBlock(elements);
}

// Reports a handle conversion whose base part does not start at the object's first byte.
void ReportAMemFailure(int line) noexcept;

// ---- Test support -------------------------------------------------------------------------------

// Makes AMem allocations fail on purpose: after `afterN` more allocations succeed, the next `count`
// fail (count < 0: every one from then on). AMemInjectAllocFailures(0, 0) switches it off. Costs
// one relaxed load per allocation while off.
void AMemInjectAllocFailures(int afterN, int count) noexcept;
// Number of blocks allocated and not yet freed, in the whole process.
int64_t AMemLiveBlockCount() noexcept;

// Injects allocation failures for the lifetime of the scope.
class AMemAllocFailureScope {
 public:
  AMemAllocFailureScope(int afterN, int count) { AMemInjectAllocFailures(afterN, count); }
  ~AMemAllocFailureScope() { AMemInjectAllocFailures(0, 0); }
  AMemAllocFailureScope(const AMemAllocFailureScope &) = delete;
  AMemAllocFailureScope &operator=(const AMemAllocFailureScope &) = delete;
};

// ---- Element destructors and construction steps -------------------------------------------------

// Plain elements: nothing to do.
inline void DestroyPodArray(void *, int32_t) noexcept {}

// Objects: runs each element's destructor, last first, without freeing the storage.
template <class T>
void DestroyObjects(void *first, int32_t count) noexcept {
  T *p = static_cast<T *>(first);
  for (int32_t i = count; i-- > 0;) p[i].~T();
}

// Handles: releases each element's block, last first.
template <class U>
void DestroyRefs(void *first, int32_t count) noexcept {
  DestroyObjects<AMem<U>>(first, count);
}

// Plain records: storage left as allocated.
template <class T>
void ConstructPodArray(T *, int32_t) noexcept {
  static_assert(std::is_trivially_default_constructible_v<T>);
}

// Plain records that start as all zero bytes.
template <class T>
void ZeroFillElements(T *first, int32_t n) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  (void)PrefaultArray(first, n);  // every page is written at once below
  if (n > 0) std::memset(static_cast<void *>(first), 0, sizeof(T) * static_cast<size_t>(n));
}

// Every element default-constructed, first to last (strings and handles: all empty).
template <class T>
void ConstructElements(T *first, int32_t n) noexcept {
  static_assert(std::is_nothrow_default_constructible_v<T>,
                "array elements need a default constructor that cannot throw");
  // A large array's pages at once: the constructors write every element (their members' initial
  // values) straight away.
  (void)PrefaultArray(first, n);
  for (int32_t i = 0; i < n; ++i) ::new (static_cast<void *>(first + i)) T();
}

// Handles: every handle null.
template <class U>
void ConstructNullElements(AMem<U> *first, int32_t n) noexcept {
  ConstructElements(first, n);
}

// How the elements of a block of T are destroyed and how AllocArray initialises them.
//   destroy: the element destructor stored in the block header;
//   Construct(first, n): the construction step run over a fresh array of n elements.
// The general rule: plain types are left as allocated and need no destructor; any other type is
// default-constructed and destroyed by its destructor. A type that needs another rule (for example
// one whose array elements start with fixed values unlike a single object) specialises this
// template next to its own declaration, before any array of it is made:
//   template <> struct AMemElementTraits<MyRecord> {
//     static constexpr AMemElementDestructor destroy = &DestroyPodArray;
//     static void Construct(MyRecord *first, int32_t n) noexcept { MyRecord::ConstructArray(...); }
//   };
template <class T>
struct AMemElementTraits {
  static constexpr AMemElementDestructor destroy =
      std::is_trivially_destructible_v<T> ? &DestroyPodArray : &DestroyObjects<T>;
  static void Construct(T *first, int32_t n) noexcept {
    if constexpr (std::is_trivially_default_constructible_v<T>)
      ConstructPodArray(first, n);
    else
      ConstructElements(first, n);
  }
};

template <class U>
struct AMemElementTraits<AMem<U>> {
  static constexpr AMemElementDestructor destroy = &DestroyRefs<U>;
  static void Construct(AMem<U> *first, int32_t n) noexcept { ConstructNullElements(first, n); }
};

// ---- The handle ---------------------------------------------------------------------------------

template <class T>
class AMem {
 public:
  using element_type = T;

  AMem() noexcept = default;
  AMem(const AMem &other) noexcept : p_(other.p_) { AMemAddRef(p_); }
  AMem(AMem &&other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  // A handle of a derived class shares its block as a handle of the base class.
  template <class D>
  requires(std::is_base_of_v<T, D> && !std::is_same_v<T, D>) AMem(const AMem<D> &other)
  noexcept : p_(ToBase<D>(other.Get(), 607)) { AMemAddRef(p_); }
  ~AMem() { AMemReleaseBlock(p_); }

  AMem &operator=(const AMem &other) noexcept {
    Assign(other);
    return *this;
  }
  AMem &operator=(AMem &&other) noexcept {
    MoveAssign(other);
    return *this;
  }

  // Adds a reference to the other block before releasing the old one, so assigning a handle of
  // the same block (or the handle itself) never frees it.
  void Assign(const AMem &other) noexcept {
    T *incoming = other.p_;
    AMemAddRef(incoming);
    T *old = p_;
    p_ = incoming;
    AMemReleaseBlock(old);
  }
  // Takes over the other handle's block without touching its count and empties the other handle.
  void MoveAssign(AMem &other) noexcept {
    if (&other == this) return;
    T *incoming = std::exchange(other.p_, nullptr);
    T *old = p_;
    p_ = incoming;
    AMemReleaseBlock(old);
  }
  // Drops this handle's reference and empties the handle. Release and Reset are the same: a
  // released handle that kept its pointer would release the block a second time when destroyed.
  void Release() noexcept { AMemReleaseBlock(std::exchange(p_, nullptr)); }
  void Reset() noexcept { Release(); }

  T *Get() const noexcept { return p_; }
  T *operator->() const noexcept { return p_; }
  T &operator*() const noexcept { return *p_; }
  T &operator[](ptrdiff_t i) const noexcept { return p_[i]; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  bool IsNull() const noexcept { return p_ == nullptr; }

  // The header's reference and element counts (0 for the empty handle).
  uint32_t RefCount() const noexcept {
    return p_ ? AMemHeaderOf(p_)->refCount.load(std::memory_order_relaxed) : 0;
  }
  int32_t ElementCount() const noexcept { return p_ ? AMemHeaderOf(p_)->count : 0; }

  // The same block as a handle of a base class of T (one more reference).
  template <class B>
  requires std::is_base_of_v<B, T> AMem<B> AsBase()
  const noexcept {
    AMem<B> result;
    result.p_ = AMem<B>::template ToBase<T>(p_, 605);
    AMemAddRef(result.p_);
    return result;
  }

  // ---- Allocation: each releases the block held before, whether it succeeds or not. -------------

  // A fresh block of `bytes` with the given element destructor and count; its elements are left
  // as allocated. Null (and the handle empty) when memory runs out.
  T *Alloc(size_t bytes, AMemElementDestructor destroy, int32_t count) noexcept {
    static_assert(alignof(T) <= alignof(std::max_align_t), "elements are 16-byte aligned at most");
    Release();
    p_ = static_cast<T *>(AMemAllocBlock(bytes, destroy, count));
    return p_;
  }
  // The block held alone by this handle resized to n elements of plain T (the elements kept up to
  // the smaller count), without a second block where the allocator can. Null, with the block
  // unchanged, when the handle is empty, the block is shared, n < 0 or memory runs out.
  T *Resize(int32_t n) noexcept {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    if (!p_ || n < 0 || RefCount() != 1) return nullptr;
    T *q = static_cast<T *>(AMemResizeBlock(p_, sizeof(T) * static_cast<size_t>(n), n));
    if (q) p_ = q;
    return q;
  }
  // n elements of plain T in a mapping that reserves room for `reserve` elements (AMemMapBlock),
  // left as mapped (zero bytes). Null (and the handle empty) when it cannot be had.
  T *MapArray(int32_t n, int64_t reserve) noexcept {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    Release();
    if (n < 0 || reserve < n) return nullptr;
    p_ = static_cast<T *>(AMemMapBlock(sizeof(T) * static_cast<size_t>(n),
                                       sizeof(T) * static_cast<size_t>(reserve), n));
    return p_;
  }
  // n bytes of plain data, element count n.
  T *AllocPlain(int32_t n) noexcept {
    static_assert(std::is_trivially_destructible_v<T>);
    if (n < 0) {
      Release();
      return nullptr;
    }
    return Alloc(static_cast<size_t>(n), &DestroyPodArray, n);
  }
  // n elements of T, initialised by T's construction step (AMemElementTraits).
  T *AllocArray(int32_t n) noexcept {
    if (n < 0) {
      Release();
      return nullptr;
    }
    T *p = Alloc(sizeof(T) * static_cast<size_t>(n), AMemElementTraits<T>::destroy, n);
    if (p) AMemElementTraits<T>::Construct(p, n);
    return p;
  }
  // One object of T, or of a class D derived from T, constructed from the arguments in a block of
  // one element; its last release runs D's destructor. Null when memory runs out (nothing is
  // constructed then).
  template <class D = T, class... Args>
  D *New(Args &&...args) {
    static_assert(std::is_base_of_v<T, D> || std::is_same_v<T, D>);
    static_assert(alignof(D) <= alignof(std::max_align_t));
    Release();
    constexpr AMemElementDestructor destroy =
        std::is_trivially_destructible_v<D> ? &DestroyPodArray : &DestroyObjects<D>;
    void *raw = AMemAllocBlock(sizeof(D), destroy, 1);
    if (!raw) return nullptr;
    D *object;
    if constexpr (std::is_nothrow_constructible_v<D, Args...>) {
      object = ::new (raw) D(std::forward<Args>(args)...);
    } else {
      try {
        object = ::new (raw) D(std::forward<Args>(args)...);
      } catch (...) {
        // Nothing was constructed: free the storage without running the destructor.
        AMemHeaderOf(raw)->destroy = &DestroyPodArray;
        AMemFreeBlock(raw);
        throw;
      }
    }
    if constexpr (std::is_same_v<T, D>)
      p_ = object;
    else
      p_ = ToBase<D>(object, 605);
    return object;
  }

  // Runs the element destructor and frees the block of an element pointer.
  static void FreeBlock(void *elements) noexcept { AMemFreeBlock(elements); }

  // A further handle (one more reference) to the block of an element pointer that a live handle
  // holds, for an object in a block of its own that hands out handles to itself. Null gives the
  // empty handle.
  static AMem Share(T *element) noexcept {
    AMem result;
    result.p_ = element;
    AMemAddRef(element);
    return result;
  }

 private:
  template <class U>
  friend class AMem;
  template <class D, class B>
  friend AMem<D> AMemStaticCast(const AMem<B> &handle) noexcept;

  // The element pointer of a derived object seen as T. The block header is found in front of the
  // element pointer, so the base part must begin at the object's first byte.
  template <class D>
  static T *ToBase(D *derived, int line) noexcept {
    if (!derived) return nullptr;
    T *base = static_cast<T *>(derived);
    T *same = reinterpret_cast<T *>(derived);
    if (base != same) ReportAMemFailure(line);
    return same;
  }

  T *p_ = nullptr;
};

// A base-class handle as a handle of a derived class D whose object the block is known to hold
// (one more reference). The derived object must begin at the block's first byte.
template <class D, class B>
AMem<D> AMemStaticCast(const AMem<B> &handle) noexcept {
  static_assert(std::is_base_of_v<B, D>);
  AMem<D> result;
  B *base = handle.Get();
  if (!base) return result;
  D *derived = static_cast<D *>(base);
  if (static_cast<void *>(derived) != static_cast<void *>(base)) ReportAMemFailure(609);
  result.p_ = reinterpret_cast<D *>(base);
  AMemAddRef(result.p_);
  return result;
}

// The list nodes name two further handle kinds; they behave exactly like AMem.
template <class T>
using AMemB = AMem<T>;
template <class T>
using AMemU = AMem<T>;
