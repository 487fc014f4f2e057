// What the benchmarks of whole drawings measure a conversion by: the process's CPU time (the
// converting thread and those that walk hidden lines for it), the wall clock, the process's memory
// high-water mark, and an FNV-1a hash of the written picture file (to compare builds bit for bit).
#pragma once

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

namespace vzbench {

inline double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

inline double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return 1e3 * static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_nsec);
}

// The CPU time of the ended child processes this process reaped, and of those they reaped in
// turn (Inkscape under the keeper the SVG road starts it with).
inline double ChildrenCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return 1e3 * static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-3 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

inline double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// VmHWM of /proc/self/status in MiB, 0 where it cannot be read.
inline double HighWaterMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0.0;
}

// FNV-1a of the file's bytes, 0 when it cannot be read to its end.
inline uint64_t HashFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  uint64_t h = 1469598103934665603ull;
  for (char c; in.get(c);) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  return in.eof() ? h : 0;
}

// The file's name without its folder and its extension (the picture's name in the catalog).
inline std::string Title(const std::string &path) {
  const size_t slash = path.rfind('/'), dot = path.rfind('.');
  const size_t from = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(from, dot == std::string::npos || dot < from ? std::string::npos : dot - from);
}

}  // namespace vzbench
