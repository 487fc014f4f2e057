// The user's folders as the desktop names them (the XDG user directories).
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The documents folder named by the text of a "user-dirs.dirs" file: the value of
// XDG_DOCUMENTS_DIR, "$HOME/..." or an absolute path, in shell quoting; the system's bytes,
// without trailing '/'. Empty when the text names none (or names it relative, which the rules
// do not allow). A value of "$HOME" or "$HOME/" turns the folder off: the home folder.
std::string DocumentsFolderFromUserDirs(std::string_view fileText, std::string_view home);

// The user's documents folder in the program's form: XDG_DOCUMENTS_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs), else the environment variable
// XDG_DOCUMENTS_DIR (absolute), else ~/Documents when it exists, else the home folder. False
// (nothing set) without a home folder.
[[nodiscard]] bool GetDocumentsFolder(std::string *folder);

}  // namespace plat
