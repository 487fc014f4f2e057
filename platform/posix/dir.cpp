/*
 * Lists folders, creates and removes them, and finds out what a name is and where the per-user,
 * program and temporary folders are. Names come in as Windows-1252, are converted to system form
 * before a system call, and are converted back on the way out. A listing lives in a heap-allocated
 * search that FindFirstFile hands to the caller, FindNextFile advances and FindClose frees. The
 * private temporary folder is shared by the whole process, so a mutex guards its name.
 */
#include "platform/posix/dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/posix/fail.h"
#include "platform/posix/fault_injection.h"
#include "platform/posix/last_error.h"
#include "platform/posix/os_path.h"
#include "platform/posix/stat_info.h"
#include "platform/text/cp1252.h"

namespace plat {

// State of one listing, owned by the caller from a successful FindFirstFile until FindClose. The
// skipped count and first skipped name build up while reading and are handed to the notice once.
struct FindSearch {
  DIR *dir = nullptr;   // null for a search that found one named entry
  std::string folder;   // as the caller gave it (Windows-1252), for the notice
  std::string pattern;  // empty: every entry
  unsigned skipped = 0;
  std::string firstSkipped;  // system form
  bool reported = false;
};

namespace {

using internal::Append;
using internal::Assign;
using internal::Fail;

char Fold(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// '*' and '?' wildcards, iteratively (backtracking to the last '*' only).
bool Matches(std::string_view pattern, std::string_view name) {
  // After a mismatch, the last '*' takes one more character and matching resumes behind it. For
  // "a*c" and "abcc", the '*' first takes nothing, then "b", which lets 'c' match the first c; the
  // pattern is then used up with a character left, so the '*' takes "bc" and the last c completes
  // the match.
  size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    // Tested before the literal comparison, because a file name may itself contain '*', which
    // would otherwise use up the wildcard as a plain character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Prints nothing when either text cannot be converted to UTF-8.
void DefaultNotice(std::string_view folder, unsigned count, std::string_view example) {
  std::string f, e;
  if (Cp1252ToUtf8(folder, f) != TextStatus::kOk || Cp1252ToUtf8(example, e) != TextStatus::kOk) {
    return;
  }
  std::fprintf(stderr,
               "Skipped %u name(s) in %s that cannot be represented in Windows-1252 (first: %s)\n",
               count, f.c_str(), e.c_str());
}

std::atomic<SkippedNamesNotice> gNotice{nullptr};

void ReportSkipped(FindSearch *s) {
  if (s->skipped == 0 || s->reported) return;
  // Set before the notice runs: both the end of the listing and FindClose come here, and the
  // second call must stay silent.
  s->reported = true;
  std::string example;
  if (Utf8ToCp1252Lossy(s->firstSkipped, example) == TextStatus::kOutOfMemory) return;
  for (char &c : example) {
    // '\' exists in Windows-1252 but is one of the characters a name is skipped for, so it is
    // shown as '?' like the others.
    if (c == '\\') c = '?';
  }
  SkippedNamesNotice notice = gNotice.load();
  (notice ? notice : DefaultNotice)(s->folder, s->skipped, example);
}

void FillFindData(const struct stat &st, std::string_view name, FindData *data) {
  // Resets the FileInfo part alone; data->name stays as it is, which FindFirstFile relies on,
  // having set the name before this call.
  static_cast<FileInfo &>(*data) = FileInfo{};
  StatToFileInfo(st, data);
  data->isHidden = !name.empty() && name[0] == '.' && name != "." && name != "..";
}

// The next entry of a listing that the program can name and the pattern admits.
bool ReadNext(FindSearch *s, FindData *data) {
  // A search for one named entry has no open folder; FindFirstFile already delivered its single
  // result.
  if (!s->dir) return Fail(kErrorNoMoreFiles);
  std::string name;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end, so
    // errno must be zero beforehand to tell them apart.
    errno = 0;
    const dirent *e = ::readdir(s->dir);
    if (!e) {
      if (errno != 0) return Fail();
      ReportSkipped(s);
      return Fail(kErrorNoMoreFiles);
    }
    if (!FromOsPath(e->d_name, name)) {
      // Running out of memory ends the call with an error; other conversion failures count the
      // name as skipped and go on.
      if (GetLastError() == kErrorNotEnoughMemory) return false;
      if (s->skipped++ == 0 && !Assign(s->firstSkipped, e->d_name)) return false;
      continue;
    }
    // Filtering comes before fstatat, so names that do not match cost no further system call.
    if (!s->pattern.empty() && !Matches(s->pattern, name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(s->dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since it was listed
      st = {};                        // still list it, as far as the entry itself tells
      st.st_mode = e->d_type == DT_DIR   ? S_IFDIR | 0700
                   : e->d_type == DT_LNK ? S_IFLNK | 0700
                                         : S_IFREG | 0600;
    }
    FillFindData(st, name, data);
    struct stat target;
    // Only the size and times are taken from the target. A link to a folder, or one whose target
    // cannot be read, keeps the link's own values.
    if (S_ISLNK(st.st_mode) && ::fstatat(::dirfd(s->dir), e->d_name, &target, 0) == 0 &&
        S_ISREG(target.st_mode)) {
      data->size = static_cast<uint64_t>(target.st_size);
      data->lastWrite = FileTimeFromUnix(target.st_mtim.tv_sec, target.st_mtim.tv_nsec);
      data->lastAccess = FileTimeFromUnix(target.st_atim.tv_sec, target.st_atim.tv_nsec);
    }
    data->name.swap(name);
    return true;
  }
}

void DeleteSearch(FindSearch *s) {
  if (s->dir) ::closedir(s->dir);
  delete s;
}

// Splits a system path into its folder ("." or "/" where needed) and last component.
void SplitOsPath(const std::string &os, std::string &folder, std::string &last) {
  const size_t slash = os.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    last = os;
  } else {
    // Without the special case, "/etc" would give an empty folder instead of "/"; "a/b/c" gives
    // "a/b" and "c".
    folder = slash == 0 ? "/" : os.substr(0, slash);
    last = os.substr(slash + 1);
  }
}

bool HomeFolder(std::string &home) {
  const char *env = std::getenv("HOME");
  if (env && env[0] == '/') return Assign(home, env);
  struct passwd pw, *result = nullptr;
  char buf[4096];
  // getpwuid_r also returns 0 when the user has no entry, with result left null, so both are
  // checked. The strings in pw point into buf and must be copied before returning.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &result) == 0 && result && pw.pw_dir &&
      pw.pw_dir[0] == '/') {
    return Assign(home, pw.pw_dir);
  }
  return Fail(kErrorPathNotFound);
}

void StripTrailingSlashes(std::string &path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

// ---- the private temporary folder ---------------------------------------------------------------

std::mutex gTempMutex;
std::string gTempFolder;  // system form; empty until made
bool gRemoveAtExit = false;

int RemoveEntry(const char *path, const struct stat *, int type, struct FTW *) {
  // FTW_DP marks a folder whose contents were already visited, so rmdir can find it empty.
  // Returning 0 even after a failed removal keeps the walk going through the rest.
  if (type == FTW_DP) {
    ::rmdir(path);
  } else {
    ::unlink(path);
  }
  return 0;
}

void RemoveTempFolder() {
  std::lock_guard<std::mutex> lock(gTempMutex);
  if (gTempFolder.empty()) return;
  // Depth first, never following links and never leaving the file system.
  ::nftw(gTempFolder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  gTempFolder.clear();
}

// Uses lstat, so a symbolic link now standing at that name does not pass for the folder. The owner
// must be the effective user and the permissions exactly 0700; otherwise the caller makes a new
// folder.
bool StillOurs(const std::string &folder) {
  struct stat st;
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0777) == 0700;
}

}  // namespace

FindHandle FindFirstFile(std::string_view path, FindData *data) {
  std::string os;
  if (!ToOsPath(path, os)) return kNoFind;
  size_t cut = path.size();
  while (cut > 0 && !IsPathSeparator(path[cut - 1])) --cut;
  const std::string_view last = path.substr(cut);
  const bool wildcards = last.find_first_of("*?") != std::string_view::npos;

  auto *s = new (std::nothrow) FindSearch;
  if (!s) {
    SetLastError(kErrorNotEnoughMemory);
    return kNoFind;
  }
  std::string osFolder, osLast;
  try {
    SplitOsPath(os, osFolder, osLast);
    s->folder.assign(path.substr(0, cut));
    // An empty pattern turns the filter off, so "*.*" lists "Makefile" too, although that name has
    // no dot.
    if (wildcards && last != "*" && last != "*.*") s->pattern.assign(last);
  } catch (const std::bad_alloc &) {
    delete s;
    SetLastError(kErrorNotEnoughMemory);
    return kNoFind;
  }

  if (!wildcards) {
    struct stat st;
    // A path that is empty or ends in a separator names no entry, so "src/" is reported as not
    // found.
    if (last.empty()) {
      SetLastError(kErrorFileNotFound);
    } else if (::fstatat(AT_FDCWD, os.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      SetLastErrorFromErrno();
    } else if (Assign(data->name, last)) {
      FillFindData(st, last, data);
      return s;
    }
    delete s;
    return kNoFind;
  }

  const int fd = InjectedFault(FaultPoint::kOpenFolder, osFolder.c_str())
                     ? -1
                     : ::open(osFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // After a successful fdopendir the stream owns fd and closedir closes it; after a failure it is
  // still ours to close. The error is recorded first, since close may change errno.
  if (fd < 0 || !(s->dir = ::fdopendir(fd))) {
    SetLastErrorFromErrno();
    if (fd >= 0) ::close(fd);
    delete s;
    return kNoFind;
  }
  if (!ReadNext(s, data)) {
    // An empty result is an end of listing to ReadNext, but callers of a first search expect "file
    // not found".
    if (GetLastError() == kErrorNoMoreFiles) SetLastError(kErrorFileNotFound);
    DeleteSearch(s);
    return kNoFind;
  }
  return s;
}

bool FindNextFile(FindHandle search, FindData *data) {
  if (!search) return Fail(kErrorInvalidHandle);
  return ReadNext(search, data);
}

bool FindClose(FindHandle search) {
  if (!search) return Fail(kErrorInvalidHandle);
  // Covers a search closed before its end; after a complete listing this does nothing.
  ReportSkipped(search);
  DeleteSearch(search);
  return true;
}

void SetSkippedNamesNotice(SkippedNamesNotice notice) {
  gNotice.store(notice);
}

bool CreateDirectory(std::string_view name, unsigned mode) {
  std::string os;
  if (!ToOsPath(name, os)) return false;
  if (::mkdir(os.c_str(), static_cast<mode_t>(mode)) != 0) return Fail();
  return true;
}

bool CreateDirectoryTree(std::string_view name, unsigned mode) {
  std::string os;
  if (!ToOsPath(name, os)) return false;
  StripTrailingSlashes(os);
  if (os.empty()) return Fail(kErrorPathNotFound);
  // Each level from the top; existing levels (links to folders included) are passed.
  for (size_t end = os.find('/', 1);; end = os.find('/', end + 1)) {
    // "/a/b" gives "/a", then "/a/b". The search for '/' starts at 1, because the leading slash
    // would otherwise give an empty level; at npos, substr takes the whole path.
    const std::string level = os.substr(0, end);
    struct stat st;
    if (::mkdir(level.c_str(), static_cast<mode_t>(mode)) != 0) {
      // Creating first and looking afterwards means that a folder another process makes at the
      // same moment simply counts as existing.
      if (errno != EEXIST) return Fail();
      if (::stat(level.c_str(), &st) != 0) return Fail();
      if (!S_ISDIR(st.st_mode)) return Fail(kErrorAlreadyExists);
    }
    if (end == std::string::npos) return true;
  }
}

bool RemoveDirectory(std::string_view name) {
  std::string os;
  if (!ToOsPath(name, os)) return false;
  if (::rmdir(os.c_str()) != 0) return Fail();
  return true;
}

bool GetPathInfo(std::string_view name, FileInfo *info, bool followLinks) {
  std::string os;
  if (!ToOsPath(name, os)) return false;
  struct stat st;
  if ((followLinks ? ::stat(os.c_str(), &st) : ::lstat(os.c_str(), &st)) != 0) return Fail();
  *info = FileInfo{};
  StatToFileInfo(st, info);
  size_t cut = name.size();
  while (cut > 0 && !IsPathSeparator(name[cut - 1])) --cut;
  const std::string_view last = name.substr(cut);
  info->isHidden = !last.empty() && last[0] == '.' && last != "." && last != "..";
  return true;
}

bool PathExists(std::string_view name) {
  const uint32_t saved = GetLastError();
  FileInfo info;
  const bool ok = GetPathInfo(name, &info, false);
  SetLastError(saved);
  return ok;
}

PathKind GetPathKind(std::string_view name, bool *isLink) {
  if (isLink) *isLink = false;
  std::string os;
  const uint32_t saved = GetLastError();
  const bool converted = ToOsPath(name, os);
  // Restored straight after the conversion, since nothing below sets the last error.
  SetLastError(saved);
  struct stat st;
  if (!converted || ::lstat(os.c_str(), &st) != 0) return PathKind::kMissing;
  if (S_ISLNK(st.st_mode)) {
    if (isLink) *isLink = true;
    // This overwrites st with the target's data, so the tests below judge what the link leads to.
    if (::stat(os.c_str(), &st) != 0) return PathKind::kDanglingLink;
  }
  if (S_ISREG(st.st_mode)) return PathKind::kRegular;
  if (S_ISDIR(st.st_mode)) return PathKind::kDirectory;
  if (S_ISFIFO(st.st_mode)) return PathKind::kFifo;
  if (S_ISCHR(st.st_mode)) return PathKind::kCharDevice;
  if (S_ISBLK(st.st_mode)) return PathKind::kBlockDevice;
  return PathKind::kSocket;
}

bool IsDirectory(std::string_view name) {
  const uint32_t saved = GetLastError();
  FileInfo info;
  const bool ok = GetPathInfo(name, &info, true) && info.isDirectory;
  SetLastError(saved);
  return ok;
}

bool GetUserFolder(UserFolder which, std::string *folder) {
  const char *var = nullptr;
  const char *fallback = nullptr;
  switch (which) {
    case UserFolder::kConfig:
      var = "XDG_CONFIG_HOME", fallback = "/.config";
      break;
    case UserFolder::kData:
      var = "XDG_DATA_HOME", fallback = "/.local/share";
      break;
    case UserFolder::kState:
      var = "XDG_STATE_HOME", fallback = "/.local/state";
      break;
    case UserFolder::kRuntime:
      // fallback stays null here, which selects the private temporary folder below when the
      // variable is unset or relative.
      var = "XDG_RUNTIME_DIR";
      break;
  }
  std::string os;
  const char *env = std::getenv(var);
  // Relative values are invalid by the XDG rules and are ignored.
  if (env && env[0] == '/') {
    if (!Assign(os, env)) return false;
  } else if (!fallback) {
    return GetPrivateTempFolder(folder);
  } else if (!HomeFolder(os) || !Append(os, fallback)) {
    return false;
  }
  StripTrailingSlashes(os);
  return FromOsPath(os, *folder);
}

bool GetHomeFolderOs(std::string *home) {
  return HomeFolder(*home);
}

bool GetExecutablePath(std::string *path) {
  char buf[8192];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return Fail();
  // readlink cuts a long path off silently and adds no terminator, so a completely filled buffer
  // is treated as too long.
  if (static_cast<size_t>(n) >= sizeof buf) return Fail(kErrorFilenameTooLong);
  return FromOsPath(std::string_view(buf, static_cast<size_t>(n)), *path);
}

bool GetExecutableFolder(std::string *folder) {
  std::string exe;
  if (!GetExecutablePath(&exe)) return false;
  const size_t slash = exe.rfind('/');
  return Assign(*folder,
                slash == 0 ? std::string_view("/") : std::string_view(exe).substr(0, slash));
}

bool GetPrivateTempFolder(std::string *folder) {
  // Held through check, creation and conversion, so two threads cannot each make a folder.
  std::lock_guard<std::mutex> lock(gTempMutex);
  if (gTempFolder.empty() || !StillOurs(gTempFolder)) {
    std::string base;
    const char *env = std::getenv("TMPDIR");
    if (!Assign(base, env && env[0] == '/' ? env : "/tmp")) return false;
    StripTrailingSlashes(base);
    // Avoids a doubled slash when the base is the root, as the name appended next starts with one.
    if (base == "/") base.clear();
    if (!Append(base, "/vedidoz-XXXXXX")) return false;
    // mkdtemp replaces the X's in place, so base then holds the real name.
    if (!::mkdtemp(base.data())) return Fail();  // mode 0700
    gTempFolder.swap(base);
    // The exit handler is registered once, even if the folder has to be made again; it removes
    // whichever folder gTempFolder names at that time.
    if (!gRemoveAtExit) {
      gRemoveAtExit = true;
      std::atexit(RemoveTempFolder);
    }
  }
  return FromOsPath(gTempFolder, *folder);
}

}  // namespace plat
