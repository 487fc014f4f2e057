// Threads with a chosen stack size and an OS thread name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

using ThreadEntry = void (*)(void *arg);

// The longest OS thread name; longer names are cut.
constexpr size_t kThreadNameMax = 15;

// A thread started by us. A joinable thread must be joined or detached; the destructor detaches
// one that was neither, so that destroying the object never blocks.
class Thread {
 public:
  Thread() = default;
  ~Thread() { Detach(); }
  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;
  Thread(Thread &&other) noexcept;
  Thread &operator=(Thread &&other) noexcept;

  // Starts entry(arg) on a new joinable thread. stackSize 0 takes the system's default stack;
  // other sizes are raised to the system's minimum and rounded up to whole pages. name (null:
  // none) becomes the OS thread name, cut to kThreadNameMax bytes. False when the thread could
  // not be started (errno kept); then nothing runs.
  [[nodiscard]] bool Start(ThreadEntry entry, void *arg, size_t stackSize, const char *name);
  // Starts a detached thread, which frees its own resources when entry returns.
  [[nodiscard]] static bool StartDetached(ThreadEntry entry, void *arg, size_t stackSize,
                                          const char *name);

  bool IsJoinable() const { return joinable_; }
  // Waits for the end of a joinable thread; false when there is none or it is the caller itself.
  [[nodiscard]] bool Join();
  // Lets a joinable thread run on by itself.
  void Detach();

 private:
  unsigned long handle_ = 0;  // pthread_t
  bool joinable_ = false;
};

// Sets the calling thread's OS name (cut to kThreadNameMax bytes; bytes outside printable ASCII
// become '?').
void SetCurrentThreadName(const char *name);
// Copies the calling thread's OS name into buffer (at least kThreadNameMax + 1 bytes); "" on error.
void GetCurrentThreadName(char *buffer, size_t size);
// The size of the calling thread's stack in bytes; 0 when the system does not say.
size_t CurrentThreadStackSize();
// The processors the calling thread may run on (at least 1).
int UsableProcessorCount();

}  // namespace plat
