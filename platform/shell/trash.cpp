/*
 * Moves files by rename, into a trash folder on their own file system or to a given target.
 * MoveToTrash takes the home trash when the device numbers match, otherwise the shared .Trash and
 * then .Trash-uid at the top of the file's own file system; TrashInto claims a name there, writes
 * the record and renames the file. MoveFile rests on MoveOne, which copies and unlinks across file
 * systems and reports a taken name through errno as EEXIST.
 */
#include "platform/shell/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace plat {
namespace {

bool MakeDir(const std::string &dir) {
  if (mkdir(dir.c_str(), 0700) == 0) return true;
  struct stat st {};
  // An existing entry will do only if it is a real folder; lstat does not follow a symbolic link,
  // so a link is refused.
  return errno == EEXIST && lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PrepareTrash(const std::string &trash) {
  return MakeDir(trash) && MakeDir(trash + "/files") && MakeDir(trash + "/info");
}

std::string HomeTrashParent() {
  if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (const char *home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/share";
  }
  return std::string();
}

// The top folder of the file system that holds path (its mount point).
std::string TopFolder(const std::string &path, dev_t device) {
  std::filesystem::path p = std::filesystem::path(path).parent_path();
  // Climbs until the next folder up lies on another device or the root is reached. With a drive
  // mounted at /mnt/usb, /mnt/usb/a/b.txt goes from /mnt/usb/a to /mnt/usb and stops, since /mnt
  // has another device number.
  for (;;) {
    const std::filesystem::path parent = p.parent_path();
    struct stat st {};
    if (parent == p || stat(parent.c_str(), &st) != 0 || st.st_dev != device) return p.string();
    p = parent;
  }
}

std::string PercentEncode(const std::string &path) {
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

bool WriteAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool TrashInto(const std::string &trash, const std::string &absolute, std::string *trashedAs) {
  if (!PrepareTrash(trash)) return false;
  const std::string base = std::filesystem::path(absolute).filename().string();
  char date[32];
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  const std::string record =
      "[Trash Info]\nPath=" + PercentEncode(absolute) + "\nDeletionDate=" + date + "\n";
  for (int i = 1; i < 10000; ++i) {
    const std::string name = i == 1 ? base : base + "." + std::to_string(i);
    const std::string info = trash + "/info/" + name + ".trashinfo";
    // O_EXCL makes creating the record the claim on the name: of two processes trashing the same
    // file name, one gets it and the other moves on to name.2.
    const int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = WriteAll(fd, record);
    const bool closed = close(fd) == 0;
    const std::string target = trash + "/files/" + name;
    struct stat st {};
    // The record is complete and closed before the file moves, so no file arrives without one. The
    // lstat is needed because rename would silently replace a file already there.
    if (written && closed && lstat(target.c_str(), &st) != 0 &&
        rename(absolute.c_str(), target.c_str()) == 0) {
      if (trashedAs != nullptr) *trashedAs = target;
      return true;
    }
    const int saved = errno;
    unlink(info.c_str());
    errno = saved;
    if (lstat(target.c_str(), &st) == 0) continue;  // a leftover without record: next name
    return false;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

bool MoveToTrash(const std::string &path, std::string *trashedAs) {
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
  struct stat file {};
  if (ec || lstat(absolute.c_str(), &file) != 0) return false;

  const std::string parent = HomeTrashParent();
  struct stat home {};
  if (!parent.empty() && stat(parent.c_str(), &home) == 0 && home.st_dev == file.st_dev) {
    return TrashInto(parent + "/Trash", absolute, trashedAs);
  }
  // Also reached when the home folder lies on another device; then this block is skipped and the
  // file's own file system is searched.
  if (parent.empty() || stat(parent.c_str(), &home) != 0) {
    // No home trash folder: accept it only when it can be made on the file's file system.
    if (!parent.empty() && std::filesystem::create_directories(parent, ec) &&
        stat(parent.c_str(), &home) == 0 && home.st_dev == file.st_dev) {
      return TrashInto(parent + "/Trash", absolute, trashedAs);
    }
  }
  const std::string top = TopFolder(absolute, file.st_dev);
  const std::string uid = std::to_string(getuid());
  struct stat shared {};
  const std::string sharedTrash = top + "/.Trash";
  // With the sticky bit users cannot remove each other's entries from a shared folder. If this
  // trash fails, the per-user one below is still tried.
  if (lstat(sharedTrash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
      (shared.st_mode & S_ISVTX) != 0) {
    if (TrashInto(sharedTrash + "/" + uid, absolute, trashedAs)) return true;
  }
  return TrashInto(top + "/.Trash-" + uid, absolute, trashedAs);
}

namespace {

bool MoveOne(const std::string &from, const std::string &to, bool replace) {
  if (!replace) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    // EINVAL means the file system does not know the flag, so the target is looked for by hand
    // before the plain rename. Any other error but EXDEV is final.
    if (errno != EINVAL && errno != EXDEV) return false;
    struct stat st {};
    if (lstat(to.c_str(), &st) == 0) {
      errno = EEXIST;
      return false;
    }
  }
  if (errno != EXDEV || replace) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
  }
  // Another file system: copy, then remove the source only when the copy is complete.
  std::error_code ec;
  // Without replace, copy_file reports an existing target as an error, which reaches MoveFile as
  // EEXIST and leads to the next numbered name.
  const auto option = replace ? std::filesystem::copy_options::overwrite_existing
                              : std::filesystem::copy_options::none;
  if (!std::filesystem::copy_file(from, to, option, ec)) {
    errno = ec ? ec.value() : EIO;
    return false;
  }
  if (unlink(from.c_str()) != 0) return false;
  return true;
}

}  // namespace

bool MoveFile(const std::string &from, const std::string &to, bool replace, std::string *movedTo) {
  // With replace the first call is skipped and the move happens in the line below, so no numbered
  // name is ever tried.
  if (replace || MoveOne(from, to, false)) {
    if (replace && !MoveOne(from, to, true)) return false;
    if (movedTo != nullptr) *movedTo = to;
    return true;
  }
  if (errno != EEXIST) return false;
  const std::filesystem::path p(to);
  // Only the last extension is split off: a.tar.gz becomes a.tar (2).gz.
  const std::string stem = (p.parent_path() / p.stem()).string();
  const std::string extension = p.extension().string();
  for (int n = 2; n < 100000; ++n) {
    const std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
    if (MoveOne(from, candidate, false)) {
      if (movedTo != nullptr) *movedTo = candidate;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace plat
