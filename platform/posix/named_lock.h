// A lock shared by name between the processes of one user, on flock over a lock file. The kernel
// frees it when the holding process ends in any way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// Room for a lock file path, terminator included.
constexpr size_t kLockPathMax = 4096;

class NamedLock {
 public:
  NamedLock() = default;
  ~NamedLock() { Close(); }
  NamedLock(const NamedLock &) = delete;
  NamedLock &operator=(const NamedLock &) = delete;
  // The file and a lock held on it pass on; the source is left closed.
  NamedLock(NamedLock &&other) noexcept : fd_(other.fd_), locked_(other.locked_) {
    other.fd_ = -1;
    other.locked_ = false;
  }
  NamedLock &operator=(NamedLock &&other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.fd_;
      locked_ = other.locked_;
      other.fd_ = -1;
      other.locked_ = false;
    }
    return *this;
  }

  // Opens, creating when missing, the lock file of name (see LockFilePath); folder null takes the
  // per-user lock folder. Does not take the lock. False when the name or the folder is unusable or
  // the file cannot be opened (errno kept).
  [[nodiscard]] bool Open(const char *name, const char *folder = nullptr);
  // Takes the lock: tries at once, then again every 10 ms until timeoutMs milliseconds have
  // passed (0: only tries; negative: without limit). True when this object holds the lock
  // (also when it held it already); false on time-out (errno EWOULDBLOCK) or failure.
  [[nodiscard]] bool Lock(int64_t timeoutMs);
  void Unlock();
  // Closes the file, which also frees the lock.
  void Close();

  // A short note in the lock file, written by the holder for the user's other processes (where
  // it listens, say); the file lies in a folder only its user can write to. The note is whole only
  // once it ends in a line end, which the reader checks: a reader between the two steps of a
  // write sees nothing rather than part of it.
  [[nodiscard]] bool WriteNote(const char *text);
  // The note up to its line end (at most size - 1 bytes), terminated; false when there is none.
  [[nodiscard]] bool ReadNote(char *out, size_t size) const;

  bool IsOpen() const { return fd_ >= 0; }
  bool IsLocked() const { return locked_; }

  // The lock file of name: <folder>/<escaped name>.lock, where every byte other than letters,
  // digits, '-', '_' and a '.' that does not start the name is written as %XX, so a name can
  // never leave the folder. folder null: the per-user lock folder (DefaultFolder). False for a
  // null or empty name, a result longer than a file name or path may be, or an unusable folder.
  [[nodiscard]] static bool LockFilePath(const char *name, const char *folder, char *out,
                                         size_t size);
  // The per-user lock folder: $XDG_RUNTIME_DIR/vedidoz when XDG_RUNTIME_DIR is an absolute path,
  // else /tmp/vedidoz-<uid>. It is created with mode 0700 when missing and accepted only when it
  // is a real directory (not a link) of the calling user that nobody else may write to.
  [[nodiscard]] static bool DefaultFolder(char *out, size_t size);

 private:
  int fd_ = -1;
  bool locked_ = false;
};

}  // namespace plat
