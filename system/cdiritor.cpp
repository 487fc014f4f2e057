/*
 * Turns a directory search into a filtered walk, first over one folder and then over a whole tree.
 * A level keeps an open search, reads each entry into its found fields, and publishes a name only
 * once both the type mask and the pattern accept it, so an empty name means there is no current
 * entry. The tree walk drives one such level, pushes it on a stack when entering a folder and
 * takes it back when that folder runs out. Both loops share one status: zero or above goes on,
 * not-found ends a level normally, and other negative codes end the whole walk.
 */
#include "system/cdiritor.h"

#include <string_view>
#include <utility>

#include "platform/posix/clock.h"
#include "platform/posix/dir.h"
#include "platform/posix/last_error.h"
#include "system/fsutil.h"
#include "system/pathname.h"
#include "system/sysclock.h"
#include "system/textutil.h"

namespace {

// The view borrows the string's bytes, so it must not outlive s.
std::string_view View(const XAString &s) {
  return std::string_view(s.Text(), static_cast<size_t>(s.Length()));
}

// The cast keeps bytes above 0x7F from becoming negative table indexes where char is signed.
unsigned char Fold(char c) {
  return UpperCaseTable[static_cast<unsigned char>(c)];
}

// The longest run of a name part compared against a pattern.
constexpr int kMaxPartLength = 256;

// Walks a name part and a pattern together until the pattern shows '*' or the part ends. Returns
// false on a mismatch; otherwise p is left after the '?'s that follow.
bool WalkPart(const char *part, const char *&p) {
  // Pattern "ab?.txt" against title "ab" stops at the '?', because the part has ended; the loop
  // below then skips it and leaves p on the '.'.
  for (int n = 0; *p != '*' && *part && n < kMaxPartLength; ++n, ++part, ++p) {
    if (*p != '?' && Fold(*p) != Fold(*part)) return false;
  }
  // A '?' left over matches a missing character.
  while (*p == '?') ++p;
  return true;
}

// These two names hold no wildcard but still need a folder listing or special path handling, so
// both Open methods test for them.
bool IsSelfOrParent(const XAString &name) {
  return name.EqualsText(".") || name.EqualsText("..");
}

// Makes sure a non-empty directory path ends with a separator.
XAString WithSeparator(const XAString &path) {
  // An empty path stays empty: adding "/" would turn a relative location into the root.
  if (path.IsEmpty() || IsPathSeparator(path.Text()[path.Length() - 1])) return path;
  return ConcatStringText(path, "/");
}

// The directory path followed by the name and a separator of the kind the path already uses.
XAString SubdirectoryPath(const XAString &directory, const XAString &name) {
  // The directory must be empty or already end with a separator, since nothing is put between it
  // and the name. With no separator to copy, '/' is used: "" and "sub" give "sub/".
  const char *p = directory.Text();
  char separator[2] = {'/', 0};
  for (int i = directory.Length(); i-- > 0;) {
    if (IsPathSeparator(p[i])) {
      separator[0] = p[i];
      break;
    }
  }
  return ConcatStringText(ConcatStrings(directory, name), separator);
}

}  // namespace

// ---- Patterns -----------------------------------------------------------------------------------

int32_t MatchFilePattern(const XAString &title, const XAString &extension,
                         const XAString &pattern) noexcept {
  // Here the dots are the name itself and not the border between title and extension.
  if (pattern.EqualsText("..")) return extension.IsEmpty() && title.EqualsText("..") ? 1 : 0;
  const XAString t = title.AnsiToController();
  const XAString e = extension.AnsiToController();
  const XAString pat = pattern.AnsiToController();
  // An empty result from a non-empty source means the conversion ran out of memory, which must not
  // pass for an empty name.
  if ((t.IsEmpty() && !title.IsEmpty()) || (e.IsEmpty() && !extension.IsEmpty()) ||
      (pat.IsEmpty() && !pattern.IsEmpty())) {
    return kFsCodeOutOfMemory;
  }

  const char *p = pat.Text();
  // The title uses up the pattern as far as '*', '.' or its end, and the extension goes on from
  // there. A malformed pattern shows only for names that match up to its '*': "a*b" gives 0 for
  // "xyz" but the bad-pattern code for "abc".
  if (!WalkPart(t.Text(), p)) return 0;
  if (*p == '*') {
    ++p;
    if (*p == '.') {
      ++p;
    } else if (*p != 0) {
      return kFsCodeBadPattern;
    }
  } else if (*p == '.') {
    ++p;
  } else if (*p != 0) {
    return 0;
  }
  // The extension part of the pattern (empty when the pattern ended with the title part).
  if (!WalkPart(e.Text(), p)) return 0;
  if (*p == '*') return p[1] == 0 ? 1 : kFsCodeBadPattern;
  return *p == 0 ? 1 : 0;
}

