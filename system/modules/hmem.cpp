#include "system/modules/hmem.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "system/lmutex.h"

namespace {

// In front of every block's data. The data starts 16-byte aligned, as malloc gives it.
struct alignas(16) BlockHeader {
  int32_t size;       // data bytes, a multiple of 4
  int32_t handle;     // slot index + 1
  int32_t lockCount;  // never below 0
  int32_t refCount;
  HMemReleaseCallback callback;  // null once it has run
  int32_t userValue;
};
static_assert(sizeof(BlockHeader) % 16 == 0);

BlockHeader *HeaderOf(const void *data) {
  return const_cast<BlockHeader *>(static_cast<const BlockHeader *>(data)) - 1;
}

// The hmem lock exists from program start and is never destroyed, so that blocks may be released
// from static destructors and from threads that outlive them.
union HMemLockHolder {
  LMutex lock;
  constexpr HMemLockHolder() : lock() {}
  ~HMemLockHolder() {}
};
constinit HMemLockHolder g_hmem;
std::atomic<bool> g_initialised{false};

// The slot table, under the hmem lock. Handles are slot indexes + 1, so -1 and 0 never name a
// block and every handle fits 32 bits whatever the address of its block. A used entry holds its
// block's address; a free entry holds (index of the next free entry + 1) * 2 + 1, the low bit
// telling it apart from an address.
uintptr_t *g_slots = nullptr;
int32_t g_capacity = 0;
int32_t g_used = 0;       // entries [0, g_used) have been handed out at least once
int32_t g_freeHead = -1;  // a free entry below g_used, or -1
int32_t g_live = 0;

constexpr int32_t kMaxSlots = 0x7ffffffe;  // the largest handle stays a positive i32

int32_t TakeSlot() {
  if (g_freeHead >= 0) {
    const int32_t index = g_freeHead;
    g_freeHead = static_cast<int32_t>(g_slots[index] >> 1) - 1;
    return index;
  }
  if (g_used == g_capacity) {
    if (g_capacity >= kMaxSlots) return -1;
    const int32_t grown = g_capacity == 0              ? 256
                          : g_capacity > kMaxSlots / 2 ? kMaxSlots
                                                       : g_capacity * 2;
    auto *slots = static_cast<uintptr_t *>(
        std::realloc(g_slots, sizeof(uintptr_t) * static_cast<size_t>(grown)));
    if (!slots) return -1;
    g_slots = slots;
    g_capacity = grown;
  }
  return g_used++;
}

void PutSlot(int32_t index) {
  g_slots[index] = (static_cast<uintptr_t>(g_freeHead + 1) << 1) | 1;
  g_freeHead = index;
}

BlockHeader *BlockOf(int32_t handle) {
  if (handle <= 0 || handle > g_used) return nullptr;
  const uintptr_t entry = g_slots[handle - 1];
  if (entry & 1) return nullptr;
  return reinterpret_cast<BlockHeader *>(entry);
}

LMutex &HMemMutex() {
  return g_hmem.lock;
}

void EnsureInit() {
  if (!g_initialised.load(std::memory_order_acquire)) InitHMem();
}

}  // namespace

void InitHMem() {
  if (g_initialised.load(std::memory_order_acquire)) return;
  LMutexGuard guard(BigLock);
  if (g_initialised.load(std::memory_order_relaxed)) return;
  (void)HMemMutex().Init(nullptr);
  g_initialised.store(true, std::memory_order_release);
}

LMutex &GetHMemLock() {
  return HMemMutex();
}

void *HMemAllocBlock(int32_t byteCount, bool locked, HMemReleaseCallback callback,
                     int32_t userValue, int32_t &handle) {
  handle = kHMemNone;
  if (byteCount < 0 || byteCount > INT32_MAX - 3) return nullptr;
  const int32_t size = (byteCount + 3) & ~int32_t{3};
  void *raw = std::malloc(sizeof(BlockHeader) + static_cast<size_t>(size));
  if (!raw) return nullptr;
  const int32_t index = TakeSlot();
  if (index < 0) {
    std::free(raw);
    return nullptr;
  }
  auto *header = ::new (raw) BlockHeader{size, index + 1, locked ? 1 : 0, 1, callback, userValue};
  g_slots[index] = reinterpret_cast<uintptr_t>(header);
  ++g_live;
  handle = index + 1;
  return header + 1;
}

