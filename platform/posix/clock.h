// Clocks: the monotonic clock, the wall clock as a FILETIME value, local broken-down time, the
// time-zone difference and a plain sleep.
#pragma once

#include <cstdint>

namespace plat {

// Monotonic time since an arbitrary start (boot), unaffected by changes of the wall clock.
uint64_t MonotonicMs();
uint64_t MonotonicUs();

// FILETIME: 100 ns steps since 1 January 1601 UTC.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;  // 11644473600 s * 10^7
// A time in Unix seconds and nanoseconds as a FILETIME value; times before 1601 give 0.
constexpr uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  const int64_t s = seconds + 11644473600ll;
  if (s < 0) return 0;
  const int64_t t = s * 10000000ll + nanoseconds / 100;
  return t < 0 ? 0 : static_cast<uint64_t>(t);
}
// The wall clock now as a FILETIME value.
uint64_t WallClockFileTime();

// Broken-down local time (the TZ environment variable or the system's zone).
struct LocalTime {
  int32_t year;         // e.g. 2024
  int32_t month;        // 1..12
  int32_t day;          // 1..31
  int32_t hour;         // 0..23
  int32_t minute;       // 0..59
  int32_t second;       // 0..60
  int32_t millisecond;  // 0..999
  int32_t dayOfWeek;    // 0 = Sunday
  bool daylightSaving;  // summer time in force at that moment
};
// Local time now; false only when the system cannot convert (out then holds zeros).
[[nodiscard]] bool LocalTimeNow(LocalTime &out);
// Local time of a moment given in seconds since 1970 UTC (millisecond 0).
[[nodiscard]] bool LocalTimeAt(int64_t unixSeconds, LocalTime &out);

// UTC minus local standard time in seconds (-3600 for a zone one hour east of Greenwich), read
// after the runtime library's time-zone set-up, so a changed TZ is seen.
int32_t TimeZoneBiasSeconds();

// Sleeps ms milliseconds on the monotonic clock (signals do not shorten it); ms <= 0 returns at
// once. Takes and releases no lock.
void SleepMs(int64_t ms);

}  // namespace plat
