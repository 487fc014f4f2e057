// Directory iteration. CDirItorLevel walks one directory level and stops on the entries whose kind
// is in a mask and whose name matches a wildcard pattern (the classic 8.3 rules of
// MatchFilePattern). CDirItor walks a whole tree on top of it: it descends into sub-directories,
// keeps the levels it leaves on an explicit stack (so a deep tree costs no call depth), reports
// each directory before or after its contents, and keeps for every entry its absolute directory
// and its directory relative to the root of the start path.
//
// Paths and names are ANSI. A walk never follows a symbolic link: a link is reported as a file,
// so a walk cannot leave its tree or run round a cycle. Names the program cannot represent are
// skipped, with one notice per folder (see plat::SetSkippedNamesNotice).
//
// There is a current entry exactly when its name is not empty; after the end, the status tells a
// normal end (-142) from a failure (another internal error code, see system/fsutil.h).
#pragma once

#include <cstdint>

#include "system/defines/glist.h"
#include "system/defines/xastring.h"

namespace plat {
struct FindData;
struct FindSearch;
}  // namespace plat

// 1 when the name (title and extension) matches the pattern, 0 when it does not, -140 for a
// malformed pattern ('*' followed by anything but the end or a '.' in the title part, or by
// anything in the extension part). Compared in the controller character set through the
// upper-case table; '?' matches one character or none at the end of a part, '*' the rest of a
// part. "*.*" matches every name, "*" only names without an extension, ".." only "..".
int32_t MatchFilePattern(const XAString &title, const XAString &extension,
                         const XAString &pattern) noexcept;

class CDirItorLevel {
 public:
  // Entry kinds, the bits of the type mask.
  enum : int32_t { kFile = 1, kDirectory = 2, kParentDir = 4, kCurrentDir = 8 };
  // Kind flags of an entry.
  enum : uint16_t { kKindCurrentDir = 0x01, kKindParentDir = 0x02, kKindDirectory = 0x10 };
  // Protection word of an entry.
  enum : uint16_t {
    kProtReadable = 0x01,
    kProtWritable = 0x02,
    kProtDeletable = 0x08,
    kProtHiddenOrSystem = 0x10,
    kProtArchive = 0x20,
  };

  // No search, no entry, status 0.
  CDirItorLevel() noexcept = default;
  // Open at once.
  explicit CDirItorLevel(const XAString &path, int32_t mask = kFile) noexcept;
  ~CDirItorLevel();
  // A level moves with its open search: the source gives it up and is left closed.
  CDirItorLevel(CDirItorLevel &&other) noexcept;
  CDirItorLevel &operator=(CDirItorLevel &&other) noexcept;
  CDirItorLevel(const CDirItorLevel &) = delete;
  CDirItorLevel &operator=(const CDirItorLevel &) = delete;

  // Searches the path: its file-name part is the pattern (empty: "*.*"). A name without
  // wildcards other than "." and ".." is looked up directly. Afterwards the level stands on the
  // first matching entry, or has none and a status.
  void Open(const XAString &path, int32_t mask) noexcept;
  void OpenFiles(const XAString &path) noexcept { Open(path, kFile); }
  // Open of the directory joined with "*.*".
  void OpenDir(const XAString &directory, int32_t mask) noexcept;
  // From the current entry to the next matching one (nothing without a current entry).
  void Next() noexcept;
  // Ends the search; clears the name, the mask and the type. The status stays.
  void Close() noexcept;
  // Status 0, then Close.
  void Reset() noexcept;

  bool HasEntry() const noexcept { return !name_.IsEmpty(); }
  const XAString &Name() const noexcept { return name_; }
  // The 8.3 alternate name; this system has none, so it is always empty.
  const XAString &ShortName() const noexcept { return shortName_; }
  const XAString &Pattern() const noexcept { return pattern_; }
  int32_t TypeMask() const noexcept { return mask_; }
  // One of the kinds, 0 without a current entry.
  int32_t Type() const noexcept { return type_; }
  int32_t Status() const noexcept { return status_; }
  uint16_t KindFlags() const noexcept { return kind_; }
  uint16_t Protection() const noexcept { return protection_; }
  // Packed local date ((year - 1990) << 9 | month << 5 | day) and time (seconds / 2) of the
  // last write.
  uint16_t DosDate() const noexcept { return date_; }
  uint16_t DosTime() const noexcept { return time_; }
  // The low 32 bits of the size.
  uint32_t Size() const noexcept { return size_; }

