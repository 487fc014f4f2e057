// Folders: listing in the find-first / find-next manner, creating and removing, file information by
// name, and the folders the program lives in (per-user folders, its own folder, a private temporary
// folder). Names are 8-bit path names (Windows-1252, '\' or '/'), as in file.h; failures return
// false (or kNoFind) with the thread's last error set to a Windows error number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/file.h"

namespace plat {

// One entry of a listing. Directory, size and times come from the entry itself: a symbolic link is
// never a directory here, so walks cannot be led out of the tree or round in circles. A link to a
// regular file reports that file's size and times (isSymlink tells it is a link).
struct FindData : FileInfo {
  std::string name;  // Windows-1252, without the folder
};

struct FindSearch;
using FindHandle = FindSearch *;
inline constexpr FindHandle kNoFind = nullptr;

// Starts a search and fills data with the first entry.
// - A last component with '*' or '?' lists its folder: every entry, "." and ".." included, whose
// name
//   matches ('*' any run, '?' one character, ASCII letters in either case; "*" and "*.*" match
//   all). No match gives kErrorFileNotFound.
// - Any other path finds that entry alone (not followed when it is a link).
// Names the program cannot represent (characters outside Windows-1252, malformed UTF-8, '\') are
// skipped; the search reports them once, through the skipped-names notice, when it ends or closes.
[[nodiscard]] FindHandle FindFirstFile(std::string_view path, FindData *data);
// The next entry; false with kErrorNoMoreFiles at the end, another error when reading failed.
[[nodiscard]] bool FindNextFile(FindHandle search, FindData *data);
// Ends a search (kNoFind gives kErrorInvalidHandle).
[[nodiscard]] bool FindClose(FindHandle search);

// Receives the names a search skipped: the folder as given to the search, their count, and the
// first of them with each foreign character as '?' (both in Windows-1252). May run on any thread.
using SkippedNamesNotice = void (*)(std::string_view folder, unsigned count,
                                    std::string_view example);
// Installs the notice; null restores the default, one line on the standard error output.
void SetSkippedNamesNotice(SkippedNamesNotice notice);

// Creates one folder (mode less the umask); kErrorAlreadyExists when the name exists.
[[nodiscard]] bool CreateDirectory(std::string_view name, unsigned mode = 0777);
// Creates a folder and every missing folder on the way; true when it already exists as a folder
// (links to folders count). Something else of that name gives kErrorAlreadyExists.
[[nodiscard]] bool CreateDirectoryTree(std::string_view name, unsigned mode = 0777);
// Removes an empty folder: kErrorDirNotEmpty when it is not, kErrorPathNotFound for a link.
[[nodiscard]] bool RemoveDirectory(std::string_view name);

// Information on a name. followLinks false describes a link itself.
[[nodiscard]] bool GetPathInfo(std::string_view name, FileInfo *info, bool followLinks);
// Whether the name exists (a dangling link does), and whether it is a folder (following links).
// Neither changes the last error.
bool PathExists(std::string_view name);
bool IsDirectory(std::string_view name);

// What a name leads to when it is opened as a file (links followed): a reader meets only regular
// files; a named pipe would block it, a device never end.
enum class PathKind : uint8_t {
  kMissing,       // nothing of that name
  kRegular,       // a regular file
  kDirectory,     // a folder
  kFifo,          // a named pipe
  kCharDevice,    // a character device (/dev/zero, /dev/urandom, a terminal)
  kBlockDevice,   // a block device (a disk)
  kSocket,        // a socket
  kDanglingLink,  // a symbolic link whose target does not exist (or a loop of links)
};
// The kind of the name; *isLink (may be null) tells whether the name itself is a symbolic link.
// Never changes the last error.
PathKind GetPathKind(std::string_view name, bool *isLink = nullptr);

// Per-user base folders, absolute, without a trailing '/'. Each is the XDG variable when it holds
// an absolute path, else the default below the home folder: ~/.config, ~/.local/share,
// ~/.local/state; the runtime folder falls back to the private temporary folder. Created by nobody
// here.
enum class UserFolder : uint8_t { kConfig, kData, kState, kRuntime };
[[nodiscard]] bool GetUserFolder(UserFolder which, std::string *folder);
// The home folder in the system's bytes: $HOME when absolute, else the password database's.
[[nodiscard]] bool GetHomeFolderOs(std::string *home);

// The running program's file and the folder that holds it (no trailing '/').
[[nodiscard]] bool GetExecutablePath(std::string *path);
[[nodiscard]] bool GetExecutableFolder(std::string *folder);

// A folder of this process alone (mode 0700, below $TMPDIR or /tmp), created on first use and again
// if it disappeared, and removed with everything in it when the process exits normally. Temporary
// names belong in it, never directly in the shared temporary folder.
[[nodiscard]] bool GetPrivateTempFolder(std::string *folder);

}  // namespace plat
