#include "platform/posix/file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/posix/fail.h"
#include "platform/posix/fault_injection.h"
#include "platform/posix/last_error.h"
#include "platform/posix/os_path.h"
#include "platform/posix/stat_info.h"

namespace plat {

// Lets the copy inside this file begin a writer on a name already in the system's form.
struct SafeFileWriterAccess {
  static bool Begin(SafeFileWriter &w, const std::string &osTarget,
                    SafeFileWriter::LinkAtTarget link = SafeFileWriter::LinkAtTarget::kFollow);
};

namespace {

using internal::Assign;
using internal::Fail;
using internal::FailErrno;
using internal::QuietClose;
using internal::QuietUnlink;

constexpr size_t kIoChunk = size_t{1} << 30;  // stay well below SSIZE_MAX per call

// fsync; files that cannot be synchronised (pipes, some devices) count as flushed.
int SyncFd(int fd) {
  if (::fsync(fd) == 0 || errno == EINVAL || errno == EROFS) return 0;
  return errno;
}

// rename that keeps an existing target: 0 or the errno value.
int RenameNoReplace(const char *from, const char *to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  const int e = errno;
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
  // The file system cannot do it in one step; a check first is the best left.
  struct stat st;
  if (::lstat(to, &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from, to) == 0 ? 0 : errno;
}

// The folder part of a system path: "." for a bare name, "/" at the root.
std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolderOf(const std::string &path) {
  const std::string dir = FolderOf(path);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);  // best effort: the rename itself has already happened
    ::close(fd);
  }
}

uint32_t RandomWord() {
  uint32_t v = 0;
  if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == sizeof v) return v;
  static unsigned counter = 0;
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_nsec) ^ (static_cast<uint32_t>(::getpid()) << 12) ^
         (++counter * 0x9E3779B9u);
}

// Copies an open file's data, permissions and times into a new file at osTo.
bool CopyOpenFile(int src, const struct stat &st, const std::string &osTo, bool failIfExists) {
  SafeFileWriter w;
  if (!SafeFileWriterAccess::Begin(w, osTo)) return false;
  constexpr size_t kBuffer = 64 * 1024;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kBuffer]);
  if (!buffer) return Fail(kErrorNotEnoughMemory);
  for (;;) {
    size_t n = 0;
    if (!ReadFile(src, buffer.get(), kBuffer, &n)) return false;
    if (n == 0) break;
    if (!w.Write(buffer.get(), n)) return false;
  }
  ::fchmod(w.Handle(), st.st_mode & 07777);
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(w.Handle(), times);
  return w.Commit(!failIfExists);
}

bool CopyOsFile(const std::string &osFrom, const std::string &osTo, bool failIfExists) {
  struct stat st;
  if (failIfExists && ::lstat(osTo.c_str(), &st) == 0) return Fail(kErrorAlreadyExists);
  const int src = ::open(osFrom.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (src < 0) return Fail();
  bool ok;
  if (::fstat(src, &st) != 0) {
    ok = Fail();
  } else if (S_ISDIR(st.st_mode)) {
    ok = Fail(kErrorAccessDenied);
  } else {
    ::fcntl(src, F_SETFL, ::fcntl(src, F_GETFL) & ~O_NONBLOCK);
    ok = CopyOpenFile(src, st, osTo, failIfExists);
  }
  QuietClose(src);
  return ok;
}

}  // namespace

void StatToFileInfo(const struct stat &st, FileInfo *info) {
  info->isDirectory = S_ISDIR(st.st_mode);
  info->isSymlink = S_ISLNK(st.st_mode);
  info->isReadOnly = (st.st_mode & S_IWUSR) == 0;
  info->size = info->isDirectory ? 0 : static_cast<uint64_t>(st.st_size);
  info->lastWrite = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  info->lastAccess = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
}

