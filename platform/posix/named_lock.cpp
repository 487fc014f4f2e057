/*
 * Maps a lock name to a file in a private folder and uses flock on that file to exclude other
 * holders, with the file's content as a note. Open must succeed before Lock, WriteNote or ReadNote
 * can; fd_ and locked_ carry the state between them. Failures are told by false, with the reason
 * mostly in errno.
 */
#include "platform/posix/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/clock.h"

namespace plat {

namespace {

// flock itself has no time limit, so Lock tries without blocking and sleeps this long between
// tries.
constexpr int64_t kPollMs = 10;
constexpr size_t kFileNameMax = 255;

// A folder that exists already is fine for mkdir, so the checks after it decide in both cases.
// lstat does not follow a link, which therefore fails as no directory. 022 is the write bits of
// group and others: mode 0755 passes, 0775 does not.
bool PrivateFolder(const char *path) {
  if (::mkdir(path, 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path, &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

// '%' is not plain, so it is escaped too and two different names cannot give the same file. The
// name "../x" becomes "%2E.%2Fx.lock".
bool IsPlain(unsigned char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c == '-' || c == '_' || (c == '.' && !first);
}

}  // namespace

bool NamedLock::DefaultFolder(char *out, size_t size) {
  if (!out || size == 0) {
    errno = EINVAL;
    return false;
  }
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  int n;
  // A relative path would depend on the working directory, and two processes could then lock
  // different files.
  if (runtime && runtime[0] == '/') {
    n = std::snprintf(out, size, "%s/vedidoz", runtime);
  } else {
    n = std::snprintf(out, size, "/tmp/vedidoz-%u", static_cast<unsigned>(::geteuid()));
  }
  if (n < 0 || static_cast<size_t>(n) >= size) {
    errno = ENAMETOOLONG;
    return false;
  }
  return PrivateFolder(out);
}

bool NamedLock::LockFilePath(const char *name, const char *folder, char *out, size_t size) {
  if (!name || !name[0] || !out || size == 0) {
    errno = EINVAL;
    return false;
  }
  char file[kFileNameMax + 1];
  size_t n = 0;
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; name[i]; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const size_t need = IsPlain(c, i == 0) ? 1 : 3;
    // Checked before each byte is written, so file cannot overflow: 250 plain bytes fit (250 + 5 =
    // 255), but only 83 escaped ones (249 + 5 = 254).
    if (n + need + 5 > kFileNameMax) {  // 5: ".lock"
      errno = ENAMETOOLONG;
      return false;
    }
    if (need == 1) {
      file[n++] = static_cast<char>(c);
    } else {
      file[n++] = '%';
      file[n++] = kHex[c >> 4];
      file[n++] = kHex[c & 15];
    }
  }
  std::memcpy(file + n, ".lock", 6);

  char base[kLockPathMax];
  // Only the default folder is created and checked; a folder passed in is used as it stands.
  if (!folder) {
    if (!DefaultFolder(base, sizeof base)) return false;
    folder = base;
  }
  const int len = std::snprintf(out, size, "%s/%s", folder, file);
  if (len < 0 || static_cast<size_t>(len) >= size) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

bool NamedLock::Open(const char *name, const char *folder) {
  Close();
  char path[kLockPathMax];
  if (!LockFilePath(name, folder, path, sizeof path)) return false;
  // Not inherited by programs we start: a child that outlives us must not keep the lock.
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  struct stat st {};
  // Looks at the open descriptor, not the path, so the file checked is the one that will be
  // locked. errno is set after the close, which could change it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    errno = EACCES;
    return false;
  }
  fd_ = fd;
  return true;
}

bool NamedLock::WriteNote(const char *text) {
  if (fd_ < 0 || text == nullptr) {
    errno = EBADF;
    return false;
  }
  const std::string note = std::string(text) + "\n";
  // Emptying the file first removes the old line end, so a reader finds none until the last byte
  // of the new note is written.
  if (::ftruncate(fd_, 0) != 0) return false;
  size_t done = 0;
  while (done < note.size()) {
    const ssize_t n =
        ::pwrite(fd_, note.data() + done, note.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool NamedLock::ReadNote(char *out, size_t size) const {
  if (fd_ < 0 || out == nullptr || size == 0) {
    errno = EBADF;
    return false;
  }
  out[0] = '\0';
  ssize_t n;
  do {
    n = ::pread(fd_, out, size - 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  out[n] = '\0';
  char *end = static_cast<char *>(std::memchr(out, '\n', static_cast<size_t>(n)));
  // A note too long for out shows no line end either and is refused, not cut: 5 bytes of text need
  // a size of at least 7.
  if (end == nullptr) {
    out[0] = '\0';
    return false;
  }
  *end = '\0';
  return true;
}

bool NamedLock::Lock(int64_t timeoutMs) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // Holds are not counted: after two calls to Lock, one Unlock frees the lock.
  if (locked_) return true;
  const bool unlimited = timeoutMs < 0;
  const uint64_t deadline = unlimited ? 0 : MonotonicMs() + static_cast<uint64_t>(timeoutMs);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;
    int64_t pause = kPollMs;
    if (!unlimited) {
      const uint64_t now = MonotonicMs();
      if (now >= deadline) {
        errno = EWOULDBLOCK;
        return false;
      }
      // The last sleep is cut to end at the deadline, and one more try follows it. With 25 ms the
      // tries come at about 0, 10, 20 and 25.
      if (deadline - now < static_cast<uint64_t>(pause))
        pause = static_cast<int64_t>(deadline - now);
    }
    SleepMs(pause);
  }
}

void NamedLock::Unlock() {
  if (fd_ >= 0 && locked_) ::flock(fd_, LOCK_UN);
  locked_ = false;
}

// The file stays on disk. If it were removed, one process could hold the lock on the old file
// while another creates and locks a new one.
void NamedLock::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  locked_ = false;
}

}  // namespace plat
