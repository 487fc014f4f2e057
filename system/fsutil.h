// The small file-system layer of the system: the two-level error numbering, file times as packed
// dates, directory checks, creation and deletion of folders and trees, and the program's folder.
//
// Failures are numbered on two levels. An error class is a small negative number that tells the
// kind of failure (0 success, -10 to -90, -1 unknown); an internal error code is a negative number
// from a fixed catalogue shared by the whole system (the directory iterator's status, the
// controller file-name check, the file functions). -142 means "not found" and is the normal end of
// every directory search. The operating system's error numbers (Windows numbering, see
// platform/posix/last_error.h) map to a class, and each class to the code that stands for it.
//
// The directory functions take path names in the controller character set and convert them to
// ANSI before they touch the file system. Callers holding ANSI names use the ...Ansi forms: the
// controller set lacks some ANSI characters (they would come back as blanks), so a round trip
// could name another file. Nothing here shows anything to the user.
#pragma once

#include <cstdint>

#include "system/defines/xastring.h"

namespace plat {
struct FindSearch;
}

// ---- Error classes and internal codes -----------------------------------------------------------

enum : int32_t {
  kFsOk = 0,
  kFsUnknown = -1,
  kFsInvalidArgument = -10,
  kFsNotSupported = -11,
  kFsBadName = -12,
  kFsInvalidHandle = -13,
  kFsOutOfResources = -20,
  kFsAccessDenied = -21,  // access denied or in use
  kFsWriteProtected = -22,
  kFsIoFailure = -30,
  kFsNotReady = -31,
  kFsDataError = -32,
  kFsUnknownMedium = -33,
  kFsNotFound = -40,
  kFsAlreadyExists = -41,
  kFsEndOfData = -42,
  kFsDiskFull = -43,
  kFsNoSystemCode = -80,
  kFsCancelled = -90,
};

// Internal codes with a meaning of their own in the directory functions.
enum : int32_t {
  kFsCodeNotFound = -142,     // the normal end of a directory search
  kFsCodeBadPattern = -140,   // a malformed wildcard pattern
  kFsCodeOutOfMemory = -233,  // no memory for a directory level
  kFsCodeUnknown = -11000,    // the code of class -1 and of anything not in the tables
};

// The class of an operating-system error number (Windows numbering); unknown numbers give -1.
int32_t Win32ErrorToClass(uint32_t error) noexcept;
// The internal code that stands for a class; a class not in the table gives -11000.
int32_t ErrorClassToCode(int32_t errorClass) noexcept;
// ErrorClassToCode(Win32ErrorToClass(error)).
int32_t Win32ErrorToCode(uint32_t error) noexcept;
// Win32ErrorToClass of the calling thread's last error.
int32_t LastWin32ErrorClass() noexcept;
// The class of an internal code; codes outside the catalogue give -1.
int32_t ErrorCodeToClass(int32_t code) noexcept;

// ---- File times ---------------------------------------------------------------------------------

// A file time (100 ns steps since 1601, UTC, as two 32-bit halves) as packed local date
// ((year - 1990) << 9 | month << 5 | day) and packed time (seconds of the day / 2). offset is UTC
// minus local standard time in seconds (positive west of Greenwich); summer time is not applied.
void FileTimeToDosDateTime(uint32_t low, uint32_t high, double offset, uint16_t &date,
                           uint16_t &time) noexcept;

// ---- Entries and searches -----------------------------------------------------------------------

// Attribute bits of a file entry.
inline constexpr uint32_t kFsAttrReadOnly = 0x01;
inline constexpr uint32_t kFsAttrHidden = 0x02;
inline constexpr uint32_t kFsAttrSystem = 0x04;
inline constexpr uint32_t kFsAttrArchive = 0x08;
inline constexpr uint32_t kFsAttrDirectory = 0x10;

// One entry found by a search (name in ANSI).
struct LSmbFsEntry {
  uint32_t attributes = 0;  // kFsAttr... bits
  XAString name;
  uint64_t size = 0;
  uint64_t lastWrite = 0;  // file time, UTC
};