FileHandle OpenFile(std::string_view name, FileOpenMode mode, unsigned flags) {
  std::string path;
  if (!ToOsPath(name, path)) return kInvalidFileHandle;
  // Non-blocking only while opening, so that a FIFO cannot hang the open itself.
  int oflags = O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case FileOpenMode::kRead:
      oflags |= O_RDONLY;
      break;
    case FileOpenMode::kReadWrite:
      oflags |= O_RDWR;
      break;
    case FileOpenMode::kCreateAlways:
      oflags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case FileOpenMode::kCreateNew:
      oflags |= O_RDWR | O_CREAT | O_EXCL;
      break;
    case FileOpenMode::kOpenAlways:
      oflags |= O_RDWR | O_CREAT;
      break;
    case FileOpenMode::kAppend:
      oflags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
  }
  if (flags & kOpenNoFollow) oflags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), oflags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastErrorFromErrno();
    return kInvalidFileHandle;
  }
  struct stat st;
  const int statError = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (statError != 0) {
    SetLastErrorFromErrno(statError);
    QuietClose(fd);
    return kInvalidFileHandle;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool CloseFile(FileHandle file) {
  if (file < 0) return Fail(kErrorInvalidHandle);
  // Linux releases the descriptor even when close reports an error; never close it twice.
  if (::close(file) != 0 && errno != EINTR) return Fail();
  return true;
}

bool ReadFile(FileHandle file, void *buffer, size_t size, size_t *done) {
  auto *p = static_cast<char *>(buffer);
  size_t total = 0;
  while (total < size) {
    const size_t want = size - total < kIoChunk ? size - total : kIoChunk;
    const ssize_t n = ::read(file, p + total, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      *done = total;
      return Fail();
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  *done = total;
  return true;
}

bool WriteFile(FileHandle file, const void *data, size_t size, size_t *done) {
  const auto *p = static_cast<const char *>(data);
  size_t total = 0;
  while (total < size) {
    const size_t want = size - total < kIoChunk ? size - total : kIoChunk;
    const ssize_t n = ::write(file, p + total, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *done = total;
      return n == 0 ? Fail(kErrorDiskFull) : Fail();
    }
    total += static_cast<size_t>(n);
  }
  *done = total;
  return true;
}

bool SeekFile(FileHandle file, int64_t offset, SeekOrigin origin, int64_t *position) {
  const int whence = origin == SeekOrigin::kBegin     ? SEEK_SET
                     : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                      : SEEK_END;
  const off_t p = ::lseek(file, static_cast<off_t>(offset), whence);
  if (p < 0) return Fail();
  if (position) *position = p;
  return true;
}

bool GetFileSize(FileHandle file, int64_t *size) {
  struct stat st;
  if (::fstat(file, &st) != 0) return Fail();
  *size = st.st_size;
  return true;
}

bool FlushFile(FileHandle file) {
  const int e = SyncFd(file);
  return e == 0 || FailErrno(e);
}

bool GetFileInfo(FileHandle file, FileInfo *info) {
  struct stat st;
  if (::fstat(file, &st) != 0) return Fail();
  *info = FileInfo{};
  StatToFileInfo(st, info);
  return true;
}

bool DeleteFile(std::string_view name) {
  std::string path;
  if (!ToOsPath(name, path)) return false;
  if (::unlink(path.c_str()) != 0) return Fail();
  return true;
}

bool RenameFile(std::string_view from, std::string_view to) {
  std::string a, b;
  if (!ToOsPath(from, a) || !ToOsPath(to, b)) return false;
  if (::rename(a.c_str(), b.c_str()) != 0) return Fail();
  return true;
}

bool MoveFile(std::string_view from, std::string_view to) {
  std::string a, b;
  if (!ToOsPath(from, a) || !ToOsPath(to, b)) return false;
  const int e = RenameNoReplace(a.c_str(), b.c_str());
  if (e == 0) return true;
  struct stat st;
  if (e != EXDEV || ::lstat(a.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return FailErrno(e);
  if (!CopyOsFile(a, b, true)) return false;
  if (::unlink(a.c_str()) != 0) {
    // Keep one file, not two: the move failed as a whole.
    const int err = errno;
    QuietUnlink(b.c_str());
    return FailErrno(err);
  }
  return true;
}

bool CopyFile(std::string_view from, std::string_view to, bool failIfExists) {
  std::string a, b;
  if (!ToOsPath(from, a) || !ToOsPath(to, b)) return false;
  return CopyOsFile(a, b, failIfExists);
}

// ---- SafeFileWriter -----------------------------------------------------------------------------

namespace {

// Where the base name of a target starts, and how much of it goes into a temporary name: the base
// is cut (at a character boundary) so that the added characters cannot make the name too long.
void TempNameParts(const std::string &target, size_t *baseAt, size_t *baseLen) {
  const size_t slash = target.rfind('/');
  *baseAt = slash == std::string::npos ? 0 : slash + 1;
  size_t n = target.size() - *baseAt;
  if (n > 200) {
    n = 200;
    while (n > 0 && (static_cast<uint8_t>(target[*baseAt + n]) & 0xC0) == 0x80) --n;
  }
  *baseLen = n;
}

// A fresh hidden name beside the target: "<folder>/.<base>.<8 hex digits>.tmp".
void NextTempName(const std::string &target, std::string &temp) {
  size_t baseAt = 0, baseLen = 0;
  TempNameParts(target, &baseAt, &baseLen);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08X.tmp", static_cast<unsigned>(RandomWord()));
  temp.assign(target, 0, baseAt);
  temp += '.';
  temp.append(target, baseAt, baseLen);
  temp += suffix;
}

// An unnamed file in the folder (O_TMPFILE), which a kill leaves nowhere; -1 with errno set. A
// file system or kernel without unnamed files, or a system without /proc to link one by, gives
// EOPNOTSUPP.
int OpenUnnamed(const std::string &folder) {
  if (InjectedFault(FaultPoint::kCreateFile, folder.c_str())) return -1;
  if (::access("/proc/self/fd", X_OK) != 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int fd;
  do {
    fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && (errno == EISDIR || errno == EINVAL || errno == ENOTSUP)) errno = EOPNOTSUPP;
  return fd;
}

// A new named temporary file beside the target, its name in temp; -1 with errno set.
int OpenNamed(const std::string &target, std::string &temp) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    NextTempName(target, temp);
    if (InjectedFault(FaultPoint::kCreateFile, temp.c_str())) return -1;
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0 || (errno != EEXIST && errno != EINTR)) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Gives an unnamed file a hidden name beside the target (in temp): 0 or the errno value.
int LinkUnnamed(int fd, const std::string &target, std::string &temp) {
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  for (int attempt = 0; attempt < 64; ++attempt) {
    NextTempName(target, temp);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != EEXIST && errno != EINTR) break;
  }
  const int e = errno;
  temp.clear();
  return e;
}

}  // namespace

bool SafeFileWriterAccess::Begin(SafeFileWriter &w, const std::string &osTarget,
                                 SafeFileWriter::LinkAtTarget link) {
  w.Abort();
  std::string target;
  if (!Assign(target, osTarget)) return false;
  const bool follow = link == SafeFileWriter::LinkAtTarget::kFollow;
  struct stat st;
  if (follow && ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char *real = ::realpath(target.c_str(), nullptr)) {
      const bool ok = Assign(target, real);
      std::free(real);
      if (!ok) return false;
    }
  }
  bool exists = false;
  mode_t keepMode = 0;
  // A link that is replaced hands on nothing of the file it named, not even its permissions.
  if ((follow ? ::stat(target.c_str(), &st) : ::lstat(target.c_str(), &st)) == 0 &&
      !S_ISLNK(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied);
    exists = true;
    keepMode = st.st_mode & 07777;
  }
  if (target.empty() || target.back() == '/') return Fail(kErrorInvalidName);
  std::string temp;
  int fd;
  try {
    temp.reserve(target.size() + 20);
    // The data goes to an unnamed file where the system has them, so that a save killed in the
    // middle leaves nothing behind; elsewhere to a hidden named file.
    fd = OpenUnnamed(FolderOf(target));
    if (fd < 0 && errno == EOPNOTSUPP) fd = OpenNamed(target, temp);
  } catch (const std::bad_alloc &) {
    return Fail(kErrorNotEnoughMemory);
  }
  if (fd < 0) return Fail();
  if (exists) ::fchmod(fd, keepMode);
  w.file_ = fd;
  w.unnamed_ = temp.empty();
  w.target_.swap(target);
  w.temp_.swap(temp);
  w.writeError_ = 0;
  return true;
}

SafeFileWriter::~SafeFileWriter() {
  Abort();
}

bool SafeFileWriter::Begin(std::string_view target, LinkAtTarget link) {
  Abort();
  std::string os;
  if (!ToOsPath(target, os)) return false;
  return SafeFileWriterAccess::Begin(*this, os, link);
}

bool SafeFileWriter::Write(const void *data, size_t size) {
  if (file_ < 0) return Fail(kErrorInvalidHandle);
  size_t done = 0;
  if (WriteFile(file_, data, size, &done)) return true;
  if (writeError_ == 0) writeError_ = GetLastError();
  return false;
}

bool SafeFileWriter::Commit(bool replaceExisting) {
  if (file_ < 0) return Fail(kErrorInvalidHandle);
  uint32_t error = writeError_;
  if (error == 0) {
    const int e = SyncFd(file_);
    if (e != 0) error = ErrnoToWin32(e);
  }
  if (error == 0 && unnamed_) {
    // The complete file gets its hidden name only now (Abort removes it on a later failure).
    try {
      const int e = LinkUnnamed(file_, target_, temp_);
      if (e != 0) error = ErrnoToWin32(e);
    } catch (const std::bad_alloc &) {
      error = kErrorNotEnoughMemory;
    }
  }
  if (error == 0) {
    // Closed before the rename: once the target is replaced, nothing is left that could fail.
    const int fd = file_;
    file_ = kInvalidFileHandle;
    if (InjectedFault(FaultPoint::kClose, temp_.c_str())) {
      QuietClose(fd);
      error = ErrnoToWin32(errno);
    } else if (::close(fd) != 0 && errno != EINTR) {
      error = ErrnoToWin32(errno);
    }
  }
  if (error == 0) {
    const int e = InjectedFault(FaultPoint::kRename, target_.c_str()) ? errno
                  : replaceExisting ? (::rename(temp_.c_str(), target_.c_str()) == 0 ? 0 : errno)
                                    : RenameNoReplace(temp_.c_str(), target_.c_str());
    if (e != 0) error = ErrnoToWin32(e);
  }
  if (error != 0) {
    Abort();
    return Fail(error);
  }
  SyncFolderOf(target_);
  temp_.clear();
  target_.clear();
  return true;
}

void SafeFileWriter::Abort() {
  if (file_ >= 0) QuietClose(file_);
  file_ = kInvalidFileHandle;
  if (!temp_.empty()) QuietUnlink(temp_.c_str());
  temp_.clear();
  target_.clear();
  unnamed_ = false;
  writeError_ = 0;
}

std::string DamagedCopyName(std::string_view path, int n) {
  std::string name(path);
  name += ".bad";
  if (n > 1) name += "-" + std::to_string(n);
  return name;
}

bool WriteFileSafely(std::string_view target, const void *data, size_t size) {
  SafeFileWriter w;
  return w.Begin(target) && w.Write(data, size) && w.Commit();
}

}  // namespace plat
