// The directory watch of a row ("WatchTask"): scans the watch folder for the known input
// extensions and hands the complete list to the row after every scan; waits for a change with a
// back-off. A file goes over only when its size and time held over two scans or it was closed
// after writing, so a half-copied file is never converted.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/inotify_watch.h"
#include "platform/posix/thread.h"
#include "system/defines/xastring.h"

struct LWatchEntry {
  std::string path;
  int64_t size = 0;
  int64_t mtime = 0;
};

// The files of the folder (not its subfolders) with a known input extension, in the order of the
// folder scan; a missing folder scans as empty. Folder and paths are the system's bytes.
std::vector<LWatchEntry> ScanWatchDirectory(const std::string &folder);

// Lets a file through once its size and time held over two scans or it was closed after writing.
class LStableFilter {
 public:
  std::vector<XAString> Filter(const std::vector<LWatchEntry> &scan,
                               const std::set<std::string> &closedAfterWrite);

 private:
  std::map<std::string, std::pair<int64_t, int64_t>> previous_;
};

// The wait after a scan, in 10 ms ticks. backoff carries the back-off between calls.
int32_t NextWatchWait(bool hasDirectory, bool hasWatch, bool filesFound, int32_t &backoff);
// The pause after handing over a list of files, in ticks: min(files x 10, 100) for 10 files or
// more (a large folder is not handed over many times a second), else none.
int32_t PauseAfterHandOver(size_t files);

class LWatchTask {
 public:
  using Sink = std::function<void(std::vector<XAString>)>;

  explicit LWatchTask(Sink sink) : sink_(std::move(sink)) {}
  ~LWatchTask() { Stop(); }

  [[nodiscard]] bool Start();
  void Stop();
  // The folder to watch; empty stops watching.
  void SetDirectory(const XAString &folder);
  // Stop was asked for (a sink waiting for a lock gives up).
  bool IsStopping();

 private:
  static void Entry(void *self);
  void Run();
  // Waits up to ticks, ended early by Stop or a new folder only.
  void Pause(int32_t ticks);

  Sink sink_;
  plat::Thread thread_;
  plat::DirectoryWatch watch_;
  std::mutex lock_;
  std::condition_variable signal_;
  std::string folder_;
  bool changed_ = false;
  bool stop_ = false;
};
