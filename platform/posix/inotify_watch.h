// A change watch on one folder (inotify): names created, deleted, moved, modified, closed after
// writing or with changed attributes; subfolders are not watched. A wake descriptor lets another
// thread end a wait early.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

class DirectoryWatch {
 public:
  DirectoryWatch();
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch &) = delete;
  DirectoryWatch &operator=(const DirectoryWatch &) = delete;

  // Watches the folder (closing an earlier watch); false when it cannot be watched.
  [[nodiscard]] bool Open(const std::string &folder);
  void Close();
  bool IsOpen() const { return watch_ >= 0; }

  // Waits up to timeoutMs for a change or a wake. Names closed after writing are added to
  // closedNames. Answers false when the watch broke (queue overflow, folder removed or moved):
  // the caller reopens it.
  [[nodiscard]] bool Wait(int32_t timeoutMs, std::vector<std::string> &closedNames);
  // Ends a running or the next Wait (any thread).
  void Wake();

 private:
  int fd_ = -1;
  int watch_ = -1;
  int wake_ = -1;
};

}  // namespace plat
