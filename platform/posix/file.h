// Files by name and by handle. Names are 8-bit path names (Windows-1252, '\' or '/'), converted at
// the boundary (os_path.h). Every failure returns false (or kInvalidFileHandle) and sets the
// thread's last error (last_error.h) to a Windows error number; success leaves the last error
// alone. Handles are closed on exec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/clock.h"

namespace plat {

struct SafeFileWriterAccess;

using FileHandle = int;
inline constexpr FileHandle kInvalidFileHandle = -1;

// 100-nanosecond intervals since 1 January 1601, UTC (FileTimeFromUnix is in clock.h).
using FileTime = uint64_t;

enum class FileOpenMode : uint8_t {
  kRead,          // read only; the file must exist
  kReadWrite,     // read and write; the file must exist
  kCreateAlways,  // read and write; created, or emptied when it exists
  kCreateNew,     // read and write; created; kErrorAlreadyExists when it exists
  kOpenAlways,    // read and write; created when missing, kept as it is otherwise (position 0)
  kAppend,        // write only, every write at the end; created when missing
};

// Open flag: fail (kErrorInvalidName) when the name itself is a symbolic link.
inline constexpr unsigned kOpenNoFollow = 1;

// Opens a file. A folder cannot be opened as a file (kErrorAccessDenied). New files get mode 0666
// less the umask.
[[nodiscard]] FileHandle OpenFile(std::string_view name, FileOpenMode mode, unsigned flags = 0);
// Closes the handle; false when the close reported an error (pending data may be lost). The handle
// is gone either way.
[[nodiscard]] bool CloseFile(FileHandle file);

// Reads up to size bytes from the file position; fewer only at the end of the file (0 there, which
// is success). done receives the count, also on failure.
[[nodiscard]] bool ReadFile(FileHandle file, void *buffer, size_t size, size_t *done);
// Writes all size bytes at the file position; a full disk gives kErrorDiskFull with done telling
// how much was written.
[[nodiscard]] bool WriteFile(FileHandle file, const void *data, size_t size, size_t *done);

enum class SeekOrigin : uint8_t { kBegin, kCurrent, kEnd };
// Moves the file position; position (may be null) receives the new one. A target before the start
// fails with kErrorInvalidParameter and leaves the position.
[[nodiscard]] bool SeekFile(FileHandle file, int64_t offset, SeekOrigin origin, int64_t *position);
[[nodiscard]] bool GetFileSize(FileHandle file, int64_t *size);
// Makes written data durable (fsync).
[[nodiscard]] bool FlushFile(FileHandle file);

struct FileInfo {
  uint64_t size = 0;  // bytes; 0 for a folder
  FileTime lastWrite = 0;
  FileTime lastAccess = 0;
  bool isDirectory = false;
  bool isReadOnly = false;  // the owner has no write permission
  bool isHidden = false;    // the name begins with '.' ("." and ".." excepted)
  bool isSymlink = false;   // the entry itself is a symbolic link (then never a directory)
};
[[nodiscard]] bool GetFileInfo(FileHandle file, FileInfo *info);

// Removes a file (a symbolic link itself, never its target). A folder gives kErrorAccessDenied.
[[nodiscard]] bool DeleteFile(std::string_view name);
// Renames within one file system, replacing an existing file of the new name.
[[nodiscard]] bool RenameFile(std::string_view from, std::string_view to);
// Moves a file or folder; fails with kErrorAlreadyExists when the new name exists. A file moves to
// another file system by copy and delete; a folder cannot (kErrorNotSameDevice).
[[nodiscard]] bool MoveFile(std::string_view from, std::string_view to);
// Copies a file's data, permissions and last-write time. The copy appears complete or not at all.
// With failIfExists an existing target gives kErrorAlreadyExists; otherwise it is replaced.
[[nodiscard]] bool CopyFile(std::string_view from, std::string_view to, bool failIfExists);

// The name under which the bytes of a damaged file are kept beside it before it is written anew:
// "<path>.bad" for the first copy (n = 1), then "<path>.bad-2", "<path>.bad-3", ... up to
// kMostDamagedCopies.
std::string DamagedCopyName(std::string_view path, int n);
inline constexpr int kMostDamagedCopies = 999;

// Writes a file so that the target is replaced only by a complete new one: the data goes to a
// temporary file in the target's folder, which Commit flushes, closes and renames over the target.
// Until then, and whenever something fails, the old file stays as it was and the temporary file is
// removed. Where the file system has unnamed files (O_TMPFILE) the temporary file gets its name
// only in Commit, so that a process killed while writing leaves nothing behind. A target that is a
// symbolic link to a file is followed (kFollow): the linked file is replaced and the link stays;
// with kReplace the link itself is replaced by the new file and the file it named keeps its
// bytes. An existing target's permissions carry over to the new file (not a replaced link's).
//
//   plat::SafeFileWriter w;
//   if (!w.Begin(name) || !w.Write(data, n) || !w.Commit()) { report plat::GetLastError() }
//
// Data may also be written through Handle() (an archive attached without ownership); a caller that
// does so must call Abort, not Commit, when one of its writes failed.
class SafeFileWriter {
 public:
  SafeFileWriter() = default;
  ~SafeFileWriter();  // Abort unless committed
  SafeFileWriter(const SafeFileWriter &) = delete;
  SafeFileWriter &operator=(const SafeFileWriter &) = delete;

  // What a symbolic link in the target's place is for the writer.
  enum class LinkAtTarget : uint8_t { kFollow, kReplace };
  // Creates the temporary file for target (Abort of anything begun before).
  [[nodiscard]] bool Begin(std::string_view target, LinkAtTarget link = LinkAtTarget::kFollow);
  // The temporary file, open for reading and writing; kInvalidFileHandle when not begun.
  FileHandle Handle() const { return file_; }
  // Writes at the file position; a failure makes the following Commit fail.
  [[nodiscard]] bool Write(const void *data, size_t size);
  // Flushes, closes and renames the temporary file over the target. With replaceExisting false an
  // existing target is kept and the commit fails with kErrorAlreadyExists. After a failure the
  // target is unchanged and nothing is left behind.
  [[nodiscard]] bool Commit(bool replaceExisting = true);
  // Drops the temporary file; the target stays as it was. Keeps the last error.
  void Abort();

 private:
  friend struct SafeFileWriterAccess;

  std::string target_;  // system form
  std::string temp_;    // system form; empty while the data is in an unnamed file
  FileHandle file_ = kInvalidFileHandle;
  bool unnamed_ = false;     // the file has no name until Commit links it
  uint32_t writeError_ = 0;  // first failed Write
};

// Replaces (or creates) the file with the given data through a SafeFileWriter.
[[nodiscard]] bool WriteFileSafely(std::string_view target, const void *data, size_t size);

}  // namespace plat