void HMemAddRef(int32_t &handle) {
  if (handle == 0) handle = kHMemNone;
  if (BlockHeader *block = BlockOf(handle)) ++block->refCount;
}

void HMemRelease(int32_t handle) {
  BlockHeader *block = BlockOf(handle);
  if (block && --block->refCount <= 0) HMemFreeBlock(handle);
}

void *HMemLock(int32_t &handle) {
  if (handle == 0) handle = kHMemNone;
  BlockHeader *block = BlockOf(handle);
  if (!block) return nullptr;
  ++block->lockCount;
  ++block->refCount;
  return block + 1;
}

void HMemUnlockPtr(void *data) {
  if (!data) return;
  BlockHeader *block = HeaderOf(data);
  if (block->lockCount > 0) --block->lockCount;
  if (--block->refCount <= 0) HMemFreeBlock(block->handle);
}

void HMemFreeBlock(int32_t handle) {
  BlockHeader *block = BlockOf(handle);
  if (!block) return;
  if (HMemReleaseCallback callback = block->callback) {
    // Alive and locked during the call, and the callback can never run twice.
    const int32_t userValue = block->userValue;
    block->lockCount = 1;
    block->refCount = 1;
    block->callback = nullptr;
    // Without the hmem lock: the callback may take the BigLock, which a thread waiting for the
    // hmem lock may hold, and may free further blocks.
    LMutex &lock = HMemMutex();
    const int32_t depth = lock.ReleaseAll();
    callback(block + 1, userValue);
    lock.RestoreAll(depth);
  }
  PutSlot(handle - 1);
  --g_live;
  block->~BlockHeader();
  std::free(block);
}

int32_t HMemGetSize(const void *data) {
  return data ? HeaderOf(data)->size : 0;
}

bool HMemGetCounts(int32_t handle, int32_t *lockCount, int32_t *refCount) {
  EnsureInit();
  LMutexGuard guard(HMemMutex());
  const BlockHeader *block = BlockOf(handle);
  if (!block) return false;
  if (lockCount) *lockCount = block->lockCount;
  if (refCount) *refCount = block->refCount;
  return true;
}

int32_t HMemLiveBlockCount() {
  EnsureInit();
  LMutexGuard guard(HMemMutex());
  return g_live;
}

// ---- LHMem --------------------------------------------------------------------------------------

LHMem::~LHMem() {
  if (!IsNone()) Free();
}

LHMem &LHMem::operator=(LHMem &&other) noexcept {
  if (&other == this || (handle_ == kHMemNone && other.handle_ == kHMemNone)) return *this;
  EnsureInit();
  LMutexGuard guard(HMemMutex());
  const int32_t old = handle_;
  handle_ = other.handle_;
  other.handle_ = kHMemNone;
  if (old != kHMemNone) HMemRelease(old);
  return *this;
}

void LHMem::Assign(const LHMem &other) {
  if (&other == this || (handle_ == kHMemNone && other.handle_ == kHMemNone)) return;
  EnsureInit();
  LMutexGuard guard(HMemMutex());
  const int32_t old = handle_;
  handle_ = other.handle_;
  if (handle_ != kHMemNone) HMemAddRef(handle_);
  if (old != kHMemNone) HMemRelease(old);
}

void LHMem::AssignPtr(const LHMemPtr &ptr) {
  if (handle_ == kHMemNone && ptr.handle_ == kHMemNone) return;
  EnsureInit();
  LMutexGuard guard(HMemMutex());
  const int32_t old = handle_;
  handle_ = ptr.handle_;
  if (handle_ != kHMemNone) {
    if (ptr.data_) {
      ++HeaderOf(ptr.data_)->refCount;
    } else {
      HMemAddRef(handle_);
    }
  }
  if (old != kHMemNone) HMemRelease(old);
}

