/*
 * Connects the archive base class to a file of the platform layer. Open turns a mode into a system
 * open and passes the handle to Attach, which sets up a read or a write buffer; the unbuffered
 * slots then make the system calls when the base class needs them. Failures collect in the
 * archive's error, so callers can test it at the end. The free functions read a whole file at once
 * and turn a write error into a text for the user, partly by recognising the exact text that
 * UnbufferedWriteRaw records.
 */
#include "system/larchivefile.h"

#include <algorithm>

#include "platform/posix/dir.h"
#include "platform/posix/last_error.h"

namespace {

constexpr char kEndOfFile[] = "End of file!";
// What a write that the disk cut short leaves in the archive's error.
constexpr char kShortWriteText[] = "UnbufferedWriteRaw: Disk full!";

// An unknown mode opens for reading, so it cannot create or empty a file.
plat::FileOpenMode OpenModeOf(int32_t mode) {
  switch (mode) {
    case LArchiveFile::kModeReadWrite:
      return plat::FileOpenMode::kReadWrite;
    case LArchiveFile::kModeCreate:
    case LArchiveFile::kModeCreateWithFolders:
      return plat::FileOpenMode::kCreateAlways;
    case LArchiveFile::kModeAppend:
      return plat::FileOpenMode::kOpenAlways;
    default:
      return plat::FileOpenMode::kRead;
  }
}

// Relies on the writing modes being numbered from kModeReadWrite to kModeAppend; a writing mode
// outside that range would get a read buffer.
bool ModeWrites(int32_t mode) {
  return mode >= LArchiveFile::kModeReadWrite && mode <= LArchiveFile::kModeAppend;
}

}  // namespace

// The result is dropped here, so callers learn of a failed open from IsError.
LArchiveFile::LArchiveFile(const char *name, int32_t mode, bool own) noexcept {
  (void)LArchiveFile::Open(name, mode, own);
}

LArchiveFile::~LArchiveFile() {
  (void)LArchiveFile::Close(false);  // no one to report to here; callers who care call Close
}

// Call it directly after the failed system call, before another one replaces the last error.
void LArchiveFile::SetSystemError() noexcept {
  GetError().Merge(CError::MakeLastSystemError());
}

bool LArchiveFile::Open(const char *name, int32_t mode, bool own) {
  (void)Close(false);  // an earlier file ends here; the archive starts afresh
  if (mode == kModeCreateWithFolders) {
    XAString folder = XAString(name).GetDirectory();
    // A failure shows up when the file is created.
    if (!folder.IsEmpty()) (void)plat::CreateDirectoryTree(folder.Text());
  }
  plat::FileHandle handle = plat::OpenFile(name ? name : "", OpenModeOf(mode));
  // A failed open passes through here too, since Attach is what records its error.
  if (!Attach(handle, ModeWrites(mode), own)) return false;
  if (mode == kModeAppend) {
    int32_t n = GetSize();
    if (n > 0) {
      // The skip moves the file pointer alone, so the archive's position is set separately to
      // match.
      if (UnbufferedSkipRaw(n, n) != n) return false;
      SetPosition(n);
    }
    return !IsError();
  }
  return true;
}

bool LArchiveFile::Attach(plat::FileHandle handle, bool forWriting, bool own) {
  // Closing the previous file must not hide the failure of the open that produced this handle.
  const uint32_t openError = plat::GetLastError();
  (void)Close(false);  // an earlier file ends here; Reset clears what it left
  Reset();
  uint8_t *buffer = buffer_.AllocPlain(kBufferSize);
  int32_t size = kBufferSize;
  // Without memory for the normal buffer the small member buffer keeps the archive usable.
  if (!buffer) {
    buffer = fallback_;
    size = kFallbackBufferSize;
  }
  if (forWriting)
    SetWriteBuffer(buffer, size);
  else
    SetReadBuffer(buffer, size);
  if (handle == plat::kInvalidFileHandle) {
    // Restores the error saved on entry, which the steps since then may have replaced, so that
    // SetSystemError reports the open.
    plat::SetLastError(openError);
    SetSystemError();
    return false;
  }
  handle_ = handle;
  // Without ownership, Close leaves the handle open unless it is forced.
  own_ = own;
  return true;
}

int32_t LArchiveFile::UnbufferedReadRaw(void *destination, int32_t min, int32_t max) {
  size_t done = 0;
  // Reaching the end of the file is no system error; it shows as a short count, which is an error
  // just when it falls below min.
  if (max > 0 && !plat::ReadFile(handle_, destination, static_cast<size_t>(max), &done) &&
      plat::GetLastError() != plat::kErrorHandleEof) {
    SetSystemError();
    return 0;
  }
  auto n = static_cast<int32_t>(done);
  if (n < min) GetError().SetError(kEndOfFile, 0);
  return n;
}

// Passes min bytes at most and ignores the upper limit.
int32_t LArchiveFile::UnbufferedSkipRaw(int32_t min, int32_t) {
  if (min <= 0) return 0;
  int64_t here = 0;
  int64_t size = 0;
  if (!plat::SeekFile(handle_, 0, plat::SeekOrigin::kCurrent, &here) ||
      !plat::GetFileSize(handle_, &size)) {
    SetSystemError();
    return 0;
  }
  // Limited by the file's size, as a seek beyond the end could succeed unnoticed: at 90 of 100
  // bytes a skip of 20 moves 10 and records the end of the file.
  int64_t step = std::clamp<int64_t>(size - here, 0, min);
  if (step > 0 && !plat::SeekFile(handle_, step, plat::SeekOrigin::kCurrent, nullptr)) {
    SetSystemError();
    return 0;
  }
  if (step < min) GetError().SetError(kEndOfFile, 0);
  return static_cast<int32_t>(step);
}

