/*
 * Watches one folder on a thread of its own and passes the files that are ready to a sink. Each
 * pass takes over a new folder if one was set, scans, filters the scan against the previous one,
 * calls the sink and then waits for a change or a timeout. Other threads only set the folder or
 * the stop flag under lock_ and wake the thread; the watch is opened and closed by the thread
 * itself.
 */
#include "app/watch_task.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/converter_row.h"
#include "platform/posix/os_path.h"
#include "system/sysclock.h"

std::vector<LWatchEntry> ScanWatchDirectory(const std::string &folder) {
  std::vector<LWatchEntry> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return out;
  for (const auto &entry : it) {
    std::error_code e;
    if (!entry.is_regular_file(e)) continue;
    std::string extension = entry.path().extension().string();
    // The extension comes with its dot, so a size below 2 means none or a bare dot, and + 1 skips
    // the dot.
    if (extension.size() < 2 || !IsKnownInputExtension(extension.c_str() + 1)) continue;
    LWatchEntry w;
    w.path = entry.path().string();
    w.size = static_cast<int64_t>(entry.file_size(e));
    w.mtime = static_cast<int64_t>(entry.last_write_time(e).time_since_epoch().count());
    out.push_back(std::move(w));
  }
  return out;
}

// A file seen with size 100, then 200, then 200 again and an unchanged time is let through at the
// third scan, and at each later one while it stays the same. One closed after writing passes at
// once.
std::vector<XAString> LStableFilter::Filter(const std::vector<LWatchEntry> &scan,
                                            const std::set<std::string> &closedAfterWrite) {
  std::vector<XAString> ready;
  std::map<std::string, std::pair<int64_t, int64_t>> now;
  for (const LWatchEntry &e : scan) {
    now[e.path] = {e.size, e.mtime};
    const auto old = previous_.find(e.path);
    const bool held = old != previous_.end() && old->second == std::make_pair(e.size, e.mtime);
    std::string name;
    if ((held || closedAfterWrite.count(e.path) != 0) && plat::FromOsPath(e.path, name)) {
      ready.emplace_back(name.c_str());
    }
  }
  // Replaced as a whole, so a file that vanished is forgotten and has to hold over two scans again
  // when it returns.
  previous_ = std::move(now);
  return ready;
}

int32_t PauseAfterHandOver(size_t files) {
  if (files < 10) return 0;
  return static_cast<int32_t>(std::min<size_t>(files * 10, 100));
}

int32_t NextWatchWait(bool hasDirectory, bool hasWatch, bool filesFound, int32_t &backoff) {
  if (!hasDirectory) return 100000;
  if (!hasWatch) return 500;
  if (filesFound) {
    backoff = 100;
  } else {
    // Starting from 100, empty scans give 200, 400, 800, 1600, 3200 and then 6000 ticks.
    backoff = std::min(std::max(backoff, 100) * 2, 6000);
  }
  return backoff;
}

bool LWatchTask::Start() {
  return thread_.Start(&LWatchTask::Entry, this, 0, "WatchTask");
}

void LWatchTask::Stop() {
  {
    std::lock_guard g(lock_);
    stop_ = true;
  }
  // The thread may be in either of two waits: the signal ends Pause, Wake is for the wait on the
  // watch. The flag is set first so that the woken thread sees it.
  signal_.notify_all();
  watch_.Wake();
  if (thread_.IsJoinable()) (void)thread_.Join();
}

bool LWatchTask::IsStopping() {
  std::lock_guard g(lock_);
  return stop_;
}

void LWatchTask::SetDirectory(const XAString &folder) {
  {
    std::lock_guard g(lock_);
    // The scan, the watch and the names closed after writing all speak the system's bytes; the
    // files handed on are named in the program's form.
    folder_ = folder.IsEmpty() ? std::string() : plat::OsPathOf(folder.Text());
    changed_ = true;
  }
  signal_.notify_all();
  watch_.Wake();
}

void LWatchTask::Pause(int32_t ticks) {
  std::unique_lock g(lock_);
  signal_.wait_for(g, std::chrono::milliseconds(TicksToMs(ticks)),
                   [this] { return stop_ || changed_; });
}

void LWatchTask::Entry(void *self) {
  static_cast<LWatchTask *>(self)->Run();
}

void LWatchTask::Run() {
  std::string folder;
  LStableFilter filter;
  std::set<std::string> closed;
  int32_t backoff = 100;
  bool reportedEmpty = false;
  for (;;) {
    {
      std::lock_guard g(lock_);
      if (stop_) return;
      if (changed_) {
        changed_ = false;
        folder = folder_;
        watch_.Close();
        // Sizes and times of the old folder say nothing about the new one.
        filter = LStableFilter();
        reportedEmpty = false;
        backoff = 100;
      }
    }
    // Opened before the scan, so that a change during the scan is still reported by the wait
    // below. A failed open is tried again at each pass.
    if (!folder.empty() && !watch_.IsOpen()) (void)watch_.Open(folder);
    std::vector<XAString> ready;
    bool found = false;
    if (!folder.empty()) {
      const std::vector<LWatchEntry> scan = ScanWatchDirectory(folder);
      found = !scan.empty();
      ready = filter.Filter(scan, closed);
      closed.clear();
      // Called without lock_ held, since a sink may ask IsStopping, which takes it. An empty list
      // is passed on too.
      sink_(ready);
      if (const int32_t pause = PauseAfterHandOver(scan.size()); pause > 0) Pause(pause);
    } else if (!reportedEmpty) {
      reportedEmpty = true;
      sink_({});
    }
    const int32_t wait = NextWatchWait(!folder.empty(), watch_.IsOpen(), found, backoff);
    std::vector<std::string> names;
    if (!watch_.Wait(TicksToMs(wait), names)) watch_.Close();  // reopened by the next pass
    for (const std::string &n : names) closed.insert(folder + "/" + n);
  }
}
