/*
 * Reads the monotonic and real-time clocks through one helper and turns the result into
 * milliseconds, microseconds, a FILETIME value or broken-down local time. Both local-time calls
 * end in the same conversion, which looks at the zone again on each call. The sleep runs against a
 * deadline on the monotonic clock, so setting the wall clock does not change its length.
 */
#include "platform/posix/clock.h"

#include <cerrno>
#include <ctime>

namespace plat {

namespace {

timespec Now(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return ts;
}

bool BreakDown(time_t t, int32_t millisecond, LocalTime &out) {
  out = LocalTime{};
  // localtime_r is not required to look at TZ again; tzset makes a changed zone take effect.
  ::tzset();
  tm parts{};
  if (!::localtime_r(&t, &parts)) return false;
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  out.year = parts.tm_year + 1900;
  out.month = parts.tm_mon + 1;
  out.day = parts.tm_mday;
  out.hour = parts.tm_hour;
  out.minute = parts.tm_min;
  out.second = parts.tm_sec;
  out.millisecond = millisecond;
  out.dayOfWeek = parts.tm_wday;
  out.daylightSaving = parts.tm_isdst > 0;
  return true;
}

}  // namespace

uint64_t MonotonicMs() {
  timespec ts = Now(CLOCK_MONOTONIC);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t MonotonicUs() {
  timespec ts = Now(CLOCK_MONOTONIC);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t WallClockFileTime() {
  timespec ts = Now(CLOCK_REALTIME);
  return FileTimeFromUnix(ts.tv_sec, ts.tv_nsec);
}

bool LocalTimeNow(LocalTime &out) {
  timespec ts = Now(CLOCK_REALTIME);
  return BreakDown(ts.tv_sec, static_cast<int32_t>(ts.tv_nsec / 1000000), out);
}

bool LocalTimeAt(int64_t unixSeconds, LocalTime &out) {
  return BreakDown(static_cast<time_t>(unixSeconds), 0, out);
}

int32_t TimeZoneBiasSeconds() {
  ::tzset();
  return static_cast<int32_t>(::timezone);
}

void SleepMs(int64_t ms) {
  if (ms <= 0) return;
  // An absolute deadline keeps the total right when a signal interrupts the sleep.
  timespec deadline = Now(CLOCK_MONOTONIC);
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  // Adding 1500 ms at 0.7 s past a second gives 1,200,000,000 ns, which the carry below turns into
  // one more second and 200,000,000 ns. clock_nanosleep rejects a nanosecond field of
  // 1,000,000,000 or more, and the loop would then end without sleeping.
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace plat
