// The archive stream over a file. It buffers through a 1024-byte block (a 16-byte buffer inside the
// object when that block cannot be allocated) and reports every failure in the archive's error.
// An archive opened for writing has only a write buffer, one opened for reading only a read
// buffer; the direction is fixed until the next open or attach.
#pragma once

#include <cstdint>

#include "platform/posix/file.h"
#include "system/defines/amem.h"
#include "system/larchive.h"

class LArchiveFile : public LArchiveBase {
 public:
  // Open modes.
  static constexpr int32_t kModeRead = 0;               // read an existing file (others may read)
  static constexpr int32_t kModeReadWrite = 1;          // write into an existing file
  static constexpr int32_t kModeCreate = 2;             // create, or truncate an existing file
  static constexpr int32_t kModeCreateWithFolders = 3;  // as 2, after creating missing folders
  static constexpr int32_t kModeAppend = 4;             // create when missing, position at the end
  // Any other mode value reads, as kModeRead.

  static constexpr int32_t kBufferSize = 1024;
  static constexpr int32_t kFallbackBufferSize = 16;

  LArchiveFile() noexcept = default;
  // Open(name, mode, own); the result is left in the archive's error.
  LArchiveFile(const char *name, int32_t mode, bool own = true) noexcept;
  // Close(false).
  ~LArchiveFile() override;

  int32_t UnbufferedReadRaw(void *destination, int32_t min, int32_t max) override;
  // Moves the file pointer min bytes forward, but never past the end of the file: a skip that
  // the file cannot satisfy records "End of file!" and answers the bytes really passed over.
  int32_t UnbufferedSkipRaw(int32_t min, int32_t max) override;
  int32_t UnbufferedWriteRaw(const void *source, int32_t n) override;
  // Flushes pending output, removes the buffer, closes the handle when owned or forced (always
  // forgets it). True unless the archive is in error; the error stays for the caller.
  [[nodiscard]] bool Close(bool force) override;
  // The file size (pending output counted); 0 with the system error recorded on failure.
  int32_t GetSize() override;
  bool IsSeekable() override { return true; }
  // Moves inside the read-ahead without a system call where it can; a target before the start
  // of the file records the system error and answers 0.
  int32_t SeekRel(int32_t delta) override;

  // Takes an already open handle (closing what was open, clearing the error and the position).
  // An invalid handle records the last system error (that of the failed open) and gives false.
  [[nodiscard]] virtual bool Attach(plat::FileHandle handle, bool forWriting, bool own);
  // Opens the file named by a Windows-1252 path in one of the modes above.
  [[nodiscard]] virtual bool Open(const char *name, int32_t mode, bool own = true);

  // Merges the failure of the last system call into the archive's error.
  void SetSystemError() noexcept;

  plat::FileHandle GetHandle() const noexcept { return handle_; }

 private:
  plat::FileHandle handle_ = plat::kInvalidFileHandle;
  bool own_ = false;
  AMem<uint8_t> buffer_;
  uint8_t fallback_[kFallbackBufferSize] = {};
};

// The whole file as a string; the empty string when it cannot be opened or read.
XAString ReadFileToString(const char *name);

// The reason a file could not be written, as the user reads it: the archive's short-write text
// becomes the system's "There is not enough space on the disk."; other texts stay.
XAString WriteFailureReason(const CError &error);
// The reason the file (or, with isFolder, the folder) at path could not be made, as the user reads
// it: what is in its way is named ("'...' is a folder." where the file belongs, "'...' is a file,
// not a folder." on the way to it), and so is a folder on a read-only medium; otherwise
// WriteFailureReason.
XAString WriteFailureReasonAt(const XAString &path, const CError &error, bool isFolder = false);
