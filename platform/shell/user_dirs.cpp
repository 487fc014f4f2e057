/*
 * Finds the user's documents folder from several sources in turn: user-dirs.dirs in the config
 * folder, the XDG_DOCUMENTS_DIR variable, Documents in the home folder, and last the home folder
 * itself. The parser gets the file's text and the home folder as arguments and opens nothing
 * itself. The chosen path is converted by FromOsPath only at the end.
 */
#include "platform/shell/user_dirs.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/posix/dir.h"
#include "platform/posix/os_path.h"

namespace plat {
namespace {

// The size test keeps the root folder "/" whole and lets an empty path pass.
void StripTrailingSlashes(std::string &path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

// The value after '=' as the shell reads it: inside double quotes a backslash keeps the next
// character; unquoted, the value ends at a blank or a comment.
std::string ShellValue(std::string_view text) {
  // For example, "$HOME/My Docs" # mine gives $HOME/My Docs: the quoted blank stays, the one after
  // the quote ends the value.
  std::string value;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && i + 1 < text.size()) {
      value += text[++i];
    } else if (!quoted && (c == ' ' || c == '\t' || c == '#')) {
      break;
    } else {
      value += c;
    }
  }
  return value;
}

}  // namespace

std::string DocumentsFolderFromUserDirs(std::string_view fileText, std::string_view home) {
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
  std::string found;
  size_t start = 0;
  while (start < fileText.size()) {
    size_t end = fileText.find('\n', start);
    if (end == std::string_view::npos) end = fileText.size();
    std::string_view line = fileText.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.starts_with(kKey)) continue;
    std::string value = ShellValue(line.substr(kKey.size()));
    // The character after $HOME must be a slash or nothing, so $HOMEPAGE/x is not taken for the
    // home folder. A line that is passed over leaves an earlier result standing.
    if (value.starts_with("$HOME") && (value.size() == 5 || value[5] == '/')) {
      if (home.empty()) continue;
      value = std::string(home) + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
      continue;
    }
    StripTrailingSlashes(value);
    found = std::move(value);  // the last assignment counts, as in the shell
  }
  return found;
}

bool GetDocumentsFolder(std::string *folder) {
  std::string home;
  if (!GetHomeFolderOs(&home)) home.clear();
  StripTrailingSlashes(home);
  std::string documents;
  std::string config;
  if (GetUserFolder(UserFolder::kConfig, &config)) {
    std::ifstream file(OsPathOf(config) + "/user-dirs.dirs", std::ios::binary);
    if (file) {
      const std::string text((std::istreambuf_iterator<char>(file)),
                             std::istreambuf_iterator<char>());
      documents = DocumentsFolderFromUserDirs(text, home);
    }
  }
  if (documents.empty()) {
    if (const char *env = std::getenv("XDG_DOCUMENTS_DIR"); env != nullptr && env[0] == '/') {
      documents = env;
      StripTrailingSlashes(documents);
    }
  }
  if (documents.empty() && !home.empty()) {
    struct stat st {};
    const std::string candidate = home + "/Documents";
    // stat follows links, so a link to a folder counts as well.
    documents = ::stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? candidate : home;
  }
  if (documents.empty()) return false;
  return FromOsPath(documents, *folder);
}

}  // namespace plat