// ---- One level ----------------------------------------------------------------------------------

CDirItorLevel::CDirItorLevel(const XAString &path, int32_t mask) noexcept {
  Open(path, mask);
}

CDirItorLevel::~CDirItorLevel() {
  // A search that fails to close holds nothing of ours; there is no one to tell.
  if (search_) (void)plat::FindClose(search_);
}

// The member initialisers run first, so search_ is null when the assignment checks for an old
// search to close.
CDirItorLevel::CDirItorLevel(CDirItorLevel &&other) noexcept {
  *this = std::move(other);
}

// Exactly one level owns a search handle. This one closes its own before taking the other's, and
// the exchange leaves the source nothing to close a second time.
CDirItorLevel &CDirItorLevel::operator=(CDirItorLevel &&other) noexcept {
  if (this == &other) return *this;
  if (search_) (void)plat::FindClose(search_);  // as in the destructor
  name_.MoveAssign(other.name_);
  mask_ = other.mask_;
  type_ = other.type_;
  status_ = other.status_;
  search_ = std::exchange(other.search_, nullptr);
  found_.MoveAssign(other.found_);
  shortName_.MoveAssign(other.shortName_);
  pattern_.MoveAssign(other.pattern_);
  kind_ = other.kind_;
  protection_ = other.protection_;
  date_ = other.date_;
  time_ = other.time_;
  size_ = other.size_;
  other.mask_ = 0;
  other.type_ = 0;
  return *this;
}

// Clearing search_ along with closing it keeps the destructor or a repeated Close from closing the
// handle twice. The status is left alone so that callers can still read why the level ended.
void CDirItorLevel::Close() noexcept {
  if (search_) (void)plat::FindClose(std::exchange(search_, nullptr));  // as in the destructor
  name_ = XAString();
  mask_ = 0;
  type_ = 0;
}

void CDirItorLevel::Reset() noexcept {
  status_ = 0;
  Close();
}

bool CDirItorLevel::ReadEntry(const plat::FindData &data) noexcept {
  found_ = XAString(data.name.c_str(), static_cast<int>(data.name.size()));
  if (found_.IsEmpty() && !data.name.empty()) return false;
  // 0x11 is directory plus current, 0x12 directory plus parent; Advance relies on these extra bits
  // to tell both from ordinary sub-directories.
  kind_ = data.name == "." ? 0x11 : data.name == ".." ? 0x12 : 0;
  if (data.isDirectory) kind_ |= kKindDirectory;
  // This system has no archive or system attribute; names beginning with '.' are hidden.
  protection_ = kProtReadable | kProtWritable | kProtDeletable;
  if (data.isHidden) protection_ |= kProtHiddenOrSystem;
  // A plain entry has 0x0B; read-only takes away 0x0A and leaves 0x01, or 0x11 when it is hidden
  // as well.
  if (data.isReadOnly) protection_ &= static_cast<uint16_t>(~(kProtWritable | kProtDeletable));
  FileTimeToDosDateTime(static_cast<uint32_t>(data.lastWrite),
                        static_cast<uint32_t>(data.lastWrite >> 32), GetTimeZoneBiasReal(), date_,
                        time_);
  // Sizes wrap at 4 GiB: a file of 5 GiB reports 1073741824.
  size_ = static_cast<uint32_t>(data.size);
  return true;
}

bool CDirItorLevel::StartSearch(const XAString &searchPath) noexcept {
  plat::FindData data;
  search_ = plat::FindFirstFile(View(searchPath), &data);
  if (!search_) {
    pattern_ = XAString();
    status_ = Win32ErrorToCode(plat::GetLastError());
    return false;
  }
  // The search is already open here, so this failure has to close it, unlike the one above.
  if (!ReadEntry(data)) {
    status_ = kFsCodeOutOfMemory;
    Close();
    return false;
  }
  return true;
}