 private:
  friend class CDirItor;

  // Takes the entry under the search position; false when memory ran out.
  [[nodiscard]] bool ReadEntry(const plat::FindData &data) noexcept;
  // Stops on the next matching entry, testing the entry under the search position first unless
  // skip is set.
  void Advance(bool skip) noexcept;
  // Opens the search and takes its first entry; false (status set) when it failed.
  [[nodiscard]] bool StartSearch(const XAString &searchPath) noexcept;

  XAString name_;
  int32_t mask_ = 0;
  int32_t type_ = 0;
  int32_t status_ = 0;
  plat::FindSearch *search_ = nullptr;
  XAString found_;  // long name of the entry under the search position
  XAString shortName_;
  XAString pattern_;
  uint16_t kind_ = 0;
  uint16_t protection_ = 0;
  uint16_t date_ = 0;
  uint16_t time_ = 0;
  uint32_t size_ = 0;
};

// A level the tree walk has left, with its two paths, on the walk's stack.
class CDirItorSubdirEntry : public GNode<CDirItorSubdirEntry> {
 public:
  CDirItorLevel level;
  XAString basePath;
  XAString relativePath;
};

class CDirItor {
 public:
  // Flags besides the type mask in the low bits.
  enum : int32_t {
    kRecurse = 0x100,                 // descend into sub-directories
    kDirectoryAfterContents = 0x200,  // report a directory after its contents (else before)
    kPatternEverywhere = 0x400,       // with kRecurse: apply the name pattern at every level
  };

  CDirItor() noexcept = default;
  // Open at once.
  CDirItor(const XAString &path, int32_t flags) noexcept;
  ~CDirItor();
  CDirItor(const CDirItor &) = delete;
  CDirItor &operator=(const CDirItor &) = delete;

  // Starts a walk on the path (an empty file-name part means "*.*"); positioned on the first
  // reported entry or ended.
  void Open(const XAString &path, int32_t flags) noexcept;
  void OpenFiles(const XAString &path) noexcept { Open(path, CDirItorLevel::kFile); }
  // Open of the directory joined with "*.*".
  void OpenDir(const XAString &directory, int32_t flags) noexcept;
  // To the next reported entry (nothing without a current entry).
  void Next() noexcept;
  // The current entry's full path: the base path joined with the name.
  XAString GetPath() const noexcept;
  // Ends the walk: the level, the pattern, both paths and the stack (each saved level closes its
  // own search). The status stays.
  void Close() noexcept;
  // Status 0, then Close.
  void Reset() noexcept;

  bool HasEntry() const noexcept { return level_.HasEntry(); }
  const CDirItorLevel &Level() const noexcept { return level_; }
  const XAString &Name() const noexcept { return level_.Name(); }
  int32_t Type() const noexcept { return level_.Type(); }
  int32_t Status() const noexcept { return level_.Status(); }
  uint16_t KindFlags() const noexcept { return level_.KindFlags(); }
  uint16_t Protection() const noexcept { return level_.Protection(); }
  uint16_t DosDate() const noexcept { return level_.DosDate(); }
  uint16_t DosTime() const noexcept { return level_.DosTime(); }
  uint32_t Size() const noexcept { return level_.Size(); }
  int32_t Flags() const noexcept { return flags_; }
  // Absolute directory of the current entry, ending with a separator.
  const XAString &BasePath() const noexcept { return basePath_; }
  // Directory of the current entry relative to the root of the start path, ending with a
  // separator (empty for entries directly in a relative start folder or in the root).
  const XAString &RelativePath() const noexcept { return relativePath_; }
  // Number of levels saved on the stack (the depth below the start level).
  int32_t Depth() const noexcept { return stack_.Count(); }

 private:
  // Saves the level and enters the current entry; false (walk ended, status -233) when memory ran
  // out.
  [[nodiscard]] bool Descend() noexcept;
  void Advance(bool skip) noexcept;
  // Whether the current entry is one to report (negative: a malformed pattern).
  int32_t Reportable() const noexcept;

  CDirItorLevel level_;
  int32_t flags_ = 0;
  XAString filter_;
  XAString basePath_;
  XAString relativePath_;
  GList<CDirItorSubdirEntry> stack_;
};