int32_t LArchiveFile::UnbufferedWriteRaw(const void *source, int32_t n) {
  if (n <= 0) return 0;
  size_t done = 0;
  if (!plat::WriteFile(handle_, source, static_cast<size_t>(n), &done)) {
    // A full disk falls through to the short-write text below, which WriteFailureReason
    // recognises, and bytes written before it are still counted.
    if (plat::GetLastError() != plat::kErrorDiskFull) {
      SetSystemError();
      return 0;
    }
  }
  if (done < static_cast<size_t>(n)) GetError().SetError(kShortWriteText, 0);
  return static_cast<int32_t>(done);
}

bool LArchiveFile::Close(bool force) {
  if (HasWriteBuffer()) {
    // Pending bytes need the open handle, so they are flushed before anything is released.
    FlushWriteBuffer();
    SetWriteBuffer(nullptr, 0);
  } else {
    SetReadBuffer(nullptr, 0);
  }
  buffer_.Release();
  if (handle_ != plat::kInvalidFileHandle) {
    if ((own_ || force) && !plat::CloseFile(handle_)) SetSystemError();
    // Cleared even if closing failed or the handle was not owned, so a second Close does not touch
    // it again.
    handle_ = plat::kInvalidFileHandle;
  }
  return !IsError();
}

int32_t LArchiveFile::GetSize() {
  // Flushing first lets the system's size include bytes still in the buffer.
  FlushWriteBuffer();
  int64_t size = 0;
  if (!plat::GetFileSize(handle_, &size)) {
    SetSystemError();
    return 0;
  }
  // Files of 2 GB and more lie outside the archive's 32-bit positions.
  return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

int32_t LArchiveFile::SeekRel(int32_t delta) {
  if (delta == 0) return GetPosition();
  int64_t move = 0;
  if (SeekWithinBuffers(delta, &move)) return GetPosition();
  int32_t p = GetPosition();
  int64_t a = 0;
  int64_t b = 0;
  // The first call just reads the pointer; b less a is then the distance really moved, from which
  // the new position is worked out.
  if (!plat::SeekFile(handle_, 0, plat::SeekOrigin::kCurrent, &a) ||
      !plat::SeekFile(handle_, move, plat::SeekOrigin::kCurrent, &b)) {
    SetSystemError();
    return 0;
  }
  auto position = static_cast<int32_t>(std::clamp<int64_t>(p + (b - a), INT32_MIN, INT32_MAX));
  SetPosition(position);
  return position;
}

XAString ReadFileToString(const char *name) {
  LArchiveFile archive(name, LArchiveFile::kModeRead, true);
  // A file that cannot be opened gives the same empty string as an empty file.
  if (archive.IsError()) return XAString();
  XAString result = archive.ReadStringOfSize(archive.GetSize());
  (void)archive.Close(false);  // the text is read; closing a file read from loses nothing
  return result;
}

// Swaps the archive's internal short-write text for the system's own disk-full message; other
// texts pass through unchanged.
XAString WriteFailureReason(const CError &error) {
  const XAString text = error.GetErrorText();
  if (text.EqualsText(kShortWriteText)) {
    CError full;
    full.SetSystemError(plat::kErrorDiskFull);
    return full.GetErrorText();
  }
  return text;
}

XAString WriteFailureReasonAt(const XAString &path, const CError &error, bool isFolder) {
  if (!isFolder && plat::GetPathKind(path.Text()) == plat::PathKind::kDirectory) {
    return ConcatStringText(ConcatTextString("'", path), "' is a folder.");
  }
  // The first thing on the way that exists and is not a folder stops every folder below it.
  XAString level =
      isFolder ? path.StripTrailingSeparators() : path.GetDirectory().StripTrailingSeparators();
  bool folderFound = false;
  // Climbs from the innermost folder: for /a/b/c.txt with just /a present, /a/b is missing and /a
  // ends the walk as the nearest existing folder.
  while (!level.IsEmpty()) {
    const plat::PathKind kind = plat::GetPathKind(level.Text());
    if (kind == plat::PathKind::kDirectory) {
      folderFound = true;
      break;
    }
    if (kind != plat::PathKind::kMissing) {
      return ConcatStringText(ConcatTextString("'", level), "' is a file, not a folder.");
    }
    const XAString up = level.GetDirectory().StripTrailingSeparators();
    // At the top the parent is no shorter than the path itself, and going on would loop without
    // end.
    if (up.Length() >= level.Length()) break;
    level = up;
  }
  // The system's "write-protected" is named by the folder that could not take the new entry.
  CError readOnly;
  readOnly.SetSystemError(plat::kErrorWriteProtect);
  // Errors are compared by their text, and level names a real folder just when the walk found one.
  if (folderFound && error.GetErrorText().EqualsText(readOnly.GetErrorText().Text())) {
    return ConcatStringText(ConcatTextString("'", level), "' is on a read-only medium.");
  }
  return WriteFailureReason(error);
}