// Apart from a single named entry, the search lists the whole folder and leaves the choice to
// MatchFilePattern, so the 8.3 rules decide and not the platform's own wildcards. "dir/" becomes
// pattern "*.*" over everything in dir.
void CDirItorLevel::Open(const XAString &path, int32_t mask) noexcept {
  Reset();
  pattern_ = path.GetFileName();
  XAString searchPath;
  if (pattern_.IsEmpty()) {
    pattern_ = "*.*";
    searchPath = path.GetDirectory().JoinPath("*");
  } else if (!pattern_.HasWildcard() && !IsSelfOrParent(pattern_)) {
    // One named entry.
    searchPath = path;
  } else {
    // Every entry of the folder, filtered here by the pattern.
    searchPath = path.GetDirectory().JoinPath("*");
  }
  if (pattern_.IsEmpty() || searchPath.IsEmpty()) {
    status_ = kFsCodeOutOfMemory;
    return;
  }
  if (!StartSearch(searchPath)) return;
  // StartSearch has already read the first entry, so Advance must test it before moving on, hence
  // false.
  mask_ = mask;
  Advance(false);
}

void CDirItorLevel::OpenDir(const XAString &directory, int32_t mask) noexcept {
  Open(directory.JoinPath("*.*"), mask);
}

void CDirItorLevel::Next() noexcept {
  if (HasEntry()) Advance(true);
}

// Each round tests the entry in found_ and then reads the following one. name_ changes only on a
// match, and any negative status leaves the loop for Close, which clears it.
void CDirItorLevel::Advance(bool skip) noexcept {
  while (status_ >= 0) {
    if (!skip) {
      // The directory bit is set for "." and ".." too, so the parent and current bits are tested
      // before settling on kDirectory: 0x12 gives kParentDir.
      type_ = (kind_ & kKindDirectory) == 0    ? kFile
              : (kind_ & kKindParentDir) != 0  ? kParentDir
              : (kind_ & kKindCurrentDir) != 0 ? kCurrentDir
                                               : kDirectory;
      if ((type_ & mask_) != 0) {
        int32_t match = MatchFilePattern(found_.GetFileTitle(), found_.GetExtension(), pattern_);
        if (match != 1 && !shortName_.IsEmpty()) {
          match = MatchFilePattern(shortName_.GetFileTitle(), shortName_.GetExtension(), pattern_);
        }
        if (match == 1) {
          name_ = found_;
          status_ = 0;
          return;
        }
        if (match < 0) {
          status_ = match;
          Close();
          return;
        }
      }
    }
    // On to the next entry under the search position.
    plat::FindData data;
    if (!search_) {
      status_ = kFsCodeNotFound;
    } else if (plat::FindNextFile(search_, &data)) {
      status_ = ReadEntry(data) ? 0 : kFsCodeOutOfMemory;
    } else {
      status_ = Win32ErrorToCode(plat::GetLastError());
    }
    skip = false;
  }
  Close();
}

// ---- The tree walk ------------------------------------------------------------------------------

CDirItor::CDirItor(const XAString &path, int32_t flags) noexcept {
  Open(path, flags);
}

CDirItor::~CDirItor() {
  stack_.RemoveAll();
}

// flags_ is kept, and so is the status inside level_, which tells the caller how the walk ended.
void CDirItor::Close() noexcept {
  level_.Close();
  filter_ = XAString();
  basePath_ = XAString();
  relativePath_ = XAString();
  stack_.RemoveAll();
}

void CDirItor::Reset() noexcept {
  level_.status_ = 0;
  Close();
}

void CDirItor::Open(const XAString &path, int32_t flags) noexcept {
  Reset();
  flags_ = flags;
  XAString start = path;
  if (start.GetFileName().IsEmpty()) start = ConcatStringText(start, "*.*");
  const XAString name = start.GetFileName();
  if (IsSelfOrParent(name)) {
    // The entries "." or ".." themselves: both paths name the folder that holds them.
    const XAString folder = start.GetDirectory().JoinPath(".");
    basePath_ = folder.GetFullPath();
    relativePath_ = folder.StripRoot();
    if (basePath_.GetFileName().EqualsText(".")) basePath_ = basePath_.GetDirectory();
    if (relativePath_.GetFileName().EqualsText(".")) relativePath_ = relativePath_.GetDirectory();
  } else {
    basePath_ = start.GetFullPath().GetDirectory();
    relativePath_ = start.StripRoot().GetDirectory();
  }
  if (basePath_.IsEmpty()) {
    // No absolute folder (a drive or network path, or one too long): walking on would report
    // names relative to the current folder instead.
    level_.status_ = ErrorClassToCode(kFsBadName);
    return;
  }
  basePath_ = WithSeparator(basePath_);
  relativePath_ = WithSeparator(relativePath_);

  // Directories must pass the level even when the caller did not ask for them, or the walk could
  // not enter them; Reportable drops the unwanted ones by testing flags_.
  const int32_t mask = flags | CDirItorLevel::kDirectory;
  // With the pattern applied everywhere, each level lists everything and filter_ picks the names
  // to report. Otherwise the pattern binds only the start level, where it also decides which
  // folders are entered, and everything below is listed with "*.*".
  if ((flags & kRecurse) && (flags & kPatternEverywhere)) {
    filter_ = name;
    level_.OpenDir(basePath_, mask);
  } else {
    level_.Open(start, mask);
  }
  Advance(false);
}