void LHMem::Free() {
  if (handle_ == kHMemNone) return;
  EnsureInit();
  LMutexGuard guard(HMemMutex());
  const int32_t old = handle_;
  handle_ = kHMemNone;  // before the release: its callback may look at this handle
  HMemRelease(old);
}

LHMem LHMem::FromHandle(int32_t handle) {
  LHMem result;
  if (handle == kHMemNone || handle == 0) return result;
  EnsureInit();
  LMutexGuard guard(HMemMutex());
  if (!BlockOf(handle)) return result;  // names no block (any more)
  HMemAddRef(handle);
  result.handle_ = handle;
  return result;
}

// ---- LHMemPtr -----------------------------------------------------------------------------------

LHMemPtr::LHMemPtr(const LHMem &mem) : handle_(mem.handle_) {
  if (handle_ == kHMemNone) return;
  EnsureInit();
  LMutexGuard guard(HMemMutex());
  data_ = HMemLock(handle_);
  if (!data_) handle_ = kHMemNone;
}

LHMemPtr::LHMemPtr(const LHMemPtr &other) : handle_(other.handle_), data_(other.data_) {
  if (!data_) return;
  EnsureInit();
  LMutexGuard guard(HMemMutex());
  BlockHeader *block = HeaderOf(data_);
  ++block->lockCount;
  ++block->refCount;
}

LHMemPtr::~LHMemPtr() {
  if (handle_ != kHMemNone) Release();
}

LHMemPtr &LHMemPtr::operator=(LHMemPtr &&other) noexcept {
  if (&other == this || (handle_ == kHMemNone && other.handle_ == kHMemNone)) return *this;
  EnsureInit();
  LMutexGuard guard(HMemMutex());
  void *old = data_;
  handle_ = other.handle_;
  data_ = other.data_;
  other.handle_ = kHMemNone;
  other.data_ = nullptr;
  if (old) HMemUnlockPtr(old);
  return *this;
}

void LHMemPtr::AssignHandle(const LHMem &mem) {
  if (handle_ == kHMemNone && mem.handle_ == kHMemNone) return;
  EnsureInit();
  LMutexGuard guard(HMemMutex());
  void *old = data_;
  handle_ = mem.handle_;
  data_ = HMemLock(handle_);
  if (!data_) handle_ = kHMemNone;
  if (old) HMemUnlockPtr(old);
}

void LHMemPtr::Assign(const LHMemPtr &other) {
  if (&other == this || (handle_ == kHMemNone && other.handle_ == kHMemNone)) return;
  EnsureInit();
  LMutexGuard guard(HMemMutex());
  void *old = data_;
  handle_ = other.handle_;
  data_ = other.data_;
  if (handle_ == kHMemNone || !data_) {
    handle_ = kHMemNone;
    data_ = nullptr;
  } else {
    BlockHeader *block = HeaderOf(data_);
    ++block->lockCount;
    ++block->refCount;
  }
  if (old) HMemUnlockPtr(old);
}

void *LHMemPtr::Alloc(int32_t byteCount, int32_t /*hint*/, HMemReleaseCallback callback,
                      int32_t userValue) {
  EnsureInit();
  LMutexGuard guard(HMemMutex());
  if (void *old = data_) {
    handle_ = kHMemNone;
    data_ = nullptr;
    HMemUnlockPtr(old);
  }
  data_ = HMemAllocBlock(byteCount, true, callback, userValue, handle_);
  return data_;
}

void LHMemPtr::Release() {
  if (handle_ == kHMemNone) return;
  EnsureInit();
  LMutexGuard guard(HMemMutex());
  void *old = data_;
  handle_ = kHMemNone;
  data_ = nullptr;
  HMemUnlockPtr(old);
}
