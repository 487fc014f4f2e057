// The freedesktop.org trash: a file is moved into $XDG_DATA_HOME/Trash (home trash) when it lies
// on the same file system, else into the top folder's .Trash/$uid or .Trash-$uid of its own file
// system, with a ".trashinfo" record beside it. It is never deleted: when no trash can take it,
// the file stays where it is and the call fails.
#pragma once

#include <string>

namespace plat {

// Moves the file to the trash; false (errno set, the file unchanged) when that is not possible.
// The name the file got in the trash's "files" folder is stored in trashedAs when given.
[[nodiscard]] bool MoveToTrash(const std::string &path, std::string *trashedAs = nullptr);

// Moves a file, across file systems by copying and then removing the source. With replace an
// existing target is overwritten; without, "name (2).ext", "name (3).ext" ... are tried.
// The final target is stored in movedTo when given.
[[nodiscard]] bool MoveFile(const std::string &from, const std::string &to, bool replace,
                            std::string *movedTo = nullptr);

}  // namespace plat