void CDirItor::OpenDir(const XAString &directory, int32_t flags) noexcept {
  Open(directory.JoinPath("*.*"), flags);
}

void CDirItor::Next() noexcept {
  if (HasEntry()) Advance(true);
}

XAString CDirItor::GetPath() const noexcept {
  return basePath_.JoinPath(level_.Name().Text());
}

bool CDirItor::Descend() noexcept {
  AMem<CDirItorSubdirEntry> saved;
  // The entry joins the stack before level_ is moved into it, so a failure here finds the level
  // still in place for Close.
  if (!saved.New() || !stack_.AddTail(saved)) {
    level_.status_ = kFsCodeOutOfMemory;
    Close();
    return false;
  }
  // Copied first, because moving the level away empties its name.
  const XAString name = level_.Name();
  saved->level = std::move(level_);
  saved->basePath = basePath_;
  saved->relativePath = relativePath_;
  basePath_ = SubdirectoryPath(basePath_, name);
  relativePath_ = SubdirectoryPath(relativePath_, name);
  // A folder that fails to open still returns true: level_ then has no entry, and Advance reads
  // its status to tell an empty folder from an error.
  level_.OpenDir(basePath_, flags_ | CDirItorLevel::kDirectory);
  return true;
}

int32_t CDirItor::Reportable() const noexcept {
  if ((level_.Type() & flags_) == 0) return 0;
  if (filter_.IsEmpty()) return 1;
  const XAString &name = level_.Name();
  int32_t match = MatchFilePattern(name.GetFileTitle(), name.GetExtension(), filter_);
  const XAString &shortName = level_.ShortName();
  if (match != 1 && !shortName.IsEmpty()) {
    match = MatchFilePattern(shortName.GetFileTitle(), shortName.GetExtension(), filter_);
  }
  return match;
}

// For a folder a holding x, followed by file b, the default order is a, a/x, b; with
// kDirectoryAfterContents it is a/x, a, b. skip means the current entry was already handled, and
// cameUp that its contents have just been walked, which stops the walk from entering it again.
void CDirItor::Advance(bool skip) noexcept {
  const bool recurse = (flags_ & kRecurse) != 0;
  const bool after = (flags_ & kDirectoryAfterContents) != 0;
  for (;;) {
    bool cameUp = false;
    if (!level_.HasEntry()) {
      if (level_.Status() != kFsCodeNotFound) {
        Close();  // a failure: the status keeps it
        return;
      }
      // The restored level still stands on the folder that was entered, so its paths return with
      // it. An empty stack means the start level is finished.
      AMem<CDirItorSubdirEntry> saved = stack_.RemoveLast();
      if (!saved) {
        Close();
        return;
      }
      level_ = std::move(saved->level);
      basePath_ = saved->basePath;
      relativePath_ = saved->relativePath;
      cameUp = true;
    }

    // Only the plain directory kind is entered; "." and ".." have their own kinds, which keeps the
    // walk from looping.
    if (recurse && level_.Type() == CDirItorLevel::kDirectory) {
      if (after) {
        // Contents first: down as long as the first entry found is a directory again.
        if (!cameUp && !skip) {
          do {
            if (!Descend()) return;
          } while (level_.HasEntry() && level_.Type() == CDirItorLevel::kDirectory);
        }
      } else if (cameUp) {
        skip = true;  // reported before its contents
      }
    }

    // The folder just entered had nothing to offer; the top of the loop either returns to its
    // parent or stops on a failure.
    if (!level_.HasEntry()) continue;
    if (!skip) {
      const int32_t report = Reportable();
      if (report == 1) {
        level_.status_ = 0;
        return;
      }
      if (report < 0) {
        level_.status_ = report;
        Close();
        return;
      }
    }

    // A folder reported before its contents is entered on the following call, when Next arrives
    // with skip set.
    if (recurse && !after && !cameUp && level_.Type() == CDirItorLevel::kDirectory) {
      if (!Descend()) return;
    } else {
      level_.Next();
    }
    skip = false;
  }
}