// One open search of the file system; closed by its destructor.
class LSmbFsSearchHandle {
 public:
  LSmbFsSearchHandle() noexcept = default;
  virtual ~LSmbFsSearchHandle();
  LSmbFsSearchHandle(const LSmbFsSearchHandle &) = delete;
  LSmbFsSearchHandle &operator=(const LSmbFsSearchHandle &) = delete;

  // Closes an open search, then finds the first entry of the path (an empty file-name part gets
  // "*", listing the folder). 0 and the entry, or the class of the failure.
  [[nodiscard]] int32_t FindFirst(const XAString &path, LSmbFsEntry &entry) noexcept;
  // -13 when no search is open; otherwise 0 (the search is closed either way).
  [[nodiscard]] int32_t Close() noexcept;
  bool IsOpen() const noexcept { return search_ != nullptr; }

 private:
  plat::FindSearch *search_ = nullptr;
};

// The entry of one path, links not followed (trailing separators dropped; a bare root is looked
// up as its "."). A path with '?' or '*' gives -10.
[[nodiscard]] int32_t GetFileEntry(const XAString &path, LSmbFsEntry &entry) noexcept;

// ---- Directories --------------------------------------------------------------------------------

// 0 when the path is an existing directory (a link to one counts), -21 when something else has
// that name, otherwise the class of the failure (-40 when it is missing).
[[nodiscard]] int32_t CheckDirectory(const XAString &path) noexcept;
[[nodiscard]] int32_t CheckDirectoryAnsi(const XAString &path) noexcept;
// 0 and the volume label (controller character set; always empty here) when the root of the path
// answers, else the class of the failure (a drive or network root has no meaning here: -12).
[[nodiscard]] int32_t GetVolumeInfo(const XAString &path, XAString &label) noexcept;
[[nodiscard]] int32_t GetVolumeInfoAnsi(const XAString &path, XAString &label) noexcept;
// Creates one directory: 0 or the class of the failure.
[[nodiscard]] int32_t CreateDirectoryOne(const XAString &path) noexcept;
[[nodiscard]] int32_t CreateDirectoryOneAnsi(const XAString &path) noexcept;
// Creates the directory and every missing parent, from the top down: 0 when it exists afterwards
// (or already did), -21 when something else stands in the way, -12 for a path without a name,
// otherwise the class of the first failure.
[[nodiscard]] int32_t CreateDirectoryPath(const XAString &path) noexcept;
[[nodiscard]] int32_t CreateDirectoryPathAnsi(const XAString &path) noexcept;

// Deletes a file, a directory or the entries matching a wildcard pattern; with tree a directory is
// removed with everything below it (depth first). Symbolic links are removed themselves, never
// followed. Returns 0 or the class of the failure that stopped it:
// - without a pattern, an entry that may not be deleted (read-only) gives -22 and any failure
//   stops; a missing path gives -40; a non-empty directory without tree gives -21;
// - with a pattern, nothing matching gives 0; read-only, hidden and system entries are passed
//   over, and so are failures of class -21 (access denied or in use);
// - a failure of the walk itself (an unreadable folder) stops with its class.
// What was deleted before a failure stays deleted and is counted.
[[nodiscard]] int32_t DeletePathTree(const XAString &path, bool tree, int32_t &files,
                                     int32_t &directories) noexcept;
[[nodiscard]] int32_t DeletePathTreeAnsi(const XAString &path, bool tree, int32_t &files,
                                         int32_t &directories) noexcept;
// DeletePathTree without the counts.
[[nodiscard]] int32_t DeletePath(const XAString &path, bool tree) noexcept;
[[nodiscard]] int32_t DeletePathAnsi(const XAString &path, bool tree) noexcept;

// ---- The program's file -------------------------------------------------------------------------

// The program's file (the module argument is accepted for the callers' sake: the program is one
// file, so every module is the program). Empty when it cannot be told.
XAString GetModuleFilePath(const void *module = nullptr) noexcept;
// The folder of GetModuleFilePath, without trailing separators.
XAString GetModuleFolder(const void *module = nullptr) noexcept;
