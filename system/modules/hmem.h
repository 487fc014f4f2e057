// Handle memory: the large buffers of the system (bitmap headers, pixel planes, palettes, trace
// planes) in reference- and lock-counted heap blocks.
//
// Code holds such a block either by an LHMem, a handle that keeps the block alive, or by an
// LHMemPtr, a locked pointer that keeps it alive and gives access to its data. Copies share the
// block, never its data. When the last handle or pointer lets go, the block's release callback
// runs (exactly once) and the memory is freed. Blocks never move: a data pointer stays valid and
// unchanged for as long as a pointer holds it.
//
// A handle is a signed 32-bit number: -1 means no block and 0 counts as none too. Callers only
// copy handles, compare them with -1 and pass them back here.
//
// Every count is guarded by one module lock, the hmem lock (a recursive LMutex). A release
// callback runs with the hmem lock released completely, so it may take other locks (the BigLock
// too) and use handle memory itself; the lock is taken back to the same depth afterwards.
#pragma once

#include <cstdint>

class LMutex;

// Called with the block's data and the user value given at allocation, before the block's memory
// is freed. Code that keeps objects in a block passes a routine that destroys them (the last
// first) and the element count as user value.
using HMemReleaseCallback = void (*)(void *data, int32_t userValue);

inline constexpr int32_t kHMemNone = -1;

// ---- Module operations --------------------------------------------------------------------------
// All but InitHMem are called with the hmem lock held; the classes below take it themselves.

// Once per process, under the BigLock: sets up the hmem lock. The classes call it on first use.
void InitHMem();
// The hmem lock.
LMutex &GetHMemLock();

// Allocates a block of byteCount bytes rounded up to a multiple of 4 with reference count 1 and
// lock count 1 when locked (else 0). Stores its handle into handle and returns its data; without
// memory (or for a negative count, or one whose rounding overflows) stores -1 and returns null.
[[nodiscard]] void *HMemAllocBlock(int32_t byteCount, bool locked, HMemReleaseCallback callback,
                                   int32_t userValue, int32_t &handle);
// Adds a reference. -1 does nothing; 0 becomes -1.
void HMemAddRef(int32_t &handle);
// Drops a reference; the last one frees the block. -1 and 0 do nothing.
void HMemRelease(int32_t handle);
// Adds a lock and a reference and returns the data. -1 gives null; 0 becomes -1 and gives null.
[[nodiscard]] void *HMemLock(int32_t &handle);
// Drops a lock (not below 0) and a reference of the block that holds data; the last reference
// frees the block. Null does nothing.
void HMemUnlockPtr(void *data);
// Runs the release callback (with the hmem lock released completely) and frees the block.
// -1 and 0 do nothing.
void HMemFreeBlock(int32_t handle);

// The data size of the block holding data (the rounded byte count); 0 for null.
int32_t HMemGetSize(const void *data);
// A block's lock and reference counts; false when the handle names no block. For diagnostics.
[[nodiscard]] bool HMemGetCounts(int32_t handle, int32_t *lockCount, int32_t *refCount);
// The number of blocks not yet freed.
int32_t HMemLiveBlockCount();

class LHMemPtr;

// A handle that keeps its block alive (one reference), without access to the data.
class LHMem {
 public:
  LHMem() = default;
  LHMem(const LHMem &other) { Assign(other); }
  LHMem(LHMem &&other) noexcept : handle_(other.handle_) { other.handle_ = kHMemNone; }
  explicit LHMem(const LHMemPtr &ptr) { AssignPtr(ptr); }
  ~LHMem();
  LHMem &operator=(const LHMem &other) {
    Assign(other);
    return *this;
  }
  LHMem &operator=(LHMem &&other) noexcept;
  LHMem &operator=(const LHMemPtr &ptr) {
    AssignPtr(ptr);
    return *this;
  }

  // Shares the other's block. The new block is referenced before the old one is released.
  void Assign(const LHMem &other);
  // Shares the pointer's block.
  void AssignPtr(const LHMemPtr &ptr);
  // Lets go of the block; the handle becomes none.
  void Free();

  // A further handle of the block with the given handle value (one more reference); -1, 0 and a
  // value that names no block give none. For blocks that store their own handle and hand
  // themselves out.
  static LHMem FromHandle(int32_t handle);

  int32_t GetHandle() const { return handle_; }
  bool IsNone() const { return handle_ == kHMemNone || handle_ == 0; }

 private:
  friend class LHMemPtr;
  int32_t handle_ = kHMemNone;
};

// A locked pointer: keeps its block alive (one reference and one lock) and gives its data.
class LHMemPtr {
 public:
  LHMemPtr() = default;
  explicit LHMemPtr(const LHMem &mem);
  LHMemPtr(const LHMemPtr &other);
  LHMemPtr(LHMemPtr &&other) noexcept : handle_(other.handle_), data_(other.data_) {
    other.handle_ = kHMemNone;
    other.data_ = nullptr;
  }
  ~LHMemPtr();
  LHMemPtr &operator=(const LHMemPtr &other) {
    Assign(other);
    return *this;
  }
  LHMemPtr &operator=(LHMemPtr &&other) noexcept;
  LHMemPtr &operator=(const LHMem &mem) {
    AssignHandle(mem);
    return *this;
  }

  // Locks the handle's block; the old block is unlocked afterwards.
  void AssignHandle(const LHMem &mem);
  // Shares the other's block and lock.
  void Assign(const LHMemPtr &other);
  // Unlocks the current block, then allocates a new locked block of byteCount bytes (hint has no
  // effect). Returns its data, or null with the pointer left as none.
  void *Alloc(int32_t byteCount, int32_t hint, HMemReleaseCallback callback, int32_t userValue);
  // Lets go of the block; the pointer becomes none.
  void Release();

  void *Get() const { return data_; }
  template <class T>
  T *As() const {
    return static_cast<T *>(data_);
  }
  int32_t GetHandle() const { return handle_; }
  bool IsNone() const { return data_ == nullptr; }

 private:
  friend class LHMem;
  int32_t handle_ = kHMemNone;
  void *data_ = nullptr;
};
